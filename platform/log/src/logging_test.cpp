#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ara/log/hex.h"
#include "ara/log/logging.h"
#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "oz/plk/log/capture.h"
#include "oz/plk/log/flush.h"
#include "oz/plk/log/line.h"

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

TEST_F(Logging_test, a_whole_line_is_logged_as_a_stream_given_the_same_text)
{
    ara::log::InitLogging("TEST", "lines", LogLevel::kInfo, LogMode::kConsole);
    nx::testing::Log_capture captured{Capture_only{}};
    auto& logger = ara::log::CreateLogger("LINE", "whole lines");
    struct Case {
        LogLevel level;
        std::string text;
    };
    const std::vector<Case> cases{{LogLevel::kInfo, "plain line "},
                                  {LogLevel::kWarn, ""},
                                  {LogLevel::kError, "at once"},
                                  {LogLevel::kInfo, std::string(300, 'x')},
                                  {LogLevel::kDebug, "below the level"}};
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        ara::log::LogStream(c.level, logger) << std::string_view(c.text);
        oz::plk::log::write_line(logger, c.level, c.text);
    }
    const std::string console = testing::internal::GetCapturedStdout();
    const auto records = captured.records();
    ASSERT_EQ(records.size(), 2 * (cases.size() - 1)) << console;
    for (std::size_t i = 0; i + 1 < records.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i + 1].context_id, records[i].context_id);
        EXPECT_EQ(records[i + 1].level, records[i].level);
        EXPECT_EQ(records[i + 1].text, records[i].text);
        EXPECT_EQ(records[i].text, cases[i / 2].text);
    }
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

std::vector<std::string> lines_of(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Each thread's lines are whole and in the order it logged them; `next`
// counts them per thread. Other lines go to `others`.
void check_thread_lines(const std::vector<std::string>& lines, std::vector<int>& next,
                        std::vector<std::string>& others)
{
    for (const auto& line : lines) {
        const auto at = line.find(" FILE THRD info thread ");
        if (at == std::string::npos) {
            others.push_back(line);
            continue;
        }
        int thread = -1;
        int number = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + at, " FILE THRD info thread %d line %d", &thread, &number), 2) << line;
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, static_cast<int>(next.size()));
        EXPECT_GT(number, next[thread] - 1) << "out of order: " << line;
        next[thread] = number + 1;
    }
}

// Words joined by the log: the text write_line logs for the joined words,
// written at once (a capture installed) and through the writer's queue (a
// file), for texts that fit a queue slot, fill it exactly and overflow it.
TEST_F(Logging_test, words_are_logged_as_the_line_of_the_joined_words)
{
    const std::vector<std::vector<std::string>> cases{{"a", "b"},
                                                      {},
                                                      {"", ""},
                                                      {"message", "function", "file.cpp", "42"},
                                                      {std::string(174, 'x')},
                                                      {std::string(175, 'x')},
                                                      {std::string(300, 'x'), "y"}};
    const auto joined = [](const std::vector<std::string>& words) {
        std::string text;
        for (const std::string& word : words) {
            text += word + " ";
        }
        return text;
    };
    const auto log_words = [](const ara::log::Logger& logger, const std::vector<std::string>& words) {
        const std::vector<std::string_view> views(words.begin(), words.end());
        oz::plk::log::write_words(logger, LogLevel::kInfo, views);
    };

    ara::log::InitLogging("TEST", "words", LogLevel::kInfo, LogMode::kConsole);
    {
        nx::testing::Log_capture captured{Capture_only{}};
        auto& logger = ara::log::CreateLogger("WRDS", "words");
        testing::internal::CaptureStdout();
        for (const auto& words : cases) {
            log_words(logger, words);
        }
        oz::plk::log::write_words(logger, LogLevel::kDebug, {});
        testing::internal::GetCapturedStdout();
        const auto records = captured.records();
        ASSERT_EQ(records.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(records[i].context_id, "WRDS");
            EXPECT_EQ(records[i].level, LogLevel::kInfo);
            EXPECT_EQ(records[i].text, joined(cases[i])) << i;
        }
    }

    const nx::testing::Temp_dir folder("aralog_");
    ara::log::InitLogging("FILE", "words", LogLevel::kInfo, LogMode::kFile, folder.path());
    auto& logger = ara::log::CreateLogger("WRDS", "words");
    for (const auto& words : cases) {
        log_words(logger, words);
    }
    oz::plk::log::flush();
    const auto lines = lines_of(std::filesystem::path(folder.path()) / "FILE.log");
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string marker = " FILE WRDS info ";
        const auto at = lines[i].find(marker);
        ASSERT_NE(at, std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].substr(at + marker.size()), joined(cases[i])) << i;
    }
}

TEST_F(Logging_test, file_sink_keeps_whole_lines_under_concurrent_writers)
{
    const nx::testing::Temp_dir folder("aralog_");
    const std::filesystem::path dir = folder.path();
    ara::log::InitLogging("FILE", "file sink", LogLevel::kInfo, LogMode::kFile, dir.string());
    auto& logger = ara::log::CreateLogger("THRD", "threads");

    // Fewer lines than the queue holds: none may be dropped.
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
    oz::plk::log::flush();

    std::vector<int> next(k_threads, 0);
    std::vector<std::string> others;
    const auto lines = lines_of(dir / "FILE.log");
    check_thread_lines(lines, next, others);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(k_threads * k_lines));
    EXPECT_EQ(next, std::vector<int>(k_threads, k_lines));
    EXPECT_TRUE(others.empty()) << others.front();
}

