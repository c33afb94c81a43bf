#include "ara/phm/ipc/socket_handler.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "ara/phm/errno_helpers.h"
#include "ara/phm/exception/socket_error.h"
#include "ara/phm/phm_logger.h"
#include "oz/plk/wait/poll_within.h"

namespace ara::phm::ipc {

using exception::Socket_error;

namespace {

constexpr const char* this_file = "socket_handler.cpp";
constexpr std::size_t length_size = 8;
// A client waits this long for a server that does not read. The server side
// never waits: it runs on healthd's supervision thread, and a peer that does
// not take a reply at once is dropped.
constexpr std::chrono::milliseconds send_time_limit{1000};
constexpr socklen_t address_length = sizeof(sockaddr_un);

// The peer closed the connection (healthd ends a client that idled or
// that it dropped): a message not yet begun on it can go on a new one.
bool peer_has_gone(int error_number)
{
    return error_number == EPIPE || error_number == ECONNRESET || error_number == ENOTCONN;
}

// The wrapper's poll as the deadline poll calls it, its error in errno.
auto poll_of(Socket_wrapper_interface& wrapper)
{
    return [&wrapper](pollfd* entries, nfds_t count, int wait_ms) {
        const int result = wrapper.poll(entries, count, wait_ms);
        if (result == -1) {
            errno = wrapper.get_errno();
        }
        return result;
    };
}

// Polls one descriptor for at most `timeout_us` (whole milliseconds of it).
// A signal that ends the poll early is no failure: the poll waits again for
// what is left of the time, never for the whole time afresh.
int poll_within(Socket_wrapper_interface& wrapper, pollfd& entry, unsigned int timeout_us)
{
    return oz::plk::wait::poll_within(poll_of(wrapper), &entry, 1, static_cast<int>(timeout_us / 1000));
}

} // namespace

Socket_handler::Socket_handler(std::unique_ptr<Socket_wrapper_interface>&& wrapper, std::string path, bool server)
    : m_wrapper(std::move(wrapper)), m_path(std::move(path)), m_server(server)
{
    if (m_path.size() > max_path_length) {
        throw Socket_error("Socket path is longer than " + std::to_string(max_path_length) + " characters.");
    }
    // The address needs a terminating zero; a longer path would be cut and
    // name another file.
    if (m_path.size() >= sizeof(m_address.sun_path)) {
        throw Socket_error("Socket path is longer than " + std::to_string(sizeof(m_address.sun_path) - 1) +
                           " characters.");
    }
    if (!m_wrapper) {
        throw std::runtime_error("Socket wrapper can't be a nullptr");
    }
    if (m_server) {
        connect_socket();
    }
}

Socket_handler::~Socket_handler() { close_socket(); }

void Socket_handler::fail_setup(const std::string& step, int error_number)
{
    if (m_socket != -1) {
        m_wrapper->close(m_socket);
        m_socket = -1;
    }
    throw Socket_error(step + m_path + "'. " + errno_to_string(error_number));
}

void Socket_handler::connect_socket()
{
    if (m_socket != -1) {
        return;
    }
    m_address = {};
    m_address.sun_family = AF_UNIX;
    std::memcpy(m_address.sun_path, m_path.data(), m_path.size());

    // Close-on-exec: a child an application starts must not hold its
    // health connection (or healthd's listener) open.
    m_socket = m_wrapper->socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket == -1) {
        fail_setup("Unable to create socket '", get_errno_int());
    }
    if (m_wrapper->fcntl(m_socket, O_NONBLOCK, &m_non_blocking) == -1) {
        fail_setup("Unable to set socket to nonblocking '", get_errno_int());
    }
    const auto* address = reinterpret_cast<const sockaddr*>(&m_address);
    if (m_server) {
        if (m_wrapper->unlink(m_path.c_str()) == -1 && get_errno_int() != ENOENT) {
            fail_setup("Unable to unlink '", get_errno_int());
        }
        if (m_wrapper->bind(m_socket, address, address_length) == -1) {
            fail_setup("Unable to bind socket '", get_errno_int());
        }
        if (m_wrapper->listen(m_socket, static_cast<int>(maximum_connections)) == -1) {
            fail_setup("Unable to listen socket '", get_errno_int());
        }
    } else if (const int error_number = connect_within_limit(*m_wrapper, m_socket, address, address_length);
               error_number != 0) {
        // Non-blocking, a full backlog answers EAGAIN at once: tried again
        // until the time limit rather than failing the first time.
        fail_setup("Unable to connect socket '", error_number);
    }
}

void Socket_handler::reset_client()
{
    if (m_socket == -1) {
        return;
    }
    m_receive.erase(m_socket);
    m_wrapper->close(m_socket);
    m_socket = -1;
}

void Socket_handler::close_socket() const
{
    if (m_socket == -1) {
        return;
    }
    if (m_wrapper->close(m_socket) == -1 && m_server) {
        phm_logger().log(LogLevel::kError, this_file, __LINE__, "Unable to close socket '", m_path, "'. ",
                         get_errno_string());
    }
}

// ---- sending

