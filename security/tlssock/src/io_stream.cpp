#include "io_stream.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "helpers.h"
#include "logging.h"

namespace nx::tls {

std::deque<std::vector<std::uint8_t>> IO_stream_impl::Send_strategy_base::take_queue() { return std::move(m_queue); }

void IO_stream_impl::Send_strategy_base::give_queue(std::deque<std::vector<std::uint8_t>> queue)
{
    m_queue = std::move(queue);
}

std::uint64_t IO_stream_impl::Send_strategy_base::queued_bytes()
{
    std::uint64_t total = 0;
    for (const auto& message : m_queue) {
        total += message.size();
    }
    return total;
}

void IO_stream_impl::Send_strategy_base::add_to_queue(const std::uint8_t* data, std::uint32_t length)
{
    if (data != nullptr && length > 0) {
        m_queue.emplace_back(data, data + length);
    }
}

std::int64_t IO_stream_impl::Send_strategy_base::try_to_send_impl()
{
    if (m_queue.empty()) {
        return 0;
    }
    auto& front = m_queue.front();
    const auto length = static_cast<std::int64_t>(front.size());
    const ssize_t sent = m_io->send(m_fd, front.data(), front.size(), 0);
    if (sent < 0) {
        const int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            log().LogError() << "Send failure: " << std::strerror(error) << ", fd: " << m_fd;
        }
        errno = error;
        return -1;
    }
    if (sent == length) {
        log().LogVerbose() << "Message sent: " << length << " byte(s), fd: " << m_fd;
        m_queue.pop_front();
        return length;
    }
    front.erase(front.begin(), front.begin() + sent);
    log().LogDebug() << "Message partially sent: " << static_cast<std::int64_t>(sent)
                     << " byte(s), remains: " << static_cast<std::int64_t>(front.size())
                     << " byte(s), fd: " << m_fd;
    return sent;
}

// Sends each message whole before returning. Nothing stays queued: what a
// failed send could not deliver is reported by its count, not kept for a
// later call to send again behind newer data.
class IO_stream_impl::Blocking_send_strategy final : public Send_strategy_base {
public:
    using Send_strategy_base::Send_strategy_base;

    std::int32_t send(const std::uint8_t* data, std::uint32_t length) override
    {
        // Data left by the non-blocking mode goes first.
        while (!m_queue.empty()) {
            if (try_to_send_impl() < 0 && errno != EINTR) {
                return -1;
            }
        }
        if (data == nullptr || length == 0) {
            return 0;
        }
        std::uint32_t sent = 0;
        while (sent < length) {
            const ssize_t result = m_io->send(m_fd, data + sent, length - sent, 0);
            if (result < 0) {
                if (errno == EINTR) {
                    continue;
                }
                log().LogError() << "Send failure: " << std::strerror(errno) << ", fd: " << m_fd;
                break;
            }
            if (result == 0) {
                break;
            }
            sent += static_cast<std::uint32_t>(result);
        }
        if (sent < length) {
            log().LogDebug() << "Message partially sent: " << sent << " byte(s), remains: " << (length - sent)
                             << " byte(s), fd: " << m_fd;
            return sent > 0 ? static_cast<std::int32_t>(sent) : -1;
        }
        log().LogVerbose() << "Message sent: " << length << " byte(s), fd: " << m_fd;
        return static_cast<std::int32_t>(length);
    }

    // A blocking stream is not served by the send manager: never block its
    // thread here.
    std::int32_t try_to_send() override { return 0; }
    bool is_blocking() const override { return true; }
};

// Queues what the socket does not take at once; the queue keeps the order
// of the messages, so a message once accepted goes out exactly once.
class IO_stream_impl::Non_blocking_send_strategy final : public Send_strategy_base {
public:
    using Send_strategy_base::Send_strategy_base;

    std::int32_t send(const std::uint8_t* data, std::uint32_t length) override
    {
        const std::lock_guard lock(m_mutex);
        add_to_queue(data, length);
        while (!m_queue.empty()) {
            const std::size_t before = m_queue.size();
            const std::int64_t result = try_to_send_impl();
            if (result < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break; // the send manager's thread goes on
                }
                if (errno == EINTR) {
                    continue;
                }
                // The connection is broken: this message is refused rather
                // than kept for a peer that will never read it.
                if (data != nullptr && length > 0 && !m_queue.empty()) {
                    m_queue.pop_back();
                }
                return -1;
            }
            if (m_queue.size() == before) {
                break; // partially sent: the socket is full
            }
        }
        return data == nullptr ? 0 : static_cast<std::int32_t>(length);
    }

    // As much of the queue as the socket takes now, so that a backlog
    // drains at the socket's pace, not one message per round of the thread.
    std::int32_t try_to_send() override
    {
        const std::lock_guard lock(m_mutex);
        if (m_queue.empty()) {
            return 0;
        }
        const auto length = static_cast<std::int32_t>(m_queue.front().size());
        while (!m_queue.empty()) {
            const std::size_t before = m_queue.size();
            const std::int64_t result = try_to_send_impl();
            if (result < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return (errno == EAGAIN || errno == EWOULDBLOCK) ? length : -1;
            }
            if (m_queue.size() == before) {
                break; // partially sent: the socket is full
            }
        }
        return length;
    }

    std::uint64_t queued_bytes() override
    {
        const std::lock_guard lock(m_mutex);
        return Send_strategy_base::queued_bytes();
    }

    bool is_blocking() const override { return false; }

