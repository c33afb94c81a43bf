/*
 * Makes a proxy's port out of a service handle and sends its method calls on. The handle is
 * checked before anything reads it; then the process-wide table of client ports is asked for the
 * client port of that service and instance, and calls go to that client port's dispatcher.
 */
#include "oz/com/cpp_binding/proxy/rport.h"

#include <utility>

#include "client_port_factory.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/cpp_binding/proxy/client_port.h"
#include "oz/com/exceptions.h"
#include "port_factory.h"
#include "worker_thread_check.h"

namespace oz::com::cpp_binding::proxy {

namespace {

// Hands the handle back unchanged, so that it can be checked inside the base initializer, before
// its ids are read and before a client port is requested.
const nx::com::runtime::Service_handle& checked(const nx::com::runtime::Service_handle& handle)
{
    if (!handle) {
        throw oz::com::Invalid_argument_exception("Rport::Rport: empty service handle");
    }
    if (on_runtime_worker_thread()) {
        throw oz::com::Illegal_state_exception(
            "Rport::Rport: called on the runtime's worker thread, where the start of the instance's dispatcher "
            "could never complete");
    }
    return handle;
}

} // namespace

Rport::Rport(const nx::com::runtime::Service_handle& handle,
             const oz::com::connector::Service_interface_description& description)
    // Both arguments check: their order of evaluation is open.
    : Port_link(checked(handle)->get_service_id(), checked(handle)->get_instance_id())
{
    m_client_port = Port_factory::get_port_factory()->get_client_port_factory()->get_client_port(get_service_info(),
                                                                                                 handle, description);
}

Rport::~Rport() = default;

// The dispatcher's future is passed through as it is; the answer itself arrives through the reply
// callback.
nx::com::Future<std::shared_ptr<nx::com::runtime::Method_call>>
Rport::call_method(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload, Reply&& reply) const
{
    return m_client_port->get_service_dispatcher().call_method(method_id, std::move(payload), std::move(reply));
}

} // namespace oz::com::cpp_binding::proxy
