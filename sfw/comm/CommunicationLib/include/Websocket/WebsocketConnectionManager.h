#pragma once

// Every websocket of a process: the server websockets the framework's HTTP
// servers upgrade and the client websockets framework clients register.
//
// One reactor thread reads and writes all of them without ever blocking:
// it takes what a socket has, cuts complete frames from it, and sends what
// a socket's queue holds as far as the socket takes it. Data frames go to
// one worker thread, which raises DataAvailable in arrival order. The
// reactor answers PINGs, pings connections that stay silent for their
// ping time-out, and removes one that leaves two PINGs unanswered.
//
// No peer holds up the others: each round of the reactor takes a share of
// frames from each socket (a flood of small frames waits in its reader and
// in TCP for the next round), each socket's send queue is bounded in
// bytes and in frames (a peer whose queue reaches either bound is closed
// with 1008), and so are all queues together (the one holding most goes),
// output that makes no progress for the send time-out closes the peer, no
// socket call runs under the connection lock, and a server's websockets
// hold places of their own, in all, per address and per peer. A client frame without mask closes the
// connection with status 1002. Payloads are never logged.
//
// SocketClosed is raised once per connection by the worker, behind the
// connection's last DataAvailable, without the manager's lock held: a
// subscriber never hears of a frame of a websocket it was told has closed.
// The manager's destruction drops the frames still waiting but raises
// every SocketClosed before it returns.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include <sfw/util/LogPace.h>

#include "ClientConnectionManager.h"
#include "PipeSocket.h"
#include "Websocket/WebSocketProxy.h"

namespace Wexa::Net {

namespace detail {
class WebsocketPlaces;
}

class WebsocketConnectionManager : public IWebsocketDataEventDispatcher {
public:
    enum MessageFlags : uint32_t { FRAME_TEXT = 0x81, FRAME_PING = 0x89, FRAME_PONG = 0x8a };

    // What a queued frame costs at least besides its bytes, in the send
    // queues and in the worker's queue alike: an empty frame is not free.
    static constexpr std::size_t frameOverheadBytes = 64;

    struct Limits {
        // Bytes (with each frame's overhead) and frames waiting in one
        // socket's send queue; reaching either closes the peer (1008).
        std::size_t maxQueuedBytes = 8 * 1024 * 1024;
        std::size_t maxQueuedFrames = 65536;
        // Output that makes no progress this long closes the peer.
        long sendTimeoutMs = 10000;
        // The longest frame taken from a peer; a longer one closes it (1009).
        std::size_t maxFramePayload = 2047999;
        // Bytes (payload and each frame's overhead) and frames waiting for
        // the worker; at either bound the reactor reads nothing until the
        // worker caught up (the peers wait in TCP, nothing is lost).
        std::size_t maxPendingDataBytes = 16 * 1024 * 1024;
        std::size_t maxPendingDataFrames = 65536;
        // The send queues of every socket together: past it the socket that
        // holds the most is closed (1008), which is the one that reads least.
        std::size_t maxQueuedBytesTotal = 64 * 1024 * 1024;
        // Websockets a server of the process serves: in all, per client
        // address and per peer a local client is told apart by (its user,
        // and process for the superuser). A websocket never gives way, so
        // each stays below the connection limit it lives in (200 in all,
        // 100 per address): plain requests keep a quarter, and one peer at
        // its share leaves the rest of its address to others. Past either
        // an upgrade is answered 503 (or, when it raced another, closed
        // with 1013 right after it).
        std::size_t maxWebsocketsTotal = 150;
        std::size_t maxWebsocketsPerAddress = 75;
        std::size_t maxWebsocketsPerPeer = 16;
    };

    static constexpr long defaultPingTimeoutMs = 60000;
    static constexpr long smallestPingTimeoutMs = 50;
    static constexpr unsigned maxUnansweredPings = 2;

    WebsocketConnectionManager() : WebsocketConnectionManager(Limits()) {}
    explicit WebsocketConnectionManager(const Limits& limits);
    // Closes every websocket ("normal shutdown") and ends the threads.
    ~WebsocketConnectionManager() override;
    WebsocketConnectionManager(const WebsocketConnectionManager&) = delete;
    WebsocketConnectionManager& operator=(const WebsocketConnectionManager&) = delete;

