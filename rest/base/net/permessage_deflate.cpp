/*
 * Compresses and decompresses whole WebSocket messages through one deflate and one inflate stream
 * kept in m_zlib. Compress ends each message with a sync flush and cuts off the four tail bytes;
 * Decompress puts them back before inflating. Unless context takeover is off for a direction, its
 * stream keeps its window from message to message, so messages must be handled in the order they
 * travel.
 */
#include "ara/rest/net/permessage_deflate.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ara/rest/net/websocket_codec.h"

namespace ara::rest::net {
namespace {

constexpr unsigned char kSyncFlushTail[4] = {0x00, 0x00, 0xFF, 0xFF};

// zlib counts in uInt, which can be narrower than size_t. Throwing avoids a silently shortened
// count; the exception passes through Compress and Decompress to their caller.
uInt zlib_size(std::size_t size)
{
    if (size > std::numeric_limits<uInt>::max()) {
        throw std::overflow_error("Buffer too large for zlib");
    }
    return static_cast<uInt>(size);
}

} // namespace

// Negative window bits make zlib use raw deflate data without its header and checksum, so 15 is
// passed as -15. The own side sets up compression, the peer's side decompression.
PerMessageDeflate::PerMessageDeflate(Direction own, Direction peer, std::size_t max_message_size)
    : m_own(own), m_peer(peer), m_max_message_size(max_message_size),
      m_zlib(-own.window_bits, -peer.window_bits, util::ZlibObject::Zlib::kBest)
{}

bool PerMessageDeflate::Compress(const std::string& message, std::string& result)
{
    z_stream& z = m_zlib.deflate_stream;
    result.clear();
    if (message.empty()) {
        // An empty stored block without its tail (section 7.2.3.6): zlib
        // has nothing to flush once an earlier flush emptied it.
        result.assign(1, '\0');
        return true;
    }
    std::string buffer(message.size() * 2 + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(message.data()));
    z.avail_in = zlib_size(message.size());
    int code;
    do {
        // Each round reuses the buffer from its start; a round that fills it completely may have
        // left output pending, so the loop goes on.
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = zlib_size(buffer.size());
        code = m_zlib.Deflate(util::ZlibObject::Zlib::kSyncFlush);
        result.append(buffer.data(), buffer.size() - z.avail_out);
    } while ((code == Z_OK || code == Z_BUF_ERROR) && z.avail_out == 0);
    if (code != Z_OK || result.size() < 4) {
        m_zlib.ResetDeflate();
        return false;
    }
    // Forgets the window only after the flush, so the next message cannot refer back to this one.
    if (!m_own.context_takeover) {
        m_zlib.ResetDeflate();
    }
    result.resize(result.size() - 4);
    return true;
}

std::uint16_t PerMessageDeflate::Decompress(const std::string& payload, std::string& result)
{
    z_stream& z = m_zlib.inflate_stream;
    std::string input = payload;
    // zlib needs the tail to bring out the last bytes of the message, and the payload is const,
    // hence the copy.
    input.append(reinterpret_cast<const char*>(kSyncFlushTail), 4);
    z.next_in = reinterpret_cast<Bytef*>(input.data());
    z.avail_in = zlib_size(input.size());
    std::string buffer(std::max<std::size_t>(payload.size() * 2, 4096), '\0');
    result.clear();
    // A failed stream is reset so that its state does not reach the next message.
    auto fail = [this](std::uint16_t status) {
        m_zlib.ResetInflate();
        return status;
    };
    // Until all input is taken and nothing more comes out, so a message never
    // stops half inflated; the message limit bounds what it may become.
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = zlib_size(buffer.size());
        const int code = m_zlib.Inflate(util::ZlibObject::Zlib::kSyncFlush);
        const std::size_t produced = buffer.size() - z.avail_out;
        // A message that exactly fills the buffer needs one more round, which yields Z_BUF_ERROR
        // with no output. That is a normal end, not bad data.
        const bool stalled = code == Z_BUF_ERROR && produced == 0 && z.avail_in == 0;
        if (code != Z_OK && code != Z_STREAM_END && !stalled) {
            return fail(websocket_status::kInvalidPayload);
        }
        // Tested before appending, so result stays within the limit; a message of exactly that
        // size passes.
        if (result.size() + produced > m_max_message_size) {
            return fail(websocket_status::kMessageTooBig);
        }
        result.append(buffer.data(), produced);
        if (code == Z_STREAM_END) {
            // The message ended its deflate stream (BFINAL): the next one
            // starts a new stream.
            m_zlib.ResetInflate();
            return 0;
        }
        if (stalled || (z.avail_in == 0 && z.avail_out != 0)) {
            break;
        }
    }
    if (!m_peer.context_takeover) {
        m_zlib.ResetInflate();
    }
    return 0;
}

} // namespace ara::rest::net
