/*
 * Moves message texts over UNIX stream sockets and makes one blocking call out of a request and
 * its answer. connect_client_socket() yields a non-blocking descriptor that the caller then owns.
 * request_reply() throws away old input on it, writes one frame and polls until a Frame_reader has
 * at least one whole text or the deadline passes. Failed system calls mostly become
 * std::system_error, breaches of the protocol the project's own exceptions. Answers are not
 * matched to requests by number, so a connection can carry only one exchange at a time.
 */
#include "ara/exec/transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "oz/plk/wait/poll_within.h"

namespace ara::exec {
namespace {

// Fills the caller's own pointer, so the returned reference stays valid for as long as that
// pointer holds the object: in the functions below, until they return.
io::Io_wrapper_interface& ensure(Io& io)
{
    if (!io) {
        io = std::make_unique<io::Io_wrapper>();
    }
    return *io;
}

std::system_error system_failure(int error, const std::string& text)
{
    return std::system_error(error, std::system_category(), text);
}

std::string error_text(int error) { return std::strerror(error); }

// The wrapper's poll as the deadline poll calls it, its error in errno.
auto poll_of(io::Io_wrapper_interface& io)
{
    return [&io](pollfd* entries, nfds_t count, int wait_ms) {
        const int result = io.poll(entries, count, wait_ms);
        if (result < 0) {
            // An implementation of the interface may fail without touching errno, so the error it
            // recorded is copied there.
            errno = io.get_errno();
        }
        return result;
    };
}

// "a\0\0b\0" gives "a" and "b": the empty frame is skipped. Bytes after the last NUL are not
// returned, which is why read_messages() first checks that the data end with one.
std::vector<std::string> split_frames(const char* data, std::size_t size)
{
    std::vector<std::string> texts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            if (i > start) {
                texts.emplace_back(data + start, i - start);
            }
            start = i + 1;
        }
    }
    return texts;
}

} // namespace

File_cleanup::~File_cleanup()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::vector<std::string> Frame_reader::read(int fd, io::Io_wrapper_interface& io)
{
    char buffer[max_frame_size];
    const ssize_t count = io.read(fd, buffer, sizeof buffer);
    if (count < 0) {
        const int error = io.get_errno();
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            return {};
        }
        throw system_failure(error, "read_messages: read() call failed: " + error_text(error));
    }
    // An empty result alone does not tell a quiet socket from a closed one; callers ask closed()
    // for that. An unfinished frame stays in m_carry and still shows in pending().
    if (count == 0) {
        m_closed = true;
        return {};
    }
    return feed(buffer, static_cast<std::size_t>(count));
}

// Fed "ab" and then "c\0d", the first call returns nothing and keeps "ab"; the second returns
// "abc" and keeps "d".
std::vector<std::string> Frame_reader::feed(const char* data, std::size_t size)
{
    std::vector<std::string> texts;
    const char* end = data + size;
    const char* cursor = data;
    while (cursor < end) {
        const auto* nul = static_cast<const char*>(std::memchr(cursor, '\0', static_cast<std::size_t>(end - cursor)));
        if (nul == nullptr) {
            m_carry.append(cursor, end);
            break;
        }
        m_carry.append(cursor, nul);
        if (!m_carry.empty()) {
            texts.push_back(std::move(m_carry));
        }
        // A moved-from string has an unspecified value, so it is emptied explicitly before the
        // next frame.
        m_carry.clear();
        cursor = nul + 1;
    }
    // 4095 bytes may still wait, since their NUL makes 4096; from 4096 on the frame can no longer
    // fit. After the throw the reader holds nothing of it, and the next bytes begin a new frame.
    if (m_carry.size() >= max_frame_size) {
        m_carry.clear();
        throw Execution_manager_internal_error("read_messages: frame longer than 4096 bytes");
    }
    return texts;
}

