/*
 * Checks that a JSON number is read into an integer only where its whole part fits the type, first
 * on plain doubles, then through the reading functions for single values, lists and object
 * members. The edge tables keep the templated call of each row in a std::function, so one loop
 * covers several integer types. Range refusals are caught by hand, since the message text matters
 * too.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oz/plk/json/checked_get.h"

namespace {

using nlohmann::json;
using oz::plk::json::checked_get;
using oz::plk::json::holds;

// The edges of each width: the last number with a value and the first
// without, on both sides, and what has none at all.
TEST(Checked_get, ANumberHoldsWhereItsWholePartFits)
{
    struct Case {
        const char* type;
        double number;
        bool held;
        // The target type is a template argument, so each row brings its own instantiation; the
        // text in `type` only labels a failure.
        std::function<bool(double)> holds;
    };
    const auto u8 = [](double n) { return holds<std::uint8_t>(n); };
    const auto i8 = [](double n) { return holds<std::int8_t>(n); };
    const auto u32 = [](double n) { return holds<std::uint32_t>(n); };
    const auto i64 = [](double n) { return holds<std::int64_t>(n); };
    const auto u64 = [](double n) { return holds<std::uint64_t>(n); };
    // Ordered comparisons with NaN are false, so it fails the lower bound; an infinity stays
    // infinite through trunc and fails one of the two.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The part after the point goes before the comparison: 255.9 becomes 255 and fits, -0.9
    // becomes negative zero, which still counts as >= 0. For int64 the upper bound is exactly
    // 2^63, so that number is refused while -2^63 is held.
    const std::vector<Case> cases{
        {"uint8", 255.9, true, u8},
        {"uint8", 256.0, false, u8},
        {"uint8", -0.9, true, u8},
        {"uint8", -1.0, false, u8},
        {"int8", 127.5, true, i8},
        {"int8", -128.9, true, i8},
        {"int8", -129.0, false, i8},
        {"int8", 128.0, false, i8},
        {"uint32", 4294967295.5, true, u32},
        {"uint32", 4294967296.0, false, u32},
        {"int64", -9223372036854775808.0, true, i64},
        {"int64", 9223372036854775808.0, false, i64},
        {"uint64", 18446744073709549568.0, true, u64}, // the last double below 2^64
        {"uint64", 18446744073709551616.0, false, u64},
        {"uint64", 1e30, false, u64},
        {"uint64", -1e300, false, u64},
        {"uint64", nan, false, u64},
        {"uint64", infinity, false, u64},
        {"int64", -infinity, false, i64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.holds(c.number), c.held) << c.type << " " << c.number;
    }
}

TEST(Checked_get, ANumberBeyondItsFieldIsRefusedWithTheFieldsName)
{
    try {
        (void)checked_get<std::uint64_t>(json::parse("1e30"), "soft");
        FAIL() << "no error";
    } catch (const json::out_of_range& error) {
        EXPECT_EQ(error.id, 406);
        // The number is dumped from the parsed double, hence 1e+30 for the input 1e30.
        EXPECT_EQ(std::string(error.what()), "[json.exception.out_of_range.406] number out of range for soft: 1e+30");
    }
    // Here 2.5 passes as 2, while 256.5 becomes 256, one past the highest; the index in the name
    // counts from 0.
    try {
        (void)checked_get<std::vector<std::uint8_t>>(json::parse("[1, 2.5, 256.5]"), "allowed_sessions");
        FAIL() << "no error";
    } catch (const json::out_of_range& error) {
        // Searched for, not compared whole: built with JSON_DIAGNOSTICS, the library puts a nested
        // value's path between its prefix and this text.
        EXPECT_NE(std::string(error.what()).find("number out of range for allowed_sessions[2]: 256.5"),
                  std::string::npos)
            << error.what();
    }
}

// An integer is refused where the library would narrow it to another
// value, on both sides of each width; the last one that fits reads as it is.
TEST(Checked_get, AnIntegerBeyondItsFieldIsRefusedWithTheFieldsName)
{
    struct Case {
        const char* type;
        const char* number;
        bool refused;
        std::function<long double(const json&)> get;
    };
    // Only the type of the argument counts: decltype does not evaluate `zero`, so the inner lambda
    // needs no capture.
    const auto as = [](auto zero) {
        return [](const json& value) { return static_cast<long double>(checked_get<decltype(zero)>(value, "p2")); };
    };
    // Narrowing would turn 300 into 44, 70000 into 4464 and 4294967297 into 1. The parser stores
    // 9223372036854775808 as unsigned, so the refused int64 row goes through the unsigned branch
    // of the check, the -1 rows through the signed one.
    const std::vector<Case> cases{
        {"uint8", "255", false, as(std::uint8_t{})},
        {"uint8", "256", true, as(std::uint8_t{})},
        {"uint8", "300", true, as(std::uint8_t{})},
        {"uint8", "-1", true, as(std::uint8_t{})},
        {"int8", "-128", false, as(std::int8_t{})},
        {"int8", "-129", true, as(std::int8_t{})},
        {"int8", "128", true, as(std::int8_t{})},
        {"uint16", "65535", false, as(std::uint16_t{})},
        {"uint16", "70000", true, as(std::uint16_t{})},
        {"uint32", "4294967295", false, as(std::uint32_t{})},
        {"uint32", "4294967297", true, as(std::uint32_t{})},
        {"int64", "9223372036854775807", false, as(std::int64_t{})},
        {"int64", "9223372036854775808", true, as(std::int64_t{})},
        {"uint64", "18446744073709551615", false, as(std::uint64_t{})},
        {"uint64", "-1", true, as(std::uint64_t{})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.number);
        const json value = json::parse(c.number);
        if (!c.refused) {
            EXPECT_EQ(c.get(value), std::stold(c.number));
            continue;
        }
        try {
            (void)c.get(value);
            // Unlike FAIL, this does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << "no error";
        } catch (const json::out_of_range& error) {
            EXPECT_EQ(error.id, 406);
            EXPECT_EQ(std::string(error.what()),
                      std::string("[json.exception.out_of_range.406] number out of range for p2: ") + c.number);
        }
    }
    try {
        (void)checked_get<std::vector<std::uint16_t>>(json::parse("[1, 70000]"), "allowed_sessions");
        FAIL() << "no error";
    } catch (const json::out_of_range& error) {
        EXPECT_NE(std::string(error.what()).find("number out of range for allowed_sessions[1]: 70000"),
                  std::string::npos)
            << error.what();
    }
}

// Everything else reads as the library reads it.
TEST(Checked_get, WhatHasAValueReadsAsTheLibraryReadsIt)
{
    EXPECT_EQ(checked_get<std::uint8_t>(json::parse("6.9"), "f"), 6);
    EXPECT_EQ(checked_get<std::int16_t>(json::parse("-2.5"), "f"), -2);
    EXPECT_EQ(checked_get<std::uint64_t>(json::parse("18446744073709551615"), "f"),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(checked_get<std::vector<std::uint16_t>>(json::parse("[1, 2.5]"), "f"),
              (std::vector<std::uint16_t>{1, 2}));
    EXPECT_DOUBLE_EQ(checked_get<double>(json::parse("1e300"), "f"), 1e300);
    EXPECT_EQ(checked_get<std::string>(json::parse("\"x\""), "f"), "x");
    // The range check passes over what is not a number, not a list or, for bool, not an integer
    // target; the type_error in these three comes from the library's own get.
    EXPECT_THROW((void)checked_get<std::uint32_t>(json::parse("\"1\""), "f"), json::type_error);
    EXPECT_THROW((void)checked_get<std::vector<std::uint8_t>>(json::parse("{}"), "f"), json::type_error);
    EXPECT_THROW((void)checked_get<bool>(json::parse("1"), "f"), json::type_error);
}

TEST(Checked_get, AMemberIsNamedByItsKey)
{
    const json object = json::parse(R"({"priority": 1e300, "id": 7})");
    EXPECT_EQ(oz::plk::json::checked_at<std::uint32_t>(object, "id"), 7U);
    try {
        (void)oz::plk::json::checked_at<std::uint8_t>(object, "priority");
        FAIL() << "no error";
    } catch (const json::out_of_range& error) {
        EXPECT_NE(std::string(error.what()).find("number out of range for priority: 1e+300"), std::string::npos)
            << error.what();
    }
    // A missing key raises out_of_range as well, but from at() and before the range check, so
    // callers must tell the two apart by id, not by type.
    EXPECT_THROW((void)oz::plk::json::checked_at<std::uint8_t>(object, "missing"), json::out_of_range);
    EXPECT_THROW((void)oz::plk::json::checked_at<std::uint8_t>(json::array(), "id"), json::type_error);
}

} // namespace
