#include "BotanContext.h"

#include "QZ_PSK_Policy.h"

namespace Botan {

BotanContext::BotanContext() : m_supportedProtocolsList("tls1.2"), m_tlsType(UNDEFINED) {}

BotanContext::~BotanContext() = default;

std::shared_ptr<BotanServerSocket> BotanContext::initServer(int socket)
{
    if (!m_serverCreds) {
        m_serverCreds = std::make_shared<BotanServerCredentials>();
    }
    if (!m_policy) {
        m_policy = std::make_shared<QZ_PSK_Policy>();
    }
    return std::make_shared<BotanServerSocket>(socket, m_serverCreds, m_policy);
}

std::shared_ptr<BotanClientSocket> BotanContext::initClient(int socket, const std::string& hostname, int port)
{
    if (!m_clientCreds) {
        m_clientCreds = std::make_shared<BotanClientCredentials>();
    }
    if (!m_policy) {
        m_policy = std::make_shared<QZ_PSK_Policy>();
    }
    return std::make_shared<BotanClientSocket>(m_clientCreds, m_policy, socket, hostname, port);
}

} // namespace Botan
