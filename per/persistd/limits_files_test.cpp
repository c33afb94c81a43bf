/*
 * Exercises the reading of limits files and the reading and writing of the statistics file on real
 * files in a temporary folder. The limits tests mostly run both steps, read_limits_files and then
 * read_limits_table on its result, since a refusal in the first drops a file and one in the second
 * drops entries. The statistics tests go through a configuration built by configuration_for and
 * look at three neighbours: "stats", its previous version "stats.old" and the temporary "stats~".
 * Log_capture stands beside most cases because a skipped file or entry shows its reason only in
 * the log.
 */
#include "limits_files.h"

#include <filesystem>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/server_configuration_manager.h"
#include "run_daemon.h"
#include "test_support.h"

namespace persistency {
namespace {

using ara::log::LogLevel;
using nlohmann::json;
using persistd_test::Log_capture;
using persistd_test::Temp_dir;
using persistd_test::write_file;

// The database folder and the limits folder are the same temporary one; the statistics path is a
// parameter so that a test can point it at a place that cannot be written.
json configuration_for(const Temp_dir& dir, const std::string& stats)
{
    return {{"unix_domain_socket_path", dir.file("sock")},
            {"com_socket_name", ""},
            {"database_base_dir", dir.path()},
            {"limits", dir.path()},
            {"flash_protection", false},
            {"stats", stats},
            {"instance_id", "per"},
            {"caching_settings", {{"cache_size", "1M"}, {"default_cache_usage", false}}}};
}

// False also when the file cannot be opened or its file system does not know the request, so false
// alone does not prove that the flag was refused.
bool journaling_flag_of(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    const bool read = descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return read && (flags & FS_JOURNAL_DATA_FL) != 0;
}

TEST(Limits_files, AcceptsBothLayoutsAndSkipsTheRest)
{
    Temp_dir dir;
    Log_capture log;
    write_file(dir.file("single.json"),
               R"({"application_id":"A","port_name":"P","write_limits":{"soft":800,"hard":1000}})");
    write_file(dir.file("ports.json"),
               R"({"application_id":"B","ports":[{"port_name":"Q","write_limits":{"soft":1,"hard":2}}]})");
    // A file without any port is still accepted: it counts among the files, but adds nothing to
    // the table.
    write_file(dir.file("empty_ports.json"), R"({"application_id":"C","ports":[]})");
    write_file(dir.file("broken.json"), "{not json");
    write_file(dir.file("other.json"), R"({"name":"x"})");
    write_file(dir.file("no_hard.json"), R"({"application_id":"D","port_name":"P","write_limits":{"soft":1}})");
    // Valid in content, so only its leading dot can keep it out: the folder's listing leaves it
    // out, and no message names it.
    write_file(dir.file(".hidden.json"),
               R"({"application_id":"H","port_name":"P","write_limits":{"soft":1,"hard":2}})");
    std::filesystem::create_directory(dir.file("subdir"));

    const json limits = read_limits_files(dir.path());
    ASSERT_TRUE(limits.is_array());
    // "single", "ports" and "empty_ports" are accepted. The table below has just two entries, as
    // the third file lists no port.
    EXPECT_EQ(limits.size(), 3U);
    const auto table = read_limits_table(limits);
    ASSERT_EQ(table.size(), 2U);
    EXPECT_EQ(table.at({"A", "P"}).get_soft_limit(), 800U);
    EXPECT_EQ(table.at({"A", "P"}).get_hard_limit(), 1000U);
    EXPECT_EQ(table.at({"B", "Q"}).get_hard_limit(), 2U);

    EXPECT_TRUE(log.contains(LogLevel::kWarn, "parse error: \""));
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "misses member application_id. This is not a limits file"));
    // "no_hard" gives two messages: this one names the missing member, the next one the file that
    // is skipped for it.
    EXPECT_TRUE(log.contains(LogLevel::kFatal, "in member write_limits misses member hard"));
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "skipping file: not valid limits schema: " + dir.file("no_hard.json")));
    EXPECT_FALSE(log.contains_text(".hidden.json"));
}

// A limits file nested deeper than any of ours is skipped as one that is
// not JSON: its entry, refused, is printed, and printing a value nested
// 100,000 levels deep overflowed the daemon's stack at its start. One
// nested as deep as the bound is read.
TEST(Limits_files, AFileNestedDeeperThanAnyOfOursIsNotJson)
{
    Temp_dir dir;
    Log_capture log;
    // For example, nested(2) gives [[1]].
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
    write_file(dir.file("deep.json"),
               R"({"application_id":"D","ports":[{"port_name":"P","write_limits":{"soft":)" + nested(100000) +
                   R"(,"hard":2}}]})");
    // The 62 arrays inside the file's own object make 63 nested containers, which the bound of 64
    // lets pass. The member "note" is not one the reader looks for, and such extra members do not
    // make a file invalid.
    write_file(dir.file("deep_enough.json"),
               R"({"application_id":"E","port_name":"P","write_limits":{"soft":1,"hard":2},"note":)" + nested(62) +
                   "}");
    const json limits = read_limits_files(dir.path());
    const auto table = read_limits_table(limits);
    EXPECT_EQ(table.count({"E", "P"}), 1U);
    EXPECT_EQ(table.count({"D", "P"}), 0U);
    ASSERT_TRUE(limits.is_array());
    // The deep file is already missing from the list, not just from the table, so its entry never
    // reaches the code that prints refused entries.
    EXPECT_EQ(limits.size(), 1U);
    EXPECT_TRUE(
        log.contains(LogLevel::kWarn,
                     "Skipping file (" + dir.file("deep.json") + ") parse error: \"nested more than 64 levels deep\""));
}

