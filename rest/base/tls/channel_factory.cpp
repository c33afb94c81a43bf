/*
 * Makes the TLS channel for a server or client connection and joins it to its Botan counterpart.
 * The random generator, policy and session store belong to the factory and Botan keeps references
 * to them, so the factory has to outlive the channels it makes. Credentials belong to the channel
 * and come from the local binding.
 */
#include "ara/rest/tls/channel_factory.h"

#include <botan/auto_rng.h>
#include <botan/tls_client.h>
#include <botan/tls_policy.h>
#include <botan/tls_server.h>
#include <botan/tls_session_manager.h>

#include "tls_channel.h"

namespace ara::rest::tls {
namespace {

// Botan's strict policy (TLS 1.2, ECDHE, AEAD only), without demanding
// revocation information that a closed vehicle network cannot provide.
class DefaultPolicy : public Botan::TLS::Strict_Policy {
public:
    bool require_cert_revocation_info() const override { return false; }
};

} // namespace

// m_sessions is built from *m_rng, so m_rng has to be declared first. A stored session lasts 7200
// seconds, two hours.
ChannelFactory::ChannelFactory()
    : m_rng(std::make_unique<Botan::AutoSeeded_RNG>(1024)), m_policy(std::make_unique<DefaultPolicy>()),
      m_sessions(std::make_unique<Botan::TLS::Session_Manager_In_Memory>(*m_rng, 1000, std::chrono::seconds(7200)))
{}

ChannelFactory::~ChannelFactory() = default;

void ChannelFactory::OnConfigure(const config::Configuration&) {}

crypto::ChannelPointer ChannelFactory::OnMakeServer(const config::Binding& local, const config::Binding&,
                                                    std::weak_ptr<net::NetworkLayer> network_layer) const
{
    // With the policy off the caller gets an empty pointer, and no certificate or key is loaded.
    if (local.GetCryptoPolicy() == config::CryptoPolicy::kOff) {
        return {};
    }
    return MakePointer<ServerChannel>(GetDefaultAllocator(), *this, local, std::move(network_layer));
}

crypto::ChannelPointer ChannelFactory::OnMakeClient(const config::Binding& local, const config::Binding& remote,
                                                    std::weak_ptr<net::NetworkLayer> network_layer) const
{
    // The local binding decides; the policy of the remote one is not looked at.
    if (local.GetCryptoPolicy() == config::CryptoPolicy::kOff) {
        return {};
    }
    return MakePointer<ClientChannel>(GetDefaultAllocator(), *this, local, remote, std::move(network_layer));
}

ServerChannel::ServerChannel(const ChannelFactory& factory, const config::Binding& local,
                             std::weak_ptr<net::NetworkLayer> network_layer)
    : TLSChannel("SERVER_CHANNEL", std::move(network_layer)),
      m_credentials(local.GetCertificateData(), factory.GetRng())
{
    // Botan keeps a reference to m_credentials, so this waits for the constructor body, when that
    // member exists. The final false selects stream TLS, not datagrams.
    SetBotanChannel(std::make_unique<Botan::TLS::Server>(GetCallbacks(), factory.GetSessionManager(), m_credentials,
                                                         factory.GetPolicy(), factory.GetRng(), false));
    m_logger.LogDebug() << "Constructed";
}

// m_credentials is destroyed before the base class's m_botan, which refers to it, so Botan's
// channel has to go first.
ServerChannel::~ServerChannel() { ResetBotanChannel(); }

ClientChannel::ClientChannel(const ChannelFactory& factory, const config::Binding& local, const config::Binding& remote,
                             std::weak_ptr<net::NetworkLayer> network_layer)
    : TLSChannel("CLIENT_CHANNEL", std::move(network_layer)), m_credentials(local.GetCACertificatePath())
{
    // Botan's client starts the handshake inside its own constructor, so EmitData runs before
    // SetBotanChannel() has stored the result.
    SetBotanChannel(std::make_unique<Botan::TLS::Client>(
        GetCallbacks(), factory.GetSessionManager(), m_credentials, factory.GetPolicy(), factory.GetRng(),
        Botan::TLS::Server_Information(remote.GetHost(), "https", remote.GetPort()),
        Botan::TLS::Protocol_Version::TLS_V12, std::vector<std::string>{}));
    m_logger.LogDebug() << "Constructed";
}

ClientChannel::~ClientChannel() { ResetBotanChannel(); }

} // namespace ara::rest::tls
