#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ara/log/hex.h"
#include "ara/log/logging.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "oz/plk/log/capture.h"

namespace {

using ara::log::LogLevel;
using ara::log::LogMode;
using oz::plk::log::Record;

// Each test sets logging up itself; its capture only captures.
using Capture_only = nx::testing::Log_capture::Capture_only;

class Logging_test : public ::testing::Test {
protected:
    void SetUp() override { oz::plk::log::reset_for_tests(); }
    void TearDown() override { oz::plk::log::reset_for_tests(); }
};

TEST_F(Logging_test, line_carries_application_context_and_level)
{
    ara::log::InitLogging("COMD", "communication daemon", LogLevel::kInfo, LogMode::kConsole);
    nx::testing::Log_capture captured{Capture_only{}};
    auto& logger = ara::log::CreateLogger("CMRT", "runtime");

    testing::internal::CaptureStdout();
    logger.LogWarn() << "Runtime::shutdown: "
                     << "Terminate";
    const std::string console = testing::internal::GetCapturedStdout();

    const auto records = captured.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].app_id, "COMD");
    EXPECT_EQ(records[0].context_id, "CMRT");
    EXPECT_EQ(records[0].level, LogLevel::kWarn);
    EXPECT_EQ(records[0].text, "Runtime::shutdown: Terminate");
    EXPECT_NE(console.find(" COMD CMRT warn Runtime::shutdown: Terminate\n"), std::string::npos) << console;
}

TEST_F(Logging_test, level_filter_drops_lines_above_the_threshold)
{
    ara::log::InitLogging("EXEC", "execution", LogLevel::kInfo, LogMode::kConsole);
    nx::testing::Log_capture captured{Capture_only{}};
    auto& follows_default = ara::log::CreateLogger("CTX1", "follows the default");
    auto& own_level = ara::log::CreateLogger("CTX2", "own level", LogLevel::kError);

    EXPECT_TRUE(follows_default.IsLogEnabled(LogLevel::kInfo));
    EXPECT_FALSE(follows_default.IsLogEnabled(LogLevel::kDebug));
    EXPECT_FALSE(follows_default.IsLogEnabled(LogLevel::kOff));
    follows_default.LogDebug() << "dropped";
    follows_default.LogInfo() << "kept";
    own_level.LogWarn() << "dropped";
    own_level.LogError() << "kept";
    ara::log::LogVerbose() << "dropped";
    ara::log::LogFatal() << "kept";

    const auto records = captured.records();
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records) {
        EXPECT_EQ(record.text, "kept");
    }
    EXPECT_EQ(records[2].context_id, "DFLT");

    // A context without its own level follows a later InitLogging.
    ara::log::InitLogging("EXEC", "execution", LogLevel::kVerbose, LogMode::kConsole);
    EXPECT_TRUE(follows_default.IsLogEnabled(LogLevel::kVerbose));
    EXPECT_FALSE(own_level.IsLogEnabled(LogLevel::kWarn));
}

TEST_F(Logging_test, values_are_written_as_text)
{
    ara::log::InitLogging("TEST", "values", LogLevel::kVerbose, LogMode::kConsole);
    nx::testing::Log_capture captured{Capture_only{}};
    auto& logger = ara::log::CreateLogger("VALS", "values");
    testing::internal::CaptureStdout();
    logger.LogInfo() << std::uint8_t{7} << ' ' << std::int8_t{-3} << ' ' << std::uint64_t{18446744073709551615ULL}
                     << ' ' << -42 << ' ' << true << ' ' << 1.5 << ' ' << std::string("s") << ' '
                     << std::string_view("v") << ' ' << static_cast<const char*>(nullptr) << ' ' << 5L << ' ' << 6ULL
                     << ' ' << ara::log::HexFormat(0) << ' ' << ara::log::HexFormat(0xabcdef0123456789ULL);
    testing::internal::GetCapturedStdout();
    const auto records = captured.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text,
              "7 -3 18446744073709551615 -42 true 1.5 s v (null) 5 6 0x0000000000000000 0xabcdef0123456789");
}

TEST_F(Logging_test, flush_emits_a_message_and_starts_the_next)
{
    ara::log::InitLogging("TEST", "flush", LogLevel::kInfo, LogMode::kConsole);
    nx::testing::Log_capture captured{Capture_only{}};
    testing::internal::CaptureStdout();
    {
        auto stream = ara::log::CreateLogger("FLSH", "flush").LogInfo();
        stream << "first";
        stream.Flush();
        stream << "second";
    }
    testing::internal::GetCapturedStdout();
    const auto records = captured.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "first");
    EXPECT_EQ(records[1].text, "second");
}

TEST_F(Logging_test, file_sink_keeps_whole_lines_under_concurrent_writers)
{
    const nx::testing::Temp_dir folder("aralog_");
    const std::filesystem::path dir = folder.path();
    ara::log::InitLogging("FILE", "file sink", LogLevel::kInfo, LogMode::kFile, dir.string());
    auto& logger = ara::log::CreateLogger("THRD", "threads");

    constexpr int k_threads = 4;
    constexpr int k_lines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < k_lines; ++i) {
                logger.LogInfo() << "thread " << t << " line " << i;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    std::ifstream file(dir / "FILE.log");
    std::string line;
    int count = 0;
    while (std::getline(file, line)) {
        ++count;
        EXPECT_NE(line.find(" FILE THRD info thread "), std::string::npos) << line;
    }
    EXPECT_EQ(count, k_threads * k_lines);
}

TEST_F(Logging_test, unwritable_file_directory_does_not_stop_logging)
{
    nx::testing::Log_capture captured{Capture_only{}};
    ara::log::InitLogging("FILE", "no dir", LogLevel::kInfo, LogMode::kFile | LogMode::kConsole,
                          "/nonexistent/dir/for/logs");
    testing::internal::CaptureStdout();
    ara::log::CreateLogger("NODR", "no dir").LogError() << "still logged";
    EXPECT_NE(testing::internal::GetCapturedStdout().find("still logged"), std::string::npos);
    EXPECT_EQ(captured.records().size(), 1u);
}

} // namespace
