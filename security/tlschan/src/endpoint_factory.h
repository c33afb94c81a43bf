#pragma once

// Decides for every channel request what it needs (level, domains, key) from
// the security configuration and assembles the channel from the parts the
// component owns.

#include <cstdint>
#include <memory>

#include "channel_factories.h"
#include "channels.h"
#include "credentials.h"
#include "nx/tls_manager/tls_manager.h"
#include "policies.h"
#include "security_configuration.h"
#include "tee_session_factory.h"

namespace nx::tls_manager_botan {

class Endpoint_factory_base {
public:
    virtual ~Endpoint_factory_base() = default;
    virtual Client_base* create_client(std::size_t address_length, const std::uint8_t* server_ip,
                                       std::uint16_t server_port, const std::uint8_t* client_ip, bool datagram,
                                       nx::tls_manager::Policy* required_policy, std::uint16_t instance) = 0;
    virtual nx::tls_manager::Server* create_server(std::size_t address_length, const std::uint8_t* server_ip,
                                                   std::uint16_t server_port, const std::uint8_t* client_ip,
                                                   bool datagram, nx::tls_manager::Policy* required_policy,
                                                   std::uint16_t instance) = 0;
    virtual Client_base* create_client(const char* local_domain, nx::tls_manager::Security_level level, bool datagram,
                                       std::uint16_t instance) = 0;
    virtual nx::tls_manager::Server* create_server(const char* local_domain, nx::tls_manager::Security_level level,
                                                   bool datagram, std::uint16_t instance) = 0;
    virtual Client_base* create_client(const char* host_name, const nx::tls_manager::Cert_store_param* store,
                                       const nx::tls_manager::Cert_config* config, bool datagram,
                                       std::uint16_t instance) = 0;
};

class Endpoint_factory final : public Endpoint_factory_base {
public:
    Endpoint_factory(std::unique_ptr<Security_configuration_base> configuration,
                     std::unique_ptr<Credentials_factory_base> credentials_factory,
                     std::unique_ptr<Policy_factory_base> policy_factory,
                     std::unique_ptr<Session_manager_factory_base> session_manager_factory,
                     std::unique_ptr<Tee_session_factory_base> tee_session_factory,
                     std::unique_ptr<Tls_channel_factory_base> tls_channel_factory,
                     std::unique_ptr<Callbacks_factory_base> callbacks_factory);

    Client_base* create_client(std::size_t address_length, const std::uint8_t* server_ip, std::uint16_t server_port,
                               const std::uint8_t* client_ip, bool datagram, nx::tls_manager::Policy* required_policy,
                               std::uint16_t instance) override;
    nx::tls_manager::Server* create_server(std::size_t address_length, const std::uint8_t* server_ip,
                                           std::uint16_t server_port, const std::uint8_t* client_ip, bool datagram,
                                           nx::tls_manager::Policy* required_policy, std::uint16_t instance) override;
    Client_base* create_client(const char* local_domain, nx::tls_manager::Security_level level, bool datagram,
                               std::uint16_t instance) override;
    nx::tls_manager::Server* create_server(const char* local_domain, nx::tls_manager::Security_level level,
                                           bool datagram, std::uint16_t instance) override;
    Client_base* create_client(const char* host_name, const nx::tls_manager::Cert_store_param* store,
                               const nx::tls_manager::Cert_config* config, bool datagram,
                               std::uint16_t instance) override;

private:
    template <bool client>
    nx::tls_manager::Channel* create_endpoint(std::size_t address_length, const std::uint8_t* server_ip,
                                              std::uint16_t server_port, const std::uint8_t* client_ip, bool datagram,
                                              nx::tls_manager::Policy* required_policy, std::uint16_t instance);
    template <bool client>
    nx::tls_manager::Channel* create_domain_endpoint(const char* local_domain, nx::tls_manager::Security_level level,
                                                     bool datagram, std::uint16_t instance);

    std::unique_ptr<Security_configuration_base> m_configuration;
    std::unique_ptr<Credentials_factory_base> m_credentials_factory;
    std::unique_ptr<Policy_factory_base> m_policy_factory;
    std::unique_ptr<Session_manager_factory_base> m_session_manager_factory;
    std::unique_ptr<Tee_session_factory_base> m_tee_session_factory;
    std::unique_ptr<Tls_channel_factory_base> m_tls_channel_factory;
    std::unique_ptr<Callbacks_factory_base> m_callbacks_factory;
};

} // namespace nx::tls_manager_botan
