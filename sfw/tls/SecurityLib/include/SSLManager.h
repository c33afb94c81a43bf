#pragma once

// The TLS roles of a process. An SSL context holds the one Botan context
// of its role; a manager owns one SSL context and anchors the sockets of
// its role: the server manager (reference counted, published by the first
// secure HTTP server factory) makes listening TLS sockets, the client
// manager (published by the library's user) makes client TLS sockets.
// A client manager must outlive its sockets; accepted connections share
// the server's Botan context and survive their manager.

#include <cstdint>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/RefCountedObject.h>
#include <Poco/SharedPtr.h>
#include <Poco/Timespan.h>

#include "ClientConnectionManager.h"
#include "SSLEventSource.h"

#include <sfw/util/LogPace.h>

namespace Botan {
class BotanContext;
}

namespace Wexa::Sec {

class SSLSocket;
class SSLServerSocket;

class SSLContext {
public:
    enum TLS_Type : uint32_t { Server = 0, PSKClient_NULL = 1, PSKClient_AES_128_CBC = 2 };

    SSLContext();
    virtual ~SSLContext();
    SSLContext(const SSLContext&) = delete;
    SSLContext& operator=(const SSLContext&) = delete;

    // A shared copy of the held context (never empty).
    Poco::SharedPtr<Botan::BotanContext> getSSL() const;
    // Server and PSKClient_AES_128_CBC replace the held context with a
    // fresh one of that role; PSK-NULL and unknown values only log.
    void setTLSType(TLS_Type type);

private:
    Poco::SharedPtr<Botan::BotanContext> m_botanSSLContext;
};

class SSLManager : public SSLEventSource {
public:
    enum ConnectionType : uint32_t { CLIENT = 0, SERVER = 1 };

    SSLManager(const SSLManager&) = delete;
    SSLManager& operator=(const SSLManager&) = delete;

    SSLContext* getContext() const { return m_sslContext; }
    ConnectionType type() const { return m_type; }

protected:
    explicit SSLManager(ConnectionType type);
    virtual ~SSLManager();

private:
    ConnectionType m_type;
    SSLContext* m_sslContext;
};

class SSLClientManager : public SSLManager {
public:
    enum ClientType : uint32_t { PSK_CLIENT_NULL = 0, PSK_CLIENT_AES_128_CBC = 1 };

    // Poco::InvalidArgumentException "Invalid SSL Client Type" for a value
    // outside the enumeration.
    explicit SSLClientManager(ClientType type);
    ~SSLClientManager() override;

    // A connected, established client socket that the caller owns; null
    // (after an error line) when the connection or handshake fails.
    SSLSocket* createClientSocket(const Poco::Net::SocketAddress& address);

    // Bounds of a client socket's TCP connect and TLS handshake (10 s each
    // unless set).
    void setConnectTimeout(const Poco::Timespan& timeout) { m_connectTimeout = timeout; }
    void setHandshakeTimeout(const Poco::Timespan& timeout) { m_handshakeTimeout = timeout; }
    const Poco::Timespan& connectTimeout() const { return m_connectTimeout; }
    const Poco::Timespan& handshakeTimeout() const { return m_handshakeTimeout; }

private:
    Poco::Timespan m_connectTimeout{10, 0};
    Poco::Timespan m_handshakeTimeout{10, 0};
};

class SSLServerManager : public SSLManager, public Poco::RefCountedObject {
public:
    using Ptr = Poco::AutoPtr<SSLServerManager>;

    explicit SSLServerManager(const Wexa::Net::ClientConnectionManager::Ptr& connMgr);
    SSLServerManager(const SSLServerManager&) = delete;

    void setCommonName(const std::string& name) { m_commonName = name; }
    const std::string& getCommonName() const { return m_commonName; }
    const Wexa::Net::ClientConnectionManager::Ptr& connectionManager() const { return m_clientConnMgr; }

    // A listening TLS socket (backlog 64) that the caller owns and that
    // holds this manager; null (after an error line) on failure.
    SSLServerSocket* createServerSocket(const std::string& ip, Poco::UInt16 port);

    // The lines of handshakes that failed, shared by the manager's sockets:
    // a peer connects as often as it likes, so each is said once a period.
    struct FailurePaces {
        mutable Wexa::Util::LogPace handshakeErrors;
        mutable Wexa::Util::LogPace authenticationFailures;
        mutable Wexa::Util::LogPace notEstablished;
    };
    const FailurePaces& failurePaces() const { return m_failurePaces; }

protected:
    ~SSLServerManager() override;

private:
    Wexa::Net::ClientConnectionManager::Ptr m_clientConnMgr;
    std::string m_commonName;
    FailurePaces m_failurePaces;
};

} // namespace Wexa::Sec
