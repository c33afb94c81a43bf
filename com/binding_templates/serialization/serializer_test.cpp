// Encoding vectors: each value is written, compared byte for byte, read back,
// and every shorter prefix of its encoding must be refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_expect.h"
#include "test_types.h"

namespace oz::com::someip::serialization::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reader = Read_buffer<Bytes>;

// One row of the test table. The std::function members hide the type of the value, so rows for
// integers, maps and structures fit into one vector.
struct Vector_case {
    std::string name;
    std::function<Bytes()> encode;
    // Reads the bytes; true when the value read equals the original and every byte was used.
    std::function<bool(const Bytes&)> decode_matches;
    // Written by hand in the table, not taken from the encoder, so that an error made alike in
    // writing and reading cannot hide.
    Bytes expected;
};

// Builds a row for a value encoded by serialize_dispatch, which includes the length field its type
// calls for. Both closures hold their own copies of value and properties, because they run long
// after this call has returned. T must be default constructible and comparable with ==.
template <typename T>
Vector_case value_case(std::string name, T value, std::string_view expected,
                       Serialization_properties properties = binding_properties)
{
    return {std::move(name),
            [value, properties] {
                Bytes out;
                serialize_dispatch(out, value, properties);
                return out;
            },
            [value, properties](const Bytes& bytes) {
                Reader in(bytes);
                // Decoding starts from a fresh value, so a member that the decoder skips keeps its
                // default and shows up in the comparison, unless the original holds the default
                // too.
                T decoded{};
                deserialize_dispatch(in, decoded, properties);
                // The position check catches a decoder that gets the value right but leaves bytes
                // unread.
                return decoded == value && in.position() == bytes.size();
            },
            hex(expected)};
}

// Method arguments and Output records: members without an enclosing length field.
template <typename T>
Vector_case members_case(std::string name, T value, std::string_view expected)
{
    // Works like value_case, but calls the member functions directly: the outermost record gets no
    // length field, while strings, vectors and structures inside it keep theirs.
    return {std::move(name),
            [value] {
                Bytes out;
                serialize_members(out, value, binding_properties);
                return out;
            },
            [value](const Bytes& bytes) {
                Reader in(bytes);
                T decoded{};
                deserialize_members(in, decoded, binding_properties);
                return decoded == value && in.position() == bytes.size();
            },
            hex(expected)};
}

// The order of the sizes is array, string, structure, so with_sizes(4, 1, 4) changes the string
// length alone. Settings not named here stay as in binding_properties.
Serialization_properties with_sizes(std::uint64_t array_size, std::uint64_t string_size, std::uint64_t struct_size,
                                    byte_order::Byte_order order = byte_order::Byte_order::big_endian)
{
    Serialization_properties properties = binding_properties;
    properties.byte_order = order;
    properties.array_length_field_size = array_size;
    properties.string_length_field_size = string_size;
    properties.struct_length_field_size = struct_size;
    return properties;
}

// A plain integer followed by a structure that holds a vector. In the table row with the single id
// 1293 the integer takes 4 bytes, the structure length is 12 (the vector's 4-byte length field
// plus 8) and the vector length is 8.
struct Read_data_values_request {
    std::uint32_t input{};
    List_of_ids ids;

    // Self is deduced as const when writing and as non-const when reading, so one function serves
    // both. The tuple holds references, which lets the decoder store straight into the members.
    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.input, self.ids);
    }
    friend bool operator==(const Read_data_values_request&, const Read_data_values_request&) = default;
};

// Puts a member of variable length before a fixed one, so the counter is found only if the string
// length was honoured.
struct Report_bytes_written_request {
    std::string id;
    std::uint64_t bytes{};

    template <typename Self>
    static auto someip_members(Self& self)
    {
        // The order in this list is the order on the wire; swapping the two would change the
        // encoding.
        return std::tie(self.id, self.bytes);
    }
    friend bool operator==(const Report_bytes_written_request&, const Report_bytes_written_request&) = default;
};

