// The event registry's thread: admissions, due actions, client messages, removals.

#include "event/event_channel_registry.h"

#include <algorithm>
#include <iterator>

#include "ara/rest/error_code.h"
#include "ara/rest/event/message_factory.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/scalars.h"

namespace ara::rest::event {
namespace {

// An error reply for a message that named no event URI (JSON null, a graph
// without "event"): the factory addresses errors to a URI, so this is built
// by hand with an empty one.
Pointer<ogm::Object> unaddressed_bad_request()
{
    Allocator* allocator = GetDefaultAllocator();
    auto reply = MakePointer<ogm::Object>(allocator);
    reply->Append(MakePointer<ogm::Field>(allocator, EventMessage::sEvent, MakePointer<ogm::String>(allocator, "")));
    reply->Append(MakePointer<ogm::Field>(allocator, EventMessage::sType,
                                         MakePointer<ogm::String>(allocator, EventMessage::sError)));
    reply->Append(MakePointer<ogm::Field>(allocator, ErrorMessage::sCode, MakePointer<ogm::Int>(allocator, 400)));
    reply->Append(MakePointer<ogm::Field>(allocator, EventMessage::sData,
                                         MakePointer<ogm::String>(allocator, "Bad Request")));
    return reply;
}

} // namespace

EventChannelRegistry::EventChannelRegistry(const RequestHandler& request_handler, ErrorHandler error_handler)
    : m_logger("EVENT_CHANNEL_REGISTRY"), m_error_handler(std::move(error_handler)), m_error_state(m_error_handler),
      m_data_state(m_error_handler), m_unsubscribe_state(m_error_handler),
      m_subscribe_state(request_handler, m_error_handler)
{
}

EventChannelRegistry::~EventChannelRegistry()
{
    Close();
}

void EventChannelRegistry::SetCallbacks(const ServerEvent::SubscriptionHandler& on_subscription,
                                        const ServerEvent::StateHandler& on_state)
{
    m_subscribe_state.SetSubscriptionHandler(on_subscription);
    m_subscribe_state.SetSubscriptionStateHandler(on_state);
    m_unsubscribe_state.SetSubscriptionStateHandler(on_state);
}

void EventChannelRegistry::Configure(const config::Configuration& configuration)
{
    m_instance_id = configuration.GetId();
    m_loop_interval = std::chrono::milliseconds(configuration.GetEventLoopInterval());
}

void EventChannelRegistry::Open()
{
    if (m_running.load()) {
        Close();
    }
    std::lock_guard lock(m_thread_lock);
    if (m_instance_id.empty()) {
        throw ConfigurationException("EventChannelRegistry has not been configured");
    }
    // A thread that a Close on it left behind ends after its pass, which
    // may be the one calling here: no one can wait for it here. The new
    // thread joins it before it touches the list, so one thread runs
    // passes at a time; its generation ends the old loop even though the
    // registry runs again.
    auto previous = std::make_unique<std::thread>(std::move(m_thread));
    std::uint64_t generation = 0;
    {
        std::lock_guard wake(m_wake_lock);
        generation = ++m_generation;
        m_running.store(true);
    }
    std::thread* const handed = previous.get();
    try {
        m_thread = std::thread([this, handed, generation] {
            const std::unique_ptr<std::thread> predecessor(handed);
            if (predecessor->joinable()) {
                // Ends after its pass: its generation is over.
                predecessor->join();
            }
            Run(generation);
        });
    } catch (...) {
        m_thread = std::move(*previous);
        m_running.store(false);
        throw;
    }
    // The new thread owns it now.
    static_cast<void>(previous.release());
}

bool EventChannelRegistry::IsRunning() const
{
    std::lock_guard lock(m_thread_lock);
    return m_running.load() && m_thread.joinable();
}

bool EventChannelRegistry::OnRegistryThread() const
{
    return m_thread_id.load() == std::this_thread::get_id();
}

void EventChannelRegistry::Close()
{
    std::lock_guard lock(m_thread_lock);
    {
        std::lock_guard wake(m_wake_lock);
        m_running.store(false);
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        if (OnRegistryThread()) {
            // A pass cannot wait for itself; the loop ends after this pass
            // and the next Open or the destructor joins it.
            m_logger.LogWarn() << "Event channel registry closed from its own thread";
            return;
        }
        m_logger.LogVerbose() << "Waiting for event channel registry to close";
        // Ends after the pass under way, which the flag ends at the next
        // look: a pass runs the application's observers, which must return
        // (a stop from one goes on by itself). The thread lock held here is
        // never taken on the registry thread.
        m_thread.join();
        m_logger.LogDebug() << "Event channel registry closed";
    }
    // The thread is gone: the list is ours.
    std::vector<std::shared_ptr<EventChannel>> channels = std::move(m_channels);
    m_channels.clear();
    {
        std::lock_guard arrivals(m_arrival_lock);
        for (auto& channel : m_arrivals) {
            channels.push_back(std::move(channel));
        }
        m_arrivals.clear();
        m_arrivals_kept = 0;
    }
    for (const auto& channel : channels) {
        OnChannelClose(channel);
    }
}

void EventChannelRegistry::Add(std::shared_ptr<EventChannel> channel)
{
    m_logger.LogInfo() << "EventChannel for" << m_instance_id << " (" << channel->GetClientLabel() << ") added";
    // Let go after the lock: a channel's end releases its bookings.
    std::vector<std::shared_ptr<EventChannel>> closed;
    std::lock_guard lock(m_arrival_lock);
    if (m_arrivals.size() >= std::max(kArrivalsSwept, 2 * m_arrivals_kept)) {
        const auto open = std::stable_partition(m_arrivals.begin(), m_arrivals.end(),
                                                [](const auto& arrival) { return arrival->GetState() == 1; });
        closed.assign(std::make_move_iterator(open), std::make_move_iterator(m_arrivals.end()));
        m_arrivals.erase(open, m_arrivals.end());
        m_arrivals_kept = m_arrivals.size();
    }
    m_arrivals.push_back(std::move(channel));
}

bool EventChannelRegistry::Runs(std::uint64_t generation) const
{
    return m_running.load() && m_generation.load() == generation;
}

void EventChannelRegistry::Run(std::uint64_t generation)
{
    m_thread_id.store(std::this_thread::get_id());
    m_last_traces = std::chrono::steady_clock::now();
    m_logger.LogDebug() << "Event channel thread running";
    while (Runs(generation)) {
        {
            std::unique_lock wake(m_wake_lock);
            if (m_loop_interval.count() > 0) {
                // Ends after the loop interval, or at once with a Close.
                m_wake.wait_for(wake, m_loop_interval, [this, generation] { return !Runs(generation); });
            }
        }
        if (!Runs(generation)) {
            break;
        }
        Pass();
    }
    m_thread_id.store(std::thread::id());
}

void EventChannelRegistry::Pass()
{
    std::vector<std::shared_ptr<EventChannel>> arrivals;
    {
        std::lock_guard lock(m_arrival_lock);
        arrivals.swap(m_arrivals);
        m_arrivals_kept = 0;
    }
    // Websockets that closed since the last pass go before any newcomer is
    // admitted: a client that closed one cleanly and reconnects gets its
    // place back, instead of being refused over the limit by its own
    // websocket that has gone.
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        if ((*it)->GetState() == 1) {
            ++it;
            continue;
        }
        Remove(*it);
        it = m_channels.erase(it);
    }
    for (auto& channel : arrivals) {
        // Identification may read /proc: here, holding nothing.
        channel->Admit();
        m_channels.push_back(std::move(channel));
    }
    PrintTraces();
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        const std::shared_ptr<EventChannel> channel = *it;
        if (channel->GetState() == 1 && Process(channel)) {
            ++it;
            continue;
        }
        Remove(channel);
        it = m_channels.erase(it);
    }
}

