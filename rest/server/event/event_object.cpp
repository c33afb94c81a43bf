// Event objects and the ServerEvent handles over them.

#include "event/event_object.h"

#include <unordered_map>

#include "ara/rest/event/message_factory.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"
#include "event/cancel_seam.h"
#include "event/event_channel.h"
#include "event/subscription_states.h"
#include "seam_hook.h"

namespace ara::rest::event {
namespace {

rest::detail::SeamHook<detail::CancelStep>& cancel_hook()
{
    static auto* hook = new rest::detail::SeamHook<detail::CancelStep>;
    return *hook;
}

} // namespace

void detail::SetCancelHook(std::function<void(CancelStep)> hook)
{
    cancel_hook().Set(std::move(hook));
}

EventObject::EventObject(EventDescription description, std::weak_ptr<EventChannel> channel,
                         Pointer<ogm::Object> subscription_request, RequestHandler request_handler,
                         ErrorHandler error_handler)
    : m_logger("EVENT_OBJECT"), m_description(std::move(description)),
      m_request_handler(std::move(request_handler)), m_channel(std::move(channel)),
      m_error_handler(std::move(error_handler)), m_subscription_request(std::move(subscription_request))
{
    m_logger.LogDebug() << "Created event (" << m_id.GetUuid().ToString() << ") with policy: "
                        << static_cast<std::uint32_t>(m_description.GetPolicy());
}

EventObject::~EventObject()
{
    m_logger.LogDebug() << "Destroyed event (" << m_id.GetUuid().ToString() << ")";
}

void EventObject::SetError(std::uint16_t code, const std::string& text)
{
    std::lock_guard lock(m_lock);
    m_error_code = code;
    m_error_text = text;
}

std::pair<std::uint16_t, std::string> EventObject::GetError() const
{
    std::lock_guard lock(m_lock);
    return {m_error_code, m_error_text};
}

const ogm::Object& EventObject::GetSubscriptionRequest() const
{
    std::lock_guard lock(m_lock);
    if (!m_subscription_request) {
        throw LogicException("Broken ServerEvent");
    }
    return *m_subscription_request;
}

void EventObject::SetUnsubscriptionRequest(Pointer<ogm::Object> request)
{
    std::lock_guard lock(m_lock);
    m_unsubscription_request = std::move(request);
}

const ogm::Object* EventObject::GetUnsubscriptionRequest() const
{
    std::lock_guard lock(m_lock);
    return m_unsubscription_request.get();
}

Uuid EventObject::GetParentId() const
{
    std::lock_guard lock(m_lock);
    return m_parent_id;
}

void EventObject::SetParentId(const Uuid& id)
{
    std::lock_guard lock(m_lock);
    m_parent_id = id;
}

bool EventObject::HasParent() const
{
    std::lock_guard lock(m_lock);
    return !m_parent_id.IsNull();
}

std::vector<Uuid> EventObject::GetChildIds() const
{
    std::lock_guard lock(m_lock);
    return m_child_ids;
}

void EventObject::AddChildId(const Uuid& id)
{
    std::lock_guard lock(m_lock);
    m_child_ids.push_back(id);
}

void EventObject::SetErrorHandler(ErrorHandler handler)
{
    std::lock_guard lock(m_lock);
    m_error_handler = std::move(handler);
}

std::future<void> EventObject::Notify()
{
    m_logger.LogDebug() << "Notify (" << m_id.GetUuid().ToString() << ")";
    return Dispatch(std::make_unique<NotifyAction>(*this, m_request_handler));
}

std::future<void> EventObject::Notify(std::shared_ptr<SharedNotification> shared)
{
    if (!shared || !SendsAtOnce(m_channel.lock())) {
        return Notify();
    }
    if (m_logger.IsDebugEnabled()) {
        m_logger.LogDebug() << "Notify (" << m_id.GetUuid().ToString() << ")";
    }
    std::future<void> future = m_scheduler.Schedule(
        std::make_unique<NotifyAction>(*this, m_request_handler, std::move(shared)), false, true);
    ExecuteScheduledAction();
    return future;
}

std::future<void> EventObject::Notify(const std::string& data)
{
    m_logger.LogDebug() << "Notify (" << m_id.GetUuid().ToString() << ")";
    return Dispatch(std::make_unique<NotifyAction>(*this, data));
}

std::future<void> EventObject::Notify(Pointer<ogm::Object> object)
{
    m_logger.LogDebug() << "Notify (" << m_id.GetUuid().ToString() << ")";
    return Dispatch(std::make_unique<NotifyAction>(*this, std::move(object)));
}

bool EventObject::SendsAtOnce(const std::shared_ptr<EventChannel>& channel) const
{
    return channel && m_description.GetPolicy() != EventPolicy::kPeriodic && m_description.GetDuration().count() == 0 &&
           channel->Find(m_description.GetUri());
}

std::future<void> EventObject::Dispatch(std::unique_ptr<EventAction> action)
{
    if (SendsAtOnce(m_channel.lock())) {
        std::future<void> future = m_scheduler.Schedule(std::move(action), false, true);
        ExecuteScheduledAction();
        return future;
    }
    return m_scheduler.Schedule(std::move(action), m_description.GetPolicy() == EventPolicy::kPeriodic, false);
}

void EventObject::ExecuteScheduledAction()
{
    const auto channel = m_channel.lock();
    if (!channel) {
        return;
    }
    m_logger.LogDebug() << "Executing scheduled for channel: " << channel->GetInstanceId();
    EventScheduler::ExecuteScheduled(*channel, false);
}

void EventObject::SendError(std::uint16_t code, const std::string& text)
{
    m_logger.LogDebug() << "SendError (" << m_id.GetUuid().ToString() << ") << code: " << code
                        << " message: " << text;
    SetError(code, text);
    if (GetPhase() == EventPhase::kActive && !HasParent()) {
        m_scheduler.Schedule(std::make_unique<ErrorAction>(m_description), false, false);
        ExecuteScheduledAction();
    }
}

bool EventObject::Suppressed(const std::shared_ptr<EventChannel>& channel) const
{
    return !channel || channel->GetState() != 1 || HasParent();
}

void EventObject::SetSubscriptionState(SubscriptionState state)
{
    const auto channel = m_channel.lock();
    const bool suppressed = Suppressed(channel);
    if (state == SubscriptionState::kCanceled) {
        cancel_hook().Pass(detail::CancelStep::kAsked);
        // Taken in one step: of threads that cancel an active subscription
        // at once, one sends the cancel. A phase read apart from its change
        // let both through, and the second cancel, scheduled once the first
        // had gone out, went out too.
        EventPhase phase = m_phase.load();
        // Goes round again only when another thread changed the phase
        // between its read and the exchange (a failed exchange reads it
        // afresh), which each change of the event thread does once per
        // client message at most.
        for (;;) {
            if (phase == EventPhase::kActive) {
                if (!m_phase.compare_exchange_strong(phase, EventPhase::kCancelling)) {
                    continue;
                }
                // The action is in place before the state says the
                // subscription ended: a clean-up of the channel on another
                // thread keeps an ended subscription only while such an
                // action is pending, and one that found the state first
                // would drop it before its cancel was even scheduled.
                if (!suppressed) {
                    m_scheduler.Schedule(std::make_unique<CancelAction>(m_description), false, false);
                }
                cancel_hook().Pass(detail::CancelStep::kScheduled);
                m_state.store(state);
                phase = EventPhase::kCancelling;
                m_phase.compare_exchange_strong(phase, EventPhase::kUnsubscribed);
                return;
            }
            if (phase == EventPhase::kCancelling || phase == EventPhase::kCanceledMeanwhile) {
                // Another thread is taking the cancel; it stores the state
                // once the cancel is in place (see above), so this one must
                // not before.
                return;
            }
            if (phase == EventPhase::kSubscribing || phase == EventPhase::kUnsubscribing) {
                // The client's own message is being served (the observer's
                // answer to it may be this very call): marked in the phase,
                // which that thread changes only in one step, so it sees the
                // cancel whenever it comes and carries it out. A state
                // stored while the phase still read "unsubscribing", and the
                // phase given back after, left an ended subscription active
                // with no cancel sent.
                if (!m_phase.compare_exchange_strong(phase, EventPhase::kCanceledMeanwhile)) {
                    continue;
                }
                m_state.store(state);
                return;
            }
            break;
        }
    }
    if (state == SubscriptionState::kInvalid) {
        SetPhase(EventPhase::kClosing);
        if (!suppressed) {
            m_scheduler.Schedule(std::make_unique<CloseAction>(m_description), false, false);
        }
        m_state.store(state);
        if (!suppressed) {
            ExecuteScheduledAction();
        }
    } else {
        m_state.store(state);
    }
}

bool EventObject::Activate()
{
    cancel_hook().Pass(detail::CancelStep::kSubscribeAccepted);
    EventPhase phase = EventPhase::kSubscribing;
    if (m_phase.compare_exchange_strong(phase, EventPhase::kActive)) {
        return true;
    }
    if (phase == EventPhase::kCanceledMeanwhile) {
        // The application's cancel is the last word, also over an observer
        // that accepted after it: the subscription never went live.
        m_state.store(SubscriptionState::kCanceled);
    }
    return false;
}

RefusedUnsubscribe EventObject::ResumeAfterRefusedUnsubscribe()
{
    cancel_hook().Pass(detail::CancelStep::kUnsubscribeRefused);
    EventPhase phase = EventPhase::kUnsubscribing;
    if (m_phase.compare_exchange_strong(phase, EventPhase::kActive)) {
        // From here a cancel finds it active and takes it itself.
        return RefusedUnsubscribe::kActive;
    }
    if (phase != EventPhase::kCanceledMeanwhile) {
        return RefusedUnsubscribe::kEnded;
    }
    // The cancel that came meanwhile stores the state (it may not have yet,
    // so a clean-up keeps the subscription, still listed, until its cancel
    // has gone out).
    if (!Suppressed(m_channel.lock())) {
        m_scheduler.Schedule(std::make_unique<CancelAction>(m_description), false, false);
    }
    m_phase.store(EventPhase::kUnsubscribed);
    return RefusedUnsubscribe::kCanceled;
}

void EventObject::MakeChild(const Uri& uri, const ServerEvent::SubscriptionHandler& on_subscription,
                            const ServerEvent::StateHandler& on_state)
{
    const auto& factory = MessageFactory::Instance();
    auto request = factory.MakeSubscriptionRequest(uri.ToString(false), 0, 0);
    const long milliseconds = static_cast<long>(m_description.GetDuration().count() / 1000);
    if (m_description.GetPolicy() == EventPolicy::kTriggered) {
        request->SetUpdateLimit(milliseconds);
    } else {
        request->SetInterval(milliseconds);
    }
    const auto channel = m_channel.lock();
    if (!channel) {
        m_logger.LogVerbose() << "Channel is closing, skipped child creation";
        return;
    }
    ErrorHandler error_handler;
    {
        std::lock_guard lock(m_lock);
        error_handler = m_error_handler;
    }
    SubscribeState state(m_request_handler, error_handler);
    const Uuid parent = m_id.GetUuid();
    state.SetSubscriptionHandler([parent, on_subscription](ServerEvent event) {
        event.SetParentId(parent);
        on_subscription(std::move(event));
    });
    state.SetSubscriptionStateHandler([this, on_state](ServerEvent& event, SubscriptionState offered) {
        on_state(event, offered);
        if (event.GetSubscriptionState() == SubscriptionState::kSubscribed) {
            AddChildId(event.GetId());
        }
    });
    state.OnRequest(channel, std::move(request));
}

} // namespace ara::rest::event

