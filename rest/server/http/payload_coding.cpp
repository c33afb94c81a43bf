#include "payload_coding.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/util/zlib_object.h"

namespace ara::rest::impl {
namespace {

using Bytes = std::vector<unsigned char, StdAllocator<unsigned char>>;

std::size_t zlib_checked_size(std::size_t value)
{
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw std::overflow_error("Casting value '" + std::to_string(value) + "' would overflow");
    }
    return value;
}

} // namespace

std::string Compress(std::string_view body, int window_bits)
{
    util::ZlibObject zlib(window_bits, util::ZlibObject::Zlib::kDefault);
    Bytes input(body.begin(), body.end(), StdAllocator<unsigned char>(GetDefaultAllocator()));
    zlib_checked_size(input.size());
    // Twice the input finishes any but the smallest bodies in one call; the
    // few bytes of a tiny body's header need a floor.
    const std::size_t capacity = zlib_checked_size(std::max<std::size_t>(2 * input.size(), 64));
    Bytes output(capacity, 0, StdAllocator<unsigned char>(GetDefaultAllocator()));
    z_stream& stream = zlib.deflate_stream;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(input.size());
    std::string result;
    for (;;) {
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(capacity);
        const int code = zlib.Deflate(util::ZlibObject::Zlib::kFinish);
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
            break;
        }
        result.append(reinterpret_cast<const char*>(output.data()), capacity - stream.avail_out);
        if (code == Z_STREAM_END || stream.avail_out != 0) {
            break;
        }
    }
    return result;
}

InflateResult Inflate(std::string_view input, int window_bits, std::size_t limit, std::string& output)
{
    util::ZlibObject zlib(window_bits, util::ZlibObject::Zlib::kDefault);
    zlib_checked_size(input.size());
    Bytes buffer(zlib_checked_size(std::max<std::size_t>(input.size(), 4096)), 0,
                 StdAllocator<unsigned char>(GetDefaultAllocator()));
    z_stream& stream = zlib.inflate_stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    std::string result;
    int code = Z_BUF_ERROR;
    // Runs until the stream ends; output that did not fit stays inside zlib,
    // so a full buffer asks again even when all input was taken. Room left
    // without the end means the input ran out first.
    for (;;) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        code = zlib.Inflate(util::ZlibObject::Zlib::kFinish);
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
            break;
        }
        const std::size_t produced = buffer.size() - stream.avail_out;
        if (result.size() + produced > limit) {
            return InflateResult::kTooLarge;
        }
        result.append(reinterpret_cast<const char*>(buffer.data()), produced);
        if (code == Z_STREAM_END || stream.avail_out != 0) {
            break;
        }
    }
    if (code != Z_STREAM_END) {
        return InflateResult::kCorrupt;
    }
    output = std::move(result);
    return InflateResult::kComplete;
}

} // namespace ara::rest::impl
