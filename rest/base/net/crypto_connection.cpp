/*
 * Runs a buffered connection either plain or through an encryption channel, depending on whether
 * Configure obtained one. With a channel, callers use the plain streams: Send() drains the plain
 * output into the channel, whose records leave through Send(bytes, length). Incoming raw bytes go
 * from OnRead into the channel, and decrypted bytes enter through Dispatch, pass through m_pending
 * and reach the plain input as room allows. m_channel owns the channel under m_channel_lock, while
 * m_current_channel mirrors it for checks made without the lock.
 */
#include "ara/rest/net/crypto_connection.h"

#include <asio/post.hpp>
#include <cstring>
#include <sstream>
#include <vector>

#include "ara/rest/error_code.h"
#include "ara/rest/net/connection_manager.h"

namespace ara::rest::net {
namespace {

// Caps the first reservation at the buffer limit, since a streambuf throws when asked to prepare
// more than its maximum: a limit of 64 gives 64, a limit of 4096 gives 128.
std::size_t initial_capacity(std::size_t limit) { return std::min<std::size_t>(128, limit); }

} // namespace

CryptoConnection::CryptoConnection(ConnectionManager& manager)
    : BufferedConnection(manager), m_crypto_logger("CRYPTO_CONNECTION"),
      m_plain_output(manager.GetMaxBufferSize(), StdAllocator<char>(GetDefaultAllocator())),
      m_plain_input(manager.GetMaxBufferSize(), StdAllocator<char>(GetDefaultAllocator())),
      m_plain_output_stream(&m_plain_output), m_plain_input_stream(&m_plain_input),
      m_max_buffer_size(manager.GetMaxBufferSize())
{
    // Nothing is committed here, so both buffers still have size 0; this only reserves space.
    m_plain_output.prepare(initial_capacity(m_max_buffer_size));
    m_plain_input.prepare(initial_capacity(m_max_buffer_size));
    // Without this, formatted extraction of characters would drop whitespace that belongs to the
    // payload.
    m_plain_output_stream.unsetf(std::ios::skipws);
    m_plain_input_stream.unsetf(std::ios::skipws);
}

CryptoConnection::~CryptoConnection()
{
    // The mirror pointer is cleared before the channel is destroyed, so HasChannel() turns false
    // first.
    std::lock_guard<std::mutex> lock(m_channel_lock);
    m_current_channel.store(nullptr, std::memory_order_release);
    m_channel.reset();
}

bool CryptoConnection::HasChannel() const
{
    return m_current_channel.load(std::memory_order_acquire) != nullptr;
}

std::ostream& CryptoConnection::GetOutputStream()
{
    return HasChannel() ? m_plain_output_stream : BufferedConnection::GetOutputStream();
}

std::istream& CryptoConnection::GetInputStream()
{
    return HasChannel() ? m_plain_input_stream : BufferedConnection::GetInputStream();
}

void CryptoConnection::Configure(const config::Configuration& configuration)
{
    Connection::Configure(configuration);
    crypto::ChannelFactory* factory = GetConnectionManager().GetChannelFactory();
    // Without a factory the connection stays plain and the base class streams remain in use.
    if (factory == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_channel_lock);
    // The channel being replaced is no longer offered to the flush.
    m_current_channel.store(nullptr, std::memory_order_release);
    m_channel = MakeChannel(*factory);
    // Published before Open(), so HasChannel() is already true while the channel starts up. A null
    // result leaves the connection plain.
    m_current_channel.store(m_channel.get(), std::memory_order_release);
    if (m_channel) {
        m_channel->Open();
    }
}

void CryptoConnection::Send()
{
    crypto::Channel* const channel = m_current_channel.load(std::memory_order_acquire);
    if (channel == nullptr) {
        BufferedConnection::Send();
        return;
    }
    const auto data = m_plain_output.data();
    // The bytes are copied because consume() below invalidates the view into m_plain_output.
    std::vector<std::uint8_t, StdAllocator<std::uint8_t>> block{StdAllocator<std::uint8_t>(GetDefaultAllocator())};
    block.assign(static_cast<const std::uint8_t*>(data.data()),
                 static_cast<const std::uint8_t*>(data.data()) + data.size());
    m_plain_output.consume(block.size());
    // The channel serialises its own work; it writes its records through
    // Send(bytes, length), each sent or queued whole, or the connection ended.
    channel->Send(block.data(), block.size());
}

bool CryptoConnection::SendPieces(const std::string_view* pieces, std::size_t count)
{
    // With a channel this returns false before the base class sees the pieces, so plain text
    // cannot bypass encryption here.
    return !HasChannel() && BufferedConnection::SendPieces(pieces, count);
}

void CryptoConnection::Send(const std::uint8_t* bytes, std::size_t length)
{
    // An empty write queues nothing and does not restart the time-out.
    if (length == 0) {
        return;
    }
    std::error_code error;
    QueueSend(bytes, length, error);
    if (error) {
        m_crypto_logger.LogError() << "Cannot write to socket, details:" << std::system_error(error, "write").what();
        NotifyErrorHandler(make_error_code(NetworkErrorCode::kConnectionClosed));
        // A record cut short cannot be resumed: the connection ends.
        AbortAfterFailedSend();
        return;
    }
    if (m_crypto_logger.Keeps(ara::log::LogLevel::kVerbose)) {
        m_crypto_logger.LogVerbose() << "Sent" << static_cast<std::uint64_t>(length) << "bytes";
    }
    RestartTimeOut();
}

void CryptoConnection::Dispatch(const std::uint8_t* bytes, std::size_t length)
{
    if (m_crypto_logger.Keeps(ara::log::LogLevel::kVerbose)) {
        m_crypto_logger.LogVerbose() << "Received" << static_cast<std::uint64_t>(length) << "decrypted bytes";
    }
    // New bytes always join the end of m_pending, even when the input has room, so they cannot
    // overtake bytes held back earlier.
    m_pending.append(reinterpret_cast<const char*>(bytes), length);
    MovePendingIntoInput();
}

// Takes no lock itself: ReadSome calls it while holding m_channel_lock, and locking that
// std::mutex again on the same thread would be undefined. Returns the number of bytes moved, 0
// when nothing is pending or the input is full.
std::size_t CryptoConnection::MovePendingIntoInput()
{
    // The inner min keeps the unsigned subtraction from wrapping. With a limit of 1000, 900 bytes
    // unread and 300 pending, room is 100, so 100 bytes move and 200 stay pending in order.
    const std::size_t room = m_max_buffer_size - std::min(m_max_buffer_size, m_plain_input.size());
    const std::size_t n = std::min(room, m_pending.size());
    if (n == 0) {
        return 0;
    }
    auto target = m_plain_input.prepare(n);
    std::memcpy(target.data(), m_pending.data(), n);
    m_plain_input.commit(n);
    m_pending.erase(0, n);
    return n;
}

void CryptoConnection::Changed(crypto::ChannelState state)
{
    if (m_crypto_logger.IsVerboseEnabled()) {
        std::ostringstream text;
        text << state;
        m_crypto_logger.LogVerbose() << "Encryption channel state changed to" << text.str();
    }
}

void CryptoConnection::InitiateClose()
{
    {
        // The inner scope releases the lock before Close() runs on the connection.
        std::lock_guard<std::mutex> lock(m_channel_lock);
        if (m_channel) {
            m_channel->Close();
        }
    }
    Close();
}

void CryptoConnection::ReadSome(std::function<void(std::size_t)>&& handler)
{
    std::size_t moved = 0;
    bool held_back = false;
    // Only a channel leaves bytes pending: a plain connection reads at once.
    if (HasChannel()) {
        // The channel is checked again under the lock, as it may have been replaced since
        // HasChannel().
        std::lock_guard<std::mutex> lock(m_channel_lock);
        if (m_channel && !m_pending.empty()) {
            moved = MovePendingIntoInput();
            held_back = true;
        }
    }
    if (!held_back) {
        BufferedConnection::ReadSome(std::move(handler));
        return;
    }
    if (moved == 0) {
        // The reader has left the plain buffer full: as with the plain
        // buffer, nothing more can be taken in.
        throw std::length_error("asio::streambuf too long");
    }
    // Bytes held back from an earlier read are handed over first, on the
    // io_service like any completion; the socket is read again only after.
    m_plain_input_stream.clear();
    // The posted task does not keep the connection alive; if it is gone by then, the handler is
    // dropped uncalled.
    auto weak = WeakFromThis();
    asio::post(GetConnectionManager().GetIoService(), [weak, moved, handler = std::move(handler)] {
        if (auto self = weak.lock()) {
            try {
                handler(moved);
            } catch (const std::exception&) {
                self->Close();
                self->CallConnectionLostHandler();
                self->NotifyErrorHandler(make_error_code(NetworkErrorCode::kUnknownNetworkError));
            }
        }
    });
}

std::size_t CryptoConnection::OnRead(std::size_t count)
{
    // The base class handles the raw count first; a plain connection returns its result unchanged.
    const std::size_t raw = BufferedConnection::OnRead(count);
    if (!HasChannel()) {
        return raw;
    }
    std::lock_guard<std::mutex> lock(m_channel_lock);
    if (!m_channel) {
        return raw;
    }
    // The result is the growth of the plain input across Receive(), not the raw count: 50 bytes
    // before and 170 after give 120. It is 0 when no plain text was added, and bytes left in
    // m_pending are not counted until ReadSome moves them.
    const std::size_t before = m_plain_input.size();
    StreamBuffer& input = GetInputBuffer();
    const auto data = input.data();
    std::vector<std::uint8_t, StdAllocator<std::uint8_t>> block{StdAllocator<std::uint8_t>(GetDefaultAllocator())};
    block.assign(static_cast<const std::uint8_t*>(data.data()),
                 static_cast<const std::uint8_t*>(data.data()) + data.size());
    // The whole raw input is copied out and consumed, so the next read starts with none of these
    // bytes left in it.
    input.consume(block.size());
    m_channel->Receive(block.data(), block.size());
    // A reader that ran into the end of the earlier bytes goes on with these.
    if (m_plain_input.size() > 0 && !m_plain_input_stream.bad()) {
        m_plain_input_stream.clear();
    }
    const std::size_t after = m_plain_input.size();
    return after > before ? after - before : 0;
}

} // namespace ara::rest::net
