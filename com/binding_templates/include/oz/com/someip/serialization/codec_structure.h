#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "oz/com/someip/serialization/codec.h"
#include "oz/com/someip/serialization/tlv.h"
#include "oz/com/someip/serialization/type_traits.h"

namespace oz::com::someip::serialization::detail {

template <typename Tuple>
struct Member_kinds;
template <typename... Members>
struct Member_kinds<std::tuple<Members...>> {
    static constexpr bool any_tagged = (is_tlv_member_v<std::remove_cvref_t<Members>> || ...);
    static constexpr bool all_tagged = sizeof...(Members) > 0 && (is_tlv_member_v<std::remove_cvref_t<Members>> && ...);
};

template <Structure T>
using Members_of = decltype(members_of(std::declval<T&>()));

template <typename T>
inline constexpr bool is_tlv_structure_v = false;
template <Structure T>
inline constexpr bool is_tlv_structure_v<T> = Member_kinds<Members_of<T>>::all_tagged;

template <typename Member>
using Codec_of = Codec<std::remove_cvref_t<Member>>;

// Struct length field (none when its size is 0) with the byte count of all
// members, then the members in declaration order.
template <Structure T>
requires(!is_tlv_structure_v<T>) struct Codec<T> {
    static_assert(!Member_kinds<Members_of<T>>::any_tagged,
                  "a structure's members are either all tagged or none of them");

    static std::size_t encoded_size(const T& value, const Serialization_properties& properties)
    {
        return static_cast<std::size_t>(properties.struct_length_field_size) + content_size(value, properties);
    }
    static std::size_t content_size(const T& value, const Serialization_properties& properties)
    {
        return std::apply(
            [&properties](const auto&... members) {
                return (std::size_t{0} + ... + Codec_of<decltype(members)>::encoded_size(members, properties));
            },
            members_of(value));
    }

    static void serialize(std::vector<std::uint8_t>& out, const T& value, const Serialization_properties& properties)
    {
        const std::size_t length = content_size(value, properties);
        write_length_field(properties.struct_length_field_size, length, out, properties);
        reserve_more(out, length);
        write_content(out, value, properties);
    }
    static void write_content(std::vector<std::uint8_t>& out, const T& value,
                              const Serialization_properties& properties)
    {
        std::apply(
            [&out, &properties](const auto&... members) {
                (Codec_of<decltype(members)>::serialize(out, members, properties), ...);
            },
            members_of(value));
    }

    static void deserialize(Payload_reader& in, T& value, const Serialization_properties& properties)
    {
        const std::size_t length = properties.struct_length_field_size == 0
            ? no_length_field
            : read_length_field(properties.struct_length_field_size, in, properties);
        read_content(in, value, properties, length);
    }
    // Held to the same rule as tagged structures: members that need more
    // than the declared length are an error, surplus bytes are skipped.
    static void read_content(Payload_reader& in, T& value, const Serialization_properties& properties,
                             std::size_t length)
    {
        const std::size_t start = in.position();
        static_cast<void>(calculate_end_position(start, in.size(), length));
        std::apply([&in, &properties](
                       auto&... members) { (Codec_of<decltype(members)>::deserialize(in, members, properties), ...); },
                   members_of(value));
        finish_length_delimited(in, start, length);
    }
};

template <typename Tuple>
struct Tagged_ids;
template <typename... Members>
struct Tagged_ids<std::tuple<Members...>> {
    static constexpr std::array<std::uint16_t, sizeof...(Members)> ids{std::remove_cvref_t<Members>::data_id...};

    static constexpr bool contains(std::uint16_t data_id) noexcept
    {
        for (const auto id : ids) {
            if (id == data_id) {
                return true;
            }
        }
        return false;
    }
    static constexpr bool unique() noexcept
    {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            for (std::size_t j = i + 1; j < ids.size(); ++j) {
                if (ids[i] == ids[j]) {
                    return false;
                }
            }
        }
        return true;
    }
};

// The byte count that follows the tag of a member received with `wire_type`.
inline std::size_t read_tagged_length(Payload_reader& in, std::uint8_t wire_type,
                                      const Serialization_properties& properties)
{
    if (wire_type >= 4) {
        return read_length_field(tlv_length_field_size(wire_type, properties), in, properties);
    }
    return std::size_t{1} << wire_type;
}

// Struct length field, then every present member as its tag (always most
// significant byte first), for wire types 4 to 7 a length field, and the
// value. The length field of a string, vector, map or structure value is the
// member's length field, sized by the wire type.
template <Structure T>
requires is_tlv_structure_v<T>
struct Codec<T> {
    using Ids = Tagged_ids<Members_of<T>>;
    static_assert(Ids::unique(), "the data ids of a structure's members must differ");