// A sink that blocks (a pipe nobody reads) holds up only the log's own
// thread: the loggers go on, what does not fit into the queue is dropped, and
// once the sink takes lines again the log says how many.
TEST_F(Logging_test, a_blocked_sink_never_blocks_a_logging_thread_and_drops_are_counted)
{
    const nx::testing::Temp_dir folder("aralog_");
    const std::string fifo = folder.file("FILE.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ara::log::InitLogging("FILE", "blocked sink", LogLevel::kInfo, LogMode::kFile, folder.path());
    auto& logger = ara::log::CreateLogger("THRD", "threads");

    // Far more than the pipe and the queue hold together.
    constexpr int k_threads = 3;
    constexpr int k_lines = 10000;
    std::atomic<int> finished{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&logger, &finished, t] {
            for (int i = 0; i < k_lines; ++i) {
                logger.LogInfo() << "thread " << t << " line " << i;
            }
            ++finished;
        });
    }
    const bool all_finished = nx::testing::eventually([&] { return finished == k_threads; });

    // Now the pipe is read again, until all is written.
    std::string text;
    {
        std::jthread drain([&](std::stop_token stop) {
            char buffer[65536];
            for (;;) {
                pollfd polled{reader, POLLIN, 0};
                ::poll(&polled, 1, 10);
                const ssize_t n = ::read(reader, buffer, sizeof buffer);
                if (n > 0) {
                    text.append(buffer, static_cast<std::size_t>(n));
                } else if (stop.stop_requested()) {
                    return;
                }
            }
        });
        threads.clear();
        oz::plk::log::flush();
    }
    ::close(reader);
    ASSERT_TRUE(all_finished) << "a logging thread waited for the blocked sink";

    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    std::vector<int> next(k_threads, 0);
    std::vector<std::string> others;
    check_thread_lines(lines, next, others);
    long dropped = 0;
    for (const auto& line : others) {
        long count = 0;
        const auto at = line.find(" FILE DFLT warn ");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_EQ(std::sscanf(line.c_str() + at, " FILE DFLT warn %ld log messages dropped", &count), 1) << line;
        dropped += count;
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(static_cast<long>(lines.size() - others.size()) + dropped, long{k_threads} * k_lines);
}

TEST_F(Logging_test, level_from_the_environment_replaces_the_default_level)
{
    struct Row {
        const char* value;
        LogLevel expected;
    };
    const Row rows[] = {{"warn", LogLevel::kWarn}, {"verbose", LogLevel::kVerbose}, {"loud", LogLevel::kInfo}};
    for (const auto& row : rows) {
        ::setenv("NX_LOG_LEVEL", row.value, 1);
        ara::log::InitLogging("ENVL", "level", LogLevel::kInfo, static_cast<LogMode>(0));
        ::unsetenv("NX_LOG_LEVEL");
        auto& follows = ara::log::CreateLogger("ENV1", "follows the default");
        auto& own = ara::log::CreateLogger("ENV2", "own level", LogLevel::kError);
        EXPECT_EQ(follows.Level(), row.expected) << row.value;
        EXPECT_EQ(own.Level(), LogLevel::kError) << row.value;
    }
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

// Run by the test below in a process of its own: logs, then ends the way
// NX_LOG_TEST_END says.
TEST(Logging_end, DISABLED_child_logs_and_ends)
{
    const char* dir = std::getenv("NX_LOG_TEST_DIR");
    const char* end = std::getenv("NX_LOG_TEST_END");
    ASSERT_TRUE(dir != nullptr && end != nullptr);
    ara::log::InitLogging("ENDS", "ends", LogLevel::kInfo, LogMode::kFile, dir);
    auto& logger = ara::log::CreateLogger("LAST", "last lines");
    for (int i = 0; i < 1000; ++i) {
        logger.LogInfo() << "line " << i;
    }
    if (std::string_view(end) == "fatal") {
        logger.LogFatal() << "stopping";
        ::_exit(3); // no exit handler runs
    }
    std::exit(0);
}

// Lines still queued when the process ends are written: on exit by the exit
// handler, and before a fatal error returns (a program may end at once).
TEST(Logging_end, lines_logged_before_the_end_are_written)
{
    struct Row {
        const char* end;
        int status;
        std::size_t lines;
    };
    for (const Row& row : {Row{"exit", 0, 1000}, Row{"fatal", 3, 1001}}) {
        const nx::testing::Temp_dir folder("aralog_end_");
        nx::testing::Child_process::Options options;
        options.add_environment = {"NX_LOG_TEST_DIR=" + folder.path(), std::string("NX_LOG_TEST_END=") + row.end};
        options.stderr_path = folder.file("stderr");
        const auto child = nx::testing::start_test_case("Logging_end.DISABLED_child_logs_and_ends", options);
        ASSERT_TRUE(child->wait_for_exit()) << row.end;
        EXPECT_TRUE(child->exited_with(row.status)) << row.end << nx::testing::read_file(folder.file("stderr"));
        const auto lines = lines_of(std::filesystem::path(folder.path()) / "ENDS.log");
        ASSERT_EQ(lines.size(), row.lines) << row.end;
        for (std::size_t i = 0; i < 1000; ++i) {
            EXPECT_NE(lines[i].find(" ENDS LAST info line " + std::to_string(i)), std::string::npos) << lines[i];
        }
        if (row.lines > 1000) {
            EXPECT_NE(lines[1000].find(" ENDS LAST fatal stopping"), std::string::npos) << lines[1000];
        }
    }
}

} // namespace
