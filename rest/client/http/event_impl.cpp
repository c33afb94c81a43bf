/*
 * Runs the life of one event subscription as a state machine driven from two sides. Subscribe,
 * Resubscribe and Unsubscribe set a pending state, send a request through the EventManager and
 * wait; HandleMessage takes the server's messages and moves the state on, which wakes the waiting
 * call. Every reported change goes through SetState, which calls the state handler before it
 * releases the waiter. On the I/O thread nothing waits, since the answer could not arrive there,
 * so the state settles after the call has returned. The manager is held weakly and borrowed for
 * one operation at a time.
 */
#include "http/event_impl.h"

#include <sstream>
#include <utility>

#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "http/event_manager.h"

namespace ara::rest::impl {

namespace {

// The event's manager for one operation, holding a use of it meanwhile (the
// client waits for it before it goes); empty when the client is gone or
// going.
class Manager_use {
public:
    // A manager that refuses the use is dropped at once, so the destructor calls EndUse only for a
    // BeginUse that succeeded.
    explicit Manager_use(const std::weak_ptr<EventManager>& manager) : m_manager(manager.lock())
    {
        if (m_manager && !m_manager->BeginUse()) {
            m_manager.reset();
        }
    }
    ~Manager_use()
    {
        if (m_manager) {
            m_manager->EndUse();
        }
    }
    Manager_use(const Manager_use&) = delete;
    Manager_use& operator=(const Manager_use&) = delete;

