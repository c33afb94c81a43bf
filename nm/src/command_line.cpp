/*
 * Sorts the argument list into eight option values by matching each word against a fixed table.
 * parse_command_line removes recognised words from the caller's list as it goes, so the words
 * still there at the end are the unknown ones that report_argument_errors prints. The table's
 * index column, the values vector and the NmOption enumerators share one numbering, so a new
 * option has to be added to the table and the enumeration and the vector's size raised.
 */
#include "command_line.h"

#include <array>
#include <cstdio>
#include <iostream>

namespace oz::udpnm {
namespace {

std::vector<NmOptionSpec> option_table()
{
    return {
        {"Display help for the usage of UDPNM", false, "-h", 0},
        {"Configuration file used by UDPNM with fully qualified path", true, "-c", 1},
        {"Skips logging via 'ara DLT'", false, "-nodlt", 2},
        {"Skips runtime initialization of 'ara COM'", false, "-nocom", 3},
        {"Skips startup readiness notification to 'ara PLK'", false, "-noem", 4},
        {"Echoing log messages to the standard output", false, "-logstd", 5},
        {"Filter log messages by importance. Accepts the following values: o =  kOff, f =  kFatal, e =  kError, w =  "
         "kWarning, i =  kInfo, d =  kDebug, v =  kVerbose",
         true, "-log-levels", 6},
        {"Immediate request of network channels/PNI-s right after the startup based on a bitmask: Ex 101 = requesting "
         "network channels/PNI 1 and 3",
         true, "-request", 7},
    };
}

void print_line(const std::string& line) { std::cout << line << std::endl; }

void print_usage(const std::vector<NmOptionSpec>& table)
{
    print_line("UDPNM command line arguments:");
    for (const auto& row : table)
        print_line("    " + row.name + (row.expects_argument ? " [argument] = " : " = ") + row.description);
}

void report_argument_errors(const NmStartupOptions& options, const std::vector<NmOptionSpec>& table,
                            const std::list<std::string>& unrecognised)
{
    for (const auto& item : unrecognised)
        print_line("Unrecognized command line argument: " + item);
    for (const auto& row : table)
        if (options.values[row.index].state == options.missing_argument)
            print_line("Invalid startup option: " + row.name + " expects a valid argument!");
    print_line("Please type -h for usage information");
}

} // namespace

std::uint8_t parse_command_line(NmStartupOptions& options, std::list<std::string>& arguments)
{
    options.values.assign(8, NmOptionValue{options.not_given, {}});
    const auto table = option_table();
    if (arguments.empty())
        return 0;
    std::uint8_t result = 0;
    for (auto item = arguments.begin(); item != arguments.end();) {
        const NmOptionSpec* row = nullptr;
        for (const auto& candidate : table)
            if (candidate.name == *item)
                row = &candidate;
        // An unknown word stays in the list for the report and parsing goes on, so one run can
        // report several.
        if (row == nullptr) {
            result = 1;
            ++item;
            continue;
        }
        auto& value = options.values[row->index];
        value.state = options.given;
        // Help ends the parsing at once: the result is 2 even after an unknown word, and no error
        // report is printed.
        if (row->index == option_help) {
            print_usage(table);
            return 2;
        }
        item = arguments.erase(item);
        if (row->expects_argument) {
            if (item == arguments.end()) {
                value.state = options.missing_argument;
                result = 1;
                break;
            }
            // The next word is taken as it stands, even when it looks like an option: "-c -nodlt"
            // stores "-nodlt" as the file name. A repeated option keeps its last value.
            value.value = *item;
            item = arguments.erase(item);
        }
    }
    if (result == 1)
        report_argument_errors(options, table, arguments);
    return result;
}

std::uint8_t log_level_of(const std::string& value)
{
    // Indexed by the first character minus 'd': d e f . . i . . . . . o . . . . . . v
    static constexpr std::array<std::uint8_t, 20> levels{5, 2, 1, 4, 4, 4, 4, 4, 4, 4, 4, 0, 4, 4, 4, 4, 4, 4, 6, 3};
    if (value.empty())
        return 4;
    // The cast wraps characters below 'd' to a large index: 'a' gives 253, which lies past the
    // table and yields 4, while 'w' gives 19 and yields 3.
    const auto index = static_cast<std::uint8_t>(value[0] - 'd');
    return index < levels.size() ? levels[index] : 4;
}

} // namespace oz::udpnm
