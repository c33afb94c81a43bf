#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara/phm/errno_helpers.h"
#include "ara/phm/phm_logger.h"
#include "nx/testing/log_capture.h"
#include "test_rounds.h"

namespace {

using ara::phm::LogLevel;
using ara::phm::phm_logger;
using nx::testing::Log_capture;
using AraLevel = ara::log::LogLevel;

// Each test gets its own fixture and so its own capture, which holds no lines of the tests before
// it.
class Phm_logger_test : public ::testing::Test {
protected:
    // The logger is process-wide: every test leaves it at its start level.
    void TearDown() override { phm_logger().initialise_logger("test", false, LogLevel::kVerbose, {}); }
    Log_capture capture;
};

TEST_F(Phm_logger_test, WithoutInitialisationEveryLevelIsWrittenAtItsAraLevel)
{
    const std::pair<LogLevel, AraLevel> cases[] = {
        {LogLevel::kFatal, AraLevel::kFatal},  {LogLevel::kError, AraLevel::kError},
        {LogLevel::kWarning, AraLevel::kWarn}, {LogLevel::kInfo, AraLevel::kInfo},
        {LogLevel::kDebug, AraLevel::kDebug},  {LogLevel::kVerbose, AraLevel::kVerbose}};
    for (const auto& [level, ara_level] : cases) {
        // The number in the text makes each line unique, so a match cannot come from another
        // level's message.
        phm_logger().log_message(level, "a.cpp", 12, "level " + std::to_string(static_cast<int>(level)));
        EXPECT_TRUE(
            capture.contains_in("PH  ", ara_level, "a.cpp/12 level " + std::to_string(static_cast<int>(level))));
    }
}

TEST_F(Phm_logger_test, LinesAreFileSlashLineBlankMessage)
{
    phm_logger().log_message(LogLevel::kError, "a.cpp", 12, "text");
    phm_logger().log_message(LogLevel::kError, "a.cpp", 13, "");
    phm_logger().log(LogLevel::kDebug, "socket_handler.cpp", 410, "New socket ", 5, " is connected.");
    EXPECT_TRUE(capture.contains_in("PH  ", AraLevel::kError, "a.cpp/12 text"));
    EXPECT_TRUE(capture.contains_in("PH  ", AraLevel::kError, "a.cpp/13 "));
    EXPECT_TRUE(capture.contains_in("PH  ", AraLevel::kDebug, "socket_handler.cpp/410 New socket 5 is connected."));
}

TEST_F(Phm_logger_test, InitialisedLevelDropsMoreDetailedMessages)
{
    phm_logger().initialise_logger("healthd", true, LogLevel::kInfo, ara::log::LogMode::kConsole);
    // Made after the initialisation, so that the counts below cover the loop's messages.
    Log_capture after_init(Log_capture::Capture_only{});
    for (int level = 0; level <= 5; ++level) {
        phm_logger().log(static_cast<LogLevel>(level), "f.cpp", 1, "m", level);
    }
    for (int level = 0; level <= 5; ++level) {
        // The ara levels are numbered one higher: kInfo is 3 here and 4 there. Levels 0 to 3
        // arrive once, 4 and 5 not at all.
        EXPECT_EQ(after_init.count_in("PH  ", static_cast<AraLevel>(level + 1), "f.cpp/1 m" + std::to_string(level)),
                  level <= 3 ? 1U : 0U)
            << level;
    }
}

// The threads of a process log at once while another changes the level:
// every message arrives once and whole, and each thread's in its order.
TEST_F(Phm_logger_test, ThreadsLogWholeMessagesInTheirOrderWhileTheLevelChanges)
{
    constexpr int threads = 4;
    const int messages = nx::testing::rounds(500, 5000);
    std::atomic<bool> logging{true};
    std::thread levels([&] {
        for (int i = 0; logging.load(); ++i) {
            // Both levels let kInfo through, so no writer's message may be dropped whichever is
            // set.
            phm_logger().initialise_logger("test", false, i % 2 == 0 ? LogLevel::kDebug : LogLevel::kVerbose, {});
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < messages; ++i) {
                if (i % 2 == 0) {
                    phm_logger().log(LogLevel::kInfo, "t.cpp", t, "thread ", t, " message ", i, " end");
                } else {
                    phm_logger().log_message(LogLevel::kInfo, "t.cpp", t,
                                             "thread " + std::to_string(t) + " message " + std::to_string(i) + " end");
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Cleared only after the writers have ended, so the level keeps changing for as long as they
    // write.
    logging.store(false);
    levels.join();
    std::vector<int> next(threads, 0);
    for (const auto& text : capture.texts()) {
        int t = -1;
        int i = -1;
        char end[4] = {};
        // The line number is skipped and not counted, so a whole message gives 3. "%3s" fills the
        // four bytes of `end` with its terminator, and t is checked before it is used as an index.
        if (std::sscanf(text.c_str(), "t.cpp/%*d thread %d message %d %3s", &t, &i, end) != 3 || t < 0 ||
            t >= threads || std::string(end) != "end") {
            ADD_FAILURE() << "torn or foreign message: " << text;
            continue;
        }
        EXPECT_EQ(i, next[t]) << "thread " << t;
        // Going on from the number seen makes one lost message one failure: after 4, a 6 fails
        // once and 7 is expected next.
        next[t] = i + 1;
    }
    for (int t = 0; t < threads; ++t) {
        // Finds messages lost at the end, which leave no gap in the order.
        EXPECT_EQ(next[t], messages) << "thread " << t;
    }
}

TEST_F(Phm_logger_test, DisabledInitialisationStillFilters)
{
    phm_logger().initialise_logger("healthd", false, LogLevel::kWarning, ara::log::LogMode::kConsole);
    phm_logger().log_message(LogLevel::kWarning, "f.cpp", 2, "kept");
    phm_logger().log_message(LogLevel::kInfo, "f.cpp", 2, "dropped");
    EXPECT_TRUE(capture.contains_text("f.cpp/2 kept"));
    EXPECT_FALSE(capture.contains_text("dropped"));
}

TEST_F(Phm_logger_test, UnknownLevelFailsButIsStored)
{
    // The level is stored before the call fails, so the filter now stands at 7 and lets the 6
    // below pass.
    EXPECT_THROW(phm_logger().initialise_logger("healthd", true, static_cast<LogLevel>(7), ara::log::LogMode::kConsole),
                 std::out_of_range);
    phm_logger().log_message(static_cast<LogLevel>(6), "f.cpp", 3, "beyond verbose");
    EXPECT_TRUE(capture.contains_in("PH  ", AraLevel::kDebug, "f.cpp/3 beyond verbose"));
}

TEST_F(Phm_logger_test, LevelsOutsideTheTableMapToDebug)
{
    // This call takes neither file nor line, and the text is written without that prefix.
    phm_logger().log_to_dlt(LogLevel::kDebug, "four");
    phm_logger().log_to_dlt(static_cast<LogLevel>(9), "nine");
    EXPECT_TRUE(capture.contains_in("PH  ", AraLevel::kDebug, "four"));
    EXPECT_TRUE(capture.contains_in("PH  ", AraLevel::kDebug, "nine"));
}

// The two forms of strerror_r differ in their result: the XSI one reports failure by a number
// other than 0, the GNU one returns the text itself. The type of the function passed in selects
// how the result is read.
int failing_xsi(int, char*, std::size_t) { return 1; }
char* null_gnu(int, char*, std::size_t) { return nullptr; }
int working_xsi(int, char* buffer, std::size_t size)
{
    std::snprintf(buffer, size, "converted");
    return 0;
}

TEST(Errno_helpers, FailedConversionGivesTheFallback)
{
    EXPECT_EQ(ara::phm::implementation::errno_to_string_impl(-1, &failing_xsi),
              "Error -1 (errno string conversion failed).");
    EXPECT_EQ(ara::phm::implementation::errno_to_string_impl(1234567, &null_gnu),
              "Error 1234567 (errno string conversion failed).");
    EXPECT_EQ(ara::phm::errno_to_string(ENOENT), std::string(std::strerror(ENOENT)));
    EXPECT_EQ(ara::phm::implementation::errno_to_string_impl(5, &working_xsi), "converted");
}

TEST(Errno_helpers, ResetGivesZero)
{
    // Set to an error first, so that the reset has something to clear.
    errno = EINVAL;
    ara::phm::reset_errno();
    EXPECT_EQ(ara::phm::get_errno_int(), 0);
    EXPECT_EQ(ara::phm::get_errno_string(), std::string(std::strerror(0)));
}

} // namespace
