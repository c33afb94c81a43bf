#include "Websocket/WebsocketConnectionManager.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <random>
#include <vector>

#include <Poco/Clock.h>
#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <sfw/util/ApplicationServices.h>
#include <sfw/util/DebugUtils.h>

#include "CommLog.h"
#include "StreamTransport.h"
#include "Websocket/FrameCodec.h"
#include "Websocket/WebsocketPlaces.h"
#include "oz/plk/wait/poll_within.h"

namespace Wexa::Net {
namespace {

constexpr int reactorPollMs = 250;
// The longest a limited upgrade waits for another of its user on the same
// port to be registered or to fail: beyond the send time-out of that one's
// handshake.
constexpr long limitedUpgradeWaitMs = 65000;
constexpr std::size_t readBudgetPerEvent = 256 * 1024;
// Frames taken from one connection in one round of the reactor.
constexpr std::size_t framesPerRound = 1024;
// Frames handed to the kernel in one call, and bytes to a TLS session.
constexpr std::size_t framesPerSend = 256;
constexpr std::size_t bytesPerTransportWrite = 64 * 1024;

uint32_t maskKey()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

std::string peerText(const Poco::Net::SocketAddress& address) { return address.toString(); }

// Who holds a server websocket's place: the peer of its connection's record
// (the host named it when the upgrade was asked for), else its address.
std::string placeHolderOf(const Poco::Net::WebSocket& webSocket)
{
    const Poco::Net::SocketAddress peer = webSocket.peerAddress();
    try {
        ClientConnectionManager::Ptr clients = ApplicationServices::getService<ClientConnectionManager>();
        ClientConnectionInformation info;
        if (!clients.isNull() && clients->getClientInfo(peer, webSocket.address(), info)) {
            return info.peerIdentity();
        }
    } catch (const Poco::Exception& e) {
        SFW_COMM_DEBUG("WSCM: " << peerText(peer) << " not identified: " << e.displayText());
    }
    return peer.host().toString();
}

// RFC 6455 7.4: try again later.
constexpr Poco::UInt16 closeTryAgainLater = 1013;

} // namespace

struct WebsocketConnectionManager::Connection {
    Connection(const Poco::SharedPtr<Poco::Net::WebSocket>& ws, WebsocketConnectionManager* manager, long pingUs,
               std::size_t maxPayload, const std::string& peer)
        : webSocket(ws), proxy(ws, manager, peer), key(ws->impl()), fd(ws->impl()->sockfd()),
          transport(IStreamTransport::find(fd)),
          masksOutput(ws->mode() == Poco::Net::WebSocket::WS_CLIENT),
          reader(ws->mode() == Poco::Net::WebSocket::WS_SERVER, maxPayload), pingTimeoutUs(pingUs)
    {
    }