// The null that stands for "no files" must also be accepted by read_limits_table, which makes an
// empty table of it.
TEST(Limits_files, EmptyFolderGivesNull)
{
    Temp_dir dir;
    EXPECT_TRUE(read_limits_files(dir.path()).is_null());
    EXPECT_TRUE(read_limits_table(nullptr).empty());
}

TEST(Limits_files, DuplicatesAndInvalidEntries)
{
    Log_capture log;
    // Built in memory and not read from files, so that the second step is tested alone and the
    // order of the entries is fixed.
    const json limits =
        json::array({json::parse(R"({"application_id":"A","port_name":"P","write_limits":{"soft":1,"hard":2}})"),
                     json::parse(R"({"application_id":"A","port_name":"P","write_limits":{"soft":7,"hard":8}})"),
                     json::parse(R"({"application_id":"B","ports":[{"port_name":"Q","write_limits":{"soft":1,"hard":2}},
                                                       {"port_name":"R","write_limits":{"soft":1,"hard":"x"}},
                                                       {"port_name":"S","write_limits":{"soft":1,"hard":2}}]})")});
    const auto table = read_limits_table(limits);
    // The first entry's 1 stays; the second entry's 7 is dropped and not merged.
    EXPECT_EQ(table.at({"A", "P"}).get_soft_limit(), 1U);
    EXPECT_TRUE(log.contains(LogLevel::kError, "Duplicate limits for app: A port: P"));
    EXPECT_TRUE(log.contains(LogLevel::kError, "Invalid limit entry: \""));
    EXPECT_EQ(table.count({"B", "Q"}), 1U);
    EXPECT_EQ(table.count({"B", "R"}), 0U);
    // S is valid but comes after the broken R, whose exception ends the reading of this file; Q
    // was added before it and stays.
    EXPECT_EQ(table.count({"B", "S"}), 0U);
}

// A limit that 64 bits cannot hold refuses its entry as one of the wrong
// type does, and the error names the member; the file's other entries read
// before it stay.
TEST(Limits_files, ALimitBeyondSixtyFourBitsIsRefusedWithItsName)
{
    struct Case {
        const char* member;
        const char* number;
    };
    // 18446744073709551616 is 2^64, one more than the greatest 64-bit value and so the closest
    // case above the range; -1.5 lies below it. All four are written as floating-point numbers,
    // which takes them through the conversion from a double.
    for (const Case& c : {Case{"soft", "1e30"}, Case{"hard", "1e30"}, Case{"hard", "18446744073709551616.0"},
                          Case{"soft", "-1.5"}}) {
        SCOPED_TRACE(std::string(c.member) + " " + c.number);
        // Made anew for each case, so that a message of an earlier one cannot satisfy the checks.
        Log_capture log;
        json entry = json::parse(R"({"port_name":"R","write_limits":{"soft":1,"hard":2}})");
        entry["write_limits"][c.member] = json::parse(c.number);
        // The braces around the two port entries make a JSON array, as neither is a pair that
        // starts with a string. The good port Q comes first, so that it is in the table before R
        // throws.
        const json file{{"application_id", "B"},
                        {"ports", {json::parse(R"({"port_name":"Q","write_limits":{"soft":1,"hard":2}})"), entry}}};
        const auto table = read_limits_table(json::array({file}));
        EXPECT_EQ(table.count({"B", "Q"}), 1U);
        EXPECT_EQ(table.count({"B", "R"}), 0U);
        EXPECT_TRUE(log.contains(LogLevel::kError, "Invalid limit entry: \""));
        EXPECT_TRUE(log.contains_text(std::string("number out of range for ") + c.member));
    }
}

