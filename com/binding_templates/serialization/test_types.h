/*
 * Supplies record types and byte helpers for the tests. Each record lists its members through
 * someip_members, which returns a tuple of references, and the serializer walks that tuple when
 * writing and reading. The defaulted comparison then tells whether a decoded record equals the
 * original. The helper hex turns readable text into bytes to compare with, and encode_all produces
 * the bytes of several values in a row.
 */
#pragma once

// Structures shaped like generated ones, shared by the tests and the fuzzer.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "oz/com/someip/serialization.h"

namespace oz::com::someip::serialization::test {

// The settings every generated binding uses.
inline constexpr Serialization_properties binding_properties{0, byte_order::Byte_order::big_endian, 1, 4, 4, 4};

// The underlying type sets the size on the wire: one byte, so not_sent becomes 02.
enum class Confirmation_status : std::uint8_t { positive = 0, negative = 1, not_sent = 2 };

// Takes 1 + 2 + 2 = 5 bytes on the wire; padding that the compiler may add in memory is not sent.
struct Conversation_identifier {
    std::uint8_t kind{};
    std::uint16_t source_address{};
    std::uint16_t target_address{};

    template <typename Self>
    static auto someip_members(Self& self)
    {
        // The order here decides the byte layout, not the order of declaration, so keep both the
        // same.
        return std::tie(self.kind, self.source_address, self.target_address);
    }
    friend bool operator==(const Conversation_identifier&, const Conversation_identifier&) = default;
};

// A fixed member followed by two strings: with "Default" and "Locked" the length is 1 + 11 + 10 =
// 22 bytes.
struct Conversation_status {
    std::uint8_t activity{};
    std::string session;
    std::string security_level;

    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.activity, self.session, self.security_level);
    }
    friend bool operator==(const Conversation_status&, const Conversation_status&) = default;
};

// A structure around a vector gives two nested length fields, 12 and 8 for a single id.
struct List_of_ids {
    std::vector<std::uint64_t> ids;

    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.ids);
    }
    friend bool operator==(const List_of_ids&, const List_of_ids&) = default;
};

struct Kvs_statistics_record {
    std::string application_id;
    std::uint64_t read_bytes{};
    std::uint64_t written_bytes{};
    std::uint64_t set_value_count{};
    std::uint64_t total_read_bytes{};
    std::uint64_t total_written_bytes{};
    std::uint64_t total_set_value_count{};
    std::uint64_t soft_limit{};
    std::uint64_t hard_limit{};

    template <typename Self>
    static auto someip_members(Self& self)
    {
        // Eight of the nine members share a type, so two swapped names would still compile and
        // would also survive a round trip; comparing with fixed bytes reveals the swap.
        return std::tie(self.application_id, self.read_bytes, self.written_bytes, self.set_value_count,
                        self.total_read_bytes, self.total_written_bytes, self.total_set_value_count, self.soft_limit,
                        self.hard_limit);
    }
    friend bool operator==(const Kvs_statistics_record&, const Kvs_statistics_record&) = default;
};

// A method Output: members without a length field around them.
struct Handle_message_output {
    std::vector<std::uint8_t> response;
    Confirmation_status status{};

    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.response, self.status);
    }
    friend bool operator==(const Handle_message_output&, const Handle_message_output&) = default;
};

// The second argument follows the wire type: 0 and 2 for integers of 1 and 4 bytes, while 6, 5 and
// 7 stand for length fields of 2, 1 and 4 bytes. The third differs for each member.
struct Tagged_record {
    Tlv_member<std::uint8_t, 0, 1> flags;
    Tlv_member<std::uint32_t, 2, 2> counter;
    Tlv_member<std::string, 6, 3> name;
    Tlv_member<std::vector<std::uint16_t>, 5, 4> samples;
    Tlv_member<Conversation_identifier, 7, 5> identifier;

    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.flags, self.counter, self.name, self.samples, self.identifier);
    }
    friend bool operator==(const Tagged_record&, const Tagged_record&) = default;
};

// Everything the fuzzer and the prefix tests cover in one value.
struct Composite {
    Conversation_status status;
    std::vector<Conversation_identifier> identifiers;
    std::map<std::string, std::string> meta;
    // The braces zero the array; without them a default-initialised Composite would hold
    // indeterminate bytes here.
    std::array<std::uint8_t, 17> vin{};
    // std::vector<bool> hands out proxies instead of bool references, so it exercises a case of
    // its own.
    std::vector<bool> switches;
    Tagged_record tagged;

    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.status, self.identifiers, self.meta, self.vin, self.switches, self.tagged);
    }
    friend bool operator==(const Composite&, const Composite&) = default;
};

// "00 0E 80" -> {0x00, 0x0E, 0x80}; spaces and commas are ignored.
inline std::vector<std::uint8_t> hex(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a pair until the second arrives; -1 means that none is waiting.
    int high = -1;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        // Any character that is not a hex digit is skipped, even between the two digits of a pair:
        // "0 E" still gives 0x0E.
        if (digit < 0) {
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            // For "0E" the waiting digit is 0 and the new one 14, giving 0 * 16 + 14 = 14.
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

// The values are encoded in the order of the arguments, with the settings of binding_properties.
inline std::vector<std::uint8_t> encode_all(const auto&... values)
{
    std::vector<std::uint8_t> out;
    serialize_arguments(out, binding_properties, values...);
    return out;
}

} // namespace oz::com::someip::serialization::test