    Poco::SharedPtr<Poco::Net::WebSocket> webSocket;
    const WebSocketProxy proxy;
    Poco::Net::SocketImpl* const key;
    const int fd;
    // Set for a TLS connection: its bytes go through the session, not the descriptor.
    IStreamTransport* const transport;
    const bool masksOutput; // a client's frames are masked
    // Reactor thread only.
    detail::FrameReader reader;
    detail::Utf8Validator text; // the text message being received
    bool inText = false;
    std::deque<std::string> outgoing;
    std::size_t outgoingOffset = 0;
    Poco::Clock lastAction;
    Poco::Clock lastProgress;
    unsigned pongPending = 0;
    const long pingTimeoutUs;
    // Complete frames may wait in the reader: the worker was full, or the
    // connection had its share of this round.
    bool framesHeld = false;
    bool peerEnded = false; // its side is closed; what the reader holds still goes on
    bool hungUp = false;    // poll reported a hang-up or an error
    // A subscriber asked to read nothing more for now.
    std::atomic<bool> readingHeld{false};
    // Set by a release before the hold ends, taken by the reactor: the
    // silence while held says nothing about the peer, and lastAction, which
    // measures it, is the reactor's alone.
    std::atomic<bool> readingReleased{false};
    // Under mutexConnections.
    std::deque<std::string> queue;
    std::size_t queuedBytes = 0;  // queue and outgoing together, with each frame's overhead
    std::size_t queuedFrames = 0; // queue and outgoing together
    bool holdsPlace = false;      // a server's websocket: one of its peer's places
    bool removeRequested = false;
    std::string removeReason;
    uint16_t removeStatus = 0;
};

struct WebsocketConnectionManager::WorkItem {
    ConnectionPtr connection; // empty: the worker ends
    std::string data;         // SocketClosed: the reason
    int flags = 0;
    bool closed = false;      // SocketClosed, behind the connection's frames
};

// The one thread that raises DataAvailable, in arrival order, and
// SocketClosed behind the last frame of its connection.
class WebsocketConnectionManager::Worker : public Poco::Runnable {
public:
    explicit Worker(WebsocketConnectionManager& manager) : m_manager(manager) { m_thread.start(*this); }
    ~Worker() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The frames still waiting are not delivered any more; every
            // close is, so that no subscriber keeps a websocket that went.
            std::erase_if(m_items, [](const WorkItem& item) { return !item.closed; });
            m_items.push_back(WorkItem());
        }
        m_changed.notify_one();
        // Ends once a subscriber call under way returns: the worker runs
        // no other work, and the subscribers take none of the locks held
        // where the manager goes (the service template's listeners take
        // none of its own). The worker holds no reference to the manager:
        // its last one goes on this thread only if a subscriber drops it,
        // which none may.
        m_thread.join();
    }

    void post(WorkItem item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pendingBytes += item.data.size() + frameOverheadBytes;
            m_items.push_back(std::move(item));
        }
        m_changed.notify_one();
    }

    std::size_t pendingBytes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pendingBytes;
    }

    std::size_t pendingFrames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

    // Below both bounds: the reactor may read and hand on more.
    bool hasRoom() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return hasRoomLocked();
    }

    void run() override
    {
        DebugUtils::setThreadName("WSCMWorker", "WebsocketConnectionManager::WorkerThread::run");
        for (;;) {
            WorkItem item;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return !m_items.empty(); });
                item = std::move(m_items.front());
                m_items.pop_front();
            }
            const std::size_t size = item.data.size() + frameOverheadBytes;
            if (!item.connection) {
                SFW_COMM_TRACE("Handle WorkerThread Shutdown Event");
                return;
            }
            if (item.closed) {
                m_manager.notifyClosed(item.connection, item.data);
            } else {
                deliver(item);
            }
            bool roomAgain = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The item was popped above: the count is already one less.
                const bool full = m_pendingBytes >= m_manager.m_limits.maxPendingDataBytes ||
                                  m_items.size() + 1 >= m_manager.m_limits.maxPendingDataFrames;
                m_pendingBytes -= size;
                roomAgain = full && hasRoomLocked();
            }
            if (roomAgain) {
                // The reactor stopped reading at the bound: it reads again.
                m_manager.wakeUp();
            }
        }
    }

private:
    void deliver(WorkItem& item)
    {
        SFW_COMM_TRACE("Handle Websocket DataAvailable Event");
        try {
            WebsocketDataEventPayload payload(item.connection->proxy);
            payload.data = std::move(item.data);
            payload.flags = item.flags;
            SFW_COMM_TRACE("Websocket notify about new data: " << payload.data.size() << " bytes");
            m_manager.DataAvailable.notify(this, payload);
        } catch (const Poco::Exception& e) {
            SFW_COMM_ERROR("Caught Exception while sending DataAvailable notifications - " << e.displayText());
        } catch (const std::exception& e) {
            SFW_COMM_ERROR("Caught Exception while sending DataAvailable notifications - " << e.what());
        } catch (...) {
            SFW_COMM_ERROR("Caught Exception while sending DataAvailable notifications - unknown exception");
        }
    }

    bool hasRoomLocked() const
    {
        return m_pendingBytes < m_manager.m_limits.maxPendingDataBytes &&
               m_items.size() < m_manager.m_limits.maxPendingDataFrames;
    }

    WebsocketConnectionManager& m_manager;
    mutable std::mutex m_mutex;
    std::size_t m_pendingBytes = 0;
    std::condition_variable m_changed;
    std::deque<WorkItem> m_items;
    Poco::Thread m_thread;
};

WebsocketConnectionManager::WebsocketConnectionManager(const Limits& limits)
    : m_limits(limits),
      m_places(std::make_unique<detail::WebsocketPlaces>(detail::WebsocketPlaces::Bounds{
          limits.maxWebsocketsTotal, limits.maxWebsocketsPerAddress, limits.maxWebsocketsPerPeer}))
{
    m_worker = std::make_unique<Worker>(*this);
    SFW_COMM_TRACE("WSCM: Starting SocketReactor");
    reactorThread.startFunc([this] { runReactor(); });
}

WebsocketConnectionManager::~WebsocketConnectionManager()
{
    m_stopping = true;
    wakeUp();
    // The reactor never waits longer than its poll time-out.
    if (!reactorThread.tryJoin(5000)) {
        SFW_COMM_ERROR("WSCM: the reactor thread did not end within 5000 ms; waiting for it");
        reactorThread.join();
    }
    m_worker.reset();
}

std::size_t WebsocketConnectionManager::pendingDataBytes() const { return m_worker->pendingBytes(); }

std::size_t WebsocketConnectionManager::pendingDataFrames() const { return m_worker->pendingFrames(); }

std::size_t WebsocketConnectionManager::connectionCount() const
{
    std::lock_guard<std::mutex> lock(mutexConnections);
    return m_connections.size();
}

