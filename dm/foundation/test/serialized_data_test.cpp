/*
 * Pins the byte format of Serialized_data and its behaviour at the limits, in both directions.
 * Values are written big-endian and without type marks, so a reader has to ask for the same types
 * in the same order. Vectors and lists carry a two-byte element count in front, while a
 * Custom_vector writes its elements alone and takes the number to read from its own count. Reading
 * moves read_position forward through data; the failure tests check the exception text and where
 * that position, the data and the error flag are left.
 */
#include <cstdint>
#include <functional>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/log_capture.h"
#include "oz/dm/foundation/serialize/serialized_data.h"

namespace oz::dm::foundation::serialize {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Level = ara::log::LogLevel;

// The stored format, pinned byte for byte: records written by earlier builds
// must still read back.
TEST(Serialized_data, golden_bytes)
{
    // Each row writes one value into a fresh record. Multi-byte numbers go high byte first: 258 is
    // 0x0102 and becomes 01 02, or 00 00 01 02 as a uint32.
    const struct {
        const char* name;
        std::function<void(Serialized_data&)> write;
        Bytes bytes;
    } cases[] = {
        {"bool true", [](auto& r) { r.serialize(true); }, {0x01}},
        {"bool false", [](auto& r) { r.serialize(false); }, {0x00}},
        {"uint8", [](auto& r) { r.serialize(std::uint8_t{0xAB}); }, {0xAB}},
        {"int8 -1", [](auto& r) { r.serialize(std::int8_t{-1}); }, {0xFF}},
        {"uint16 258", [](auto& r) { r.serialize(std::uint16_t{258}); }, {0x01, 0x02}},
        {"uint32 258", [](auto& r) { r.serialize(std::uint32_t{258}); }, {0x00, 0x00, 0x01, 0x02}},
        {"vector<uint8>",
         [](auto& r) {
             r.serialize(Bytes{7, 8, 9});
         },
         {0x00, 0x03, 7, 8, 9}},
        {"vector<uint16>",
         [](auto& r) {
             // The count is in elements, not bytes: 00 02 stands before four bytes of data.
             r.serialize(std::vector<std::uint16_t>{1, 258});
         },
         {0x00, 0x02, 0x00, 0x01, 0x01, 0x02}},
        {"vector<uint32>",
         [](auto& r) { r.serialize(std::vector<std::uint32_t>{0x01020304}); },
         {0x00, 0x01, 0x01, 0x02, 0x03, 0x04}},
        {"empty list<uint32>", [](auto& r) { r.serialize(std::list<std::uint32_t>{}); }, {0x00, 0x00}},
        {"list<uint32>",
         [](auto& r) {
             r.serialize(std::list<std::uint32_t>{5, 6});
         },
         {0x00, 0x02, 0, 0, 0, 5, 0, 0, 0, 6}},
        {"custom uint8 ignores count",
         [](auto& r) {
             // The count says 9 but the vector holds two elements, and just those two bytes are
             // written.
             r.serialize(Custom_vector<std::uint8_t>{1, 9, {1, 2}});
         },
         {0x01, 0x02}},
        {"custom uint16",
         [](auto& r) {
             r.serialize(Custom_vector<std::uint16_t>{1, 2, {1, 258}});
         },
         {0x00, 0x01, 0x01, 0x02}},
        {"custom uint32",
         [](auto& r) {
             r.serialize(Custom_vector<std::uint32_t>{0, 1, {258}});
         },
         {0x00, 0x00, 0x01, 0x02}},
    };
    for (const auto& c : cases) {
        Serialized_data record;
        c.write(record);
        EXPECT_EQ(record.data, c.bytes) << c.name;
        // The flag must stay clear after a successful write; only the overflow test below expects
        // it set.
        EXPECT_FALSE(record.error) << c.name;
    }
}

// The reads mirror the writes one for one; a swapped pair would take the bytes of its neighbour,
// as nothing in the record tells the types apart.
TEST(Serialized_data, round_trip_restores_every_value_and_consumes_every_byte)
{
    Serialized_data record;
    record.serialize(std::uint8_t{255});
    record.serialize(std::int8_t{-1});
    record.serialize(std::uint16_t{0xFFFF});
    record.serialize(std::uint32_t{0xFFFFFFFF});
    // 0x80000000 has the top bit set, which would show a sign error when the four bytes are put
    // together.
    record.serialize(std::list<std::uint32_t>{1, 0x80000000});
    record.serialize(Bytes{1, 2, 3});
    record.serialize(true);

    std::uint8_t u8 = 0;
    std::int8_t s8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::list<std::uint32_t> list;
    // Not empty on purpose: deserialize() appends to the container, so 42 has to survive in front.
    // A caller that wants only the stored values must pass an empty container.
    Bytes bytes{42};
    bool flag = false;
    record.deserialize(u8);
    record.deserialize(s8);
    record.deserialize(u16);
    record.deserialize(u32);
    record.deserialize(list);
    record.deserialize(bytes);
    record.deserialize(flag);
    EXPECT_EQ(u8, 255);
    EXPECT_EQ(s8, -1);
    EXPECT_EQ(u16, 0xFFFF);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_EQ(list, (std::list<std::uint32_t>{1, 0x80000000}));
    EXPECT_EQ(bytes, (Bytes{42, 1, 2, 3})) << "reads append";
    EXPECT_TRUE(flag);
    // 1 + 1 + 2 + 4 for the numbers, 2 + 8 for the list, 2 + 3 for the bytes and 1 for the flag:
    // all 24 bytes are used.
    EXPECT_EQ(record.read_position, record.data.size());
}

TEST(Serialized_data, any_non_zero_byte_reads_as_true)
{
    Serialized_data record;
    // The writer produces only 0x00 and 0x01, so this byte has to be set by hand.
    record.data = {0x02};
    bool value = false;
    record.deserialize(value);
    EXPECT_TRUE(value);
}

// Checks both sides of the two-byte count limit for one container type. The log capture is local,
// so a message from an earlier type cannot satisfy the check.
template <typename Container>
void expect_overflow(const char* message)
{
    nx::testing::Log_capture log;
    Serialized_data record;
    // One byte already in the record shows that writing appends, and moves the count to positions
    // 1 and 2.
    record.data = {0xEE};
    // Round brackets make 65535 zero elements; braces would make a container holding one number.
    // This is the largest size the count can express, FF FF.
    Container fits(65535);
    record.serialize(fits);
    EXPECT_EQ(record.data[1], 0xFF);
    EXPECT_EQ(record.data[2], 0xFF);
    EXPECT_FALSE(record.error);

    record.data = {0xEE};
    Container too_big(65536);
    try {
        record.serialize(too_big);
        ADD_FAILURE() << "no exception for " << message;
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), message);
    }
    // The earlier byte stays, followed by a zero count and no elements. The record has thus grown
    // by two bytes although the call threw, which a caller that catches the exception must allow
    // for.
    EXPECT_EQ(record.data, (Bytes{0xEE, 0x00, 0x00}));
    EXPECT_TRUE(record.error);
    EXPECT_TRUE(log.contains_prefix(
        Level::kError, "Serialized_data::serialize data size exceeds 2 bytes serialize serialized_data.cpp "));
}

