#pragma once
// The command line of netmgmtd: eight options matched word for word.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace oz::udpnm {

struct NmOptionValue {
    std::uint8_t state = 0;
    std::string value;
};

struct NmStartupOptions {
    std::uint8_t not_given = 0x00;
    std::uint8_t given = 0x01;
    std::uint8_t missing_argument = 0x02;
    std::vector<NmOptionValue> values;
};

struct NmOptionSpec {
    std::string description;
    bool expects_argument;
    std::string name;
    std::uint64_t index;
};

enum NmOption : std::size_t {
    option_help,
    option_config,
    option_nodlt,
    option_nocom,
    option_noem,
    option_logstd,
    option_log_levels,
    option_request,
};

// 0 all arguments recognised, 1 error reported, 2 usage shown. Writes the
// usage or the error report to standard output; consumes `arguments`.
std::uint8_t parse_command_line(NmStartupOptions& options, std::list<std::string>& arguments);

// The ara::log level value of a -log-levels argument.
std::uint8_t log_level_of(const std::string& value);

} // namespace oz::udpnm