void WebsocketConnectionManager::wakeUp()
{
    // One byte per round of the reactor, however many callers: the reactor
    // itself wakes itself for every PONG it queues.
    if (m_wakeUpPending.exchange(true)) {
        return;
    }
    const char zero = 0;
    try {
        m_reactorWakeUpSocket.sendTo(&zero, 1, Poco::Net::SocketAddress());
    } catch (const Poco::Exception& e) {
        SFW_COMM_ERROR("WSCM: waking the reactor failed: " << e.displayText());
    }
}

WebSocketProxy WebsocketConnectionManager::addConnection(Poco::SharedPtr<Poco::Net::WebSocket>& webSocket,
                                                         long dataTimeoutBeforePingMs)
{
    if (webSocket.isNull()) {
        throw Poco::NullPointerException("Invalid Websocket Ptr");
    }
    long pingMs = dataTimeoutBeforePingMs;
    if (pingMs < 1) {
        pingMs = defaultPingTimeoutMs;
    } else if (pingMs < smallestPingTimeoutMs) {
        SFW_COMM_WARNING("Websocket Ping timeout of " << pingMs << " ms is smaller " << smallestPingTimeoutMs
                                                      << " ms, value changed to " << smallestPingTimeoutMs << " ms");
        pingMs = smallestPingTimeoutMs;
    }
    const bool server = webSocket->mode() == Poco::Net::WebSocket::WS_SERVER;
    auto connection = std::make_shared<Connection>(webSocket, this, pingMs * 1000, m_limits.maxFramePayload,
                                                   server ? placeHolderOf(*webSocket) : std::string());
    const std::string address = connection->proxy.peerAddress().host().toString();
    if (server) {
        std::string why;
        if (!m_places->take(address, connection->proxy.peer(), why)) {
            try {
                webSocket->shutdown(closeTryAgainLater, "no place: " + why);
            } catch (const Poco::Exception& e) {
                SFW_COMM_DEBUG("WSCM: close frame not sent: " << e.displayText());
            }
            throw Poco::Net::ConnectionRefusedException(why);
        }
        connection->holdsPlace = true;
    }
    {
        std::lock_guard<std::mutex> lock(mutexConnections);
        SFW_COMM_DEBUG("New WebsocketConnection connection '" << peerText(connection->proxy.peerAddress()) << "'.");
        if (m_connections.count(connection->key) != 0) {
            SFW_COMM_ERROR("Double registration of web socket source detected with address: "
                           << peerText(connection->proxy.peerAddress()) << ". Reject registration!");
            if (connection->holdsPlace) {
                m_places->give(address, connection->proxy.peer());
            }
            throw Poco::Net::ConnectionRefusedException();
        }
        m_connections.emplace(connection->key, connection);
    }
    wakeUp();
    return connection->proxy;
}

bool WebsocketConnectionManager::hasPlaceFor(const ClientConnectionInformation& client, std::string& why) const
{
    return m_places->hasRoom(client.clientAddr.host().toString(), client.peerIdentity(), why);
}

bool WebsocketConnectionManager::addLimitedConnection(const ClientConnectionInformation& clientInfo,
                                                      Poco::Net::HTTPServerRequest& request,
                                                      Poco::Net::HTTPServerResponse& response)
{
    ClientConnectionManager::Ptr clients = ApplicationServices::getService<ClientConnectionManager>();
    if (clients.isNull()) {
        SFW_COMM_ERROR("No ClientConnectionManager found.");
        return false;
    }
    const Poco::UInt16 serverPort = request.serverAddress().port();
    const std::pair<Poco::UInt16, std::string> key{serverPort, clientInfo.username};
    std::unique_lock<std::mutex> registering(m_limitedMutex);
    if (clientInfo.isInitialised()) {
        // Another upgrade of this user on this port is being written: its
        // outcome decides this one (registered, this one is refused). It
        // ends with its handshake, whose writes wait at most the
        // connection's send time-out; past the bound this one is refused.
        if (!m_limitedChanged.wait_for(registering, std::chrono::milliseconds(limitedUpgradeWaitMs),
                                       [&] { return m_limitedUpgrading.count(key) == 0; })) {
            return false;
        }
        std::vector<std::pair<Poco::Net::SocketAddress, Poco::Net::SocketAddress>> samePort;
        {
            std::lock_guard<std::mutex> lock(mutexConnections);
            for (const auto& entry : m_connections) {
                if (entry.second->proxy.address().port() == serverPort) {
                    samePort.emplace_back(entry.second->proxy.peerAddress(), entry.second->proxy.address());
                }
            }
        }
        // Asked without the connection lock: a lookup may ask the host.
        for (const auto& ends : samePort) {
            ClientConnectionInformation other;
            bool found = false;
            try {
                found = clients->getClientInfo(ends.first, ends.second, other);
            } catch (const Poco::Exception& e) {
                SFW_COMM_WARNING("Failed to check connection of socket " << request.clientAddress().toString() << ": "
                                                                         << e.displayText());
            } catch (const std::exception& e) {
                SFW_COMM_WARNING("Failed to check connection of socket " << request.clientAddress().toString() << ": "
                                                                         << e.what());
            }
            if (!found) {
                // Whose it is cannot be told: refused rather than a second one let through.
                SFW_COMM_PACED(m_peerFaultPace, Poco::Message::PRIO_WARNING,
                               "Websocket of " << peerText(ends.first)
                                               << " could not be identified; limited upgrade refused.");
                return false;
            }
            if (other.isInitialised() && other.username == clientInfo.username) {
                return false;
            }
        }
        m_limitedUpgrading.insert(key);
    }
    registering.unlock();
    // The 101 is a write to the peer, which may take nothing of it: written
    // outside the lock, the reservation stands for this upgrade until it is
    // registered (then its connection does) or has failed.
    const auto release = [&] {
        if (clientInfo.isInitialised()) {
            {
                std::lock_guard<std::mutex> lock(m_limitedMutex);
                m_limitedUpgrading.erase(key);
            }
            m_limitedChanged.notify_all();
        }
    };
    try {
        Poco::SharedPtr<Poco::Net::WebSocket> webSocket = new Poco::Net::WebSocket(request, response);
        addConnection(webSocket, 0);
    } catch (...) {
        release();
        throw;
    }
    release();
    return true;
}

