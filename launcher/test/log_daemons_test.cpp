// Type 1 with Debian's dlt-daemon and dlt-system and the stand-in dltproxyd,
// switched on and off by a fake diagnostic data distribution service. All of
// it runs in one private root and network namespace (a holder process keeps
// them; the others join with nsenter), so the log daemons' fixed FIFO folder
// and TCP port are the test's own.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "oz/plk/partition/hosts.h"
#include "private_root.h"
#include "strategy_dlt.h"
#include "system_call_api.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;
using oz::plk::launcher::testing::Private_root;
using oz::plk::launcher::testing::process_exists;

std::vector<pid_t> started_pids(const std::string& errors)
{
    std::vector<pid_t> pids;
    const std::regex fork_line("Fork PID= ([0-9]+)\n");
    for (std::sregex_iterator it(errors.begin(), errors.end(), fork_line), end; it != end; ++it) {
        pids.push_back(std::stoi((*it)[1]));
    }
    return pids;
}

// /proc/<pid>/<name> (NUL-separated strings) joined by blanks.
std::string proc_strings(pid_t pid, const std::string& name)
{
    std::string text = nx::testing::read_file("/proc/" + std::to_string(pid) + "/" + name);
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++found;
    }
    return found;
}

// The launcher has started `forks` daemons in all, its current pass runs
// with (`with_daemons`) or without them, and the service manager has heard
// "READY=1" for every pass so far. The first pass may run without daemons:
// the service may not yet be found when the launcher first looks.
bool settled(Child_process& procstarter, Private_root& root, std::size_t forks, bool with_daemons)
{
    return nx::testing::eventually(
        [&] {
            const auto errors = procstarter.errors();
            const auto last_fork = errors.rfind("Fork PID= ");
            const auto last_running = errors.rfind("Launcher: Running...");
            const auto last_without = errors.rfind("Launcher: start without DLT LOG...");
            const bool mode = with_daemons
                ? (last_fork != std::string::npos && last_running > last_fork &&
                   (last_without == std::string::npos || last_without < last_fork))
                : (last_without != std::string::npos && (last_fork == std::string::npos || last_without > last_fork));
            return started_pids(errors).size() == forks && mode &&
                root.ready_reports() == static_cast<int>(count(errors, "Launcher: Running...\n"));
        },
        30s);
}

TEST(Procstarter_log_daemons, RealLogDaemonsFollowTheLoggingSwitch)
{
    for (const char* program : {"dlt-daemon", "dlt-system", "dlt-receive", "nsenter", "stdbuf", "ip"}) {
        if (nx::testing::find_program(program).empty()) {
            NX_SKIP_MISSING(std::string(program) + " is not installed");
        }
    }
    if (!Private_root::available()) {
        NX_SKIP_MISSING("root and mount namespaces");
    }
    Private_root root(oz::plk::partition::adaptive_host);
    root.write("/etc/dlt_ara_adaptive_vm.conf", "ContextLogLevel = 6\n");
    root.write("/data/target/etc/adaptive/ara_DLT/dlt_proxy.json", "{}");
    root.write("/tmp/.keep", "");
    std::filesystem::create_directories(root.path("/run/adaptive/ara_Com"));
    std::filesystem::create_directories(root.path("/usr/bin"));
    std::filesystem::copy_file(DLTPROXYD_STAND_IN, root.path("/usr/bin/dltproxyd"));

    Child_process::Options holder_options;
    // The root has a /tmp of its own (the log daemons' FIFOs); a build tree
    // under the machine's /tmp stays visible through it.
    holder_options.add_environment = {"PRIVATE_ROOT_NETWORK=1", std::string("PRIVATE_ROOT_KEEP=") + BUILD_TREE};
    Child_process holder(
        {nx::testing::find_program("unshare"), "-m", "-n", "sh", PRIVATE_ROOT_SCRIPT, root.path(""), "sleep", "600"},
        holder_options);
    ASSERT_TRUE(nx::testing::eventually([&] { return std::filesystem::exists(root.path("/run/.private_root")); }));
    const std::vector<std::string> inside{
        nx::testing::find_program("nsenter"), "-t", std::to_string(holder.pid()), "-m", "-n", "-r", "-w"};
    const auto in_root = [&](std::vector<std::string> command) {
        command.insert(command.begin(), inside.begin(), inside.end());
        return command;
    };

    Child_process::Options quiet;
    quiet.output_path = root.path("/run/adaptive/fake/svcbrokerd.out");
    Child_process registry(in_root({SVCBROKERD, "-d", "-e", "/var/run/adaptive/ara_Com/ara_com_sm", "-g",
                                    "/var/run/adaptive/ara_Com/ara_com_gw_1_", "--log_mode", "console"}),
                           quiet);
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return std::filesystem::exists(root.path("/run/adaptive/ara_Com/ara_com_sm")); }));
    Child_process provider(in_root({FAKE_DIAGNOSTIC_DATA, "1"}));
    ASSERT_TRUE(provider.wait_for_output("offered"));

    Child_process::Options manager;
    // procstarter logs to the daemon it starts, whose FIFO is in the root's
    // own /tmp, not to the log folder of the test program.
    manager.add_environment = {"NOTIFY_SOCKET=/run/service_manager_notify", "DLT_PIPE_DIR=/tmp"};
    Child_process procstarter(in_root({PROCSTARTER, "1"}), manager);
    ASSERT_TRUE(settled(procstarter, root, 3, true)) << procstarter.errors();
    EXPECT_TRUE(provider.wait_for_output("asked 1293"));
    const auto first = started_pids(procstarter.errors());
    // The three command lines and their one shared, clean environment.
    const std::vector<std::string> expected_lines{
        "/usr/bin/dlt-daemon -c /etc/dlt_ara_adaptive_vm.conf",
        "/usr/bin/dltproxyd -c /data/target/etc/adaptive/ara_DLT/dlt_proxy.json", "/usr/bin/dlt-system"};
    const std::string expected_environment =
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "
        "NOTIFY_SOCKET=/var/run/adaptive/ara_DLT/dlt_launch_daemon APP_INSTANCE_ID=dlt-daemon-container";
    for (std::size_t i = 0; i < first.size(); ++i) {
        // A daemon forked last may not have reached its exec yet.
        EXPECT_TRUE(nx::testing::eventually([&] { return proc_strings(first[i], "cmdline") == expected_lines[i]; }))
            << proc_strings(first[i], "cmdline");
        EXPECT_EQ(proc_strings(first[i], "environ"), expected_environment);
    }

    // dlt-receive, the standard client, reads from the daemon procstarter ran.
    Child_process receiver({nx::testing::find_program("nsenter"), "-t", std::to_string(holder.pid()), "-n",
                            nx::testing::find_program("stdbuf"), "-oL", nx::testing::find_program("dlt-receive"), "-a",
                            "127.0.0.1"});
    EXPECT_TRUE(receiver.wait_for_output("\n", 20s)) << procstarter.errors();
    receiver.kill(SIGTERM);
    receiver.wait_for_exit();

    // Off: the daemons go, the container stays and reports ready again.
    provider.write("0\n");
    ASSERT_TRUE(settled(procstarter, root, 3, false)) << procstarter.errors();
    for (const pid_t pid : first) {
        EXPECT_TRUE(nx::testing::eventually([&] { return !process_exists(pid); }, 10s)) << pid;
    }

    // On again: a new set of daemons.
    provider.write("1\n");
    ASSERT_TRUE(settled(procstarter, root, 6, true)) << procstarter.errors();
    const auto second = started_pids(procstarter.errors());

    const auto stop_start = std::chrono::steady_clock::now();
    procstarter.kill(SIGTERM);
    ASSERT_TRUE(procstarter.wait_for_exit(15s));
    EXPECT_LT(std::chrono::steady_clock::now() - stop_start, 4s);
    EXPECT_TRUE(procstarter.exited_with(0)) << procstarter.errors();
    for (const pid_t pid : second) {
        EXPECT_FALSE(process_exists(pid)) << pid;
    }
    provider.close_stdin();
    provider.wait_for_exit();
    registry.kill(SIGTERM);
    registry.wait_for_exit();
    holder.kill(SIGKILL);
}

