#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "oz/com/connector/client_dispatcher.h"
#include "oz/com/identity.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com {
class Task_executor;
} // namespace oz::com

namespace oz::com::service::iam {
class Component;
enum class Policy_decision : std::uint8_t;
} // namespace oz::com::service::iam

namespace oz::com::connector {

class Client_dispatcher_impl;

// Puts the provide-service check in front of every offer of the wrapped
// dispatcher; everything else passes straight through. Decisions may come on
// any thread and are carried to the executor's thread, where the wrapper keeps
// its state. Always owned by a std::shared_ptr.
class Client_dispatcher_iam_impl final :
    public Gateway_client_dispatcher,
    public std::enable_shared_from_this<Client_dispatcher_iam_impl> {
public:
    // `executor` must be the wrapped dispatcher's executor.
    Client_dispatcher_iam_impl(std::shared_ptr<Client_dispatcher_impl> dispatcher,
                               std::shared_ptr<oz::com::service::iam::Component> iam,
                               std::shared_ptr<oz::com::Task_executor> executor,
                               std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Client_dispatcher_iam_impl() override;

    Client_dispatcher_iam_impl(const Client_dispatcher_iam_impl&) = delete;
    Client_dispatcher_iam_impl& operator=(const Client_dispatcher_iam_impl&) = delete;

    nx::com::Future<void> start() override;
    nx::com::Future<void> stop() override;
    void update_event(std::uint16_t event_id, std::vector<nx::com::runtime::Serialized_payload> samples) override;
    void update_requested_event(std::uint16_t event_id,
                                std::vector<nx::com::runtime::Serialized_payload> samples) override;
    void update_event_subscription_state(std::uint16_t event_id, nx::com::runtime::Event_state state) override;
    // Asks first; the offer follows an allowed decision.
    void start_offer() override;
    void stop_offer() override;
    nx::com::Future<void> start_local() override;
    bool event_update_on_subscription_requested(std::uint16_t event_id) const override;
    void set_identity(const oz::com::Identity& identity) override;

    std::weak_ptr<Client_dispatcher_impl> get_weak_cd() const;

private:
    // Executor's thread.
    void ask_for_offer();
    void offer_decided(std::uint64_t round, oz::com::service::iam::Policy_decision decision);
    // A withdrawal or stop voids the decisions still on their way.
    void end_round();

    const std::shared_ptr<Client_dispatcher_impl> m_dispatcher;
    const std::shared_ptr<oz::com::service::iam::Component> m_iam;
    const std::shared_ptr<oz::com::Task_executor> m_executor;
    const std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    // Executor's thread only.
    oz::com::Identity m_identity;
    std::uint64_t m_round{0};
};

} // namespace oz::com::connector
