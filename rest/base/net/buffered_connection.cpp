#include "ara/rest/net/buffered_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <asio/error.hpp>
#include <asio/post.hpp>

#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "ara/rest/net/connection_manager.h"
#include "socket_calls.h"

namespace ara::rest::net {
namespace {

// Set while a read's handler runs, whatever way it ends.
class InCompletion {
public:
    explicit InCompletion(bool& flag) : m_flag(flag) { m_flag = true; }
    ~InCompletion() { m_flag = false; }
    InCompletion(const InCompletion&) = delete;
    InCompletion& operator=(const InCompletion&) = delete;

private:
    bool& m_flag;
};

// One read of what the socket holds now, never waiting: the count, 0 with
// `error` set (eof for the peer's end, would_block when it holds nothing).
std::size_t receive_without_waiting(int fd, void* data, std::size_t size, std::error_code& error)
{
    for (;;) {
        const ssize_t n = detail::ReceiveNow(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            return static_cast<std::size_t>(n);
        }
        if (n == 0) {
            error = asio::error::eof;
            return 0;
        }
        if (errno != EINTR) {
            error = errno == EAGAIN || errno == EWOULDBLOCK ? std::error_code(asio::error::would_block)
                                                            : std::error_code(errno, std::system_category());
            return 0;
        }
    }
}

} // namespace

BufferedConnection::BufferedConnection(ConnectionManager& manager)
    : Connection(manager), m_buffered_logger("BUFFERED_CONNECTION"),
      m_output_buffer(manager.GetMaxBufferSize(), StdAllocator<char>(manager.GetAllocator())),
      m_input_buffer(manager.GetMaxBufferSize(), StdAllocator<char>(manager.GetAllocator())),
      m_output_stream(&m_output_buffer), m_input_stream(&m_input_buffer), m_read_chunk_size(manager.GetTcpChunkSize()),
      m_read_size(std::min(kFirstReadSize, m_read_chunk_size))
{
    m_output_stream.unsetf(std::ios::skipws);
    m_input_stream.unsetf(std::ios::skipws);
}

std::weak_ptr<BufferedConnection> BufferedConnection::WeakFromThis()
{
    auto self = shared_from_this();
    return std::static_pointer_cast<BufferedConnection>(self);
}

void BufferedConnection::ReadSome(std::function<void(std::size_t)>&& handler)
{
    // Kept here for the read's completion, which then carries the weak
    // reference alone.
    m_read_handler = std::move(handler);
    // The base's weak reference as it is: one count, where a converted one
    // costs a strong reference made and dropped twice.
    std::weak_ptr<NetworkLayer> weak = weak_from_this();
    if (m_wait_when_drained && m_in_completion && m_drained) {
        m_drained = false;
        if (GetConnectionManager().HoldsSeveral()) {
            DeferRead(std::move(weak));
        } else {
            AwaitReadable(std::move(weak));
        }
        return;
    }
    StartRead(std::move(weak), false);
}

void BufferedConnection::DeferRead(std::weak_ptr<NetworkLayer>&& weak)
{
    asio::post(GetSocket().get_executor(), [weak = std::move(weak)]() mutable {
        // A close meanwhile ends the read as it would a waiting one.
        if (const auto self = weak.lock()) {
            static_cast<BufferedConnection*>(self.get())->StartRead(std::move(weak), true);
        }
    });
}

void BufferedConnection::StartRead(std::weak_ptr<NetworkLayer>&& weak, bool only_when_open)
{
    auto room = m_input_buffer.prepare(m_read_size);
    StartOnSocket(only_when_open, [&](asio::ip::tcp::socket& socket) {
        socket.async_read_some(room, [weak = std::move(weak)](const std::error_code& error, std::size_t count) {
            // The test of the kind only for an error: comparing with a code
            // reaches its category's static each time.
            if (error && error == asio::error::operation_aborted) {
                return;
            }
            if (const auto self = weak.lock()) {
                static_cast<BufferedConnection*>(self.get())->CompleteRead(error, count);
            }
        });
    });
}

void BufferedConnection::AwaitReadable(std::weak_ptr<NetworkLayer>&& weak)
{
    StartOnSocket(false, [&](asio::ip::tcp::socket& socket) {
        socket.async_wait(asio::socket_base::wait_read, [weak = std::move(weak)](const std::error_code& error) mutable {
            if (error && error == asio::error::operation_aborted) {
                return;
            }
            if (const auto self = weak.lock()) {
                static_cast<BufferedConnection*>(self.get())->ReadReady(error, std::move(weak));
            }
        });
    });
}

void BufferedConnection::ReadReady(const std::error_code& waited, std::weak_ptr<NetworkLayer>&& weak)
{
    if (waited) {
        CompleteRead(waited, 0);
        return;
    }
    auto room = m_input_buffer.prepare(m_read_size);
    std::error_code error;
    std::size_t count = 0;
    // Under the socket lock, as the reactor reads under its own: a close
    // on another thread cannot land in the middle. A socket closed
    // meanwhile ends the read as a cancel would.
    if (!StartOnSocket(true, [&](asio::ip::tcp::socket& socket) {
            count = receive_without_waiting(socket.native_handle(), room.data(), room.size(), error);
        })) {
        return;
    }
    if (error && error == asio::error::would_block) {
        // Readable for a moment only (another reader took the bytes, a
        // wake-up of the reactor's own): wait again.
        AwaitReadable(std::move(weak));
        return;
    }
    CompleteRead(error, count);
}

void BufferedConnection::CompleteRead(const std::error_code& error, std::size_t count)
{
    // Taken out first: the handler may start the next read, which keeps its
    // own, and a failed read lets it go.
    const std::function<void(std::size_t)> handler = std::move(m_read_handler);
    m_drained = !error && count > 0 && count < m_read_size;
    if (!error && count == m_read_size && m_read_size < m_read_chunk_size) {
        m_read_size = std::min(2 * m_read_size, m_read_chunk_size);
    }
    if (error) {
        EndAfterFailedRead(error);
        return;
    }
    try {
        const std::size_t plain = OnRead(count);
        const InCompletion during(m_in_completion);
        handler(plain);
    } catch (const std::exception& e) {
        EndAfterFailedHandling(e);
    }
}

void BufferedConnection::EndAfterFailedRead(const std::error_code& error)
{
    if (error == asio::error::eof) {
        m_buffered_logger.LogDebug() << "read failed, details: Remote endpoint closed";
    } else {
        m_buffered_logger.LogError() << "read failed, details:" << error.message();
        NotifyErrorHandler(make_error_code(NetworkErrorCode::kUnknownNetworkError));
    }
    Close();
    CallConnectionLostHandler();
}

void BufferedConnection::EndAfterFailedHandling(const std::exception& failure)
{
    m_buffered_logger.LogError() << "Read failed, details:" << failure.what();
    Close();
    CallConnectionLostHandler();
    NotifyErrorHandler(make_error_code(NetworkErrorCode::kUnknownNetworkError));
}

std::size_t BufferedConnection::OnRead(std::size_t count)
{
    if (m_buffered_logger.Keeps(ara::log::LogLevel::kVerbose)) {
        m_buffered_logger.LogVerbose() << "Received" << static_cast<std::uint64_t>(count) << "bytes";
    }
    m_input_buffer.commit(count);
    // A reader that ran into the end of the earlier bytes goes on with these
    // (the library's clear is a call: only when there is a state to clear).
    if (m_input_stream.rdstate() != std::ios::goodbit) {
        m_input_stream.clear();
    }
    if (m_restart_on_read) {
        RestartTimeOut();
    }
    return count;
}

// Inline: it ends every reply's send.
inline void BufferedConnection::AfterSend(const std::error_code& error, std::size_t size)
{
    if (error) {
        FailSend(error);
    }
    if (m_buffered_logger.Keeps(ara::log::LogLevel::kVerbose)) {
        m_buffered_logger.LogVerbose() << "Sent" << static_cast<std::uint64_t>(size) << "bytes";
    }
    RestartTimeOut();
}

void BufferedConnection::Send()
{
    const auto data = m_output_buffer.data();
    const std::size_t size = data.size();
    std::error_code error;
    QueueSend(static_cast<const std::uint8_t*>(data.data()), size, error);
    // Sent or queued: the output buffer is free for the next message.
    m_output_buffer.consume(size);
    AfterSend(error, size);
}

bool BufferedConnection::SendPieces(const std::string_view* pieces, std::size_t count)
{
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i) {
        size += pieces[i].size();
    }
    if (m_output_buffer.size() != 0 || size > m_output_buffer.max_size()) {
        return false;
    }
    std::error_code error;
    QueueSendPieces(pieces, count, size, error);
    AfterSend(error, size);
    return true;
}

void BufferedConnection::FailSend(const std::error_code& error)
{
    const std::string text = std::system_error(error, "write").what();
    m_buffered_logger.LogError() << "Cannot write to socket, details:" << text;
    AbortAfterFailedSend();
    throw NetworkException("Cannot write to socket, details:" + text, NetworkErrorCode::kConnectionClosed);
}

} // namespace ara::rest::net