// In the private root (below), with the three log daemons installed as the
// fake daemon: the strategy writes "1 \n" to the console switch once it
// started them and "0 \n" once it stopped them, on every partition but the
// emulator's, where the switch is never touched; a switch that cannot be
// opened is named once per write and changes nothing else.
TEST(Procstarter_log_daemons, DISABLED_ConsoleSwitchInThePrivateRoot)
{
    // Never on the machine's own folders.
    ASSERT_TRUE(std::filesystem::exists("/run/.private_root")) << "runs only inside the private root";
    using oz::plk::launcher::Partition;
    const std::string quiet = "/run/adaptive/fake/hvc1_quiet";
    const auto content = [&]() -> std::string {
        return std::filesystem::exists(quiet) ? nx::testing::read_file(quiet) : "(none)";
    };
    struct Row {
        Partition partition;
        bool present;
        std::string after_start;
        std::string after_stop;
        std::size_t complaints;
    };
    const Row rows[] = {
        {Partition::adaptive, true, "1 \n", "0 \n", 0},
        {Partition::java, true, "1 \n", "0 \n", 0},
        {Partition::housekeeping, true, "1 \n", "0 \n", 0},
        {Partition::emulator, true, "", "", 0},
        {Partition::adaptive, false, "(none)", "(none)", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.partition));
        std::filesystem::remove(quiet);
        if (row.present) {
            std::ofstream{quiet};
        }
        oz::plk::launcher::System_call_api system_call(quiet);
        oz::plk::launcher::Launcher_strategy_DLT strategy(row.partition);
        ASSERT_TRUE(strategy.prepare(&system_call));
        ::testing::internal::CaptureStderr();
        const bool started = strategy.start();
        const std::string after_start = content();
        strategy.stop();
        const std::string after_stop = content();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(started) << errors;
        EXPECT_EQ(after_start, row.after_start);
        EXPECT_EQ(after_stop, row.after_stop);
        EXPECT_EQ(count(errors, "Launcher: Cannot read virtual console file\n"), row.complaints) << errors;
    }
}

TEST(Procstarter_log_daemons, TheConsoleIsQuietExactlyWhileTheLogDaemonsRun)
{
    if (!Private_root::available()) {
        NX_SKIP_MISSING("root and mount namespaces");
    }
    Private_root root(oz::plk::partition::adaptive_host);
    for (const char* daemon : {"/usr/bin/dlt-daemon", "/usr/bin/dltproxyd", "/usr/bin/dlt-system"}) {
        root.install_fake(daemon);
    }
    auto run = root.start_test_case("Procstarter_log_daemons.DISABLED_ConsoleSwitchInThePrivateRoot");
    ASSERT_TRUE(run->wait_for_exit(60s));
    EXPECT_TRUE(run->exited_with(0)) << run->output() << run->errors();
    EXPECT_NE(run->output().find("[  PASSED  ] 1 test"), std::string::npos) << run->output();
}

} // namespace
