#pragma once

// The one registry of open client connections of all framework servers of a
// process, shared through the service locator under its own type. Each
// accepted connection is recorded with both of its ends, who the client is
// (asked from the host once per connection), its security state, a user
// name and the client's software identifier. The manager also holds the
// process's connection limit and the flag that lets the server sockets
// accept.
//
// Lock: one recursive mutex guards the records. The host is never asked
// while it is held: a slow host delays only the callers that wait for the
// same connection's answer, never an accept or a close.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <Poco/Net/SocketAddress.h>
#include <Poco/SharedPtr.h>

#include "OEMInterfaceTypes.h"

namespace Wexa::Net {

enum ConnectionState : uint32_t { UNSECURE = 0, SECURE_CONNECTING = 1, SECURE_ESTABLISHED = 2 };

using ClientData = WeXa_Ifc_ClientData_t;

struct ClientConnectionInformation {
    Poco::Net::SocketAddress clientAddr;
    uint16_t serverPort = 0;
    ClientData clientData{UnknownClient, 0};
    ConnectionState connectionState = UNSECURE;
    std::string username;
    std::string swid;
    // The host has been asked about this connection already (clientData is
    // its answer, also when it did not identify the client).
    bool hostAsked = false;
    // The local end of the connection. With clientAddr it names the record,
    // so peers of different namespaces or adapters with the same address and
    // port never share one. Wildcard: only the client's end is known.
    Poco::Net::SocketAddress serverAddr;
    // The process behind a local superuser's connection, as the host named
    // it (request 2004); 0 when not known.
    uint32_t processId = 0;
    // The user owning the client's socket, as the kernel told when the
    // connection was accepted: the client is a program of this host, at
    // loopback or at another of the host's addresses. -1 when not known (a
    // client of another host).
    int64_t localUser = -1;

    bool isInitialised() const { return clientData.clientType != UnknownClient && clientData.internalClientId != 0; }
    bool isSystemInternal() const;
    bool isWSLimited() const;
    bool isSuperUser() const { return clientData.clientType == InternalClientSuperuser; }
    bool isSystemExternal() const { return clientData.clientType == SystemExternalClient; }
    // "<client> - id <username>, type <type>, srv port <port>"
    std::string toString() const;
    // Who holds the places of this connection in the tables every client
    // shares (websockets, subscriptions, registrations). Every local client
    // comes from the same loopback address, so one the host identified is
    // told apart by its user ("user <uid>"), the superuser, whose processes
    // are many, also by its process ("user 0 process <pid>"); a loopback
    // client the host did not name is its address. A program of this host
    // at another of its addresses is the user the kernel named ("local user
    // <uid>"). Any other client is its address.
    std::string peerIdentity() const;
};

class ClientConnectionManager {
public:
    using Ptr = Poco::SharedPtr<ClientConnectionManager>;

    struct ConnectionLimits {
        uint32_t maxConnectionCountTotal = 200;
        // Connections of one peer address, so that one peer can not take all.
        uint32_t maxConnectionCountPerAddress = 100;
        // Connections of one user of this machine: every local client comes
        // from the loopback address (or the host's address it reached the
        // server at), so that address's share alone would let one local
        // process lock every other out.
        uint32_t maxConnectionCountPerLocalUser = 32;
        // From the accept to the whole first request head (for a TLS
        // connection: to its first byte, then again for the handshake); for
        // a next head (and a TLS connection's first), from its first byte.
        long headTimeoutMs = 5000;
        // The longest a server thread waits for a peer that sends nothing:
        // for a body, the rest of a request, the first byte of a next head
        // (a longer keep-alive time-out is cut to it).
        long idleTimeoutMs = 10000;
        // The whole of one answer, from its first byte sent: this base and
        // one second per answerMinBytesPerS bytes of it handed to the socket,
        // so that a peer taking one byte within each idle stretch cannot hold
        // its server thread for ever, while an honest reader of a large
        // answer at that rate or faster is never cut.
        long answerBaseMs = 30000;
        uint32_t answerMinBytesPerS = 16 * 1024;
    };

    struct Prerequisite {
        enum State { OK = 0, MISSING = 1, NOT_AVAILABLE = 2 };
        State value = MISSING;
        explicit operator bool() const { return value == OK; }
    };

    ClientConnectionManager() : ClientConnectionManager(ConnectionLimits()) {}
    explicit ClientConnectionManager(const ConnectionLimits& limits);
    virtual ~ClientConnectionManager();
    ClientConnectionManager(const ClientConnectionManager&) = delete;
    ClientConnectionManager& operator=(const ClientConnectionManager&) = delete;

