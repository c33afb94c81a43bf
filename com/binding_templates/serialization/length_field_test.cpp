/*
 * Checks the length field functions against hand-written bytes, border values and exact error
 * texts. Writing and reading are tested as a pair in both byte orders, then the size rule for
 * tagged members, then the end position arithmetic. The cases start from binding_properties and
 * change a copy where other settings are needed.
 */
#include "oz/com/someip/serialization/length_field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_expect.h"
#include "test_types.h"

namespace oz::com::someip::serialization::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using byte_order::Byte_order;

// Changes a copy, since binding_properties is a constant shared by the tests.
Serialization_properties in_order(Byte_order order)
{
    Serialization_properties properties = binding_properties;
    properties.byte_order = order;
    return properties;
}

TEST(Length_field, writes_and_reads_every_size_in_both_orders)
{
    struct Case {
        std::uint64_t size;
        std::uint64_t value;
        Byte_order order;
        const char* bytes;
    };
    // 0xFF, 0xFFFF and 0xFFFFFFFF are the largest values for 1, 2 and 4 bytes. Values such as
    // 0x01020304 have a different digit in each byte, so a wrong byte order shows up.
    const Case cases[] = {
        {0, 123, Byte_order::big_endian, ""},
        {1, 0xFF, Byte_order::big_endian, "FF"},
        {2, 0x0100, Byte_order::big_endian, "01 00"},
        {2, 0xFFFF, Byte_order::little_endian, "FF FF"},
        {2, 0x0102, Byte_order::little_endian, "02 01"},
        {4, 0x0E, Byte_order::big_endian, "00 00 00 0E"},
        {4, 0xFFFFFFFF, Byte_order::big_endian, "FF FF FF FF"},
        {4, 0x01020304, Byte_order::little_endian, "04 03 02 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", value " + std::to_string(c.value));
        Bytes out;
        write_length_field(c.size, c.value, out, in_order(c.order));
        EXPECT_EQ(out, hex(c.bytes));
        // Size 0 writes nothing, and read_length_field refuses that size, so there is nothing to
        // read back.
        if (c.size != 0) {
            Read_buffer<Bytes> in(out);
            EXPECT_EQ(read_length_field(c.size, in, in_order(c.order)), c.value);
            // The cursor must have moved by the size of the field, not just have produced the
            // right value.
            EXPECT_EQ(in.position(), out.size());
        }
    }
}

TEST(Length_field, refuses_values_and_sizes_it_cannot_hold)
{
    const std::string does_not_fit = "Calculated record length does not fit into configured length field";
    Bytes out;
    // Each of the three values is one above the largest that fits: 0x100 for 1 byte, 0x10000 for 2
    // and 0x100000000 for 4.
    expect_failure<std::overflow_error>([&] { write_length_field(1, 0x100, out, binding_properties); }, does_not_fit);
    expect_failure<std::overflow_error>([&] { write_length_field(2, 0x10000, out, binding_properties); }, does_not_fit);
    expect_failure<std::overflow_error>([&] { write_length_field(4, 0x100000000, out, binding_properties); },
                                        does_not_fit);
    for (const std::uint64_t size : {3U, 8U}) {
        expect_failure<std::invalid_argument>([&] { write_length_field(size, 1, out, binding_properties); },
                                              invalid_length_field_size);
    }
    // All the refused writes shared this vector, so it also proves that none of them left a
    // partial field behind.
    EXPECT_TRUE(out.empty());

    const Bytes data{0, 0, 0, 0, 0, 0, 0, 0};
    // Reading refuses size 0, although writing accepts it as "no field". Eight bytes are at hand,
    // so no case can fail for lack of data instead.
    for (const std::uint64_t size : {0U, 3U, 8U}) {
        Read_buffer<Bytes> in(data);
        expect_failure<std::invalid_argument>([&] { read_length_field(size, in, binding_properties); },
                                              invalid_length_field_size);
    }
    // The size 4 is valid here; it is the cursor that fails, one byte short.
    const Bytes short_data{0, 0, 0};
    Read_buffer<Bytes> in(short_data);
    expect_failure<std::out_of_range>([&] { read_length_field(4, in, binding_properties); }, read_beyond_end);
}

TEST(Length_field, tagged_members_take_their_length_field_size_from_the_wire_type)
{
    for (std::uint8_t wire_type = 0; wire_type < 4; ++wire_type) {
        EXPECT_EQ(tlv_length_field_size(wire_type, binding_properties), 0U);
    }
    EXPECT_EQ(tlv_length_field_size(4, binding_properties), 4U);
    EXPECT_EQ(tlv_length_field_size(5, binding_properties), 1U);
    EXPECT_EQ(tlv_length_field_size(6, binding_properties), 2U);
    EXPECT_EQ(tlv_length_field_size(7, binding_properties), 4U);

    Serialization_properties two_bytes = binding_properties;
    // The three sizes change together because wire type 4 refuses unequal ones.
    two_bytes.array_length_field_size = two_bytes.string_length_field_size = two_bytes.struct_length_field_size = 2;
    EXPECT_EQ(tlv_length_field_size(4, two_bytes), 2U);
}

TEST(Length_field, wire_type_4_needs_equal_nonzero_length_field_sizes)
{
    struct Case {
        std::uint64_t array_size, string_size, struct_size;
        const char* sizes;
    };
    // In each of the first three rows a different size stands out, so leaving out either
    // comparison would let a row pass. The last row has equal sizes and is refused just for being
    // 0.
    const Case cases[] = {{4, 4, 2, "(4,4,2)"}, {1, 4, 4, "(1,4,4)"}, {4, 2, 4, "(4,2,4)"}, {0, 0, 0, "(0,0,0)"}};
    for (const auto& c : cases) {
        Serialization_properties properties = binding_properties;
        properties.array_length_field_size = c.array_size;
        properties.string_length_field_size = c.string_size;
        properties.struct_length_field_size = c.struct_size;
        expect_failure<std::runtime_error>(
            [&] { tlv_length_field_size(4, properties); },
            std::string{"Violation of COM.PRS_SOMEIP_00215: All length fields must have same size and not be 0 when "
                        "wire type 4 is used "} +
                c.sizes);
    }
}

TEST(Length_field, end_position_stays_inside_the_payload)
{
    constexpr auto all_ones = std::numeric_limits<std::size_t>::max();
    // Ending exactly at the buffer size is allowed: 4 + 6 = 10. One byte more, as in the length 7
    // below, gives 11 and fails.
    EXPECT_EQ(calculate_end_position(4, 10, 6), 10U);
    EXPECT_EQ(calculate_end_position(4, 10, 0), 4U);
    // The largest value means that no length was sent, so the range runs to the end of the buffer.
    EXPECT_EQ(calculate_end_position(4, 10, all_ones), 10U);
    expect_failure<std::out_of_range>([] { calculate_end_position(4, 10, 7); }, invalid_end_position);
    // Position 2 is the smallest that overflows here. From position 1 the sum would be exactly the
    // largest std::size_t, and the error would be the invalid end position instead.
    expect_failure<std::overflow_error>([] { calculate_end_position(2, 10, all_ones - 1); },
                                        "Deserialization detected std::size_t overflow.");
}

} // namespace
} // namespace oz::com::someip::serialization::test
