#include "stream_combined_writes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace oz::com::service::net::stream {

namespace {

constexpr std::size_t gathered_at_once = 64;

} // namespace

Gathered_send send_gathered(int fd, std::span<const nx::com::runtime::Payload_view> pieces) noexcept
{
    std::array<iovec, gathered_at_once> vectors{};
    std::size_t count = 0;
    std::size_t total = 0;
    for (const auto& piece : pieces) {
        total += piece.size();
        if (!piece.empty() && count < vectors.size()) {
            vectors[count++] = iovec{const_cast<std::uint8_t*>(piece.begin), piece.size()};
        }
    }
    if (total == 0) {
        return {0, true, false};
    }
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = count;
    const ssize_t written = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written < 0) {
        const bool again = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        return {0, false, !again};
    }
    const auto sent = static_cast<std::size_t>(written);
    return {sent, sent == total, false};
}

Combined_writes::~Combined_writes()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void Combined_writes::append(std::vector<nx::com::runtime::Payload_view>& to,
                             std::span<const nx::com::runtime::Payload_view> pieces)
{
    for (const auto& piece : pieces) {
        if (!piece.empty()) {
            to.push_back(piece);
        }
    }
}

void Combined_writes::hand_over(std::span<const nx::com::runtime::Payload_view> pieces)
{
    append(m_handed_over, pieces);
}

bool Combined_writes::ready(int socket_fd) noexcept
{
    if (m_fd < 0 && !m_close_when_done) {
        m_fd = ::fcntl(socket_fd, F_DUPFD_CLOEXEC, 0);
    }
    return m_fd >= 0;
}

void Combined_writes::close() noexcept
{
    // Also keeps ready() from making a new descriptor after the socket.
    m_close_when_done = true;
    if (!m_active && m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void Combined_writes::finish() noexcept
{
    m_active = false;
    if (m_close_when_done && m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool Combined_writes::write_first_round(std::unique_lock<std::mutex>& lock,
                                        std::span<const nx::com::runtime::Payload_view> pieces)
{
    // More pieces than one system call takes: the rounds from m_writing
    // handle them.
    if (pieces.size() > gathered_at_once) {
        append(m_writing, pieces);
        return write_round(lock);
    }
    // Outside the lock only the writer touches m_writing and m_fd; the
    // pieces are the calling writer's own.
    lock.unlock();
    const auto result = send_gathered(m_fd, pieces);
    lock.lock();
    if (result.complete || result.failed) {
        return true;
    }
    // The socket took a part (or nothing): what is left goes to m_writing,
    // a piece cut by the write from where the write stopped.
    std::size_t sent = result.sent;
    for (const auto& piece : pieces) {
        if (piece.empty()) {
            continue;
        }
        if (sent >= piece.size()) {
            sent -= piece.size();
            continue;
        }
        m_writing.push_back(sent == 0 ? piece
                                      : nx::com::runtime::Payload_view(piece.buffer, piece.begin + sent, piece.end));
        sent = 0;
    }
    return false;
}

bool Combined_writes::write_round(std::unique_lock<std::mutex>& lock)
{
    // Outside the lock only the writer touches m_writing and m_fd.
    lock.unlock();
    std::size_t done = 0;
    bool all_left = true;
    while (done < m_writing.size()) {
        const auto result = send_gathered(m_fd, std::span(m_writing).subspan(done));
        if (result.failed) {
            done = m_writing.size();
            break;
        }
        // Whole pieces that left, then what is left of a piece cut.
        for (std::size_t sent = result.sent; sent > 0;) {
            auto& piece = m_writing[done];
            if (sent < piece.size()) {
                piece = nx::com::runtime::Payload_view(piece.buffer, piece.begin + sent, piece.end);
                break;
            }
            sent -= piece.size();
            ++done;
        }
        if (!result.complete) {
            // The socket is full (or the write was interrupted).
            all_left = false;
            break;
        }
    }
    lock.lock();
    m_writing.erase(m_writing.begin(), m_writing.begin() + static_cast<std::ptrdiff_t>(done));
    return all_left && m_writing.empty();
}

} // namespace oz::com::service::net::stream