    // Poco::NullPointerException "Invalid Websocket Ptr" for an empty pointer,
    // Poco::Net::ConnectionRefusedException for one already registered and
    // for a server's websocket whose peer has no place left (it is closed
    // with 1013 first).
    WebSocketProxy addConnection(Poco::SharedPtr<Poco::Net::WebSocket>& webSocket, long dataTimeoutBeforePingMs);
    // Whether a websocket of this client would find a place now; `why`
    // says which bound it meets.
    bool hasPlaceFor(const ClientConnectionInformation& client, std::string& why) const;
    // Upgrades and registers unless the same identified user already has a
    // websocket on the same server port (an upgrade of it there under way
    // is waited for). Refuses (false) when an existing connection's user
    // cannot be looked up, and when there is no client connection manager.
    // A client the host has not identified shares its identity with
    // nobody. The handshake is written outside the registration lock: a
    // peer that takes nothing of its 101 holds up no upgrade but its own
    // user's second one on that port.
    bool addLimitedConnection(const ClientConnectionInformation& clientInfo, Poco::Net::HTTPServerRequest& request,
                              Poco::Net::HTTPServerResponse& response);
    // Closes the connection from this side (the reactor sends the close and
    // removes it). True only for the caller that asked first: false for an
    // unknown connection and for one that is being closed already.
    bool shutdownConnection(const WebSocketProxy& proxy);
    void sendMessage(const Poco::Net::WebSocket& webSocket, const std::string& message);
    // Held: the reactor reads nothing more from this websocket (its peer
    // waits in TCP, no PING is sent for its silence) until released. A
    // subscriber whose own queue for one websocket is full holds it
    // instead of making the worker, and so every websocket, wait.
    void holdReading(const Poco::Net::WebSocket& webSocket, bool held);

    std::size_t connectionCount() const;
    // Read but not yet handed to the DataAvailable subscribers: bytes
    // (payload and each frame's overhead) and frames.
    std::size_t pendingDataBytes() const;
    std::size_t pendingDataFrames() const;

    Poco::BasicEvent<const WebsocketEventPayload, Poco::FastMutex> SocketClosed;

private:
    struct Connection;
    struct WorkItem;
    class Worker;
    using ConnectionPtr = std::shared_ptr<Connection>;

    void runReactor();
    void readFrom(const ConnectionPtr& connection);
    // Hands the complete frames the reader holds on while the worker takes
    // more and `budget` lasts; false when the connection was removed meanwhile.
    bool cutFrames(const ConnectionPtr& connection, std::size_t& budget);
    void writeTo(const ConnectionPtr& connection);
    void handleFrame(const ConnectionPtr& connection, int flags, std::string& payload);
    void surveil(bool reading);
    void queueFrame(const ConnectionPtr& connection, int flags, const std::string& payload);
    // Under mutexConnections: the connection's queue is dropped and it is
    // closed (1008); the fullest connection likewise, to make room in all.
    void dropLocked(Connection& connection);
    void dropFullestLocked();
    // Takes the connection out; queues its SocketClosed for the worker;
    // sends a close frame with `closeStatus` (0: none) and closes the socket.
    void remove(const ConnectionPtr& connection, const std::string& reason, uint16_t closeStatus);
    // The worker: raises SocketClosed.
    void notifyClosed(const ConnectionPtr& connection, const std::string& reason);
    ConnectionPtr find(const Poco::Net::WebSocket& webSocket) const;
    void wakeUp();

    const Limits m_limits;
    const std::unique_ptr<detail::WebsocketPlaces> m_places;
    // Websockets closed or refused for what their peers did or did not do
    // (a protocol error, a frame too long, text that is no UTF-8, a queue or
    // a silence past its bound): a peer opens as many as it likes, so one
    // line a period tells of them all, with the count of the others.
    Wexa::Util::LogPace m_peerFaultPace;
    mutable std::mutex mutexConnections;
    std::map<Poco::Net::SocketImpl*, ConnectionPtr> m_connections;
    std::size_t m_queuedBytesTotal = 0; // every connection's queuedBytes, under mutexConnections
    std::mutex m_limitedMutex; // one limited check at a time: check and reservation are one step
    // Under m_limitedMutex: the server port and user of each limited upgrade
    // between its check and its registration (one per serving thread).
    std::set<std::pair<Poco::UInt16, std::string>> m_limitedUpgrading;
    std::condition_variable m_limitedChanged; // an entry left m_limitedUpgrading
    PipeSocket m_reactorWakeUpSocket;
    std::atomic<bool> m_wakeUpPending{false}; // a byte is in the pipe or on its way
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<Worker> m_worker;
    Poco::Thread reactorThread;
    std::atomic<bool> m_reactorEnded{false};

public:
    // Last member: it ends first, once the destructor's body has closed
    // everything, and waits for the proxies' writes under way.
    const ProxyManagerLifetime proxyLifetime;
};

} // namespace Wexa::Net
