// Structures with tagged members: tags, member length fields, skipping of
// unknown members, absent members, wire-type compatibility.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_expect.h"
#include "test_types.h"

namespace oz::com::someip::serialization::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reader = Read_buffer<Bytes>;

// Encodes with the shared test properties unless a test passes its own, so the length field sizes
// in the expected bytes follow from binding_properties by default.
Bytes encode(const auto& value, const Serialization_properties& properties = binding_properties)
{
    Bytes out;
    serialize_dispatch(out, value, properties);
    return out;
}

// Bytes left over after the structure are no error here; a test that cares passes `position` and
// compares it with the input size. When decoding throws, `position` is not written.
Tagged_record decode(const Bytes& bytes, std::size_t* position = nullptr)
{
    Reader in(bytes);
    Tagged_record value;
    deserialize_dispatch(in, value, binding_properties);
    if (position != nullptr) {
        *position = in.position();
    }
    return value;
}

// Each member is a value with its present flag. Only members flagged true are written, so a
// default constructed record encodes to nothing but its length.
Tagged_record full_record()
{
    Tagged_record value;
    value.flags = {0x5A, true};
    value.counter = {0x01020304, true};
    value.name = {"ab", true};
    value.samples = {{1, 2}, true};
    value.identifier = {{3, 4, 5}, true};
    return value;
}

// Tag, member length field where the wire type has one, value.
const char* const full_record_bytes = "00 00 00 21"
                                      " 00 01 5A"
                                      " 20 02 01 02 03 04"
                                      " 60 03 00 02 61 62"
                                      " 50 04 04 00 01 00 02"
                                      " 70 05 00 00 00 05 03 00 04 00 05";

TEST(Tagged_structure, writes_present_members_with_their_tags)
{
    // The length 0x21 is 33, the sum of the five members with their tags: 3 + 6 + 6 + 7 + 11. The
    // length field itself is not counted. A tag holds the wire type in its upper half-byte and a
    // 12-bit id below: 60 03 is wire type 6, id 3.
    EXPECT_EQ(encode(full_record()), hex(full_record_bytes));

    Tagged_record only_name;
    only_name.name = {"ab", true};
    EXPECT_EQ(encode(only_name), hex("00 00 00 06 60 03 00 02 61 62"));
    EXPECT_EQ(encode(Tagged_record{}), hex("00 00 00 00"));
}

TEST(Tagged_structure, reads_back_what_it_wrote)
{
    std::size_t position = 0;
    EXPECT_EQ(decode(hex(full_record_bytes), &position), full_record());
    // The position must reach the end of the input: 4 bytes of length plus 33 of members make 37.
    EXPECT_EQ(position, hex(full_record_bytes).size());

    Tagged_record only_counter;
    only_counter.counter = {7, true};
    EXPECT_EQ(decode(encode(only_counter)), only_counter);
    EXPECT_EQ(decode(hex("00 00 00 00")), Tagged_record{});
}

TEST(Tagged_structure, skips_members_it_does_not_know)
{
    // The length 0x33 is 51: the 33 bytes of the known members plus 4, 7 and 7 for the three
    // unknown ones. These cover three ways to find the end of an unknown member: a size fixed by
    // the wire type, a length field sized by the wire type, and one sized by the configuration.
    const Bytes bytes = hex("00 00 00 33"
                            " 00 01 5A"
                            " 10 FF AB CD" // id 0x0FF, 2 bytes
                            " 20 02 01 02 03 04"
                            " 60 03 00 02 61 62"
                            " 50 04 04 00 01 00 02"
                            " 70 05 00 00 00 05 03 00 04 00 05"
                            " 61 00 00 03 01 02 03" // id 0x100, 2-byte length
                            " 40 77 00 00 00 01 EE"); // id 0x077, configured length
    std::size_t position = 0;
    EXPECT_EQ(decode(bytes, &position), full_record());
    EXPECT_EQ(position, bytes.size());
}

TEST(Tagged_structure, members_must_come_in_declaration_order)
{
    // counter before flags: flags is taken as not sent.
    const auto value = decode(hex("00 00 00 09 20 02 01 02 03 04 00 01 5A"));
    EXPECT_FALSE(value.flags.present);
    EXPECT_TRUE(value.counter.present);
    EXPECT_EQ(value.counter.value, 0x01020304U);
    // The trailing flags bytes must neither fill a later member nor make decoding fail.
    EXPECT_FALSE(value.name.present);

    // The first of two copies of a member counts.
    const auto twice = decode(hex("00 00 00 06 00 01 5A 00 01 5B"));
    // The second copy, 0x5B, is passed over like an unknown member.
    EXPECT_EQ(twice.flags.value, 0x5A);
    EXPECT_FALSE(twice.counter.present);
}

