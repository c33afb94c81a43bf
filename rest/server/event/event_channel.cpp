// One event websocket: messages in and out, subscriptions and bookings.

#include "event/event_channel.h"

#include <nlohmann/json.hpp>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "ara/rest/event/event_message.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "event/event_info.h"
#include "ara/rest/event/message_factory.h"
#include "event/event_object.h"

namespace ara::rest::event {
namespace {

Pointer<ogm::Field> text_field(const std::string& name, const std::string& value)
{
    return MakePointer<ogm::Field>(GetDefaultAllocator(), name, MakePointer<ogm::String>(GetDefaultAllocator(), value));
}

} // namespace

EventChannel::EventChannel(std::string content_type, std::string client_address, std::string instance_id,
                           ErrorHandler error_handler, std::shared_ptr<net::Websocket> websocket,
                           std::uint16_t client_port)
    : m_logger("EVENT_CHANNEL"), m_content_type(std::move(content_type))
{
    if (!websocket) {
        throw NullWebsocket();
    }
    m_websocket = std::move(websocket);
    m_client_address = std::move(client_address);
    m_instance_id = std::move(instance_id);
    m_error_handler = std::move(error_handler);
    m_client_port = client_port;
    if (const auto connection = m_websocket->GetConnection()) {
        m_server_address = connection->GetLocalEndpoint();
        m_server_port = connection->GetLocalEndpointPort();
    }
    m_server_label = m_server_address + " " + std::to_string(m_server_port);
    m_client_label = m_client_address + " " + std::to_string(m_client_port);
    m_identity = m_client_address;
    auto& store = config::ConfigurationManagerType<config::Configuration>::Instance();
    // Get throws ConfigurationException "Configuration for instance '<id>' not found".
    m_websocket->SetPingPongTimeOut(store.Get(m_instance_id).GetPingPongTimeout());
    m_logger.LogInfo() << "Created EventChannel (server " << m_server_label << ", client " << m_client_label << ")";
}

EventChannel::~EventChannel()
{
    CloseSocket();
    m_logger.LogInfo() << "Destroyed EventChannel (server " << m_server_label << ", client " << m_client_label
                       << ")";
}

EventInfo& EventChannel::Info() const
{
    return EventInfo::ForInstance(m_instance_id);
}

std::string EventChannel::GetIdentity() const
{
    std::lock_guard lock(m_subscription_lock);
    return m_identity;
}

void EventChannel::ReportError(std::error_code code) const
{
    if (m_error_handler) {
        m_error_handler(code);
    }
}

bool EventChannel::Admit()
{
    EventInfo& info = Info();
    // May scan /proc: no lock held.
    const std::string identity = info.Identify(m_client_address, m_client_port, m_server_port, m_server_address);
    {
        std::lock_guard lock(m_subscription_lock);
        if (m_released) {
            return false;
        }
        m_identity = identity;
        m_websocket_booked = true;
    }
    info.AddClientWebsocket(identity);
    m_logger.LogInfo() << "Total number of websocket connections for " << m_instance_id << " is"
                       << info.GetTotalNumberOfWebsockets();
    if (!info.IsWebsocketConnectionLimitReached(identity)) {
        return GetState() == 1;
    }
    m_logger.LogWarn() << "Websocket connection limit (" << info.GetWebsocketConnectionLimit()
                       << ") reached for client" << m_client_label << ", closing connection";
    const std::uint16_t code = info.GetWebsocketConnectionLimitErrorCode();
    const std::string text = info.GetWebsocketConnectionLimitErrorMessage();
    if (code != 0 && !text.empty()) {
        m_logger.LogWarn() << "Sending error to client (" << m_client_label << ") with message '" << text
                           << "' and code" << code;
        ogm::Object error;
        error.Append(text_field("message", text));
        error.Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "code",
                                             MakePointer<ogm::Int>(GetDefaultAllocator(), code)));
        error.Append(text_field("type", "error"));
        Send(error);
        ReportError(make_error_code(NetworkErrorCode::kWebsocketConnectionLimit));
    }
    CloseSocket();
    return false;
}

std::uint8_t EventChannel::GetState() const
{
    std::lock_guard lock(m_websocket_lock);
    return m_websocket->IsClosed() ? 0 : 1;
}

const serialize::Serializer& EventChannel::GetSerializer() const
{
    const serialize::Serializer* serializer = serialize::SerializerRegistry::Instance().Get(m_content_type);
    if (serializer == nullptr) {
        throw UnsupportedContentType(m_content_type);
    }
    return *serializer;
}

