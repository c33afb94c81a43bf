#include "configuration_helper/json_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"
#include "nx/security/connect_within.h"
#include "oz/plk/core/overflow_message.h"

namespace configuration_helper {

namespace {

const sockaddr* as_sockaddr(const sockaddr_un& address) { return reinterpret_cast<const sockaddr*>(&address); }

JsonParser invalid_message() { return JsonParser(std::string()); }

// A blocking connect to a UNIX socket whose listener's queue is full waits
// for room; the send time-out bounds that wait, and an interrupted connect
// goes on for the time left. The time-out is taken off again, so the
// connection's sends block as before. -1 with errno (EAGAIN once the time
// ran out) on failure.
int connect_within(Socket& socket, const sockaddr_un& address, std::chrono::milliseconds timeout)
{
    const int fd = socket.get_raw();
    const int failure = nx::security::connect_within(fd, std::max(timeout, std::chrono::milliseconds(1)), [&] {
        return ::connect(fd, as_sockaddr(address), sizeof(address)) == 0 ? 0 : errno;
    });
    if (failure == 0) {
        return 0;
    }
    errno = failure == ETIMEDOUT ? EAGAIN : failure;
    return -1;
}

// Sends every byte by `end`; ETIMEDOUT once it has passed with bytes left
// (the peer does not take them, or too slowly). `waits` is told before the
// first wait for room, unless `told` already.
void send_by(int fd, const void* data, std::size_t size, std::chrono::steady_clock::time_point end,
             const std::function<void()>& waits, bool& told)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t count = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            throw std::system_error(count == 0 ? EPIPE : errno, std::system_category(), "Socket::sendl(...)");
        }
        if (!told) {
            told = true;
            if (waits) {
                waits();
            }
        }
        // Waits for room until the end; a shutdown or a gone peer makes the
        // next send fail.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            throw std::system_error(ETIMEDOUT, std::system_category(),
                                    "Socket::sendl(...): the message was not taken in time");
        }
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, static_cast<int>(std::min<long long>(left, 60000))) < 0 && errno != EINTR) {
            throw std::system_error(errno, std::system_category(), "Socket::poll()");
        }
    }
}

} // namespace

JsonSocket::JsonSocket() : m_socket(std::make_unique<Socket>(AF_UNIX, SOCK_STREAM, 0)) {}

JsonSocket::JsonSocket(std::unique_ptr<Socket>&& socket) : m_socket(std::move(socket)) {}

JsonSocket::JsonSocket(JsonSocket&& other) noexcept
    : m_socket(std::move(other.m_socket)), m_connected(other.m_connected.load()),
      m_max_message_size(other.m_max_message_size), m_invalid_text(other.m_invalid_text),
      m_budget(std::move(other.m_budget)), m_budget_held(std::exchange(other.m_budget_held, 0)),
      m_text_deadline(other.m_text_deadline), m_send_deadline(other.m_send_deadline),
      m_send_wait_hook(std::move(other.m_send_wait_hook))
{}

JsonSocket::~JsonSocket() { give_back_budget(); }

void JsonSocket::set_receive_budget(std::shared_ptr<Receive_budget> budget) noexcept
{
    give_back_budget();
    m_budget = std::move(budget);
}

void JsonSocket::give_back_budget() noexcept
{
    if (m_budget && m_budget_held != 0) {
        m_budget->give_back(std::exchange(m_budget_held, 0));
    }
}

bool JsonSocket::connect(const std::string& path, std::chrono::milliseconds timeout)
{
    const auto address = create_unix_address(path);
    if (connect_within(*m_socket, address, timeout) != 0) {
        throw std::system_error(errno, std::system_category(), "Socket::connect(...)");
    }
    m_connected = true;
    return true;
}

bool JsonSocket::try_connect(const std::string& path, const unsigned int& timeout_s, const Pause& pause)
{
    if (path.empty() || timeout_s == 0) {
        get_logger().LogError() << "JsonSocket::try_connect() Incorrect parameters.";
        return false;
    }
    constexpr std::chrono::milliseconds retry{100};
    const auto address = create_unix_address(path);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(timeout_s);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (pause) {
            left = std::min(left, retry);
        }
        if (connect_within(*m_socket, address, left) == 0) {
            return true;
        }
        get_logger().LogInfo() << "Socket::try_connect() Connect attempt failed. Reconnecting...";
        if (!pause) {
            std::this_thread::sleep_for(retry);
        } else if (!pause(retry)) {
            return false;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        if (static_cast<unsigned long long>(elapsed.count()) >= timeout_s) {
            break;
        }
    }
    get_logger().LogError() << "Socket::try_connect() Timeout. Connect failed.";
    return false;
}

void JsonSocket::bind(sockaddr_un& address) const
{
    if (::bind(m_socket->get_raw(), as_sockaddr(address), sizeof(address)) != 0) {
        throw std::system_error(errno, std::system_category(), "Socket::bind(...)");
    }
}

bool JsonSocket::listen(int backlog)
{
    m_socket->listen(backlog);
    m_connected = true;
    return true;
}

std::unique_ptr<JsonSocket> JsonSocket::accept()
{
    sockaddr_un peer{};
    socklen_t length = sizeof(peer);
    const int descriptor = ::accept(m_socket->get_raw(), reinterpret_cast<sockaddr*>(&peer), &length);
    if (descriptor < 0) {
        // EINVAL: the listening socket was shut down by another thread, which
        // is how the accept loop is told to end.
        if (errno == EINTR || errno == EINVAL) {
            return nullptr;
        }
        throw std::system_error(errno, std::system_category(), "Socket::accept()");
    }
    return std::make_unique<JsonSocket>(std::make_unique<Socket>(descriptor));
}

