/*
 * Turns the daemon's command line into an Options value, or into messages plus the usage text when
 * the daemon must not start. parse_options drives getopt_long and passes each option code to
 * handle_option, which reads the argument from the global optarg and either stores a field or
 * appends manifest settings. Every helper that can refuse a value returns false, and that travels
 * back up to end the loop. Checks that involve several options run only after the whole line has
 * been read. Because getopt keeps its state in globals, two parses must not run at the same time.
 */
#include "options.h"

#include <getopt.h>

#include <cstdint>
#include <iostream>
#include <sstream>

#include "oz/com/service/net/scope_id.h"

namespace oz::com::svcbrokerd {

namespace {

// Codes for options that have no short letter. They start at 1000, above any character code, so
// they cannot clash with the letters handled in the same switch.
enum Long_only : int {
    tls_shared_lib = 1000,
    tls_manifest,
    iam_shared_lib,
    log_mode,
    log_level,
    add_config,
    overwrite_config,
    disable_multicast_loopback,
};

// A colon marks a letter that takes an argument. Listing '?' makes "-?" a known option, so getopt
// prints no diagnostic for it, yet its code equals the one getopt returns for errors and both end
// in the default branch of handle_option.
constexpr const char* short_options = "dh?ae:g:m:i:n:c:";

// The null flag pointer makes getopt_long return the last column, so a long name and its short
// letter share one case in handle_option. The all-zero entry ends the table and must stay last.
const option long_options[] = {
    {"abstract_uds", no_argument, nullptr, 'a'},
    {"multicast_hop_limit", required_argument, nullptr, 'c'},
    {"sm_daemon", no_argument, nullptr, 'd'},
    {"sm_endpoint", required_argument, nullptr, 'e'},
    {"gw_endpoint", required_argument, nullptr, 'g'},
    {"help", no_argument, nullptr, 'h'},
    {"interface_address", required_argument, nullptr, 'i'},
    {"someip_manifest", required_argument, nullptr, 'm'},
    {"interface_name", required_argument, nullptr, 'n'},
    {"tls_shared_lib", required_argument, nullptr, tls_shared_lib},
    {"tls_manifest", required_argument, nullptr, tls_manifest},
    {"iam_shared_lib", required_argument, nullptr, iam_shared_lib},
    {"log_mode", required_argument, nullptr, log_mode},
    {"log_level", required_argument, nullptr, log_level},
    {"add_config", required_argument, nullptr, add_config},
    {"overwrite_config", required_argument, nullptr, overwrite_config},
    {"disable_multicast_loopback", no_argument, nullptr, disable_multicast_loopback},
    {nullptr, 0, nullptr, 0},
};

// A trailing separator adds no item; an empty item between separators is one.
std::vector<std::string> split_at_commas(const std::string& text)
{
    std::vector<std::string> items;
    std::istringstream stream(text);
    std::string item;
    // getline splits "a,,b" into "a", "" and "b". For an empty text the first call already fails,
    // so the result has no items.
    while (std::getline(stream, item, ',')) {
        items.push_back(item);
    }
    return items;
}

// The text is compared character by character in options_test.cpp, so a change here needs the same
// change there. The default endpoints come from the constants in options.h.
void write_usage(const char* program)
{
    std::cout << "Usage: " << program << " [ARGUMENT]...\n"
              << "\nSupported arguments:\n"
              << "  -a                                 Use abstract UNIX domain socket.\n"
              << "  -c, --multicast_hop_limit LIMIT    Hop limit for multicast communication.\n"
              << "  -d, --sm_daemon                    Start communication registry daemon.\n"
              << "  -e, --sm_endpoint FILE             File name of UNIX domain socket the communication registry "
                 "daemon listens to.\n"
              << "                                     Default: " << default_sm_endpoint << "\n"
              << "  -g, --gw_endpoint FILE             File path/name prefix of UNIX domain sockets the application "
                 "processes use for IPC.\n"
              << "                                     Default: " << default_gw_endpoint << "\n"
              << "  -i, --interface_address IP_ADDRESS Address of the network interface used by the SOME/IP daemon. "
                 "This argument overrules manifest configurations.\n"
              << "  -m, --someip_manifest FILEPATH     Target manifest file for SOME/IP communication [JSON].\n"
              << "  -n, --interface_name IFNAME        Name of the network interface this SOME/IP daemon instance "
                 "will be executed on.\n"
              << "  --iam_shared_lib FILE              Full file name of the iam shared library the svcbrokerd will "
                 "use.\n"
              << "  --tls_manifest FILE                Full file name of the manifest file the tls_manager will use.\n"
              << "  --tls_shared_lib FILE              Full file name of the tls_manager shared library the "
                 "svcbrokerd will use.\n"
              << "  --log_mode MODE                    Which log mode to enable. Choices: remote, file, or console. "
                 "Default: 'remote'.\n"
              << "  --log_level LEVEL                  Which log level to enable. Choices: off, fatal, error, warn, "
                 "info, debug, or verbose. Default: 'info'.\n"
              << "  --disable_multicast_loopback       Disable multicast loopback for SD.\n"
              << "\nUsage notes:\n"
              << "------------\n"
              << "  > Argument '-c, --multicast_hop_limit' is optional.\n"
              << "  > Argument '-d, --sm_daemon' is optional.\n"
              << "  > Argument '-m, --someip_manifest' is optional.\n"
              << "  > The SOME/IP communication daemon is started only, if at least one SOME/IP target manifest "
                 "file is provided.\n"
              << "  > Multiple SOME/IP target manifest files can be provided using the argument '-m, "
                 "--someip_manifest' several times.\n"
              << "  > Argument '-n, --interface_name' is mandatory for IPv6.\n"
              << "  > Argument '--iam_shared_lib' is optional.\n"
              << "  > Argument '--tls_manifest' is optional.\n"
              << "  > Argument '--tls_shared_lib' is optional.\n"
              << "  > Argument '--log_mode' is optional. It can be a comma separated list, e.g. 'mode1,mode2' to "
                 "enable both mode1 and mode2.\n"
              << "  > Argument '--log_level' is optional. Only one of the log levels can be provided.\n"
              << "  > Argument '--disable_multicast_loopback' is optional.\n";
    std::cout.flush();
}

// Always returns false, so a caller can report the value and stop parsing in one return statement.
bool invalid_value(const char* option_name, const char* value)
{
    std::cerr << "Invalid value for option '" << option_name << "': " << value << "\n";
    return false;
}

bool set_log_mode(const std::string& text, Options& options)
{
    // Bits are gathered locally and stored only after every item is known, so a bad item leaves
    // options untouched. For example "file,console" gives 2 | 4 = 6, and a repeated name changes
    // nothing. A later --log_mode replaces the earlier one instead of adding to it.
    unsigned mode = 0;
    const auto items = split_at_commas(text);
    for (const auto& item : items) {
        if (item == "remote") {
            mode |= 1u;
        } else if (item == "file") {
            mode |= 2u;
        } else if (item == "console") {
            mode |= 4u;
        } else {
            return invalid_value("log_mode", text.c_str());
        }
    }
    // An empty argument has no items and selects remote, the same value as the default in Options.
    options.log_mode = static_cast<std::uint8_t>(items.empty() ? 1u : mode);
    return true;
}

bool set_log_level(const std::string& text, Options& options)
{
    // The position in this list is the stored level, so the order matters: "info" gives 4, the
    // default in Options. Names must match exactly, including case.
    static constexpr const char* names[] = {"off", "fatal", "error", "warn", "info", "debug", "verbose"};
    for (std::uint8_t level = 0; level < std::size(names); ++level) {
        if (text == names[level]) {
            options.log_level = level;
            return true;
        }
    }
    return invalid_value("log_level", text.c_str());
}

// A number that the manifest field cannot hold would otherwise only be found
// once the daemon applies it; refuse it while the user is still looking.
bool exceeds(const std::string& text, unsigned long long max)
{
    // Text that is not purely digits, such as "abc" or "-1", does not count as too large. It is
    // passed on unchanged as the setting's value.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // Leading zeros are left out of the length check, so a small number with much padding is still
    // accepted. A text of zeros alone never exceeds a limit.
    const auto digits = text.find_first_not_of('0');
    if (digits == std::string::npos) {
        return false;
    }
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so anything longer is too
    // large without being converted.
    if (text.size() - digits > 20) {
        return true;
    }
    try {
        // A number of 20 digits can still overflow; stoull then throws, which also means too
        // large. With a maximum of 255, "0300" is read as decimal 300 and refused.
        return std::stoull(text) > max;
    } catch (const std::out_of_range&) {
        return true;
    }
}

// Puts the same value under several manifest paths, in the order given, with the overwrite flag
// set.
void append_settings(Options& options, std::initializer_list<const char*> paths, const std::string& value)
{
    for (const char* path : paths) {
        options.config_settings.emplace_back(path, value, true);
    }
}

// Both configuration options share this path and differ only in the overwrite flag stored with
// each setting. The pairs belong to a temporary that lives until the loop ends, so their strings
// can be moved out.
void append_config(Options& options, const std::string& text, bool overwrite)
{
    for (auto& [path, value] : parse_config_setting(text)) {
        options.config_settings.emplace_back(std::move(path), std::move(value), overwrite);
    }
}

} // namespace

std::vector<std::pair<std::string, std::string>> parse_config_setting(const std::string& settings)
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& item : split_at_commas(settings)) {
        // The last '=' separates path and value, so "/a=b=c" becomes path "/a=b" with value "c". A
        // value can therefore contain neither '=' nor ','. Empty paths and values are kept, and
        // spaces are not trimmed.
        const auto equals = item.rfind('=');
        if (equals == std::string::npos) {
            std::cerr << "Malformed configuration setting: '" << item
                      << "' will be ignored. It shall have the form: '/path=value'.\n";
            continue;
        }
        result.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    }
    return result;
}

