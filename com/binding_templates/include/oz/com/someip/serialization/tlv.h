#pragma once

#include <cstdint>
#include <type_traits>

#include "oz/com/someip/serialization/type_traits.h"

namespace oz::com::someip::serialization {

// The 16-bit tag in front of a tag-length-value member: bit 15 reserved,
// bits 14-12 wire type, bits 11-0 data id.
struct Tlv_tag {
    std::uint8_t wire_type{0};
    std::uint16_t data_id{0};
};

inline constexpr std::uint16_t encode_tlv_tag(std::uint8_t wire_type, std::uint16_t data_id) noexcept
{
    return static_cast<std::uint16_t>(((wire_type & 0x7U) << 12U) | (data_id & 0x0FFFU));
}

inline constexpr Tlv_tag decode_tlv_tag(std::uint16_t tag) noexcept
{
    return Tlv_tag{static_cast<std::uint8_t>((tag >> 12U) & 0x7U), static_cast<std::uint16_t>(tag & 0x0FFFU)};
}

// An optional member of a structure that is sent with a tag. Wire types 0 to
// 3 carry a basic value of 1, 2, 4 or 8 bytes without a length field; wire
// type 4 a length field of the configured size, 5 to 7 one of 1, 2 or 4 bytes.
template <typename T, std::uint8_t Wire_type, std::uint16_t Data_id>
struct Tlv_member {
    static_assert(Wire_type <= 7, "a wire type has three bits");
    static_assert(Data_id <= 0x0FFF, "a data id has twelve bits");
    static_assert(Wire_type >= 4 ||
                      ((is_basic_non_bool_type_v<T> || std::is_same_v<T, bool>)&&sizeof(T) == (1U << Wire_type)),
                  "wire types 0 to 3 carry a basic value of exactly 1, 2, 4 or 8 bytes");

    using value_type = T;
    static constexpr std::uint8_t wire_type = Wire_type;
    static constexpr std::uint16_t data_id = Data_id;

    T value{};
    bool present{false};

    friend bool operator==(const Tlv_member&, const Tlv_member&) = default;
};

template <typename T>
inline constexpr bool is_tlv_member_v = false;
template <typename T, std::uint8_t Wire_type, std::uint16_t Data_id>
inline constexpr bool is_tlv_member_v<Tlv_member<T, Wire_type, Data_id>> = true;

} // namespace oz::com::someip::serialization
