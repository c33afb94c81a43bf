/*
 * Checks the option parser through its public functions, comparing the resulting Options and the
 * exact text on both output streams. The parse helper plays the part of main: it builds an argv,
 * captures the streams and returns everything in one Parsed value. Most cases pass -d because a
 * line with neither the daemon flag nor a manifest is refused. Stream capture is global to the
 * process, so each capture must be ended before the next one starts.
 */
#include "options.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <string>
#include <vector>

namespace oz::com::svcbrokerd {
namespace {

// The result of one run. options is empty when the parser refused the line, while out and err are
// filled in both cases.
struct Parsed {
    std::optional<Options> options;
    std::string out;
    std::string err;
};

// Takes the arguments by value because getopt needs writable char pointers and may reorder the
// array. The strings stay alive here until parsing has ended.
Parsed parse(std::vector<std::string> arguments)
{
    // The program name goes in before any pointer is taken, since inserting into the vector would
    // invalidate pointers collected earlier.
    arguments.insert(arguments.begin(), "svcbrokerd");
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    // argv ends with a null pointer as it does in main. It is not counted in argc, which comes
    // from arguments.
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Parsed parsed;
    parsed.options = parse_options(static_cast<int>(arguments.size()), argv.data());
    // Flushes all C output streams, so that text still buffered is written before the captures are
    // read.
    std::fflush(nullptr);
    parsed.err = ::testing::internal::GetCapturedStderr();
    parsed.out = ::testing::internal::GetCapturedStdout();
    return parsed;
}

// The full expected usage text for the program name that parse supplies. The default endpoints are
// spelled out, so changing either constant in options.h fails the tests as well as changing the
// wording.
const std::string usage = R"(Usage: svcbrokerd [ARGUMENT]...

Supported arguments:
  -a                                 Use abstract UNIX domain socket.
  -c, --multicast_hop_limit LIMIT    Hop limit for multicast communication.
  -d, --sm_daemon                    Start communication registry daemon.
  -e, --sm_endpoint FILE             File name of UNIX domain socket the communication registry daemon listens to.
                                     Default: /var/run/adaptive/ara_Com/ara_com_sm
  -g, --gw_endpoint FILE             File path/name prefix of UNIX domain sockets the application processes use for IPC.
                                     Default: /var/run/adaptive/ara_Com/ara_com_sr_gw_
  -i, --interface_address IP_ADDRESS Address of the network interface used by the SOME/IP daemon. This argument overrules manifest configurations.
  -m, --someip_manifest FILEPATH     Target manifest file for SOME/IP communication [JSON].
  -n, --interface_name IFNAME        Name of the network interface this SOME/IP daemon instance will be executed on.
  --iam_shared_lib FILE              Full file name of the iam shared library the svcbrokerd will use.
  --tls_manifest FILE                Full file name of the manifest file the tls_manager will use.
  --tls_shared_lib FILE              Full file name of the tls_manager shared library the svcbrokerd will use.
  --log_mode MODE                    Which log mode to enable. Choices: remote, file, or console. Default: 'remote'.
  --log_level LEVEL                  Which log level to enable. Choices: off, fatal, error, warn, info, debug, or verbose. Default: 'info'.
  --disable_multicast_loopback       Disable multicast loopback for SD.

Usage notes:
------------
  > Argument '-c, --multicast_hop_limit' is optional.
  > Argument '-d, --sm_daemon' is optional.
  > Argument '-m, --someip_manifest' is optional.
  > The SOME/IP communication daemon is started only, if at least one SOME/IP target manifest file is provided.
  > Multiple SOME/IP target manifest files can be provided using the argument '-m, --someip_manifest' several times.
  > Argument '-n, --interface_name' is mandatory for IPv6.
  > Argument '--iam_shared_lib' is optional.
  > Argument '--tls_manifest' is optional.
  > Argument '--tls_shared_lib' is optional.
  > Argument '--log_mode' is optional. It can be a comma separated list, e.g. 'mode1,mode2' to enable both mode1 and mode2.
  > Argument '--log_level' is optional. Only one of the log levels can be provided.
  > Argument '--disable_multicast_loopback' is optional.
)";

const std::string mandatory = "Invalid usage: Option sm_daemon and/or someip_manifest is mandatory\n";
const std::string tls_warning = "Warning: using --tls_shared_lib without --tls_manifest!\n";

// With -d alone, the remaining fields keep their initial values and nothing is printed.
TEST(Parse_options, daemon_alone_gives_defaults_and_the_command_line)
{
    const auto parsed = parse({"-d"});
    ASSERT_TRUE(parsed.options);
    const Options& options = *parsed.options;
    EXPECT_TRUE(options.sm_daemon);
    EXPECT_FALSE(options.abstract_uds);
    EXPECT_EQ(options.log_mode, 1);
    EXPECT_EQ(options.log_level, 4);
    // The parser leaves endpoints that were not given empty. The default paths show up only in the
    // usage text.
    EXPECT_TRUE(options.sm_endpoint.empty());
    EXPECT_TRUE(options.gw_endpoint.empty());
    EXPECT_TRUE(options.someip_manifests.empty());
    EXPECT_TRUE(options.config_settings.empty());
    // The space after the last word is part of the stored format.
    EXPECT_EQ(options.command_line, "svcbrokerd -d ");
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.err, "");
}

