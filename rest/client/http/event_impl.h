#pragma once

// One subscription of the client to one event URI of a server: the state
// machine behind the public Event handle. Subscribe, Resubscribe and
// Unsubscribe send their request through the event manager and wait for
// the server's answer, at most the client's time-out; the manager routes
// every message for this URI to HandleMessage on the I/O thread. On the I/O
// thread itself the operations send and return at once: the answer they
// would wait for can only arrive there.
//
// Locks: the operation mutex (one operation of an event at a time), then
// the state mutex (state and its condition variable), then the handler
// mutex. The user's handlers run without the state mutex and under the
// recursive handler mutex, on a copy, so a handler may reset the handlers
// or destroy its own Event.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "ara/rest/allocator.h"
#include "ara/rest/event/event_message.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/request_method.h"
#include "ara/rest/uri.h"
#include "ara/rest/util/logger.h"

namespace ara::rest {
class Event;
}

namespace ara::rest::impl {

class EventManager;

enum class EventState : std::uint8_t {
    Initial = 0,
    Subscribing = 1,
    Subscribed = 2,
    Resubscribing = 3,
    Resubscribed = 4,
    Unsubscribing = 5,
    Unsubscribed = 6,
    Invalid = 7,
};

SubscriptionState ToSubscriptionState(EventState state);
bool IsTransitioning(EventState state);

class EventImpl : public std::enable_shared_from_this<EventImpl> {
public:
    using NotificationHandler = std::function<void(const ogm::Object&)>;
    using StateHandler = std::function<void(const Event&, SubscriptionState)>;

    EventImpl(Uri uri, EventPolicy policy, std::chrono::microseconds duration, NotificationHandler on_notification,
              StateHandler on_state, std::weak_ptr<EventManager> manager, Pointer<ogm::Object> additional_fields);
    virtual ~EventImpl();
    EventImpl(const EventImpl&) = delete;
    EventImpl& operator=(const EventImpl&) = delete;

    const Uri& GetUri() const { return m_uri; }
    const std::string& GetUriString() const { return m_uri_text; }
    EventPolicy GetEventPolicy() const { return m_policy; }
    std::chrono::microseconds GetDuration() const { return m_duration; }
    const ogm::Object* GetAdditionalFields() const { return m_additional_fields.get(); }
    EventState GetState() const { return m_state.load(); }
    SubscriptionState GetSubscriptionState() const { return ToSubscriptionState(GetState()); }

    // The public Event that wraps this object now (it moves), or null.
    void SetParent(Event* parent);

    virtual void Subscribe();
    void Subscribe(EventState target);
    bool Resubscribe();
    bool Unsubscribe(Pointer<ogm::Object> payload);

    // Whether the message was taken; what is not goes to the manager's
    // unknown-event handler.
    virtual bool HandleMessage(EventManager& manager, const event::EventMessage& message);

    // The only writer of the state (one step of Resubscribe aside).
    void SetState(EventState state);
    bool CallNotificationHandler(const ogm::Object& object) const;
    void ResetEventHandlers();

private:
    void OnSubscribeResponse(const EventManager& manager);
    void OnUnsubscribeRequest(EventManager& manager);
    void OnUnsubscribeResponse(EventManager& manager);
    void OnErrorMessage(const EventManager& manager, const event::ErrorMessage& message);
    void OnUnexpected(const EventManager& manager, const event::EventMessage& message);
    void CallStateHandler(SubscriptionState from, SubscriptionState to) const;
    // Waits while the state is transitioning, at most the manager's
    // time-out; a wait that times out ends in Invalid (1001). False when it
    // did not wait, on the I/O thread.
    bool WaitForAnswer(EventManager& manager, const char* what);

    util::Logger m_logger;
    Uri m_uri;
    std::string m_uri_text;
    EventPolicy m_policy;
    std::chrono::microseconds m_duration;
    mutable std::recursive_mutex m_handler_mutex;
    NotificationHandler m_on_notification;
    StateHandler m_on_state;
    std::recursive_mutex m_operation_mutex;
    std::mutex m_state_mutex;
    std::condition_variable m_state_changed;
    std::atomic<EventState> m_state{EventState::Initial};
    // The state whose change the state handler has been told of.
    EventState m_settled = EventState::Initial;
    mutable std::mutex m_parent_mutex;
    std::atomic<Event*> m_parent{nullptr};
    std::weak_ptr<EventManager> m_manager;
    Pointer<ogm::Object> m_additional_fields;
};

} // namespace ara::rest::impl