void EventChannelRegistry::Remove(const std::shared_ptr<EventChannel>& channel)
{
    OnChannelClose(channel);
    m_logger.LogInfo() << "EventChannel " << m_instance_id << " (" << channel->GetClientLabel() << ") removed";
}

bool EventChannelRegistry::Process(const std::shared_ptr<EventChannel>& channel)
{
    try {
        if (!EventScheduler::ExecuteScheduled(*channel, true)) {
            return false;
        }
    } catch (const std::exception& e) {
        m_logger.LogError() << "Event channel registry failed, stopping. Reason:" << e.what();
        CallErrorHandler(make_error_code(GenericErrorCode::kUnknownError));
        return false;
    }
    for (int served = 0; served < kMessagesPerPass; ++served) {
        try {
            Pointer<EventMessage> message;
            bool received = true;
            bool dispatched = true;
            bool waiting = true;
            try {
                received = channel->Receive(message);
                waiting = received && message;
                // A message the states find malformed (a period that is no
                // whole number or out of range, an event URI that does not
                // parse) is answered like one the factory refused.
                if (waiting) {
                    dispatched = Dispatch(channel, std::move(message));
                }
            } catch (const InvalidMessageError& e) {
                m_logger.LogWarn() << "Bad event message from (" << channel->GetClientLabel() << "):" << e.what();
                if (e.GetURI().empty()) {
                    received = channel->Send(*unaddressed_bad_request());
                } else {
                    received = channel->Send(*MessageFactory::Instance().MakeErrorMessage(e.GetURI(), 400,
                                                                                          "Bad Request"));
                }
                if (!received) {
                    return false;
                }
                continue;
            }
            if (!received || !dispatched) {
                return false;
            }
            if (!waiting) {
                return true;
            }
        } catch (const SerializationException& e) {
            m_logger.LogError() << "Serialization failed, Reason:" << e.what();
            CallErrorHandler(make_error_code(SerializationErrorCode::kDeserializationFailed));
        } catch (const UnsupportedContentType& e) {
            m_logger.LogError() << "Unsupported content type requested. Reason:" << e.what();
            CallErrorHandler(make_error_code(SerializationErrorCode::kSerializerNotFound));
        } catch (const std::exception& e) {
            m_logger.LogError() << "Event message failed, the channel goes on. Reason:" << e.what();
            CallErrorHandler(make_error_code(GenericErrorCode::kUnknownError));
        }
    }
    return true;
}

