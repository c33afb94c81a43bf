// Runs the built diagmand as a child process, next to a private svcbrokerd
// (which libcomrt needs) and a private dlt-daemon, and reads diagmand's log
// lines back with dlt-receive, the standard DLT client. diagmand runs in a
// network namespace of the test's own: DoIP's port 13400 is fixed, and
// anything else on the machine may hold it on the machine's loopback. The
// runtime's and the log's sockets are files, seen from both sides.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nx/testing/child_process.h"
#include "nx/testing/dlt_daemon.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;

// One log line taken apart by lines(): the level as a word such as "info" or "fatal", and the text
// between the brackets, its trailing blank included.
struct Line {
    std::string level;
    std::string text;
};

// GoogleTest makes a new fixture for each test, so each one has its own folder, network namespace,
// log daemon and broker. SetUp starts everything except diagmand; a test starts that itself with
// start_diagmand(), once its configuration is written, and then judges it by its exit code, its
// terminal output and the log lines that arrive in "received".
class Diagmand_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"dlt-daemon", "dlt-receive", "stdbuf"}) {
            if (nx::testing::find_program(tool).empty()) {
                NX_SKIP_MISSING(std::string(tool) + " is not installed");
            }
        }
        host = nx::testing::Net_namespace::create();
        if (!host) {
            NX_SKIP_MISSING("a network namespace of its own");
        }
        // dlt-receive's lines in "received"; connected before diagmand starts.
        dlt = std::make_unique<nx::testing::Dlt_daemon>(dir, "ContextLogLevel = 6\n");
        ASSERT_TRUE(dlt->ready()) << dlt->problem();
        // The socket path given here is the one start_diagmand() passes on in NX_ARASVCBROKERD;
        // the two must stay the same.
        broker = spawn({SVCBROKERD_BINARY, "-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "--log_mode", "console"},
                       "svcbrokerd.out");
        // diagmand checks at its start that the broker can be reached and ends if not, so no test
        // may go on before the socket exists.
        ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(dir.file("sm")); }));
        // The persistency client configuration in diagmand's working folder:
        // the storage port as a JSON file there.
        dir.write("kvs.json", "");
        // The extra level of braces makes "kvsdbmappings" an array holding one object; with one
        // level fewer it would be the object itself.
        dir.write("ara_PM.json",
                  nlohmann::json{{"kvsbackend", "json"},
                                 {"kvsdbmappings", {{{"shortname", "Key_Value_Port"}, {"path", dir.file("kvs.json")}}}}}
                      .dump());
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp was skipped or failed half way, so either pointer may
        // still be null. diagmand goes first because it is the broker's client, and the log daemon
        // is stopped last, after both of its possible writers have ended.
        for (auto* child : {diagmand.get(), broker.get()}) {
            if (child != nullptr && child->started()) {
                child->kill(SIGTERM);
                child->wait_for_exit();
            }
        }
        if (dlt) {
            dlt->stop();
        }
    }

    // Starts a helper in the machine's own network namespace, without the prefix that
    // start_diagmand() puts before its command. The output lands in the temporary folder under the
    // given name.
    std::unique_ptr<Child_process> spawn(const std::vector<std::string>& arguments, const std::string& output) const
    {
        Child_process::Options options;
        options.output_path = dir.file(output);
        // NOTIFY_SOCKET is how systemd hands a service its readiness channel; a value inherited
        // from whatever runs the tests must not reach the child.
        options.unset_environment = {"NOTIFY_SOCKET"};
        return std::make_unique<Child_process>(arguments, std::move(options));
    }

    // diagmand in the temporary folder, with the private daemons. With
    // `etc_overlay` it runs in a private mount namespace whose /etc shows
    // that folder's files over the machine's, which stay untouched.
    void start_diagmand(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                        const std::string& etc_overlay = "")
    {
        // The cd makes the temporary folder the working folder, where ara_PM.json lies. With exec
        // diagmand takes the shell's place, so a SIGTERM sent to the child is not caught by a
        // shell in between. The paths and arguments are put in single quotes and must not contain
        // one themselves.
        std::string command = "cd '" + dir.path() + "' && exec '" + DIAGMAND_BINARY + "'";
        for (const auto& argument : arguments) {
            command += " '" + argument + "'";
        }
        std::vector<std::string> shell{"/bin/sh", "-c"};
        if (!etc_overlay.empty()) {
            // The leftmost lowerdir lies on top, so a file in the overlay folder hides the one of
            // the same path in /etc, and everything else in /etc remains visible. The && keeps
            // diagmand from running on the machine's own /etc when the mount fails.
            command = "mount -t overlay overlay -o 'lowerdir=" + etc_overlay + ":/etc' /etc && " + command;
            shell.insert(shell.begin(), {nx::testing::find_program("unshare"), "-m"});
        }
        shell.push_back(command);
        auto in_host = host->exec_prefix();
        // Each insertion goes to the front, so the finished command reads: namespace prefix, then
        // unshare -m if there is an overlay, then /bin/sh -c and the command string.
        shell.insert(shell.begin(), in_host.begin(), in_host.end());
        Child_process::Options options;
        options.output_path = dir.file("diagmand.out");
        // Abstract socket names belong to a network namespace, and the broker runs outside
        // diagmand's. With NX_ARACOM_ABSTRACT_UDS unset the name is a file path, which both sides
        // can open.
        options.unset_environment = {"NOTIFY_SOCKET", "NX_ARACOM_ABSTRACT_UDS"};
        options.add_environment = {"DLT_PIPE_DIR=" + dir.path(), "NX_ARASVCBROKERD=" + dir.file("sm")};
        options.add_environment.insert(options.add_environment.end(), environment.begin(), environment.end());
        diagmand = std::make_unique<Child_process>(shell, options);
        ASSERT_TRUE(diagmand->started());
    }

    int exit_code()
    {
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns one. If diagmand does not end in time, its output is shown with
        // the failure.
        EXPECT_TRUE(diagmand->wait_for_exit()) << nx::testing::read_file(dir.file("diagmand.out"));
        return diagmand->exit_code();
    }

    // diagmand's lines of context "DM" as dlt-receive shows them; each ends
    // with the blank that every line of the daemon carries.
    std::vector<Line> lines() const
    {
        std::vector<Line> found;
        std::istringstream received(nx::testing::read_file(dir.file("received")));
        for (std::string line; std::getline(received, line);) {
            const auto ids = line.find(" DIAG DM-- log ");
            const auto open = line.find('[');
            const auto close = line.rfind(']');
            // Lines of other contexts and lines without a bracketed text are passed over. The
            // order of the brackets matters too: with close before open, the length computed below
            // would wrap around.
            if (ids == std::string::npos || open == std::string::npos || close == std::string::npos || close < open) {
                continue;
            }
            // 15 is the length of " DIAG DM-- log ", so this is the first character of the level,
            // which runs up to the next blank. The text reaches from the first '[' to the last
            // ']', so a ']' inside the message does not cut it short.
            const auto level_start = ids + 15;
            found.push_back({line.substr(level_start, line.find(' ', level_start) - level_start),
                             line.substr(open + 1, close - open - 1)});
        }
        return found;
    }

    // Reads the whole file anew at each look, because log lines pass through the daemon and
    // dlt-receive and may arrive well after diagmand wrote them, even after it has ended. Gives
    // false when the time runs out.
    bool wait_for_line(const std::string& prefix) const
    {
        return nx::testing::eventually([&] {
            for (const auto& line : lines()) {
                if (line.text.starts_with(prefix)) {
                    return true;
                }
            }
            return false;
        });
    }

    // The lines that start with one of `prefixes`, in order of arrival,
    // each shown as "level: prefix".
    std::vector<std::string> sequence(const std::vector<std::string>& prefixes) const
    {
        std::vector<std::string> result;
        for (const auto& line : lines()) {
            for (const auto& prefix : prefixes) {
                // The blank makes the prefix end at a word boundary and is there even when the
                // message ends with the prefix. Only the prefix goes into the result, so variable
                // parts such as paths don't disturb a comparison. Lines that match nothing are
                // left out, but a repeated line appears twice.
                if (line.text.starts_with(prefix + " ")) {
                    result.push_back(line.level + ": " + prefix);
                }
            }
        }
        return result;
    }

    // One tester 0x0E80 for the entity 0x1001 on 127.0.0.1 (of the test's
    // namespace).
    static nlohmann::json doip_section()
    {
        const nlohmann::json on_lo = {{"address", "127.0.0.1"}, {"interface", "lo"}, {"version", "ipv4"}};
        nlohmann::json tcp = on_lo;
        tcp["protocol"] = "tcp";
        nlohmann::json udp = on_lo;
        udp["protocol"] = "udp";
        return {{"network", {tcp, udp}},
                {"tester",
                 {{{"source", 0x0E80}, {"nack_bytes", 0}, {"routing", {{{"target", 0x1001}, {"activation", 0}}}}}}},
                {"EntityId", {0, 1, 2, 3, 4, 5}},
                {"GroupId", {0, 1, 2, 3, 4, 5}},
                {"LogicalAddr", {0x01, 0x10}},
                {"FurtherActionReq", 0}};
    }

    // The least UDS server: one conversation, every service refused.
    static nlohmann::json dcm_section()
    {
        // The empty lists are spelled json::array() because an empty pair of braces does not
        // produce an empty JSON array.
        return {{"extensions", nlohmann::json::array()},
                {"max_allowed_parallel_protocols", 1},
                {"max_number_of_response_pending", 1},
                {"security_delay_time_on_boot", 0},
                {"max_number_of_threads", 1},
                {"service_tables", {{{"service_table_id", 1}, {"services", nlohmann::json::array()}}}}};
    }

    // Writes dm.json and returns its path for start_diagmand(). `common` is the one section a test
    // can fill; the others are the same for each test. The physical address 0x1001 is also the
    // routing target in doip_section(), so the two have to be changed together.
    std::string config(const nlohmann::json& common = nlohmann::json::object()) const
    {
        return dir.write("dm.json",
                         nlohmann::json{{"common", common},
                                        {"dcm", dcm_section()},
                                        {"dem", nlohmann::json::object()},
                                        {"doip", doip_section()},
                                        {"sw_cluster", {{"addresses", {{"physical", 0x1001}}}}}}
                             .dump());
    }

    // Declared first and therefore destroyed last: the folder has to outlive the daemons and
    // diagmand, which keep their sockets and output files in it.
    nx::testing::Temp_dir dir{"diagmand_"};
    std::optional<nx::testing::Net_namespace> host;
    std::unique_ptr<nx::testing::Dlt_daemon> dlt;
    std::unique_ptr<Child_process> broker;
    std::unique_ptr<Child_process> diagmand;
};

