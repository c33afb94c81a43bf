/*
 * Runs the server half of the handshake over an accepted descriptor. The channel exists from
 * construction, so doServerHandshake only has to let the inherited runHandshake feed it the peer's
 * records. It returns true once, when the channel becomes active in time; a time-out, a Botan
 * exception or a repeated call gives false.
 */
#include "BotanServer.h"

#include <botan/exceptn.h>
#include <botan/system_rng.h>
#include <botan/tls_server.h>

#include "TlsLog.h"

namespace Botan {

BotanServerSocket::BotanServerSocket(int sd, const std::shared_ptr<Credentials_Manager>& credentialsManager,
                                     const std::shared_ptr<const TLS::Policy>& policy)
    : BotanSocket(sd),
      m_rng(std::make_shared<AutoSeeded_RNG>(1024)),
      m_sessionMgr(std::make_shared<TLS::Session_Manager_In_Memory>(*m_rng, 1000, std::chrono::seconds(7200)))
{
    // The channel refers to credentials and policy without owning them, and this class keeps
    // neither pointer, so their owner has to outlive it. The false selects stream TLS, not
    // datagram TLS.
    m_channel = std::make_unique<TLS::Server>(*this, *m_sessionMgr, *credentialsManager, *policy, system_rng(), false,
                                              TLS::Server::IO_BUF_DEFAULT_SIZE);
}

BotanServerSocket::~BotanServerSocket() = default;

bool BotanServerSocket::doServerHandshake(int timeoutMs)
{
    SFW_TLS_TRACE("doServerHandshake");
    if (!m_channel) {
        SFW_TLS_ERROR("botan channel is not present - can not decode data");
        return false;
    }
    if (m_channel->is_active()) {
        SFW_TLS_ERROR("handshake already performed");
        return false;
    }
    try {
        if (runHandshake(timeoutMs)) {
            SFW_TLS_INFO("Establish successfully a Botan TLS connection");
            return true;
        }
    } catch (const Botan::Exception& e) {
        // What the peer sent; its socket says the failure at its pace.
        SFW_TLS_DEBUG("Exception during handshake on socket (botan): " << e.what());
        return false;
    }
    SFW_TLS_DEBUG("No active Botan TLS connection");
    return false;
}

bool BotanServerSocket::tls_session_established(const TLS::Session& session)
{
    logEstablished(session);
    // Keeps the session out of the cache, so it cannot be resumed from there.
    return false;
}

} // namespace Botan
