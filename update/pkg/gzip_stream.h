#pragma once

// Second stage of the transfer chain: inflates the verified gzip payload
// into the tar stage. Only the gzip wrapper is accepted (no zlib or raw
// deflate), with a 32 KiB window. Bytes after the end of the first gzip
// member are accepted and ignored.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "pkg/stream_buffer.h"

namespace ara::ucm::io {

class Gzip_inflating_streambuf final : public Stream_buffer {
public:
    // Custom allocation needs its free routine and its private object too.
    explicit Gzip_inflating_streambuf(std::ostream& next, alloc_func allocate = nullptr, free_func release = nullptr,
                                      void* opaque = nullptr);
    ~Gzip_inflating_streambuf() override;

    // True once the end of the gzip stream has been inflated.
    bool is_finished() const { return finished; }

protected:
    std::int32_t process(const std::uint8_t* data, std::size_t length) override;

private:
    std::ostream& next;
    z_stream zlib{};
    bool finished = false;
};

class Gzip_inflating_ostream final : public std::ostream {
public:
    explicit Gzip_inflating_ostream(std::ostream& next) : std::ostream(nullptr), buffer(next) { rdbuf(&buffer); }
    bool is_finished() const { return buffer.is_finished(); }

private:
    Gzip_inflating_streambuf buffer;
};

} // namespace ara::ucm::io
