// Sequences of one-byte values are copied in one go; the result must be
// the same as writing and reading them one element at a time.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "test_types.h"

namespace oz::com::someip::serialization::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reader = Read_buffer<Bytes>;

template <typename T>
std::vector<T> pattern(std::size_t size)
{
    std::vector<T> values(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The factor is odd, so all 256 byte values occur before the pattern repeats: 7, 138, 13
        // and so on. Signed types therefore get negative values too.
        values[i] = static_cast<T>((i * 131U + 7U) & 0xFFU);
    }
    return values;
}

template <typename T>
void expect_same_as_element_wise(const std::vector<T>& values)
{
    // Adds the element count to failure messages, since one test calls this for many sizes.
    SCOPED_TRACE(values.size());
    Bytes bulk;
    serialize_dispatch(bulk, values, binding_properties);

    Bytes element_wise;
    write_length_field(4, values.size(), element_wise, binding_properties);
    detail::write_elements<T>(element_wise, values, binding_properties);
    // Stops this helper when the encodings differ, as reading them back would say little. The
    // caller's loop still goes on with the next case.
    ASSERT_EQ(bulk, element_wise);

    Reader bulk_in(bulk);
    std::vector<T> bulk_read;
    deserialize_dispatch(bulk_in, bulk_read, binding_properties);
    EXPECT_EQ(bulk_read, values);

    Reader element_in(element_wise);
    const std::size_t length = read_length_field(4, element_in, binding_properties);
    std::vector<T> element_read;
    // The last argument is an absolute end position, not a length: with 64 elements the reader
    // stands at 4 and the end is 68.
    detail::read_elements<T>(element_in, element_read, binding_properties, element_in.position() + length);
    EXPECT_EQ(element_read, values);
    EXPECT_EQ(bulk_in.position(), element_in.position());
}

TEST(Someip_bulk_path, byte_vectors_match_the_element_wise_encoding)
{
    // Covers the empty sequence and, with 65537, a length that no longer fits 16 bits; cut to 16
    // bits it would become 1.
    for (const std::size_t size : {0U, 1U, 64U, 4096U, 65537U}) {
        expect_same_as_element_wise(pattern<std::uint8_t>(size));
        expect_same_as_element_wise(pattern<std::int8_t>(size));
        expect_same_as_element_wise(pattern<char>(size));
        expect_same_as_element_wise(pattern<Confirmation_status>(size));
    }
}

TEST(Someip_bulk_path, byte_arrays_match_the_element_wise_encoding)
{
    std::array<std::uint8_t, 17> vin{};
    for (std::size_t i = 0; i < vin.size(); ++i) {
        // The last element wraps around: 0xF0 + 16 is 0x100, which the cast turns into 0x00.
        vin[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    Bytes bulk;
    serialize_dispatch(bulk, vin, binding_properties);
    Bytes element_wise;
    write_length_field(4, vin.size(), element_wise, binding_properties);
    detail::write_elements<std::uint8_t>(element_wise, vin, binding_properties);
    EXPECT_EQ(bulk, element_wise);
}

} // namespace
} // namespace oz::com::someip::serialization::test
