/*
 * Connects to a server's Unix stream socket, checks which user runs that server, and moves bytes
 * over the connection under time limits. The connector builds a communicator once the check passes
 * and forwards its own reads and writes to it. The communicator's waits go through the close
 * helper, which polls the socket together with a pipe, so that a local Disconnect wakes them. On
 * closing, mSocket turns to -1; users hold mUse shared while they work with the descriptor, and
 * Disconnect takes it exclusively before the close. Where a reader needs both locks, mReadMutex
 * comes before mUse.
 */
#include "stream_socket.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "nx/security/connect_within.h"
#include "nx/security/send_all.h"
#include "oz/plk/wait/poll_within.h"
#include "qlt_logging.h"

namespace mbrt_socket {

using qlt_logging::QLTLogEntry;
using qlt_logging::QLTLogging;

namespace {
constexpr std::uint8_t closed_message = 1;
constexpr int monitor_interval_ms = 500;
constexpr int max_connect_ms = 1000;
} // namespace

SocketCloseHelper::SocketCloseHelper(int socket) : mSocket(socket)
{
    if (::pipe2(mPipe, O_CLOEXEC) != 0) {
        mPipe[0] = mPipe[1] = -1;
    }
}

SocketCloseHelper::~SocketCloseHelper()
{
    std::lock_guard lock(mMutex);
    for (int& end : mPipe) {
        if (end >= 0) {
            ::close(end);
        }
        end = -1;
    }
}

// Returns a positive number when the socket has an event, 0 when the time ran out, and -1 when
// this side closed the connection; a negative count from poll_within is passed on. If data and a
// local close are there together, the close wins and the data is not reported.
int SocketCloseHelper::Poll(int timeout_ms, short events) const
{
    int pipe_end = -1;
    {
        std::lock_guard lock(mMutex);
        pipe_end = mPipe[0];
    }
    pollfd entries[2] = {{mSocket, events, 0}, {pipe_end, POLLIN, 0}};
    const int count = oz::plk::wait::poll_within(entries, pipe_end >= 0 ? 2 : 1, timeout_ms);
    if (count <= 0) {
        return count;
    }
    if (pipe_end < 0 || (entries[1].revents & POLLIN) == 0) {
        return entries[0].revents != 0 ? 1 : count;
    }
    // The close's byte stays in the pipe: every waiter, however many wake
    // on it at once (a reader, the monitor, callers of Poll), and every
    // later one sees the close. One waiter taking it would leave the others
    // blocked for ever in their read of the emptied pipe.
    QLTLogging::LogVerbose("CLOSED_MSG in pipe => socket closed");
    return -1;
}

void SocketCloseHelper::SocketClosed()
{
    std::lock_guard lock(mMutex);
    if (mPipe[1] > 0) {
        const std::uint8_t byte = closed_message;
        [[maybe_unused]] const auto written = ::write(mPipe[1], &byte, 1);
    }
}

StreamCommunicator::StreamCommunicator(int socket, int read_timeout_ms, const std::string& name)
    : mSocket(socket),
      mReadTimeout(read_timeout_ms),
      mPrefix(name),
      mMonitoring(false),
      mRunning(false),
      mCloseHelper(std::make_unique<SocketCloseHelper>(socket))
{
}

// mMonitoring and mRunning test `closed`, so both must be declared ahead of mClosed: members are
// initialised in declaration order, and the move may leave `closed` empty. An empty callback
// leaves both false, and MonitorConnection then returns at once.
StreamCommunicator::StreamCommunicator(int socket, int read_timeout_ms, std::function<void()> closed,
                                       const std::string& name)
    : mSocket(socket),
      mReadTimeout(read_timeout_ms),
      mPrefix(name),
      mMonitoring(static_cast<bool>(closed)),
      mRunning(static_cast<bool>(closed)),
      mClosed(std::move(closed)),
      mCloseHelper(std::make_unique<SocketCloseHelper>(socket))
{
}

StreamCommunicator::~StreamCommunicator()
{
    mRunning = false;
    if (!mOwnershipReleased && IsOpen()) {
        Disconnect();
    }
}

// Marks the hand-over, after which the destructor leaves the descriptor open. mSocket keeps its
// value, so an explicit Disconnect still closes it. The result is -1 if it was closed before.
int StreamCommunicator::TakeOwnershipOfSocketHandle()
{
    mOwnershipReleased = true;
    return mSocket.load();
}

void StreamCommunicator::Disconnect()
{
    mRunning = false;
    // The exchange lets exactly one caller see the descriptor, so two threads disconnecting at
    // once, or a destructor after a Disconnect, do not close it twice.
    const int socket = mSocket.exchange(-1);
    if (socket != -1) {
        QLTLogging::LogDebug(QLTLogEntry() << mPrefix << "Closing socket: " << socket);
        ::shutdown(socket, SHUT_RDWR);
        mCloseHelper->SocketClosed();
        // The shutdown and the close helper wake every reader, writer and
        // the monitor; the descriptor is closed once none of them uses it,
        // so that none reaches a descriptor number the process reuses.
        std::unique_lock in_use(mUse);
        ::close(socket);
    }
}

ssize_t StreamCommunicator::WriteBy(const void* buffer, std::size_t size, const Deadline& deadline)
{
    std::shared_lock in_use(mUse);
    const int socket = mSocket.load();
    if (socket == -1) {
        QLTLogging::LogWarning(mPrefix + "Trying to write to a closed socket");
        return -1;
    }
    // A server that stops reading must not hold the writer, and every
    // caller waiting for its turn behind it, without end: the write has
    // the read time-out from now, and never more than its caller's bound.
    Deadline end = DeadlineIn(mReadTimeout);
    if (deadline && (!end || *deadline < *end)) {
        end = deadline;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const std::size_t sent = nx::security::send_all(socket, bytes, size, [&] {
        int wait_ms = -1;
        if (end) {
            // Rounded up, so 0.3 ms left still waits 1 ms rather than counting as expired; a
            // deadline in the past is clamped to 0.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*end - std::chrono::steady_clock::now()).count();
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
        }
        // A local close (-1) or the deadline (0) ends the write.
        if (wait_ms != 0 && mCloseHelper->Poll(wait_ms, POLLOUT) > 0) {
            return true;
        }
        QLTLogging::LogInfo(mPrefix + "Write timeout");
        return false;
    });
    // A write cut off part-way reports what went out: 100 of 300 bytes gives 100, none at all
    // gives -1. Callers have to compare the result with the size they asked for.
    const ssize_t result = sent > 0 ? static_cast<ssize_t>(sent) : -1;
    QLTLogging::LogVerbose(QLTLogEntry() << mPrefix << "Wrote " << static_cast<long>(result) << " byte(s)");
    return result;
}

void StreamCommunicator::log_closed_read() const
{
    QLTLogging::LogWarning(mPrefix + "Trying to read from a closed socket");
}

ssize_t StreamCommunicator::Read(void* buffer, std::size_t size)
{
    std::lock_guard lock(mReadMutex);
    std::shared_lock in_use(mUse);
    const int socket = mSocket.load();
    if (socket == -1) {
        log_closed_read();
        return -1;
    }
    if (size == 0) {
        QLTLogging::LogInfo(mPrefix + "Invalid buffer size on Read");
        return -1;
    }
    ssize_t result = -1;
    // No deadline applies to this read: it waits until bytes come, the peer hangs up or this side
    // closes. The peer's hang-up gives recv's 0, a local close leaves -1.
    if (mCloseHelper->Poll(-1) >= 1) {
        do {
            result = ::recv(socket, buffer, size, MSG_NOSIGNAL);
        } while (result < 0 && errno == EINTR);
    }
    QLTLogging::LogVerbose(QLTLogEntry() << mPrefix << "Read " << static_cast<long>(result) << " byte(s)");
    return result;
}

// Sets one deadline that the following ReadNBytes calls share, so an answer read in pieces gets
// one time-out in total: with 1000 ms, a header that took 700 ms leaves 300 ms for the body.
// Reading does not clear it, so it has to be set anew for each answer.
void StreamCommunicator::StartAnswerBy(const Deadline& deadline)
{
    std::lock_guard lock(mReadMutex);
    mAnswerDeadline = DeadlineIn(mReadTimeout);
    if (deadline && (!mAnswerDeadline || *deadline < *mAnswerDeadline)) {
        mAnswerDeadline = deadline;
    }
}

std::vector<std::uint8_t> StreamCommunicator::ReadNBytes(std::size_t count, bool peek)
{
    std::unique_lock lock(mReadMutex, std::defer_lock);
    // A peek skips the read mutex, because a reader may hold it through a long wait and a peek
    // must return at once.
    if (!peek) {
        lock.lock();
    }
    std::shared_lock in_use(mUse);
    const int socket = mSocket.load();
    if (socket == -1) {
        log_closed_read();
        return {};
    }
    // The full count is allocated before a byte has come, so callers must bound a length taken
    // from a message. A count of 0 skips the loop and returns empty.
    std::vector<std::uint8_t> result(count);
    if (!peek) {
        QLTLogging::LogVerbose(QLTLogEntry() << mPrefix << "Trying to read " << static_cast<long>(count)
                                             << " byte(s)");
    }
    // One deadline for the whole read (or answer): a time-out that every
    // byte restarted would let a peer that trickles hold the reader for
    // ever. A negative time-out waits without end.
    std::optional<std::chrono::steady_clock::time_point> deadline = mAnswerDeadline;
    if (!deadline && mReadTimeout >= 0) {
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mReadTimeout);
    }
    std::size_t received = 0;
    while (received < count) {
        int wait_ms = -1;
        if (peek) {
            wait_ms = 0;
        } else if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
            wait_ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
        }
        // Past the deadline only what is there already is taken.
        const int ready = mCloseHelper->Poll(wait_ms);
        if (ready >= 1) {
            ssize_t got = 0;
            do {
                got = ::recv(socket, result.data() + received, count - received, MSG_NOSIGNAL | (peek ? MSG_PEEK : 0));
            } while (got < 0 && errno == EINTR);
            if (got == 0) {
                QLTLogging::LogInfo(mPrefix + "EOF received (socket closed from other end)");
                break;
            }
            if (got < 0) {
                QLTLogging::LogWarning(mPrefix + "Error in reading socket");
                break;
            }
            received += static_cast<std::size_t>(got);
            if (peek) {
                break; // a peek sees the same bytes again: one look is all it gets
            }
        } else if (ready < 0) {
            QLTLogging::LogInfo(mPrefix + "Socket closed");
            break;
        } else {
            if (!peek) {
                QLTLogging::LogInfo(mPrefix + "Read timeout");
            }
            break;
        }
    }
    // Time-out, hang-up, error and local close all end here with a shorter result, 3 bytes out of
    // 8 for instance; its size is the only sign the caller gets.
    result.resize(received);
    if (!peek) {
        QLTLogging::LogVerbose(QLTLogEntry() << mPrefix << "Read " << static_cast<long>(received) << " byte(s)");
    }
    return result;
}