    // Valid only as long as this object lives; null means that the operation must not go on.
    EventManager* get() const { return m_manager.get(); }

private:
    std::shared_ptr<EventManager> m_manager;
};

} // namespace

// Folds the internal states into those the user sees. Unsubscribing still counts as subscribed
// until the server answers, and the pending Subscribing and Resubscribing fall under kInvalid. So
// a first subscription that is rejected, Subscribing to Invalid, is no visible change and reaches
// the user through the error handler alone.
SubscriptionState ToSubscriptionState(EventState state)
{
    switch (state) {
    case EventState::Subscribed:
    case EventState::Unsubscribing:
        return SubscriptionState::kSubscribed;
    case EventState::Resubscribed:
        return SubscriptionState::kResubscribed;
    case EventState::Unsubscribed:
        return SubscriptionState::kCanceled;
    default:
        return SubscriptionState::kInvalid;
    }
}

// The states in which an answer is outstanding and WaitForAnswer keeps waiting.
bool IsTransitioning(EventState state)
{
    return state == EventState::Subscribing || state == EventState::Resubscribing ||
           state == EventState::Unsubscribing;
}

// The text for the log lines is made from the member m_uri, not from the parameter, which has been
// moved from by then. This needs m_uri to be initialised before m_uri_text.
EventImpl::EventImpl(Uri uri, EventPolicy policy, std::chrono::microseconds duration,
                     NotificationHandler on_notification, StateHandler on_state, std::weak_ptr<EventManager> manager,
                     Pointer<ogm::Object> additional_fields)
    : m_logger("EVENT_IMPL"),
      m_uri(std::move(uri)),
      m_uri_text(m_uri.ToString(false)),
      m_policy(policy),
      m_duration(duration),
      m_on_notification(std::move(on_notification)),
      m_on_state(std::move(on_state)),
      m_manager(std::move(manager)),
      m_additional_fields(std::move(additional_fields))
{
    m_logger.LogDebug() << "Constructed (" << m_uri_text << ")";
}

EventImpl::~EventImpl() { m_logger.LogDebug() << "Destructed (" << m_uri_text << ")"; }

// With a null parent the state handler is no longer called. This doesn't wait for a running state
// handler, because CallStateHandler gives up the parent mutex before the call.
void EventImpl::SetParent(Event* parent)
{
    std::lock_guard lock(m_parent_mutex);
    m_parent = parent;
}

void EventImpl::Subscribe() { Subscribe(EventState::Subscribing); }

// The target is Subscribing or Resubscribing. It stays as the pending state, from which
// OnSubscribeResponse later tells which final state to set.
void EventImpl::Subscribe(EventState target)
{
    m_logger.LogDebug() << "Subscribing (" << m_uri_text << ")";
    Manager_use use(m_manager);
    EventManager* manager = use.get();
    if (!manager) {
        m_logger.LogWarn() << "Failed to subscribe (" << m_uri_text << "), client already shutting down";
        SetState(EventState::Invalid);
        return;
    }
    // One operation at a time: a second thread waits here until the first has its answer or its
    // time-out, and then judges the state it left.
    std::lock_guard operation(m_operation_mutex);
    if (GetState() == EventState::Subscribed) {
        m_logger.LogWarn() << "Trying to subscribe (" << m_uri_text << ") while already subscribed";
        manager->CallErrorHandler(make_error_code(GenericErrorCode::kApplicationError));
        return;
    }
    // Set before the request goes out. The answer may be handled on the I/O thread before the send
    // returns, and in any other state it would count as unexpected.
    SetState(target);
    // Registered first and sent second, and nothing is sent when the registration fails.
    if (!manager->Add(shared_from_this()) || !manager->SendSubscribeRequest(*this)) {
        SetState(EventState::Invalid);
        return;
    }
    // The result isn't needed, as success shows in the state. On the I/O thread this returns with
    // the state still pending.
    WaitForAnswer(*manager, "subscribe");
}

// True when the state is Resubscribed at the end, or when the event was Subscribed already, which
// is also reported as an application error. On the I/O thread a fresh attempt returns false even
// if it succeeds later, because the answer is still to come.
bool EventImpl::Resubscribe()
{
    Manager_use use(m_manager);
    EventManager* manager = use.get();
    if (!manager) {
        m_logger.LogWarn() << "Failed to resubscribe, client already shutting down";
        SetState(EventState::Invalid);
        return false;
    }
    if (GetState() == EventState::Subscribed) {
        m_logger.LogWarn() << "Trying to resubscribe while already subscribed";
        manager->CallErrorHandler(make_error_code(GenericErrorCode::kApplicationError));
        return true;
    }
    {
        // Silently: the handler hears Resubscribed and nothing before it.
        std::lock_guard lock(m_state_mutex);
        // Written directly, because SetState would report the step. After Unsubscribed, for
        // instance, the handler would hear kCanceled turn into kInvalid before kResubscribed.
        m_state = EventState::Invalid;
        m_settled = EventState::Invalid;
    }
    Subscribe(EventState::Resubscribing);
    return GetState() == EventState::Resubscribed;
}

// True only if the server's confirmation has arrived by the time of return. On the I/O thread it
// is therefore false even when the request was sent and is confirmed later.
bool EventImpl::Unsubscribe(Pointer<ogm::Object> payload)
{
    m_logger.LogDebug() << "Unsubscribing (" << m_uri_text << ")";
    Manager_use use(m_manager);
    EventManager* manager = use.get();
    if (!manager) {
        m_logger.LogWarn() << "Failed to unsubscribe, client already shutting down";
        SetState(EventState::Invalid);
        return false;
    }
    std::lock_guard operation(m_operation_mutex);
    const EventState state = GetState();
    if (state == EventState::Unsubscribed || state == EventState::Invalid) {
        m_logger.LogWarn() << "Trying to unsubscribe while already unsubscribed";
        manager->CallErrorHandler(make_error_code(GenericErrorCode::kApplicationError));
        return false;
    }
    // Set before sending, for the same reason as in Subscribe. A Subscribed event shows no change
    // to the user here, since both states map to kSubscribed.
    SetState(EventState::Unsubscribing);
    if (!manager->SendUnsubscribeRequest(*this, std::move(payload))) {
        SetState(EventState::Invalid);
    } else if (!WaitForAnswer(*manager, "unsubscribe")) {
        // The answer leaves the registry when it comes.
        return false;
    }
    // After a confirmation OnUnsubscribeResponse has already done this. It is needed for a failed
    // send, a rejection and a time-out, where nothing else takes the event out of the registry.
    manager->Remove(*this);
    return GetState() == EventState::Unsubscribed;
}

// Returns whether it waited, not whether the server agreed: a rejection and a time-out also give
// true. The caller reads the outcome from the state.
bool EventImpl::WaitForAnswer(EventManager& manager, const char* what)
{
    if (manager.OnIoThread()) {
        // The answer arrives on this very thread; it moves the state later.
        m_logger.LogDebug() << "Not waiting for the " << what << " response on the I/O thread (" << m_uri_text << ")";
        return false;
    }
    m_logger.LogVerbose() << "Wait for event " << what << " response in (" << m_uri_text << ")";
    bool answered;
    {
        std::unique_lock lock(m_state_mutex);
        // Waits on m_settled rather than m_state, which changes before the state handler has run.
        // SetState gave m_settled the pending value before the request was sent, so an answer that
        // came in the meantime ends the wait at once.
        answered = m_state_changed.wait_for(lock, manager.GetTimeout(), [this] { return !IsTransitioning(m_settled); });
    }
    if (!answered) {
        m_logger.LogError() << "No " << what << " response in time for (" << m_uri_text << ")";
        // From here on a late answer finds no pending state and is reported as unexpected.
        SetState(EventState::Invalid);
        manager.CallErrorHandler(make_error_code(NetworkErrorCode::kTimeout));
    }
    return true;
}

// For data the result says whether the notification handler took it. Answers and requests give
// true even when they came in the wrong state, since they have been dealt with by an error report
// or an error response.
bool EventImpl::HandleMessage(EventManager& manager, const event::EventMessage& message)
{
    switch (message.GetType()) {
    case event::MessageType::Data:
        return CallNotificationHandler(message.GetOGM());
    case event::MessageType::Error:
        // The cast relies on the type field: a message of type Error must really be an
        // ErrorMessage.
        OnErrorMessage(manager, static_cast<const event::ErrorMessage&>(message));
        return true;
    case event::MessageType::SubscriptionResponse:
        OnSubscribeResponse(manager);
        return true;
    case event::MessageType::UnsubscriptionRequest:
        OnUnsubscribeRequest(manager);
        return true;
    case event::MessageType::UnsubscriptionResponse:
        OnUnsubscribeResponse(manager);
        return true;
    default:
        OnUnexpected(manager, message);
        return false;
    }
}

void EventImpl::OnSubscribeResponse(const EventManager& manager)
{
    m_logger.LogDebug() << "Subscribe response received for (" << m_uri_text << ")";
    const EventState state = GetState();
    if (state == EventState::Subscribing) {
        SetState(EventState::Subscribed);
    } else if (state == EventState::Resubscribing) {
        SetState(EventState::Resubscribed);
    } else {
        m_logger.LogWarn() << "Unexpected subscribe response received for (" << m_uri_text << ")";
        manager.CallErrorHandler(make_error_code(static_cast<NetworkErrorCode>(kUnexpectedEventMessage)));
    }
}

// The server may end a subscription on its own. It is confirmed before the state changes, so the
// response doesn't wait for the user's state handler.
void EventImpl::OnUnsubscribeRequest(EventManager& manager)
{
    m_logger.LogDebug() << "Unsubscribe request received for (" << m_uri_text << ")";
    const EventState state = GetState();
    if (state == EventState::Subscribed || state == EventState::Resubscribed) {
        manager.SendUnsubscribeResponse(*this);
        SetState(EventState::Unsubscribed);
    } else {
        manager.ErrorResponse(*this, "Already unsubscribed", 400);
    }
}

void EventImpl::OnUnsubscribeResponse(EventManager& manager)
{
    m_logger.LogDebug() << "Unsubscribe response received for (" << m_uri_text << ")";
    if (GetState() == EventState::Unsubscribing) {
        // Before the state wakes the waiting operation, whose caller may
        // subscribe the URI again at once. Also for an unsubscription that
        // could not wait for this answer.
        manager.Remove(*this);
        SetState(EventState::Unsubscribed);
    } else {
        m_logger.LogWarn() << "Unexpected unsubscribe response received for (" << m_uri_text << ")";
        manager.CallErrorHandler(make_error_code(static_cast<NetworkErrorCode>(kUnexpectedEventMessage)));
    }
}

// The same message means different things by state: a refusal while a request is pending, an event
// to pass on while subscribed, and a surprise otherwise.
void EventImpl::OnErrorMessage(const EventManager& manager, const event::ErrorMessage& message)
{
    m_logger.LogDebug() << "Error message received received for (" << m_uri_text << ")";
    switch (GetState()) {
    case EventState::Subscribing:
    case EventState::Resubscribing:
        m_logger.LogError() << "Subscription rejected by server for (" << m_uri_text << ")";
        // The state moves first, which releases the waiting Subscribe; that call may return before
        // the error handler has run.
        SetState(EventState::Invalid);
        manager.CallErrorHandler(make_error_code(NetworkErrorCode::kRequestRejected));
        break;
    case EventState::Subscribed:
    case EventState::Resubscribed:
        // Here the error goes to the user as a notification, and the subscription stays as it is.
        CallNotificationHandler(message.GetOGM());
        break;
    case EventState::Unsubscribing:
        m_logger.LogError() << "Unsubscription was rejected by server for (" << m_uri_text << ")";
        SetState(EventState::Invalid);
        manager.CallErrorHandler(make_error_code(NetworkErrorCode::kRequestRejected));
        break;
    default: {
        // The fields may hold other kinds than text and integer.
        std::string data = "<not a text>";
        std::string code = "<not an integer>";
        // Text and code are read in separate tries, so that one unreadable field doesn't cost the
        // log line the other.
        try {
            data = message.GetMessage();
        } catch (const std::exception&) {
        }
        try {
            code = std::to_string(message.GetCode());
        } catch (const std::exception&) {
        }
        m_logger.LogWarn() << "Unexpected error message:" << data << ", code:" << code << "received for ("
                           << m_uri_text << ")";
        manager.CallErrorHandler(make_error_code(static_cast<NetworkErrorCode>(kUnexpectedEventMessage)));
        break;
    }
    }
}

void EventImpl::OnUnexpected(const EventManager& manager, const event::EventMessage& message)
{
    m_logger.LogError() << "Unexpected message received for (" << m_uri_text
                        << "), with type:" << static_cast<int>(message.GetType());
    manager.CallErrorHandler(make_error_code(static_cast<NetworkErrorCode>(kUnexpectedEventMessage)));
}

// Works in three steps: m_state changes under the mutex, the state handler runs without it, then
// m_settled follows and wakes the waiter. The handler hears only changes in the user's view:
// Subscribing to Subscribed is kInvalid to kSubscribed and is reported, Subscribed to
// Unsubscribing is not.
void EventImpl::SetState(EventState state)
{
    SubscriptionState from;
    SubscriptionState to;
    {
        std::lock_guard lock(m_state_mutex);
        from = ToSubscriptionState(m_state.load());
        to = ToSubscriptionState(state);
        m_state = state;
    }
    // Outside the state mutex: the handler may operate on its own event.
    if (from != to) {
        CallStateHandler(from, to);
    }
    // A waiting operation returns once the handler has seen the change.
    std::lock_guard lock(m_state_mutex);
    m_settled = state;
    if (!IsTransitioning(state)) {
        m_logger.LogVerbose() << "Transition completed for (" << m_uri_text << ")";
        m_state_changed.notify_all();
    }
}

void EventImpl::CallStateHandler(SubscriptionState from, SubscriptionState to) const
{
    std::ostringstream text;
    text << "Changing state for (" << m_uri_text << ") from: " << from << " to: " << to;
    m_logger.LogDebug() << text.str();
    std::unique_lock parent_lock(m_parent_mutex, std::defer_lock);
    std::unique_lock handler_lock(m_handler_mutex, std::defer_lock);
    // Takes both mutexes in one step, so that no order between them can lead to a deadlock.
    std::lock(parent_lock, handler_lock);
    Event* parent = m_parent.load();
    if (parent == nullptr || !m_on_state) {
        return;
    }
    // The copy keeps the callable alive for the whole call, even if m_on_state is cleared
    // meanwhile.
    const StateHandler handler = m_on_state;
    // Only the parent mutex is released. The handler mutex stays locked during the call, so
    // ResetEventHandlers on another thread waits until the handler is done.
    parent_lock.unlock();
    // Nothing thrown by the handler may get out: SetState still has to update m_settled, or the
    // waiting operation would run into its time-out.
    try {
        m_logger.LogVerbose() << "Calling state handler";
        handler(*parent, to);
    } catch (const std::exception& error) {
        m_logger.LogError() << "Failed to call state handler, details:" << error.what();
    } catch (...) {
        m_logger.LogError() << "Failed to call state handler, details: unknown";
    }
}

// True only if a handler was set, the event was subscribed and the handler returned without
// throwing. The handler mutex is held throughout, so it never overlaps a state handler on another
// thread.
bool EventImpl::CallNotificationHandler(const ogm::Object& object) const
{
    m_logger.LogDebug() << "Received event notification (" << m_uri_text << ")";
    std::lock_guard lock(m_handler_mutex);
    if (!m_on_notification) {
        m_logger.LogVerbose() << "Notification handler not called, no handler set";
        return false;
    }
    const EventState state = GetState();
    // Stricter than the user's view: data that arrives while Unsubscribing is dropped, although
    // that state still shows as kSubscribed. Data that comes before the subscribe response is
    // dropped too.
    if (state != EventState::Subscribed && state != EventState::Resubscribed) {
        m_logger.LogVerbose() << "Notification handler not called, event is not in subscribed/resubscribed state";
        return false;
    }
    const NotificationHandler handler = m_on_notification;
    try {
        m_logger.LogVerbose() << "Calling notification handler";
        handler(object);
        return true;
    } catch (const std::exception& error) {
        m_logger.LogError() << "Failed to call notification handler, details:" << error.what();
    } catch (...) {
        m_logger.LogError() << "Failed to call notification handler, details: unknown";
    }
    return false;
}

// Waits for a handler running on another thread. Once this returns, no further call can start, so
// what the handlers refer to may go.
void EventImpl::ResetEventHandlers()
{
    m_logger.LogDebug() << "Resetting handlers";
    std::lock_guard lock(m_handler_mutex);
    m_on_notification = nullptr;
    m_on_state = nullptr;
}

} // namespace ara::rest::impl