bool handle_option(int option, Options& options)
{
    // optarg is null for options without an argument, and building a std::string from null is not
    // allowed, hence the fallback.
    const std::string argument = optarg != nullptr ? optarg : "";
    switch (option) {
    case 'a':
        options.abstract_uds = true;
        return true;
    case 'c':
        // The setting is stored as text, so only a number above 255 is refused here. The value
        // goes to both service discovery and the provided instances.
        if (exceeds(argument, 255)) {
            return invalid_value("multicast_hop_limit", argument.c_str());
        }
        append_settings(options, {"/sd_multicast_hop_limit", "/provided_service_instances/*/multicast_hop_limit"},
                        argument);
        return true;
    case 'd':
        options.sm_daemon = true;
        return true;
    case 'e':
        options.sm_endpoint = argument;
        return true;
    case 'g':
        options.gw_endpoint = argument;
        return true;
    // Asking for help is no error, but false makes parse_options print the usage and return
    // nothing. Options after it are not looked at.
    case 'h':
        return false;
    case 'i':
        append_settings(options,
                        {"/sd_unicast_ip_address", "/provided_service_instances/*/ip_address",
                         "/required_service_instances/*/ip_address"},
                        argument);
        return true;
    case 'm':
        options.someip_manifests.push_back(argument);
        return true;
    case 'n': {
        // The manifest receives the numeric scope id and not the name. 65535 is the largest
        // accepted result; a larger one is reported with the text the user typed.
        const std::uint64_t scope_id = oz::com::service::net::get_scope_id(argument);
        if (scope_id > 0xFFFFu) {
            return invalid_value("interface_name", argument.c_str());
        }
        append_settings(
            options,
            {"/sd_scope_id", "/provided_service_instances/*/scope_id", "/required_service_instances/*/scope_id"},
            std::to_string(scope_id));
        return true;
    }
    case tls_shared_lib:
        options.tls_shared_lib = argument;
        return true;
    case tls_manifest:
        options.tls_manifest = argument;
        return true;
    case iam_shared_lib:
        options.iam_shared_lib = argument;
        return true;
    case log_mode:
        return set_log_mode(argument, options);
    case log_level:
        return set_log_level(argument, options);
    // The flag is the only difference between adding and overwriting; later code decides with it
    // how to treat the setting.
    case add_config:
        append_config(options, argument, false);
        return true;
    case overwrite_config:
        append_config(options, argument, true);
        return true;
    case disable_multicast_loopback:
        options.config_settings.emplace_back("/sd_disable_multicast_loopback", "true", true);
        return true;
    // Reached for "-?" and for getopt's own errors: an unknown option, a missing argument or an
    // ambiguous abbreviation. In those error cases getopt has already printed its diagnostic, and
    // this message follows it.
    default:
        std::cerr << "Invalid option.\n";
        return false;
    }
}

