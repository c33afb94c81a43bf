#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "nx/com/future.h"
#include "nx/com/runtime/method_call.h"
#include "nx/com/runtime/payload.h"
#include "nx/com/runtime/service_handle.h"
#include "oz/com/connector/service_interface_description.h"
#include "oz/com/cpp_binding/port_link.h"

namespace oz::com::cpp_binding::proxy {

class Client_port;

// The required port of a generated proxy: its handle on one found service
// instance. All ports of the same instance in the process share one client
// port, and with it one dispatcher and one set of subscriptions.
class Rport : public Port_link {
public:
    // Receives the one-byte reply code and the reply payload of a call.
    using Reply = std::move_only_function<void(std::uint8_t, nx::com::runtime::Serialized_payload)>;

    // Joins the instance's client port, creating it (and waiting for its
    // dispatcher to start) when this is the first port of the instance.
    // Needs a started runtime; throws oz::com::Illegal_state_exception on the
    // runtime's worker thread, where that wait could never end, and
    // oz::com::Invalid_argument_exception for an empty handle.
    Rport(const nx::com::runtime::Service_handle& handle,
          const oz::com::connector::Service_interface_description& description);
    ~Rport() override;

    Rport(const Rport&) = delete;
    Rport& operator=(const Rport&) = delete;

    // Hands the call to the instance's dispatcher; the reply runs once on a
    // runtime thread. Releasing the returned future gives up the call handle.
    virtual nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>
    call_method(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload, Reply&& reply) const;

    const std::shared_ptr<Client_port>& get_client_port() const noexcept { return m_client_port; }

private:
    std::shared_ptr<Client_port> m_client_port;
};

} // namespace oz::com::cpp_binding::proxy
