/*
 * Checks the directory listing and the scope-bound timer against real temporary directories, real
 * sleeps and captured log records. The listing cases compare the return code, the paths and the
 * error text. The timer case lets three timers end before it reads the log, since what it looks
 * for is the record left behind.
 */
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <glob.h>

#include <gtest/gtest.h>

#include "configuration_helper/glob.h"
#include "configuration_helper/timer.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"

namespace {

using ara::log::LogLevel;
using configuration_helper::Glob;
using configuration_helper::Timer;

TEST(Glob, ListsVisibleEntries)
{
    nx::testing::Temp_dir dir;
    dir.write("b", "");
    dir.write("a", "");
    dir.write(".hidden", "");
    // Both spellings of the directory must give the same paths, so a trailing slash may not turn
    // up doubled in a result.
    for (const auto& directory : {dir.path(), dir.path() + "/"}) {
        const Glob glob(directory);
        EXPECT_EQ(glob.get_return_code(), 0);
        auto files = glob.get_file_list();
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{dir.file("a"), dir.file("b")}));
    }
}

TEST(Glob, EmptyOrMissingDirectoryLogsAndGivesNothing)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir;
    for (const auto& directory : {dir.path(), dir.file("missing")}) {
        const Glob glob(directory);
        // A directory without visible entries and one that does not exist end alike: GLOB_NOMATCH,
        // the 3 in the expected text.
        EXPECT_EQ(glob.get_return_code(), GLOB_NOMATCH);
        EXPECT_TRUE(glob.get_file_list().empty());
        EXPECT_TRUE(log.contains_in("PM", LogLevel::kError,
                                    "glob operation failed at: " + directory + " with the error code: 3"));
    }
}

TEST(Timer, LogsOnlyWhenOverItsMaximum)
{
    nx::testing::Log_capture log;
    {
        Timer timer("slow", Timer::milliseconds(10.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        // Runs past its limit of 0 ms and still must leave no record, because its name is empty;
        // the count of one below covers it.
        Timer unnamed("", Timer::milliseconds(0.0));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        Timer quick("quick"); // 1000 ms allowed
    }
    EXPECT_EQ(Timer::get_max_execution_time().count(), 1000.0);

    const auto records = log.records();
    std::vector<std::string> durations;
    for (const auto& record : records) {
        if (record.text.rfind("Duration(", 0) == 0) {
            EXPECT_EQ(record.level, LogLevel::kDebug);
            durations.push_back(record.text);
        }
    }
    ASSERT_EQ(durations.size(), 1U);
    EXPECT_EQ(durations[0].rfind("Duration(slow): ", 0), 0U);
    EXPECT_EQ(durations[0].substr(durations[0].size() - 2), "ms");
    // "Duration(slow): " is 16 characters long, so the number starts at index 16; stod stops at
    // the "ms" behind it.
    const double elapsed = std::stod(durations[0].substr(16));
    EXPECT_GE(elapsed, 20.0);
}

} // namespace
