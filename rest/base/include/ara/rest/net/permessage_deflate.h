#pragma once

// permessage-deflate (RFC 7692) of one websocket end: our messages are
// compressed with our agreed window and context takeover, the peer's are
// inflated with the peer's (section 7.1). Inflating runs to the end of the
// message, bounded by the message limit.

#include <cstdint>
#include <memory>
#include <string>

#include "ara/rest/util/zlib_object.h"

namespace ara::rest::net {

class PerMessageDeflate {
public:
    struct Direction {
        int window_bits = 15;
        bool context_takeover = true;
    };

    // CompressionFailure when zlib cannot set up a stream.
    PerMessageDeflate(Direction own, Direction peer, std::size_t max_message_size);

    // The compressed message without the 00 00 FF FF tail of its sync flush
    // (section 7.2.1); false when deflate fails (the stream is reset).
    bool Compress(const std::string& message, std::string& result);
    // 1007 when the payload does not inflate, 1009 when it inflates beyond
    // the message limit; 0 on success.
    std::uint16_t Decompress(const std::string& payload, std::string& result);

private:
    Direction m_own;
    Direction m_peer;
    std::size_t m_max_message_size;
    util::ZlibObject m_zlib;
};

} // namespace ara::rest::net
