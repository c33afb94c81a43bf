/*
 * Pins the hex text format in both directions and the inputs the decoder must refuse. Each table
 * row is encoded and decoded again, so the two functions are held to the same format.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configuration_helper/hex_converter.h"

namespace {

using namespace configuration_helper::hex_converter;

TEST(HexConverter, EncodesLowerCaseHighNibbleFirst)
{
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> table{
        {{}, ""}, {{0x00}, "00"}, {{0xAB, 0x01, 0xFF}, "ab01ff"}, {{'k', '1'}, "6b31"}, {{0x0A}, "0a"},
    };
    for (const auto& [bytes, text] : table) {
        EXPECT_EQ(to_hex_string(bytes.data(), bytes.size()), text);
        EXPECT_EQ(from_hex_string(text), bytes);
    }
}

TEST(HexConverter, DecodesBothCases)
{
    EXPECT_EQ(from_hex_string("ABCDEF"), from_hex_string("abcdef"));
    EXPECT_EQ(from_hex_string("aBcD"), (std::vector<std::uint8_t>{0xAB, 0xCD}));
}

TEST(HexConverter, RejectsOddLengthAndForeignCharacters)
{
    try {
        static_cast<void>(from_hex_string("abc"));
        ADD_FAILURE();
    } catch (const InvalidHexData& error) {
        EXPECT_STREQ(error.what(), "Invalid data hex string in from_hex_string");
    }
    // These texts all have an even length, so they get past the length check and must be refused
    // for their characters: white space, a "0x" prefix, a separator, letters beyond f.
    for (const std::string text : {"ab c", "a b ", "zz", "0x", "\n\n", "12-3"}) {
        EXPECT_THROW(static_cast<void>(from_hex_string(text)), InvalidHexData) << text;
    }
}

} // namespace