// Runs in the calling thread until the connection ends, so the communicator has to outlive the
// call. The callback runs at most once per call, and not for a local Disconnect.
void StreamCommunicator::MonitorConnection()
{
    if (!mMonitoring) {
        QLTLogging::LogVerbose(mPrefix + "cannot start connection monitoring, callback is null");
        return;
    }
    QLTLogging::LogVerbose(mPrefix + "Connection monitoring started");
    // Watches for the peer's hang-up only: answer bytes waiting for their
    // reader neither wake the monitor nor need the read lock.
    while (mRunning) {
        int ready = 0;
        {
            // Released before mClosed runs below: a callback that calls Disconnect takes mUse
            // exclusively and would wait for ever on this thread's own shared lock.
            std::shared_lock in_use(mUse);
            ready = mCloseHelper->Poll(monitor_interval_ms, POLLRDHUP);
        }
        if (ready == 0) {
            continue;
        }
        QLTLogging::LogVerbose(mPrefix + "Socket closed");
        if (ready > 0 && mRunning && IsOpen()) {
            mClosed();
        }
        return;
    }
}

// The user id the server must run as: the environment variable if it holds a plain decimal number,
// else 0 for root. "1000" gives 1000; "1000x", "-1" and an empty value all give 0.
uid_t UnixStreamClientConnector::DefaultServerUid()
{
    if (const char* text = std::getenv("NX_QUERY_SERVER_UID"); text != nullptr && *text != '\0') {
        unsigned long value = 0;
        const char* end = text + std::strlen(text);
        const auto [last, error] = std::from_chars(text, end, value);
        // from_chars stops at the first non-digit without an error, so `last == end` is what
        // rejects trailing text; the last test keeps a larger number from wrapping in the cast.
        if (error == std::errc{} && last == end && value <= static_cast<uid_t>(-1)) {
            return static_cast<uid_t>(value);
        }
        // A mistyped setting must not widen whom we trust.
        QLTLogging::LogError(std::string("Ignoring NX_QUERY_SERVER_UID that is not a user id: ") + text);
    }
    return 0;
}

