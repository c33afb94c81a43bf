#pragma once

// The server side of one TLS connection: the channel is built at once and
// waits for the client hello; the handshake runs on request.

#include <memory>

#include <botan/auto_rng.h>
#include <botan/credentials_manager.h>
#include <botan/tls_policy.h>
#include <botan/tls_session_manager.h>

#include "BotanSocket.h"

namespace Botan {

class BotanServerSocket : public BotanSocket {
public:
    // The credentials and the policy must outlive the session (the context
    // keeps them).
    BotanServerSocket(int sd, const std::shared_ptr<Credentials_Manager>& credentialsManager,
                      const std::shared_ptr<const TLS::Policy>& policy);
    ~BotanServerSocket() override;

    // True when the channel is active within `timeoutMs`; false when it
    // failed, was closed, timed out, or was already active.
    bool doServerHandshake(int timeoutMs = defaultTimeoutMs);

    // Not stored: no session of this server is ever resumed.
    bool tls_session_established(const TLS::Session& session) override;

protected:
    const char* roleName() const override { return "BotanServerSocket"; }

private:
    std::shared_ptr<AutoSeeded_RNG> m_rng;
    std::shared_ptr<TLS::Session_Manager_In_Memory> m_sessionMgr;
};

} // namespace Botan
