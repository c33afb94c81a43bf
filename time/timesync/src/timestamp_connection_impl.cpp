/*
 * Keeps a UNIX stream connection on which 8-byte offsets travel both ways. The path constructor
 * connects, checks who serves the socket, waits for a first offset and then starts the receive
 * thread; the descriptor constructor starts that thread at once. The thread joins the bytes it
 * reads into offsets for the callback, while send() writes from the caller's thread. Both use the
 * descriptor without holding m_mutex but register under it: shutdown() wakes them, and
 * close_when_unused() closes the descriptor once the last has left.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "ara/log/logging.h"
#include "nx/security/connect_within.h"
#include "offset_reader.h"
#include "oz/plk/wait/poll_within.h"
#include "oz/tsyn/common/sys_call_wrapper.h"
#include "oz/tsyn/common/timestamp_connection.h"

namespace oz::tsyn::common {

namespace {

// get_uds_filelocation() looks for the directory but returns the full socket path, so each
// directory here must stay the folder of its path below.
constexpr const char* normal_directory = "/var/run/adaptive/ara_TSyn";
constexpr const char* alternative_directory = "/tmp";
// Never destroyed, as the stored location below: a connection made while
// exit() destroys the statics still finds them.
const std::string& normal_path = *new const std::string("/var/run/adaptive/ara_TSyn/tsyn_offset.socket");
const std::string& alternative_path = *new const std::string("/tmp/tsyn_offset.socket");
// Leaves room for the ending zero in sun_path, which holds 108 bytes on Linux.
constexpr std::size_t max_path_length = 106;
constexpr auto initial_wait = std::chrono::seconds(1);
// Limits only the wait in shutdown(); the destructor afterwards waits for the receive thread
// without a limit.
constexpr auto loop_end_wait = std::chrono::milliseconds(100);
// How long a send waits for room in the socket: a daemon that stopped
// reading must not hold the application's thread without end.
constexpr auto send_wait = std::chrono::seconds(1);

// Empty means that no path was set and get_uds_filelocation() chooses one.
std::string& stored_location()
{
    static std::string& location = *new std::string;
    return location;
}

ara::log::Logger& location_logger()
{
    return ara::log::CreateLogger("TYFL", "time synchronization timestamp connection file location");
}

// Repeats a call for as long as a signal interrupts it, with no limit of its own. The error is
// asked for only after -1, and errno is left for the caller to read.
template <typename Call>
auto retry_on_eintr(Sys_Call_Wrapper& wrapper, Call call)
{
    for (;;) {
        const auto result = call();
        if (result != -1 || wrapper.get_errno() != EINTR) {
            return result;
        }
    }
}

// One offset sent without blocking; on a full socket the room is waited for
// until `deadline` (a point in time: signals do not stretch it), then the
// send fails with ETIMEDOUT. -1 with the error in errno, as send(2).
long send_until(Sys_Call_Wrapper& wrapper, int fd, const std::int64_t& value,
                std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // MSG_DONTWAIT turns a full socket into EAGAIN instead of a block that the deadline could
        // not end. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE, which by
        // default ends the process.
        const long result = retry_on_eintr(
            wrapper, [&] { return wrapper.send(fd, &value, sizeof(value), MSG_NOSIGNAL | MSG_DONTWAIT); });
        const int error = result == -1 ? wrapper.get_errno() : 0;
        if (result != -1 || (error != EAGAIN && error != EWOULDBLOCK)) {
            // Written back because the caller reads errno directly, not through the wrapper.
            errno = error;
            return result;
        }
        // Once there is room the loop tries the send again, since another sender may have taken
        // the room first. The deadline stays the same: if that happens after 400 ms of a
        // one-second wait, 600 ms are left.
        pollfd watched{fd, POLLOUT, 0};
        const int ready = oz::plk::wait::poll_until(
            [&](pollfd* entries, nfds_t count, int wait_ms) {
                const int polled = wrapper.poll(entries, count, wait_ms);
                errno = polled == -1 ? wrapper.get_errno() : 0;
                return polled;
            },
            &watched, 1, deadline);
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (ready == -1) {
            return -1;
        }
    }
}

// In a folder that everyone may write (as /tmp), any local user can serve
// offsets under the expected name: only a daemon of root or of our own user
// is taken there.
bool trusted_server(Sys_Call_Wrapper& wrapper, int fd, const std::string& socket_path)
{
    const auto slash = socket_path.find_last_of('/');
    // The folder whose mode decides: "a.socket" gives ".", "/a.socket" gives "/" and
    // "/tmp/a.socket" gives "/tmp".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : socket_path.substr(0, slash);
    struct stat status {};
    // A folder that cannot be examined counts as a refusal, as does a peer whose user cannot be
    // read below.
    if (wrapper.stat(folder.c_str(), &status) != 0) {
        return false;
    }
    if ((status.st_mode & S_IWOTH) == 0) {
        return true;
    }
    // The kernel supplies the peer's user for the connected socket, so the answer does not depend
    // on anything the server sends. This needs the connection to exist, hence the check after the
    // connect.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return false;
    }
    return peer.uid == 0 || peer.uid == ::getuid();
}

} // namespace

Timestamp_Connection_Impl::Timestamp_Connection_Impl(const std::string& socket_path, Callback receive_callback)
    : m_logger(ara::log::CreateLogger("TYTC", "time synchronization timestamp connection"))
{
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::Timestamp_Connection_Impl() Entry (for not already opened "
                             "connection)";
    if (!receive_callback) {
        m_logger.LogError() << "invalid receive callback passed to timestamp connection";
        throw std::runtime_error("invalid receive callback passed to timestamp connection");
    }
    receive_callback(std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and at most 106 bytes are copied, so the path always ends in a
    // zero.
    std::memcpy(address.sun_path, socket_path.data(), std::min(socket_path.size(), max_path_length));

    m_wrapper = get_sys_call_wrapper();
    m_fd = m_wrapper->socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd == -1) {
        m_logger.LogFatal() << "Unable to create socket " << socket_path;
        throw std::runtime_error("Unable to create socket '" + socket_path);
    }
    // A daemon that accepts nothing (its backlog full) is given up like one
    // that is not there, within the wait for the first offset, however
    // often signals interrupt the connect.
    const int connected = nx::security::connect_within(m_fd, initial_wait, [&] {
        // Hands back 0 or the error number rather than -1, with the error read through the wrapper
        // so that a replaced wrapper can supply it.
        return m_wrapper->connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0
            ? 0
            : m_wrapper->get_errno();
    });
    const bool trusted = connected == 0 && trusted_server(*m_wrapper, m_fd, socket_path);
    if (!trusted) {
        if (connected != 0) {
            m_logger.LogError() << "Unable to connect socket " << socket_path;
        } else {
            m_logger.LogError() << "Refusing the offset server on " << socket_path
                                << ": its folder is open to everyone and its user is neither root nor ours";
        }
        m_logger.LogWarn() << "Initializing without a connection to the offset distribution server.";
        // Closes the descriptor at once, as neither a receive thread nor a sender exists yet. The
        // object stays usable: send() returns false and invalid() returns true.
        shutdown();
        receive_callback(std::chrono::nanoseconds(0));
        return;
    }
    try {
        wait_for_inital_value(receive_callback);
    } catch (const std::exception& error) {
        m_logger.LogFatal() << "Unable to receive initial offset value. " << error.what();
        // The destructor does not run for an object whose constructor throws, so the descriptor
        // has to be closed here.
        shutdown();
        throw std::exception();
    }
    // Started only after the first offset has been read whole: two readers on one socket would
    // share out the bytes of an offset between them.
    start_receiving(receive_callback);
    m_logger.LogInfo() << "Timestamp connection started fd " << m_fd << " and socket " << socket_path;
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::Timestamp_Connection_Impl() Exit (for not already opened "
                             "connection)";
}

// Until m_fd is set, a throw leaves the descriptor with the caller; from then on the connection
// closes it. Unlike the path constructor, this one delivers no minimum value and does not wait:
// the first offset reaches the callback on the receive thread.
Timestamp_Connection_Impl::Timestamp_Connection_Impl(int fd, Callback receive_callback)
    : m_logger(ara::log::CreateLogger("TYTC", "time synchronization timestamp connection"))
{
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::Timestamp_Connection_Impl() Entry (for already opened "
                             "connection)";
    m_wrapper = get_sys_call_wrapper();
    if (!receive_callback) {
        m_logger.LogError() << "invalid receive callback passed to timestamp connection";
        throw std::runtime_error("invalid receive callback passed to timestamp connection");
    }
    if (fd < 0) {
        m_logger.LogError() << "invalid file descriptor passed to timestamp connection";
        throw std::runtime_error("invalid file descriptor passed to timestamp connection");
    }
    m_fd = fd;
    start_receiving(receive_callback);
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::Timestamp_Connection_Impl() Exit (for already opened "
                             "connection)";
}

Timestamp_Connection_Impl::~Timestamp_Connection_Impl()
{
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::~Timestamp_Connection_Impl()";
    // Wakes the receive thread, but does not wait for sends on other threads: those must have
    // returned before the object is destroyed.
    shutdown();
    // Ends once the shutdown has woken the loop's receive and the callback
    // under way has returned: the library's callbacks store an atomic.
    if (m_receive_future.valid()) {
        m_receive_future.wait();
    }
    // Released only after the wait, because the receive loop works with a plain reference to the
    // wrapper.
    m_wrapper.reset();
}

void Timestamp_Connection_Impl::start_receiving(const Callback& callback)
{
    std::lock_guard lock(m_mutex);
    // Set before the thread exists, so a shutdown() that comes before the thread's first step
    // already leaves the descriptor open for it. The lock also holds the thread at its own first
    // lock until m_receive_future is stored.
    m_loop_running = true;
    m_receive_future = std::async(std::launch::async, &Timestamp_Connection_Impl::receive_loop, this, callback);
}

// Reads one whole offset on the calling thread and passes it to the callback, or throws. It reads
// m_fd without the lock, so it must run before the receive thread starts.
void Timestamp_Connection_Impl::wait_for_inital_value(const Callback& callback)
{
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::wait_for_inital_value() Entry";
    Offset_reader reader;
    const auto deadline = std::chrono::steady_clock::now() + initial_wait;
    for (;;) {
        // Rounded up, so that 0.3 ms left becomes a poll of 1 ms; rounded down it would be 0 and
        // end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("timeout while receiving initial value");
        }
        pollfd watched{m_fd, POLLIN, 0};
        // An interrupted poll goes on for the time left, not for all of it.
        const int ready = m_wrapper->poll(&watched, 1, static_cast<int>(left.count()));
        if (ready == -1 && m_wrapper->get_errno() == EINTR) {
            continue;
        }
        if (ready == -1) {
            throw std::runtime_error("select error while receive initial value: " +
                                     std::to_string(m_wrapper->get_errno()));
        }
        // No data in time: the check at the top of the loop decides whether the deadline has
        // really passed.
        if (ready == 0) {
            continue;
        }
        const long received = retry_on_eintr(
            *m_wrapper, [&] { return m_wrapper->recv(m_fd, reader.write_position(), reader.missing(), 0); });
        if (received == 0) {
            // The daemon closed before a whole offset: nothing more can come.
            throw std::runtime_error("connection closed while receiving initial value");
        }
        if (received < 0) {
            throw std::runtime_error("receive error while receive initial value: " +
                                     std::to_string(m_wrapper->get_errno()));
        }
        // An offset may come in pieces: after 3 bytes the reader holds them and the loop polls
        // again for the other 5, still within the same deadline.
        if (const auto offset = reader.commit(static_cast<std::size_t>(received))) {
            m_logger.LogVerbose() << "Timestamp_Connection_Impl::wait_for_inital_value() Received new offset"
                                  << static_cast<std::int64_t>(offset->count());
            callback(*offset);
            m_logger.LogVerbose() << "Timestamp_Connection_Impl::wait_for_inital_value() Exit";
            return;
        }
    }
}

// Body of the receive thread. However it ends, it calls loop_ended() last, which gives up the
// descriptor and lets a waiting shutdown() go on.
void Timestamp_Connection_Impl::receive_loop(Timestamp_Connection_Impl* connection, Callback callback)
{
    auto& logger = connection->m_logger;
    auto& wrapper = *connection->m_wrapper;
    int fd = -1;
    {
        std::lock_guard lock(connection->m_mutex);
        // Lets shutdown() recognise a call from this thread, for instance when the peer has
        // closed, and skip the wait for the loop's end.
        connection->m_receive_thread = std::this_thread::get_id();
        fd = connection->m_fd;
    }
    logger.LogVerbose() << "Timestamp_Connection_Impl::receive_loop() Entry";
    Offset_reader reader;
    try {
        // The descriptor stays open until loop_ended(): shutdown() only shuts
        // it down, which wakes the recv here.
        while (!connection->m_shut_down.load()) {
            const long received =
                retry_on_eintr(wrapper, [&] { return wrapper.recv(fd, reader.write_position(), reader.missing(), 0); });
            logger.LogVerbose() << "Timestamp_Connection_Impl::receive_loop() Received amout of bytes:"
                                << static_cast<std::int64_t>(received);
            // Covers a closed peer, a receive error and the wake-up by shutdown() alike. After the
            // call m_shut_down is set, so the loop condition ends the loop; bytes of an unfinished
            // offset are dropped.
            if (received <= 0) {
                logger.LogVerbose() << "Timestamp_Connection_Impl::receive_loop() 0 bytes received. Invoke shutdown.";
                connection->shutdown();
                continue;
            }
            if (const auto offset = reader.commit(static_cast<std::size_t>(received))) {
                logger.LogVerbose() << "Timestamp_Connection_Impl::receive_loop() Received new offset"
                                    << static_cast<std::int64_t>(offset->count());
                // Runs without m_mutex, so the callback may call send() or shutdown(). A callback
                // that does not return keeps the destructor waiting.
                callback(*offset);
            }
        }
    } catch (...) {
        // An exception from the callback also ends the connection. Rethrown, it is kept in
        // m_receive_future, whose wait() in the destructor does not throw it again.
        connection->shutdown();
        connection->loop_ended();
        throw;
    }
    logger.LogVerbose() << "Timestamp_Connection_Impl::receive_loop() Exit";
    connection->loop_ended();
}

void Timestamp_Connection_Impl::close_when_unused()
{
    // Called by each party that might be the last user. With the loop and one send still active at
    // shutdown, the first to leave finds the other registered and does nothing; the second closes.
    if (m_shut_down && !m_loop_running && m_senders == 0 && m_fd >= 0) {
        if (m_wrapper->close(m_fd) == -1) {
            m_logger.LogError() << "Timestamp_Connection_Impl::shutdown() File descriptor close failed. errno: "
                                << m_wrapper->get_errno();
        }
        m_logger.LogInfo() << "Shut down timestamp connection fd " << m_fd;
        // Marks the descriptor as gone even when the close failed, so a later call cannot close a
        // number that the process may have given out again.
        m_fd = -1;
    }
}

void Timestamp_Connection_Impl::loop_ended()
{
    std::lock_guard lock(m_mutex);
    m_loop_running = false;
    close_when_unused();
    // Notified after the close, still under the lock, so a shutdown() that wakes here finds m_fd
    // already at -1.
    m_loop_done.notify_all();
}

bool Timestamp_Connection_Impl::send(const std::chrono::nanoseconds& offset)
{
    const std::int64_t value = offset.count();
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::send() Entry. Timestamp: " << value;
    bool sent = false;
    {
        std::unique_lock lock(m_mutex);
        if (m_shut_down || m_fd < 0) {
            lock.unlock();
            m_logger.LogWarn() << "Timestamp_Connection_Impl::send() Send failed because shutdown was invoked";
            return false;
        }
        // The send may wait for a daemon that stopped reading, at most
        // send_wait: not under the lock, which every other call takes. The
        // descriptor stays open while a send uses it; shutdown wakes the
        // send.
        const int fd = m_fd;
        // Registers this send, so that close_when_unused() keeps the descriptor open while the
        // lock is released.
        ++m_senders;
        lock.unlock();
        const long result = send_until(*m_wrapper, fd, value, std::chrono::steady_clock::now() + send_wait);
        // Read at once, before the lock, the close and the log output can change errno.
        const int error = result == -1 ? errno : 0;
        lock.lock();
        --m_senders;
        // If shutdown() ran during the send and the receive loop has ended, this send may be the
        // last user and then closes the descriptor.
        close_when_unused();
        lock.unlock();
        if (result == -1) {
            m_logger.LogWarn() << "Timestamp_Connection_Impl::send() Send failed. errno: " << error;
            // Called with the lock released, since shutdown() takes the same mutex. One failed
            // send ends the connection in both directions.
            shutdown();
        } else {
            sent = true;
        }
    }
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::send() Exit";
    return sent;
}

bool Timestamp_Connection_Impl::invalid()
{
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::invalid() Entry";
    bool result = true;
    {
        std::lock_guard lock(m_mutex);
        // Asks about the thread, not about m_shut_down: after a shutdown() whose wait ran out, the
        // result stays false until the loop has really ended.
        result = !m_loop_running;
    }
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::invalid() Exit. Invalid status: " << result;
    return result;
}

void Timestamp_Connection_Impl::shutdown()
{
    std::unique_lock lock(m_mutex);
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::shutdown() Entry";
    // Only the first call does the work. A later one returns without waiting, even while the first
    // still waits for the loop, since that wait releases the mutex.
    if (!m_shut_down.exchange(true)) {
        if (m_fd >= 0) {
            // Wakes a receive that blocks and a send that waits for room, yet keeps the descriptor
            // number reserved until the close.
            m_wrapper->shutdown(m_fd, SHUT_RDWR);
        }
        const bool on_receive_thread = m_loop_running && m_receive_thread == std::this_thread::get_id();
        // The wait releases the mutex, which loop_ended() needs to report the end. On the receive
        // thread itself it would only run into the time limit, as the loop cannot end before this
        // call returns.
        if (m_loop_running && !on_receive_thread &&
            !m_loop_done.wait_for(lock, loop_end_wait, [this] { return !m_loop_running; })) {
            m_logger.LogVerbose() << "Timestamp_Connection_Impl::shutdown() Timeout when waiting receive loop thread "
                                     "ending";
        }
        // While the receive thread or a send still uses the descriptor, the
        // last of them closes it on its way out, never before.
        close_when_unused();
    }
    m_logger.LogVerbose() << "Timestamp_Connection_Impl::shutdown() Exit";
}

const std::string& Timestamp_Connection_Impl::get_uds_filelocation()
{
    if (!stored_location().empty()) {
        // A reference to the stored string itself: a later set_uds_filelocation() changes what the
        // caller sees through it.
        return stored_location();
    }
    auto& logger = location_logger();
    logger.LogVerbose() << "Timestamp_Connection_Impl::get_uds_filelocation()";
    const auto wrapper = get_sys_call_wrapper();
    struct stat status {};
    // Only the directory is looked for, not the socket in it, so the normal path is chosen even
    // when no daemon serves it yet.
    if (wrapper->stat(normal_directory, &status) == 0) {
        logger.LogInfo() << "Timestamp_Connection_Impl::get_uds_filelocation() Use normal path:" << normal_path;
        return normal_path;
    }
    if (wrapper->stat(alternative_directory, &status) == 0) {
        logger.LogInfo() << "Timestamp_Connection_Impl::get_uds_filelocation() Use alternative path:"
                         << alternative_path;
        return alternative_path;
    }
    logger.LogError() << "Timestamp_Connection_Impl::get_uds_filelocation() " << normal_directory << " and "
                      << alternative_directory << " are not accessible";
    throw std::runtime_error("/var/run/adaptive/ara_TSyn and /tmp are not accessible");
}

void Timestamp_Connection_Impl::set_uds_filelocation(std::string path)
{
    location_logger().LogDebug() << "Timestamp_Connection_Impl::set_uds_filelocation() uds file location:" << path;
    // Affects only later calls of get_uds_filelocation(); connections already made keep their
    // socket.
    stored_location() = std::move(path);
}

} // namespace oz::tsyn::common
