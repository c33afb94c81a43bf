#pragma once

// The TLS socket API: a socket factory makes server and client sockets,
// whose sessions carry application bytes over TLS. Built with
// NX_TLSSOCK_DROP (libtlssock_drop), sessions made by the droppable
// operations can leave TLS and continue in plain text on the same
// connection.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TLSResult"
#include "qzg/tls/tls_types.h"

namespace qzg::tls {

class IInetAddress {
public:
    virtual ~IInetAddress() = default;
    virtual bool isIPv6() const = 0;
    virtual bool isIPv4() const = 0;
    virtual std::string toString() const = 0;
    virtual bool isValid() const = 0;
    virtual TLSReturnCodes validate() const = 0;
    virtual std::uint16_t getSaFamily() const = 0;
    // 16 bytes in network order; an IPv4 address fills the first 4.
    virtual const std::uint8_t* getAddressBytes() const = 0;
};

// The byte stream under a session. receive: count, 0 when the peer closed,
// -1 when nothing is there now, -2 on an error. send: count or -1.
class IOStream {
public:
    virtual ~IOStream() = default;
    virtual std::int32_t receive(std::uint8_t* buffer, std::uint32_t length) = 0;
    virtual std::int32_t send(const std::uint8_t* data, std::uint32_t length) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool isClosed() const = 0;
};

// Common base of sockets and sessions, with the socket's queue of error
// codes (oldest first). A code already waiting in the queue is not queued
// again: a poller that calls an empty non-blocking receive again and again
// and never takes the codes holds one entry, not one per call. Used by one
// thread at a time.
class ITLSSocketBase {
public:
    virtual ~ITLSSocketBase() = default;
    virtual bool isConnectionSocket() const = 0;
    virtual void close() = 0;
    virtual bool isClosed() const = 0;
    virtual bool isOpen() const = 0;
    virtual bool hasPendingError() const { return !m_pendingErrors.empty(); }
    virtual std::uint16_t getLocalPort() = 0;
    virtual std::shared_ptr<IInetAddress> getLocalInetAddress() = 0;
    virtual std::int32_t takePendingError()
    {
        if (m_pendingErrors.empty()) {
            return -1;
        }
        const std::int32_t code = m_pendingErrors.front();
        m_pendingErrors.pop_front();
        return code;
    }
    virtual void addPendingError(std::int32_t code)
    {
        if (std::find(m_pendingErrors.begin(), m_pendingErrors.end(), code) == m_pendingErrors.end()) {
            m_pendingErrors.push_back(code);
        }
    }

private:
    std::deque<std::int32_t> m_pendingErrors;
};

class ITLSSessionEndpoint : public ITLSSocketBase {
public:
    using SessionStatusListener = std::function<void(std::shared_ptr<ITLSSessionEndpoint>, TLSSessionStatus)>;
    using DropStatusListener = std::function<void(std::shared_ptr<ITLSSessionEndpoint>, TLSDropStatus)>;

    virtual std::int32_t send(const std::uint8_t* data, std::int32_t length) = 0;
    virtual std::int32_t send(const std::uint8_t* data, std::uint32_t offset, std::int32_t length) = 0;
    virtual std::int32_t flush() = 0;
    virtual std::int32_t available() = 0;
    virtual std::int32_t receive(std::uint8_t* buffer, std::int32_t length) = 0;
    virtual std::int32_t receive(std::uint8_t* buffer, std::uint32_t offset, std::int32_t length) = 0;
    virtual TLSReturnCodes setBlocking(bool blocking) = 0;
    virtual std::int32_t getSocketFD() = 0;
    virtual TLSReturnCodes shutdown() = 0;
    virtual std::string getLocalDomainName() = 0;
    virtual std::string getRemoteDomainName() = 0;
    virtual std::uint16_t getRemotePort() = 0;
    virtual std::shared_ptr<IInetAddress> getRemoteInetAddress() = 0;
#ifdef NX_TLSSOCK_DROP
    virtual bool isDroppable() = 0;
    virtual TLSReturnCodes dropTLS() = 0;
#endif
    virtual TLSDropStatus getDropState() = 0;
    virtual void setSessionStatusListener(SessionStatusListener listener) = 0;
    virtual void setDropStatusListener(DropStatusListener listener) = 0;
};

class ITLSServerSocket : public ITLSSocketBase {
public:
    virtual TLSResult<std::shared_ptr<ITLSSessionEndpoint>> accept() = 0;
    virtual void setSoTimeout(std::int32_t milliseconds) = 0;
    virtual std::int32_t getSocketFD() = 0;
};

class ITLSClientSocket : public ITLSSocketBase {
public:
    virtual TLSResult<std::shared_ptr<ITLSSessionEndpoint>> connect() = 0;
    virtual void setSoTimeout(std::int32_t milliseconds) = 0;
    virtual std::int32_t getSocketFD() = 0;
};

class ITLSSocketFactory {
public:
    using Server_result = TLSResult<std::shared_ptr<ITLSServerSocket>>;
    using Client_result = TLSResult<std::shared_ptr<ITLSClientSocket>>;
    using Session_result = TLSResult<std::shared_ptr<ITLSSessionEndpoint>>;