void WebsocketConnectionManager::notifyClosed(const ConnectionPtr& connection, const std::string& reason)
{
    SFW_COMM_TRACE("Send notification about closing of websocket to " << peerText(connection->proxy.peerAddress()));
    try {
        const WebsocketEventPayload payload(connection->proxy, reason);
        SocketClosed.notify(this, payload);
    } catch (const Poco::Exception& e) {
        SFW_COMM_ERROR("Some exception has been thrown while or notifying about socket close. '" << e.displayText()
                                                                                                << "'");
    } catch (const std::exception& e) {
        SFW_COMM_ERROR("Some exception has been thrown while or notifying about socket close. " << e.what());
    } catch (...) {
        SFW_COMM_ERROR("Some exception has been thrown while or notifying about socket close. WS address: "
                       << peerText(connection->proxy.peerAddress()));
    }
}

WebsocketConnectionManager::ConnectionPtr WebsocketConnectionManager::find(const Poco::Net::WebSocket& webSocket) const
{
    std::lock_guard<std::mutex> lock(mutexConnections);
    const auto found = m_connections.find(webSocket.impl());
    return found == m_connections.end() ? ConnectionPtr() : found->second;
}

bool WebsocketConnectionManager::shutdownConnection(const WebSocketProxy& proxy)
{
    if (proxy.webSocket.isNull()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutexConnections);
        const auto found = m_connections.find(proxy.webSocket->impl());
        if (found == m_connections.end()) {
            SFW_COMM_DEBUG("Could not find websocket connection info for " << peerText(proxy.peerAddress())
                                                                           << ". Can not remove websocket connection.");
            return false;
        }
        Connection& connection = *found->second;
        if (connection.removeRequested) {
            // Another caller (or a bound) closes it already: only one is told it did.
            SFW_COMM_DEBUG("Websocket connection '" << peerText(proxy.peerAddress()) << "' is being closed already.");
            return false;
        }
        SFW_COMM_DEBUG("Shutdown Websocket Connection '" << peerText(proxy.peerAddress()) << "'.");
        // Frames still queued are dropped; the reactor closes the socket.
        connection.queue.clear();
        connection.removeRequested = true;
        connection.removeReason = "normal shutdown";
        connection.removeStatus = Poco::Net::WebSocket::WS_NORMAL_CLOSE;
    }
    wakeUp();
    return true;
}

void WebsocketConnectionManager::sendMessage(const Poco::Net::WebSocket& webSocket, const std::string& message)
{
    const ConnectionPtr connection = find(webSocket);
    if (!connection) {
        // Its peer went meanwhile: each notification still on its way to it.
        SFW_COMM_DEBUG("Can not find ConnectionData for Websocket. Message dropped.");
        return;
    }
    queueFrame(connection, FRAME_TEXT, message);
}

void WebsocketConnectionManager::holdReading(const Poco::Net::WebSocket& webSocket, bool held)
{
    const ConnectionPtr connection = find(webSocket);
    if (!connection) {
        return;
    }
    if (held) {
        if (connection->readingHeld.exchange(true)) {
            return;
        }
    } else {
        if (!connection->readingHeld.load()) {
            return;
        }
        // Before the hold ends: a reactor that finds it released finds this
        // too, and starts the peer's silence again before it judges it.
        connection->readingReleased = true;
        if (!connection->readingHeld.exchange(false)) {
            return;
        }
    }
    wakeUp();
}