bool EventChannelRegistry::Dispatch(const std::shared_ptr<EventChannel>& channel, Pointer<EventMessage> message)
{
    Pointer<EventMessage> reply;
    switch (message->GetKind()) {
    case MessageType::Data:
        m_data_state.OnResponse(std::move(message));
        return true;
    case MessageType::SubscriptionRequest:
        reply = m_subscribe_state.OnRequest(channel, std::move(message));
        break;
    case MessageType::SubscriptionResponse:
        m_subscribe_state.OnResponse(std::move(message));
        return true;
    case MessageType::UnsubscriptionRequest:
        reply = m_unsubscribe_state.OnRequest(channel, std::move(message));
        break;
    case MessageType::UnsubscriptionResponse:
        m_unsubscribe_state.OnResponse(std::move(message));
        return true;
    default:
        m_error_state.OnResponse(std::move(message));
        return true;
    }
    return !reply || channel->Send(*reply);
}

void EventChannelRegistry::OnChannelClose(const std::shared_ptr<EventChannel>& channel)
{
    std::vector<ServerEvent> handles;
    for (const auto& event : channel->CloseSubscriptions()) {
        event->SetErrorHandler({});
        handles.emplace_back(event, true);
    }
    for (auto& handle : handles) {
        m_subscribe_state.OnSubscriptionState(handle, SubscriptionState::kInvalid);
    }
    channel->Clear();
    channel->CloseSocket();
}

void EventChannelRegistry::PrintTraces()
{
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last_traces).count());
    if (elapsed <= 7000) {
        return;
    }
    m_last_traces = now;
    std::uint64_t total_count = 0;
    std::uint64_t total_bytes = 0;
    for (const auto& channel : m_channels) {
        const std::uint64_t count = channel->GetAndResetMessageCount();
        const std::uint64_t bytes = channel->GetAndResetMessageTraffic();
        total_count += count;
        total_bytes += bytes;
        m_logger.LogInfo() << "Sent from (" << m_instance_id << ") to (" << channel->GetClientLabel() << "):" << count
                           << "msg (" << count * 1000 / elapsed << " msg/s), " << bytes << " bytes ("
                           << bytes * 1000 / elapsed << " bytes/s)";
    }
    m_logger.LogInfo() << "Sent from (" << m_instance_id << ") total " << total_count << "msg ("
                       << total_count * 1000 / elapsed << " msg/s), " << total_bytes << " bytes ("
                       << total_bytes * 1000 / elapsed << " bytes/s)";
}

void EventChannelRegistry::CallErrorHandler(const std::error_code& code) const
{
    if (m_error_handler) {
        m_error_handler(code);
    }
}

} // namespace ara::rest::event