void Socket_handler::send_message(const std::string& message)
{
    if (m_server) {
        throw Socket_error("Server socket is only used for accepting socket, cannot send anything");
    }
    connect_socket();
    const std::string frame = make_frame(message);
    auto failure = send_n(m_socket, frame.data(), frame.size(), true);
    if (failure && failure->written == 0 && peer_has_gone(failure->error_number)) {
        // Closed by healthd since the last message: nothing of this one is
        // on the old connection, so it goes whole on a new one.
        reset_client();
        connect_socket();
        failure = send_n(m_socket, frame.data(), frame.size(), true);
    }
    if (failure) {
        // Whatever broke this connection, the next call makes a new one.
        reset_client();
        throw Socket_error("Unable to send data to socket. " + errno_to_string(failure->error_number));
    }
}

void Socket_handler::send_to(int descriptor, const std::string& message)
{
    if (descriptor < 0) {
        throw Socket_error("Invalid file descriptor");
    }
    try {
        do_send(descriptor, message, false);
    } catch (const Socket_error&) {
        // A peer that does not take its reply at once (it does not read, or
        // it has gone) is ended, so that each later reply to it fails at
        // once and its descriptor is closed as hung up.
        drop_connection(descriptor);
        throw;
    }
}

std::string Socket_handler::make_frame(const std::string& message)
{
    if (message.size() > max_message_size) {
        throw Socket_error("Unable to send data to socket, size of data larger than maximum message size.");
    }
    const std::uint64_t length = message.size();
    std::string frame(length_size + message.size(), '\0');
    std::memcpy(frame.data(), &length, length_size);
    std::memcpy(frame.data() + length_size, message.data(), message.size());
    return frame;
}

void Socket_handler::do_send(int descriptor, const std::string& message, bool wait) const
{
    const std::string frame = make_frame(message);
    if (const auto failure = send_n(descriptor, frame.data(), frame.size(), wait)) {
        throw Socket_error("Unable to send data to socket. " + errno_to_string(failure->error_number));
    }
}