// A space precedes each repetition, so the result can be appended to other hex text: "78" twice
// gives " 78 78".
std::string repeated(const std::string& byte, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += " " + byte;
    }
    return text;
}

// Builds the table anew on each call. Both tests that loop over it thus check the same rows, and a
// new row is covered by both at once.
std::vector<Vector_case> encoding_vectors()
{
    const auto little = byte_order::Byte_order::little_endian;
    // The id takes 4 + 3 bytes and the eight counters 64, so the structure length in the map row
    // is 71 (0x47). The map length adds the key, 7 bytes, and the structure's own length field, 4
    // bytes: 7 + 4 + 71 = 82 (0x52).
    Kvs_statistics_record record{"app", 1, 2, 3, 4, 5, 6, 7, 8};
    // A length counts the bytes after it, not elements, and includes the length fields of nested
    // items: "a" and "bc" take 5 + 6 = 11 bytes, hence 0B. Two structures of 4 + 5 bytes give 18,
    // hence 12 in hex. The string with a zero byte passes its length 4 explicitly, since a plain
    // literal would end at that zero. The map row is given key 2 first, but std::map sorts, so key
    // 1 comes out first. The last row uses 256 bytes because that is the smallest length needing
    // both bytes of its field.
    return {
        value_case("uint8", std::uint8_t{0xAB}, "AB"),
        value_case("int8", std::int8_t{-2}, "FE"),
        value_case("uint16", std::uint16_t{0x0E80}, "0E 80"),
        value_case("int16", std::int16_t{-2}, "FF FE"),
        value_case("uint32", std::uint32_t{0x01020304}, "01 02 03 04"),
        value_case("int32", std::int32_t{-1}, "FF FF FF FF"),
        value_case("uint64", std::uint64_t{0x0102030405060708}, "01 02 03 04 05 06 07 08"),
        value_case("int64", std::int64_t{-0x0102030405060708}, "FE FD FC FB FA F9 F8 F8"),
        value_case("enumeration", Confirmation_status::not_sent, "02"),
        value_case("bool true", true, "01"),
        value_case("bool false", false, "00"),
        value_case("string", std::string{"SA"}, "00 00 00 02 53 41"),
        value_case("string keeps bytes as they are", std::string{"\xC3\xA4\0x", 4}, "00 00 00 04 C3 A4 00 78"),
        value_case("empty string", std::string{}, "00 00 00 00"),
        value_case("empty byte vector", Bytes{}, "00 00 00 00"),
        value_case("empty map", std::map<std::string, std::string>{}, "00 00 00 00"),
        value_case("byte vector", Bytes{1, 2, 3}, "00 00 00 03 01 02 03"),
        value_case("vector length counts bytes", std::vector<std::uint16_t>{0x0102, 0x0304}, "00 00 00 04 01 02 03 04"),
        value_case("vector of 8-byte values", std::vector<std::uint64_t>{1, 2},
                   "00 00 00 10 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02"),
        value_case("vector of strings", std::vector<std::string>{"a", "bc"},
                   "00 00 00 0B 00 00 00 01 61 00 00 00 02 62 63"),
        value_case("vector of bool", std::vector<bool>{true, false, true}, "00 00 00 03 01 00 01"),
        value_case("vector of enumerations", std::vector<Confirmation_status>{Confirmation_status::negative},
                   "00 00 00 01 01"),
        value_case("vector of structures", std::vector<Conversation_identifier>{{1, 2, 3}, {4, 5, 6}},
                   "00 00 00 12 00 00 00 05 01 00 02 00 03 00 00 00 05 04 00 05 00 06"),
        value_case("fixed-size array", std::array<std::uint8_t, 3>{1, 2, 3}, "00 00 00 03 01 02 03"),
        value_case("fixed-size array of 16-bit values", std::array<std::uint16_t, 2>{0x0A0B, 0x0C0D},
                   "00 00 00 04 0A 0B 0C 0D"),
        value_case("map of strings", std::map<std::string, std::string>{{"SA", "0E80"}},
                   "00 00 00 0E 00 00 00 02 53 41 00 00 00 04 30 45 38 30"),
        value_case("map in ascending key order", std::map<std::uint16_t, std::string>{{2, "b"}, {1, "a"}},
                   "00 00 00 0E 00 01 00 00 00 01 61 00 02 00 00 00 01 62"),
        value_case("structure", Conversation_identifier{0x01, 0x0E80, 0x1234}, "00 00 00 05 01 0E 80 12 34"),
        value_case("structure with strings", Conversation_status{1, "Default", "Locked"},
                   "00 00 00 16 01 00 00 00 07 44 65 66 61 75 6C 74 00 00 00 06 4C 6F 63 6B 65 64"),
        value_case("map of structures", std::map<std::string, Kvs_statistics_record>{{"app", record}},
                   "00 00 00 52 00 00 00 03 61 70 70 00 00 00 47 00 00 00 03 61 70 70"
                   " 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03"
                   " 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 06"
                   " 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 08"),
        members_case("argument list with a structure", Read_data_values_request{0, List_of_ids{{1293}}},
                     "00 00 00 00 00 00 00 0C 00 00 00 08 00 00 00 00 00 00 05 0D"),
        members_case("argument list with string and counter", Report_bytes_written_request{"abc", 0x1234},
                     "00 00 00 03 61 62 63 00 00 00 00 00 00 12 34"),
        members_case("method output", Handle_message_output{{0xAA, 0xBB}, Confirmation_status::negative},
                     "00 00 00 02 AA BB 01"),
        value_case("little endian integer", std::uint32_t{0x01020304}, "04 03 02 01", with_sizes(4, 4, 4, little)),
        value_case("little endian length field", std::string{"SA"}, "02 00 00 00 53 41", with_sizes(4, 4, 4, little)),
        value_case("1-byte string length", std::string{"SA"}, "02 53 41", with_sizes(4, 1, 4)),
        value_case("2-byte string length", std::string{"SA"}, "00 02 53 41", with_sizes(4, 2, 4)),
        value_case("2-byte array length", Bytes{7}, "00 01 07", with_sizes(2, 4, 4)),
        value_case("structure without length field", Conversation_identifier{0x01, 0x0E80, 0x1234}, "01 0E 80 12 34",
                   with_sizes(4, 4, 0)),
        value_case("1-byte structure length", Conversation_identifier{0x01, 0x0E80, 0x1234}, "05 01 0E 80 12 34",
                   with_sizes(4, 4, 1)),
        value_case("fixed-size array without length field", std::array<std::uint8_t, 2>{9, 8}, "09 08",
                   with_sizes(0, 4, 4)),
        value_case("256-byte string with 2-byte length", std::string(256, 'x'), "01 00" + repeated("78", 256),
                   with_sizes(4, 2, 4)),
    };
}

