// Event actions and the one-slot priority scheduler.

#include "event/event_action.h"

#include <exception>
#include <vector>

#include "ara/log/hex.h"
#include "ara/rest/event/message_factory.h"
#include "ara/rest/ogm/scalars.h"
#include "event/event_channel.h"
#include "event/event_object.h"
#include "event/request_simulator.h"

namespace ara::rest::event {
namespace {

std::uint64_t text_hash(const std::string& text)
{
    return ogm::String(text).GetHash();
}

std::future<void> satisfied_future()
{
    std::promise<void> done;
    done.set_value();
    return done.get_future();
}

// Actions name themselves in log lines by their address.
ara::log::LogHex64 address_of(const void* action)
{
    return ara::log::HexFormat(reinterpret_cast<std::uintptr_t>(action));
}

} // namespace

// What a run of the GET handling gives a notification: a message to
// serialise, or text sent as it stands; the hash its event keeps (none for
// an error reply: the event keeps the one it had).
struct SharedNotification::Produced {
    Pointer<EventMessage> message;
    std::string raw;
    std::optional<std::uint64_t> hash;
};

namespace {

SharedNotification::Produced ProduceFromGet(const NotifyAction::Handler& handler, const Uri& uri)
{
    RequestSimulator simulator(handler);
    const std::uint16_t status = simulator.Simulate(uri);
    const std::string text = uri.ToString(false);
    const auto& factory = MessageFactory::Instance();
    SharedNotification::Produced produced;
    if (status != 200) {
        produced.message = factory.MakeErrorMessage(text, status, simulator.m_data);
        return produced;
    }
    if (simulator.m_object) {
        produced.hash = simulator.m_object->GetHash();
        produced.message = factory.MakeDataMessage(text, std::move(simulator.m_object));
        return produced;
    }
    if (simulator.m_array) {
        produced.hash = simulator.m_array->GetHash();
        produced.message = factory.MakeDataMessage(text, std::move(simulator.m_array));
        return produced;
    }
    produced.hash = text_hash(simulator.m_data);
    if (simulator.m_raw_message) {
        produced.raw = std::move(simulator.m_data);
    } else {
        produced.message = factory.MakeDataMessage(text, simulator.m_data);
    }
    return produced;
}

} // namespace

std::pair<SharedNotification::Text, std::optional<std::uint64_t>>
SharedNotification::Get(const Handler& handler, const Uri& uri, const serialize::Serializer& serializer)
{
    std::shared_ptr<const Produced> produced;
    {
        std::lock_guard lock(m_lock);
        produced = m_produced;
        for (const auto& [owner, text] : m_texts) {
            if (owner == &serializer) {
                return {text, produced->hash};
            }
        }
    }
    if (!produced) {
        auto fresh = std::make_shared<const Produced>(ProduceFromGet(handler, uri));
        std::lock_guard lock(m_lock);
        if (!m_produced) {
            m_produced = std::move(fresh);
        }
        produced = m_produced;
    }
    Text text = produced->message ? std::make_shared<const std::string>(serializer.Serialize(produced->message->GetOGM()))
                                  : std::make_shared<const std::string>(produced->raw);
    std::lock_guard lock(m_lock);
    for (const auto& [owner, kept] : m_texts) {
        if (owner == &serializer) {
            return {kept, produced->hash};
        }
    }
    m_texts.emplace_back(&serializer, text);
    return {std::move(text), produced->hash};
}

NotifyAction::NotifyAction(EventObject& event, Handler handler)
    : EventAction(event.GetDescription(), "NOTIFY_ACTION"), m_event(event), m_handler(std::move(handler))
{
    m_logger.LogDebug() << "NotifyAction (" << address_of(this) << ") created";
}

NotifyAction::NotifyAction(EventObject& event, Handler handler, std::shared_ptr<SharedNotification> shared)
    : EventAction(event.GetDescription(), "NOTIFY_ACTION"), m_event(event), m_handler(std::move(handler)),
      m_shared(std::move(shared))
{
    m_logger.LogDebug() << "NotifyAction (" << address_of(this) << ") created";
}

NotifyAction::NotifyAction(EventObject& event, std::string data)
    : EventAction(event.GetDescription(), "NOTIFY_ACTION"), m_event(event), m_data(std::move(data))
{
    m_logger.LogDebug() << "NotifyAction (" << address_of(this) << ") created";
}

NotifyAction::NotifyAction(EventObject& event, Pointer<ogm::Object> object)
    : EventAction(event.GetDescription(), "NOTIFY_ACTION"), m_event(event), m_object(std::move(object))
{
    m_logger.LogDebug() << "NotifyAction (" << address_of(this) << ") created";
}

std::chrono::microseconds NotifyAction::GetDuration() const
{
    return m_description.GetDuration();
}

std::future<void> NotifyAction::GetFuture()
{
    m_promise = std::promise<void>();
    return m_promise.get_future();
}

bool NotifyAction::Trigger(EventChannel& channel)
{
    if (m_event.GetSubscriptionState() != SubscriptionState::kSubscribed) {
        return channel.GetState() == 1;
    }
    m_logger.LogDebug() << "NotifyAction (" << address_of(this) << ") is being executed on Uri" << UriText();
    bool sent = false;
    bool result = true;
    try {
        result = Send(channel);
        sent = true;
        m_promise.set_value();
    } catch (const std::exception&) {
        m_promise.set_exception(std::current_exception());
        if (!sent) {
            result = true;
        }
    }
    m_promise = std::promise<void>();
    return result;
}

template <typename Write>
bool NotifyAction::SendPublished(Write&& send)
{
    // The subscriber may act on the data as soon as it has it, and so may the
    // application: a change notified then compares its query's hash with the
    // event's. Were the hash stored only after the write, that comparison
    // could still find the one before and send the same data again.
    const std::uint64_t before = m_event.GetHash();
    m_event.SetHash(m_hash);
    try {
        return send();
    } catch (...) {
        // Nothing was written: the subscriber still has what it had.
        m_event.SetHash(before);
        throw;
    }
}

bool NotifyAction::Send(EventChannel& channel)
{
    if (m_shared) {
        const auto [text, hash] = m_shared->Get(m_handler, m_description.GetUri(), channel.GetSerializer());
        if (hash) {
            m_hash = *hash;
        }
        return SendPublished([&] { return channel.Send(*text); });
    }
    if (m_handler) {
        auto produced = ProduceFromGet(m_handler, m_description.GetUri());
        if (produced.hash) {
            m_hash = *produced.hash;
        }
        return SendPublished(
            [&] { return produced.message ? channel.Send(*produced.message) : channel.Send(produced.raw); });
    }
    const auto& factory = MessageFactory::Instance();
    if (m_object) {
        // The message keeps the object: a periodic action sends it again
        // every period, as one made with a text sends that text.
        m_hash = m_object->GetHash();
        m_message = factory.MakeDataMessage(UriText(), std::move(m_object));
    }
    if (m_message) {
        return SendPublished([&] { return channel.Send(*m_message); });
    }
    m_hash = text_hash(m_data);
    return SendPublished([&] { return channel.Send(*factory.MakeDataMessage(UriText(), m_data)); });
}

bool ErrorAction::Trigger(EventChannel& channel)
{
    m_logger.LogDebug() << "ErrorAction is being executed on Uri" << UriText();
    bool result = true;
    try {
        if (const auto entry = channel.Find(m_description.GetUri())) {
            const auto error = entry->GetError();
            result = channel.Send(*MessageFactory::Instance().MakeErrorMessage(UriText(), error.first, error.second));
        }
        m_promise.set_value();
    } catch (const std::exception&) {
        m_promise.set_exception(std::current_exception());
    }
    return result;
}

bool CancelAction::Trigger(EventChannel& channel)
{
    m_logger.LogDebug() << "CancelAction is being executed on Uri" << UriText();
    bool result = false;
    try {
        result = channel.Send(*MessageFactory::Instance().MakeUnsubscriptionRequest(UriText()));
        m_promise.set_value();
    } catch (const std::exception&) {
        m_promise.set_exception(std::current_exception());
    }
    return result;
}

bool CloseAction::Trigger(EventChannel&)
{
    m_promise.set_value();
    return true;
}

std::future<void> EventScheduler::Schedule(std::unique_ptr<EventAction> action, bool periodic, bool immediate)
{
    std::unique_lock lock(m_lock);
    m_immediate.store(immediate);
    m_logger.LogDebug() << "Scheduled " << (periodic ? "periodic" : "triggered") << " action ("
                        << address_of(action.get()) << ")";
    if (m_ended) {
        // Its caller learns at once that it will not run, rather than
        // waiting for as long as the application keeps the event.
        lock.unlock();
        std::future<void> future = action->GetFuture();
        action.reset();
        return future;
    }
    // A notification offered while another waits for its turn replaces it:
    // it carries the later state (data given with it, or the handler's answer
    // when it runs), and keeping the older one would send stale data and lose
    // the last. The one it replaces is answered as sent, as a dropped one is.
    // A periodic notification that asks the handler keeps its place: it
    // gets the state of every period, whereas data offered in its place
    // would be sent every period from then on (an object once, then empty
    // data).
    const bool newer_notification = m_action && m_action->GetPriority() == kNotificationPriority &&
                                    action->GetPriority() == kNotificationPriority &&
                                    !(m_periodic && m_action->AsksHandler());
    if (m_action && m_action->GetPriority() >= action->GetPriority() && !newer_notification) {
        // Dropped: its place is held. No thread is needed to say so.
        lock.unlock();
        return satisfied_future();
    }
    std::unique_ptr<EventAction> displaced = std::move(m_action);
    m_action = std::move(action);
    m_periodic = periodic;
    std::future<void> future = m_action->GetFuture();
    lock.unlock();
    // Answered and destroyed without the lock: its promise may wake a waiter.
    if (displaced && newer_notification) {
        displaced->Supersede();
    }
    displaced.reset();
    return future;
}

bool EventScheduler::IsScheduled(Clock::time_point now, std::chrono::microseconds duration) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - m_last_execution);
    return elapsed >= duration;
}

