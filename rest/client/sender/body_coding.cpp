/*
 * Compresses and inflates HTTP bodies in memory through zlib, and picks the coding for an outgoing
 * payload from the configured limit and modes. Both directions point zlib's stream at std::string
 * buffers, let it advance its counters, and cut the output to what was really written. Lengths of
 * whole buffers pass through CheckedLength first, because zlib counts them in 32 bits.
 */
#include "sender/body_coding.h"

#include <limits>
#include <stdexcept>

#include "ara/rest/exception.h"
#include "ara/rest/util/zlib_object.h"

namespace ara::rest::impl {

namespace {

// In zlib's window bits 15 is the largest window, 32 KiB, and adding 16 asks for the gzip wrapper
// instead of the zlib one.
constexpr int kGzipWindowBits = 31;
constexpr int kZlibWindowBits = 15;
// Room for the inflated text grows in steps of this size.
constexpr std::size_t kInflateStep = 16384;

// zlib takes its input through a non-const pointer but does not write to it. The same helper also
// serves the output strings, which are themselves not const.
Bytef* bytes_of(const std::string& text)
{
    return reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
}

} // namespace

std::uint32_t CheckedLength(std::uint64_t length)
{
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        throw std::overflow_error("Casting value '" + std::to_string(length) + "' would overflow");
    }
    return static_cast<std::uint32_t>(length);
}

config::CompressionMode ChooseCompression(const config::Configuration& configuration, std::uint64_t length)
{
    const auto mode = configuration.GetCompressionMode();
    // A payload exactly as long as the limit is compressed: with a limit of 1400, 1399 bytes go
    // out plain and 1400 do not.
    if (length < configuration.GetCompressionLimit()) {
        return config::CompressionMode::kNone;
    }
    // The mode is a set of flags, so both codings may be configured at once; the order of these
    // tests makes gzip win.
    if ((mode & config::CompressionMode::kGzip) == config::CompressionMode::kGzip) {
        return config::CompressionMode::kGzip;
    }
    if ((mode & config::CompressionMode::kDeflate) == config::CompressionMode::kDeflate) {
        return config::CompressionMode::kDeflate;
    }
    return config::CompressionMode::kNone;
}

std::string Compress(const std::string& payload, config::CompressionMode mode)
{
    const int bits = mode == config::CompressionMode::kGzip ? kGzipWindowBits : kZlibWindowBits;
    util::ZlibObject zlib(bits, util::ZlibObject::Zlib::kDefault);
    auto& stream = zlib.deflate_stream;
    stream.next_in = bytes_of(payload);
    stream.avail_in = CheckedLength(payload.size());
    // The bound of zlib itself, so one call with finish always completes.
    std::string output(deflateBound(&stream, stream.avail_in), '\0');
    stream.next_out = bytes_of(output);
    stream.avail_out = CheckedLength(output.size());
    int result = Z_OK;
    while (result == Z_OK) {
        result = zlib.Deflate(util::ZlibObject::Zlib::kFinish);
        if (result == Z_OK && stream.avail_out == 0) {
            const std::size_t used = output.size();
            output.resize(used * 2);
            // resize may move the text, so the output pointer is set anew, just behind the bytes
            // already written.
            stream.next_out = bytes_of(output) + used;
            stream.avail_out = CheckedLength(output.size() - used);
        }
    }
    // avail_out is what zlib left unused at the end, so this leaves exactly the compressed bytes.
    output.resize(output.size() - stream.avail_out);
    return output;
}

std::string Decompress(const std::string& encoding, const std::string& body, std::uint64_t max_size)
{
    int bits;
    if (encoding == "gzip" || encoding == "x-gzip") {
        bits = kGzipWindowBits;
    } else if (encoding == "deflate") {
        bits = kZlibWindowBits;
    } else {
        return body;
    }
    if (body.empty()) {
        return {};
    }
    util::ZlibObject zlib(bits, util::ZlibObject::Zlib::kDefault);
    auto& stream = zlib.inflate_stream;
    stream.next_in = bytes_of(body);
    stream.avail_in = CheckedLength(body.size());
    std::string output;
    for (;;) {
        const std::size_t used = output.size();
        // A text of 40000 bytes takes three rounds, ending at 16384, 32768 and 40000 bytes.
        output.resize(used + kInflateStep);
        stream.next_out = bytes_of(output) + used;
        stream.avail_out = static_cast<uInt>(kInflateStep);
        const int result = zlib.Inflate(util::ZlibObject::Zlib::kNoFlush);
        output.resize(output.size() - stream.avail_out);
        // Checked after each step, so the buffer exceeds the bound by at most one step before the
        // exception. A text of exactly max_size bytes passes.
        if (output.size() > max_size) {
            throw NetworkException("HTTP response payload is too large", NetworkErrorCode::kBadMessage);
        }
        const bool progressed = output.size() > used;
        // Besides the regular end and errors, a round without new output ends the loop. A
        // truncated body needs this: zlib keeps reporting Z_BUF_ERROR for it, and the loop would
        // otherwise not finish.
        if (result == Z_STREAM_END || (result != Z_OK && result != Z_BUF_ERROR) || !progressed) {
            return output;
        }
    }
}

} // namespace ara::rest::impl
