#pragma once

#include <memory>

#include "udp_socket_base.h"

namespace oz::com::service::net::udp {

// Receives one multicast group on one interface. The group endpoint names
// the group, the port and (by its scope id) the receiving interface; the
// interface endpoint's address selects the interface for IPv4. Its
// connections never send.
class Receive_multicast_socket final :
    public Socket_base<Receive_multicast_socket>,
    public std::enable_shared_from_this<Receive_multicast_socket> {
public:
    Receive_multicast_socket(std::shared_ptr<logging::Logger> logger, std::shared_ptr<asio::io_context> io_service,
                             std::shared_ptr<oz::com::Payload_buffer_manager> buffers, Endpoint interface_endpoint,
                             Endpoint group, std::shared_ptr<tls::Component> tls);

    const Endpoint& local_endpoint() const override { return m_group; }
    bool initialize_socket() override;

private:
    std::error_code join_group();

    Endpoint m_group;
};

} // namespace oz::com::service::net::udp
