#pragma once

// The DoIP servers of one diagnostic manager and what the lower layer
// wrapper does with them, by server id (the server's place in the list).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "network/client_manager.h"
#include "network/network_receiver_if.h"
#include "oz/dm/foundation/configuration/configuration.h"

namespace oz::dm::doip::network {

class Network_if {
public:
    virtual ~Network_if() = default;
    virtual void shutdown() = 0;
    // Protocol 0 TCP, 1 UDP; the second UDP server is the multicast one.
    virtual std::uint32_t create_server(std::uint8_t protocol, std::uint16_t port, Network_receiver_if& receiver) = 0;
    virtual bool start_server(std::uint32_t id) = 0;
    virtual bool stop_server(std::uint32_t id) = 0;
    virtual bool is_server_running(std::uint32_t id) = 0;
    virtual bool is_server_created(std::uint8_t protocol, bool multicast) = 0;
    virtual bool response(std::uint32_t id, std::uint16_t connection_id, const std::vector<std::uint8_t>& message) = 0;
    virtual bool response(std::uint32_t id, const Client_entry& destination,
                          const std::vector<std::uint8_t>& message) = 0;
    // Where vehicle announcements go: 255.255.255.255 or FF02::1.
    virtual std::unique_ptr<Client_entry> get_announcement_destination(std::uint16_t port) = 0;
    virtual bool close_socket(std::uint32_t id, std::uint16_t connection_id) = 0;
    virtual std::string get_local_ip_address() = 0;
    virtual std::string get_client_ip_address_port(std::uint32_t id, std::uint16_t connection_id,
                                                   std::uint16_t& port) = 0;
    virtual void set_config(const oz::dm::foundation::configuration::Configuration& configuration) = 0;
    virtual void populate_active_interfaces() = 0;
};

} // namespace oz::dm::doip::network
