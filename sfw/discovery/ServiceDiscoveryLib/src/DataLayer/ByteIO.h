#ifndef SFW_DISCOVERY_DATALAYER_BYTEIO_H
#define SFW_DISCOVERY_DATALAYER_BYTEIO_H

// Big-endian field reads that answer how many bytes they actually obtained,
// so readers count exactly what a datagram held; and the write position
// difference writers compare against their size.

#include <cstdint>
#include <istream>
#include <ostream>

namespace sfw_discovery {

template <typename T>
std::streamsize readBE(std::istream& in, T& value)
{
    unsigned char bytes[sizeof(T)] = {};
    in.read(reinterpret_cast<char*>(bytes), sizeof(T));
    const std::streamsize got = in.gcount();
    uint64_t acc = 0;
    for (unsigned char b : bytes) {
        acc = (acc << 8) | b;
    }
    value = static_cast<T>(acc);
    return got;
}

// Bytes the stream advanced since `start`, or `expected` when the stream
// cannot tell its position (nothing to compare then).
inline std::streamoff written(std::ostream& out, std::streampos start, std::streamoff expected)
{
    const std::streampos now = out.tellp();
    if (start == std::streampos(-1) || now == std::streampos(-1)) {
        return out ? expected : 0;
    }
    return now - start;
}

// Moves forward `count` bytes by reading them, so that the byte count and
// the stream state stay exact on streams that cannot seek.
inline std::streamsize skip(std::istream& in, std::streamsize count)
{
    if (count <= 0) {
        return 0;
    }
    in.ignore(count);
    return in.gcount();
}

}  // namespace sfw_discovery

#endif
