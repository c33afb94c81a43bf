#pragma once

// A deflate and an inflate stream of zlib, for websocket per-message
// compression and for HTTP bodies. Users set the streams' buffers directly
// between calls. Each direction has its own window bits, since the two ends
// of a websocket may agree on different windows (RFC 7692 section 7.1).
// Negative window bits mean raw deflate, 15 + 16 gzip, as in zlib.

#include <zlib.h>

#include <stdexcept>

namespace ara::rest::util {

class CompressionFailure : public std::runtime_error {
public:
    CompressionFailure() : std::runtime_error("Failed to initialize deflate stream") {}
};

class ZlibObject {
public:
    struct Zlib {
        enum Level : int { kDefault = Z_DEFAULT_COMPRESSION, kNone = 0, kBestSpeed = 1, kBest = 9 };
        enum Flush : int { kNoFlush = Z_NO_FLUSH, kSyncFlush = Z_SYNC_FLUSH, kFinish = Z_FINISH };
    };

    ZlibObject(int window_bits, Zlib::Level level) : ZlibObject(window_bits, window_bits, level) {}
    // CompressionFailure when either stream cannot be set up.
    ZlibObject(int deflate_window_bits, int inflate_window_bits, Zlib::Level level);
    ~ZlibObject();
    ZlibObject(const ZlibObject&) = delete;
    ZlibObject& operator=(const ZlibObject&) = delete;

    int ResetDeflate() { return deflateReset(&deflate_stream); }
    int ResetInflate() { return inflateReset(&inflate_stream); }
    int Deflate(Zlib::Flush flush) { return deflate(&deflate_stream, flush); }
    int Inflate(Zlib::Flush flush) { return inflate(&inflate_stream, flush); }

    z_stream deflate_stream{};
    z_stream inflate_stream{};
};

} // namespace ara::rest::util