std::string construct_full_filename(const std::string& default_dir, const std::string& file_name, const char* env_var)
{
    // Checked even when the environment variable goes on to replace the folder.
    if (default_dir.empty() || default_dir.back() != '/') {
        throw Execution_manager_config_error("construct_full_filename: Default dir must end with '/': " + default_dir);
    }
    std::string dir = default_dir;
    // A variable that is set but does not name an existing folder is an error; there is no falling
    // back to default_dir.
    if (const char* value = std::getenv(env_var); value != nullptr) {
        struct stat info {};
        if (::stat(value, &info) != 0) {
            throw Execution_manager_config_error(std::string("Error: stat() failed for ") + env_var + "=" + value);
        }
        if (!S_ISDIR(info.st_mode)) {
            throw Execution_manager_config_error(std::string("Error: ") + env_var + "=" + value +
                                                 " is not a directory");
        }
        dir = value;
        // "/tmp/em" becomes "/tmp/em/", so that the file name does not run into the folder's name.
        if (dir.empty() || dir.back() != '/') {
            dir += '/';
        }
    }
    return dir + file_name;
}

int connect_client_socket(const std::string& socket_file, Io io_holder)
{
    auto& io = ensure(io_holder);
    const auto path = construct_full_filename(default_socket_dir, socket_file, socket_dir_variable);
    // The memcpy below relies on this bound: 107 bytes leave the last byte of the zeroed sun_path
    // as the terminating NUL.
    if (path.size() > max_socket_path) {
        throw Execution_manager_config_error("connect_client_socket: socket name too long (max=" +
                                             std::to_string(max_socket_path) + "): " + path.substr(0, 50) + "...");
    }
    // Not inherited by programs the client runs: the connection stands for
    // this process alone.
    const int fd = io.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = io.get_errno();
        throw system_failure(error, "socket() call failed: " + error_text(error));
    }
    // Closes the descriptor when one of the steps below throws.
    File_cleanup guard(fd);
    // Non-blocking before the connect: a connect to a listener whose backlog
    // is full (execmand stalled, or a flood of other clients) then fails at
    // once with EAGAIN instead of waiting for as long as it stays full; it
    // is tried again until the deadline.
    const int flags = io.fcntl(fd, F_GETFL, 0);
    if (flags == -1) {
        throw system_failure(io.get_errno(), "fcntl(F_GETFL," + path + ") failed");
    }
    // F_SETFL replaces the status flags as a set, so O_NONBLOCK is added to those just read.
    if (io.fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
        throw system_failure(io.get_errno(), "fcntl(F_SETFL, O_NONBLOCK" + path + ") failed");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connect_deadline_ms);
    while (io.connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = io.get_errno();
        // Only a full backlog is worth another try; a missing socket file or a refused connection
        // throws at once. The deadline is looked at after a failed try, so at least one connect is
        // made.
        if (error != EAGAIN || std::chrono::steady_clock::now() >= deadline) {
            throw system_failure(error, "connect(" + path + ") failed");
        }
        // Without descriptors poll() is just a pause of 10 ms. Its result does not matter: an
        // early end only brings the next try forward.
        io.poll(nullptr, 0, connect_retry_ms);
    }
    // Released only now that nothing more can throw; from here on the caller has to close the
    // descriptor.
    guard = -1;
    return fd;
}

namespace {

// Returns the events and puts the number of ready descriptors in ready; after a time-out both are
// 0.
short poll_one(int fd, int timeout_ms, io::Io_wrapper_interface& io, int& ready)
{
    // poll() ignores a negative descriptor and would just wait out the time.
    if (fd < 0) {
        throw Execution_manager_internal_error("is_input_available(): negative file descriptor");
    }
    pollfd entry{fd, POLLIN, 0};
    // A signal that ends the wait early is no failure: the wait goes on for
    // what is left of its time (none with a negative time-out), never for
    // the whole time afresh.
    ready = oz::plk::wait::poll_within(poll_of(io), &entry, 1, timeout_ms);
    if (ready < 0) {
        const int error = io.get_errno();
        throw system_failure(error, "poll() call failed: " + error_text(error));
    }
    return entry.revents;
}

} // namespace

