#include "endpoint_factory.h"

#include <asio/ip/address.hpp>

#include "exceptions.h"
#include "logging.h"

namespace nx::tls_manager_botan {
namespace {

using nx::tls_manager::Policy;

std::string address_text(std::size_t length, const std::uint8_t* bytes)
{
    if (length == 4) {
        asio::ip::address_v4::bytes_type v4;
        std::copy(bytes, bytes + 4, v4.begin());
        return asio::ip::address_v4(v4).to_string();
    }
    if (length == 16) {
        asio::ip::address_v6::bytes_type v6;
        std::copy(bytes, bytes + 16, v6.begin());
        return asio::ip::address_v6(v6).to_string();
    }
    throw Tls_manager_exception("Invalid length of IP address");
}

} // namespace

Endpoint_factory::Endpoint_factory(std::unique_ptr<Security_configuration_base> configuration,
                                   std::unique_ptr<Credentials_factory_base> credentials_factory,
                                   std::unique_ptr<Policy_factory_base> policy_factory,
                                   std::unique_ptr<Session_manager_factory_base> session_manager_factory,
                                   std::unique_ptr<Tee_session_factory_base> tee_session_factory,
                                   std::unique_ptr<Tls_channel_factory_base> tls_channel_factory,
                                   std::unique_ptr<Callbacks_factory_base> callbacks_factory)
    : m_configuration(std::move(configuration)), m_credentials_factory(std::move(credentials_factory)),
      m_policy_factory(std::move(policy_factory)), m_session_manager_factory(std::move(session_manager_factory)),
      m_tee_session_factory(std::move(tee_session_factory)), m_tls_channel_factory(std::move(tls_channel_factory)),
      m_callbacks_factory(std::move(callbacks_factory))
{
    Plugin_log::get_instance().LogDebug() << "Endpoint_factory created";
}

template <bool client>
nx::tls_manager::Channel* Endpoint_factory::create_endpoint(std::size_t address_length, const std::uint8_t* server_ip,
                                                            std::uint16_t server_port, const std::uint8_t* client_ip,
                                                            bool datagram, Policy* required_policy,
                                                            std::uint16_t instance)
{
    const Instance_logger logger(instance);
    *required_policy = Policy::unknown;
    // Only these lengths may be read; anything else is refused before an
    // address is touched.
    if (address_length != 4 && address_length != 16) {
        throw Tls_manager_exception("Invalid length of IP address");
    }
    const Security_level level = m_configuration->get_security_level(server_port);
    if (level == Security_level::unknown) {
        throw Tls_manager_exception("Unknown security level for server port: " + std::to_string(server_port));
    }
    logger.info() << "Security level: '" << helpers::to_string(level) << "' defined for server port: " << server_port;
    const auto server_domain = m_configuration->find_domain(server_ip, address_length, instance);
    if (!server_domain) {
        throw Tls_manager_exception("Unknown server security domain");
    }
    logger.info() << "Server security domain: " << server_domain->get_value();
    const auto client_domain = m_configuration->find_domain(client_ip, address_length, instance);
    if (!client_domain) {
        throw Tls_manager_exception("Unknown client security domain");
    }
    logger.info() << "Client security domain: " << client_domain->get_value();
    if (!client_domain->is_valid() || !server_domain->is_valid()) {
        throw Tls_manager_exception("Invalid security domain(s). Server domain: '" + server_domain->get_value() +
                                    "', client domain: '" + client_domain->get_value() + "'");
    }
    if (level == Security_level::none) {
        *required_policy = Policy::no_tls;
        logger.info() << "No TLS needed for communication channel";
        return nullptr;
    }
    const auto key_id = m_configuration->find_key_id(*server_domain, *client_domain, instance);
    if (!key_id) {
        throw Tls_manager_exception("Unknown pre-shared key ID");
    }
    *required_policy = Policy::tls_mandatory;
    logger.info() << "Creating " << helpers::to_string(level) << " communication channel with PSK ID: " << *key_id;

    auto session_manager = m_session_manager_factory->create();
    if (!session_manager) {
        throw Session_manager_exception();
    }
    auto [credentials, release] = client
        ? m_credentials_factory->create_verifiable_client_psk_credentials(*m_tee_session_factory, *m_configuration,
                                                                          *server_domain, *client_domain, instance)
        : m_credentials_factory->create_verifiable_server_psk_credentials(*m_tee_session_factory, *m_configuration,
                                                                          *server_domain, *client_domain, instance);
    if (!credentials) {
        throw Credentials_manager_exception();
    }
    auto policy = m_policy_factory->create_policy(level, false);
    if (!policy) {
        throw Botan_policy_exception();
    }
    const std::string local = address_text(address_length, client ? client_ip : server_ip);
    Channel_parts parts{"[" + local + "]:" + std::to_string(server_port),
                        std::move(session_manager),
                        std::move(credentials),
                        std::move(policy),
                        *m_tls_channel_factory,
                        *m_callbacks_factory,
                        std::move(release),
                        datagram,
                        instance,
                        {}};
    if constexpr (client) {
        return new Client_impl(std::move(parts), Botan::TLS::Server_Information("", "", 0));
    } else {
        parts.peer_identity = address_text(address_length, client_ip);
        return new Server_impl(std::move(parts));
    }
}

template <bool client>
nx::tls_manager::Channel* Endpoint_factory::create_domain_endpoint(const char* local_domain,
                                                                   nx::tls_manager::Security_level level, bool datagram,
                                                                   std::uint16_t instance)
{
    const Instance_logger logger(instance);
    const Domain domain(local_domain);
    const Security_level internal =
        level == nx::tls_manager::Security_level::authentic ? Security_level::authentic : Security_level::confidential;
    logger.info() << "Creating " << helpers::to_string(internal)
                  << " communication channel, local security domain: " << domain.get_value();
    auto session_manager = m_session_manager_factory->create();
    if (!session_manager) {
        throw Session_manager_exception();
    }
    auto [credentials, release] = client
        ? m_credentials_factory->create_client_psk_credentials(*m_tee_session_factory, *m_configuration, domain,
                                                               instance)
        : m_credentials_factory->create_server_psk_credentials(*m_tee_session_factory, *m_configuration, domain,
                                                               instance);
    if (!credentials) {
        throw Credentials_manager_exception();
    }
    auto policy = m_policy_factory->create_policy(internal, true);
    if (!policy) {
        throw Botan_policy_exception();
    }
    Channel_parts parts{local_domain,
                        std::move(session_manager),
                        std::move(credentials),
                        std::move(policy),
                        *m_tls_channel_factory,
                        *m_callbacks_factory,
                        std::move(release),
                        datagram,
                        instance,
                        {}};
    if constexpr (client) {
        return new Client_impl(std::move(parts), Botan::TLS::Server_Information("", "", 0));
    } else {
        return new Server_impl(std::move(parts));
    }
}

Client_base* Endpoint_factory::create_client(std::size_t address_length, const std::uint8_t* server_ip,
                                             std::uint16_t server_port, const std::uint8_t* client_ip, bool datagram,
                                             Policy* required_policy, std::uint16_t instance)
{
    return static_cast<Client_impl*>(
        create_endpoint<true>(address_length, server_ip, server_port, client_ip, datagram, required_policy, instance));
}

nx::tls_manager::Server* Endpoint_factory::create_server(std::size_t address_length, const std::uint8_t* server_ip,
                                                         std::uint16_t server_port, const std::uint8_t* client_ip,
                                                         bool datagram, Policy* required_policy, std::uint16_t instance)
{
    return static_cast<Server_impl*>(
        create_endpoint<false>(address_length, server_ip, server_port, client_ip, datagram, required_policy, instance));
}

Client_base* Endpoint_factory::create_client(const char* local_domain, nx::tls_manager::Security_level level,
                                             bool datagram, std::uint16_t instance)
{
    return static_cast<Client_impl*>(create_domain_endpoint<true>(local_domain, level, datagram, instance));
}

nx::tls_manager::Server* Endpoint_factory::create_server(const char* local_domain,
                                                         nx::tls_manager::Security_level level, bool datagram,
                                                         std::uint16_t instance)
{
    return static_cast<Server_impl*>(create_domain_endpoint<false>(local_domain, level, datagram, instance));
}

} // namespace nx::tls_manager_botan

