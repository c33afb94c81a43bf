#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/client.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com::service::rpc {
class Connection;
} // namespace oz::com::service::rpc

namespace oz::com::connector {
class Gateway_service_dispatcher;
class Service_dispatcher_factory;
} // namespace oz::com::connector

namespace oz::com::bridge::ipc {

class Pending_call_budget;
class Provided_service_calls;
class Provided_service_connection;

// A remote consumer's representative inside the provider process: feeds the
// consumer's calls and subscriptions to a gateway dispatcher of the local
// service and turns the dispatcher's callbacks into messages back.
class Provided_service final : public oz::com::connector::Client {
public:
    Provided_service(Provided_service_connection& connection,
                     const std::shared_ptr<oz::com::connector::Service_dispatcher_factory>& factory,
                     std::uint16_t provided_handle, std::uint16_t required_handle,
                     const nx::com::runtime::Service_handle& handle,
                     std::vector<std::uint32_t> event_serialization_types,
                     std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Provided_service() override;

    void service_state_changed(nx::com::runtime::Client::Service_state state, std::uint32_t value) override;
    void event_state_changed(std::uint16_t event_id, nx::com::runtime::Event_state state) override;
    void event_updated(std::uint16_t event_id, nx::com::runtime::Serialized_payload payload, bool requested) override;

    void start();
    nx::com::Future<void> stop();
    bool is_started() const { return m_started; }

    std::uint16_t required_handle() const { return m_required_handle; }
    std::uint16_t provided_handle() const { return m_provided_handle; }
    // The instance the consumer's connect named.
    void set_request(std::string service_id, std::string instance_id);
    bool serves(const std::string& service_id, const std::string& instance_id) const;
    // A consumer that asks again for what it holds is told again what it was
    // told: connect_result once the dispatcher has connected, start_offer
    // while the instance is offered.
    void answer_again();

    void subscribe_event(std::uint16_t event_id, bool update_on_subscription);
    void unsubscribe_event(std::uint16_t event_id);
    void request_event_update(std::uint16_t event_id);
    void call_method(std::uint16_t call_id, std::uint16_t method_id, nx::com::runtime::Serialized_payload payload);
    void call_method_no_reply(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload);
    void cancel_method_call(std::uint16_t call_id, std::uint16_t method_id);

private:
    // A message with a payload, encoded straight into the frame it leaves in.
    template <typename Message>
    void send_message(std::uint16_t method_id, const Message& message);
    // Gives back the holds of every subscribed event.
    void let_go_of_subscriptions();

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    std::string m_name;
    Provided_service_connection& m_connection;
    std::shared_ptr<Pending_call_budget> m_call_budget;
    std::uint16_t m_required_handle;
    std::uint16_t m_provided_handle;
    std::shared_ptr<oz::com::connector::Gateway_service_dispatcher> m_dispatcher;
    bool m_started{false};
    std::string m_requested_service;
    std::string m_requested_instance;
    // What the dispatcher reported, for answer_again: connected (with the
    // serialization type it gave), offered.
    bool m_connected{false};
    std::uint32_t m_serialization_type{0};
    bool m_offered{false};
    // Shared with the reply handlers handed to the dispatcher, which answer
    // on the provider's threads and may outlive this service.
    std::shared_ptr<Provided_service_calls> m_calls;
    // The events the consumer subscribes to (ids the interface has): each
    // one holds the connection (rpc::Connection::hold) until it is
    // unsubscribed or the service stops. Worker thread.
    std::shared_ptr<oz::com::service::rpc::Connection> m_rpc;
    std::vector<std::uint16_t> m_subscribed_events;
};

} // namespace oz::com::bridge::ipc
