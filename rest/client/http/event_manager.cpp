/*
 * Runs the client side of event subscriptions over one websocket: it keeps a registry of weak
 * references to events, builds and sends their JSON messages, and routes what comes back to the
 * event with the same URI text. The websocket is opened by the first send, not by construction or
 * Configure. All sending goes through SendMessage under the websocket mutex; when the I/O thread
 * finds that mutex taken it leaves its text in a pending queue, which whoever releases the mutex
 * has to drain. Incoming text runs through HandleWebsocketMessage to the event's HandleMessage,
 * and what no event takes goes to the unknown-event handler. Failures reach the user as codes
 * through the error handler.
 */
#include "http/event_manager.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "ara/rest/error_code.h"
#include "ara/rest/event/message_factory.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/serialize/serializer_registry.h"

namespace ara::rest::impl {
namespace {

// Looked up anew for each message. A missing serializer throws inside the try blocks of
// SendMessage or HandleWebsocketMessage, so it ends as a call of the error handler.
const serialize::Serializer& event_serializer()
{
    const serialize::Serializer* serializer = serialize::SerializerRegistry::Instance().Get("application/json");
    if (serializer == nullptr) {
        throw SerializationException("No serializer found for content type: application/json");
    }
    return *serializer;
}

// AddFields takes its argument over, so the message gets a deep copy and the event keeps its own
// fields for the next request. Null gives an empty pointer, which callers test before adding.
Pointer<ogm::Object> copied_fields(const ogm::Object* fields)
{
    if (fields == nullptr) {
        return {};
    }
    return ogm::Copy<ogm::Object>(*fields, GetDefaultAllocator());
}

// The division drops the remainder: 1999 microseconds give 1, and 999 give 0.
long whole_milliseconds(std::chrono::microseconds duration)
{
    return static_cast<long>(duration.count() / 1000);
}

} // namespace

EventManager::EventManager(ErrorHandler error_handler, net::ConnectionManager& manager)
    : m_logger("EVENT_MANAGER"),
      m_error_handler(std::move(error_handler)),
      m_websocket_maker([](Uri uri, ClientWebsocket::MessageHandler on_message, ClientWebsocket::CloseHandler on_close,
                           ClientWebsocket::ErrorHandler on_error, net::ConnectionManager& connections) {
          return MakeSharedPointer<ClientWebsocket>(std::move(uri), std::move(on_message), std::move(on_close),
                                                    std::move(on_error), connections);
      }),
      m_manager(manager)
{
}

// The handlers go first, because AbortConnection sets the live events to Invalid and that change
// should no longer reach user code. The websocket's callbacks hold only a weak pointer, which
// can't be locked any more at this point.
EventManager::~EventManager()
{
    ResetEventHandlers();
    AbortConnection();
}

// The new address is used when a websocket is next created; one that exists already keeps the URI
// it was made with. A proxy replaces host and port, while the scheme still follows the first
// binding: a binding with mandatory crypto behind a proxy gives "wss" to the proxy's host.
void EventManager::Configure(const config::Configuration& configuration)
{
    m_configuration = configuration;
    const auto& bindings = configuration.GetBindings();
    const Uri proxy = configuration.GetProxyAddress();
    Uri uri;
    const bool secure = !bindings.empty() && bindings.front().GetCryptoPolicy() == config::CryptoPolicy::kMandatory;
    uri.SetScheme(secure ? "wss" : "ws");
    if (proxy.HasHost()) {
        uri.SetHost(proxy.GetHost());
        uri.SetPort(proxy.GetPort());
    } else if (!bindings.empty()) {
        uri.SetHost(bindings.front().GetHost());
        uri.SetPort(bindings.front().GetPort());
    }
    m_websocket_uri = uri;
    m_logger.LogDebug() << "Configured URI:" << m_websocket_uri.ToString(false);
    // The larger of the two limits counts: 10 and 4 give 10. If the result is 0, Add applies no
    // limit.
    SetMaxSubscriptions(static_cast<std::size_t>(
        std::max(configuration.GetMaxTotalSubscriptions(), configuration.GetMaxClientSubscriptions())));
}

// A time-out of zero or less falls back to the default, so a configuration that sets none doesn't
// make every wait end at once.
std::chrono::seconds EventManager::GetTimeout() const
{
    const auto timeout = m_configuration.GetTimeout();
    return timeout.count() > 0 ? timeout : config::Configuration::kTimeout;
}

// True only while the calling thread is running the connection manager's I/O service. SendMessage
// depends on it to decide whether it may block.
bool EventManager::OnIoThread() const { return m_manager.GetIoService().get_executor().running_in_this_thread(); }

namespace {

// The managers whose uses the calling thread holds, once per use.
thread_local std::vector<const EventManager*> t_uses;

} // namespace

// The flag is tested and the count raised under one mutex, so no use can slip in once Detach has
// set the flag. Each call that returns true needs one EndUse on the same thread, because the list
// of uses is per thread.
bool EventManager::BeginUse()
{
    std::lock_guard lock(m_use_mutex);
    if (m_detached) {
        return false;
    }
    ++m_users;
    t_uses.push_back(this);
    return true;
}

void EventManager::EndUse()
{
    // Takes out the latest use of this manager on this thread. Stepping one further before base()
    // turns the reverse iterator into a forward one to the same element: with uses {A, B, A} and
    // this manager A, it erases index 2, not the end.
    const auto mine = std::find(t_uses.rbegin(), t_uses.rend(), this);
    if (mine != t_uses.rend()) {
        t_uses.erase(std::next(mine).base());
    }
    {
        std::lock_guard lock(m_use_mutex);
        --m_users;
    }
    m_use_ended.notify_all();
}

// Refuses new uses, then waits for those of other threads. The caller's own uses are left out of
// the wait, since they can't end while it blocks here: with 3 users, one of them this thread, it
// returns when the count is down to 1.
void EventManager::Detach()
{
    const auto own = static_cast<std::size_t>(std::count(t_uses.begin(), t_uses.end(), this));
    std::unique_lock lock(m_use_mutex);
    m_detached = true;
    // Each use is an event's operation, whose waits end at the client's
    // time-out or with the stop that came before this.
    m_use_ended.wait(lock, [&] { return m_users <= own; });
}

void EventManager::SetUnknownEventNotificationHandler(const UnknownEventHandler& handler)
{
    std::lock_guard lock(m_unknown_mutex);
    m_unknown_handler = handler;
}

bool EventManager::IsUnknownEventNotificationHandlerSet() const
{
    std::lock_guard lock(m_unknown_mutex);
    return static_cast<bool>(m_unknown_handler);
}

// Only builds the event; it gets no messages until Add has registered it. The event holds the
// manager weakly, so neither keeps the other alive. The manager must itself be owned by a
// shared_ptr, or shared_from_this throws.
std::shared_ptr<EventImpl> EventManager::MakeEvent(const Uri& uri, EventPolicy policy, std::chrono::microseconds duration,
                                                   EventImpl::NotificationHandler on_notification,
                                                   EventImpl::StateHandler on_state,
                                                   Pointer<ogm::Object> additional_fields)
{
    std::weak_ptr<EventManager> self = shared_from_this();
    return MakeSharedPointer<EventImpl>(Uri(uri, GetDefaultAllocator()), policy, duration, std::move(on_notification),
                                        std::move(on_state), std::move(self), std::move(additional_fields));
}

// Turns standard exceptions from Subscribe into an error code and the Invalid state, so the caller
// learns of a failure through the handlers and not by a throw. The error handler runs before the
// state changes.
void EventManager::SubscribeEvent(const std::shared_ptr<EventImpl>& event)
{
    try {
        event->Subscribe();
    } catch (const NetworkException& error) {
        m_logger.LogError() << "Failed to subscribe to URI (" << event->GetUriString() << "), details:" << error.what();
        CallErrorHandler(make_error_code(NetworkErrorCode::kWebsocketConnectionError));
        event->SetState(EventState::Invalid);
    } catch (const std::exception& error) {
        m_logger.LogError() << "Failed to subscribe to URI (" << event->GetUriString() << "), details:" << error.what();
        CallErrorHandler(make_error_code(GenericErrorCode::kUnknownError));
        event->SetState(EventState::Invalid);
    }
}

// One live event per URI text. Adding the same event again succeeds without a second entry; a
// different event for that URI is refused with kInvalidArgument, and a full registry with
// kApplicationError. The error handler is called after the registry mutex is released, so it may
// call back into the registry.
bool EventManager::Add(const std::shared_ptr<EventImpl>& event)
{
    const std::string& uri_text = event->GetUriString();
    const auto holder = GetEventFor(uri_text);
    if (holder == event) {
        return true;
    }
    if (holder) {
        m_logger.LogError() << "Failed to subscribe event, URI already subscribed:" << uri_text;
        CallErrorHandler(make_error_code(GenericErrorCode::kInvalidArgument));
        return false;
    }
    {
        std::lock_guard lock(m_registry_mutex);
        // Entries of events that are gone hold no subscription any more.
        std::erase_if(m_registry, [](const std::weak_ptr<EventImpl>& entry) { return entry.expired(); });
        const std::size_t limit = m_max_subscriptions;
        // The size is compared after expired entries are gone: with a limit of 2 and two entries,
        // one of them expired, the new event still fits.
        if (limit == 0 || m_registry.size() < limit) {
            m_registry.push_back(event);
            m_logger.LogDebug() << "Event added for uri" << uri_text;
            return true;
        }
    }
    m_logger.LogError() << "Failed to subscribe event, subscription limit" << m_max_subscriptions.load() << "reached:"
                        << uri_text;
    CallErrorHandler(make_error_code(GenericErrorCode::kApplicationError));
    return false;
}

// Matches by URI text, not by object, and clears expired entries on the way. An event already in
// its destructor can't be locked any more, so its own entry counts as expired. The result says
// whether any entry went, expired ones included.
bool EventManager::Remove(const EventImpl& event)
{
    std::lock_guard lock(m_registry_mutex);
    const auto erased = std::erase_if(m_registry, [&](const std::weak_ptr<EventImpl>& entry) {
        auto live = entry.lock();
        return !live || live->GetUriString() == event.GetUriString();
    });
    if (erased > 0) {
        m_logger.LogDebug() << "Event removed for uri" << event.GetUriString();
    }
    return erased > 0;
}

// Returns an owning pointer, so the event stays alive while the caller uses it, even if its user
// lets it go meanwhile.
std::shared_ptr<EventImpl> EventManager::GetEventFor(const std::string& uri_text)
{
    std::lock_guard lock(m_registry_mutex);
    for (const auto& entry : m_registry) {
        if (auto live = entry.lock(); live && live->GetUriString() == uri_text) {
            return live;
        }
    }
    return {};
}

// A snapshot: callers go through it without the registry mutex, so handlers they set off may add
// or remove events. The pointers keep the events alive until the loop is done.
std::vector<std::shared_ptr<EventImpl>> EventManager::LiveEvents() const
{
    std::vector<std::shared_ptr<EventImpl>> live;
    std::lock_guard lock(m_registry_mutex);
    for (const auto& entry : m_registry) {
        if (auto event = entry.lock()) {
            live.push_back(std::move(event));
        }
    }
    return live;
}

std::string EventManager::CreateSubscribeMessage(const EventImpl& event) const
{
    long interval = 0;
    long update_limit = whole_milliseconds(event.GetDuration());
    const auto policy = static_cast<std::uint32_t>(event.GetEventPolicy());
    // Decides which fields carry the duration. For 500000 microseconds, policy 2 sends interval
    // 500 and update limit 0, policy 3 sends 500 in both, and other policies send interval 0 and
    // update limit 500.
    if (policy == 2) {
        interval = update_limit;
        update_limit = 0;
    } else if (policy == 3) {
        interval = update_limit;
    }
    auto message = event::MessageFactory::Instance().MakeSubscriptionRequest(event.GetUriString(), interval, update_limit);
    if (auto fields = copied_fields(event.GetAdditionalFields())) {
        message->AddFields(std::move(fields));
    }
    return event_serializer().Serialize(message->GetOGM());
}

// A given payload replaces the event's additional fields; the two are not merged. The payload is
// moved into the message, so the builder can be run only once per request.
std::string EventManager::CreateUnsubscribeMessage(const EventImpl& event, Pointer<ogm::Object> payload) const
{
    auto message = event::MessageFactory::Instance().MakeUnsubscriptionRequest(event.GetUriString());
    auto fields = payload ? std::move(payload) : copied_fields(event.GetAdditionalFields());
    if (fields) {
        message->AddFields(std::move(fields));
    }
    return event_serializer().Serialize(message->GetOGM());
}

std::string EventManager::CreateUnsubscribeResponseMessage(const std::string& uri_text) const
{
    return event_serializer().Serialize(event::MessageFactory::Instance().MakeUnsubscriptionResponse(uri_text)->GetOGM());
}

std::string EventManager::CreateErrorResponseMessage(const std::string& uri_text, long code,
                                                     const std::string& text) const
{
    return event_serializer().Serialize(event::MessageFactory::Instance().MakeErrorMessage(uri_text, code, text)->GetOGM());
}

// Sends at once if the websocket mutex is free; otherwise a normal thread waits for it and the I/O
// thread queues or gives up. True for a queued message means only that it was accepted: if it
// fails later, the error handler is told but this caller is not.
bool EventManager::SendMessage(const char* what, const std::string& uri_text, const std::function<std::string()>& build,
                               bool serialization_apart)
{
    std::unique_lock lock(m_websocket_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (!OnIoThread()) {
            lock.lock();
        } else if (m_opening) {
            // The holder is opening the websocket and waits for this very
            // thread (the handshake): the I/O thread gives up instead.
            m_logger.LogDebug() << "Could not send " << what << ": the websocket is being opened";
            CallErrorHandler(make_error_code(NetworkErrorCode::kWebsocketConnectionError));
            return false;
        } else {
            // Any other holder only queues bytes: it takes this message
            // along before it lets go, so the I/O thread never waits for it.
            std::string text;
            try {
                // The text is built before queueing because the builder refers to the event and
                // payload of this call, which may be gone when the queue is sent.
                text = build();
            } catch (const std::exception& error) {
                ReportSendFailure(what, error, serialization_apart);
                return false;
            }
            {
                // The queue has its own mutex, as the websocket mutex is held by another thread at
                // this point.
                std::lock_guard pending(m_pending_mutex);
                // The holder sends them when its own send is done; a server
                // that makes this thread answer faster than that is refused.
                if (m_pending.size() >= kMaxPendingMessages) {
                    m_logger.LogDebug() << "Could not send " << what << ": " << m_pending.size()
                                        << " messages wait for the current send";
                    CallErrorHandler(make_error_code(NetworkErrorCode::kWebsocketConnectionError));
                    return false;
                }
                m_pending.push_back(PendingMessage{what, uri_text, std::move(text)});
            }
            m_logger.LogDebug() << "Sending " << what << " for event:" << uri_text << " after the current send";
            // The holder may have looked at the queue just before the push and then let go, in
            // which case nobody else would send the message.
            SendPending();
            return true;
        }
    }
    bool sent = false;
    {
        // Clears the flag on leaving the block, whether the send worked or threw, and before the
        // queue is drained. If it stayed set, the I/O thread would go on giving up its messages
        // instead of queueing them.
        struct Opening {
            std::atomic<bool>& flag;
            ~Opening() { flag = false; }
        } opening{m_opening};
        try {
            // Empty before the first send and again after CloseConnection or AbortConnection has
            // moved the websocket out, so sending after either makes a new connection.
            if (!m_websocket) {
                m_logger.LogDebug() << "Creating websocket connection to" << m_websocket_uri.ToString(false);
                m_websocket = CreateWebsocket(Uri(m_websocket_uri, GetDefaultAllocator()));
            }
            // Must be set before Send, which opens a closed websocket and may need the I/O thread
            // for the handshake.
            m_opening = m_websocket->IsClosed();
            m_logger.LogDebug() << "Sending " << what << " for event:" << uri_text;
            m_websocket->Send(build());
            sent = true;
        } catch (const std::exception& error) {
            ReportSendFailure(what, error, serialization_apart);
        }
    }
    ReleaseWebsocket(lock);
    return sent;
}

// With serialization_apart unset, a serialization failure is reported as a connection error like
// the rest. Only the subscribe request sets it, so only there does the user see
// kSerializationFailed.
void EventManager::ReportSendFailure(const char* what, const std::exception& error, bool serialization_apart) const
{
    m_logger.LogDebug() << "Could not send " << what << ":" << error.what();
    const bool serialization = dynamic_cast<const SerializationException*>(&error) != nullptr;
    CallErrorHandler(serialization && serialization_apart
                         ? make_error_code(SerializationErrorCode::kSerializationFailed)
                         : make_error_code(NetworkErrorCode::kWebsocketConnectionError));
}

// The caller must hold the websocket mutex. Swapping the queue out keeps its mutex short, so the
// I/O thread can queue more during the sends; the order of the messages is kept.
void EventManager::SendQueuedLocked()
{
    std::deque<PendingMessage> queued;
    {
        std::lock_guard pending(m_pending_mutex);
        queued.swap(m_pending);
    }
    for (const auto& message : queued) {
        // Queued by the I/O thread, which cannot open a websocket: they go
        // on the open one or fail.
        try {
            // Tested inside the try of each message, so one failure is reported by itself and the
            // rest of the batch still gets its turn.
            if (!m_websocket || m_websocket->IsClosed()) {
                throw NetworkException("Websocket is closed", NetworkErrorCode::kWebsocketConnectionError);
            }
            m_logger.LogDebug() << "Sending " << message.what << " for event:" << message.uri_text;
            m_websocket->Send(message.text);
        } catch (const std::exception& error) {
            ReportSendFailure(message.what, error, false);
        }
    }
}

void EventManager::SendPending()
{
    // Whoever lets the websocket mutex go looks here afterwards, so a
    // message queued while it was held is sent by the holder or by the
    // thread that queued it, never left behind.
    for (;;) {
        {
            // Released before the websocket mutex is tried. SendQueuedLocked takes the two in the
            // order websocket, then pending, and holding them the other way round could deadlock.
            std::lock_guard pending(m_pending_mutex);
            if (m_pending.empty()) {
                return;
            }
        }
        std::unique_lock lock(m_websocket_mutex, std::try_to_lock);
        // Giving up is enough here: the current holder ends in ReleaseWebsocket or in this loop,
        // and both check the queue again after unlocking.
        if (!lock.owns_lock()) {
            return;
        }
        SendQueuedLocked();
    }
}

// Drains, unlocks, then looks again. A message queued between the drain and the unlock finds the
// mutex taken and its sender returns, so only the second look picks it up. The lock comes back
// released; code that takes the websocket mutex with a blocking lock should let it go this way.
void EventManager::ReleaseWebsocket(std::unique_lock<std::mutex>& lock)
{
    SendQueuedLocked();
    lock.unlock();
    SendPending();
}

bool EventManager::SendSubscribeRequest(const EventImpl& event)
{
    return SendMessage("subscribe request", event.GetUriString(), [&] { return CreateSubscribeMessage(event); }, true);
}

bool EventManager::SendUnsubscribeRequest(const EventImpl& event, Pointer<ogm::Object> payload)
{
    m_logger.LogInfo() << "Sending unsubcribe message for event:" << event.GetUriString();
    return SendMessage("unsubscribe request", event.GetUriString(),
                       [&] { return CreateUnsubscribeMessage(event, std::move(payload)); }, false);
}

bool EventManager::SendUnsubscribeResponse(const EventImpl& event)
{
    return SendMessage("unsubscribe response", event.GetUriString(),
                       [&] { return CreateUnsubscribeResponseMessage(event.GetUriString()); }, false);
}

// Text and code come in the opposite order to CreateErrorResponseMessage, which takes the code
// first.
bool EventManager::ErrorResponse(const EventImpl& event, const std::string& text, long code)
{
    return SendMessage("error response", event.GetUriString(),
                       [&] { return CreateErrorResponseMessage(event.GetUriString(), code, text); }, false);
}

// The callbacks capture a weak pointer because the manager owns the websocket: a shared one would
// form a cycle and keep both alive. A callback that comes after the manager is gone does nothing;
// one that locks it keeps it alive for the call.
std::shared_ptr<ClientWebsocket> EventManager::CreateWebsocket(Uri uri)
{
    std::weak_ptr<EventManager> weak = shared_from_this();
    auto websocket = m_websocket_maker(
        std::move(uri),
        [weak](const std::string& text) {
            if (auto self = weak.lock()) {
                self->HandleWebsocketMessage(text);
            }
        },
        [weak]() {
            if (auto self = weak.lock()) {
                self->InvalidateSubscribedEvents();
            }
        },
        m_error_handler, m_manager);
    websocket->Configure(m_configuration);
    return websocket;
}

// Exceptions end here as error codes, so none reaches the websocket's callback. A
// SerializationException gives kDeserializationFailed; a null object or a message the factory
// rejects gives kBadMessage.
void EventManager::HandleWebsocketMessage(const std::string& text)
{
    try {
        auto object = event_serializer().Deserialize(text);
        if (!object) {
            throw event::InvalidMessageError("Event message is null");
        }
        auto message = event::MessageFactory::Instance().MakeMessage(std::move(object));
        // False both when no live event has this URI and when the event declines the message;
        // either way the unknown-event handler gets it.
        if (!HandleEventMessage(*message)) {
            m_logger.LogDebug() << "Not handled by normal handlers, calling unknown event handler for URI:"
                                << message->GetURI();
            CallUnknownEventHandler(message->GetURI(), message->GetOGM());
        }
    } catch (const SerializationException&) {
        m_logger.LogError() << "Failed to deserialize message received from WebSocket:" << text;
        CallErrorHandler(make_error_code(SerializationErrorCode::kDeserializationFailed));
    } catch (const event::InvalidMessageError&) {
        m_logger.LogError() << "Invalid message received from WebSocket:" << text;
        CallErrorHandler(make_error_code(NetworkErrorCode::kBadMessage));
    } catch (const std::exception& error) {
        // The I/O thread goes on whatever a message holds.
        m_logger.LogError() << "Invalid message received from WebSocket:" << text << ", details:" << error.what();
        CallErrorHandler(make_error_code(NetworkErrorCode::kBadMessage));
    } catch (...) {
        m_logger.LogError() << "Invalid message received from WebSocket:" << text;
        CallErrorHandler(make_error_code(NetworkErrorCode::kBadMessage));
    }
}

// The local pointer keeps the event alive through HandleMessage, even if a user's handler destroys
// the public Event in the middle of it.
bool EventManager::HandleEventMessage(const event::EventMessage& message)
{
    auto event = GetEventFor(message.GetURI());
    return event && event->HandleMessage(*this, message);
}

// Also runs when the websocket reports its close. It goes over a snapshot, since a state change
// can call user handlers, which must not run under the registry mutex.
void EventManager::InvalidateSubscribedEvents() const
{
    for (const auto& event : LiveEvents()) {
        event->SetState(EventState::Invalid);
    }
}

// Events turn Invalid first, which ends waits for an answer that won't come. The websocket is then
// moved out under the mutex but closed after it is released, so other senders aren't held up by
// the close.
void EventManager::CloseConnection()
{
    InvalidateSubscribedEvents();
    std::shared_ptr<ClientWebsocket> websocket;
    {
        std::unique_lock lock(m_websocket_mutex);
        // Sent before the move, while the websocket is still in place. Messages queued after this
        // drain find none and are reported as failed by ReleaseWebsocket.
        SendQueuedLocked();
        if (m_websocket && !m_websocket->IsClosed()) {
            websocket = std::move(m_websocket);
        }
        ReleaseWebsocket(lock);
    }
    if (websocket) {
        m_logger.LogDebug() << "Closing websocket";
        websocket->Close();
    }
}

// Takes the same steps as CloseConnection, but ends with Abort. Messages already queued are still
// handed to the websocket first.
void EventManager::AbortConnection()
{
    InvalidateSubscribedEvents();
    std::shared_ptr<ClientWebsocket> websocket;
    {
        std::unique_lock lock(m_websocket_mutex);
        SendQueuedLocked();
        if (m_websocket && !m_websocket->IsClosed()) {
            websocket = std::move(m_websocket);
        }
        ReleaseWebsocket(lock);
    }
    if (websocket) {
        m_logger.LogDebug() << "Aborting Websocket connection";
        websocket->Abort();
    } else {
        m_logger.LogVerbose() << "Websocket connection already closed";
    }
}

// The unknown-event handler's mutex is released before the events are visited, so the two locks
// are not nested. A call of that handler already under way works on its own copy and is not waited
// for. The error handler stays set.
void EventManager::ResetEventHandlers()
{
    {
        std::lock_guard lock(m_unknown_mutex);
        m_unknown_handler = nullptr;
    }
    for (const auto& event : LiveEvents()) {
        event->ResetEventHandlers();
    }
}

// Exceptions from the user's handler stop here so that the failure path around the call can
// finish: SubscribeEvent, for example, still sets the event to Invalid afterwards.
void EventManager::CallErrorHandler(std::error_code code) const
{
    if (!m_error_handler) {
        m_logger.LogVerbose() << "Error handler not called, no handler set";
        return;
    }
    m_logger.LogDebug() << "Calling error handler:" << code.value() << ", " << code.message();
    try {
        m_error_handler(code);
    } catch (const std::exception& error) {
        m_logger.LogError() << "Error handler throwed:" << error.what();
    } catch (...) {
        m_logger.LogError() << "Error handler throwed: unknown";
    }
}

// The handler is copied and run without the mutex, so it may set or clear the unknown-event
// handler itself without blocking on it. The object belongs to the message being handled, so the
// reference holds only during the call.
void EventManager::CallUnknownEventHandler(const std::string& uri_text, const ogm::Object& object) const
{
    UnknownEventHandler handler;
    {
        std::lock_guard lock(m_unknown_mutex);
        handler = m_unknown_handler;
    }
    if (!handler) {
        m_logger.LogVerbose() << "Unknown event handler not called, no handler set";
        return;
    }
    m_logger.LogDebug() << "Calling unknown event handler for URI:" << uri_text;
    try {
        handler(uri_text, object);
    } catch (const std::exception& error) {
        m_logger.LogError() << "Unknown event handler throws:" << error.what();
    } catch (...) {
        m_logger.LogError() << "Unknown event handler throws: unknown";
    }
}

} // namespace ara::rest::impl
