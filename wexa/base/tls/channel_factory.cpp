/*
 * Turns a pair of bindings into a TLS channel made by the TLS manager, or into an empty pointer
 * when the connection may run without TLS. OnConfigure loads the manager's component and keeps a
 * pointer to its endpoints; the client and server entry points both go through Make, which uses
 * that pointer. Without endpoints, or when the manager makes no channel, the local binding's
 * crypto policy helps decide between an empty result and an exception, so a mandatory binding
 * never gets an empty pointer.
 */
#include "wexa/tls/channel_factory.h"

#include <string>

#include "ara/log/logger.h"
#include "ara/log/logging.h"
#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "nx/tls_manager/tls_manager.h"
#include "tls/numeric_address.h"
#include "wexa/config/configuration_manager.h"
#include "wexa/tls/tls_manager_channel.h"

namespace wexa::tls {
namespace {

using ara::rest::config::Binding;
using ara::rest::config::CryptoPolicy;

// Used for log and exception texts only; host "ecu1" with port 443 gives "ecu1:443".
std::string endpoint_text(const Binding& binding)
{
    return binding.GetHost() + ":" + std::to_string(binding.GetPort());
}

// Deleter for m_component: the object is ended through its own destruct() instead of delete, and
// null is ignored.
void release_component(nx::tls_manager::Component* component)
{
    if (component != nullptr) {
        component->destruct();
    }
}

void release_channel(nx::tls_manager::Channel* channel)
{
    if (channel != nullptr) {
        channel->destruct();
    }
}

} // namespace

// The default pending limit holds until OnConfigure replaces it.
ChannelFactory::ChannelFactory()
    : m_logger(ara::log::CreateLogger("WEXA", "NX WEXA")), m_component(nullptr, &release_component),
      m_pending_limit(TlsManagerChannel::kDefaultPendingLimit)
{
}

// Channels of the component must be gone by now (the transport destroys its
// connections before their factory).
ChannelFactory::~ChannelFactory() = default;

void ChannelFactory::OnConfigure(const ara::rest::config::Configuration& configuration)
{
    const auto instance = wexa::config::ConfigurationManager::Instance().Get(configuration.GetId());
    const std::string manifest = instance.GetTlsManifest();
    const std::string library = instance.GetTlsLibrary();
    // Set ahead of the early return, so the limit also takes effect when no TLS manager is named.
    m_pending_limit = static_cast<std::size_t>(configuration.GetMaxBufferSize());
    if (manifest.empty() && library.empty()) {
        return;
    }
    // The pointer refers to the endpoints of the component that reset() is about to destroy.
    // Clearing it first means that a failed creation leaves null here, which Make handles, and not
    // a dangling pointer.
    m_endpoints = nullptr;
    m_component.reset(nx::tls_manager::create_component(manifest.c_str(), library.c_str()));
    if (!m_component) {
        throw ara::rest::ConfigurationException("Could not initialize TLS manager with manifest: " + manifest +
                                                " and library: " + library);
    }
    m_endpoints = &m_component->get_com_endpoints();
}

ara::rest::crypto::ChannelPointer ChannelFactory::OnMakeClient(
    const Binding& local, const Binding& remote, std::weak_ptr<ara::rest::net::NetworkLayer> network_layer) const
{
    return Make(false, local, remote, std::move(network_layer));
}

ara::rest::crypto::ChannelPointer ChannelFactory::OnMakeServer(
    const Binding& local, const Binding& remote, std::weak_ptr<ara::rest::net::NetworkLayer> network_layer) const
{
    return Make(true, local, remote, std::move(network_layer));
}

// An empty result means "go on without TLS"; a refusal is always an exception, so callers must not
// treat the two alike.
ara::rest::crypto::ChannelPointer ChannelFactory::Make(bool server, const Binding& local, const Binding& remote,
                                                       std::weak_ptr<ara::rest::net::NetworkLayer> network_layer) const
{
    const bool mandatory = local.GetCryptoPolicy() == CryptoPolicy::kMandatory;
    // Only the server end is shown with its port, as in "client a to server b:443".
    const std::string where = (server ? "server " + endpoint_text(local) + " with client " + remote.GetHost()
                                      : "client " + local.GetHost() + " to server " + endpoint_text(remote));
    if (m_endpoints == nullptr) {
        if (mandatory) {
            m_logger.LogError() << "ChannelFactory: TLS is mandatory for " + where + " but no TLS manager is configured";
            throw ara::rest::CryptoException("TLS is mandatory for " + where + " but no TLS manager is configured",
                                             ara::rest::CryptoErrorCode::kUnavailable);
        }
        return {};
    }
    // The family follows the remote end; the server is the end that
    // listens, the client the one that connects.
    const bool ipv6 = remote.IsIpv6();
    const Numeric_address first = parse_numeric_address(server ? remote.GetHost() : local.GetHost(), ipv6);
    const Numeric_address second = parse_numeric_address(server ? local.GetHost() : remote.GetHost(), ipv6);
    const Numeric_address& local_address = server ? second : first;
    const Numeric_address& remote_address = server ? first : second;
    // Starts as unknown so that a null channel counts as permission for plain traffic only if the
    // manager explicitly reports no_tls.
    nx::tls_manager::Policy policy = nx::tls_manager::Policy::unknown;
    // The port passed is the server's in both cases: the local one when listening, the remote one
    // when connecting. The address order swaps accordingly, while the length comes from the local
    // address, parsed for the same family as the remote one.
    nx::tls_manager::Channel* channel =
        server ? static_cast<nx::tls_manager::Channel*>(m_endpoints->create_server(
                     local_address.length, local_address.bytes.data(), local.GetPort(), remote_address.bytes.data(),
                     false, &policy))
               : static_cast<nx::tls_manager::Channel*>(m_endpoints->create_client(
                     local_address.length, remote_address.bytes.data(), remote.GetPort(), local_address.bytes.data(),
                     false, &policy));
    if (channel == nullptr) {
        // Both sides must agree to go without TLS. With no_tls and a mandatory binding this
        // throws, and so does any other policy, even if the binding is not mandatory.
        if (policy == nx::tls_manager::Policy::no_tls && !mandatory) {
            return {};
        }
        const std::string reason = policy == nx::tls_manager::Policy::no_tls
                                       ? " needs no TLS by the TLS manager, but its binding demands it"
                                       : " needs TLS, but the TLS manager made no channel";
        m_logger.LogError() << "ChannelFactory: refused the connection of " + where + reason;
        throw ara::rest::CryptoException("The connection of " + where + reason,
                                         ara::rest::CryptoErrorCode::kUnavailable);
    }
    // Ownership is taken before the wrapper is allocated, so the channel is still released through
    // destruct() if that step throws.
    TlsManagerChannel::PluginChannel owned(channel, &release_channel);
    return ara::rest::MakePointer<TlsManagerChannel>(ara::rest::GetDefaultAllocator(), std::move(owned),
                                                     std::move(network_layer), m_pending_limit);
}

} // namespace wexa::tls
