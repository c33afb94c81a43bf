#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/identity.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::connector {

class Service_dispatcher_impl;

// Asks the access-control component before a consumer may use the service,
// call a method or subscribe to an event; only an allowed decision lets the
// operation reach the wrapped dispatcher. Unsubscriptions and update requests
// need no decision but wait behind the subscriptions of their event that are
// still being decided, so that every event operation takes effect in the
// order it was requested.
//
// All state lives on the executor's thread: the public operations post there
// and decisions, which may come on any thread, are carried there. Always
// owned by a std::shared_ptr.
class Service_dispatcher_iam_impl final :
    public Gateway_service_dispatcher,
    public std::enable_shared_from_this<Service_dispatcher_iam_impl> {
public:
    // Most event operations one event may have waiting; more are refused.
    static constexpr std::size_t max_held_operations = 64;

    // `executor` must be the wrapped dispatcher's executor.
    Service_dispatcher_iam_impl(std::shared_ptr<Service_dispatcher_impl> dispatcher,
                                std::shared_ptr<oz::com::service::iam::Component> iam,
                                std::shared_ptr<oz::com::Task_executor> executor,
                                std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Service_dispatcher_iam_impl() override;

    Service_dispatcher_iam_impl(const Service_dispatcher_iam_impl&) = delete;
    Service_dispatcher_iam_impl& operator=(const Service_dispatcher_iam_impl&) = delete;

    nx::com::Future<void> start() override;
    nx::com::Future<void> stop() override;
    void subscribe_event(std::uint16_t event_id, bool update_on_subscription) override;
    void unsubscribe_event(std::uint16_t event_id) override;
    void request_event_update(std::uint16_t event_id) override;
    nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>
    call_method(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload, Reply_handler&& reply) override;
    Service_interface_description get_service_interface_description() const override;
    void set_identity(const oz::com::Identity& identity) override;
    // Replies only: calls still wait for their decision on the worker.
    void set_thread_safe_client() override;

    std::weak_ptr<Service_dispatcher_impl> get_weak_sd() const;

    // Executor's thread: passes on the operations of the event that no
    // undecided subscription holds back any more.
    void execute_pending_calls(std::uint16_t event_id);

private:
    using Call_promise_ptr = std::shared_ptr<nx::com::Promise<std::shared_ptr<nx::com::runtime::Method_call>>>;
    using Promise_ptr = std::shared_ptr<nx::com::Promise<void>>;

    enum class Kind : std::uint8_t { subscribe, unsubscribe, request_update };
    enum class Decision : std::uint8_t { outstanding, allowed, refused };

    struct Held_operation {
        Kind kind;
        bool update_on_subscription{false};
        // Subscriptions only: which question the decision answers.
        std::uint64_t ticket{0};
        Decision decision{Decision::outstanding};
    };

    struct Event_operations {
        // Once a subscription of the event was requested.
        bool subscription_requested{false};
        // In request order; subscriptions wait here for their decision.
        std::deque<Held_operation> held;
        // Update requests made before any subscription: they follow the first
        // allowed subscription.
        std::size_t updates_before_subscription{0};
    };

    template <typename Task>
    void post_to_self(Task&& task);
    // Wraps a decision callback so that the decision runs on the executor's
    // thread, and only while this wrapper lives.
    template <typename Handler>
    oz::com::service::iam::Decision_callback carry(Handler&& handler);

    void ask_for_start(const Promise_ptr& promise);
    void start_decided(const Promise_ptr& promise, std::uint64_t round,
                       oz::com::service::iam::Policy_decision decision);
    void ask_for_call(const Call_promise_ptr& promise, std::uint16_t method_id,
                      nx::com::runtime::Serialized_payload payload, Reply_handler reply);
    void ask_for_subscription(std::uint16_t event_id, bool update_on_subscription);
    void subscription_decided(std::uint16_t event_id, std::uint64_t ticket, std::uint64_t round,
                              oz::com::service::iam::Policy_decision decision);
    void hold_or_pass(std::uint16_t event_id, Kind kind);
    // Logs and refuses when the event has too many operations waiting.
    bool room_for_one_more(std::uint16_t event_id, const Event_operations& operations, const char* operation) const;

    const std::shared_ptr<Service_dispatcher_impl> m_dispatcher;
    const std::shared_ptr<oz::com::service::iam::Component> m_iam;
    const std::shared_ptr<oz::com::Task_executor> m_executor;
    const std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    // Executor's thread only.
    oz::com::Identity m_identity;
    std::map<std::uint16_t, Event_operations> m_pending_operations;
    // Raised by every stop: decisions on questions asked before it are void.
    std::uint64_t m_round{0};
    std::uint64_t m_next_ticket{0};
};

} // namespace oz::com::connector
