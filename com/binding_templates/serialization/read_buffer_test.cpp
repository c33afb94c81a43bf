/*
 * Moves a cursor over small byte vectors and checks the position after reading, skipping, seeking
 * and taking. Refused calls must throw the right error and leave the cursor where it was.
 */
#include "oz/com/read_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "test_expect.h"

namespace oz::com::someip::serialization::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Read_buffer, reads_skips_and_seeks_within_the_data)
{
    const Bytes data{1, 2, 3, 4, 5};
    Read_buffer<Bytes> in(data);
    std::array<std::uint8_t, 2> two{};
    in.read(2, two.data());
    EXPECT_EQ(two, (std::array<std::uint8_t, 2>{1, 2}));
    in.skip(1);
    EXPECT_EQ(in.position(), 3U);
    // Reading zero bytes is accepted and moves nothing.
    in.read(0, two.data());
    EXPECT_EQ(in.position(), 3U);
    // Seeking is absolute and may go back: from 3 to 1, so the next two bytes are 2 and 3.
    in.seek(1);
    in.read(2, two.data());
    EXPECT_EQ(two, (std::array<std::uint8_t, 2>{2, 3}));
    // The pointer leads into data itself, so it is valid no longer than that vector's storage.
    const std::uint8_t* taken = in.take(2);
    EXPECT_EQ(taken, data.data() + 3);
    EXPECT_EQ(in.position(), 5U);
    // The position just behind the last byte is a legal target; one further is refused.
    in.seek(data.size());
    EXPECT_EQ(in.remaining(), 0U);
}

TEST(Read_buffer, refuses_to_leave_the_data_and_keeps_its_position)
{
    const Bytes data{1, 2, 3};
    Read_buffer<Bytes> in(data);
    std::array<std::uint8_t, 4> four{};
    // Two bytes are left after this, so 3 is the smallest count that must fail.
    in.skip(1);

    expect_failure<std::out_of_range>([&] { in.read(3, four.data()); }, read_beyond_end);
    expect_failure<std::out_of_range>([&] { in.skip(3); }, read_beyond_end);
    expect_failure<std::out_of_range>([&] { in.take(3); }, read_beyond_end);
    expect_failure<std::out_of_range>([&] { in.seek(4); }, "Seek beyond the end of the data buffer");
    // One byte is available, so the null pointer is the sole reason to fail.
    expect_failure<std::invalid_argument>([&] { in.read(1, nullptr); }, "destination cannot be NULL");
    // A huge count must not wrap around the position arithmetic.
    expect_failure<std::out_of_range>([&] { in.skip(static_cast<std::size_t>(-1)); }, read_beyond_end);
    EXPECT_EQ(in.position(), 1U);
}

// A received payload is a share of a larger buffer: the cursor reads that
// share where it lies and nothing beyond it.
TEST(Read_buffer, reads_a_share_of_bytes_held_elsewhere_without_a_copy)
{
    const Bytes buffer{9, 1, 2, 3, 9};
    // The span leaves out the 9 at either end.
    Read_buffer<Bytes> in(std::span<const std::uint8_t>(buffer.data() + 1, 3));
    EXPECT_EQ(in.size(), 3U);
    EXPECT_EQ(in.take(1), buffer.data() + 1);
    std::array<std::uint8_t, 2> two{};
    in.read(2, two.data());
    EXPECT_EQ(two, (std::array<std::uint8_t, 2>{2, 3}));
    // The buffer still holds a 9 here, but the share has ended.
    expect_failure<std::out_of_range>([&] { in.read(1, two.data()); }, read_beyond_end);
}

TEST(Read_buffer, an_empty_payload_has_nothing_to_read)
{
    const Bytes data;
    Read_buffer<Bytes> in(data);
    std::uint8_t byte{};
    expect_failure<std::out_of_range>([&] { in.read(1, &byte); }, read_beyond_end);
    in.skip(0);
    in.seek(0);
}

} // namespace
} // namespace oz::com::someip::serialization::test
