/*
 * Makes the TLS sessions and gives them one shared policy and one credentials object per role.
 * Both init methods create what is still absent under the lock, copy the shared pointers and build
 * the session from the copies.
 */
#include "BotanContext.h"

#include "QZ_PSK_Policy.h"

namespace Botan {

BotanContext::BotanContext() : m_supportedProtocolsList("tls1.2"), m_tlsType(UNDEFINED) {}

BotanContext::~BotanContext() = default;

std::shared_ptr<BotanServerSocket> BotanContext::initServer(int socket)
{
    std::unique_lock<std::mutex> lock(m_lazyMutex);
    if (!m_serverCreds) {
        m_serverCreds = std::make_shared<BotanServerCredentials>();
    }
    if (!m_policy) {
        m_policy = std::make_shared<QZ_PSK_Policy>();
    }
    const auto credentials = m_serverCreds;
    const auto policy = m_policy;
    // Released before the session is built, because the server session's constructor already sets
    // up a random generator and a channel, which other threads need not wait for.
    lock.unlock();
    return std::make_shared<BotanServerSocket>(socket, credentials, policy);
}

std::shared_ptr<BotanClientSocket> BotanContext::initClient(int socket, const std::string& hostname, int port)
{
    std::unique_lock<std::mutex> lock(m_lazyMutex);
    if (!m_clientCreds) {
        m_clientCreds = std::make_shared<BotanClientCredentials>();
    }
    if (!m_policy) {
        m_policy = std::make_shared<QZ_PSK_Policy>();
    }
    const auto credentials = m_clientCreds;
    const auto policy = m_policy;
    lock.unlock();
    return std::make_shared<BotanClientSocket>(credentials, policy, socket, hostname, port);
}

} // namespace Botan
