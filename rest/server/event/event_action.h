#pragma once

// What the server sends a subscriber on its own: notifications, errors and
// cancellations, and a close marker that sends nothing but outranks every
// other action. Each event object's scheduler holds at most one pending
// action: a new one takes its place only with a higher priority (notify 0 <
// error = cancel 1 < close 2), or as a later notification, unless the
// pending one is periodic and asks the handler; a dropped one gets a future
// that is already satisfied. An action's duration, measured from the
// scheduler's previous run, says when it is due; a periodic action stays
// after it ran, unless a later notification was offered while it was being
// sent: the same rule then decides which of the two stays.
//
// Locks: the scheduler's lock guards its action and stamps; actions run
// without it, so scheduling from another thread meanwhile never waits for a
// send.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ara/rest/event/event_message.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/server_reply.h"
#include "ara/rest/serialize/serializer.h"
#include "ara/rest/server_request.h"
#include "ara/rest/util/logger.h"
#include "event/event_types.h"

namespace ara::rest::event {

class EventChannel;
class EventObject;

// Notifications rank lowest: an error, a cancel or a close keeps its place.
inline constexpr std::uint8_t kNotificationPriority = 0;

class EventAction {
public:
    explicit EventAction(const EventDescription& description, const char* tag)
        : m_description(description), m_logger(tag)
    {
    }
    virtual ~EventAction() = default;
    EventAction(const EventAction&) = delete;
    EventAction& operator=(const EventAction&) = delete;

    // Carries the action out; false stops the pass over the channel.
    virtual bool Trigger(EventChannel& channel) = 0;
    virtual std::chrono::microseconds GetDuration() const { return std::chrono::microseconds(0); }
    virtual std::future<void> GetFuture() { return m_promise.get_future(); }
    virtual std::uint8_t GetPriority() const = 0;
    // A notification that asks the request handler for its data each run.
    virtual bool AsksHandler() const { return false; }
    // Answers the action's waiter as if it had run: a later one of its kind
    // took its place and carries what it would have sent.
    void Supersede() noexcept
    {
        try {
            m_promise.set_value();
        } catch (const std::future_error&) {
            // A periodic action that already ran has answered its waiter.
        }
    }

protected:
    std::string UriText() const { return m_description.GetUri().ToString(false); }

    const EventDescription& m_description;
    util::Logger m_logger;
    std::promise<void> m_promise;
};

// One notification of several events of the same Uri on one server: the
// GET handling runs once, for the first of them that sends, and its message
// is serialised once per content type; every event sends those bytes and
// keeps the hash it would have kept after its own run.
//
// Locks: the lock guards the results only; the GET handling and the
// serialisation run without it (the handler takes the application's own
// locks), so two first senders on two threads may both run it and the
// first to finish is kept.
class SharedNotification {
public:
    using Handler = std::function<void(const ServerRequest&, ServerReply&)>;
    using Text = std::shared_ptr<const std::string>;
    struct Produced;

    SharedNotification() = default;
    SharedNotification(const SharedNotification&) = delete;
    SharedNotification& operator=(const SharedNotification&) = delete;

    // The text to send on a channel with `serializer`; with the hash to
    // keep, or no hash when the event keeps its own (an error reply).
    // Exceptions of the handler and of the serialiser pass on.
    std::pair<Text, std::optional<std::uint64_t>> Get(const Handler& handler, const Uri& uri,
                                                      const serialize::Serializer& serializer);

private:
    std::mutex m_lock;
    std::shared_ptr<const Produced> m_produced;
    std::vector<std::pair<const serialize::Serializer*, Text>> m_texts;
};

class NotifyAction : public EventAction {
public:
    using Handler = std::function<void(const ServerRequest&, ServerReply&)>;

    NotifyAction(EventObject& event, Handler handler);
    // Sends the shared notification's data; `handler` produces it when this
    // action is the first to send.
    NotifyAction(EventObject& event, Handler handler, std::shared_ptr<SharedNotification> shared);
    NotifyAction(EventObject& event, std::string data);
    NotifyAction(EventObject& event, Pointer<ogm::Object> object);