    virtual ~ITLSSocketFactory() = default;
    virtual Server_result createServerSocket(std::shared_ptr<IInetAddress> address, std::uint16_t port,
                                             std::string localDomain, SecurityLevel level, SocketType type) = 0;
    virtual Session_result createPskServerSession(std::int32_t fd, std::string localDomain, SecurityLevel level) = 0;
    virtual Server_result createServerSocket(std::int32_t fd, std::string localDomain, SecurityLevel level) = 0;
    virtual Client_result createClientSocket(std::shared_ptr<IInetAddress> address, std::uint16_t port,
                                             std::string localDomain, SecurityLevel level, SocketType type) = 0;
    virtual Client_result createClientSocket(std::int32_t fd, std::string localDomain, SecurityLevel level) = 0;
    virtual Client_result createTlsClient(std::shared_ptr<IOStream> stream, const std::string& hostName,
                                          const std::string& certStoreId, const std::string& clientCertSetId,
                                          const std::string& unused, TimeCheckTime window,
                                          std::vector<std::vector<std::uint8_t>> pinningHashes,
                                          bool revocationCheck) = 0;
#ifdef NX_TLSSOCK_DROP
    virtual Server_result createDroppableServerSocket(std::shared_ptr<IInetAddress> address, std::uint16_t port,
                                                      std::string localDomain, SecurityLevel level,
                                                      SocketType type) = 0;
    virtual Server_result createDroppableServerSocket(std::int32_t fd, std::string localDomain,
                                                      SecurityLevel level) = 0;
    virtual Client_result createDroppableClientSocket(std::shared_ptr<IInetAddress> address, std::uint16_t port,
                                                      std::string localDomain, SecurityLevel level,
                                                      SocketType type) = 0;
    virtual Client_result createDroppableClientSocket(std::int32_t fd, std::string localDomain,
                                                      SecurityLevel level) = 0;
    virtual Client_result createDroppableClientSocket(std::shared_ptr<IOStream> stream, std::string localDomain,
                                                      SecurityLevel level) = 0;
#endif
};

class InetAddressFactory {
public:
    static TLSResult<std::shared_ptr<IInetAddress>> makeIPAddress(const std::string& text);
    static TLSResult<std::shared_ptr<IInetAddress>> makeIPAddress(const char* text);
};

// Starts the library: a new TLS manager component and a socket factory
// over it, on every call.
TLSResult<std::shared_ptr<ITLSSocketFactory>> initTLSLib();
void cleanupTLSLib();

} // namespace qzg::tls

// The two builds differ in the virtual slots of the sessions and the
// factory. Each library defines only its own mark, and every unit that
// includes this header refers to the mark of the build it was compiled for
// (NX_TLSSOCK_DROP or not): a program compiled for one build and linked or
// loaded with the other fails there with the mark undefined, instead of
// calling the wrong slots.
extern "C" {
#ifdef NX_TLSSOCK_DROP
extern const char nx_tlssock_abi_drop;
static const void* const nx_tlssock_abi_mark __attribute__((used)) = &nx_tlssock_abi_drop;
#else
extern const char nx_tlssock_abi_nodrop;
static const void* const nx_tlssock_abi_mark __attribute__((used)) = &nx_tlssock_abi_nodrop;
#endif
}
