// The monitor's log holders: one line per holder, emitted when it goes, at
// the level of the function that made it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ara/log/logging.h"
#include "log.h"
#include "nx/testing/log_capture.h"

namespace platwatch {
namespace {

using ara::log::LogLevel;

TEST(LogHolder, OneLinePerHolderAtItsLevelInTheOrderTheHoldersGo)
{
    nx::testing::Log_capture log;
    const std::string name = "ucm.service";
    log_verbose() << "v";
    log_debug() << "d";
    log_info() << "Stopped " << name;
    log_warn() << "w";
    log_error() << "e";
    log_fatal() << "f";
    // Temporaries of one statement go in the reverse order of their making.
    log_info() << "made first", log_info() << "made second";

    std::vector<std::pair<LogLevel, std::string>> seen;
    for (const auto& record : log.records()) {
        seen.emplace_back(record.level, record.text);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::kVerbose, "v"},
                                                                   {LogLevel::kDebug, "d"},
                                                                   {LogLevel::kInfo, "Stopped ucm.service"},
                                                                   {LogLevel::kWarn, "w"},
                                                                   {LogLevel::kError, "e"},
                                                                   {LogLevel::kFatal, "f"},
                                                                   {LogLevel::kInfo, "made second"},
                                                                   {LogLevel::kInfo, "made first"}}));
}

// Values are written as ara::log writes them, with nothing added between.
TEST(LogHolder, ValuesAreForwardedToTheStreamUnchanged)
{
    nx::testing::Log_capture log;
    const auto insert_all = [](auto&& stream) {
        stream << true << std::uint8_t{200} << std::uint16_t{65535} << std::uint32_t{7} << std::uint64_t{1}
               << std::int8_t{-8} << std::int16_t{-16} << std::int32_t{-32} << std::int64_t{-64} << 1.5f << 0.25
               << "c" << std::string("s");
    };
    insert_all(log_info());
    {
        ara::log::LogStream direct = ara::log::LogInfo();
        insert_all(direct);
    }
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, records[1].text);
    EXPECT_NE(records[0].text.find("cs"), std::string::npos) << records[0].text;
}

} // namespace
} // namespace platwatch
