#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "../core/thread_affinity_check.h"
#include "nx/com/runtime/event_state.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/connector/dispatcher_connection.h"

namespace oz::com::connector {

class Client_dispatcher_impl;

// One consumer's connection to a client dispatcher, owned by the consumer;
// releasing it disconnects the consumer. Refers to the dispatcher weakly, so a
// connection that outlives its dispatcher does nothing. Worker thread only.
class Client_connection final : public Client_dispatcher_connection {
public:
    Client_connection(std::weak_ptr<Client_dispatcher_impl> dispatcher, Service_dispatcher_connection& connection,
                      std::uint32_t serialization_type);
    ~Client_connection() override;

    Client_connection(const Client_connection&) = delete;
    Client_connection& operator=(const Client_connection&) = delete;

    void subscribe(std::uint16_t event_id, bool update_on_subscription) override;
    void unsubscribe(std::uint16_t event_id) override;
    void request_event_update(std::uint16_t event_id) override;
    Method_call_handler get_method_call_handler() override;
    Method_call_handler get_any_thread_method_call_handler() override;
    std::uint32_t get_serialization_type() const override;
    Service_interface_description get_service_interface_description() const override;
    // The consumer's identity as it connected, and a number of this
    // connection's own.
    Caller caller() const override;

    // Towards the consumer. The consumer may release this connection inside
    // any of these calls.
    void event_state_changed(std::uint16_t event_id, nx::com::runtime::Event_state state);
    // Forwards the sample of the connection's serialization type, if any.
    void event_updated(std::uint16_t event_id, const std::vector<nx::com::runtime::Serialized_payload>& samples,
                       bool requested);
    void disconnect_service();
    void start_offer();
    void stop_offer();

private:
    std::weak_ptr<Client_dispatcher_impl> m_dispatcher;
    Service_dispatcher_connection& m_connection;
    const std::uint32_t m_serialization_type;
    const Caller m_caller;
    // Debug builds stop a call that comes from any thread but the worker thread.
    [[no_unique_address]] oz::com::Thread_affinity_check m_thread_check;
};

} // namespace oz::com::connector
