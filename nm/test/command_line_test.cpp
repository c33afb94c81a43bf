/*
 * Feeds argument lists to parse_command_line and checks its return code, what it prints to
 * standard output and the values it leaves in NmStartupOptions; a separate table pins the number
 * log_level_of gives for a level name. Every parse starts from newly constructed options and its
 * own argument list, so nothing carries over between rows.
 */
#include <gtest/gtest.h>
#include "command_line.h"

namespace oz::udpnm {
namespace {

TEST(Command_line, results_and_reports)
{
    struct Row {
        std::list<std::string> arguments;
        int result;
        std::string output;
    };
    const std::string hint = "Please type -h for usage information\n";
    // Unknown arguments are gathered, not stopped at: -x and -y get a line each and the hint
    // follows once. Help gives 2 even after an unknown -x; its output field stays empty because
    // only the start of the help text is compared.
    const std::vector<Row> rows{
        {{}, 0, ""},
        {{"-c", "/x.json", "-nocom"}, 0, ""},
        {{"-c"}, 1, "Invalid startup option: -c expects a valid argument!\n" + hint},
        {{"-x", "-nocom", "-y"},
         1,
         "Unrecognized command line argument: -x\nUnrecognized command line argument: -y\n" + hint},
        {{"-H", "--h", "-nocom=1"},
         1,
         "Unrecognized command line argument: -H\nUnrecognized command line argument: --h\n"
         "Unrecognized command line argument: -nocom=1\n" +
             hint},
        {{"-x", "-h"}, 2, ""},
    };
    for (const auto& row : rows) {
        NmStartupOptions options;
        auto arguments = row.arguments;
        ::testing::internal::CaptureStdout();
        const int result = parse_command_line(options, arguments);
        const std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, row.result);
        if (row.result == 2)
            EXPECT_TRUE(output.starts_with("UDPNM command line arguments:\n    -h = Display help"));
        else
            EXPECT_EQ(output, row.output);
    }
}

TEST(Command_line, option_values)
{
    NmStartupOptions options;
    // The first -c takes -nodlt as its value, so that option stays not_given; the second -c then
    // replaces the value.
    std::list<std::string> arguments{"-c", "-nodlt", "-c", "/second.json", "-request", "101"};
    ASSERT_EQ(parse_command_line(options, arguments), 0);
    EXPECT_EQ(options.values[option_config].value, "/second.json");
    EXPECT_EQ(options.values[option_nodlt].state, options.not_given);
    EXPECT_EQ(options.values[option_request].value, "101");
}

TEST(Command_line, log_levels_by_first_letter)
{
    // Case matters: d gives 5, but Debug falls back to 4, as do x, ~ and the empty string.
    const std::vector<std::pair<std::string, int>> rows{{"verbose", 6}, {"Debug", 4}, {"x", 4}, {"o", 0},
                                                        {"f", 1},       {"e", 2},     {"w", 3}, {"i", 4},
                                                        {"d", 5},       {"", 4},      {"~", 4}};
    for (const auto& [value, level] : rows)
        EXPECT_EQ(log_level_of(value), level) << value;
}

} // namespace
} // namespace oz::udpnm