void wait_for_input_available(int fd, int timeout_ms, const std::string& what, Io io_holder)
{
    int ready = 0;
    poll_one(fd, timeout_ms, ensure(io_holder), ready);
    // Hang-up and error events count as ready too and are left for the following read to find.
    if (ready == 0) {
        throw Execution_manager_internal_error("Timed out when waiting for " + what);
    }
}

bool is_input_available(int fd, int timeout_ms, Io io_holder)
{
    int ready = 0;
    const short events = poll_one(fd, timeout_ms, ensure(io_holder), ready);
    // Tested before POLLIN, so a hang-up throws even if unread bytes are still waiting.
    if ((events & POLLHUP) != 0) {
        throw Execution_manager_internal_error("poll() returned POLLHUP");
    }
    if ((events & POLLERR) != 0) {
        throw Execution_manager_internal_error("poll() returned POLLERR");
    }
    if ((events & POLLNVAL) != 0) {
        throw Execution_manager_internal_error("poll() returned POLLNVAL");
    }
    return ready > 0 && (events & POLLIN) != 0;
}

std::string read_single_message_str(int fd, std::uint64_t buffer_size, Io io_holder)
{
    auto& io = ensure(io_holder);
    if (buffer_size < 2) {
        throw Execution_manager_internal_error("read_single_message_str: socket read operation incomplete");
    }
    std::string buffer(buffer_size, '\0');
    // Reads one byte less than the buffer holds: the last one stays NUL, and c_str() below finds
    // an end even when the data carry none.
    const ssize_t count = io.read(fd, buffer.data(), buffer_size - 1);
    if (count < 0) {
        const int error = io.get_errno();
        throw system_failure(error, "read_single_message_str: read() call failed: " + error_text(error));
    }
    // The shortest message is one character and its NUL. A closed peer, with a count of 0, ends
    // here as well.
    if (count < 2) {
        throw Execution_manager_internal_error("read_single_message_str: socket read operation incomplete");
    }
    // Keeps the text up to the first NUL: the bytes "12\n\0" give "12\n".
    return std::string(buffer.c_str());
}

std::vector<std::string> read_messages(int fd, Io io_holder)
{
    auto& io = ensure(io_holder);
    char buffer[max_frame_size] = {};
    const ssize_t count = io.read(fd, buffer, sizeof buffer);
    // Unlike in Frame_reader::read(), EAGAIN throws here, so on a non-blocking socket wait for
    // input before calling.
    if (count < 0) {
        const int error = io.get_errno();
        throw system_failure(error, "read_messages: read() call failed: " + error_text(error));
    }
    if (count == 0) {
        return {};
    }
    // No remainder is kept between calls, so a frame cut off by the end of the read is refused.
    if (buffer[count - 1] != '\0') {
        throw Execution_manager_internal_error("read_messages: data is not null-terminated");
    }
    return split_frames(buffer, static_cast<std::size_t>(count));
}

namespace {

ssize_t write_frame(int fd, const std::string& text, io::Io_wrapper_interface& io)
{
    if (text.empty()) {
        throw Execution_manager_internal_error("write_message: empty string given");
    }
    // A receiver would cut such a frame short or at the NUL.
    if (text.size() >= max_frame_size || text.find('\0') != std::string::npos) {
        throw Execution_manager_internal_error("write_message: message does not fit one frame");
    }
    // The extra byte is the NUL that c_str() supplies; the longest text, 4095 bytes, thus fills a
    // frame of 4096.
    const ssize_t count = io.write(fd, text.c_str(), text.size() + 1);
    if (count < 0) {
        throw system_failure(io.get_errno(), "write_message: write() failed");
    }
    if (static_cast<std::size_t>(count) != text.size() + 1) {
        throw Execution_manager_internal_error("write_message: write incomplete, ");
    }
    return count;
}

} // namespace

ssize_t write_message(int fd, const std::string& text, Io io_holder)
{
    return write_frame(fd, text, ensure(io_holder));
}

