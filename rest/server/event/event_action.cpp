// Event actions and the one-slot priority scheduler.

#include "event/event_action.h"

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

NotifyAction::NotifyAction(EventObject& event, Handler handler)
    : EventAction(event.GetDescription(), "NOTIFY_ACTION"), m_event(event), m_handler(std::move(handler))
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
        m_event.SetHash(m_hash);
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

bool NotifyAction::Send(EventChannel& channel)
{
    Pointer<EventMessage> message;
    if (m_handler) {
        message = SimulateHttpGet();
    }
    if (message) {
        return channel.Send(*message);
    }
    const auto& factory = MessageFactory::Instance();
    if (m_object) {
        m_hash = m_object->GetHash();
        message = factory.MakeDataMessage(UriText(), std::move(m_object));
        return channel.Send(*message);
    }
    m_hash = text_hash(m_data);
    if (m_raw_message) {
        return channel.Send(m_data);
    }
    message = factory.MakeDataMessage(UriText(), m_data);
    return channel.Send(*message);
}

Pointer<EventMessage> NotifyAction::SimulateHttpGet()
{
    RequestSimulator simulator(m_handler);
    const std::uint16_t status = simulator.Simulate(m_description.GetUri());
    m_object = std::move(simulator.m_object);
    m_array = std::move(simulator.m_array);
    m_data = std::move(simulator.m_data);
    m_raw_message = simulator.m_raw_message;
    const auto& factory = MessageFactory::Instance();
    if (status != 200) {
        return factory.MakeErrorMessage(UriText(), status, m_data);
    }
    if (m_object) {
        m_hash = m_object->GetHash();
        return factory.MakeDataMessage(UriText(), std::move(m_object));
    }
    if (m_array) {
        m_hash = m_array->GetHash();
        return factory.MakeDataMessage(UriText(), std::move(m_array));
    }
    return {};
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
    if (m_action && m_action->GetPriority() >= action->GetPriority()) {
        // Dropped: its place is held. No thread is needed to say so.
        lock.unlock();
        return satisfied_future();
    }
    std::unique_ptr<EventAction> displaced = std::move(m_action);
    m_action = std::move(action);
    m_periodic = periodic;
    std::future<void> future = m_action->GetFuture();
    lock.unlock();
    // Destroyed without the lock: its broken promise may wake a waiter.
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

bool EventScheduler::HasAction() const
{
    std::lock_guard lock(m_lock);
    return static_cast<bool>(m_action);
}

bool EventScheduler::Execute(EventChannel& channel)
{
    std::unique_ptr<EventAction> action;
    {
        std::lock_guard lock(m_lock);
        action = std::move(m_action);
    }
    if (!action) {
        return true;
    }
    bool result = false;
    try {
        result = action->Trigger(channel);
    } catch (...) {
        std::lock_guard lock(m_lock);
        m_last_execution = Clock::now();
        throw;
    }
    std::unique_ptr<EventAction> finished;
    {
        std::lock_guard lock(m_lock);
        if (m_periodic) {
            finished = std::move(m_action);
            m_action = std::move(action);
        } else {
            finished = std::move(action);
        }
        m_last_execution = Clock::now();
    }
    return result;
}

bool EventScheduler::ExecuteScheduled(EventChannel& channel, bool skip_immediate)
{
    const auto now = Clock::now();
    std::vector<std::shared_ptr<EventObject>> due;
    for (auto& event : channel.GetSubscriptions()) {
        EventScheduler& scheduler = event->GetScheduler();
        if (scheduler.IsScheduled(now) && !(skip_immediate && scheduler.IsImmediate())) {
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
