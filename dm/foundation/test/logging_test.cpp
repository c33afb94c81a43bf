#include <string>

#include <gtest/gtest.h>

#include "nx/testing/log_capture.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::foundation {
namespace {

using Level = ara::log::LogLevel;

TEST(Source_file_name, keeps_the_part_after_the_last_separator)
{
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/a/b/runtime.cpp", "runtime.cpp"},
        {"C:\\src\\dm\\shutdown.cpp", "shutdown.cpp"},
        {"a\\b/c.cpp", "c.cpp"},
        {"timer.cpp", "timer.cpp"},
        {"/dir/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_file_name(c.path), c.expected) << c.path;
    }
}

TEST(Log_helpers, write_one_line_at_their_level_with_one_trailing_blank)
{
    nx::testing::Log_capture log;
    log_info(default_logger(), format_log_message("DM init", "init", "runtime.cpp", 34));
    log_error(default_logger(), format_log_message("bad", "shutdown", "runtime.cpp", 103));
    log_fatal(default_logger(), "f");
    log_warn(default_logger(), "w");
    log_debug(default_logger(), "d");

    EXPECT_TRUE(log.contains_in("DM", Level::kInfo, "DM init init runtime.cpp 34 "));
    EXPECT_TRUE(log.contains_in("DM", Level::kError, "bad shutdown runtime.cpp 103 "));
    EXPECT_TRUE(log.contains_in("DM", Level::kFatal, "f "));
    EXPECT_TRUE(log.contains_in("DM", Level::kWarn, "w "));
    EXPECT_TRUE(log.contains_in("DM", Level::kDebug, "d "));
}

TEST(Log_helpers, macro_names_the_function_the_file_and_the_line)
{
    nx::testing::Log_capture log;
    const unsigned line = __LINE__ + 1;
    OZ_DM_LOG_INFO("hello");
    const std::string expected = "hello TestBody logging_test.cpp " + std::to_string(line) + " ";
    EXPECT_TRUE(log.contains_in("DM", Level::kInfo, expected)) << (log.texts().empty() ? "" : log.texts().back());
}

} // namespace
} // namespace oz::dm::foundation