void WebsocketConnectionManager::queueFrame(const ConnectionPtr& connection, int flags, const std::string& payload)
{
    std::string frame = detail::encodeFrame(flags, payload, connection->masksOutput, maskKey());
    {
        std::lock_guard<std::mutex> lock(mutexConnections);
        if (connection->removeRequested) {
            return;
        }
        const std::size_t cost = frame.size() + frameOverheadBytes;
        if (m_queuedBytesTotal + cost > m_limits.maxQueuedBytesTotal) {
            dropFullestLocked();
        }
        if (connection->removeRequested) {
            // It was the one that read least.
        } else if (connection->queuedBytes + cost > m_limits.maxQueuedBytes ||
                   connection->queuedFrames + 1 > m_limits.maxQueuedFrames ||
                   m_queuedBytesTotal + cost > m_limits.maxQueuedBytesTotal) {
            SFW_COMM_PACED(m_peerFaultPace, Poco::Message::PRIO_WARNING,
                           "Websocket send queue of " << peerText(connection->proxy.peerAddress())
                                                      << " is full; the connection is closed.");
            dropLocked(*connection);
        } else {
            connection->queuedBytes += cost;
            m_queuedBytesTotal += cost;
            ++connection->queuedFrames;
            connection->queue.push_back(std::move(frame));
        }
    }
    wakeUp();
}

void WebsocketConnectionManager::dropLocked(Connection& connection)
{
    connection.queue.clear();
    m_queuedBytesTotal -= std::min(connection.queuedBytes, m_queuedBytesTotal);
    connection.queuedBytes = 0;
    connection.queuedFrames = 0;
    connection.removeRequested = true;
    connection.removeStatus = Poco::Net::WebSocket::WS_POLICY_VIOLATION;
}

void WebsocketConnectionManager::dropFullestLocked()
{
    Connection* fullest = nullptr;
    for (const auto& entry : m_connections) {
        Connection& candidate = *entry.second;
        if (!candidate.removeRequested && (fullest == nullptr || candidate.queuedBytes > fullest->queuedBytes)) {
            fullest = &candidate;
        }
    }
    if (fullest != nullptr && fullest->queuedBytes > 0) {
        SFW_COMM_PACED(m_peerFaultPace, Poco::Message::PRIO_WARNING,
                       "Websocket send queues hold " << m_queuedBytesTotal << " bytes in all; "
                                                     << peerText(fullest->proxy.peerAddress())
                                                     << ", which holds the most, is closed.");
        dropLocked(*fullest);
    }
}

void WebsocketConnectionManager::runReactor()
{
    DebugUtils::setThreadName("WSCMSockRct", "WebsocketConnectionManager SocketReactor");
    std::vector<pollfd> fds;
    std::vector<ConnectionPtr> polled;
    // Why each one goes, copied under the lock: another thread may ask for
    // the same removal again (and write its reason) until remove() erased it.
    struct Removal {
        ConnectionPtr connection;
        std::string reason;
        uint16_t status;
    };
    std::vector<Removal> removals;
    std::vector<bool> buffered;
    for (;;) {
        fds.clear();
        polled.clear();
        removals.clear();
        buffered.clear();
        fds.push_back({m_reactorWakeUpSocket.impl()->sockfd(), POLLIN, 0});
        // A worker behind by more than a bound: the peers wait in TCP.
        const bool reading = m_worker->hasRoom();
        {
            std::lock_guard<std::mutex> lock(mutexConnections);
            for (const auto& entry : m_connections) {
                const ConnectionPtr& connection = entry.second;
                if (connection->removeRequested) {
                    removals.push_back({connection, connection->removeReason, connection->removeStatus});
                    continue;
                }
                if (connection->outgoing.empty() && !connection->queue.empty()) {
                    connection->lastProgress.update();
                }
                while (!connection->queue.empty()) {
                    connection->outgoing.push_back(std::move(connection->queue.front()));
                    connection->queue.pop_front();
                }
                const bool readsThis = reading && !connection->readingHeld;
                short events = readsThis ? POLLIN : 0;
                IStreamTransport* transport = connection->transport;
                if (!connection->outgoing.empty() || (transport != nullptr && transport->hasBufferedOutput())) {
                    events |= POLLOUT;
                }
                // Frames the reader held back, and plaintext a TLS session
                // already holds: the descriptor will not tell.
                buffered.push_back(readsThis && (connection->framesHeld ||
                                                 (transport != nullptr && transport->hasBufferedInput())));
                // A hang-up is reported whatever is asked: while this one is
                // not read, its descriptor would end every poll at once.
                fds.push_back({connection->hungUp && !readsThis ? -1 : connection->fd, events, 0});
                polled.push_back(connection);
            }
        }
        for (const Removal& removal : removals) {
            remove(removal.connection, removal.reason, removal.status);
        }
        if (m_stopping) {
            break;
        }
        const bool anyBuffered = std::find(buffered.begin(), buffered.end(), true) != buffered.end();
        // A signal does not end the round early: it waits out its time.
        const int ready = oz::plk::wait::poll_within(fds.data(), fds.size(), anyBuffered ? 0 : reactorPollMs);
        if (ready < 0) {
            SFW_COMM_ERROR("WSCM: poll failed, errno " << errno);
        }
        if (ready > 0 || anyBuffered) {
            if (fds[0].revents & POLLIN) {
                char drain[256];
                try {
                    while (m_reactorWakeUpSocket.impl()->available() > 0 &&
                           m_reactorWakeUpSocket.receiveBytes(drain, sizeof drain) > 0) {
                    }
                } catch (const Poco::Exception& e) {
                    SFW_COMM_ERROR("WSCM: wake-up pipe: " << e.displayText());
                }
                // Cleared after the drain, never before: a caller between the
                // two would find the flag set and send nothing, with its byte
                // already drained, and every later caller would wait for the
                // poll time-out. A caller that found it set queued its work
                // before, and the next round collects it.
                m_wakeUpPending = false;
            }
            for (std::size_t i = 0; i < polled.size(); ++i) {
                const short revents = fds[i + 1].revents;
                if (revents == 0 && !buffered[i]) {
                    continue;
                }
                if (revents & (POLLHUP | POLLERR)) {
                    polled[i]->hungUp = true;
                }
                if (((revents & (POLLIN | POLLHUP | POLLERR)) && !polled[i]->readingHeld) || buffered[i]) {
                    readFrom(polled[i]);
                }
                if (revents & POLLOUT) {
                    writeTo(polled[i]);
                }
            }
        }
        surveil(reading);
    }
    // Whatever is still registered ends with the manager.
    std::vector<ConnectionPtr> remaining;
    {
        std::lock_guard<std::mutex> lock(mutexConnections);
        for (const auto& entry : m_connections) {
            remaining.push_back(entry.second);
        }
    }
    for (const ConnectionPtr& connection : remaining) {
        remove(connection, "normal shutdown", Poco::Net::WebSocket::WS_NORMAL_CLOSE);
    }
}