UnixStreamClientConnector::UnixStreamClientConnector(const std::string& path, std::function<void()> closed,
                                                     int read_timeout_ms, const std::string& name)
    : mName(name),
      mReadTimeout(read_timeout_ms),
      mPrefix(name + "Connector: "),
      mClosed(std::move(closed)),
      mServerUid(DefaultServerUid())
{
    mAddress.sun_family = AF_UNIX;
    std::strncpy(mAddress.sun_path, path.c_str(), sizeof mAddress.sun_path - 1);
    QLTLogging::LogDebug(mPrefix + "New connector: " + path);
}

UnixStreamClientConnector::UnixStreamClientConnector(const std::string& path, int read_timeout_ms,
                                                     const std::string& name)
    : UnixStreamClientConnector(path, nullptr, read_timeout_ms, name)
{
}

std::shared_ptr<StreamCommunicatorIf> UnixStreamClientConnector::EstablishConnectionBy(const Deadline& deadline)
{
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        QLTLogging::LogError(mPrefix + "Socket creation failed.");
        return nullptr;
    }
    // A server that accepts nothing (its backlog full) is given up like one
    // that is not there, within the read time-out and at most a second.
    // And never past the caller's deadline: its wait for its turn took the
    // rest.
    int connect_ms = mReadTimeout > 0 ? std::min(mReadTimeout, max_connect_ms) : max_connect_ms;
    // With a read time-out of 5000 ms connect_ms is 1000 here, with 300 ms it is 300, and with 0
    // or less 1000; the deadline can only shorten it, down to 0 once it has passed.
    if (deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
        connect_ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, connect_ms));
    }
    const int failure = nx::security::connect_within(socket, reinterpret_cast<const sockaddr*>(&mAddress),
                                                     sizeof mAddress, std::chrono::milliseconds(connect_ms));
    const int result = failure == 0 ? 0 : -1;
    if (result != 0) {
        QLTLogging::LogError(QLTLogEntry() << mPrefix << "Connection failed, code:  " << result);
        ::close(socket);
        return nullptr;
    }
    ucred server{};
    socklen_t size = sizeof server;
    // The kernel reports these credentials, not the server. The check stands before a communicator
    // exists, so no request bytes go to a server under another uid; a failed lookup refuses as
    // well.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &server, &size) != 0 || server.uid != mServerUid) {
        QLTLogging::LogError(QLTLogEntry() << mPrefix << "Server refused, it runs as uid "
                                           << static_cast<unsigned int>(server.uid) << " instead of "
                                           << static_cast<unsigned int>(mServerUid));
        ::close(socket);
        return nullptr;
    }
    QLTLogging::LogDebug(QLTLogEntry() << mPrefix << "Connection opened. Socket: " << socket);
    const std::string communicator_name = mName + "Communicator: ";
    if (mClosed) {
        mCommunicator = std::make_shared<StreamCommunicator>(socket, mReadTimeout, mClosed, communicator_name);
    } else {
        mCommunicator = std::make_shared<StreamCommunicator>(socket, mReadTimeout, communicator_name);
    }
    // The connector and the caller share this object. Connecting again replaces the connector's
    // reference, while an earlier communicator lives on as long as a caller holds it.
    return mCommunicator;
}