    bool Trigger(EventChannel& channel) override;
    std::chrono::microseconds GetDuration() const override;
    // A fresh promise each time, so a periodic action can be waited on again.
    std::future<void> GetFuture() override;
    std::uint8_t GetPriority() const override { return kNotificationPriority; }
    bool AsksHandler() const override { return m_handler || m_shared; }

private:
    bool Send(EventChannel& channel);
    // Publishes the hash of what `send` writes before it is written.
    template <typename Write>
    bool SendPublished(Write&& send);

    EventObject& m_event;
    Handler m_handler;
    std::shared_ptr<SharedNotification> m_shared;
    Pointer<ogm::Object> m_object;
    // Made from the object at the first run and sent at every run.
    Pointer<DataMessage> m_message;
    std::string m_data;
    std::uint64_t m_hash = 0;
};

class ErrorAction : public EventAction {
public:
    explicit ErrorAction(const EventDescription& description) : EventAction(description, "ERROR_ACTION") {}
    bool Trigger(EventChannel& channel) override;
    std::uint8_t GetPriority() const override { return 1; }
};

class CancelAction : public EventAction {
public:
    explicit CancelAction(const EventDescription& description) : EventAction(description, "CANCEL_ACTION") {}
    bool Trigger(EventChannel& channel) override;
    std::uint8_t GetPriority() const override { return 1; }
};

class CloseAction : public EventAction {
public:
    explicit CloseAction(const EventDescription& description) : EventAction(description, "CLOSE_ACTION") {}
    bool Trigger(EventChannel& channel) override;
    std::uint8_t GetPriority() const override { return 2; }
};

class EventScheduler {
public:
    using Clock = std::chrono::steady_clock;

    EventScheduler() : m_logger("EVENT_SCHEDULER") {}
    EventScheduler(const EventScheduler&) = delete;
    EventScheduler& operator=(const EventScheduler&) = delete;

    std::future<void> Schedule(std::unique_ptr<EventAction> action, bool periodic, bool immediate);
    // True when the pending action is due at `now`.
    bool IsScheduled(Clock::time_point now) const;
    // True when the pending action is due at the time a pass over the
    // channel began, or, when a run that another thread ended meanwhile
    // stamped a later time, at the time read under the lock that guards the
    // stamp: an action scheduled during that run would otherwise look not
    // yet due, and no later pass may run it.
    bool IsDue(Clock::time_point pass_began) const;
    bool IsScheduled(Clock::time_point now, std::chrono::microseconds duration) const;
    bool IsImmediate() const { return m_immediate.load(); }
    bool HasAction() const;
    // A pending error, cancel or close: what has to go out (or take the
    // place of what would) before the subscription may leave its channel.
    bool HasOneShotAction() const;
    // The channel has let the subscription go, and nothing will run this
    // scheduler again: the pending action is destroyed unrun (its future
    // reports the broken promise), and so is every action offered later.
    void End();
    // Runs the pending action once. While another thread carries out an
    // action of this scheduler, it runs nothing itself: that thread runs
    // what is due once its own action has ended, so that one subscriber's
    // messages leave in the order they were taken and an older one never
    // reaches the wire after a later one.
    bool Execute(EventChannel& channel);

    // Runs the due actions of every event of the channel (those scheduled
    // to run at once are left to their caller when `skip_immediate`), then
    // drops the channel's ended subscriptions unless one failed.
    static bool ExecuteScheduled(EventChannel& channel, bool skip_immediate);

private:
    util::Logger m_logger;
    mutable std::mutex m_lock;
    std::unique_ptr<EventAction> m_action;
    Clock::time_point m_last_execution{};
    bool m_periodic = false;
    // An action is being carried out; a run asked for meanwhile is left to
    // the thread carrying it out.
    bool m_running = false;
    bool m_run_asked = false;
    bool m_ended = false;
    std::atomic<bool> m_immediate{false};
};

} // namespace ara::rest::event