bool EventScheduler::IsScheduled(Clock::time_point now) const
{
    std::lock_guard lock(m_lock);
    return m_action && IsScheduled(now, m_action->GetDuration());
}

bool EventScheduler::IsDue(Clock::time_point pass_began) const
{
    std::lock_guard lock(m_lock);
    if (!m_action) {
        return false;
    }
    const auto duration = m_action->GetDuration();
    // Stamped by a run that ended after the pass took its time: only a
    // time read now, under the lock, is not earlier than that stamp.
    const auto now = m_last_execution > pass_began ? Clock::now() : pass_began;
    return IsScheduled(now, duration);
}

bool EventScheduler::HasAction() const
{
    std::lock_guard lock(m_lock);
    return static_cast<bool>(m_action);
}

bool EventScheduler::HasOneShotAction() const
{
    std::lock_guard lock(m_lock);
    return m_action && m_action->GetPriority() > kNotificationPriority;
}

void EventScheduler::End()
{
    std::unique_ptr<EventAction> unrun;
    std::lock_guard lock(m_lock);
    m_ended = true;
    unrun = std::move(m_action);
}

bool EventScheduler::Execute(EventChannel& channel)
{
    std::unique_ptr<EventAction> action;
    // Whether the action being carried out was kept as periodic: only such
    // a one is kept again, and only while no other action has been set in
    // its place meanwhile (a one-shot one clears the flag; a notification
    // with newer data takes the place). A one-shot action is never kept,
    // whatever was scheduled during its send.
    bool periodic = false;
    {
        std::lock_guard lock(m_lock);
        if (m_running) {
            m_run_asked = true;
            return true;
        }
        action = std::move(m_action);
        if (!action) {
            return true;
        }
        m_running = true;
        periodic = m_periodic;
    }
    bool result = true;
    // The first exception that leaves an action, passed on once what was
    // asked for meanwhile has run.
    std::exception_ptr failure;
    while (action) {
        bool failed = false;
        try {
            result = action->Trigger(channel);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
            failed = true;
        }
        std::unique_ptr<EventAction> finished;
        // Answered as sent, as a notification dropped against a pending
        // one is, rather than destroyed unrun.
        bool superseded = false;
        {
            std::lock_guard lock(m_lock);
            if (periodic && m_periodic && !failed && !m_ended) {
                if (!m_action) {
                    m_action = std::move(action);
                } else if (action->AsksHandler()) {
                    // A notification offered during the send of one that
                    // asks the handler every period: the one asking keeps
                    // its place, as it does against a pending one.
                    finished = std::move(m_action);
                    m_action = std::move(action);
                    superseded = true;
                } else {
                    // Offered during the send, it carries the later data:
                    // it takes the place of the data just sent, which would
                    // otherwise go out again next period in its stead.
                    finished = std::move(action);
                }
            } else {
                finished = std::move(action);
            }
            const auto now = Clock::now();
            m_last_execution = now;
            // A run asked for while this one went on is this thread's to
            // make, once what it asked for is due: nothing else will run it.
            // A failed send ends the pass, and leaves it for a later one.
            if (result && m_run_asked && m_action && IsScheduled(now, m_action->GetDuration())) {
                action = std::move(m_action);
                periodic = m_periodic;
            } else {
                m_running = false;
            }
            m_run_asked = false;
        }
        // Without the lock: the promise may wake a waiter.
        if (superseded) {
            finished->Supersede();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return result;
}

bool EventScheduler::ExecuteScheduled(EventChannel& channel, bool skip_immediate)
{
    const auto now = Clock::now();
    std::vector<std::shared_ptr<EventObject>> due;
    for (auto& event : channel.GetSubscriptions()) {
        EventScheduler& scheduler = event->GetScheduler();
        if (!(skip_immediate && scheduler.IsImmediate()) && scheduler.IsDue(now)) {
            due.push_back(event);
        }
    }
    for (auto& event : due) {
        if (!event->GetScheduler().Execute(channel)) {
            return false;
        }
    }
    channel.Clean();
    return true;
}

} // namespace ara::rest::event