TEST_F(Diagmand_test, a_missing_configuration_ends_with_255_after_the_fatal_lines)
{
    const std::string missing = dir.file("absent.json");
    start_diagmand({missing});
    // main returns -1, of which the exit status keeps the low eight bits: 255.
    EXPECT_EQ(exit_code(), 255);
    // This is the last line diagmand logs, after the runtime has been destroyed. Once it has
    // arrived, the earlier lines are there as well and the sequence can be compared.
    ASSERT_TRUE(wait_for_line("Exception occurred!")) << nx::testing::read_file(dir.file("received"));
    // dlt-receive shows the line break of the first line as a blank.
    const std::string not_opened = "Configuration::parse_cfg: Configuration file could NOT be opened!";
    EXPECT_EQ(sequence({not_opened, "Runtime shutdown triggered due to thrown exception during initialization!",
                        "Runtime::shutdown: Terminate", "DM->DCM shutdown requested ...",
                        "DM->DEM shutdown requested ...", "DM->DOIP shutdown requested ...", "Exception occurred!"}),
              (std::vector<std::string>{"fatal: " + not_opened,
                                        "fatal: Runtime shutdown triggered due to thrown exception during "
                                        "initialization!",
                                        "info: Runtime::shutdown: Terminate", "info: DM->DCM shutdown requested ...",
                                        "info: DM->DEM shutdown requested ...", "info: DM->DOIP shutdown requested ...",
                                        "fatal: Exception occurred!"}));
    EXPECT_TRUE(wait_for_line(not_opened + " Expected file: " + missing + " parse_cfg configuration.cpp "));
    // The user who started it by hand reads the reason on the terminal.
    const std::string output = nx::testing::read_file(dir.file("diagmand.out"));
    // main prints the program name, the configuration path and the exception's text, in that
    // order, to stderr, which is captured in diagmand.out.
    EXPECT_NE(output.find("diagmand: " + missing + ": " + not_opened), std::string::npos) << output;
}