// Covers a value attached to a short option, a value after '=', and a value as a separate word.
// "--sm_d" is accepted because only sm_daemon starts that way, whereas "--sm" would also match
// sm_endpoint. The word "stray" is no option and is tolerated.
TEST(Parse_options, simple_values_in_every_spelling)
{
    const auto parsed = parse({"-a", "-esm.sock", "--gw_endpoint=gw_", "-m", "a.json", "--someip_manifest", "b.json",
                               "--iam_shared_lib", "iam.so", "--tls_manifest=tls.json", "--tls_shared_lib", "tls.so",
                               "--sm_d", "stray"});
    ASSERT_TRUE(parsed.options);
    const Options& options = *parsed.options;
    EXPECT_TRUE(options.abstract_uds);
    EXPECT_TRUE(options.sm_daemon); // abbreviated long option
    EXPECT_EQ(options.sm_endpoint, "sm.sock");
    EXPECT_EQ(options.gw_endpoint, "gw_");
    EXPECT_EQ(options.someip_manifests, (std::vector<std::string>{"a.json", "b.json"}));
    EXPECT_EQ(options.iam_shared_lib, "iam.so");
    EXPECT_EQ(options.tls_manifest, "tls.json");
    EXPECT_EQ(options.tls_shared_lib, "tls.so");
    // No warning appears because the TLS library comes together with its manifest.
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(options.command_line,
              "svcbrokerd -a -esm.sock --gw_endpoint=gw_ -m a.json --someip_manifest b.json --iam_shared_lib iam.so "
              "--tls_manifest=tls.json --tls_shared_lib tls.so --sm_d stray ");
}

// A single-valued option keeps its last value, unlike -m, which collects every file.
TEST(Parse_options, later_endpoint_replaces_earlier)
{
    const auto parsed = parse({"-d", "-e", "first", "-e", "second"});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->sm_endpoint, "second");
}