namespace ara::rest {

ServerEvent::ServerEvent(std::shared_ptr<event::EventObject> object, bool passive)
    : m_object(std::move(object)), m_passive(passive)
{
}

ServerEvent::ServerEvent(ServerEvent&& other) noexcept
    : m_object(std::move(other.m_object)), m_passive(other.m_passive)
{
}

ServerEvent& ServerEvent::operator=(ServerEvent&& other) noexcept
{
    m_object = std::move(other.m_object);
    m_passive = other.m_passive;
    return *this;
}

ServerEvent::~ServerEvent()
{
    if (!m_passive && m_object && m_object->GetSubscriptionState() == SubscriptionState::kSubscribed) {
        try {
            m_object->SetSubscriptionState(SubscriptionState::kCanceled);
        } catch (...) {
            // A destructor never throws; the channel drops the event anyway.
        }
    }
}

event::EventObject& ServerEvent::object() const
{
    if (!m_object) {
        throw LogicException("Broken ServerEvent");
    }
    return *m_object;
}

std::future<void> ServerEvent::Notify()
{
    return object().Notify();
}

void ServerEvent::NotifyAll(const std::vector<ServerEvent*>& events)
{
    // One shared notification per Uri, told apart by the Uri's encoded text,
    // which is the whole Uri (its plain text is a function of it).
    std::unordered_map<std::string, std::shared_ptr<event::SharedNotification>> shared;
    for (ServerEvent* event : events) {
        if (event == nullptr) {
            continue;
        }
        auto& object = event->object();
        auto& notification = shared[object.GetDescription().GetUri().ToString(true)];
        if (!notification) {
            notification = std::make_shared<event::SharedNotification>();
        }
        static_cast<void>(object.Notify(notification));
    }
}

std::future<void> ServerEvent::Notify(const Pointer<ogm::Object>& data)
{
    return object().Notify(data ? ogm::Copy(*data, GetDefaultAllocator()) : Pointer<ogm::Object>());
}

std::future<void> ServerEvent::Notify(const std::string& data)
{
    return object().Notify(data);
}

void ServerEvent::SendError(std::uint16_t code, const std::string& text)
{
    object().SendError(code, text);
}

SubscriptionState ServerEvent::GetSubscriptionState() const
{
    return object().GetSubscriptionState();
}

void ServerEvent::SetSubscriptionState(SubscriptionState state)
{
    if (object().GetSubscriptionState() != state) {
        object().SetSubscriptionState(state);
    }
}

const Uri& ServerEvent::GetUri() const
{
    return object().GetDescription().GetUri();
}

std::chrono::microseconds ServerEvent::GetDuration() const
{
    return object().GetDescription().GetDuration();
}

EventPolicy ServerEvent::GetPolicy() const
{
    return object().GetDescription().GetPolicy();
}

std::uint64_t ServerEvent::GetHash() const
{
    return object().GetHash();
}

const Uuid& ServerEvent::GetId() const
{
    return object().GetId().GetUuid();
}

const ogm::Object& ServerEvent::GetSubscriptionRequest() const
{
    return object().GetSubscriptionRequest();
}

const ogm::Object* ServerEvent::GetUnsubscriptionRequest() const
{
    return object().GetUnsubscriptionRequest();
}

void ServerEvent::MakeChild(const Uri& uri, const SubscriptionHandler& on_subscription, const StateHandler& on_state)
{
    object().MakeChild(uri, on_subscription, on_state);
}

Uuid ServerEvent::GetParentId() const
{
    return object().GetParentId();
}

std::vector<Uuid> ServerEvent::GetChildIds() const
{
    return object().GetChildIds();
}

void ServerEvent::SetParentId(const Uuid& id)
{
    object().SetParentId(id);
}

bool operator==(const ServerEvent& left, const ServerEvent& right)
{
    return left.GetId() == right.GetId();
}

bool operator!=(const ServerEvent& left, const ServerEvent& right)
{
    return !(left == right);
}

bool operator<(const ServerEvent& left, const ServerEvent& right)
{
    return left.GetId() < right.GetId();
}

std::ostream& operator<<(std::ostream& out, const ServerEvent& event)
{
    return out << event.GetId().ToString();
}

} // namespace ara::rest