    static std::size_t encoded_size(const T& value, const Serialization_properties& properties)
    {
        return static_cast<std::size_t>(properties.struct_length_field_size) + content_size(value, properties);
    }
    static std::size_t content_size(const T& value, const Serialization_properties& properties)
    {
        return std::apply(
            [&properties](const auto&... members) { return (std::size_t{0} + ... + member_size(members, properties)); },
            members_of(value));
    }

    static void serialize(std::vector<std::uint8_t>& out, const T& value, const Serialization_properties& properties)
    {
        const std::size_t length = content_size(value, properties);
        write_length_field(properties.struct_length_field_size, length, out, properties);
        reserve_more(out, length);
        write_content(out, value, properties);
    }
    static void write_content(std::vector<std::uint8_t>& out, const T& value,
                              const Serialization_properties& properties)
    {
        std::apply([&out, &properties](const auto&... members) { (write_member(out, members, properties), ...); },
                   members_of(value));
    }

    static void deserialize(Payload_reader& in, T& value, const Serialization_properties& properties)
    {
        const std::size_t length = properties.struct_length_field_size == 0
            ? no_length_field
            : read_length_field(properties.struct_length_field_size, in, properties);
        read_content(in, value, properties, length);
    }
    // Members are looked for in declaration order; members this receiver
    // does not know are skipped, and a member that is not found is absent.
    static void read_content(Payload_reader& in, T& value, const Serialization_properties& properties,
                             std::size_t length)
    {
        const std::size_t start = in.position();
        const std::size_t end = calculate_end_position(start, in.size(), length);
        std::apply([&in, &properties, end](auto&... members) { (read_member(in, members, properties, end), ...); },
                   members_of(value));
        finish_length_delimited(in, start, length);
    }

private:
    template <typename Member>
    static std::size_t member_size(const Member& member, const Serialization_properties& properties)
    {
        using Value = typename Member::value_type;
        if (!member.present) {
            return 0;
        }
        if constexpr (Member::wire_type >= 4) {
            return 2 + static_cast<std::size_t>(tlv_length_field_size(Member::wire_type, properties)) +
                Codec<Value>::content_size(member.value, properties);
        } else {
            return 2 + sizeof(Value);
        }
    }

    template <typename Member>
    static void write_member(std::vector<std::uint8_t>& out, const Member& member,
                             const Serialization_properties& properties)
    {
        using Value = typename Member::value_type;
        if (!member.present) {
            return;
        }
        const std::uint16_t tag = encode_tlv_tag(Member::wire_type, Member::data_id);
        out.push_back(static_cast<std::uint8_t>(tag >> 8U));
        out.push_back(static_cast<std::uint8_t>(tag & 0xFFU));
        if constexpr (Member::wire_type >= 4) {
            write_length_field(tlv_length_field_size(Member::wire_type, properties),
                               Codec<Value>::content_size(member.value, properties), out, properties);
        }
        Codec<Value>::write_content(out, member.value, properties);
    }

    template <typename Member>
    static void read_member(Payload_reader& in, Member& member, const Serialization_properties& properties,
                            std::size_t end)
    {
        using Value = typename Member::value_type;
        member.present = false;
        while (in.position() < end) {
            const std::size_t tag_position = in.position();
            std::array<std::uint8_t, 2> bytes{};
            in.read(bytes.size(), bytes.data());
            const Tlv_tag tag = decode_tlv_tag(static_cast<std::uint16_t>((bytes[0] << 8U) | bytes[1]));

            if (tag.data_id == Member::data_id) {
                const bool both_with_length = tag.wire_type >= 4 && Member::wire_type >= 4;
                if (tag.wire_type != Member::wire_type && !both_with_length) {
                    throw_invalid_wire_type();
                }
                const std::size_t length = read_tagged_length(in, tag.wire_type, properties);
                const std::size_t value_start = in.position();
                if (tag.wire_type >= 4) {
                    Codec<Value>::read_content(in, member.value, properties, length);
                } else {
                    Codec<Value>::deserialize(in, member.value, properties);
                }
                member.present = true;
                finish_length_delimited(in, value_start, length);
                return;
            }
            if (Ids::contains(tag.data_id)) {
                // Belongs to another member: this one was not sent.
                in.seek(tag_position);
                return;
            }
            in.skip(read_tagged_length(in, tag.wire_type, properties));
        }
    }
};

} // namespace oz::com::someip::serialization::detail