bool WebsocketConnectionManager::cutFrames(const ConnectionPtr& connection, std::size_t& budget)
{
    // Checked before each frame: a flood of empty frames stops here, in the
    // reader's bytes, not in the worker's queue.
    for (;;) {
        connection->framesHeld = connection->readingHeld || !m_worker->hasRoom() || budget == 0;
        if (connection->framesHeld) {
            break;
        }
        auto frame = connection->reader.next();
        if (!frame) {
            break;
        }
        --budget;
        handleFrame(connection, frame->flags, frame->payload);
        if (!find(*connection->webSocket)) {
            return false;
        }
    }
    return true;
}

void WebsocketConnectionManager::readFrom(const ConnectionPtr& connection)
{
    // A share of frames per round: a peer that floods small frames (PINGs,
    // empty ones) is served in turns with the others instead of holding the
    // reactor, and every other websocket, for its whole flood. The rest
    // waits in the reader, and then in TCP, for the next round.
    std::size_t budget = framesPerRound;
    // Frames held back go first; while some stay, nothing more is read.
    if (!cutFrames(connection, budget)) {
        return;
    }
    if (!connection->framesHeld && !connection->peerEnded) {
        char buffer[65536];
        std::size_t taken = 0;
        while (taken < readBudgetPerEvent) {
            const ssize_t n = connection->transport != nullptr
                                  ? connection->transport->readAvailable(buffer, sizeof buffer)
                                  : ::recv(connection->fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                connection->reader.append(buffer, static_cast<std::size_t>(n));
                taken += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                break;
            }
            connection->peerEnded = true;
            break;
        }
        if (taken > 0) {
            connection->lastAction.update();
        }
        if (!cutFrames(connection, budget)) {
            return;
        }
    }
    switch (connection->reader.error()) {
    case detail::FrameError::protocol:
        SFW_COMM_PACED(m_peerFaultPace, Poco::Message::PRIO_WARNING,
                       "Websocket protocol error from " << peerText(connection->proxy.peerAddress())
                                                        << ". Removing connection.");
        remove(connection, "protocol error", Poco::Net::WebSocket::WS_PROTOCOL_ERROR);
        return;
    case detail::FrameError::tooBig:
        SFW_COMM_PACED(m_peerFaultPace, Poco::Message::PRIO_WARNING,
                       "Websocket frame from " << peerText(connection->proxy.peerAddress())
                                               << " is too long. Removing connection.");
        remove(connection, "", Poco::Net::WebSocket::WS_PAYLOAD_TOO_BIG);
        return;
    case detail::FrameError::none: break;
    }
    // Frames it sent before it went are handed on first.
    if (connection->peerEnded && !connection->framesHeld) {
        SFW_COMM_DEBUG("Websocket connection closed by peer without shutdown.");
        remove(connection, "", 0);
    }
}

