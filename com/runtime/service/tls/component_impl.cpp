/*
 * Loads the TLS plug-in library, has its entry function build a component, and wraps the channels
 * that component makes in adapters for the connections. load has to succeed before create can get
 * a channel; a failed load is logged, asks the logger to terminate and leaves m_tls_manager null.
 * create returns an adapter in every case, and the policy it sets tells the caller whether the
 * adapter can be used. Adapters share ownership of the plug-in's component, so they may outlive
 * this object.
 */
#include "component_impl.h"

#include <array>
#include <exception>
#include <utility>

#include "../plugin/trusted_library.h"
#include "channel_impl.h"
#include "oz/com/service/logging/logger.h"
#include "tls_incidents.h"

namespace oz::com::service::tls {

namespace {

// The address bytes the plug-in reads: 4 for IPv4, 16 for IPv6.
std::size_t address_bytes(const net::Endpoint& endpoint, std::array<std::uint8_t, 16>& bytes)
{
    // IPv4 fills the first 4 of the 16 bytes and leaves the rest as the caller set them, so the
    // returned count has to go along with the array.
    if (endpoint.is_ipv4()) {
        const auto v4 = net::internal::get_ipv4_bytes(endpoint.address());
        std::copy(v4.begin(), v4.end(), bytes.begin());
        return v4.size();
    }
    bytes = net::internal::get_ipv6_bytes(endpoint.address());
    return bytes.size();
}

Policy policy_of(const nx::tls_manager::Channel* channel, nx::tls_manager::Policy required)
{
    // A wrapper is only ever built over a channel that exists.
    if (channel == nullptr) {
        // Without a channel, only an explicit no_tls is passed on. If the plug-in demanded or
        // allowed TLS but made no channel, the answer is none, so the failure is not mistaken for
        // leave to go on in plain text.
        return required == nx::tls_manager::Policy::no_tls ? Policy::no_tls : Policy::none;
    }
    switch (required) {
    case nx::tls_manager::Policy::tls_mandatory:
        return Policy::tls_mandatory;
    case nx::tls_manager::Policy::optional:
        return Policy::optional;
    case nx::tls_manager::Policy::no_tls:
        return Policy::no_tls;
    default:
        return Policy::none;
    }
}

} // namespace

Component_impl::Component_impl(std::shared_ptr<logging::Logger> logger,
                               std::shared_ptr<oz::com::Payload_buffer_manager> buffers)
    : m_logger(std::move(logger)), m_buffers(std::move(buffers))
{}

// Returns false so that load can log, terminate and leave in one statement.
bool Component_impl::give_up(const logging::Incident& incident, const std::string& detail)
{
    m_logger->log(incident, detail);
    m_logger->terminate();
    return false;
}

bool Component_impl::load(const std::string& manifest_path, const std::string& library_path)
{
    // Loading code into the daemon from a place others can change would
    // hand them its privileges.
    if (const auto reason = plugin::untrusted_library_reason(library_path); !reason.empty()) {
        return give_up(incidents::library_not_opened, reason + ", Path: " + library_path);
    }
    // Opening a library already runs its initialisers, so the path check has to come before this
    // line.
    m_dll = std::make_shared<oz::com::Dll_proxy>(library_path);
    if (m_dll->handle == nullptr) {
        return give_up(incidents::library_not_opened, m_dll->error);
    }
    void* const address = m_dll->get_function_address(nx::tls_manager::create_component_symbol);
    if (m_dll->parse_error() || address == nullptr) {
        return give_up(incidents::entry_not_found, m_dll->error);
    }
    const auto create = reinterpret_cast<nx::tls_manager::Create_component_function>(address);
    nx::tls_manager::Component* manager = nullptr;
    try {
        // An exception from the plug-in counts the same as a null component.
        manager = create(manifest_path.c_str());
    } catch (...) {
        manager = nullptr;
    }
    if (manager == nullptr) {
        m_logger->log(incidents::no_manager);
        m_logger->terminate();
        return false;
    }
    // The plug-in allocated the component, so it is released through destruct and not by delete.
    // The captured library stays open at least until destruct has returned.
    m_tls_manager.reset(manager, [library = m_dll](nx::tls_manager::Component* component) { component->destruct(); });
    return true;
}

template <typename Adapter, bool client_side>
std::unique_ptr<Adapter> Component_impl::create(const net::Endpoint& server, const net::Endpoint& client,
                                                Policy& policy)
{
    m_logger->log(client_side ? incidents::create_client : incidents::create_server,
                  "Client: " + client.to_string() + " , Server: " + server.to_string());
    auto adapter = std::make_unique<Adapter>(m_tls_manager, m_buffers);
    // Set first, so that the early return below leaves a definite answer along with an adapter
    // that has no channel.
    policy = Policy::none;
    // Both addresses must be IP addresses of one family: the plug-in reads
    // the same number of bytes from each.
    if (!m_tls_manager || !server.is_ip() || !client.is_ip() || server.is_ipv4() != client.is_ipv4()) {
        return adapter;
    }
    const bool datagram = client.protocol() == net::Endpoint::protocol_udp;
    // The adapter must know this before the first plaintext, because datagrams and streams are cut
    // into pieces differently.
    adapter->channel().set_datagram(datagram);
    std::array<std::uint8_t, 16> server_bytes{};
    std::array<std::uint8_t, 16> client_bytes{};
    // One length serves both addresses, which the family check above makes valid: 4 for two IPv4
    // endpoints, 16 for two IPv6 endpoints.
    const std::size_t length = address_bytes(server, server_bytes);
    address_bytes(client, client_bytes);

    // If the plug-in leaves this untouched, policy_of turns it into none.
    auto required = nx::tls_manager::Policy::unknown;
    nx::tls_manager::Channel* channel = nullptr;
    try {
        auto& endpoints = m_tls_manager->get_com_endpoints();
        if constexpr (client_side) {
            channel = endpoints.create_client(length, server_bytes.data(), server.port(), client_bytes.data(), datagram,
                                              &required);
        } else {
            channel = endpoints.create_server(length, server_bytes.data(), server.port(), client_bytes.data(), datagram,
                                              &required);
        }
    } catch (...) {
        // The plug-in must not throw; if it does, no connection is made.
        channel = nullptr;
        required = nx::tls_manager::Policy::unknown;
    }
    // From here on the adapter owns the channel and destructs it. A null channel is accepted too.
    adapter->channel().set_manager_channel(channel);
    policy = policy_of(channel, required);
    return adapter;
}

std::unique_ptr<Client> Component_impl::create_client(const net::Endpoint& server, const net::Endpoint& client,
                                                      Policy& policy)
{
    return create<Client_impl, true>(server, client, policy);
}

std::unique_ptr<Server> Component_impl::create_server(const net::Endpoint& server, const net::Endpoint& client,
                                                      Policy& policy)
{
    return create<Server_impl, false>(server, client, policy);
}

std::shared_ptr<Component> create_component(std::shared_ptr<oz::com::Payload_buffer_manager> buffers,
                                            std::shared_ptr<logging::Logger> logger, std::string manifest_path,
                                            std::string library_path)
{
    auto component = std::make_shared<Component_impl>(std::move(logger), std::move(buffers));
    // The component is returned even if loading failed; it then has no plug-in, and its create
    // calls give adapters with the policy none.
    component->load(manifest_path, library_path);
    return component;
}

} // namespace oz::com::service::tls
