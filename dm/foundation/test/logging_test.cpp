#include <cstdint>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ara/log/logging.h"
#include "nx/testing/fresh_process.h"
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

// The macros' compile-time base name follows source_file_name.
static_assert(std::string_view(file_base_name("/a/b/runtime.cpp")) == "runtime.cpp");
static_assert(std::string_view(file_base_name("C:\\src\\dm\\shutdown.cpp")) == "shutdown.cpp");
static_assert(std::string_view(file_base_name("a\\b/c.cpp")) == "c.cpp");
static_assert(std::string_view(file_base_name("timer.cpp")) == "timer.cpp");
static_assert(std::string_view(file_base_name("/dir/")).empty());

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

TEST(Log_helpers, macro_lines_of_any_length_come_whole_and_end_at_a_nul)
{
    nx::testing::Log_capture log;
    for (const std::string& message :
         {std::string(), std::string(3000, 'y'), std::string("short"), std::string("a\0b", 3)}) {
        const unsigned line = __LINE__ + 1;
        OZ_DM_LOG_INFO(message);
        ASSERT_FALSE(log.texts().empty());
        const std::string whole = message + " TestBody logging_test.cpp " + std::to_string(line) + " ";
        EXPECT_EQ(log.texts().back(), std::string(whole.c_str())) << message.size();
    }
}

TEST(Log_helpers, macro_given_characters_ends_the_message_at_their_first_nul)
{
    nx::testing::Log_capture log;
    const unsigned line = __LINE__ + 1;
    OZ_DM_LOG_INFO("a\0b");
    const char* const pointer = "c\0d";
    OZ_DM_LOG_INFO(pointer);
    const auto texts = log.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "a TestBody logging_test.cpp " + std::to_string(line) + " ");
    EXPECT_EQ(texts.back(), "c TestBody logging_test.cpp " + std::to_string(line + 2) + " ");
}

TEST(Log_text, is_the_text_the_parts_joined_with_to_string_give)
{
    const std::string name = "conversation_3";
    const std::string long_part(300, 'z');
    const std::uint8_t sid = 0x22;
    const std::uint16_t address = 0x0E80;
    const std::uint32_t channel = 4'000'000'000U;
    // Copied out while the composed text still lives.
    const auto text = [](const Log_text& composed) { return std::string(std::string_view(composed)); };
    const struct {
        std::string composed;
        std::string expected;
    } cases[] = {
        {text(Log_text()), ""},
        {text(Log_text("Conversation ", name, " for service: ", sid)),
         "Conversation " + name + " for service: " + std::to_string(sid)},
        {text(Log_text("SA[", address, "] ID [", channel, "] ", -17, " ", 0)),
         "SA[" + std::to_string(address) + "] ID [" + std::to_string(channel) + "] -17 0"},
        {text(Log_text("a", long_part, "b", 7)), "a" + long_part + "b7"},
        {text(Log_text(std::string(159, 'x'), 42)), std::string(159, 'x') + "42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.composed, c.expected);
    }
}

TEST(Log_helpers, macro_composes_nothing_at_a_level_the_logger_does_not_take)
{
    nx::testing::Log_capture log;
    // The application's default level, which the "DM" context follows.
    ara::log::InitLogging("TEST", "tests", Level::kWarn, static_cast<ara::log::LogMode>(0));
    int composed = 0;
    auto message = [&](const char* text) {
        ++composed;
        return std::string(text);
    };
    OZ_DM_LOG_INFO(message("skipped"));
    OZ_DM_LOG_DEBUG(message("skipped"));
    OZ_DM_LOG_WARN(message("kept"));
    OZ_DM_LOG_ERROR(message("kept too"));
    ara::log::InitLogging("TEST", "tests", Level::kVerbose, static_cast<ara::log::LogMode>(0));

    EXPECT_EQ(composed, 2);
    EXPECT_FALSE(log.contains(Level::kInfo, "skipped"));
    EXPECT_FALSE(log.contains(Level::kDebug, "skipped"));
    EXPECT_TRUE(log.contains(Level::kWarn, "kept TestBody logging_test.cpp "));
    EXPECT_TRUE(log.contains(Level::kError, "kept too TestBody logging_test.cpp "));
}

// Threads of a fresh process log at once from their first line on, the
// default logger made while they meet: every line arrives once and whole.
TEST(Log_helpers, lines_of_several_threads_at_once_come_whole_from_the_first_on)
{
    const std::string problem = nx::testing::run_in_fresh_process([] {
        nx::testing::Log_capture log;
        constexpr int threads = 4;
        constexpr int lines = 200;
        std::latch start(threads);
        {
            std::vector<std::jthread> loggers;
            for (int t = 0; t < threads; ++t) {
                loggers.emplace_back([&, t] {
                    start.arrive_and_wait();
                    for (int i = 0; i < lines; ++i) {
                        OZ_DM_LOG_INFO(Log_text("thread ", t, " line ", i, " ", std::string(100, 'x')));
                    }
                });
            }
        }
        std::string problems;
        for (int t = 0; t < threads; ++t) {
            for (int i = 0; i < lines; ++i) {
                const std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                    std::string(100, 'x') + " operator() logging_test.cpp ";
                if (log.count(text) != 1) {
                    problems += text.substr(0, 20) + " came " + std::to_string(log.count(text)) + " times\n";
                }
            }
        }
        if (log.texts().size() != threads * lines) {
            problems += std::to_string(log.texts().size()) + " lines in all\n";
        }
        return problems;
    });
    EXPECT_EQ(problem, "");
}

} // namespace
} // namespace oz::dm::foundation
