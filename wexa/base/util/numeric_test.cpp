/*
 * Checks how long double values are read from text and how texts and reals are brought to a short
 * form. The reading tests cover where a number ends and which texts fail; the writing test covers
 * which trailing zeros are cut. The tests share no state.
 */
#include "wexa/util/numeric.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace wexa_numeric_test {

using wexa::util::NumericSystem;

TEST(StringToNumeric, ReadsTheLeadingNumberAndStopsAtTheFirstMisfit)
{
    struct Case {
        std::string text;
        NumericSystem base;
        long double value;
    };
    const Case cases[] = {
        {"  42.5xyz", NumericSystem::kDecimal, 42.5L},
        {"-1e3", NumericSystem::kDecimal, -1000.0L},
        {"7", static_cast<NumericSystem>(9), 7.0L},
        // A real is read in decimal whatever the base: reading stops at x.
        {"0x1A", NumericSystem::kHexadecimal, 0.0L},
        {"17", NumericSystem::kOctal, 17.0L},
    };
    for (const auto& c : cases) {
        // The expected values are exactly representable, so they can be compared without a
        // tolerance.
        EXPECT_EQ(wexa::util::StringToNumeric<long double>(c.text, c.base), c.value) << c.text;
    }
}

TEST(StringToNumeric, NoNumberOrOutOfRangeThrowsNamingTheWholeText)
{
    // Stream extraction does not accept nan or inf, and 1e5000 is beyond the range of long double.
    for (const std::string text : {"", "abc", "nan", "inf", "1e5000", "   ", "-"}) {
        try {
            (void)wexa::util::StringToNumeric<long double>(text, NumericSystem::kDecimal);
            ADD_FAILURE() << "read a number from '" << text << "'";
        } catch (const std::system_error& e) {
            // A text without a number gives the same ERANGE as one that overflows, so callers
            // cannot tell the two apart by code.
            EXPECT_EQ(e.code(), std::error_code(ERANGE, std::generic_category()));
            // Only the start is compared, because system_error appends the category's own message,
            // whose wording depends on the platform.
            EXPECT_EQ(std::string(e.what()).rfind("Failed to convert string '" + text + "': ", 0), 0u) << e.what();
        }
    }
}

TEST(RealToString, CanonicalTextsOfTextsAndReals)
{
    struct TextCase {
        std::string in;
        std::string out;
    };
    // In "-0.000" the last character that is not a zero is the point, so the text is cut to "-0."
    // and given one zero. "100" has no point and keeps its zeros.
    const TextCase texts[] = {
        {"2.50", "2.5"},       {"2.500", "2.5"},   {"2.000", "2.0"}, {"7.000", "7.0"},
        {"7.0", "7.0"},        {"-0.000", "-0.0"}, {"100", "100"},   {"0", "0"},
        {"7", "7"},            {"seven", "seven"}, {"abc", "abc"},   {"", ""},
        // Left open by the rule: a bare point gains a zero, and exponent
        // texts keep their exponent's zeros.
        {"5.", "5.0"},         {"1.50e10", "1.50e10"},
        // Only trailing zeros of the whole text count.
        {"2.50 kg", "2.50 kg"},
    };
    for (const auto& c : texts) {
        EXPECT_EQ(wexa::util::RealToString(c.in), c.out) << c.in;
    }

    struct RealCase {
        long double in;
        std::string out;
    };
    // These pass through std::to_string with six decimals: 0.0000001 becomes "0.000000" and then
    // "0.0".
    const RealCase reals[] = {
        {2.5L, "2.5"},     {3.0L, "3.0"},     {7.0L, "7.0"},     {1.23456789L, "1.234568"},
        {0.0000001L, "0.0"}, {-0.25L, "-0.25"}, {100.0L, "100.0"},
        {std::numeric_limits<long double>::infinity(), "inf"},
        {-std::numeric_limits<long double>::infinity(), "-inf"},
    };
    for (const auto& c : reals) {
        EXPECT_EQ(wexa::util::RealToString(c.in), c.out) << static_cast<double>(c.in);
    }
    const std::string nan = wexa::util::RealToString(std::numeric_limits<long double>::quiet_NaN());
    // Whether a NaN prints with a sign differs between platforms, so both forms count.
    EXPECT_TRUE(nan == "nan" || nan == "-nan") << nan;
}

} // namespace wexa_numeric_test
