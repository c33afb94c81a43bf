#include "client_port_factory.h"

#include <cstdint>

#include "oz/com/cpp_binding/logger.h"
#include "oz/com/cpp_binding/proxy/client_port.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/com/runtime/thread_pool_factory.h"
#include "oz/com/static_thread_pool.h"
#include "worker_thread_check.h"

namespace oz::com::cpp_binding::proxy {

namespace {

// The pool that serves the consumer side.
constexpr std::uint8_t consumer_pool = 0;
constexpr std::uint8_t level_warning = 3;

// A client port's destructor waits for its dispatcher's stop, which the
// runtime's worker thread carries out. When the last reference goes on that
// very thread (a reply handler or a proxy event letting go of the last
// proxy), the destruction moves to a pool thread instead of blocking the
// worker for ever.
void release_client_port(Client_port* port) noexcept
{
    if (!on_runtime_worker_thread()) {
        delete port;
        return;
    }
    oz::com::cpp_binding::logger().log(
        "Client_port_factory: the last user of a client port let go on the runtime's worker thread; the port is "
        "stopped on a pool thread",
        level_warning);
    try {
        oz::com::runtime::Component_singleton::get_thread_pool_factory()->get_thread_pool(consumer_pool).post([port] {
            delete port;
        });
    } catch (...) {
        // Without a pool the port is left behind: better than a worker thread
        // that never returns.
    }
}

} // namespace

Client_port_factory::~Client_port_factory() = default;

std::shared_ptr<Client_port>
Client_port_factory::get_client_port(const Service_info& info, const nx::com::runtime::Service_handle& handle,
                                     const oz::com::connector::Service_interface_description& description)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::weak_ptr<Client_port>& entry = m_ports[info];
    if (auto existing = entry.lock()) {
        return existing;
    }
    std::shared_ptr<Client_port> port(new Client_port(handle, description), &release_client_port);
    entry = port;
    return port;
}

} // namespace oz::com::cpp_binding::proxy