std::optional<Options> parse_options(int argc, char** argv)
{
    Options options;
    bool valid = true;
    optind = 0; // full re-initialisation of getopt's state for every parse
    while (true) {
        const int option = getopt_long(argc, argv, short_options, long_options, nullptr);
        if (option == -1) {
            break;
        }
        // The first refusal ends the parse, so at most one bad option is reported per run.
        if (!handle_option(option, options)) {
            valid = false;
            break;
        }
    }
    if (valid) {
        // The two checks are independent, so a line with only --tls_shared_lib gets both the error
        // and the warning before the usage text.
        if (!options.sm_daemon && options.someip_manifests.empty()) {
            std::cerr << "Invalid usage: Option sm_daemon and/or someip_manifest is mandatory\n";
            valid = false;
        }
        if (!options.tls_shared_lib.empty() && options.tls_manifest.empty()) {
            std::cout << "Warning: using --tls_shared_lib without --tls_manifest!\n";
        }
    }
    if (!valid) {
        // argv may be empty or start with null, so a fixed name stands in for the program.
        write_usage(argc > 0 && argv[0] != nullptr ? argv[0] : "svcbrokerd");
        return std::nullopt;
    }
    // Each word is followed by a space, including the last, so "svcbrokerd -d" is stored with a
    // trailing space. Words that are not options are not refused and appear here too. getopt_long
    // may have reordered argv by now, moving such words behind the options.
    for (int i = 0; i < argc; ++i) {
        options.command_line.append(argv[i]).push_back(' ');
    }
    // Pushes out a TLS warning that may still be buffered. The refusal path needs no such step
    // because write_usage flushes itself.
    std::cout.flush();
    return options;
}

} // namespace oz::com::svcbrokerd
