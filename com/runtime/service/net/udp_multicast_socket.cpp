#include "udp_multicast_socket.h"

#include <system_error>
#include <utility>

#include "net_incidents.h"
#include "udp_system.h"

namespace oz::com::service::net::udp {

Receive_multicast_socket::Receive_multicast_socket(std::shared_ptr<logging::Logger> logger,
                                                   std::shared_ptr<asio::io_context> io_service,
                                                   std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                                                   Endpoint interface_endpoint, Endpoint group,
                                                   std::shared_ptr<tls::Component> tls)
    : Socket_base(std::move(logger), std::move(io_service), std::move(interface_endpoint), std::move(tls),
                  std::move(buffers)),
      m_group(std::move(group))
{}

bool Receive_multicast_socket::initialize_socket()
{
    if (m_socket.is_open()) {
        return true;
    }
    std::error_code error;
    if (!m_local.is_ip() || !m_group.is_ip()) {
        return fail(incidents::open_failed, std::make_error_code(std::errc::address_family_not_supported));
    }
    m_socket.open(m_local.address().is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), error);
    if (error) {
        return fail(incidents::open_failed, error);
    }
    const int fd = m_socket.native_handle();
    // Several receivers of one group and port share it, across processes too.
    if ((error = sys::set_reuse_address(fd))) {
        return fail(incidents::option_failed, error);
    }
    m_socket.bind(asio::ip::udp::endpoint(m_group.address(), m_group.port()), error);
    if (error) {
        return fail(incidents::bind_failed, error);
    }
    // Restricting reception to the group's interface needs privileges the
    // process may lack; the membership below still selects the interface.
    const auto device = sys::interface_name(m_group.scope_id());
    if (!device.empty()) {
        (void)sys::bind_to_device(fd, device);
    }
    if ((error = join_group())) {
        return fail(incidents::option_failed, error);
    }
    return true;
}

std::error_code Receive_multicast_socket::join_group()
{
    const auto& group = m_group.address();
    const auto& interface_address = m_local.address();
    if (group.is_v4() != interface_address.is_v4()) {
        // Checked here so that a misconfiguration is reported like any other
        // failed join instead of throwing into the I/O thread.
        return std::make_error_code(std::errc::address_family_not_supported);
    }
    if (group.is_v4()) {
        return sys::join_group_v4(m_socket.native_handle(), group.to_v4(), interface_address.to_v4());
    }
    // The group endpoint's scope names the interface; failing that the
    // group address's own zone, and failing that the unicast endpoint's.
    std::uint64_t index = m_group.scope_id();
    if (index == 0) {
        index = group.to_v6().scope_id();
    }
    if (index == 0) {
        index = m_local.scope_id();
    }
    return sys::join_group_v6(m_socket.native_handle(), group.to_v6(), static_cast<unsigned int>(index));
}

} // namespace oz::com::service::net::udp