TEST(Parse_options, refusals_print_their_message_then_the_usage)
{
    // One refused command line with the text expected on each stream.
    struct Case {
        std::vector<std::string> arguments;
        std::string err; // exact, or the tail for getopt's own diagnostics
        bool err_is_tail;
        std::string out_prefix; // before the usage text
    };
    // An empty line fails the mandatory check. In the case with "-h" before "--undefined", the
    // error stream stays empty because parsing stops at the help option. Log names fail on wrong
    // case and on empty items between or before commas. The hop limit is tried with 300, just a
    // number above 255, and with one that does not fit any integer type, and both must give the
    // same message. 65536 is the first scope id that is refused.
    const std::vector<Case> cases{
        {{}, mandatory, false, ""},
        {{"-h"}, "", false, ""},
        {{"--help"}, "", false, ""},
        {{"-d", "-h", "--undefined"}, "", false, ""},
        {{"-?"}, "Invalid option.\n", false, ""},
        {{"-d", "--undefined"}, "Invalid option.\n", true, ""},
        {{"-d", "-x"}, "Invalid option.\n", true, ""},
        {{"-d", "-e"}, "Invalid option.\n", true, ""},
        {{"-d", "--sm"}, "Invalid option.\n", true, ""}, // ambiguous abbreviation
        {{"--tls_shared_lib", "tls.so"}, mandatory, false, tls_warning},
        {{"-d", "--log_mode", "File"}, "Invalid value for option 'log_mode': File\n", false, ""},
        {{"-d", "--log_mode", ",remote"}, "Invalid value for option 'log_mode': ,remote\n", false, ""},
        {{"-d", "--log_mode", "remote,,file"}, "Invalid value for option 'log_mode': remote,,file\n", false, ""},
        {{"-d", "--log_level", "Info"}, "Invalid value for option 'log_level': Info\n", false, ""},
        {{"-d", "--log_level="}, "Invalid value for option 'log_level': \n", false, ""},
        {{"-d", "-c", "300"}, "Invalid value for option 'multicast_hop_limit': 300\n", false, ""},
        {{"-d", "-c", "99999999999999999999999"},
         "Invalid value for option 'multicast_hop_limit': 99999999999999999999999\n",
         false,
         ""},
        {{"-d", "-n", "65536"}, "Invalid value for option 'interface_name': 65536\n", false, ""},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& argument : c.arguments) {
            label += argument + " ";
        }
        // Adds the arguments to a failure message, since every case runs through the same checks.
        SCOPED_TRACE(label);
        const auto parsed = parse(c.arguments);
        EXPECT_FALSE(parsed.options);
        // The usage text must come last, after a possible warning, and nothing else may be
        // printed.
        EXPECT_EQ(parsed.out, c.out_prefix + usage);
        if (c.err_is_tail) {
            // The wording of getopt's diagnostic belongs to the C library, so only the program
            // name at its start and the parser's own line at its end are compared. The strict size
            // check demands that a diagnostic is there, and it also protects the subtraction below
            // from wrapping around.
            ASSERT_GT(parsed.err.size(), c.err.size()) << "getopt's diagnostic is missing: " << parsed.err;
            EXPECT_EQ(parsed.err.substr(parsed.err.size() - c.err.size()), c.err);
            EXPECT_EQ(parsed.err.find("svcbrokerd: "), 0u) << parsed.err;
        } else {
            EXPECT_EQ(parsed.err, c.err);
        }
    }
}

// With -d present, the missing TLS manifest does not stop the daemon. The warning goes to standard
// output, so the error stream stays empty.
TEST(Parse_options, tls_library_without_manifest_only_warns)
{
    const auto parsed = parse({"-d", "--tls_shared_lib", "tls.so"});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.out, tls_warning);
    EXPECT_EQ(parsed.err, "");
}

TEST(Parse_options, log_mode_values)
{
    // Values are sums of bits: remote 1, file 2, console 4. "file,console" gives 6, and naming
    // console twice still gives 4. A trailing comma adds no item. Giving the option twice keeps
    // only the second value, 2, and an empty value falls back to 1.
    const std::vector<std::pair<std::vector<std::string>, int>> cases{
        {{"--log_mode", "file,console"}, 6},
        {{"--log_mode", "remote,"}, 1},
        {{"--log_mode=console"}, 4},
        {{"--log_mode", "console,console"}, 4},
        {{"--log_mode", "remote", "--log_mode", "file"}, 2},
        {{"--log_mode="}, 1},
    };
    for (const auto& [arguments, mode] : cases) {
        // The loop variable is const, so a copy takes the extra -d that keeps the line from being
        // refused as incomplete.
        auto with_daemon = arguments;
        with_daemon.push_back("-d");
        const auto parsed = parse(with_daemon);
        ASSERT_TRUE(parsed.options) << arguments.front();
        EXPECT_EQ(parsed.options->log_mode, mode) << arguments.front() << " " << arguments.back();
    }
}

TEST(Parse_options, log_level_names)
{
    // The index is the expected level, from off as 0 to verbose as 6. Reordering the parser's list
    // breaks this test.
    const char* names[] = {"off", "fatal", "error", "warn", "info", "debug", "verbose"};
    for (int level = 0; level < 7; ++level) {
        const auto parsed = parse({"-d", "--log_level", names[level]});
        ASSERT_TRUE(parsed.options) << names[level];
        EXPECT_EQ(parsed.options->log_level, level) << names[level];
    }
}

