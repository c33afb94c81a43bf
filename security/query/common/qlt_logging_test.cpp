// The query clients' logging facade: how entries format, and that every
// level reaches ara::log once a logger exists.

#include "qlt_logging.h"

#include <gtest/gtest.h>

#include "nx/testing/log_capture.h"

namespace qlt_logging {
namespace {

TEST(Query_logging, entries_format_their_values_and_every_level_is_written)
{
    QLTLogEntry entry;
    entry << "id " << std::uint8_t{7} << " port " << std::uint16_t{30501} << " " << -3 << " " << 4000000000u << " "
          << -5L << " ";
    entry.insertAsHex(0xAB).insertAsHex(0x0F).insertAsHex(0);
    EXPECT_EQ(entry.Get(), "id 7 port 30501 -3 4000000000 -5 0xab0xf0x0");
    entry.Clear();
    EXPECT_EQ(entry.Get(), "");
    EXPECT_EQ(QLTSubLogger("Part").SubLog("text"), "Part: text");

    nx::testing::Log_capture log;
    QLTLogging::CreateLogger("QLTT");
    QLTLogging::LogFatal(QLTLogEntry() << "fatal line");
    QLTLogging::LogWarning("warning line");
    QLTLogging::LogDebug(std::string("cut\0off", 7));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "fatal line"));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "warning line"));
    // Passed on as a C string: nothing after a zero byte.
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "cut"));
    EXPECT_FALSE(log.contains_text("off"));
}

} // namespace
} // namespace qlt_logging
