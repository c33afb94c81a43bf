#pragma once

// The factory behind every TLS connection of one SSL context: one PSK
// policy and one credentials object per role, shared by all sessions it
// makes; a server session for an accepted descriptor, a client session for
// a connected one. The credentials and the policy are made on first use,
// under the context's own lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <botan/tls_policy.h>

#include "BotanClient.h"
#include "BotanCredentials.h"
#include "BotanServer.h"
#include "BotanSocket.h"

namespace Botan {

class BotanContext {
public:
    enum Botan_TLS_Type : uint32_t { UNDEFINED = 0, BotanServer = 1, BotanClient = 2 };

    BotanContext();
    virtual ~BotanContext();
    BotanContext(const BotanContext&) = delete;
    BotanContext& operator=(const BotanContext&) = delete;

    void setCipherList(const std::string& list) { m_cipherList = list; }
    const std::string& cipherList() const { return m_cipherList; }
    const std::string& supportedProtocols() const { return m_supportedProtocolsList; }
    Botan_TLS_Type tlsType() const { return m_tlsType; }
    void setTLSType(Botan_TLS_Type type) { m_tlsType = type; }

    BotanServerCredentials* getServerCredentials() const { return m_serverCreds.get(); }
    BotanClientCredentials* getClientCredentials() const { return m_clientCreds.get(); }
    const TLS::Policy* policy() const { return m_policy.get(); }

    // The session of an accepted descriptor; the channel waits for the
    // client hello. The context must outlive it.
    std::shared_ptr<BotanServerSocket> initServer(int socket);
    // The session of a connected descriptor; the handshake starts later.
    std::shared_ptr<BotanClientSocket> initClient(int socket, const std::string& hostname, int port);

private:
    BotanSocket::ClientVerifyFunc m_clientVerifyCallback;
    BotanSocket::AlertFunc m_serverAlertCallback;
    BotanSocket::AlertFunc m_clientAlertCallback;
    std::shared_ptr<BotanClientCredentials> m_clientCreds;
    std::shared_ptr<BotanServerCredentials> m_serverCreds;
    std::string m_supportedProtocolsList;
    std::string m_cipherList;
    Botan_TLS_Type m_tlsType;
    std::shared_ptr<TLS::Policy> m_policy;
    // Acceptor threads of several servers make sessions at once: the lazily
    // made credentials and policy are made once, under this lock.
    std::mutex m_lazyMutex;
};

} // namespace Botan
