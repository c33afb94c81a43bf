/*
 * Checks the conversion between values and byte sequences in both byte orders. The host's own
 * memory image serves as the reference, so the expectations hold on little-endian and big-endian
 * hosts alike, and a round trip confirms that reading undoes writing.
 */
#include "oz/com/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace oz::com::byte_order {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Byte_order, bytes_keep_memory_order_for_the_host_order_and_reverse_otherwise)
{
    const auto other =
        host_byte_order == Byte_order::little_endian ? Byte_order::big_endian : Byte_order::little_endian;
    // Four different bytes make any misplacement visible. A little-endian host stores 04 03 02 01,
    // so the other order must give 01 02 03 04.
    const std::uint32_t value = 0x01020304;
    Bytes memory(reinterpret_cast<const std::uint8_t*>(&value), reinterpret_cast<const std::uint8_t*>(&value) + 4);

    Bytes same;
    write_to_container(
        value, [&same](std::uint8_t byte) { same.push_back(byte); }, host_byte_order, host_byte_order);
    EXPECT_EQ(same, memory);

    Bytes reversed;
    write_to_container(
        value, [&reversed](std::uint8_t byte) { reversed.push_back(byte); }, other, host_byte_order);
    EXPECT_EQ(reversed, Bytes(memory.rbegin(), memory.rend()));

    for (const auto order : {host_byte_order, other}) {
        Bytes written;
        write_to_container(
            value, [&written](std::uint8_t byte) { written.push_back(byte); }, order, host_byte_order);
        std::size_t next = 0;
        std::uint32_t read = 0;
        // at() throws if a fifth byte is requested, and the count checked below catches fewer than
        // four.
        read_from_container(
            read, [&](std::uint8_t& byte) { byte = written.at(next++); }, order, host_byte_order);
        EXPECT_EQ(read, value);
        EXPECT_EQ(next, 4U);
    }
}

TEST(Byte_order, orders_carry_their_customary_numbers)
{
    EXPECT_EQ(static_cast<std::uint32_t>(Byte_order::little_endian), 1234U);
    EXPECT_EQ(static_cast<std::uint32_t>(Byte_order::big_endian), 4321U);
    // Pins the size as well as the numbers, so a narrower underlying type fails here.
    EXPECT_EQ(sizeof(Byte_order), 4U);
}

} // namespace
} // namespace oz::com::byte_order
