#pragma once

// The plug-in's root object: checks the arguments of every channel request,
// numbers it and hands it to the endpoint factory. Nothing it is asked
// throws back to its caller.

#include <cstdint>
#include <memory>

#include "endpoint_factory.h"
#include "nx/tls_manager/tls_manager.h"

namespace nx::tls_manager_botan {

class Component final : public nx::tls_manager::Component, public nx::tls_manager::Com_endpoints {
public:
    explicit Component(std::unique_ptr<Endpoint_factory_base> factory);

    nx::tls_manager::Com_endpoints& get_com_endpoints() override { return *this; }
    void destruct() override;

    nx::tls_manager::Client* create_client(std::size_t address_length, const std::uint8_t* server_ip,
                                           std::uint16_t server_port, const std::uint8_t* client_ip, bool datagram,
                                           nx::tls_manager::Policy* required_policy) override;
    nx::tls_manager::Server* create_server(std::size_t address_length, const std::uint8_t* server_ip,
                                           std::uint16_t server_port, const std::uint8_t* client_ip, bool datagram,
                                           nx::tls_manager::Policy* required_policy) override;
    nx::tls_manager::Client* create_client(const char* local_domain, nx::tls_manager::Security_level level,
                                           bool datagram) override;
    nx::tls_manager::Server* create_server(const char* local_domain, nx::tls_manager::Security_level level,
                                           bool datagram) override;
    nx::tls_manager::Client* create_client(const char* host_name, const nx::tls_manager::Cert_store_param* store,
                                           const nx::tls_manager::Cert_config* config, bool datagram) override;
    nx::tls_manager::Server* create_server(const char* host_name, const nx::tls_manager::Cert_store_param* store,
                                           const nx::tls_manager::Cert_config* config, bool datagram) override;

    // The id of the next request of any component in the process.
    static std::uint16_t next_instance_id();

private:
    ~Component() override;

    std::unique_ptr<Endpoint_factory_base> m_factory;
};

} // namespace nx::tls_manager_botan
