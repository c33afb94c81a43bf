#include "ServerSocketImpl.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <sfw/util/DebugUtils.h>

#include "CommLog.h"
#include "LocalPeer.h"
#include "RefusedPeers.h"
#include "SocketFunctionImpl.h"
#include "oz/plk/wait/poll_within.h"

namespace Wexa::Net {
namespace {

// A head longer than this is handed on as it is; the server's parser refuses it.
constexpr std::size_t maxHeldBackHead = 64 * 1024;
// The longest one blocking receive or send of a connection waits.
constexpr long connectionTimeoutS = 60;
// The longest one wait for a peer lasts (about 12 days): a time-out without
// limit ends there, and the deadline of any time-out stays on the clock.
constexpr Poco::Timespan::TimeDiff longestWaitUs = Poco::Timespan::TimeDiff(1 << 30) * 1000;

// The point `us` from now, at most longestWaitUs.
std::chrono::steady_clock::time_point deadlineIn(Poco::Timespan::TimeDiff us)
{
    return std::chrono::steady_clock::now() +
        std::chrono::microseconds(std::clamp<Poco::Timespan::TimeDiff>(us, 0, longestWaitUs));
}

// Sends all `length` bytes without waiting in the kernel: when the socket
// takes no more, `room()` waits until it takes some again (it throws when it
// will not), and a failure other than a full socket goes to `failed`, which
// throws.
template <typename Room, typename Failed>
int sendWhole(int fd, const void* buffer, int length, int flags, Room room, Failed failed)
{
    const char* bytes = static_cast<const char*>(buffer);
    int sent = 0;
    while (sent < length) {
        const ssize_t n =
            ::send(fd, bytes + sent, static_cast<std::size_t>(length - sent), flags | MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<int>(n);
            continue;
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err != EAGAIN && err != EWOULDBLOCK) {
            failed(err);
        }
        room();
    }
    return sent;
}

bool hasWholeHead(const std::string& head)
{
    return head.find("\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

Poco::Net::SocketAddress addressOf(const sockaddr_storage& storage, socklen_t length)
{
    return Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&storage),
                                    static_cast<poco_socklen_t>(length));
}

} // namespace

ServerSocketImpl::ServerSocketImpl() : m_listening(true), m_refusedPeers(std::make_unique<detail::RefusedPeers>()) {}

ServerSocketImpl::ServerSocketImpl(int sd) : Poco::Net::StreamSocketImpl(sd), m_listening(false)
{
    // Kept so that the record can still be removed once the descriptor is gone.
    try {
        m_peerAddress = Poco::Net::StreamSocketImpl::peerAddress();
        m_localAddress = Poco::Net::StreamSocketImpl::address();
    } catch (const Poco::Exception& e) {
        // The peer went before they were read (as early as it likes).
        SFW_COMM_DEBUG("ServerSocketImpl: addresses of the connection not readable: " << e.displayText());
    }
}

ServerSocketImpl::~ServerSocketImpl()
{
    try {
        close();
    } catch (...) {
    }
}

ServerSocketImpl* ServerSocketImpl::createConnectionSocket(int sd, ClientConnectionInformation& info) const
{
    info.connectionState = UNSECURE;
    return new ServerSocketImpl(sd);
}

Poco::Net::SocketImpl* ServerSocketImpl::acceptConnection(Poco::Net::SocketAddress& clientAddr)
{
    if (!m_ready.empty()) {
        HeldBack held = std::move(m_ready.front());
        m_ready.pop_front();
        clientAddr = held.client;
        return held.connection.duplicate();
    }
    // Asked without a poll() first: served at once, as a plain socket would.
    return acceptOne(clientAddr);
}

bool ServerSocketImpl::makeRoomFor(const Poco::Net::SocketAddress& client, bool sameAddress)
{
    // The oldest held back by any server of the process; its own server
    // drops it when it sees the descriptor shut down.
    const Poco::Net::IPAddress host = client.host();
    return m_connectionMgr->evictHeldBack(sameAddress ? &host : nullptr);
}

bool ServerSocketImpl::takeIn(HeldBack& held, short revents, bool& ended)
{
    ServerSocketImpl& connection = *held.connection;
    if (!connection.readsHeadWhenHeldBack()) {
        return (revents & (POLLIN | POLLHUP | POLLERR)) != 0; // its first byte stays for the handshake
    }
    char buffer[4096];
    for (;;) {
        const std::size_t room = maxHeldBackHead - connection.m_preread.size();
        const ssize_t n = ::recv(connection.sockfd(), buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
        if (n > 0) {
            connection.m_preread.append(buffer, static_cast<std::size_t>(n));
            if (connection.m_preread.size() >= maxHeldBackHead) {
                return true; // the server's parser refuses it
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        }
        // A peer that closed its sending side behind a whole head (a
        // half-close, legitimate in HTTP/1.1) still waits for its answer.
        ended = !(n == 0 && hasWholeHead(connection.m_preread));
        return !ended;
    }
    return hasWholeHead(connection.m_preread);
}

void ServerSocketImpl::awaitNextHead()
{
    m_upgrading = false;
    m_headDue = true;
    m_headStarted = false;
}

void ServerSocketImpl::headReceived(bool upgrade)
{
    m_headDue = false;
    m_upgrading = upgrade;
    if (!m_connectionMgr.isNull()) {
        m_connectionMgr->noteRequest(m_peerAddress, m_localAddress, upgrade);
    }
}

void ServerSocketImpl::noteReceived(int n)
{
    if (n > 0) {
        m_answerStarted = false; // what is sent after a read is another answer
    }
    if (n > 0 && m_headDue && !m_headStarted) {
        m_headStarted = true;
        m_headSince.update();
    }
}

bool ServerSocketImpl::waitForPeer(Poco::Timespan::TimeDiff timeoutUs, short events)
{
    const int fd = sockfd();
    ClientConnectionManager::Ptr manager = m_connectionMgr;
    Poco::Timespan::TimeDiff waitUs = std::max<Poco::Timespan::TimeDiff>(timeoutUs, 0);
    if (m_upgrading) {
        manager = nullptr;
    }
    if (!manager.isNull()) {
        waitUs = std::min<Poco::Timespan::TimeDiff>(waitUs, manager->limits().idleTimeoutMs * 1000);
        if (events == POLLIN && m_headDue && m_headStarted) {
            const Poco::Timespan::TimeDiff leftUs = manager->limits().headTimeoutMs * 1000 - m_headSince.elapsed();
            if (leftUs <= 0) {
                SFW_COMM_DEBUG("Request head of " << m_peerAddress.toString() << " not complete within "
                                                  << manager->limits().headTimeoutMs << " ms.");
                return false;
            }
            waitUs = std::min(waitUs, leftUs);
        }
    }
    pollfd readable{fd, events, 0};
    if (::poll(&readable, 1, 0) > 0 || waitUs == 0) {
        return readable.revents != 0;
    }
    // Only a wait that really waits can give way: its peer sends nothing.
    if (!manager.isNull()) {
        manager->markWaiting(m_peerAddress, m_localAddress, fd);
    }
    // A signal neither ends the wait nor starts it again.
    const int ready = oz::plk::wait::poll_until(&readable, 1, deadlineIn(waitUs));
    if (!manager.isNull()) {
        manager->markHandedOn(m_peerAddress, m_localAddress);
    }
    return ready > 0;
}

bool ServerSocketImpl::poll(const Poco::Timespan& timeout, int mode)
{
    if (!m_listening) {
        if ((mode & SELECT_READ) != 0 && m_prereadOffset < m_preread.size()) {
            return true;
        }
        if (mode == SELECT_READ && !m_connectionMgr.isNull()) {
            // Poco's server asks this for a next request only.
            return waitForPeer(timeout.totalMicroseconds());
        }
        return Poco::Net::StreamSocketImpl::poll(timeout, mode);
    }
    if ((mode & SELECT_READ) == 0 || m_connectionMgr.isNull()) {
        return Poco::Net::StreamSocketImpl::poll(timeout, mode);
    }
    const long headUs = m_connectionMgr->limits().headTimeoutMs * 1000;
    const Poco::Clock start;
    std::vector<pollfd> fds;
    for (;;) {
        if (!m_ready.empty()) {
            return true;
        }
        if (sockfd() == POCO_INVALID_SOCKET) {
            throw Poco::Net::InvalidSocketException();
        }
        while (!m_heldBack.empty() && m_heldBack.front().since.elapsed() >= headUs) {
            SFW_COMM_DEBUG("Connection from " << m_heldBack.front().client.toString() << " sent no request within "
                                              << headUs / 1000 << " ms; closed.");
            m_heldBack.pop_front();
        }
        Poco::Timespan::TimeDiff waitUs = timeout.totalMicroseconds() - start.elapsed();
        if (!m_heldBack.empty()) {
            waitUs = std::min<Poco::Timespan::TimeDiff>(waitUs, headUs - m_heldBack.front().since.elapsed());
        }
        waitUs = std::max<Poco::Timespan::TimeDiff>(waitUs, 0);
        fds.clear();
        fds.push_back({sockfd(), POLLIN, 0});
        for (const HeldBack& held : m_heldBack) {
            fds.push_back({held.connection->sockfd(), POLLIN, 0});
        }
        const int ready = oz::plk::wait::poll_until(fds.data(), fds.size(), deadlineIn(waitUs));
        if (ready < 0) {
            error();
        }
        if (ready > 0) {
            std::deque<HeldBack> waiting;
            for (std::size_t i = 0; i < m_heldBack.size(); ++i) {
                HeldBack& held = m_heldBack[i];
                const short revents = fds[i + 1].revents;
                bool ended = false;
                if (revents != 0 && takeIn(held, revents, ended)) {
                    handOn(held);
                    m_ready.push_back(std::move(held));
                } else if (!ended) {
                    waiting.push_back(std::move(held));
                }
            }
            m_heldBack.swap(waiting);
            if ((fds[0].revents & POLLIN) != 0) {
                try {
                    Poco::Net::SocketAddress client;
                    ServerSocketImpl* connection = acceptOne(client);
                    m_heldBack.push_back(HeldBack{Poco::AutoPtr<ServerSocketImpl>(connection), client, Poco::Clock()});
                    m_connectionMgr->markHeldBack(connection->m_peerAddress, connection->m_localAddress,
                                                  connection->sockfd());
                } catch (const Poco::Exception& e) {
                    // Why was logged where it was refused.
                    SFW_COMM_DEBUG("Connection not accepted (" << e.name() << ")");
                }
            }
        }
        if (!m_ready.empty()) {
            return true;
        }
        if (start.elapsed() >= timeout.totalMicroseconds()) {
            return false;
        }
    }
}

void ServerSocketImpl::handOn(HeldBack& held)
{
    ServerSocketImpl& connection = *held.connection;
    m_connectionMgr->markHandedOn(connection.m_peerAddress, connection.m_localAddress);
    const long headMs = m_connectionMgr->limits().headTimeoutMs;
    connection.m_handshakeTimeoutMs = std::max<long>(1, headMs - static_cast<long>(held.since.elapsed() / 1000));
    if (!connection.readsHeadWhenHeldBack()) {
        // Its first request head comes after the handshake.
        connection.awaitNextHead();
    }
    try {
        // Poco's server sets none: a peer that stops within a request
        // would hold its thread for ever.
        if (connection.getReceiveTimeout().totalMicroseconds() == 0) {
            connection.setReceiveTimeout(Poco::Timespan(connectionTimeoutS, 0));
        }
        // Nor a send time-out, which bounds the sends left as they are (an
        // upgrade's 101, a websocket's close frame from Poco): a peer that
        // takes nothing would hold them, and their thread, for ever.
        if (connection.getSendTimeout().totalMicroseconds() == 0) {
            connection.setSendTimeout(Poco::Timespan(connectionTimeoutS, 0));
        }
    } catch (const Poco::Exception& e) {
        SFW_COMM_DEBUG("Receive or send time-out not set: " << e.displayText());
    }
}

int ServerSocketImpl::receiveBytes(void* buffer, int length, int flags)
{
    if (m_prereadOffset < m_preread.size() && length > 0) {
        const std::size_t n = std::min(m_preread.size() - m_prereadOffset, static_cast<std::size_t>(length));
        std::memcpy(buffer, m_preread.data() + m_prereadOffset, n);
        m_answerStarted = false; // what is sent after a read is another answer
        if ((flags & MSG_PEEK) == 0) {
            m_prereadOffset += n;
            if (m_prereadOffset == m_preread.size()) {
                std::string().swap(m_preread);
                m_prereadOffset = 0;
            }
        }
        return static_cast<int>(n);
    }
    if (m_listening || m_connectionMgr.isNull() || !getBlocking() || length <= 0) {
        return Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
    }
    // Each stretch of silence lasts at most the receive time-out and the
    // idle time-out; meanwhile the connection can give way.
    Poco::Timespan::TimeDiff receiveUs = getReceiveTimeout().totalMicroseconds();
    if (receiveUs <= 0) {
        receiveUs = std::numeric_limits<Poco::Timespan::TimeDiff>::max(); // none set
    }
    for (;;) {
        const ssize_t n = ::recv(sockfd(), buffer, static_cast<std::size_t>(length), flags | MSG_DONTWAIT);
        if (n >= 0) {
            if ((flags & MSG_PEEK) == 0) {
                noteReceived(static_cast<int>(n));
            }
            return static_cast<int>(n);
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err != EAGAIN && err != EWOULDBLOCK) {
            error(err);
        }
        if (!waitForPeer(receiveUs)) {
            throw Poco::TimeoutException();
        }
    }
}

int ServerSocketImpl::sendBytes(const void* buffer, int length, int flags)
{
    // An upgraded connection's bytes are its new protocol's (and its socket
    // may be closed by the acceptor's last release): sent as they are.
    if (m_upgrading && !m_listening && length > 0 && getBlocking()) {
        return sendWithinSendTimeout(buffer, length, flags);
    }
    if (m_upgrading || m_listening || length <= 0 || !getBlocking() || m_connectionMgr.isNull()) {
        return Poco::Net::StreamSocketImpl::sendBytes(buffer, length, flags);
    }
    // A peer that sends requests and never reads the answers would hold the
    // serving thread in a blocking send for as long as it likes, and its
    // place too: each stretch without progress lasts at most the idle
    // time-out, and meanwhile the connection can give way. A peer that
    // takes a byte within each stretch is held to the whole answer's
    // deadline: it counts from the answer's first send and grows with the
    // bytes handed on only, never with what the peer takes.
    const auto deadline = answerDeadline(length);
    const auto room = [&] {
        const auto leftUs =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (leftUs <= 0 || !waitForPeer(leftUs, POLLOUT)) {
            m_answerFailed = true;
            SFW_COMM_DEBUG("Answer to " << m_peerAddress.toString() << " not taken within "
                                        << m_connectionMgr->limits().idleTimeoutMs
                                        << " ms or by its whole deadline; closed.");
            // Poco's server goes on with the connection after a failed write
            // (an error answer, the next pipelined request): shut down, every
            // further send fails at once (what the peer sent before stays
            // readable: the handler's wrapper ends the connection).
            ::shutdown(sockfd(), SHUT_RDWR);
            throw Poco::TimeoutException();
        }
    };
    return sendWhole(sockfd(), buffer, length, flags, room, [this](int err) {
        m_answerFailed = true;
        error(err);
    });
}

std::chrono::steady_clock::time_point ServerSocketImpl::answerDeadline(int length)
{
    if (!m_answerStarted) {
        m_answerStarted = true;
        m_answerSince = std::chrono::steady_clock::now();
        m_answerBytes = 0;
    }
    m_answerBytes += static_cast<std::uint64_t>(length);
    const ClientConnectionManager::ConnectionLimits& limits = m_connectionMgr->limits();
    const std::uint64_t rate = std::max<std::uint64_t>(limits.answerMinBytesPerS, 1);
    const std::uint64_t longestUs = static_cast<std::uint64_t>(longestWaitUs);
    const std::uint64_t forBytesUs = std::min(m_answerBytes / rate * 1000000 + m_answerBytes % rate * 1000000 / rate,
                                              longestUs);
    const std::uint64_t baseUs = static_cast<std::uint64_t>(std::max<long>(limits.answerBaseMs, 0)) * 1000;
    return m_answerSince + std::chrono::microseconds(std::min(baseUs + forBytesUs, longestUs));
}

int ServerSocketImpl::sendWithinSendTimeout(const void* buffer, int length, int flags)
{
    const int fd = sockfd();
    if (fd == POCO_INVALID_SOCKET) {
        throw Poco::Net::InvalidSocketException();
    }
    // The whole call within the connection's send time-out, as a point in
    // time: Poco's own blocking send waits the time-out again after every
    // signal, so signals every few seconds would make a stalled 101 endless.
    const Poco::Timespan::TimeDiff limitUs = getSendTimeout().totalMicroseconds();
    const auto deadline = limitUs > 0 ? deadlineIn(limitUs) : oz::plk::wait::no_deadline();
    const auto room = [&] {
        pollfd writable{fd, POLLOUT, 0};
        if (oz::plk::wait::poll_until(&writable, 1, deadline) <= 0) {
            throw Poco::TimeoutException("the peer took nothing within the send time-out");
        }
    };
    return sendWhole(fd, buffer, length, flags, room, [](int err) { error(err); });
}

int ServerSocketImpl::available()
{
    return static_cast<int>(m_preread.size() - m_prereadOffset) + Poco::Net::StreamSocketImpl::available();
}

ServerSocketImpl* ServerSocketImpl::acceptOne(Poco::Net::SocketAddress& clientAddr)
{
    const int listeningFd = sockfd();
    if (listeningFd == POCO_INVALID_SOCKET) {
        throw Poco::Net::InvalidSocketException();
    }
    const Poco::UInt16 localPort = address().port();
    DebugUtils::setThreadName("HttpSv" + std::to_string(localPort), "HTTP server acceptor");
    if (m_connectionMgr.isNull()) {
        throw Poco::NullPointerException("ClientConnectionManager is not available!");
    }

    sockaddr_storage storage{};
    socklen_t length = 0;
    int sd = -1;
    do {
        length = sizeof storage;
        sd = SocketFunctionImpl::accept(listeningFd, reinterpret_cast<sockaddr*>(&storage), &length);
    } while (sd < 0 && errno == EINTR);
    if (sd < 0) {
        error();
    }
    try {
        clientAddr = addressOf(storage, length);
    } catch (...) {
        SocketFunctionImpl::close(sd);
        throw;
    }
    // Each refusal is said once per peer until that peer has a place again:
    // a peer that reopens what is refused would fill the log.
    // A peer is an address, or a local user ("local user N"): it holds a
    // place while a connection of it is recorded.
    const auto holds = [this](const std::string& refused) {
        static const std::string localUser = "local user ";
        if (refused.compare(0, localUser.size(), localUser) == 0) {
            try {
                return m_connectionMgr->connectionCountOfLocalUser(std::stoll(refused.substr(localUser.size()))) != 0;
            } catch (const std::exception&) {
                return false;
            }
        }
        Poco::Net::IPAddress host;
        return Poco::Net::IPAddress::tryParse(refused, host) && m_connectionMgr->connectionCountOf(host) != 0;
    };
    const auto refuse = [&](const std::string& peer, const std::string& why) {
        if (m_refusedPeers->firstRefusal(peer, holds)) {
            SFW_COMM_ERROR(why << ", connection of " << peer << " refused (said once until it has a place).");
        } else {
            SFW_COMM_DEBUG(why << ", connection of " << peer << " refused.");
        }
        SocketFunctionImpl::close(sd);
        error(ECONNREFUSED, why + ".");
    };
    const std::string clientHost = clientAddr.host().toString();
    if (m_connectionMgr->isMaxConnectionCountReached() && !makeRoomFor(clientAddr, false)) {
        refuse(clientHost, "Socket limit reached");
    }
    if (m_connectionMgr->connectionCountOf(clientAddr.host()) >= m_connectionMgr->limits().maxConnectionCountPerAddress &&
        !makeRoomFor(clientAddr, true)) {
        refuse(clientHost, "Socket limit of the address reached");
    }
    ClientConnectionInformation info;
    std::string peer = clientHost;
    // Asked of every client, not only of loopback ones: a program of this
    // host that reaches the server at another of the host's addresses comes
    // from that address, as every other local program there does, and the
    // kernel names its socket's owner just the same (of another host's
    // client it knows no socket). Only its shares are its user's; what it
    // may do stays that of its address (below).
    if (const auto user = detail::localPeerUser(sd)) {
        info.localUser = *user;
        peer = "local user " + std::to_string(*user);
        if (m_connectionMgr->connectionCountOfLocalUser(info.localUser) >=
                m_connectionMgr->limits().maxConnectionCountPerLocalUser &&
            // Only one of its own that waits gives way: a user whose
            // connections are all busy is refused rather than have each
            // newcomer of its own end another (its flood would only turn
            // over, and hold every thread of the server).
            !m_connectionMgr->evictHeldBack(nullptr, &info.localUser, false)) {
            refuse(peer, "Socket limit of the local user reached");
        }
    }
    m_refusedPeers->placed(clientHost);
    m_refusedPeers->placed(peer);

    SFW_COMM_DEBUG("New connection from " << clientAddr.toString() << " to " << address().toString());
    info.clientAddr = clientAddr;
    info.serverPort = localPort;
    info.connectionState = UNSECURE;
    // Off loopback a client is external until the host says otherwise, also
    // a program of this host that the kernel named above.
    if (!clientAddr.host().isLoopback()) {
        info.clientData.clientType = SystemExternalClient;
        info.username = "unidentified external client";
    }
    if (!m_connectionMgr->isReadyForConnections()) {
        SocketFunctionImpl::close(sd);
        error(ECONNREFUSED, "Not ready for connections yet.");
    }

    ServerSocketImpl* connection = nullptr;
    try {
        connection = createConnectionSocket(sd, info);
    } catch (...) {
        SocketFunctionImpl::close(sd);
        throw;
    }
    if (connection == nullptr) {
        SocketFunctionImpl::close(sd);
        error(ECONNABORTED, "Failed to create connection socket");
    }
    // From here the socket object owns the descriptor.
    info.serverAddr = connection->m_localAddress;
    if (!m_connectionMgr->addConnection(info)) {
        connection->release();
        error(ECONNREFUSED, "New connection was denied.");
    }
    {
        std::lock_guard<std::mutex> lock(connection->m_closeMutex);
        connection->m_connectionMgr = m_connectionMgr;
    }
    return connection;
}

void ServerSocketImpl::close()
{
    // Held-back connections close their own records, outside this lock.
    std::deque<HeldBack> heldBack;
    std::deque<HeldBack> ready;
    {
        std::lock_guard<std::mutex> lock(m_closeMutex);
        heldBack.swap(m_heldBack);
        ready.swap(m_ready);
    }
    heldBack.clear();
    ready.clear();
    std::lock_guard<std::mutex> lock(m_closeMutex);
    SFW_COMM_TRACE("close ServerSocketImpl");
    if (!m_connectionMgr.isNull()) {
        ClientConnectionManager::Ptr manager = m_connectionMgr;
        m_connectionMgr = nullptr;
        // A listening socket has no peer and holds no record.
        if (!(m_peerAddress.port() == 0 && m_peerAddress.host().isWildcard())) {
            manager->removeConnection(m_peerAddress, m_localAddress);
        }
    } else {
        SFW_COMM_TRACE("closed without connection manager");
    }
    if (sockfd() != POCO_INVALID_SOCKET) {
        try {
            shutdown();
        } catch (const Poco::Exception& e) {
            SFW_COMM_INFO("SSLServerSocket: shutdown caught \"" << e.name() << " - " << e.message()
                                                              << "\" (Socket probably already invalid.)");
        }
        Poco::Net::StreamSocketImpl::close();
    }
}

} // namespace Wexa::Net
