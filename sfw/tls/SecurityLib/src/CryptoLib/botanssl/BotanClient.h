#pragma once

// The client side of one TLS connection over a connected descriptor. The
// channel is built when the handshake starts; it offers TLS 1.2 and the one
// application protocol "tls1.2", and names the server only when its name is
// not an IP literal (which a server name indication must not carry).

#include <memory>
#include <string>
#include <vector>

#include <botan/auto_rng.h>
#include <botan/tls_policy.h>
#include <botan/tls_session_manager.h>

#include "BotanCredentials.h"
#include "BotanSocket.h"

namespace Botan {

class BotanClientSocket : public BotanSocket {
public:
    BotanClientSocket(std::shared_ptr<BotanClientCredentials> creds, std::shared_ptr<TLS::Policy> policy, int sd,
                      const std::string& hostname, int port);
    ~BotanClientSocket() override;

    // True when the channel is active within `timeoutMs`.
    bool doClientHandshake(int timeoutMs = defaultTimeoutMs);

    bool tls_session_established(const TLS::Session& session) override;

    // The name that goes into the server information: empty for an IP literal.
    static std::string serverNameFor(const std::string& hostname);

protected:
    const char* roleName() const override { return "BotanClientSocket"; }

private:
    std::shared_ptr<AutoSeeded_RNG> m_rng;
    std::shared_ptr<TLS::Session_Manager_In_Memory> m_sessionMgr;
    std::shared_ptr<TLS::Policy> m_policy;
    std::string m_hostname;
    int m_port;
    std::vector<std::string> m_protocolsToOffer;
    std::shared_ptr<BotanClientCredentials> m_clientCreds;
};

} // namespace Botan