TEST(Serialized_data, more_than_65535_elements_write_a_zero_count_set_error_and_throw)
{
    expect_overflow<std::vector<std::uint8_t>>("out_of_range exception serialize vector<uint8_t>");
    expect_overflow<std::vector<std::uint16_t>>("out_of_range exception serialize vector<uint16_t>");
    expect_overflow<std::vector<std::uint32_t>>("out_of_range exception serialize vector<uint32_t>");
    expect_overflow<std::list<std::uint32_t>>("out_of_range exception serialize list<uint32_t>");
}

TEST(Serialized_data, short_records_throw_and_say_where_the_position_stays)
{
    // position_after tells the two failures of counted containers apart. With the count itself
    // incomplete the position stays at 0; with the count read but too few elements behind it, the
    // position stays at 2, past the count. Single values and custom vectors have no count to pass
    // and stay at 0.
    const struct {
        const char* name;
        Bytes bytes;
        std::function<void(Serialized_data&)> read;
        const char* message;
        std::size_t position_after;
    } cases[] = {
        {"bool",
         {},
         [](auto& r) {
             bool v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize bool",
         0},
        {"uint8",
         {},
         [](auto& r) {
             std::uint8_t v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize uint8_t",
         0},
        {"int8",
         {},
         [](auto& r) {
             std::int8_t v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize int8_t",
         0},
        {"uint16",
         {1},
         [](auto& r) {
             std::uint16_t v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize uint16_t",
         0},
        {"uint32",
         {1, 2, 3},
         [](auto& r) {
             std::uint32_t v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize uint32_t",
         0},
        {"list no count",
         {1},
         [](auto& r) {
             std::list<std::uint32_t> v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize size not existing std::list<uint32_t>",
         0},
        {"list short",
         {0, 1, 0, 0},
         [](auto& r) {
             // A count of 1 needs four bytes, and two are left.
             std::list<std::uint32_t> v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize size too small std::list<uint32_t>",
         2},
        {"vector8 no count",
         {1},
         [](auto& r) {
             Bytes v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize size not existing std::vector<uint8_t>",
         0},
        {"vector8 count 3 of 2",
         {0, 3, 1, 2},
         [](auto& r) {
             Bytes v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize size too small std::vector<uint8_t>",
         2},
        {"vector16 no count",
         {},
         [](auto& r) {
             std::vector<std::uint16_t> v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize size not existing std::vector<uint16_t>",
         0},
        {"vector16 short",
         {0, 2, 0, 1, 2},
         [](auto& r) {
             // Two elements need four bytes, and three are left: one whole element is there, yet
             // the position does not move past the count.
             std::vector<std::uint16_t> v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize size too small std::vector<uint16_t>",
         2},
        {"vector32 no count",
         {9},
         [](auto& r) {
             std::vector<std::uint32_t> v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize size not existing std::vector<uint32_t>",
         0},
        {"vector32 short",
         {0, 1, 0, 0, 0},
         [](auto& r) {
             std::vector<std::uint32_t> v;
             r.deserialize(v);
         },
         "out_of_range exception deserialize size too small std::vector<uint32_t>",
         2},
        {"custom8",
         {1, 2},
         [](auto& r) {
             // The count of 3 comes from the object, not the record, so both bytes are data, one
             // too few.
             Custom_vector<std::uint8_t> v{0, 3, {}};
             r.deserialize(v);
         },
         "out_of_range exception deserialize custom std::vector<uint8_t>",
         0},
        {"custom16",
         {1, 2, 3},
         [](auto& r) {
             Custom_vector<std::uint16_t> v{0, 2, {}};
             r.deserialize(v);
         },
         "out_of_range exception deserialize custom std::vector<uint16_t>",
         0},
        {"custom32",
         {1, 2, 3, 4},
         [](auto& r) {
             Custom_vector<std::uint32_t> v{0, 2, {}};
             r.deserialize(v);
         },
         "out_of_range exception deserialize custom std::vector<uint32_t>",
         0},
        {"custom huge count",
         {1},
         [](auto& r) {
             // This count times the four-byte element size does not fit in std::size_t, so the
             // bounds check must still refuse it when the product overflows.
             Custom_vector<std::uint32_t> v{0, SIZE_MAX / 2, {}};
             r.deserialize(v);
         },
         "out_of_range exception deserialize custom std::vector<uint32_t>",
         0},
    };
    for (const auto& c : cases) {
        Serialized_data record;
        record.data = c.bytes;
        try {
            c.read(record);
            // Reached only when the read did not throw; it records the failure and lets the
            // remaining rows run.
            ADD_FAILURE() << "no exception for " << c.name;
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
        EXPECT_EQ(record.read_position, c.position_after) << c.name;
    }
}

TEST(Serialized_data, zero_count_and_custom_vectors_consume_exactly_their_bytes)
{
    Serialized_data record;
    // A zero count (00 00), then two uint16 without a count (00 01 and 01 02), then one byte that
    // nobody reads.
    record.data = {0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0xAA};
    Bytes empty;
    record.deserialize(empty);
    EXPECT_TRUE(empty.empty());
    // A zero count is valid: it uses its own two bytes, adds no element and does not throw.
    EXPECT_EQ(record.read_position, 2u);

    // Starts with no data; the count of 2 alone decides that four bytes are read.
    Custom_vector<std::uint16_t> custom{1, 2, {}};
    record.deserialize(custom);
    EXPECT_EQ(custom.data, (std::vector<std::uint16_t>{1, 258}));
    // 2 + 4 bytes are used and the trailing 0xAA is left for a next read.
    EXPECT_EQ(record.read_position, 6u);

    Serialized_data copy;
    // Writing the vector back gives the same four bytes, again without a count, so the reader has
    // to know the number from elsewhere.
    copy.serialize(custom);
    EXPECT_EQ(copy.data, (Bytes{0x00, 0x01, 0x01, 0x02}));
}

} // namespace
} // namespace oz::dm::foundation::serialize