namespace nx::tls_manager_botan {

Client_base* Endpoint_factory::create_client(const char* host_name, const nx::tls_manager::Cert_store_param* store,
                                             const nx::tls_manager::Cert_config* config, bool datagram,
                                             std::uint16_t instance)
{
    using nx::tls_manager::Cert_config;
    const Instance_logger logger(instance);
    // Counts beyond the record's arrays are refused, never read past it.
    if (config->pinning_hash_count > static_cast<std::uint64_t>(Cert_config::max_pinning_hashes)) {
        throw Tls_manager_exception("Too many pinning hashes");
    }
    if (config->cipher_suite_count < 0 || config->cipher_suite_count > Cert_config::max_cipher_suites) {
        throw Tls_manager_exception("Invalid number of cipher suites");
    }
    std::vector<std::string> pins;
    for (std::uint64_t i = 0; i < config->pinning_hash_count; ++i) {
        pins.emplace_back(config->pinning_hashes[i], Cert_config::pinning_hash_length);
    }
    auto session_manager = m_session_manager_factory->create();
    if (!session_manager) {
        throw Session_manager_exception();
    }
    auto session = m_tee_session_factory->create_session();
    if (!session) {
        throw Tls_manager_exception("Cannot create OP-TEE session");
    }
    auto [credentials, release] =
        m_credentials_factory->create_client_certs_credentials(std::move(session), store, instance);
    if (!credentials) {
        throw Credentials_manager_exception();
    }
    std::vector<std::uint16_t> codes;
    std::string names;
    for (int i = 0; i < config->cipher_suite_count; ++i) {
        const auto code = cipher_suite_code(config->cipher_suites[i]);
        if (!code) {
            throw Tls_manager_exception("Not supported ciphersuite");
        }
        codes.push_back(*code);
        names += (i == 0 ? "" : ", ") + helpers::to_string(config->cipher_suites[i]);
    }
    logger.info() << "Cipher suites: " << names;
    logger.info() << "Revocation check enabled: " << config->revocation_check;
    auto policy = m_policy_factory->create_policy(codes, config->revocation_check, true);
    if (!policy) {
        throw Botan_policy_exception();
    }
    logger.info() << "Host name: " << host_name;
    // "localhost" names no certificate subject worth checking, but a
    // certificate for another name must not pass for it: the name check
    // stays on.
    const std::string host = host_name;
    Channel_parts parts{host,
                        std::move(session_manager),
                        std::move(credentials),
                        std::move(policy),
                        *m_tls_channel_factory,
                        *m_callbacks_factory,
                        std::move(release),
                        datagram,
                        instance,
                        {}};
    auto* client = new Client_impl(std::move(parts), Botan::TLS::Server_Information(host, "", 0));
    logger.info() << "Pinning hash size: " << static_cast<std::uint64_t>(pins.size());
    client->register_pinning(pins);
    return client;
}

} // namespace nx::tls_manager_botan