// Without an argument the configuration is the fixed file under /etc; here
// the test's, seen only inside diagmand's own mount namespace.
TEST_F(Diagmand_test, without_an_argument_the_fixed_configuration_file_is_read)
{
    // Being root is not enough everywhere: a container may still refuse a new mount namespace.
    // Running "true" in one shows whether it is allowed here.
    nx::testing::Child_process probe({nx::testing::find_program("unshare"), "-m", "true"});
    if (::geteuid() != 0 || !probe.wait_for_exit() || !probe.exited_with(0)) {
        NX_SKIP_MISSING("root and a private mount namespace");
    }
    nx::testing::Temp_dir etc{"diagmand_etc_"};
    std::filesystem::create_directory(etc.file("yrd_dm"));
    // The path below the folder has to mirror the one below /etc, as the folder is laid over /etc
    // as a whole.
    etc.write("yrd_dm/yrd_dm.json", nx::testing::read_file(config()));
    start_diagmand({}, {}, etc.path());
    ASSERT_TRUE(wait_for_line("DM running ...")) << nx::testing::read_file(dir.file("diagmand.out"));
    diagmand->kill(SIGTERM);
    // The first run has to be over before the second start below replaces `diagmand`, since
    // TearDown ends only the process that the pointer holds last.
    EXPECT_EQ(exit_code(), 0);

    // An unreadable default is named as that path.
    nx::testing::Temp_dir empty{"diagmand_etc_"};
    std::filesystem::create_directory(empty.file("yrd_dm"));
    start_diagmand({}, {}, empty.path());
    EXPECT_EQ(exit_code(), 255);
    EXPECT_TRUE(wait_for_line("Configuration::parse_cfg: Configuration file could NOT be opened! Expected file: "
                              "/etc/yrd_dm/yrd_dm.json "))
        << nx::testing::read_file(dir.file("received")) << nx::testing::read_file(dir.file("diagmand.out"));
}