// Goes through three states in order: neither file, only the old one, then both with the newer one
// broken. The last gives null although "stats.old" still holds valid JSON, so a broken file resets
// the statistics and does not bring back older ones.
TEST(Previous_statistics, FallsBackToOldFileOnlyWhenMissing)
{
    Temp_dir dir;
    Log_capture log;
    const configuration_helper::ServerConfigurationManager configuration(configuration_for(dir, dir.file("stats")));
    EXPECT_TRUE(read_previous_statistics(configuration).is_null());
    EXPECT_TRUE(log.contains(LogLevel::kInfo, "Couldn't find old statistic file."));

    write_file(dir.file("stats.old"), R"([{"a":1}])");
    EXPECT_EQ(read_previous_statistics(configuration), json::parse(R"([{"a":1}])"));

    write_file(dir.file("stats"), "garbage");
    EXPECT_TRUE(read_previous_statistics(configuration).is_null());
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "Resetting statistics file: " + dir.file("stats")));
}

TEST(Statistics_file, WritesNewVersionAndKeepsThePrevious)
{
    Temp_dir dir;
    const configuration_helper::ServerConfigurationManager configuration(configuration_for(dir, dir.file("stats")));
    ASSERT_EQ(write_statistics_file(json::array({1}), configuration), exit_ok);
    // The second write is the one that has a previous version to keep: [1] moves to "stats.old"
    // and [2] takes its place. The temporary file must be gone afterwards.
    ASSERT_EQ(write_statistics_file(json::array({2}), configuration), exit_ok);
    EXPECT_EQ(persistd_test::read_file(dir.file("stats")), "[2]");
    EXPECT_EQ(persistd_test::read_file(dir.file("stats.old")), "[1]");
    EXPECT_FALSE(persistd_test::exists(dir.file("stats~")));
}

// Whether the file system takes the data-journaling flag depends on where the
// test runs; either the written file carries it or the refusal is logged for
// the temporary file, and without the switch the flag is never asked for.
TEST(Statistics_file, JournalingSwitchMarksTheTemporaryFile)
{
    Temp_dir dir;
    configuration_helper::ServerConfigurationManager configuration(configuration_for(dir, dir.file("stats")));
    const std::string refusal = "failed to set FS_JOURNAL_DATA_FL mode to file:" + dir.file("stats~");
    {
        // The block ends this capture before the switch is turned on, so the check that the flag
        // is never mentioned covers the first write alone.
        Log_capture log;
        ASSERT_EQ(write_statistics_file(json::array({1}), configuration), exit_ok);
        EXPECT_FALSE(log.contains_text("FS_JOURNAL_DATA_FL"));
        EXPECT_FALSE(journaling_flag_of(dir.file("stats")));
    }
    configuration.enable_stats_journaling = true;
    Log_capture log;
    ASSERT_EQ(write_statistics_file(json::array({2}), configuration), exit_ok);
    EXPECT_EQ(persistd_test::read_file(dir.file("stats")), "[2]");
    // The flag belongs to the inode, so one set on the temporary file is still there after its
    // renaming to "stats".
    EXPECT_TRUE(journaling_flag_of(dir.file("stats")) || log.contains(LogLevel::kError, refusal));
}

// A previous version that cannot be kept ends the daemon through the
// system error, with the renaming failure logged; the old file stays.
TEST(Statistics_file, APreviousVersionThatCannotBeKeptRaises)
{
    Temp_dir dir;
    Log_capture log;
    const configuration_helper::ServerConfigurationManager configuration(configuration_for(dir, dir.file("stats")));
    write_file(dir.file("stats"), "[1]");
    // A directory that is not empty stands where the previous version should go. Renaming a file
    // onto a directory fails whatever the user's rights are, so the test also works as root.
    std::filesystem::create_directories(dir.file("stats.old/full"));
    try {
        write_statistics_file(json::array({2}), configuration);
        // Reached only if no exception came; without it the test would miss a write that wrongly
        // succeeded.
        ADD_FAILURE() << "the statistics were written";
    } catch (const std::system_error& error) {
        // A search from position 0 backwards can match only at the start, so this asks whether the
        // message begins with "rename()".
        EXPECT_EQ(std::string(error.what()).rfind("rename()", 0), 0U) << error.what();
    }
    EXPECT_TRUE(log.contains(LogLevel::kError, "Statistics file renaming failed! "));
    EXPECT_EQ(persistd_test::read_file(dir.file("stats")), "[1]");
}

// The parent folders do not exist, so the file cannot be created. The same path is then tried in
// the read-only state, in which not writing is expected and counts as success.
TEST(Statistics_file, UnwritableFileGives74UnlessReadOnly)
{
    Temp_dir dir;
    Log_capture log;
    configuration_helper::ServerConfigurationManager configuration(
        configuration_for(dir, dir.file("missing/dir/stats")));
    EXPECT_EQ(write_statistics_file(json::array(), configuration), exit_io_error);
    EXPECT_TRUE(log.contains(LogLevel::kFatal, "Statistics file creation failed!"));
    configuration.read_only_state = true;
    EXPECT_EQ(write_statistics_file(json::array(), configuration), exit_ok);
    EXPECT_TRUE(log.contains(LogLevel::kInfo, "Statistics not updated in read-only file system mode."));
}

} // namespace
} // namespace persistency
