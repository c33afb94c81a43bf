#pragma once

// Reads the "network" list of the DoIP configuration (one "tcp" and one
// "udp" element: protocol, address, interface, version), decides between
// IPv4 and IPv6, finds the addresses of the configured interfaces and owns
// the servers.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/interface_entry.h"
#include "network/network_if.h"
#include "network/server.h"
#include "network/socket_if.h"

namespace oz::dm::doip::network {

class Network final : public Network_if {
public:
    // An empty `ifaddrs` makes the Linux one.
    Network(std::unique_ptr<Socket_if> socket_if, std::unique_ptr<Ifaddrs_if> ifaddrs);
    ~Network() override;

    void shutdown() override;
    std::uint32_t create_server(std::uint8_t protocol, std::uint16_t port, Network_receiver_if& receiver) override;
    bool start_server(std::uint32_t id) override;
    bool stop_server(std::uint32_t id) override;
    bool is_server_running(std::uint32_t id) override;
    bool is_server_created(std::uint8_t protocol, bool multicast) override;
    bool response(std::uint32_t id, std::uint16_t connection_id, const std::vector<std::uint8_t>& message) override;
    bool response(std::uint32_t id, const Client_entry& destination, const std::vector<std::uint8_t>& message) override;
    std::unique_ptr<Client_entry> get_announcement_destination(std::uint16_t port) override;
    bool close_socket(std::uint32_t id, std::uint16_t connection_id) override;
    std::string get_local_ip_address() override;
    std::string get_client_ip_address_port(std::uint32_t id, std::uint16_t connection_id, std::uint16_t& port) override;
    // Throws std::invalid_argument unless the list has exactly one "tcp"
    // and one "udp" element, and the JSON library's type errors for
    // elements of the wrong shape.
    void set_config(const oz::dm::foundation::configuration::Configuration& configuration) override;
    void populate_active_interfaces() override;

    bool ipv6() const { return m_ipv6; }
    const std::vector<Interface_entry>& interface_entries() const { return m_interface_entries; }

private:
    Server* server(std::uint32_t id);

    bool m_ipv6 = true;
    bool m_tcp_server_created = false;
    bool m_udp_server_created = false;
    bool m_mcast_server_created = false;
    std::unique_ptr<Socket_if> m_socket_if;
    std::vector<Interface_entry> m_interface_entries;
    std::vector<std::unique_ptr<Server>> m_servers;
    std::vector<std::uint32_t> m_local_ipv4_addresses;
    std::string m_local_ip_address;
    std::unique_ptr<Ifaddrs_if> m_ifaddrs;
    std::mutex m_mutex;
    bool m_shut_down = false;
};

} // namespace oz::dm::doip::network
