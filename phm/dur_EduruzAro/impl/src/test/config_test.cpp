// healthd's configuration file and command line: a fault anywhere in the
// file means all defaults; options are all consumed even when one is wrong.

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"

namespace ara::phm {
namespace {

// Feeds small JSON files and argument lists to initialize_config and parse_command_line, then
// compares the out-parameters and the captured log lines with the expected ones. A configuration
// case builds its file in a fresh temporary folder, starts capturing the log, makes the call and
// checks the results. Table rows cover the general values; separate tests cover the start-up line
// and the socket group, which need more than one read or a group from the running system. Logging
// settings outlive a read, so a test that turns logging off has to read another configuration
// before it ends.
struct Config_case {
    std::string name;
    std::string text; // empty: no file
    std::uint64_t cycle, interval, timeout;
    std::string device, manifests;
    // Joined directly to the fixed failure prefix, so it has to be the beginning of the reason,
    // not a piece from its middle. When empty, the test also requires that no failure line was
    // logged.
    std::string error; // fragment of the error line, empty: none
};

class Configuration_table : public ::testing::TestWithParam<Config_case> {};

// An object left open after a comma: whoever appends to it must add at least one more member and
// the closing brace.
const std::string valid_head =
    R"({"logging_enabled":true,"log_level":"debug","watchdog_device":"/dev/wd1",)";

TEST_P(Configuration_table, ValuesOrAllDefaults)
{
    const auto& c = GetParam();
    nx::testing::Temp_dir dir;
    // An empty text selects a path that was never written, so the open itself fails. A row
    // therefore cannot stand for a file that exists but is empty.
    const std::string path = c.text.empty() ? dir.file("missing.json") : dir.write("c.json", c.text);
    // No row expects 0 or an empty string, so an output the call left untouched fails the
    // comparison.
    std::uint64_t cycle = 0, interval = 0, timeout = 0;
    std::string device, manifests;
    std::int64_t group = 0;
    nx::testing::Log_capture log(nx::testing::Log_capture::Capture_only{});
    initialize_config(path, cycle, device, interval, manifests, timeout, group);
    EXPECT_EQ(cycle, c.cycle);
    EXPECT_EQ(interval, c.interval);
    EXPECT_EQ(timeout, c.timeout);
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(manifests, c.manifests);
    if (!c.error.empty()) {
        EXPECT_TRUE(log.contains_text("Failed to read configuration file. " + c.error)) << c.error;
    } else {
        EXPECT_FALSE(log.contains_text("Failed to read configuration file."));
    }
}

// The fractional cycle 250.9 is expected as 250: the fraction is dropped, not rounded. Rows with a
// fault expect /dev/watchdog although their text names another device, which shows that values
// read before the fault do not leak out. The manifest path of type number is the exception: it
// alone falls back to its default, while 50, 10, 5 and /dev/wd1 are kept.
INSTANTIATE_TEST_SUITE_P(
    Files, Configuration_table,
    ::testing::Values(
        Config_case{"NoFile", "", 100, 30, 1000, "/dev/watchdog", "/etc/adaptive/ara_PHM/", "Failed to open JSON file"},
        Config_case{"Valid",
                    valid_head + R"("supervision_cycle_length":250.9,"watchdog_interval":20,"em_connection_timeout":5,)"
                                 R"("application_manifest_path":"/m"})",
                    250, 20, 5, "/dev/wd1", "/m", ""},
        Config_case{"ZeroIntervalDiscardsAll",
                    valid_head + R"("supervision_cycle_length":50,"watchdog_interval":0,"em_connection_timeout":5})",
                    100, 30, 1000, "/dev/watchdog", "/etc/adaptive/ara_PHM/", "Invalid configuration parameters."},
        Config_case{"NegativeIsInvalid",
                    valid_head + R"("supervision_cycle_length":-5,"watchdog_interval":10,"em_connection_timeout":5})",
                    100, 30, 1000, "/dev/watchdog", "/etc/adaptive/ara_PHM/", "Invalid configuration parameters."},
        Config_case{"LevelWordIsCaseSensitive",
                    R"({"logging_enabled":true,"log_level":"Info","watchdog_device":"/x","supervision_cycle_length":1,)"
                    R"("watchdog_interval":1,"em_connection_timeout":1})",
                    100, 30, 1000, "/dev/watchdog", "/etc/adaptive/ara_PHM/", "map::at"},
        Config_case{"ManifestPathOfWrongTypeIsIgnored",
                    valid_head + R"("supervision_cycle_length":50,"watchdog_interval":10,"em_connection_timeout":5,)"
                                 R"("application_manifest_path":7})",
                    50, 10, 5, "/dev/wd1", "/etc/adaptive/ara_PHM/", ""},
        Config_case{"TrailingText",
                    valid_head + R"("supervision_cycle_length":50,"watchdog_interval":10,"em_connection_timeout":5} x)",
                    100, 30, 1000, "/dev/watchdog", "/etc/adaptive/ara_PHM/", "Failed to parse JSON file"}),
    [](const auto& info) { return info.param.name; });

// The start-up line shows the values in force, before the line of a faulty
// file; a file that turns logging off has none.
TEST(Configuration, TheStartUpLineShowsTheValuesInForceUnlessLoggingIsOff)
{
    nx::testing::Temp_dir dir;
    // Reads one configuration under its own capture and returns the lines, so those of one read
    // cannot satisfy a check on another.
    const auto read = [&](const std::string& path) {
        nx::testing::Log_capture log(nx::testing::Log_capture::Capture_only{});
        std::uint64_t cycle = 0, interval = 0, timeout = 0;
        std::string device, manifests;
        std::int64_t group = 0;
        initialize_config(path, cycle, device, interval, manifests, timeout, group);
        // The file name picks the expected cycle. Getting 50 for off.json proves that the file was
        // accepted, so its missing start-up line comes from the logging switch and not from a
        // rejected file.
        EXPECT_EQ(cycle, path.ends_with("off.json") ? 50U : 100U);
        return log.texts();
    };
    const auto defaults = read(dir.file("missing.json"));
    const auto starting = std::find_if(defaults.begin(), defaults.end(), [](const auto& text) {
        return text.find("healthd starting.") != std::string::npos;
    });
    // Has to stop the test here, because the checks below dereference the iterator.
    ASSERT_NE(starting, defaults.end());
    EXPECT_NE(starting->find("healthd starting. Log level: 3. Supervision cycle length: 100. Watchdog file: "
                             "/dev/watchdog. Watchdog interval: 30. Application manifest path: /etc/adaptive/ara_PHM/"),
              std::string::npos)
        << *starting;
    // The search begins at the start-up line, which enforces the order: a failure line logged
    // before it would not be found.
    EXPECT_TRUE(std::any_of(starting, defaults.end(), [](const auto& text) {
        return text.find("Failed to read configuration file. Failed to open JSON file") != std::string::npos;
    }));
    const auto off = read(dir.write("off.json",
                                    R"({"logging_enabled":false,"log_level":"info","watchdog_device":"/x",)"
                                    R"("supervision_cycle_length":50,"watchdog_interval":10,)"
                                    R"("em_connection_timeout":5})"));
    // This also holds for an empty list, as when nothing at all was logged.
    EXPECT_TRUE(std::none_of(off.begin(), off.end(),
                             [](const auto& text) { return text.find("healthd starting.") != std::string::npos; }));
    read(dir.file("missing.json")); // logging as the other tests expect it
}

// "socket_group" is a group id or the name of a group; a name the system
// does not know is a fault like any other (all defaults, and the line says
// which name).
TEST(Configuration, SocketGroupByIdOrName)
{
    const group* own = ::getgrgid(::getgid());
    // getgrgid returns null for an id without a group entry, and gr_name is read below.
    ASSERT_NE(own, nullptr) << "this test's group has no name";
    struct Case {
        // Inserted into the file as it stands, so a group name has to bring its own JSON quotes.
        std::string value; // JSON text, empty: no "socket_group"
        // -1 is expected both when no group was given and when the file was rejected; cycle tells
        // the two apart. The row without a value gives -1 with 50, while a literal -1 in the file
        // gives -1 with 100.
        std::int64_t group;
        std::uint64_t cycle; // 50 when the file was taken, 100 when all defaults
        std::string error;
    };
    // Copies gr_name into a string before the loop: getgrgid returns storage that a later group
    // lookup in this process may overwrite.
    const std::vector<Case> cases = {
        {"", -1, 50, ""},
        {"4242", 4242, 50, ""},
        {"\"" + std::string(own->gr_name) + "\"", static_cast<std::int64_t>(::getgid()), 50, ""},
        {R"("no-such-group-x")", -1, 100, R"(No group named 'no-such-group-x' for "socket_group".)"},
        {"-1", -1, 100, "Invalid configuration parameters."},
    };
    for (const auto& c : cases) {
        // All rows share the same assertions, so the trace names the value that failed.
        SCOPED_TRACE(c.value);
        nx::testing::Temp_dir dir;
        // The comma belongs to the optional member, so the JSON is well formed with or without it:
        // 4242 adds ,"socket_group":4242 before the brace, and an empty value adds nothing.
        const std::string path = dir.write(
            "c.json", valid_head + R"("supervision_cycle_length":50,"watchdog_interval":10,"em_connection_timeout":5)" +
                          (c.value.empty() ? "" : R"(,"socket_group":)" + c.value) + "}");
        std::uint64_t cycle = 0, interval = 0, timeout = 0;
        std::string device, manifests;
        // Starts at 0 so that the rows expecting -1 show that the call wrote it.
        std::int64_t group = 0;
        nx::testing::Log_capture log(nx::testing::Log_capture::Capture_only{});
        initialize_config(path, cycle, device, interval, manifests, timeout, group);
        EXPECT_EQ(group, c.group);
        EXPECT_EQ(cycle, c.cycle);
        if (c.error.empty()) {
            EXPECT_FALSE(log.contains_text("Failed to read configuration file."));
        } else {
            EXPECT_TRUE(log.contains_text("Failed to read configuration file. " + c.error));
        }
    }
}

TEST(Command_line, OptionsAndFailures)
{
    // Takes the words by value, which gives parse_command_line writable strings of its own that
    // live until the call returns.
    const auto parse = [](std::vector<std::string> words, bool not_release, Command_line& line) {
        std::vector<char*> argv;
        // By reference, since pointers into a per-iteration copy would dangle.
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        // Ends argv as main receives it, without being counted: {"healthd", "-m"} gives a count of
        // 2 and a null third entry.
        argv.push_back(nullptr);
        return parse_command_line(static_cast<int>(words.size()), argv.data(), line.configuration_file, not_release,
                                  line.log_watchdog, line.autostart, line.dummy_watchdog,
                                  line.dummy_execution_manager);
    };
    Command_line line;
    EXPECT_TRUE(parse({"healthd", "--autostart", "-d", "--dummy_em", "--manifest", "/c.json", "-w"}, true, line));
    EXPECT_TRUE(line.autostart && line.dummy_watchdog && line.dummy_execution_manager && line.log_watchdog);
    EXPECT_EQ(line.configuration_file, "/c.json");

    // A new object for each call, so that values set by an earlier parse cannot hide a missing
    // one.
    Command_line other;
    EXPECT_FALSE(parse({"healthd", "-x", "-m", "/tmp/a.json"}, true, other));
    EXPECT_EQ(other.configuration_file, "/tmp/a.json"); // still consumed
    Command_line release;
    // The same -w that was accepted above fails when not_release is false, and its flag stays
    // unset.
    EXPECT_FALSE(parse({"healthd", "-w"}, false, release));
    EXPECT_FALSE(release.log_watchdog);
    Command_line missing;
    // Here -m is the last word and has no value: the parse fails and the default path stays in
    // place.
    EXPECT_FALSE(parse({"healthd", "-m"}, true, missing));
    EXPECT_EQ(missing.configuration_file, default_configuration_file);
}

} // namespace
} // namespace ara::phm