void JsonSocket::send(const JsonGenerator& message)
{
    if (!m_connected) {
        throw std::system_error(ENOTCONN, std::system_category(), "Socket::send(socket not connected)");
    }
    const std::string text = message.get_json();
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::overflow_error(oz::plk::core::detail::get_overflow_message(static_cast<unsigned long>(text.size())));
    }
    const auto length = static_cast<std::uint32_t>(text.size());
    try {
        if (m_send_deadline.count() <= 0) {
            m_socket->sendl(&length, sizeof(length), 0);
            m_socket->sendl(text.data(), text.size(), 0);
        } else {
            const auto end = std::chrono::steady_clock::now() +
                m_send_deadline * static_cast<long long>(1 + text.size() / send_deadline_bytes);
            bool told = false;
            send_by(m_socket->get_raw(), &length, sizeof(length), end, m_send_wait_hook, told);
            send_by(m_socket->get_raw(), text.data(), text.size(), end, m_send_wait_hook, told);
        }
    } catch (const std::system_error&) {
        m_connected = false;
        throw;
    }
}

bool JsonSocket::accept_length(std::uint32_t length)
{
    if (length <= m_max_message_size) {
        return true;
    }
    // The text is left unread, so the stream cannot be resynchronised: the
    // connection is finished.
    get_logger().LogError() << "JsonSocket::recv: message length " << length << " exceeds the limit of "
                            << m_max_message_size << " bytes";
    m_connected = false;
    return false;
}

JsonParser JsonSocket::recv()
{
    // The last message has been served once its owner asks for the next.
    give_back_budget();
    if (!m_connected) {
        return invalid_message();
    }
    try {
        std::uint32_t length = 0;
        m_socket->recvl(&length, sizeof(length), 0);
        if (!accept_length(length)) {
            return invalid_message();
        }
        // Room for the text is made only once the budget has it: the peer's
        // other messages being read or served leave it none until they are
        // done, and its bytes wait in the socket meanwhile. The wait ends
        // when room comes (the others are served, and their texts come
        // within their deadline), at a shutdown, or once this text can no
        // longer come.
        if (m_budget) {
            if (!m_budget->take(length, m_connected, [this, length] { return peer_went(length); })) {
                return invalid_message();
            }
            m_budget_held = length;
        }
        std::string text(length, '\0');
        if (m_text_deadline.count() <= 0) {
            // Without a deadline (a client reading its daemon's replies) the
            // wait ends with the text or the connection.
            m_socket->recvl(text.data(), text.size(), 0);
        } else {
            auto left = static_cast<unsigned short>(std::clamp<long long>(m_text_deadline.count(), 1, 65535));
            if (!m_socket->recvl_with_timeout(text.data(), text.size(), left, 0)) {
                // Part of a text is left in the stream: it cannot be read on.
                m_connected = false;
                return invalid_message();
            }
        }
        return JsonParser(text, m_invalid_text);
    } catch (const ExceptionSocketTimeout&) {
        return invalid_message();
    } catch (const ExceptionSocketClosed&) {
        m_connected = false;
    } catch (const std::system_error&) {
        m_connected = false;
    }
    return invalid_message();
}

bool JsonSocket::peer_hung_up() const noexcept
{
    if (!m_socket) {
        return true;
    }
    pollfd end{m_socket->get_raw(), POLLRDHUP, 0};
    return ::poll(&end, 1, 0) == 1 && (end.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool JsonSocket::peer_went(std::uint32_t length) const noexcept
{
    pollfd end{m_socket->get_raw(), POLLRDHUP, 0};
    if (::poll(&end, 1, 0) != 1) {
        return false;
    }
    if ((end.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return true;
    }
    int unread = 0;
    return (end.revents & POLLRDHUP) != 0 &&
        (::ioctl(m_socket->get_raw(), FIONREAD, &unread) != 0 ||
         static_cast<std::uint32_t>(std::max(unread, 0)) < length);
}

JsonParser JsonSocket::recv_message_with_timeout(unsigned short timeout_ms)
{
    if (!m_connected) {
        return invalid_message();
    }
    try {
        unsigned short budget = timeout_ms;
        std::uint32_t length = 0;
        if (!m_socket->recvl_with_timeout(&length, sizeof(length), budget, 0)) {
            return invalid_message();
        }
        if (!accept_length(length)) {
            return invalid_message();
        }
        std::string text(length, '\0');
        if (!m_socket->recvl_with_timeout(text.data(), text.size(), budget, 0)) {
            return invalid_message();
        }
        return JsonParser(text, m_invalid_text);
    } catch (const ExceptionSocketTimeout&) {
        return invalid_message();
    } catch (const ExceptionSocketClosed&) {
        m_connected = false;
    } catch (const std::system_error&) {
        m_connected = false;
    }
    return invalid_message();
}

void JsonSocket::shutdown()
{
    // Cleared first so that a thread blocked in a receive, woken by the
    // shutdown, stops using the connection.
    m_connected = false;
    if (m_budget) {
        m_budget->wake();
    }
    m_socket->shutdown();
}

bool JsonSocket::connected() const { return m_connected; }

} // namespace configuration_helper
