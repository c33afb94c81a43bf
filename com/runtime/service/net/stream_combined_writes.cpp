#include "stream_combined_writes.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace oz::com::service::net::stream {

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
    if (m_active) {
        m_close_when_done = true;
        return;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // No writer after the socket: ready() makes no new descriptor.
    m_close_when_done = true;
}

void Combined_writes::finish() noexcept
{
    m_active = false;
    if (m_close_when_done && m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool Combined_writes::write_round(std::unique_lock<std::mutex>& lock)
{
    // As many pieces per system call as the gather array holds.
    constexpr std::size_t gathered_at_once = 64;
    std::size_t done = 0;
    std::size_t sent_of_first = 0;
    bool all_left = true;
    lock.unlock();
    while (done < m_writing.size()) {
        std::array<iovec, gathered_at_once> vectors{};
        std::size_t count = 0;
        std::size_t total = 0;
        for (std::size_t i = done; i < m_writing.size() && count < vectors.size(); ++i) {
            const auto& piece = m_writing[i];
            const std::size_t skip = i == done ? sent_of_first : 0;
            vectors[count++] = iovec{const_cast<std::uint8_t*>(piece.begin) + skip, piece.size() - skip};
            total += piece.size() - skip;
        }
        msghdr message{};
        message.msg_iov = vectors.data();
        message.msg_iovlen = count;
        const ssize_t written = ::sendmsg(m_fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // A failed write is dropped; the read side notices a vanished
            // peer and ends the connection.
            done = m_writing.size();
            break;
        }
        std::size_t sent = written > 0 ? static_cast<std::size_t>(written) : 0;
        // Whole pieces that left, then how much of the next one did.
        while (sent > 0) {
            const std::size_t left_of_piece = m_writing[done].size() - sent_of_first;
            if (sent < left_of_piece) {
                sent_of_first += sent;
                break;
            }
            sent -= left_of_piece;
            sent_of_first = 0;
            ++done;
        }
        if (static_cast<std::size_t>(written > 0 ? written : 0) < total) {
            // The socket is full (or the write was interrupted).
            all_left = false;
            break;
        }
    }
    lock.lock();
    m_writing.erase(m_writing.begin(), m_writing.begin() + static_cast<std::ptrdiff_t>(done));
    if (!m_writing.empty() && sent_of_first > 0) {
        auto& first = m_writing.front();
        first = nx::com::runtime::Payload_view(first.buffer, first.begin + sent_of_first, first.end);
    }
    return all_left && m_writing.empty();
}

} // namespace oz::com::service::net::stream