std::optional<Socket_handler::Send_failure> Socket_handler::send_n(int descriptor, const char* data,
                                                                    std::size_t length, bool wait) const
{
    if (length == length_size) {
        // An empty message: nothing is sent.
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + send_time_limit;
    std::size_t written = 0;
    while (written < length) {
        const ssize_t result = m_wrapper->sendto(descriptor, data + written, length - written, 0, nullptr, 0);
        if (result >= 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        int error_number = m_wrapper->get_errno();
        if (error_number == EINTR) {
            continue;
        }
        // Room is waited for until the frame's deadline, which no signal
        // moves; once it has passed, the frame is not waited for any more.
        if (wait && (error_number == EAGAIN || error_number == EWOULDBLOCK) &&
            std::chrono::steady_clock::now() < deadline) {
            pollfd entry{descriptor, POLLOUT, 0};
            const int ready = oz::plk::wait::poll_until(poll_of(*m_wrapper), &entry, 1, deadline);
            if (ready > 0) {
                continue;
            }
            if (ready == -1) {
                error_number = m_wrapper->get_errno();
            }
        }
        // Half a frame on the stream would make the peer read the next
        // frame's bytes as payload: end the connection instead.
        if (written > 0) {
            m_wrapper->shutdown(descriptor, SHUT_RDWR);
        }
        return Send_failure{error_number, written};
    }
    return std::nullopt;
}

// ---- receiving

std::string Socket_handler::receive(unsigned int timeout_us)
{
    if (m_server) {
        throw Socket_error("Server socket is only used for accepting socket, cannot receive anything");
    }
    connect_socket();
    try {
        return receive_from(m_socket, timeout_us);
    } catch (const Socket_error&) {
        // The stream ended or failed: the next call connects again.
        reset_client();
        throw;
    }
}

std::string Socket_handler::receive_from(int descriptor, unsigned int timeout_us)
{
    if (descriptor < 0) {
        throw Socket_error("Invalid file descriptor");
    }
    if (timeout_us == 0 || wait_for_data_available(descriptor, timeout_us)) {
        return do_receive(descriptor);
    }
    return {};
}

bool Socket_handler::wait_for_data_available(int descriptor, unsigned int timeout_us) const
{
    pollfd entry{descriptor, POLLIN, 0};
    const int result = poll_within(*m_wrapper, entry, timeout_us);
    if (result == -1) {
        throw Socket_error("Unable to get data from socket. " + get_errno_string());
    }
    return result != 0 && (entry.revents & POLLIN) != 0;
}

std::string Socket_handler::do_receive(int descriptor)
{
    auto& state = m_receive[descriptor];
    try {
        if (state.expected_size == 0) {
            state.length_received +=
                recv_n(descriptor, reinterpret_cast<char*>(state.length_bytes) + state.length_received,
                       length_size - state.length_received);
            if (state.length_received < length_size) {
                // The rest of the length is still on its way.
                return {};
            }
            state.length_received = 0;
            std::uint64_t length = 0;
            std::memcpy(&length, state.length_bytes, length_size);
            if (length == 0) {
                return {};
            }
            if (length > max_message_size) {
                drop_connection(descriptor);
                throw Socket_error(
                    "Unable to receive data from socket. Size of data larger than maximum message size.");
            }
            state.expected_size = length;
            state.received_size = 0;
            state.buffer.assign(length, '\0');
        }
        state.received_size +=
            recv_n(descriptor, state.buffer.data() + state.received_size, state.expected_size - state.received_size);
        if (state.received_size < state.expected_size) {
            return {};
        }
        std::string message = std::move(state.buffer);
        m_receive.erase(descriptor);
        return message;
    } catch (const Socket_error&) {
        // The stream has ended or failed: shut it down so that it polls as
        // hung up and is closed, also when the peer only closed its writing
        // side.
        drop_connection(descriptor);
        throw;
    }
}

std::size_t Socket_handler::recv_n(int descriptor, char* buffer, std::size_t length) const
{
    std::size_t received = 0;
    while (received < length) {
        const ssize_t result =
            m_wrapper->recvfrom(descriptor, buffer + received, length - received, 0, nullptr, nullptr);
        if (result == 0) {
            throw Socket_error("Connection closed by peer.");
        }
        if (result > 0) {
            received += static_cast<std::size_t>(result);
            continue;
        }
        const int error_number = m_wrapper->get_errno();
        if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
            break;
        }
        if (error_number == EINTR) {
            continue;
        }
        throw Socket_error("Unable to receive data from socket. " + errno_to_string(error_number));
    }
    return received;
}

void Socket_handler::drop_connection(int descriptor)
{
    m_receive.erase(descriptor);
    if (descriptor < 0) {
        return;
    }
    m_wrapper->shutdown(descriptor, SHUT_RDWR);
    // Whatever the peer queued before is of no use any more; discarding it
    // lets the descriptor poll as hung up with nothing left to read.
    char discard[4096];
    while (m_wrapper->recvfrom(descriptor, discard, sizeof(discard), 0, nullptr, nullptr) > 0) {}
}

bool Socket_handler::has_queued_bytes(int descriptor) const
{
    int queued = 0;
    return m_wrapper->ioctl(descriptor, FIONREAD, &queued) == 0 && queued > 0;
}

// ---- accepting and polling

int Socket_handler::accept(unsigned int timeout_us)
{
    if (!m_server) {
        return -1;
    }
    if (timeout_us != 0 && !wait_incoming_connection(timeout_us)) {
        return -1;
    }
    return accept_impl();
}

bool Socket_handler::wait_incoming_connection(unsigned int timeout_us) const
{
    pollfd entry{m_socket, POLLIN, 0};
    const int result = poll_within(*m_wrapper, entry, timeout_us);
    if (result == -1) {
        throw Socket_error("Waiting for incoming connection failed. " + get_errno_string());
    }
    return result != 0 && (entry.revents & POLLIN) != 0;
}

int Socket_handler::accept_impl()
{
    sockaddr_un address{};
    socklen_t length = address_length;
    const int descriptor = m_wrapper->accept(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (descriptor == -1) {
        if (m_wrapper->get_errno() == EAGAIN) {
            return -1;
        }
        throw Socket_error("Unable to accept new connection. " + get_errno_string());
    }
    if (m_wrapper->fcntl(descriptor, O_NONBLOCK, &m_non_blocking) == -1) {
        const std::string text = "Unable to set accepted socket nonblocking. " + get_errno_string();
        m_wrapper->close(descriptor);
        throw Socket_error(text);
    }
    m_receive.erase(descriptor);
    ++m_connections;
    phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "New socket ", descriptor, " is connected.");
    return descriptor;
}

int Socket_handler::poll_sockets(std::vector<int>& descriptors, unsigned int timeout_ms)
{
    std::vector<pollfd> entries;
    entries.reserve(descriptors.size());
    for (const int descriptor : descriptors) {
        entries.push_back({descriptor, POLLIN, 0});
    }
    const int result = m_wrapper->poll(entries.data(), entries.size(), static_cast<int>(timeout_ms));
    if (result <= 0) {
        return result;
    }
    descriptors.clear();
    for (const auto& entry : entries) {
        if ((entry.revents & POLLIN) != 0) {
            descriptors.push_back(entry.fd);
        }
    }
    return static_cast<int>(descriptors.size());
}

int Socket_handler::remove_closed_sockets(std::vector<int>& descriptors, unsigned int timeout_ms)
{
    std::vector<pollfd> entries;
    entries.reserve(descriptors.size());
    for (const int descriptor : descriptors) {
        entries.push_back({descriptor, POLLIN, 0});
    }
    const int result = m_wrapper->poll(entries.data(), entries.size(), static_cast<int>(timeout_ms));
    if (result <= 0) {
        return result;
    }
    for (const auto& entry : entries) {
        if ((entry.revents & POLLHUP) == 0 || has_queued_bytes(entry.fd)) {
            continue;
        }
        const auto found = std::find(descriptors.begin(), descriptors.end(), entry.fd);
        if (found != descriptors.end()) {
            descriptors.erase(found);
        }
        m_receive.erase(entry.fd);
        m_wrapper->close(entry.fd);
        phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Socket ", entry.fd, " closed.");
    }
    return result;
}

} // namespace ara::phm::ipc
