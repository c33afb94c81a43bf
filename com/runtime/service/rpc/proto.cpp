/*
 * Turns a frame header into header_size bytes and back. Both directions copy the fields at the
 * same four offsets in the machine's own byte order, so encoder and decoder must change together.
 */
#include "oz/com/service/rpc/proto.h"

#include <cstring>

namespace oz::com::service::rpc::proto {

namespace {

constexpr std::size_t magic_offset = 0;
constexpr std::size_t interface_offset = 2;
constexpr std::size_t method_offset = 4;
constexpr std::size_t length_offset = 6;

template <typename T>
void put(std::uint8_t* out, std::size_t offset, T value) noexcept
{
    // memcpy, because the four-byte length sits at offset 6, which a typed pointer could not be
    // relied on to reach aligned.
    std::memcpy(out + offset, &value, sizeof(T));
}

template <typename T>
T get(const std::uint8_t* in, std::size_t offset) noexcept
{
    T value;
    std::memcpy(&value, in + offset, sizeof(T));
    return value;
}

} // namespace

std::array<std::uint8_t, header_size> encode_header(const Header& header) noexcept
{
    std::array<std::uint8_t, header_size> bytes{};
    put(bytes.data(), magic_offset, magic);
    put(bytes.data(), interface_offset, header.interface_id);
    put(bytes.data(), method_offset, header.method_id);
    put(bytes.data(), length_offset, header.payload_length);
    return bytes;
}

std::optional<Header> decode_header(const std::uint8_t* data, std::size_t size) noexcept
{
    // Size is tested before any field is read. The payload length is handed on unbounded; limiting
    // it is left to the caller.
    if (data == nullptr || size != header_size || get<std::uint16_t>(data, magic_offset) != magic) {
        return std::nullopt;
    }
    return Header{get<std::uint16_t>(data, interface_offset), get<std::uint16_t>(data, method_offset),
                  get<std::uint32_t>(data, length_offset)};
}

} // namespace oz::com::service::rpc::proto