void WebsocketConnectionManager::handleFrame(const ConnectionPtr& connection, int flags, std::string& payload)
{
    switch (flags & 0x0F) {
    case 8:
        if (payload.empty()) {
            SFW_COMM_DEBUG("Websocket connection closed by peer without shutdown.");
            remove(connection, "", 0);
        } else {
            SFW_COMM_TRACE("Websocket connection closed by peer gracefully.");
            remove(connection, "normal shutdown", Poco::Net::WebSocket::WS_NORMAL_CLOSE);
        }
        return;
    case 9:
        SFW_COMM_TRACE("WebSocket PING was received from " << peerText(connection->proxy.peerAddress()) << " with "
                                                           << payload.size() << " bytes");
        queueFrame(connection, FRAME_PONG, payload);
        return;
    case 10:
        SFW_COMM_TRACE("WebSocket PONG received from " << peerText(connection->proxy.peerAddress()));
        connection->pongPending = 0;
        return;
    default:
        break;
    }
    const int opcode = flags & 0x0F;
    if (opcode == Poco::Net::WebSocket::FRAME_OP_TEXT) {
        connection->text.reset();
        connection->inText = true;
    } else if (opcode == Poco::Net::WebSocket::FRAME_OP_BINARY) {
        connection->inText = false;
    }
    if (connection->inText) {
        const bool fin = (flags & Poco::Net::WebSocket::FRAME_FLAG_FIN) != 0;
        if (!connection->text.feed(payload) || (fin && !connection->text.complete())) {
            SFW_COMM_PACED(m_peerFaultPace, Poco::Message::PRIO_WARNING,
                           "Websocket text from " << peerText(connection->proxy.peerAddress())
                                                  << " is not UTF-8. Removing connection.");
            remove(connection, "invalid text", Poco::Net::WebSocket::WS_MALFORMED_PAYLOAD);
            return;
        }
        if (fin) {
            connection->inText = false;
        }
    }
    m_worker->post(WorkItem{connection, std::move(payload), flags});
}