TEST(Tagged_structure, length_carrying_wire_types_are_interchangeable)
{
    // name is declared with wire type 6 (2-byte length); 5 (1-byte) is accepted.
    const auto value = decode(hex("00 00 00 05 50 03 02 61 62"));
    // The tag 50 03 still names id 3; only the size of the length field before the text differs,
    // one byte holding 2.
    EXPECT_TRUE(value.name.present);
    EXPECT_EQ(value.name.value, "ab");

    // Wire type 2 announces four plain bytes, yet name needs a length field. The next case is the
    // reverse: flags has a fixed size, but wire type 5 announces a length. Both are refused
    // although the ids match.
    expect_failure<std::runtime_error>([] { decode(hex("00 00 00 06 20 03 00 00 00 00")); },
                                       "Invalid source tag wire type");
    expect_failure<std::runtime_error>([] { decode(hex("00 00 00 03 50 01 5A")); }, "Invalid source tag wire type");
}

TEST(Tagged_structure, the_reserved_tag_bit_is_ignored)
{
    // 80 01 differs from the usual flags tag 00 01 in the top bit alone, so wire type 0 and id 1
    // must still come out.
    const auto value = decode(hex("00 00 00 03 80 01 5A"));
    EXPECT_TRUE(value.flags.present);
    EXPECT_EQ(value.flags.value, 0x5A);
}

// Each outer length agrees with the bytes given, except in the case where the structure itself
// declares too little, so that the intended check is the one that fails. For instance 0x0B is 2
// bytes of tag, 4 of member length and 5 of value. Known and unknown members that reach past the
// payload fail with different messages.
TEST(Tagged_structure, member_lengths_are_checked_like_record_lengths)
{
    // identifier declares 4 bytes but its members need 5.
    expect_failure<std::out_of_range>([] { decode(hex("00 00 00 0B 70 05 00 00 00 04 03 00 04 00 05")); },
                                      record_length_too_small);
    // identifier declares 7: two unknown trailing bytes are skipped.
    const auto value = decode(hex("00 00 00 0D 70 05 00 00 00 07 03 00 04 00 05 EE EE"));
    EXPECT_EQ(value.identifier.value, (Conversation_identifier{3, 4, 5}));
    // The structure declares less than its members take.
    expect_failure<std::out_of_range>([] { decode(hex("00 00 00 02 00 01 5A")); }, record_length_too_small);
    // A member length reaching past the payload.
    expect_failure<std::out_of_range>([] { decode(hex("00 00 00 05 60 03 FF FF 61")); }, invalid_end_position);
    // An unknown member reaching past the payload.
    expect_failure<std::out_of_range>([] { decode(hex("00 00 00 05 61 00 FF FF 61")); }, read_beyond_end);
    // A tag cut in half.
    expect_failure<std::out_of_range>([] { decode(hex("00 00 00 01 00")); }, read_beyond_end);
}

// A single string member with wire type 4 and id 1, which gives the tag 40 01. Wire type 4 leaves
// the size of the length field to the configuration.
struct Configured_length_record {
    Tlv_member<std::string, 4, 1> text;

    // Being a template on Self, one function yields const references for writing and mutable ones
    // for reading.
    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.text);
    }
    friend bool operator==(const Configured_length_record&, const Configured_length_record&) = default;
};

TEST(Tagged_structure, wire_type_4_uses_the_configured_length_field_size)
{
    Configured_length_record value;
    value.text = {"ab", true};
    // The outer length 8 is 2 bytes of tag, 4 of string length and 2 of text.
    const Bytes bytes = hex("00 00 00 08 40 01 00 00 00 02 61 62");
    EXPECT_EQ(encode(value), bytes);
    Reader in(bytes);
    Configured_length_record decoded;
    deserialize_dispatch(in, decoded, binding_properties);
    EXPECT_EQ(decoded, value);

    // A reader that meets an unknown member of wire type 4 can't tell which kind of value it
    // holds, so one size has to fit all kinds. Changing the structure size alone breaks that rule,
    // and writing and reading must both refuse with the same text.
    Serialization_properties unequal = binding_properties;
    unequal.struct_length_field_size = 2;
    const std::string error = "Violation of COM.PRS_SOMEIP_00215: All length fields must have same size and not be 0 "
                              "when wire type 4 is used (4,4,2)";
    expect_failure<std::runtime_error>([&] { encode(value, unequal); }, error);
    const Bytes unequal_bytes = hex("00 08 40 01 00 00 00 02 61 62");
    Reader unequal_in(unequal_bytes);
    expect_failure<std::runtime_error>([&] { deserialize_dispatch(unequal_in, decoded, unequal); }, error);

    Serialization_properties two_bytes = binding_properties;
    two_bytes.array_length_field_size = two_bytes.string_length_field_size = two_bytes.struct_length_field_size = 2;
    // With 2-byte fields throughout, the same member takes 2 + 2 + 2 bytes, hence the length 6.
    EXPECT_EQ(encode(value, two_bytes), hex("00 06 40 01 00 02 61 62"));
}

TEST(Tagged_structure, a_record_cut_anywhere_fails_cleanly)
{
    const Bytes bytes = hex(full_record_bytes);
    // Covers the empty input up to one byte short of the full record. From four bytes on, the
    // length field still claims 33 bytes, which no prefix can supply.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THROW(decode(prefix), std::exception) << "first " << size << " bytes";
    }
}

} // namespace
} // namespace oz::com::someip::serialization::test
