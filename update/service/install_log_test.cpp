// The installation log file: raw level bytes, the elapsed-time field, and
// what the level lets through on reading back.
#include <atomic>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "nx/testing/temp_dir.h"
#include "test_rounds.h"
#include "service/install_log.h"
#include "service/result_code.h"

namespace {

using ara::ucm::log::Logger;
using nx::testing::read_file;
using nx::testing::Temp_dir;

TEST(Ucm_install_log, LinesStartWithTheLevelByteAndElapsedTime)
{
    Temp_dir dir("ucm_log_test_");
    const std::string path = dir.file("logs/deeper/17");
    Logger logger(path);
    logger.write_line(4, "progress\n");
    logger.write_line(2, "failure");
    const std::string text = read_file(path);
    ASSERT_GE(text.size(), 2U);
    // The prefix takes 16 bytes: the level byte, a blank, 11 characters of elapsed time (places 2
    // to 12) and the separator (13 to 15). Below ten seconds, blanks fill places 2 to 4, the digit
    // is at 5, the point at 6 and the decimals at 7 to 12.
    EXPECT_EQ(text[0], '\x04');
    EXPECT_EQ(text.substr(1, 1), " ");
    // Blank-padded seconds with six decimals, then the separator.
    EXPECT_EQ(text.substr(2, 3), "   ");
    EXPECT_EQ(text.substr(6, 1), ".");
    EXPECT_EQ(text.substr(13, 3), " - ");
    EXPECT_EQ(text.substr(16, 9), "progress\n");
    // The message fills places 16 to 24 with its own newline and write_line adds another at 25, so
    // the next level byte is at 26.
    EXPECT_EQ(text[26], '\x02') << "the empty line of a message ending in a newline is kept in the file";

    const auto entries = logger.read_entries();
    ASSERT_EQ(entries.size(), 2U) << "the empty line is no entry";
    EXPECT_EQ(entries[0].level, 4);
    // An entry's message lacks the level byte and the blank after it: the time fills places 0 to
    // 10 and the separator starts at 11.
    EXPECT_EQ(entries[0].message.substr(11), " - progress");
    EXPECT_EQ(entries[1].level, 2);
    // A line passes when its level is not above the one set: the default 4 let both through, 2
    // drops the progress line, and 1 drops both.
    logger.set_level(2);
    EXPECT_EQ(logger.read_entries().size(), 1U);
    logger.set_level(1);
    EXPECT_TRUE(logger.read_entries().empty());
}

TEST(Ucm_install_log, ReadBackStopsAtAnOverlongLine)
{
    Temp_dir dir("ucm_log_test_");
    Logger logger(dir.file("1"));
    // The 14 is the part of the prefix that stays in an entry, 11 for the time and 3 for the
    // separator. So 1009 letters make an entry of 1023 characters, which is still taken, and 1010
    // make 1024, which ends the reading before the short line that follows.
    logger.write_line(4, std::string(1023 - 14, 'x'));
    logger.write_line(4, std::string(1024 - 14, 'y'));
    logger.write_line(4, "after");
    const auto entries = logger.read_entries();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].message.size(), 1023U);
}

TEST(Ucm_install_log, RefusesWhatItCannotOpenAndChecksLevels)
{
    try {
        Logger empty("");
        ADD_FAILURE() << "no path";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "Log file path is empty, invalid or not reachable: ");
    }
    EXPECT_THROW(Logger("/proc/version/x"), std::invalid_argument);
    // A folder that cannot be made below a regular file.
    Temp_dir dir("ucm_log_test_");
    const std::string below_a_file = dir.write("plain", "") + "/logs/17";
    try {
        Logger unreachable(below_a_file);
        ADD_FAILURE() << "no folder";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "Log file path is empty, invalid or not reachable: " + below_a_file);
    }
    for (int level : {1, 6}) {
        EXPECT_EQ(ara::ucm::log::to_log_level(static_cast<std::uint8_t>(level)), level);
    }
    for (int level : {0, 7}) {
        EXPECT_THROW(ara::ucm::log::to_log_level(static_cast<std::uint8_t>(level)), std::invalid_argument);
    }
    EXPECT_EQ(std::string(ara::ucm::text_of(ara::ucm::Result_code::session_blocking_state)), "session_blocking_state");
    EXPECT_EQ(std::string(ara::ucm::text_of(static_cast<ara::ucm::Result_code>(11))), "");
    std::ostringstream types;
    for (int type = 0; type <= 4; ++type) {
        types << static_cast<ara::ucm::Transaction_type>(type) << '|';
    }
    EXPECT_EQ(types.str(), "preprocess|install|commit|rollback||") << "a type outside the table writes nothing";
}

// The installer writes on its worker while GetLog reads the file back and
// SetLogLevel changes the level on the runtime's threads: every read gives
// the lines written so far in their order, each whole but perhaps the
// last (still being written), filtered by one of the levels set; the
// last read, after the writer, gives every line.
TEST(Ucm_install_log, ReadBackWhileTheInstallerWritesAndTheLevelChanges)
{
    Temp_dir dir("ucm_log_test_");
    Logger logger(dir.file("logs/9"));
    const int lines = nx::testing::rounds(2000, 20000);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (int n = 0; n < lines; ++n) {
            // The level follows from the number, 2 for even lines and 4 for odd ones, so the
            // reader can check an entry's level from its text alone.
            logger.write_line(n % 2 == 0 ? 2 : 4, "line " + std::to_string(n));
        }
        written = true;
    });
    std::thread levels([&] {
        for (std::uint8_t level = 2; !written.load(); level = level == 2 ? 4 : 2) {
            logger.set_level(level);
        }
    });
    int reads = 0;
    // Findings are kept in flags and checked after the joins: leaving the test early with a thread
    // still joinable would call std::terminate.
    bool ordered = true;
    bool whole = true;
    while (!written.load() || reads == 0) {
        const auto entries = logger.read_entries();
        ++reads;
        int last = -1;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string text = entries[i].message.size() > 14 ? entries[i].message.substr(14) : "";
            const std::string digits = text.size() > 5 ? text.substr(5) : "";
            const bool numbered = text.rfind("line ", 0) == 0 && !digits.empty() && digits.size() < 9 &&
                                  digits.find_first_not_of("0123456789") == std::string::npos;
            if (i + 1 == entries.size()) {
                // Perhaps still being written: a beginning of a line.
                const std::string start = std::string("line ").substr(0, std::min<std::size_t>(text.size(), 5));
                whole = whole && (numbered || text == start);
                break;
            }
            const int n = numbered ? std::stoi(digits) : -1;
            whole = whole && numbered;
            // Greater, not the next one: at level 2 the odd lines are left out, so 4 is followed
            // by 6. An entry without a number gives -1, which is never above last.
            ordered = ordered && n > last && entries[i].level == (n % 2 == 0 ? 2 : 4);
            last = n;
        }
    }
    writer.join();
    levels.join();
    EXPECT_TRUE(whole) << "a line read back torn in the middle of the file";
    EXPECT_TRUE(ordered) << "lines read back out of order or with another level";
    // The other thread may have left level 2 behind; 4 lets both kinds of line through.
    logger.set_level(4);
    EXPECT_EQ(logger.read_entries().size(), static_cast<std::size_t>(lines)) << "after " << reads << " reads";
}

} // namespace
