// execmand's logger: which messages reach ara::log, which go to standard
// output as coloured lines, and how they are prefixed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "em_logger.h"
#include "nx/testing/log_capture.h"

namespace ara::exec {
namespace {

using ara::log::LogLevel;

class Em_logger_test : public ::testing::Test {
protected:
    ~Em_logger_test() override { ::unsetenv("EM_LOG_TO_STDOUT"); }
    // The logger sets logging up itself: only capture.
    nx::testing::Log_capture log{nx::testing::Log_capture::Capture_only{}};
};

TEST_F(Em_logger_test, ThresholdAndStdoutSwitchDecideWhereALineGoes)
{
    struct Row {
        const char* what;
        std::uint8_t threshold;
        std::uint8_t level;
        bool to_stdout;
        const char* path;
        std::string expected_stdout;
        std::vector<std::pair<LogLevel, std::string>> expected_log;
    };
    const std::vector<Row> rows = {
        {"above the threshold", 4, 5, false, "/src/execmand/a.cpp", "", {}},
        // Handed to ara::log, whose level is the same threshold: no coloured line, and dropped there.
        {"above the threshold, stdout asked", 4, 5, true, "/src/execmand/a.cpp", "", {}},
        {"within the threshold, stdout asked", 6, 4, true, "/src/execmand/a.cpp",
         "\x1b[1;36ma.cpp/12\x1b[0;35m [Info]\x1b[0m text\n", {}},
        {"a path without a slash", 6, 2, false, "plain.cpp", "", {{LogLevel::kError, "plain.cpp/12 text"}}},
        {"warning", 6, 3, false, "x/w.cpp", "", {{LogLevel::kWarn, "w.cpp/12 text"}}},
        {"verbose", 6, 6, false, "x/v.cpp", "", {{LogLevel::kVerbose, "v.cpp/12 text"}}},
        {"a level beyond verbose goes out as debug", 9, 9, false, "x/n.cpp", "", {{LogLevel::kDebug, "n.cpp/12 text"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.to_stdout) {
            ::setenv("EM_LOG_TO_STDOUT", "", 1);
        } else {
            ::unsetenv("EM_LOG_TO_STDOUT");
        }
        Em_logger logger(row.threshold, "EXEC", "EM", "State management daemon");
        log.clear();
        testing::internal::CaptureStdout();
        logger.log(row.level, row.path, 12, "text");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.expected_stdout);
        std::vector<std::pair<LogLevel, std::string>> seen;
        for (const auto& record : log.records()) {
            EXPECT_EQ(record.context_id, "EM  ");
            seen.emplace_back(record.level, record.text);
        }
        EXPECT_EQ(seen, row.expected_log);
    }
}

// Before main installs the logger only the stdout switch lets a line out,
// uncoloured.
TEST_F(Em_logger_test, WithoutAnInstalledLoggerOnlyTheStdoutSwitchWrites)
{
    ASSERT_EQ(get_logger(), nullptr);
    testing::internal::CaptureStdout();
    em_log(4, "dir/early.cpp", 7, "one");
    ::setenv("EM_LOG_TO_STDOUT", "1", 1);
    em_log(4, "dir/early.cpp", 8, "two");
    em_log(9, "dir/early.cpp", 9, "three");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "early.cpp/8 [Info] two\nearly.cpp/9  three\n");
    EXPECT_TRUE(log.records().empty());
}

} // namespace
} // namespace ara::exec
