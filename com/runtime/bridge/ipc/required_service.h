#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "nx/com/future.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/connector/method_call_handler.h"
#include "oz/com/connector/service.h"
#include "oz/com/connector/service_interface_description.h"
#include "oz/com/service/logging/fwd.h"

namespace oz::com::connector {
class Gateway_client_dispatcher;
} // namespace oz::com::connector

namespace oz::com::bridge::ipc {

class Required_service;
class Required_service_connection;

// What a caller on another thread holds while it is inside a required
// service: the service's destructor closes it and waits for such callers to
// leave.
struct Required_service_gate {
    std::shared_mutex mutex;
    Required_service* service;
};

// One method call waiting for its reply. Releasing it before the reply came
// withdraws the call at the provider; it may be released on any thread.
class Method_call_allocation final : public nx::com::runtime::Method_call {
public:
    Method_call_allocation(oz::com::connector::Reply_handler reply, std::weak_ptr<Required_service_gate> gate,
                           std::uint16_t method_id, std::uint16_t call_id, std::size_t entry)
        : m_reply(std::move(reply)), m_gate(std::move(gate)), m_method_id(method_id), m_call_id(call_id), m_entry(entry)
    {}
    ~Method_call_allocation() override;

private:
    friend class Required_service;

    // Touched only under the owning service's lock.
    oz::com::connector::Reply_handler m_reply;
    std::weak_ptr<Required_service_gate> m_gate;
    std::uint16_t m_method_id;
    std::uint16_t m_call_id;
    // Its place in the service's table of pending calls.
    std::size_t m_entry;
    // Set under the service's lock when the reply is taken and the table
    // forgets the call; read without it by the release, which then has
    // nothing to withdraw.
    std::atomic<bool> m_answered{false};
};

// The consumer side of one service instance that another process offers:
// a Service towards the local connector, interface-17 messages towards the
// provider.
class Required_service final : public oz::com::connector::Service {
public:
    Required_service(Required_service_connection& connection, nx::com::runtime::Service_id service_id,
                     nx::com::runtime::Instance_id instance_id, std::uint16_t registration_id,
                     std::vector<std::uint32_t> event_serialization_types, std::uint16_t local_handle,
                     std::shared_ptr<oz::com::service::logging::Logger> logger);
    ~Required_service() override;

    void start();
    nx::com::Future<void> stop();

    void connect_result(std::uint16_t provider_handle, const std::uint32_t& serialization_type,
                        const oz::com::connector::Service_interface_description& description);
    void method_reply(std::uint16_t method_id, std::uint16_t call_id, std::uint8_t return_code,
                      nx::com::runtime::Serialized_payload payload);
    void abort_pending_method_calls();
    void start_offer();
    void stop_offer();
    void update_event(std::uint16_t event_id, nx::com::runtime::Serialized_payload payload);
    void update_requested_event(std::uint16_t event_id, nx::com::runtime::Serialized_payload payload);
    void update_event_subscription_state(std::uint16_t event_id, nx::com::runtime::Event_state state);
    bool is_started() const;

    const nx::com::runtime::Service_id& get_service_id() const { return m_service_id; }
    const nx::com::runtime::Instance_id& get_instance_id() const { return m_instance_id; }
    std::uint16_t get_registration_id() const { return m_registration_id; }

    oz::com::connector::Method_call_handler get_method_call_handler() override;
    oz::com::connector::Method_call_handler get_any_thread_method_call_handler() override;
    nx::com::runtime::Event_state event_subscription_changed(std::uint16_t event_id,
                                                             nx::com::runtime::Event_state state) override;
    std::vector<nx::com::runtime::Serialized_payload> request_event_update(std::uint16_t event_id) override;
    void set_event_serialization_types(std::uint16_t event_id, const std::vector<std::uint32_t>& types) override;

private:
    friend class Method_call_allocation;

    struct Method_call_entry {
        bool used{false};
        std::uint16_t call_id{0};
        // Not owned: a call's release clears it under the lock before the
        // call's storage goes, so under the lock it names a live call or
        // none. Neither the caller's thread nor the I/O thread then touches
        // the call's shared count for the table.
        Method_call_allocation* call{nullptr};
    };

    std::shared_ptr<nx::com::runtime::Method_call> call_method(std::uint16_t method_id,
                                                               nx::com::runtime::Serialized_payload payload,
                                                               oz::com::connector::Reply_handler&& reply);
    // The call's release: its entry forgets it, and a call still waiting
    // for its reply is withdrawn at the provider.
    void cancel(Method_call_allocation& call);
    void connected(std::uint64_t generation, std::uint16_t provider_handle);
    // Frees every pending entry and hands over the reply functions still
    // set, to be called once the lock is released. Under m_mutex.
    std::vector<oz::com::connector::Reply_handler> take_pending_replies();
    std::shared_ptr<oz::com::connector::Gateway_client_dispatcher> started_dispatcher() const;
    void send(std::uint16_t method_id, std::vector<unsigned char> payload);
    // A message with a payload, encoded straight into the frame it leaves in.
    template <typename Message>
    void send_message(std::uint16_t method_id, const Message& message);

    std::shared_ptr<oz::com::service::logging::Logger> m_logger;
    nx::com::runtime::Service_id m_service_id;
    nx::com::runtime::Instance_id m_instance_id;
    std::string m_name;
    std::uint16_t m_registration_id;
    std::vector<std::uint32_t> m_event_serialization_types;
    std::uint16_t m_local_handle;
    Required_service_connection& m_connection;

    // The connector may call from its own thread; the message handlers run on
    // the I/O thread. The lock is never held while calling out.
    mutable std::mutex m_mutex;
    std::uint16_t m_remote_handle;
    std::uint16_t m_call_counter{0};
    std::vector<Method_call_entry> m_pending_calls;
    std::shared_ptr<oz::com::connector::Gateway_client_dispatcher> m_dispatcher;
    // Tells a late start_local completion from the current one.
    std::uint64_t m_generation{0};

    // Outstanding calls and continuations check it before they touch this
    // service: the caller may hold a call longer than the service lives.
    std::shared_ptr<Required_service*> m_anchor;
    std::shared_ptr<Required_service_gate> m_gate;
};

} // namespace oz::com::bridge::ipc