bool EventChannel::Receive(Pointer<EventMessage>& message)
{
    std::string text;
    {
        std::lock_guard lock(m_websocket_lock);
        if (m_websocket->IsClosed()) {
            return false;
        }
        if (!m_websocket->HasMessages()) {
            return true;
        }
        text = m_websocket->GetNextMessage();
    }
    if (m_logger.IsVerboseEnabled()) {
        m_logger.LogVerbose() << "Received '" << text << "' from channel (" << m_client_label << ")";
    }
    Pointer<ogm::Object> object;
    try {
        object = GetSerializer().Deserialize(text);
    } catch (const SerializationException&) {
        // JSON that is no object (an array, a string, a number, a literal),
        // or an object with a value the object model cannot hold (a number
        // beyond 64 bits), is answered like any message that is no event
        // message; other text is no JSON at all and the caller only reports it.
        if (!nlohmann::json::accept(text)) {
            throw;
        }
        const auto json = nlohmann::json::parse(text);
        if (!json.is_object()) {
            throw InvalidMessageError("Event message is no JSON object");
        }
        const auto event = json.find(EventMessage::sEvent);
        throw InvalidMessageError(event != json.end() && event->is_string() ? event->get<std::string>() : std::string(),
                                  "Event message holds a value out of range");
    }
    message = MessageFactory::Instance().MakeMessage(std::move(object));
    return true;
}

bool EventChannel::Send(const std::string& text)
{
    std::unique_lock lock(m_websocket_lock);
    if (m_websocket->IsClosed()) {
        return false;
    }
    std::error_code failure;
    std::string reason;
    try {
        if (m_logger.IsVerboseEnabled()) {
            m_logger.LogVerbose() << "Send '" << text << "' on channel (" << m_client_label << ")";
        }
        m_message_count.fetch_add(1);
        m_message_traffic.fetch_add(text.size());
        m_websocket->SendMessage(text);
        return true;
    } catch (const NetworkException& e) {
        failure = make_error_code(e.GetCode());
        reason = e.what();
    } catch (const std::exception& e) {
        failure = make_error_code(NetworkErrorCode::kWebsocketConnectionError);
        reason = e.what();
    }
    lock.unlock();
    m_logger.LogError() << "Failed to write Websocket (" << m_client_label << ") Reason: " << reason;
    ReportError(failure);
    CloseSocket();
    return false;
}

bool EventChannel::Send(const EventMessage& message)
{
    return Send(GetSerializer().Serialize(message.GetOGM()));
}

bool EventChannel::Send(const ogm::Object& object)
{
    return Send(GetSerializer().Serialize(object));
}

bool EventChannel::Add(std::shared_ptr<EventObject> event, bool reserved)
{
    std::lock_guard lock(m_subscription_lock);
    const std::string uri = event->GetDescription().GetUri().ToString(false);
    if (m_closing) {
        m_logger.LogInfo() << "Channel to (" << m_client_label << ") is closing, subscription not added:" << uri;
        return false;
    }
    const auto policy = static_cast<std::uint32_t>(event->GetDescription().GetPolicy());
    m_subscriptions.push_back(std::move(event));
    if (!reserved && !m_released) {
        Info().AddClientSubscription(m_identity);
        ++m_booked_subscriptions;
    }
    m_logger.LogInfo() << "Added subscription to (" << m_server_label << ") from (" << m_client_label
                       << "): type " << policy << " uri:" << uri;
    m_logger.LogInfo() << "Subscription count to (" << m_server_label << ") from (" << m_client_label
                       << "): " << m_subscriptions.size() << "subscriptions";
    return true;
}

std::shared_ptr<EventObject> EventChannel::Find(const Uri& uri) const
{
    std::lock_guard lock(m_subscription_lock);
    const std::string& text = uri.ToString(false);
    for (const auto& event : m_subscriptions) {
        // A subscription that has ended stays listed until the next Clean;
        // a live one of the same Uri (its error, its immediate dispatch) is
        // the one meant.
        if (event->GetSubscriptionState() != SubscriptionState::kSubscribed) {
            continue;
        }
        if (event->GetDescription().GetUri().ToString(false) == text) {
            return event;
        }
    }
    return {};
}

