#include "pkg/gzip_stream.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ara::ucm::io {

namespace {

constexpr int gzip_only_window_bits = 31;
constexpr std::size_t output_size = 16384;

} // namespace

Gzip_inflating_streambuf::Gzip_inflating_streambuf(std::ostream& target, alloc_func allocate, free_func release,
                                                   void* opaque)
    : next(target)
{
    if (allocate != nullptr && (release == nullptr || opaque == nullptr)) {
        throw std::invalid_argument("You need to specify custom free routine and private data object if you "
                                    "specify custom alloc routine");
    }
    zlib.zalloc = allocate;
    zlib.zfree = release;
    zlib.opaque = opaque;
    const int result = inflateInit2(&zlib, gzip_only_window_bits);
    if (result != Z_OK) {
        throw std::runtime_error("zlib: init failed: error " + std::to_string(result));
    }
}

Gzip_inflating_streambuf::~Gzip_inflating_streambuf()
{
    inflateEnd(&zlib);
}

std::int32_t Gzip_inflating_streambuf::process(const std::uint8_t* data, std::size_t length)
{
    if (!next.good()) {
        return 0;
    }
    if (length == 0) {
        return 0;
    }
    if (finished) {
        // Whatever follows the first gzip member is not part of the package's
        // archive.
        return static_cast<std::int32_t>(length);
    }
    std::array<std::uint8_t, capacity> input{};
    std::memcpy(input.data(), data, length);
    std::array<std::uint8_t, output_size> output{};
    zlib.next_in = input.data();
    zlib.avail_in = static_cast<uInt>(length);
    for (;;) {
        zlib.next_out = output.data();
        zlib.avail_out = static_cast<uInt>(output.size());
        const int result = inflate(&zlib, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible: everything
        // given is consumed and zlib holds no more output for now.
        if (result == Z_BUF_ERROR && zlib.avail_in == 0) {
            break;
        }
        if (result != Z_OK && result != Z_STREAM_END) {
            throw std::runtime_error("zlib: inflate failed: error " + std::to_string(result));
        }
        const std::size_t produced = output.size() - zlib.avail_out;
        if (produced > 0) {
            next.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(produced));
            if (!next.good()) {
                throw std::runtime_error("Failed to write inflated data to stream");
            }
        }
        if (result == Z_STREAM_END) {
            finished = true;
            break;
        }
        // A full output array may leave more output inside zlib even when all
        // input is consumed; only a call that leaves room has drained it.
        if (zlib.avail_in == 0 && zlib.avail_out != 0) {
            break;
        }
    }
    return static_cast<std::int32_t>(length);
}

} // namespace ara::ucm::io