void StreamClientConnectorIf::Disconnect()
{
    if (mCommunicator) {
        mCommunicator->Disconnect();
        mCommunicator.reset();
    }
}

ssize_t StreamClientConnectorIf::Read(void* buffer, std::size_t size)
{
    // Before a connection and after Disconnect there is no communicator, and this and the calls
    // below answer as a closed connection would.
    return mCommunicator ? mCommunicator->Read(buffer, size) : -1;
}

std::vector<std::uint8_t> StreamClientConnectorIf::ReadNBytes(std::size_t count)
{
    return mCommunicator ? mCommunicator->ReadNBytes(count) : std::vector<std::uint8_t>{};
}

ssize_t StreamClientConnectorIf::Write(const std::vector<std::uint8_t>& data)
{
    return mCommunicator ? mCommunicator->Write(data) : -1;
}

ssize_t StreamClientConnectorIf::Write(const void* buffer, std::size_t size)
{
    return mCommunicator ? mCommunicator->Write(buffer, size) : -1;
}

int StreamClientConnectorIf::Poll(int timeout_ms)
{
    return mCommunicator ? mCommunicator->Poll(timeout_ms) : -1;
}

int StreamClientConnectorIf::GetProcessCredentials(ucred& credentials)
{
    return mCommunicator ? mCommunicator->GetProcessCredentials(credentials) : -1;
}

bool StreamClientConnectorIf::IsOpen()
{
    return mCommunicator ? mCommunicator->IsOpen() : false;
}

} // namespace mbrt_socket
