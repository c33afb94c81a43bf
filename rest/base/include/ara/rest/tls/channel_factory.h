#pragma once

// The default crypto hook of the REST stack: TLS 1.2 on Botan 2 with its
// strict policy (ECDHE key exchange, AEAD ciphers only), certificates and
// trusted authorities from the connection's binding. A binding whose crypto
// policy is off gets no channel. Sessions are cached for resumption.
//
// Every call into one Botan channel is serialised by the channel's lock,
// the received bytes included. The channel fails closed: an alert other than
// close notify, a record out of sequence or any Botan error ends the TLS
// session and, through the read that carried it, the connection.

#include <memory>

#include "ara/rest/crypto/channel.h"

namespace Botan {
class RandomNumberGenerator;
namespace TLS {
class Policy;
class Session_Manager;
} // namespace TLS
} // namespace Botan

namespace ara::rest::tls {

class ChannelFactory : public crypto::ChannelFactory {
public:
    ChannelFactory();
    ~ChannelFactory() override;

    Botan::RandomNumberGenerator& GetRng() const { return *m_rng; }
    const Botan::TLS::Policy& GetPolicy() const { return *m_policy; }
    Botan::TLS::Session_Manager& GetSessionManager() const { return *m_sessions; }

protected:
    void OnConfigure(const config::Configuration& configuration) override;
    crypto::ChannelPointer OnMakeClient(const config::Binding& local, const config::Binding& remote,
                                        std::weak_ptr<net::NetworkLayer> network_layer) const override;
    crypto::ChannelPointer OnMakeServer(const config::Binding& local, const config::Binding& remote,
                                        std::weak_ptr<net::NetworkLayer> network_layer) const override;

private:
    std::unique_ptr<Botan::RandomNumberGenerator> m_rng;
    std::unique_ptr<Botan::TLS::Policy> m_policy;
    std::unique_ptr<Botan::TLS::Session_Manager> m_sessions;
};

} // namespace ara::rest::tls