TEST_F(Diagmand_test, without_the_communication_daemon_it_says_so_and_ends_with_255)
{
    broker->kill(SIGTERM);
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer svcbrokerd now and then never sees a signal that
    // arrives while it is still starting (its own program test says more):
    // one more is sent.
    if (!broker->wait_for_exit(std::chrono::seconds(5))) {
        broker->kill(SIGTERM);
    }
#endif
    // The broker that SetUp started must really be gone; while it still answers, diagmand would
    // find it reachable and start normally.
    ASSERT_TRUE(broker->wait_for_exit());
    start_diagmand({config()});
    EXPECT_EQ(exit_code(), 255);
    const std::string output = nx::testing::read_file(dir.file("diagmand.out"));
    // Only the part up to the colon is fixed. The reason that follows it is left out of the
    // comparison.
    EXPECT_NE(
        output.find("diagmand: the communication daemon (svcbrokerd) is not reachable at " + dir.file("sm") + ": "),
        std::string::npos)
        << output;
    EXPECT_TRUE(wait_for_line("Could not instantiate ara::com::Runtime! Exception thrown!"))
        << nx::testing::read_file(dir.file("received"));
}

TEST_F(Diagmand_test, sigterm_stops_the_components_in_order_and_exits_with_0)
{
    start_diagmand({config()});
    // Waiting for this line makes the signal meet a program whose components have all been
    // initialized, so that the full list of lines below can be expected.
    ASSERT_TRUE(wait_for_line("DM running ...")) << nx::testing::read_file(dir.file("received"));
    diagmand->kill(SIGTERM);
    EXPECT_EQ(exit_code(), 0);
    ASSERT_TRUE(wait_for_line("DM terminates ... bye bye"));
    // The shutdown order is not the reverse of the start: DEM, DOIP, DCM come up, and DCM, DEM,
    // DOIP go down. Other lines may come in between, but a missing, repeated or swapped one fails
    // the test.
    const std::vector<std::string> order{"DM->DEM initialization...",
                                         "DM->DOIP Initialization ...",
                                         "DM->DCM initialization...",
                                         "DM running ...",
                                         "Runtime::shutdown: Terminate",
                                         "DM->DCM shutdown requested ...",
                                         "DM->DEM shutdown requested ...",
                                         "DM->DOIP shutdown requested ...",
                                         "Persistency::shutdown persistency successfully shut down",
                                         "DM terminates ... bye bye"};
    std::vector<std::string> expected;
    for (const auto& text : order) {
        expected.push_back("info: " + text);
    }
    EXPECT_EQ(sequence(order), expected);
}

TEST_F(Diagmand_test, the_shutdown_library_retains_from_its_own_thread_and_data_is_flushed)
{
    // The braces give {"shutdown": {"extension": ...}} as the "common" section. The requests and
    // the report's path reach the library through diagmand's environment.
    start_diagmand({config({{"shutdown", {{"extension", TEST_SHUTDOWN_LIBRARY}}}})},
                   {"NX_SHUTDOWN_REQUESTS=1/2 2/2", "NX_SHUTDOWN_REPORT=" + dir.file("report")});
    // SIGTERM may be sent only once the second request shows up in the report; sent earlier, it
    // could overtake the retention or the resume, and the sequence below would differ.
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return nx::testing::read_file(dir.file("report")).find("2/2") != std::string::npos; }));
    EXPECT_EQ(nx::testing::read_file(dir.file("report")), "1/2 -> 0\n2/2 -> 0\n");
    diagmand->kill(SIGTERM);
    EXPECT_EQ(exit_code(), 0);
    ASSERT_TRUE(wait_for_line("DM terminates ... bye bye"));
    // Retention goes through DCM and then DEM, the resume through DEM and then DCM. "Terminate"
    // may come only after both, from the SIGTERM.
    EXPECT_EQ(sequence({"Runtime::shutdown: Retention", "DM->DCM retention ...", "DM->DEM PRE-shutdown requested ...",
                        "Runtime::shutdown: Resume", "DM->DEM resume requested ...", "DM->DCM resume ...",
                        "Runtime::shutdown: Terminate"}),
              (std::vector<std::string>{"info: Runtime::shutdown: Retention", "info: DM->DCM retention ...",
                                        "info: DM->DEM PRE-shutdown requested ...", "info: Runtime::shutdown: Resume",
                                        "info: DM->DEM resume requested ...", "info: DM->DCM resume ...",
                                        "info: Runtime::shutdown: Terminate"}));
}

} // namespace
