/*
 * Runs the client half of a TLS 1.2 PSK handshake over a connected descriptor. The constructor
 * only gathers what the handshake needs; doClientHandshake builds the channel from it and lets the
 * inherited runHandshake drive it until it is active or the time is up. Time-outs and Botan
 * exceptions both end as false.
 */
#include "BotanClient.h"

#include <arpa/inet.h>

#include <botan/exceptn.h>
#include <botan/system_rng.h>
#include <botan/tls_client.h>

#include "TlsLog.h"

namespace Botan {

BotanClientSocket::BotanClientSocket(std::shared_ptr<BotanClientCredentials> creds,
                                     std::shared_ptr<TLS::Policy> policy, int sd, const std::string& hostname,
                                     int port)
    : BotanSocket(sd),
      m_rng(std::make_shared<AutoSeeded_RNG>(1024)),
      m_sessionMgr(std::make_shared<TLS::Session_Manager_In_Memory>(*m_rng, 1000, std::chrono::seconds(7200))),
      m_policy(std::move(policy)),
      m_hostname(hostname),
      m_port(port),
      m_protocolsToOffer{"tls1.2"},
      m_clientCreds(std::move(creds))
{
}

BotanClientSocket::~BotanClientSocket() = default;

// Brackets are taken off for the test only. "[::1]" becomes "::1", parses as IPv6 and gives an
// empty name; "fe80::1%eth0" does not parse because of its zone, so the percent sign decides;
// "device.local" comes back unchanged.
std::string BotanClientSocket::serverNameFor(const std::string& hostname)
{
    std::string bare = hostname;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    unsigned char address[16];
    if (::inet_pton(AF_INET, bare.c_str(), address) == 1 || ::inet_pton(AF_INET6, bare.c_str(), address) == 1 ||
        bare.find('%') != std::string::npos) {
        return std::string();
    }
    return hostname;
}

bool BotanClientSocket::doClientHandshake(int timeoutMs)
{
    SFW_TLS_TRACE("doClientHandshake");
    try {
        // Constructing the client already sends the hello through this object's callbacks, so it
        // belongs inside the try. The channel refers to the session manager, credentials and
        // policy without owning them; the members hold them.
        m_channel = std::make_unique<TLS::Client>(
            *this, *m_sessionMgr, *m_clientCreds, *m_policy, system_rng(),
            TLS::Server_Information(serverNameFor(m_hostname), "", static_cast<uint16_t>(m_port)),
            TLS::Protocol_Version::TLS_V12, m_protocolsToOffer, TLS::Client::IO_BUF_DEFAULT_SIZE);
        if (!m_channel) {
            SFW_TLS_ERROR("botan channel is not present - can not decode data");
            return false;
        }
        if (runHandshake(timeoutMs)) {
            SFW_TLS_INFO("Establish successfully a Botan TLS connection");
            return true;
        }
    } catch (const Botan::Exception& e) {
        SFW_TLS_ERROR("Exception during client handshake on socket (botan): " << e.what());
        return false;
    }
    SFW_TLS_ERROR("No active Botan TLS connection");
    return false;
}

bool BotanClientSocket::tls_session_established(const TLS::Session& session)
{
    // Returning false keeps the session out of the cache, so no later handshake resumes it.
    logEstablished(session);
    return false;
}

} // namespace Botan
