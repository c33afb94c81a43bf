/*
 * Checks the two TimeUtil operations through their public calls, and FormatExpiry directly with
 * fixed instants. Uptime cases write small files into a temporary directory and compare
 * milliseconds; where the file yields no number, the result is bracketed by kernel readings taken
 * before and after the call. Expires text depends on a running clock, so it is parsed back and
 * bounded in the same way, while exact dates are left to the FormatExpiry table.
 */
#include "wexa/util/time_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <sys/sysinfo.h>

#include "nx/testing/at_once.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "util/expiry_format.h"

namespace wexa_time_util_test {

using wexa::util::TimeUtil;

// expected_ms is the leading integer of content times 1000: "86400.5 1.0" reads as 86400 and gives
// 86'400'000.
struct UptimeCase {
    const char* content;
    std::uint64_t expected_ms;
};

TEST(TimeUtil, ResponseTimestampTakesWholeSecondsOfTheUptimeFile)
{
    // The fraction is dropped, never rounded; digits at the very end of the
    // file without a line end are taken.
    const UptimeCase cases[] = {
        {"5.99 17.01\n", 5000},
        {"12345", 12'345'000},
        {"0.00 0.00\n", 0},
        {"86400.5 1.0\n", 86'400'000},
    };
    nx::testing::Temp_dir dir("wexasrv_uptime_");
    for (const auto& c : cases) {
        const auto path = dir.write("uptime", c.content);
        EXPECT_EQ(TimeUtil::GetResponseTimestamp(path), c.expected_ms) << c.content;
    }
}

TEST(TimeUtil, ResponseTimestampFallsBackToTheKernelUptime)
{
    nx::testing::Temp_dir dir("wexasrv_uptime_");
    // The first cannot be opened, the second has no digits to extract, and the third ends at once;
    // each leaves the file reading empty, which leads to sysinfo.
    const std::string paths[] = {dir.file("missing"), dir.write("uptime", "up since boot\n"),
                                 dir.write("empty", "")};
    for (const auto& path : paths) {
        // The uptime may tick over during the call, so the value is held between two readings
        // instead of being compared with one.
        struct sysinfo before {};
        ASSERT_EQ(::sysinfo(&before), 0);
        const auto value = TimeUtil::GetResponseTimestamp(path);
        struct sysinfo after {};
        ASSERT_EQ(::sysinfo(&after), 0);
        EXPECT_EQ(value % 1000, 0U) << path;
        EXPECT_GE(value, static_cast<std::uint64_t>(before.uptime) * 1000) << path;
        EXPECT_LE(value, static_cast<std::uint64_t>(after.uptime) * 1000) << path;
    }
}

TEST(TimeUtil, ExpiresIsTheWallClockPlusTheOffsetInHttpDateForm)
{
    for (const char* name : {"pure_local", "local"}) {
        const auto before = std::chrono::system_clock::now();
        const auto text = TimeUtil::GetExpiresHeader(std::chrono::seconds(8), name);
        const auto after = std::chrono::system_clock::now();
        std::tm parsed {};
        const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed);
        // strptime gives null on a mismatch, the empty text of a failed call included, so null is
        // tested before the check that nothing trails the date.
        ASSERT_TRUE(end != nullptr && *end == '\0') << text;
        // timegm takes the fields as UTC; mktime would shift the result by the machine's time
        // zone.
        const auto expiry_s = ::timegm(&parsed);
        // The whole text, day name included, is what that second gives.
        EXPECT_EQ(wexa::util::detail::FormatExpiry(std::int64_t {expiry_s} * 1'000'000'000, 0), text);
        const auto expiry = std::chrono::system_clock::from_time_t(expiry_s);
        // Truncated to the second: at most one second before now + 8 s.
        EXPECT_GT(expiry, before + std::chrono::seconds(7));
        EXPECT_LE(expiry, after + std::chrono::seconds(8));
    }
}

TEST(TimeUtil, ExpiresIsEmptyForATimeBaseThatIsNotPureLocal)
{
    // The time base library logs its refusals; keep them out of the output.
    const nx::testing::Log_capture log;
    for (const char* name : {"no_such_time_base", "", "synchronized"}) {
        EXPECT_EQ(TimeUtil::GetExpiresHeader(std::chrono::seconds(8), name), "") << name;
    }
}

TEST(TimeUtil, ExpiresWithAnOffsetBeyondTheClockRangeIsEmptyNotWrapped)
{
    // Added to a present-day second count, this overflows 64 bits, so FormatExpiry returns before
    // it reaches gmtime_r.
    const auto huge = std::chrono::duration<std::int64_t>(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(TimeUtil::GetExpiresHeader(huge, "pure_local"), "");
}

// Both operations on eight threads at once, each call with its own file
// and its own time base proxy: every thread reads the same timestamp and
// gets a whole Expires text.
TEST(TimeUtil, BothOperationsOnSeveralThreadsAtOnce)
{
    nx::testing::Temp_dir dir("wexasrv_uptime_");
    const auto path = dir.write("uptime", "12345.67 1.0\n");
    const std::string problem = nx::testing::at_once(8, [&](int, std::string& wrong) {
        std::uint64_t timestamp = 0;
        for (int i = 0; i < 50; ++i) {
            timestamp = TimeUtil::GetResponseTimestamp(path);
            const auto text = TimeUtil::GetExpiresHeader(std::chrono::seconds(8), "pure_local");
            std::tm parsed {};
            const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed);
            if (end == nullptr || *end != '\0') {
                wrong = "Expires '" + text + "'";
            }
        }
        return timestamp;
    });
    EXPECT_EQ(problem, "");
    // Agreement between threads would not show that the shared value is right, so it is checked
    // here: 12345 whole seconds times 1000.
    EXPECT_EQ(TimeUtil::GetResponseTimestamp(path), 12'345'000U);
}

TEST(TimeUtilExpiryFormat, DropsTheFractionAndWritesTheHttpDate)
{
    // 2026-12-16 01:30:00 UTC, a Wednesday.
    constexpr std::int64_t kBase = 1'797'384'600;
    struct Case {
        std::int64_t now_ns;
        std::int64_t offset_s;
        const char* expected;
    };
    // The -1 row pins truncation toward zero: -1 / 1'000'000'000 is 0, the epoch itself, where
    // rounding down would give 23:59:59 of the day before.
    const Case cases[] = {
        {kBase * 1'000'000'000 + 900'000'000, 8, "Wed, 16 Dec 2026 01:30:08 GMT"},
        {kBase * 1'000'000'000, 0, "Wed, 16 Dec 2026 01:30:00 GMT"},
        {kBase * 1'000'000'000 + 999'999'999, 22 * 3600 + 29 * 60 + 59, "Wed, 16 Dec 2026 23:59:59 GMT"},
        {kBase * 1'000'000'000, 22 * 3600 + 30 * 60, "Thu, 17 Dec 2026 00:00:00 GMT"},
        {0, 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {-1, 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {-1'000'000'000, 0, "Wed, 31 Dec 1969 23:59:59 GMT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wexa::util::detail::FormatExpiry(c.now_ns, c.offset_s), c.expected) << c.now_ns;
    }
    // Here the sum 0 + max fits in 64 bits, so the empty text comes from gmtime_r, which cannot
    // hold such a year in tm_year.
    EXPECT_EQ(wexa::util::detail::FormatExpiry(0, std::numeric_limits<std::int64_t>::max()), "");
}

} // namespace wexa_time_util_test