private:
    std::mutex m_mutex;
};

std::shared_ptr<IO_stream_impl> IO_stream_impl::create(int fd, std::shared_ptr<IO_interface> io)
{
    if (fd < 0) {
        return nullptr;
    }
    return std::make_shared<IO_stream_impl>(fd, std::move(io));
}

IO_stream_impl::IO_stream_impl(int fd, std::shared_ptr<IO_interface> io)
    : m_io(io), m_socket(fd, io), m_strategy(std::make_unique<Blocking_send_strategy>(fd, io))
{
}

IO_stream_impl::~IO_stream_impl()
{
    m_strategy.reset();
}

std::int32_t IO_stream_impl::receive(std::uint8_t* buffer, std::uint32_t length)
{
    const int fd = get_fd();
    if (fd < 0) {
        log().LogError() << "IO_stream_impl: read error: stream closed, fd: " << fd;
        return -2;
    }
    const auto started = std::chrono::steady_clock::now();
    ssize_t result = m_io->read(fd, buffer, length);
    while (result < 0 && errno == EINTR) {
        // The connection's receive time-out bounds the whole read: a read
        // started again after a signal would have it all once more.
        const auto limit = receive_timeout(fd);
        if (limit.count() > 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(started + limit - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !wait_readable(fd, static_cast<int>(left.count()))) {
                errno = EAGAIN;
                break;
            }
        }
        result = m_io->read(fd, buffer, length);
    }
    if (result < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            log().LogVerbose() << "IO_stream_impl: read error: " << std::strerror(error) << ", fd: " << fd;
            return -1;
        }
        log().LogError() << "IO_stream_impl: read error: " << std::strerror(error) << ", fd: " << fd;
        return -2;
    }
    if (result == 0) {
        log().LogVerbose() << "IO_stream_impl: zero bytes received, fd: " << fd;
        return 0;
    }
    log().LogVerbose() << "IO_stream_impl: " << static_cast<std::int64_t>(result) << " byte(s) received, fd: " << fd;
    return static_cast<std::int32_t>(result);
}

std::int32_t IO_stream_impl::send(const std::uint8_t* data, std::uint32_t length)
{
    Send_strategy_base* strategy;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_socket.is_active()) {
            return -1;
        }
        strategy = m_strategy.get();
    }
    // The strategy is replaced only by set_blocking, which runs on the
    // application's thread like this call.
    return strategy->send(data, length);
}

std::int32_t IO_stream_impl::try_to_send()
{
    const std::lock_guard lock(m_mutex);
    if (!m_socket.is_active()) {
        return -1;
    }
    return m_strategy->try_to_send();
}

void IO_stream_impl::close()
{
    const std::lock_guard lock(m_mutex);
    m_socket.close();
}

bool IO_stream_impl::isOpen() const
{
    const std::lock_guard lock(m_mutex);
    return m_socket.is_active();
}

std::int32_t IO_stream_impl::get_fd() const
{
    const std::lock_guard lock(m_mutex);
    return m_socket.get_fd();
}

qzg::tls::TLSReturnCodes IO_stream_impl::set_blocking(bool blocking)
{
    const std::lock_guard lock(m_mutex);
    const int fd = m_socket.get_fd();
    const int flags = m_io->fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return qzg::tls::TLSRC_OPERATION_FAILED;
    }
    if (m_io->fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) < 0) {
        return qzg::tls::TLSRC_OPERATION_FAILED;
    }
    std::unique_ptr<Send_strategy_base> next;
    if (blocking) {
        next = std::make_unique<Blocking_send_strategy>(fd, m_io);
    } else {
        next = std::make_unique<Non_blocking_send_strategy>(fd, m_io);
    }
    // Messages already accepted stay in line for the new mode.
    next->give_queue(m_strategy->take_queue());
    m_strategy = std::move(next);
    return qzg::tls::TLSRC_SUCCESS;
}

bool IO_stream_impl::send_queue_full() const
{
    const std::lock_guard lock(m_mutex);
    return !m_strategy->is_blocking() && m_strategy->queued_bytes() >= send_queue_limit;
}

bool IO_stream_impl::is_blocking() const
{
    const std::lock_guard lock(m_mutex);
    return m_strategy->is_blocking();
}

} // namespace nx::tls
