/*
 * Turns healthd's command line and JSON configuration file into plain values handed back through
 * reference parameters. parse_command_line() writes only the parameters whose options appear, so
 * the caller's initial values serve as defaults. initialize_config() is all or nothing for the
 * required keys: it fills in defaults, overwrites them from the file, and puts them all back if
 * anything throws. The logger is started last on either path, because its level and on/off switch
 * come from the same file.
 */
#include "config.h"

#include <getopt.h>
#include <grp.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "builders.h"
#include "ara/phm/json_number.h"

namespace ara::phm {

namespace {
constexpr const char* this_file = "initialize_config";

// The group of that name; a name the system does not know is a fault.
std::int64_t group_id_of(const std::string& name)
{
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // getgrnam_r answers ERANGE when the group entry does not fit the buffer, so the size doubles
    // from 16384 bytes up to 16 MiB (1U << 24), ten doublings at most. An entry that is still too
    // big, or a failed lookup, leaves found null and ends in the exception below.
    while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1U << 24)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        throw std::runtime_error("No group named '" + name + "' for \"socket_group\".");
    }
    return static_cast<std::int64_t>(found->gr_gid);
}
} // namespace

// The words are matched exactly, in lower case. initialize_config() looks them up with at(), so an
// unknown word throws and sends the whole file back to the defaults.
const std::map<std::string, LogLevel> log_level_table{
    {"fatal", LogLevel::kFatal}, {"error", LogLevel::kError}, {"warning", LogLevel::kWarning},
    {"info", LogLevel::kInfo},   {"debug", LogLevel::kDebug}, {"verbose", LogLevel::kVerbose}};

bool parse_command_line(int argc, char** argv, std::string& configuration_file, bool not_release,
                        bool& log_watchdog, bool& autostart, bool& dummy_watchdog, bool& dummy_execution_manager)
{
    // getopt_long keeps its position in globals: starting again at 1 lets the function be called
    // more than once in a process. opterr = 0 stops getopt from printing its own messages, leaving
    // the return value as the only report.
    optind = 1;
    opterr = 0;
    std::vector<option> options{{"autostart", no_argument, nullptr, 'a'},
                                {"dummy_watchdog", no_argument, nullptr, 'd'},
                                {"manifest", required_argument, nullptr, 'm'},
                                {"dummy_em", no_argument, nullptr, 'e'}};
    if (not_release) {
        options.push_back({"log_watchdog", no_argument, nullptr, 'w'});
    }
    // getopt_long finds the end of the table by this zeroed entry, so it must stay last, after the
    // optional one.
    options.push_back({nullptr, 0, nullptr, 0});
    const char* short_options = not_release ? "adem:w" : "adem:";
    bool recognised = true;
    while (true) {
        const int result = ::getopt_long(argc, argv, short_options, options.data(), nullptr);
        if (result == -1) {
            break;
        }
        switch (result) {
        case 'a':
            autostart = true;
            break;
        case 'd':
            dummy_watchdog = true;
            break;
        case 'e':
            dummy_execution_manager = true;
            break;
        case 'w':
            log_watchdog = true;
            break;
        case 'm':
            configuration_file = optarg;
            break;
        // Reached for an unknown option or a missing argument. Parsing goes on, so "-x -a" returns
        // false and still sets autostart.
        default:
            recognised = false;
            break;
        }
    }
    return recognised;
}

void initialize_config(const std::string& path, std::uint64_t& cycle_length_ms, std::string& watchdog_device,
                       std::uint64_t& watchdog_interval_ms, std::string& manifest_path,
                       std::uint64_t& em_connection_timeout_ms, std::int64_t& socket_group)
{
    const Configuration defaults;
    bool logging_enabled = true;
    LogLevel level = LogLevel::kInfo;
    const auto set_defaults = [&] {
        logging_enabled = true;
        level = LogLevel::kInfo;
        cycle_length_ms = defaults.cycle_length_ms;
        watchdog_device = defaults.watchdog_device;
        watchdog_interval_ms = defaults.watchdog_interval_ms;
        manifest_path = defaults.manifest_path;
        em_connection_timeout_ms = defaults.em_connection_timeout_ms;
        socket_group = defaults.socket_group;
    };
    const auto start_logger = [&] {
        phm_logger().initialise_logger("healthd", logging_enabled, level, ara::log::LogMode{1});
        if (logging_enabled && level >= LogLevel::kInfo) {
            phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "healthd starting. Log level: ",
                             static_cast<unsigned>(level), ". Supervision cycle length: ", cycle_length_ms,
                             ". Watchdog file: ", watchdog_device, ". Watchdog interval: ", watchdog_interval_ms,
                             ". Application manifest path: ", manifest_path);
        }
    };
    set_defaults();
    try {
        const nlohmann::json document = read_json_file(path);
        logging_enabled = document.at("logging_enabled").get<bool>();
        level = log_level_table.at(document.at("log_level").get<std::string>());
        watchdog_device = document.at("watchdog_device").get<std::string>();
        std::uint64_t numbers[3]{};
        const char* keys[3] = {"supervision_cycle_length", "watchdog_interval", "em_connection_timeout"};
        for (int index = 0; index < 3; ++index) {
            const auto& value = document.at(keys[index]);
            // Read as a signed number so that a negative value is refused,
            // not wrapped.
            const auto number = json_number<std::int64_t>(value);
            // Zero is refused along with negative values. The three numbers reach the caller's
            // variables only after all of them have passed.
            if (number <= 0) {
                throw std::runtime_error("Invalid configuration parameters.");
            }
            numbers[index] = static_cast<std::uint64_t>(number);
        }
        cycle_length_ms = numbers[0];
        watchdog_interval_ms = numbers[1];
        em_connection_timeout_ms = numbers[2];
        // This key is optional: if it is missing or not a string, only the path falls back and the
        // rest of the file still counts.
        try {
            manifest_path = document.at("application_manifest_path").get<std::string>();
        } catch (const nlohmann::json::exception&) {
            manifest_path = defaults.manifest_path;
        }
        if (document.contains("socket_group")) {
            const auto& value = document.at("socket_group");
            if (value.is_string()) {
                socket_group = group_id_of(value.get<std::string>());
            } else {
                const auto group = json_number<std::int64_t>(value);
                // 4294967294 is the largest ID accepted. 4294967295 is refused because, as a
                // gid_t, it equals -1, the value that stands for no group.
                if (group < 0 || group > 0xFFFFFFFELL) {
                    throw std::runtime_error("Invalid configuration parameters.");
                }
                socket_group = group;
            }
        }
    } catch (const std::exception& error) {
        // Some parameters may already hold values from the file, such as watchdog_device when a
        // later number is invalid. Resetting everything avoids a mixture, and also turns logging
        // back on so that the error below is not silenced by the file.
        set_defaults();
        start_logger();
        phm_logger().log(LogLevel::kError, this_file, __LINE__, "Failed to read configuration file. ", error.what());
        return;
    }
    start_logger();
}

} // namespace ara::phm
