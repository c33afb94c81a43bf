#pragma once

// One subscription: an event URI subscribed by one websocket client over
// one event channel. The channel lists it while it is Subscribed; the
// application reaches it through ServerEvent handles. Its operations turn
// into actions for its scheduler and, for a triggered event without update
// limit, an error or a close, run the channel's due actions at once on the
// calling thread.
//
// Threads: state, phase and hash are atomics; the error reply and the child
// ids have a lock of their own (set on application threads, read on the
// registry's). The channel is held weakly and locked per operation.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "ara/rest/ogm/object.h"
#include "ara/rest/server_event.h"
#include "ara/rest/util/logger.h"
#include "event/event_action.h"
#include "event/event_types.h"

namespace ara::rest::event {

class EventChannel;

enum class EventPhase : std::uint8_t {
    kIdle = 0,
    kClosing = 1,
    kSubscribing = 2,
    kActive = 3,
    // The server's cancel of an active subscription is being taken (its
    // message scheduled, then the state stored); kUnsubscribed after it.
    kCancelling = 4,
    kUnsubscribed = 5,
    // The client asked to unsubscribe; the observer's answer is awaited.
    kUnsubscribing = 6,
    // The application cancelled the subscription while its client's
    // subscribe or unsubscribe was being served (kSubscribing,
    // kUnsubscribing): the thread serving it carries the cancel out.
    kCanceledMeanwhile = 7,
};

// What became of a subscription whose client's unsubscribe the observer
// refused.
enum class RefusedUnsubscribe : std::uint8_t {
    // Active again.
    kActive,
    // The application cancelled it meanwhile: its cancel message is
    // scheduled.
    kCanceled,
    // Another state was set meanwhile (Invalid: its close is in place).
    kEnded,
};

class EventObject {
public:
    using RequestHandler = std::function<void(const ServerRequest&, ServerReply&)>;
    using ErrorHandler = std::function<void(std::error_code)>;

    EventObject(EventDescription description, std::weak_ptr<EventChannel> channel,
                Pointer<ogm::Object> subscription_request, RequestHandler request_handler, ErrorHandler error_handler);
    ~EventObject();
    EventObject(const EventObject&) = delete;
    EventObject& operator=(const EventObject&) = delete;

    const EventId& GetId() const { return m_id; }
    const EventDescription& GetDescription() const { return m_description; }
    EventScheduler& GetScheduler() { return m_scheduler; }

    SubscriptionState GetSubscriptionState() const { return m_state.load(); }
    void SetSubscriptionState(SubscriptionState state);
    EventPhase GetPhase() const { return m_phase.load(); }
    void SetPhase(EventPhase phase) { m_phase.store(phase); }
    // The thread serving the client's subscribe, once the observer accepted
    // it: Subscribing becomes Active in one step. False when the
    // application cancelled (or closed) the subscription meanwhile: it
    // never went live.
    bool Activate();
    // The thread serving the client's unsubscribe, once the observer
    // refused it: Unsubscribing becomes Active in one step, or the cancel
    // the application made meanwhile is carried out here (its message
    // scheduled), since that cancel left it to this thread.
    RefusedUnsubscribe ResumeAfterRefusedUnsubscribe();
    std::uint64_t GetHash() const { return m_hash.load(); }
    void SetHash(std::uint64_t hash) { m_hash.store(hash); }

    // The code and text of an error message or a refusal.
    void SetError(std::uint16_t code, const std::string& text);
    std::pair<std::uint16_t, std::string> GetError() const;

    const ogm::Object& GetSubscriptionRequest() const;
    void SetUnsubscriptionRequest(Pointer<ogm::Object> request);
    const ogm::Object* GetUnsubscriptionRequest() const;
    Uuid GetParentId() const;
    void SetParentId(const Uuid& id);
    std::vector<Uuid> GetChildIds() const;
    void AddChildId(const Uuid& id);
    void SetErrorHandler(ErrorHandler handler);

    std::future<void> Notify();
    // Notify(), with the data of `shared` when the event sends at once; an
    // event whose notification waits (a pace, a periodic event, one not yet
    // live) runs its own GET handling when it sends, as Notify() does.
    std::future<void> Notify(std::shared_ptr<SharedNotification> shared);
    std::future<void> Notify(const std::string& data);
    std::future<void> Notify(Pointer<ogm::Object> object);
    void SendError(std::uint16_t code, const std::string& text);
    void MakeChild(const Uri& uri, const ServerEvent::SubscriptionHandler& on_subscription,
                   const ServerEvent::StateHandler& on_state);

    std::future<void> Dispatch(std::unique_ptr<EventAction> action);
    void ExecuteScheduledAction();

private:
    bool HasParent() const;
    // No cancel or close message goes out: the channel is gone or closed,
    // or the subscription is a child of another.
    bool Suppressed(const std::shared_ptr<EventChannel>& channel) const;
    // Whether a notification of this event runs on the notifying thread.
    bool SendsAtOnce(const std::shared_ptr<EventChannel>& channel) const;

    util::Logger m_logger;
    EventId m_id;
    EventDescription m_description;
    EventScheduler m_scheduler;
    std::atomic<SubscriptionState> m_state{SubscriptionState::kInvalid};
    std::atomic<EventPhase> m_phase{EventPhase::kIdle};
    std::atomic<std::uint64_t> m_hash{0};
    RequestHandler m_request_handler;
    std::weak_ptr<EventChannel> m_channel;

    mutable std::mutex m_lock;
    ErrorHandler m_error_handler;
    std::uint16_t m_error_code = 500;
    std::string m_error_text = "Internal Server Error";
    Pointer<ogm::Object> m_subscription_request;
    Pointer<ogm::Object> m_unsubscription_request;
    std::vector<Uuid> m_child_ids;
    Uuid m_parent_id;
};

} // namespace ara::rest::event