    bool isReadyForConnections() const;
    void notifyServerHasBeenStarted();

    uint32_t getMaxConnectionCountTotal() const { return m_limits.maxConnectionCountTotal; }
    bool isMaxConnectionCountReached() const;
    std::size_t connectionCount() const;
    const ConnectionLimits& limits() const { return m_limits; }
    // The records whose client end has this address.
    std::size_t connectionCountOf(const Poco::Net::IPAddress& host) const;
    // The records of local clients whose sockets this user owns.
    std::size_t connectionCountOfLocalUser(int64_t user) const;

    // False when the record would exceed the limit. A record already present
    // for both ends stays as it is (true).
    bool addConnection(const ClientConnectionInformation& info);
    // The record of exactly these two ends.
    void removeConnection(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server);
    // The first record of this client end, whatever its local end.
    void removeConnection(const Poco::Net::SocketAddress& sa);

    // A connection that waits for its peer (`fd` its descriptor): held
    // back by its server until its first request head, or its server
    // thread waiting for bytes (a body, a next head); and the end of either.
    void markHeldBack(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server, int fd);
    void markWaiting(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server, int fd);
    void markHandedOn(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server);
    // The connection's server read another request head (`upgrade`: it asks
    // for another protocol, whose connection never gives way for being busy).
    void noteRequest(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server, bool upgrade);
    // Makes room at a limit: the record of the connection held back longest
    // (of `host` only, when given, and of that local user when given), else
    // of the one whose server thread has waited longest, else (`busyToo`) of
    // the one that has had the most requests (at least `busyRequests`) goes
    // at once, and its descriptor is shut down so
    // that its server drops it: a flood of connections that send nothing
    // takes the places of its own before a client's that sent a request, and
    // connections that flood requests give way to a newcomer's first. False
    // when none can give way.
    bool evictHeldBack(const Poco::Net::IPAddress* host, const int64_t* localUser = nullptr, bool busyToo = true);
    static constexpr uint64_t busyRequests = 8;

    // A copy of the record, completed from the host (request 2003) the first
    // time a record that the host has not identified is inspected; asked once
    // per connection, outside the lock. Throws Poco::NotFoundException when
    // there is no dispatcher to ask (the record is then asked again next
    // time). False when there is no record.
    bool getClientInfo(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server,
                       ClientConnectionInformation& out);
    bool getClientInfo(const Poco::Net::SocketAddress& sa, ClientConnectionInformation& out);

    // Replaces the record of info's two ends (only the client's end when
    // serverAddr is the wildcard). A SWID once recorded is never changed:
    // an update with another one is refused and changes nothing.
    bool updateClientData(const ClientConnectionInformation& info);

    static ClientData requestClientData(uint16_t peerPort, const std::string& peerAddress, uint16_t hostPort);
    // The process id the host names for a connection (request 2004); 0 when
    // it names none.
    static uint32_t requestClientProcess(uint16_t peerPort, const std::string& peerAddress, uint16_t hostPort);
    static std::string requestClientDeviceIdentification(uint16_t peerPort, const std::string& peerAddress,
                                                         uint16_t hostPort);

private:
    // markHeldBack (served false) and markWaiting (served true).
    void markEvictable(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server, int fd,
                       bool served);

    using Key = std::pair<std::string, std::string>;
    struct Record {
        ClientConnectionInformation info;
        bool hostAsked = false; // the host has been asked (or is being asked) for this connection
        bool asking = false;
        // Held back by its server: its descriptor (open while the record
        // exists, since a socket removes its record before it closes) and
        // the order in which it came.
        int heldBackFd = -1;
        uint64_t heldBackOrder = 0;
        bool served = false; // waits in its server thread, not before its first head
        // Its descriptor for as long as the record exists (set when it is
        // first held back), and the request heads its server has read.
        int fd = -1;
        uint64_t requests = 0;
        bool upgraded = false;
        // Which connection this is: the ends of one that went may come
        // again with the next, and an answer about the first is not its.
        uint64_t generation = 0;
    };
    using ClientConnectionMap = std::map<Key, Record>;

    static Key keyOf(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server);
    // The record of both ends, or the first one of the client end when
    // `server` is the wildcard address.
    ClientConnectionMap::iterator find(const Poco::Net::SocketAddress& client, const Poco::Net::SocketAddress& server);

    Prerequisite m_serverStarted;
    const ConnectionLimits m_limits;
    mutable std::recursive_mutex mapMutex;
    std::condition_variable_any m_askDone;
    ClientConnectionMap m_allClientConnections;
    uint64_t m_heldBackCount = 0;
    uint64_t m_generations = 0;
};

} // namespace Wexa::Net