TEST(Someip_serializer, encodes_every_vector_byte_exact_and_reads_it_back)
{
    for (const auto& c : encoding_vectors()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encode(), c.expected);
        // Decodes the expected bytes rather than the encoder's output, so the two directions are
        // judged separately.
        EXPECT_TRUE(c.decode_matches(c.expected));
    }
}

// A prefix must raise an error; returning a wrong value or false is not enough. Of the string
// "SA", for example, the prefix 00 00 00 02 53 promises two bytes and holds one.
TEST(Someip_serializer, refuses_every_truncated_encoding)
{
    for (const auto& c : encoding_vectors()) {
        // Stops one short of the full size, because the complete encoding is valid.
        for (std::size_t size = 0; size < c.expected.size(); ++size) {
            SCOPED_TRACE(c.name + ", first " + std::to_string(size) + " bytes");
            // Copying the prefix into a vector of its own makes the cut the real end of the data.
            // The cast is there because iterator offsets are signed.
            const Bytes prefix(c.expected.begin(), c.expected.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_THROW(c.decode_matches(prefix), std::exception);
        }
    }
}

TEST(Someip_serializer, appends_after_existing_bytes)
{
    // The byte already present must survive, and the two values must follow it without a gap or
    // padding.
    Bytes out{0xEE};
    serialize_dispatch(out, std::string{"A"}, binding_properties);
    serialize_dispatch(out, std::uint16_t{0x0102}, binding_properties);
    EXPECT_EQ(out, hex("EE 00 00 00 01 41 01 02"));
}

TEST(Someip_serializer, reports_impossible_writes_with_their_texts)
{
    const std::string no_string_length = "Dynamic strings must have a length field. Violation of PRS_SOMEIP_00089!";
    const std::string no_vector_length = "Vectors must have a length field that deserializer can also deserialize "
                                         "it. Violation of PRS_SOMEIP_00376 & PRS_SOMEIP_00107!";
    const std::string does_not_fit = "Calculated record length does not fit into configured length field";
    const std::string& invalid_size = invalid_length_field_size;
    // Shared by all the calls and not examined afterwards, since a refused write may leave some
    // bytes behind.
    Bytes out;

    expect_failure<std::invalid_argument>([&out] { serialize_dispatch(out, std::string{"A"}, with_sizes(4, 0, 4)); },
                                          no_string_length);
    // Array lengths keep 4 bytes here, so it is the string key inside the map that is refused, and
    // the text is the one for strings.
    expect_failure<std::invalid_argument>(
        [&out] {
            serialize_dispatch(out, std::map<std::string, std::string>{{"k", "v"}}, with_sizes(4, 0, 4));
        },
        no_string_length);
    // A vector needs its length to tell how many elements follow. The fixed-size array in the
    // table does without one, as its type gives the count.
    expect_failure<std::invalid_argument>([&out] { serialize_dispatch(out, Bytes{1}, with_sizes(0, 4, 4)); },
                                          no_vector_length);
    // 256 bytes are one more than a 1-byte length can express.
    expect_failure<std::overflow_error>([&out] { serialize_dispatch(out, std::string(256, 'x'), with_sizes(4, 1, 4)); },
                                        does_not_fit);
    // The parentheses matter: they ask for 0x10000 zero bytes, whereas braces would mean a list of
    // elements. The count is one above 0xFFFF.
    expect_failure<std::overflow_error>([&out] { serialize_dispatch(out, Bytes(0x10000), with_sizes(2, 4, 4)); },
                                        does_not_fit);
    // Calls the length writer directly, because reaching this limit through a real value would
    // take 4 GiB of data.
    expect_failure<std::overflow_error>([&out] { write_length_field(4, 0x100000000ULL, out, binding_properties); },
                                        does_not_fit);
    // 3 is not a size a length field can have, even though the value 1 would fit.
    expect_failure<std::invalid_argument>([&out] { serialize_dispatch(out, std::string{"A"}, with_sizes(4, 3, 4)); },
                                          invalid_size);
    expect_failure<std::invalid_argument>(
        [&out] { serialize_dispatch(out, Conversation_identifier{}, with_sizes(4, 4, 3)); }, invalid_size);
}

TEST(Someip_serializer, a_string_in_a_structure_without_length_fails_after_the_bytes_before_it)
{
    Bytes out;
    // The structure length is worked out before any member is written: 1 byte for the number and,
    // with no string length fields, 1 for each string make 3.
    EXPECT_THROW(serialize_dispatch(out, Conversation_status{7, "a", "b"}, with_sizes(4, 0, 4)), std::invalid_argument);
    // Length field of the structure and the first member are already there;
    // the caller discards the vector.
    EXPECT_EQ(out, hex("00 00 00 03 07"));
}

} // namespace
} // namespace oz::com::someip::serialization::test
