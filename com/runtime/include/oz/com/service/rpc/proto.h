#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace oz::com::service::rpc::proto {

// Every frame is this header followed by exactly payload_length bytes. All
// fields are in host byte order, back to back:
//   magic u16 | interface id u16 | method id u16 | payload length u32
inline constexpr std::size_t header_size = 10;
inline constexpr std::uint16_t magic = 0x5D3A;

// Never a real method id; marks "the next bytes are a header".
inline constexpr std::uint16_t no_method = 0xFFFF;

// The largest payload a connection accepts from its peer unless configured
// otherwise. The length field itself would allow 4 GiB - 1, and the receiver
// reads a whole payload into one buffer before it dispatches it.
inline constexpr std::uint32_t default_max_payload_length = 16u * 1024u * 1024u;

struct Header {
    std::uint16_t interface_id{0};
    std::uint16_t method_id{0};
    std::uint32_t payload_length{0};

    friend bool operator==(const Header&, const Header&) = default;
};

std::array<std::uint8_t, header_size> encode_header(const Header& header) noexcept;

// Empty unless `size` is exactly header_size and the magic matches.
std::optional<Header> decode_header(const std::uint8_t* data, std::size_t size) noexcept;

} // namespace oz::com::service::rpc::proto