std::shared_ptr<EventObject> EventChannel::FindWithPathAndFragment(const Uri& uri) const
{
    std::lock_guard lock(m_subscription_lock);
    for (const auto& event : m_subscriptions) {
        if (event->GetSubscriptionState() != SubscriptionState::kSubscribed) {
            continue;
        }
        const Uri& own = event->GetDescription().GetUri();
        if (own.GetPath().ToString(false) == uri.GetPath().ToString(false) && own.GetFragment() == uri.GetFragment()) {
            return event;
        }
    }
    return {};
}

EventChannel::Subscriptions EventChannel::GetSubscriptions() const
{
    std::lock_guard lock(m_subscription_lock);
    return m_subscriptions;
}

EventChannel::Subscriptions EventChannel::CloseSubscriptions()
{
    std::lock_guard lock(m_subscription_lock);
    m_closing = true;
    return m_subscriptions;
}

bool EventChannel::IsSubscriptionLimitReached() const
{
    return Info().IsSubscriptionLimitReached(GetIdentity());
}

bool EventChannel::ReserveSubscription()
{
    std::lock_guard lock(m_subscription_lock);
    // A channel whose bookings went books nothing more (as Add does not).
    if (m_released) {
        return !Info().IsSubscriptionLimitReached(m_identity);
    }
    if (!Info().TryAddClientSubscription(m_identity)) {
        return false;
    }
    ++m_booked_subscriptions;
    return true;
}

void EventChannel::CancelReservation()
{
    std::lock_guard lock(m_subscription_lock);
    if (!m_released && m_booked_subscriptions > 0) {
        Info().RemoveClientSubscriptions(m_identity, 1);
        --m_booked_subscriptions;
    }
}

void EventChannel::Clean()
{
    Subscriptions gone;
    {
        std::lock_guard lock(m_subscription_lock);
        gone = CleanLocked();
    }
    // Nothing runs their schedulers any more.
    for (const auto& event : gone) {
        event->GetScheduler().End();
    }
}

EventChannel::Subscriptions EventChannel::CleanLocked()
{
    Subscriptions gone;
    std::size_t removed = 0;
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        // An ended subscription whose cancel (or error, or close) another
        // thread scheduled after this pass took what was due stays for the
        // next pass, which carries it out: once out of the list, nothing would.
        if ((*it)->GetSubscriptionState() == SubscriptionState::kSubscribed ||
            (*it)->GetScheduler().HasOneShotAction()) {
            ++it;
            continue;
        }
        if (m_booked_subscriptions > 0) {
            Info().RemoveClientSubscriptions(m_identity, 1);
            --m_booked_subscriptions;
        }
        m_logger.LogInfo() << "Removed subscription to (" << m_server_label << ") from (" << m_client_label
                           << "):" << (*it)->GetDescription().GetUri().ToString(false);
        gone.push_back(std::move(*it));
        it = m_subscriptions.erase(it);
        ++removed;
    }
    if (removed > 0) {
        m_logger.LogInfo() << "Subscription count to (" << m_server_label << ") from (" << m_client_label
                           << "): " << m_subscriptions.size() << "subscriptions";
    }
    return gone;
}

void EventChannel::Clear()
{
    Subscriptions gone;
    {
        std::lock_guard lock(m_subscription_lock);
        if (m_subscriptions.empty()) {
            return;
        }
        gone.swap(m_subscriptions);
        m_logger.LogInfo() << "Subscription count to (" << m_server_label << ") from (" << m_client_label
                           << "): 0subscriptions";
    }
    for (const auto& event : gone) {
        event->GetScheduler().End();
    }
}

void EventChannel::ReleaseBookings()
{
    std::lock_guard lock(m_subscription_lock);
    if (m_released) {
        return;
    }
    m_released = true;
    EventInfo& info = Info();
    if (m_booked_subscriptions > 0) {
        info.RemoveClientSubscriptions(m_identity, m_booked_subscriptions);
        m_booked_subscriptions = 0;
    }
    if (m_websocket_booked) {
        info.RemoveClientWebsocket(m_identity);
        m_websocket_booked = false;
    }
    info.ForgetClient(m_client_address, m_client_port, m_server_port, m_server_address);
}

void EventChannel::CloseSocket()
{
    try {
        ReleaseBookings();
        std::lock_guard lock(m_websocket_lock);
        if (!m_websocket->IsClosed()) {
            m_websocket->SendCloseFrame();
        }
    } catch (const std::exception& e) {
        m_logger.LogError() << "Failed to close WebSocket from (" << m_client_label << "), error: " << e.what();
    }
}

} // namespace ara::rest::event