void WebsocketConnectionManager::writeTo(const ConnectionPtr& connection)
{
    std::size_t sent = 0;
    std::size_t freedBytes = 0;
    std::size_t freedFrames = 0;
    IStreamTransport* transport = connection->transport;
    if (transport != nullptr) {
        // What the session still holds goes first; new frames only behind it.
        const int flushed = transport->flushAvailable();
        if (flushed < 0) {
            SFW_COMM_PACED(m_peerFaultPace, Poco::Message::PRIO_WARNING,
                           "Error occured for a websocket connection. Removing connection '"
                               << peerText(connection->proxy.peerAddress()) << "'.");
            remove(connection, "", 0);
            return;
        }
        if (flushed > 0) {
            connection->lastProgress.update();
        }
    }
    // Many small frames (the PONGs of a PING flood) go out in one call: a
    // call for each would hold the reactor, and so every websocket, for as
    // many system calls.
    while (!connection->outgoing.empty() && (transport == nullptr || !transport->hasBufferedOutput())) {
        std::deque<std::string>& outgoing = connection->outgoing;
        ssize_t n = 0;
        if (transport != nullptr) {
            // The session takes all it is given: whole frames behind the rest of the first.
            const char* data = outgoing.front().data() + connection->outgoingOffset;
            std::size_t size = outgoing.front().size() - connection->outgoingOffset;
            std::string batch;
            if (size < bytesPerTransportWrite && outgoing.size() > 1) {
                batch.assign(data, size);
                for (auto it = std::next(outgoing.begin());
                     it != outgoing.end() && batch.size() + it->size() <= bytesPerTransportWrite; ++it) {
                    batch += *it;
                }
                data = batch.data();
                size = batch.size();
            }
            n = transport->writeAvailable(data, size);
        } else {
            iovec parts[framesPerSend];
            std::size_t count = 0;
            for (auto it = outgoing.begin(); it != outgoing.end() && count < framesPerSend; ++it, ++count) {
                const std::size_t skip = count == 0 ? connection->outgoingOffset : 0;
                parts[count].iov_base = const_cast<char*>(it->data() + skip);
                parts[count].iov_len = it->size() - skip;
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = count;
            n = ::sendmsg(connection->fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                break;
            }
            SFW_COMM_PACED(m_peerFaultPace, Poco::Message::PRIO_WARNING,
                           "Error occured for a websocket connection. Removing connection '"
                               << peerText(connection->proxy.peerAddress()) << "'.");
            remove(connection, "", 0);
            return;
        }
        if (n == 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
        // What went out: whole frames from the front, then a part of one.
        for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
            const std::string& front = outgoing.front();
            const std::size_t rest = front.size() - connection->outgoingOffset;
            if (left < rest) {
                connection->outgoingOffset += left;
                break;
            }
            left -= rest;
            freedBytes += front.size() + frameOverheadBytes;
            ++freedFrames;
            outgoing.pop_front();
            connection->outgoingOffset = 0;
        }
    }
    if (sent > 0) {
        connection->lastProgress.update();
        connection->lastAction.update();
    }
    if (freedFrames > 0) {
        std::lock_guard<std::mutex> lock(mutexConnections);
        const std::size_t freed = std::min(freedBytes, connection->queuedBytes);
        connection->queuedBytes -= freed;
        m_queuedBytesTotal -= std::min(freed, m_queuedBytesTotal);
        connection->queuedFrames -= std::min(freedFrames, connection->queuedFrames);
    }
}

void WebsocketConnectionManager::surveil(bool reading)
{
    std::vector<ConnectionPtr> connections;
    {
        std::lock_guard<std::mutex> lock(mutexConnections);
        for (const auto& entry : m_connections) {
            connections.push_back(entry.second);
        }
    }
    for (const ConnectionPtr& connection : connections) {
        const bool waiting = !connection->outgoing.empty() ||
                             (connection->transport != nullptr && connection->transport->hasBufferedOutput());
        if (waiting && connection->lastProgress.elapsed() >= m_limits.sendTimeoutMs * 1000) {
            SFW_COMM_PACED(m_peerFaultPace, Poco::Message::PRIO_WARNING,
                           "Websocket " << peerText(connection->proxy.peerAddress())
                                        << " takes no data; the connection is closed.");
            remove(connection, "", 0);
            continue;
        }
        if (connection->readingHeld) {
            continue;
        }
        if (connection->readingReleased.exchange(false)) {
            connection->lastAction.update();
        }
        // While reading waits for the worker, a peer's answers are not seen:
        // silence then says nothing about the peer.
        if (!reading || connection->lastAction.elapsed() < connection->pingTimeoutUs) {
            continue;
        }
        if (connection->pongPending < maxUnansweredPings) {
            queueFrame(connection, FRAME_PING, std::string());
            ++connection->pongPending;
            connection->lastAction.update();
            SFW_COMM_TRACE("Websocket PING sent to " << peerText(connection->proxy.peerAddress()));
        } else {
            SFW_COMM_PACED(m_peerFaultPace, Poco::Message::PRIO_ERROR,
                           "Close Websocket " << peerText(connection->proxy.peerAddress()) << " because of timeout.");
            remove(connection, "PONG timeout", Poco::Net::WebSocket::WS_NORMAL_CLOSE);
        }
    }
}

void WebsocketConnectionManager::remove(const ConnectionPtr& connection, const std::string& reason,
                                        uint16_t closeStatus)
{
    {
        std::lock_guard<std::mutex> lock(mutexConnections);
        const auto found = m_connections.find(connection->key);
        if (found == m_connections.end() || found->second != connection) {
            return;
        }
        m_connections.erase(found);
        connection->removeRequested = true;
        connection->queue.clear();
        m_queuedBytesTotal -= std::min(connection->queuedBytes, m_queuedBytesTotal);
        connection->queuedBytes = 0;
    }
    if (connection->holdsPlace) {
        m_places->give(connection->proxy.peerAddress().host().toString(), connection->proxy.peer());
    }
    // Behind the frames of the connection the worker still has: raised on
    // the reactor, the close would overtake them.
    m_worker->post(WorkItem{connection, reason, 0, true});
    if (closeStatus != 0) {
        SFW_COMM_DEBUG("WSCM: shutdown websocket");
        // Behind the rest of a frame half sent (whole frames still queued are
        // dropped), and through the TLS session where there is one. Best
        // effort and never waiting: a peer that does not read misses it.
        std::string bytes;
        if (!connection->outgoing.empty() && connection->outgoingOffset > 0) {
            bytes = connection->outgoing.front().substr(connection->outgoingOffset);
        }
        connection->outgoing.clear();
        connection->outgoingOffset = 0;
        bytes += detail::encodeFrame(0x88, detail::closePayload(closeStatus), connection->masksOutput, maskKey());
        if (connection->transport != nullptr) {
            if (connection->transport->writeAvailable(bytes.data(), bytes.size()) >= 0) {
                (void)connection->transport->flushAvailable();
            }
        } else {
            (void)::send(connection->fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }
    try {
        connection->webSocket->close();
    } catch (const Poco::Exception& e) {
        SFW_COMM_PACED(m_peerFaultPace, Poco::Message::PRIO_WARNING,
                       "Caught Exception while closing socket connection: " << e.displayText() << "'. Connection '"
                                                                            << peerText(connection->proxy.peerAddress())
                                                                            << "' already closed.");
    }
}

} // namespace Wexa::Net