// A manifest makes the line valid without -d, and the file name is only stored, so a.json need not
// exist. Settings must follow the order of the options and, within one option, the parser's order
// of paths.
TEST(Parse_options, interface_options_append_their_settings_in_order)
{
    const auto parsed = parse({"-m", "a.json", "-c", "5", "-i", "10.0.0.2", "--disable_multicast_loopback"});
    ASSERT_TRUE(parsed.options);
    const std::vector<Config_setting> expected{
        {"/sd_multicast_hop_limit", "5", true},
        {"/provided_service_instances/*/multicast_hop_limit", "5", true},
        {"/sd_unicast_ip_address", "10.0.0.2", true},
        {"/provided_service_instances/*/ip_address", "10.0.0.2", true},
        {"/required_service_instances/*/ip_address", "10.0.0.2", true},
        {"/sd_disable_multicast_loopback", "true", true},
    };
    EXPECT_EQ(parsed.options->config_settings, expected);
}

TEST(Parse_options, hop_limit_text_is_passed_on_unless_it_cannot_fit)
{
    // 255 is the largest number accepted. "abc" and "-1" are not purely digits, so they pass
    // through unchanged instead of being refused.
    for (const std::string text : {"255", "0", "abc", "-1"}) {
        const auto parsed = parse({"-d", "-c", text});
        ASSERT_TRUE(parsed.options) << text;
        // The second element of a setting is its value; the first setting here is the one for
        // service discovery.
        EXPECT_EQ(std::get<1>(parsed.options->config_settings.at(0)), text);
    }
}

TEST(Parse_options, interface_name_becomes_its_scope_id)
{
    // The loopback index is asked from the system, since it is not the same on every host.
    const std::string loopback_index = std::to_string(if_nametoindex("lo"));
    // Digits are taken as the scope id itself, and "12abc" yields its leading 12. An unknown name
    // gives 0 and is still accepted. 65535 is the upper limit.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"7", "7"}, {"no_such_interface", "0"}, {"65535", "65535"}, {"12abc", "12"}, {"lo", loopback_index},
    };
    for (const auto& [name, scope] : cases) {
        const auto parsed = parse({"-d", "-n", name});
        ASSERT_TRUE(parsed.options) << name;
        // One option must produce three settings with the same number: service discovery, provided
        // instances and required instances.
        const std::vector<Config_setting> expected{
            {"/sd_scope_id", scope, true},
            {"/provided_service_instances/*/scope_id", scope, true},
            {"/required_service_instances/*/scope_id", scope, true},
        };
        EXPECT_EQ(parsed.options->config_settings, expected) << name;
    }
}

// Unlike a bad log mode, a malformed item does not refuse the line. "bad" has no '=' and is
// reported and skipped, while the items around it are kept. "/a=b=c" splits at its last '=', and
// "/x=" and "=y" keep their empty half. The flag is false for added settings and true for
// overwriting ones.
TEST(Parse_options, config_lists_skip_malformed_items)
{
    const auto parsed =
        parse({"-d", "--add_config", "/sd_unicast_port=30501,bad,/a=b=c", "--overwrite_config", "/x=,=y"});
    ASSERT_TRUE(parsed.options);
    const std::vector<Config_setting> expected{
        {"/sd_unicast_port", "30501", false},
        {"/a=b", "c", false},
        {"/x", "", true},
        {"", "y", true},
    };
    EXPECT_EQ(parsed.options->config_settings, expected);
    EXPECT_EQ(parsed.err,
              "Malformed configuration setting: 'bad' will be ignored. It shall have the form: '/path=value'.\n");
    EXPECT_EQ(parsed.out, "");
}

// An empty text and a trailing comma give no extra item, whereas the gap in "/a=1,,/b=2" counts as
// an empty, malformed one. Spaces stay part of both path and value.
TEST(Parse_config_setting, splitting)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(parse_config_setting(""), Pairs{});
    EXPECT_EQ(parse_config_setting("/a=1,"), (Pairs{{"/a", "1"}}));
    EXPECT_EQ(parse_config_setting("/a=1,,/b=2"), (Pairs{{"/a", "1"}, {"/b", "2"}}));
    EXPECT_EQ(parse_config_setting(" /a = 1 "), (Pairs{{" /a ", " 1 "}}));
    // The capture spans all four calls, so a single message shows that only the gap between two
    // commas was reported.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Malformed configuration setting: '' will be ignored. It shall have the form: '/path=value'.\n");
}

} // namespace
} // namespace oz::com::svcbrokerd