namespace {

void drain_stale_input(int fd, io::Io_wrapper_interface& io)
{
    char buffer[max_frame_size];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        // A wait of 0 only looks, so a connection with nothing on it causes no delay.
        const int ready = oz::plk::wait::poll_within(poll_of(io), &entry, 1, 0);
        if (ready < 0) {
            const int error = io.get_errno();
            throw system_failure(error, "poll() call failed: " + error_text(error));
        }
        if (ready == 0) {
            return;
        }
        // A hang-up is not tested here: the read below first uses up the waiting bytes and then
        // gives 0.
        if ((entry.revents & POLLNVAL) != 0) {
            throw Execution_manager_internal_error("poll() returned POLLNVAL");
        }
        const ssize_t count = io.read(fd, buffer, sizeof buffer);
        if (count == 0) {
            throw Execution_manager_internal_error("EM closed the connection");
        }
        if (count < 0) {
            const int error = io.get_errno();
            // Nothing is left to discard. EINTR, by contrast, falls through to another turn of the
            // loop.
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return;
            }
            if (error != EINTR) {
                throw system_failure(error, "read_messages: read() call failed: " + error_text(error));
            }
        }
    }
}

} // namespace

std::vector<std::string> request_reply(int fd, const std::string& request, int timeout_ms,
                                       io::Io_wrapper_interface& write_io, io::Io_wrapper_interface& read_io)
{
    if (timeout_ms < 0 || timeout_ms > max_request_timeout_ms) {
        throw std::invalid_argument("time-out out of range (0.." + std::to_string(max_request_timeout_ms) +
                                    " ms): " + std::to_string(timeout_ms));
    }
    // Has to come before the draining, where poll() would pass over a negative descriptor and
    // report no input.
    if (fd < 0) {
        throw Execution_manager_internal_error("is_input_available(): negative file descriptor");
    }
    // A late answer left on the socket would be returned as the answer to this request. The
    // draining has to come before the write, or it could swallow the new answer.
    drain_stale_input(fd, read_io);
    write_frame(fd, request, write_io);
    // The time starts after the write, so timeout_ms covers the wait for the answer alone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Frame_reader reader;
    for (;;) {
        // Every wait, also after a signal or a frame in pieces, is for what
        // is left until the one deadline of the answer.
        pollfd entry{fd, POLLIN, 0};
        const int ready = oz::plk::wait::poll_until(poll_of(read_io), &entry, 1, deadline);
        if (ready < 0) {
            const int error = read_io.get_errno();
            throw system_failure(error, "poll() call failed: " + error_text(error));
        }
        if (ready == 0) {
            throw Execution_manager_timeout_error("Timed out when waiting for EM response");
        }
        auto texts = reader.read(fd, read_io);
        // Returned only when not empty, so callers may use front() without a check. A frame in
        // pieces gives no texts yet; the loop waits again while reader keeps its beginning.
        if (!texts.empty()) {
            return texts;
        }
        if (reader.closed()) {
            throw Execution_manager_internal_error("EM closed the connection without answering");
        }
    }
}

// Parses the text afresh. A text with another id makes deserialize() throw instead, so control
// does not come back either way.
void throw_error_response(const std::string& text)
{
    General_error_response error;
    deserialize(text, error);
    throw Execution_manager_internal_error("EM error response: " + error.error_text);
}

void message_send_receive_simple(int fd, std::uint32_t id, int timeout_ms, Io io_holder)
{
    auto& io = ensure(io_holder);
    const auto texts = request_reply(fd, serialize_only_id(id), timeout_ms, io, io);
    // Judges the first text only, whereas message_send_receive_ack() goes through all of them.
    const auto answer = peek_message_id(texts.front());
    if (answer == message_id::acknowledge) {
        return;
    }
    if (answer == message_id::general_error) {
        throw_error_response(texts.front());
    }
    throw Execution_manager_internal_error("message_send_receive_simple: unexpected message id in the response: " +
                                           std::to_string(answer));
}

// Counts on a monotonic clock whose starting point is unspecified: fit for measuring differences,
// not for use as a date.
std::int64_t current_timestamp_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace ara::exec
