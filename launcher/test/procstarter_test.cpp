// procstarter as users run it: in a private root with stand-in daemons that
// record their command line and environment, report readiness after a set
// delay and trap signals.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "oz/plk/partition/hosts.h"
#include "private_root.h"

namespace {

using namespace std::chrono_literals;
using oz::plk::launcher::testing::Daemon_record;
using oz::plk::launcher::testing::Private_root;
using oz::plk::launcher::testing::process_exists;
using Strings = std::vector<std::string>;

// The separator is added only once there is text: {"a", "b"} with " " gives "a b", and no parts
// give an empty string.
std::string join(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

// The golden test compares a daemon's whole environment, entry by entry and in order, so this must
// stay the exact text of the first entry.
const std::string path_variable = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// A macro, so that the skip stands in the test's own body; a return inside a helper function would
// leave only the helper and the test would run on.
#define SKIP_WITHOUT_PRIVATE_ROOT()                                                                                    \
    if (!Private_root::available()) {                                                                                  \
        NX_SKIP_MISSING("root and mount namespaces");                                                                  \
    }

// Starts the launcher directly on the machine, so this case needs neither root nor namespaces. The
// rows cover no argument, an unknown number, a negative one, no number at all, one argument too
// many, a number beyond 32 bits and an empty argument.
TEST(Procstarter_usage, BadArgumentsPrintTheUsageAndExitWithOne)
{
    for (const Strings& arguments : {Strings{}, Strings{"4"}, Strings{"-1"}, Strings{"abc"}, Strings{"1", "2"},
                                     Strings{"99999999999"}, Strings{""}}) {
        // front() on an empty list is undefined, hence the case for no arguments. The trace shows
        // the first argument only, so the row {"1", "2"} appears as "1".
        SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.front());
        Strings command{PROCSTARTER};
        command.insert(command.end(), arguments.begin(), arguments.end());
        nx::testing::Child_process child(command);
        ASSERT_TRUE(child.wait_for_exit(10s));
        EXPECT_TRUE(child.exited_with(1));
        EXPECT_NE(child.errors().find("Usage: Process Starter [daemon]\n0: COM, 1: DLT, 2: PHM, 3: UDPNM, 99: COM "
                                      "BRIDGE"),
                  std::string::npos)
            << child.errors();
    }
}

TEST(Procstarter_configuration, UnknownOrMissingHostNameExitsWithOne)
{
    SKIP_WITHOUT_PRIVATE_ROOT();
    // One trailing blank turns a known name into an unknown one: the launcher compares the name as
    // it stands, and its message repeats it with the blank.
    const std::string housekeeping_with_blank = std::string(oz::plk::partition::housekeeping_host) + " ";
    for (const std::string& hostname : {housekeeping_with_blank, std::string("nobody")}) {
        Private_root root(hostname);
        auto child = root.start({"2"});
        ASSERT_TRUE(child->wait_for_exit(10s));
        EXPECT_TRUE(child->exited_with(1));
        EXPECT_NE(child->errors().find("Launcher configuration: Unknown partition. hostname = " + hostname),
                  std::string::npos)
            << child->errors();
        // The launcher has ended by now, so whatever it sent already waits in the socket and a
        // zero here is final.
        EXPECT_EQ(root.ready_reports(), 0);
    }
    Private_root root(oz::plk::partition::adaptive_host);
    // The constructor always writes the host name file, so the missing file has to be made by
    // removing it, before the launcher starts.
    ASSERT_EQ(::unlink(root.path("/run/adaptive/hostname").c_str()), 0);
    auto child = root.start({"2"});
    ASSERT_TRUE(child->wait_for_exit(10s));
    EXPECT_TRUE(child->exited_with(1));
    EXPECT_NE(child->errors().find("Launcher: hostname file is not find\nCannot detect hostname of the partition."),
              std::string::npos)
        << child->errors();
    EXPECT_EQ(root.ready_reports(), 0);
}

// Without its partition's configuration file (a longer name does not count)
// the network management type starts nothing and exits with 1.
TEST(Procstarter_configuration, MissingNetworkManagementConfigurationExitsWithOne)
{
    SKIP_WITHOUT_PRIVATE_ROOT();
    const std::string folder = "/data/target/etc/adaptive/ara_UdpNm/";
    struct Row {
        const char* hostname;
        const char* present; // a file in the folder, or none: no folder
        std::string message;
    };
    // Three ways to lack the file: no folder at all, a folder with only the other partition's file
    // (sys02 where sys01 is wanted), and a file whose name merely begins with the wanted one.
    const std::vector<Row> rows{
        {oz::plk::partition::adaptive_host, nullptr,
         "Launcher_strategy_UDPNM : directory " + folder + " doesn't exist "},
        {oz::plk::partition::adaptive_host, "yrd_udpnm_telm1_sys02.json",
         "Launcher_strategy_UDPNM : config file= " + folder + "yrd_udpnm_telm1_sys01.json is NOT available"},
        {oz::plk::partition::housekeeping_host, "yrd_udpnm.json.orig",
         "Launcher_strategy_UDPNM : config file= " + folder + "yrd_udpnm.json is NOT available"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        Private_root root(row.hostname);
        // The daemon is installed although it must not run: with it in place, the empty records
        // below show that the launcher chose not to start it.
        root.install_fake("/usr/bin/netmgmtd");
        if (row.present != nullptr) {
            root.write(folder + row.present, "{}");
        }
        auto child = root.start({"3"});
        ASSERT_TRUE(child->wait_for_exit(10s));
        EXPECT_TRUE(child->exited_with(1));
        EXPECT_NE(child->errors().find(row.message), std::string::npos) << child->errors();
        EXPECT_TRUE(root.records("netmgmtd").empty());
        EXPECT_EQ(root.ready_reports(), 0);
    }
}

// The emulator's bridge binds the address of "netns0"; in a network
// namespace without that interface it starts nothing and exits with 1.
TEST(Procstarter_configuration, EmulatorBridgeWithoutItsInterfaceStartsNothing)
{
    SKIP_WITHOUT_PRIVATE_ROOT();
    Private_root root(oz::plk::partition::emulator_host);
    root.install_fake("/usr/bin/svcbrokerd");
    // The daemon and a manifest are there, so that the interface is what the start lacks.
    root.write("/data/target/etc/adaptive/ara_COM/comManifest/a.json", "{}");
    // The launcher runs under "unshare -n": a new network namespace holds only a loopback
    // interface, so "netns0" is missing even on a machine that has one.
    auto child = root.start({"355"}, {nx::testing::find_program("unshare"), "-n"});
    ASSERT_TRUE(child->wait_for_exit(10s));
    EXPECT_TRUE(child->exited_with(1)) << child->errors();
    EXPECT_NE(child->errors().find("Launcher: Starting failed."), std::string::npos) << child->errors();
    EXPECT_TRUE(root.records("svcbrokerd").empty());
    EXPECT_EQ(root.ready_reports(), 0);
}

TEST(Procstarter_configuration, LogTypeWithoutTheCommunicationDaemonSaysSoAndExitsWithOne)
{
    SKIP_WITHOUT_PRIVATE_ROOT();
    Private_root root(oz::plk::partition::adaptive_host);
    // Nothing in this root serves the communication daemon's socket. The expected text stops at
    // the colon, so the reason the launcher adds after it is not fixed here.
    auto child = root.start({"1"});
    ASSERT_TRUE(child->wait_for_exit(30s));
    EXPECT_TRUE(child->exited_with(1)) << child->errors();
    EXPECT_NE(child->errors().find("procstarter: the communication daemon (svcbrokerd) is not reachable at "
                                   "/var/run/adaptive/ara_Com/ara_com_sm: "),
              std::string::npos)
        << child->errors();
    EXPECT_EQ(root.ready_reports(), 0);
}

// One launch and what must come of it: the partition's host name and the type argument go in, and
// the daemons' command lines and environment are compared with what the fakes recorded. A case
// with two entries in argv expects two daemons of the same program.
struct Golden_case {
    std::string name;
    std::string hostname;
    std::string type;
    std::string program; // the daemon's program name
    std::vector<Strings> argv; // one per daemon, in start order
    // The same for each daemon of the case; the order of the entries counts.
    Strings env;
    bool waits_for_ready;
};

class Procstarter_golden : public ::testing::TestWithParam<Golden_case> {};

// Lays out one set of files for all cases, starts the case's type, compares the records with the
// golden values, then stops the container and checks that nothing is left. Since the files are the
// same each time, differences between cases come from the host name and the type alone.
TEST_P(Procstarter_golden, StartsTheDaemonsWithExactlyThisCommandLineAndEnvironment)
{
    SKIP_WITHOUT_PRIVATE_ROOT();
    const auto& c = GetParam();
    Private_root root(c.hostname);
    root.install_fake("/usr/bin/" + c.program);
    root.configure_fake(c.program, "ready_delay_ms=50\n");
    // What the strategies look for: network management configuration, a
    // manifest folder (with a backup file that only contains ".json" in its
    // name), plug-in libraries (one only with a longer name).
    root.write("/data/target/etc/adaptive/ara_UdpNm/yrd_udpnm_telm1_sys01.json", "{}");
    // The files of both partitions are present, so the one on the command line must have been
    // picked by host name and not because it was the only one.
    root.write("/data/target/etc/adaptive/ara_UdpNm/yrd_udpnm_telm1_sys02.json", "{}");
    root.write("/data/target/etc/adaptive/ara_UdpNm/yrd_udpnm.json.orig", "{}");
    root.write("/data/target/etc/adaptive/ara_COM/comManifest/b.json", "{}");
    // Written after b.json but expected before it: the bridge's manifests come in name order, not
    // in the order they were made.
    root.write("/data/target/etc/adaptive/ara_COM/comManifest/a.json", "{}");
    root.write("/data/target/etc/adaptive/ara_COM/comManifest/a.json.bak", "{}");
    root.write("/data/target/etc/adaptive/ara_COM/comManifests_HK/VLAN_INFOTAINMENT/x.json", "{}");
    // The exact name, so the bridge command lines carry it after --tls_shared_lib.
    root.write("/usr/lib/libtlschan.so.1", "");
    // A longer name than the plug-in's own, so no option for it may appear: the expected command
    // lines have none.
    root.write("/usr/lib/libaccessctl.so.1.0", "");

    auto procstarter = root.start({c.type});
    ASSERT_TRUE(root.wait_for_ready_report()) << procstarter->errors();
    std::vector<Daemon_record> records;
    // Polled, because the launcher's report does not prove that the records are written: the
    // bridge daemons get no NOTIFY_SOCKET in their environment, so the launcher can report before
    // they have got that far.
    ASSERT_TRUE(nx::testing::eventually([&] {
        records = root.records(c.program);
        return records.size() == c.argv.size();
    }));
    Strings started;
    for (std::size_t i = 0; i < records.size(); ++i) {
        started.push_back(join(records[i].argv, " "));
        EXPECT_EQ(records[i].env, c.env);
        // The launcher is the daemons' direct parent. This also needs unshare, the shell and the
        // launcher to share one pid, each replacing the one before; a step that forks would break
        // the comparison.
        EXPECT_EQ(records[i].parent, procstarter->pid());
    }
    Strings expected;
    for (const auto& argv : c.argv) {
        expected.push_back(join(argv, " "));
    }
    // Both lists are sorted, so this checks which command lines ran and how often, not which came
    // first. For the housekeeping bridge, eth0.3 and eth0.4 may be recorded in either order.
    std::sort(started.begin(), started.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(started, expected);

    const auto stop_start = std::chrono::steady_clock::now();
    procstarter->kill(SIGTERM);
    ASSERT_TRUE(procstarter->wait_for_exit(10s));
    // Well under a second on an idle machine; the bound leaves room for a
    // loaded one.
    EXPECT_LT(std::chrono::steady_clock::now() - stop_start, 3s);
    EXPECT_TRUE(procstarter->exited_with(0)) << procstarter->errors();
    // The records are read afresh, because the fakes add their signals while they stop. Exactly
    // one SIGTERM is expected: a second one, or none, fails.
    for (const auto& record : root.records(c.program)) {
        EXPECT_EQ(record.signals, std::vector<int>{SIGTERM});
        EXPECT_FALSE(process_exists(record.pid));
    }
    // The notify socket goes with the container.
    EXPECT_FALSE(std::filesystem::exists(root.path("/run/adaptive/ara_UdpNm/udpnm-daemon-1-container")));
}

// No NOTIFY_SOCKET here, unlike the other types: the bridge daemons are given no socket to report
// to.
const Strings bridge_env{path_variable, "APP_INSTANCE_ID=svcbrokerd-1-container"};
// The part that all bridge command lines share, between the interface and the manifests.
const Strings bridge_tail{"-e",
                          "/var/run/adaptive/ara_Com/ara_com_sm",
                          "--log_mode",
                          "remote",
                          "--log_level",
                          "info",
                          "--tls_shared_lib",
                          "/usr/lib/libtlschan.so.1",
                          "--tls_manifest",
                          "/etc/adaptive/ara_COM/com_conf/tls_manager_customer_configuration.json"};

// Builds one bridge daemon's expected command line: seven fixed places with the address and
// interface, the ten of the tail, then "-m" and a path for each manifest. Two manifests thus give
// 21 entries. The manifests must be passed in the order the launcher is to list them.
Strings bridge(const std::string& address, const std::string& interface_name, const Strings& manifests)
{
    Strings argv{"/usr/bin/svcbrokerd", "-c", "255", "-i", address, "-n", interface_name};
    argv.insert(argv.end(), bridge_tail.begin(), bridge_tail.end());
    for (const auto& manifest : manifests) {
        argv.insert(argv.end(), {"-m", manifest});
    }
    return argv;
}

// The adaptive and java hosts run type 3 with different configuration files, which proves the
// choice by partition. The housekeeping host's type 99 starts two daemons; a manifest folder is
// laid out for the first only, and the second is expected with the dummy manifest. The last
// argument turns the case's name into the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Types, Procstarter_golden,
    ::testing::Values(
        Golden_case{"registry",
                    oz::plk::partition::java_host,
                    "0",
                    "svcbrokerd",
                    {{"/usr/bin/svcbrokerd", "-d", "-e", "/var/run/adaptive/ara_Com/ara_com_sm", "-g",
                      "/var/run/adaptive/ara_Com/ara_com_gw_1_", "--log_mode", "remote", "--log_level", "info"}},
                    {path_variable, "NOTIFY_SOCKET=/var/run/adaptive/ara_Com/com_management_daemon",
                     "APP_INSTANCE_ID=svcbrokerd-1-container"},
                    true},
        Golden_case{"health_emulator",
                    oz::plk::partition::emulator_host,
                    "2",
                    "healthd",
                    {{"/usr/bin/healthd", "--autostart", "--dummy_watchdog"}},
                    {path_variable, "NOTIFY_SOCKET=/var/run/adaptive/ara_PHM/phm_launch_daemon",
                     "APP_INSTANCE_ID=phm-daemon-container"},
                    true},
        Golden_case{"udpnm_adaptive",
                    oz::plk::partition::adaptive_host,
                    "3",
                    "netmgmtd",
                    {{"/usr/bin/netmgmtd", "-c", "/data/target/etc/adaptive/ara_UdpNm/yrd_udpnm_telm1_sys01.json"}},
                    {path_variable, "NOTIFY_SOCKET=/var/run/adaptive/ara_UdpNm/udpnm-daemon-1-container",
                     "APP_INSTANCE_ID=udpnm-daemon-1-container"},
                    true},
        Golden_case{"udpnm_java",
                    oz::plk::partition::java_host,
                    "3",
                    "netmgmtd",
                    {{"/usr/bin/netmgmtd", "-c", "/data/target/etc/adaptive/ara_UdpNm/yrd_udpnm_telm1_sys02.json"}},
                    {path_variable, "NOTIFY_SOCKET=/var/run/adaptive/ara_UdpNm/udpnm-daemon-1-container",
                     "APP_INSTANCE_ID=udpnm-daemon-1-container"},
                    true},
        Golden_case{"bridge_adaptive",
                    oz::plk::partition::adaptive_host,
                    "355",
                    "svcbrokerd",
                    {bridge("fd53:7cb8:383:3::12", "eth0.3",
                            {"/data/target/etc/adaptive/ara_COM/comManifest/a.json",
                             "/data/target/etc/adaptive/ara_COM/comManifest/b.json"})},
                    bridge_env,
                    false},
        Golden_case{"bridge_housekeeping",
                    oz::plk::partition::housekeeping_host,
                    "99",
                    "svcbrokerd",
                    {bridge("fd53:7cb8:383:3::11", "eth0.3",
                            {"/data/target/etc/adaptive/ara_COM/comManifests_HK/VLAN_INFOTAINMENT/x.json"}),
                     bridge("fd53:7cb8:383:4::11", "eth0.4", {"/etc/adaptive/someip_dummy.json"})},
                    bridge_env,
                    false}),
    [](const auto& info) { return info.param.name; });

// Gives each test a fresh root on the adaptive partition in which type 3 finds both its daemon and
// its configuration file. The fake's settings must be written before the launcher starts, since
// the daemon may read them as soon as it runs.
class Procstarter_lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, so the bodies may use root without
        // checking it for null.
        if (!Private_root::available()) {
            NX_SKIP_MISSING("root and mount namespaces");
        }
        root = std::make_unique<Private_root>(oz::plk::partition::adaptive_host);
        root->install_fake("/usr/bin/netmgmtd");
        root->write("/data/target/etc/adaptive/ara_UdpNm/yrd_udpnm_telm1_sys01.json", "{}");
    }
    // A pointer, because the root may be built only after the check above: its constructor already
    // touches the disk and binds a socket.
    std::unique_ptr<Private_root> root;
};

TEST_F(Procstarter_lifecycle, ReadyWithinTheWaitIsReportedOnce)
{
    // Half a second is late enough to make the launcher wait and early enough to be within its
    // limit.
    root->configure_fake("netmgmtd", "ready_delay_ms=500\n");
    auto procstarter = root->start({"3"});
    ASSERT_TRUE(root->wait_for_ready_report()) << procstarter->errors();
    procstarter->kill(SIGTERM);
    ASSERT_TRUE(procstarter->wait_for_exit(10s));
    EXPECT_TRUE(procstarter->exited_with(0));
    // Asked again after the launcher's end: the wait above is content with one report or more, and
    // only this shows that no second one followed.
    EXPECT_EQ(root->ready_reports(), 1);
}

TEST_F(Procstarter_lifecycle, LateDaemonFailsTheStartWithoutReadinessReport)
{
    // Beyond the launcher's wait, so the daemon's report would come too late.
    root->configure_fake("netmgmtd", "ready_delay_ms=2500\n");
    const auto start = std::chrono::steady_clock::now();
    auto procstarter = root->start({"3"});
    ASSERT_TRUE(procstarter->wait_for_exit(15s));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(procstarter->exited_with(1));
    // A lower bound: the launcher must have waited for the daemon, not failed at once. It lies
    // well below the daemon's 2.5 s.
    EXPECT_GE(took, 1400ms);
    EXPECT_EQ(root->ready_reports(), 0);
    EXPECT_NE(procstarter->errors().find("[LS_UPDNM]: udpnm-daemon-1-container is not ready reached time out"),
              std::string::npos);
    // The daemon did start; the failed launch must end it with SIGTERM and leave no process
    // behind.
    const auto records = root->records("netmgmtd");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].signals, std::vector<int>{SIGTERM});
    EXPECT_FALSE(process_exists(records[0].pid));
}

// A SIGTERM meets the start while it waits for the daemon's readiness: the
// wait goes on (signals do not cut it short), the readiness is reported
// once, and then the stop comes at once: the daemon is signalled and gone,
// the launcher ends with 0.
TEST_F(Procstarter_lifecycle, SigtermDuringTheReadinessWaitStopsOnceTheStartIsDone)
{
    // Ready only once the signal has come, however slowly the test sees
    // the daemon start.
    const std::string gate = "/run/adaptive/fake/netmgmtd_report";
    // The gate is a path inside the root, as the daemon sees it; write() below turns the same
    // string into the host path.
    root->configure_fake("netmgmtd", "ready_when=" + gate + "\n");
    auto procstarter = root->start({"3"});
    // The daemon's record shows that the launcher has started it. A signal sent earlier could meet
    // the launcher before the part under test.
    ASSERT_TRUE(nx::testing::eventually([&] { return root->records("netmgmtd").size() == 1; }, 10s))
        << procstarter->errors();
    EXPECT_EQ(root->ready_reports(), 0) << "the daemon was ready before the signal came";
    // The signal goes first and the gate opens second. The other way round, the start could be
    // over before the signal arrives, and the test would check an ordinary stop.
    procstarter->kill(SIGTERM);
    root->write(gate, "");
    ASSERT_TRUE(procstarter->wait_for_exit(10s));
    EXPECT_TRUE(procstarter->exited_with(0)) << procstarter->errors();
    EXPECT_EQ(root->ready_reports(), 1);
    const auto records = root->records("netmgmtd");
    ASSERT_EQ(records.size(), 1u);
    // Only the first signal is fixed, and it must be there: front() on an empty list is undefined,
    // but the check before it merely records a failure and goes on.
    EXPECT_FALSE(records[0].signals.empty());
    EXPECT_EQ(records[0].signals.front(), SIGTERM);
    EXPECT_FALSE(process_exists(records[0].pid));
}

// The health manager too fails the start when it does not report in time
// (on the emulator's partition, where no watchdog device is probed).
TEST(Procstarter_health_manager, SilentHealthManagerFailsTheStart)
{
    SKIP_WITHOUT_PRIVATE_ROOT();
    Private_root root(oz::plk::partition::emulator_host);
    root.install_fake("/usr/bin/healthd");
    // With -1 the fake never reports, so the launcher's wait runs out.
    root.configure_fake("healthd", "ready_delay_ms=-1\n");
    auto procstarter = root.start({"2"});
    ASSERT_TRUE(procstarter->wait_for_exit(15s));
    EXPECT_TRUE(procstarter->exited_with(1));
    EXPECT_EQ(root.ready_reports(), 0);
    EXPECT_NE(procstarter->errors().find("[LS_PHM]: phm_daemon is not ready"), std::string::npos)
        << procstarter->errors();
    const auto records = root.records("healthd");
    // One record shows that the health manager was started and then cleared away, not that it
    // failed to start.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(process_exists(records[0].pid));
}

// A watchdog device that opens (the root's own file, never the machine's
// device): the health manager gets no "--dummy_watchdog", and the probe
// leaves the magic close character.
TEST(Procstarter_health_manager, AWorkingWatchdogDeviceIsProbedOnce)
{
    SKIP_WITHOUT_PRIVATE_ROOT();
    Private_root root(oz::plk::partition::adaptive_host);
    root.install_fake("/usr/bin/healthd");
    // The root's /dev is read-only: the device is a link to a file in its
    // writable /run.
    root.write("/run/adaptive/fake/watchdog", "");
    // Written only so that the root gets a dev folder: write() makes the folders on the way,
    // create_symlink() does not.
    root.write("/dev/.made", "");
    // The target is a path inside the root and is resolved there by the launcher. Followed from
    // the test's side it would lead to the machine's own /run.
    std::filesystem::create_symlink("/run/adaptive/fake/watchdog", root.path("/dev/watchdog"));
    auto procstarter = root.start({"2"});
    ASSERT_TRUE(root.wait_for_ready_report()) << procstarter->errors();
    std::vector<Daemon_record> records;
    ASSERT_TRUE(nx::testing::eventually([&] { return (records = root.records("healthd")).size() == 1; }));
    EXPECT_EQ(records[0].argv, (Strings{"/usr/bin/healthd", "--autostart"}));
    // Read by the file's host path and not through the link, which would lead out of the root
    // here.
    EXPECT_EQ(nx::testing::read_file(root.path("/run/adaptive/fake/watchdog")), "V");
    procstarter->kill(SIGTERM);
    ASSERT_TRUE(procstarter->wait_for_exit(10s));
    EXPECT_TRUE(procstarter->exited_with(0)) << procstarter->errors();
    records = root.records("healthd");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].signals, std::vector<int>{SIGTERM});
    EXPECT_FALSE(process_exists(records[0].pid));
}

// The fake records SIGTERM but does not end on it, so the launcher has to use force. The stop
// still counts as orderly: the exit code is 0.
TEST_F(Procstarter_lifecycle, DaemonIgnoringSigtermGetsSigkillOnlyAfterTheGrace)
{
    root->configure_fake("netmgmtd", "ignore_term=1\n");
    auto procstarter = root->start({"3"});
    ASSERT_TRUE(root->wait_for_ready_report()) << procstarter->errors();
    const auto stop_start = std::chrono::steady_clock::now();
    procstarter->kill(SIGTERM);
    ASSERT_TRUE(procstarter->wait_for_exit(15s));
    const auto took = std::chrono::steady_clock::now() - stop_start;
    EXPECT_TRUE(procstarter->exited_with(0));
    // The lower bound shows that the daemon was given time before the SIGKILL, the upper one that
    // the launcher does not wait on without end.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 6s);
    const auto records = root->records("netmgmtd");
    ASSERT_EQ(records.size(), 1u);
    // SIGKILL cannot be trapped, so the fake never records it; the list stays at the one SIGTERM
    // although the daemon was killed.
    EXPECT_EQ(records[0].signals, std::vector<int>{SIGTERM});
    EXPECT_FALSE(process_exists(records[0].pid));
}

TEST_F(Procstarter_lifecycle, ForeignProcessCannotReportReadiness)
{
    // The daemon itself stays silent, so a readiness report could only come from believing the
    // stranger.
    root->configure_fake("netmgmtd", "ready_delay_ms=-1\n");
    auto procstarter = root->start({"3"});
    const std::string socket_path = root->path("/run/adaptive/ara_UdpNm/udpnm-daemon-1-container");
    // The launcher makes the socket some time after its start; a datagram sent before that would
    // fail for want of a socket and prove nothing about the sender.
    ASSERT_TRUE(nx::testing::eventually([&] { return std::filesystem::exists(socket_path); }, 10s));
    const auto send_ready = [&socket_path] {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
        // Seven bytes are the text without its closing null. A datagram goes whole or not at all,
        // so 7 means it was accepted into the socket, not that the launcher believed it.
        const auto sent = ::sendto(fd, "READY=1", 7, 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        ::close(fd);
        return sent == 7;
    };
    // Another user may not write to the socket at all.
    EXPECT_EQ(nx::testing::run_as_nobody(send_ready), 1);
    // Root may, but is not one of the started daemons.
    EXPECT_TRUE(send_ready());
    // The launcher runs into its time limit in spite of root's datagram, and its message shows
    // that it read the datagram and turned the sender down.
    ASSERT_TRUE(procstarter->wait_for_exit(15s));
    EXPECT_TRUE(procstarter->exited_with(1));
    EXPECT_EQ(root->ready_reports(), 0);
    EXPECT_NE(procstarter->errors().find("not started here"), std::string::npos) << procstarter->errors();
}

TEST_F(Procstarter_lifecycle, HousekeepingPartitionStartsNoNetworkManagementButStaysUp)
{
    // A root of its own for the other partition; from the fixture this test uses only the check
    // that roots can be made.
    Private_root housekeeping(oz::plk::partition::housekeeping_host);
    housekeeping.install_fake("/usr/bin/netmgmtd");
    // The partition's configuration file is there, so a start without a daemon is due to the
    // partition and not to a missing file.
    housekeeping.write("/data/target/etc/adaptive/ara_UdpNm/yrd_udpnm.json", "{}");
    auto procstarter = housekeeping.start({"3"});
    ASSERT_TRUE(housekeeping.wait_for_ready_report()) << procstarter->errors();
    // Looked at only after the readiness report, when the start is over: before it, empty records
    // could just mean too early.
    EXPECT_TRUE(housekeeping.records("netmgmtd").empty());
    procstarter->kill(SIGTERM);
    ASSERT_TRUE(procstarter->wait_for_exit(10s));
    EXPECT_TRUE(procstarter->exited_with(0));
}

// A daemon that ends by itself ends the container with a failure, so that
// the service manager's restart policy applies.
TEST_F(Procstarter_lifecycle, ExitOfOneBridgeDaemonStopsTheOther)
{
    Private_root housekeeping(oz::plk::partition::housekeeping_host);
    housekeeping.install_fake("/usr/bin/svcbrokerd");
    // Both daemons read the same settings, and the argument tells them apart: only the one with
    // eth0.4 on its command line ends, after 300 ms.
    housekeeping.configure_fake("svcbrokerd", "exit_after_ms=300\nexit_if_argument=eth0.4\n");
    auto procstarter = housekeeping.start({"99"});
    ASSERT_TRUE(procstarter->wait_for_exit(15s)) << procstarter->errors();
    EXPECT_TRUE(procstarter->exited_with(1)) << procstarter->errors();
    const auto records = housekeeping.records("svcbrokerd");
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        // The daemon that ended by itself must have had no signal, the other exactly one SIGTERM.
        // With records for eth0.3 and eth0.4, the expected lists are {SIGTERM} and {}.
        const bool second = std::find(record.argv.begin(), record.argv.end(), "eth0.4") != record.argv.end();
        EXPECT_EQ(record.signals, second ? std::vector<int>{} : std::vector<int>{SIGTERM});
        EXPECT_FALSE(process_exists(record.pid));
    }
}

TEST_F(Procstarter_lifecycle, KilledDaemonEndsTheContainerWithAFailure)
{
    // The fixture installs only the network management daemon; type 0 needs this one.
    root->install_fake("/usr/bin/svcbrokerd");
    auto procstarter = root->start({"0"});
    ASSERT_TRUE(root->wait_for_ready_report()) << procstarter->errors();
    std::vector<Daemon_record> records;
    ASSERT_TRUE(nx::testing::eventually([&] { return (records = root->records("svcbrokerd")).size() == 1; }));
    // The recorded pid is valid out here too, because the root has a mount namespace of its own
    // but no pid namespace.
    ASSERT_EQ(::kill(records[0].pid, SIGKILL), 0);
    ASSERT_TRUE(procstarter->wait_for_exit(15s));
    EXPECT_TRUE(procstarter->exited_with(1)) << procstarter->errors();
}

// The stop and child signals are taken on the main thread only: every
// other thread (the log library's, a daemon's waiter) holds them back, so
// that a SIGTERM to the container never runs its handler on a thread that
// is joined among the exit handlers.
TEST_F(Procstarter_lifecycle, OnlyTheMainThreadTakesTheStopAndChildSignals)
{
    auto procstarter = root->start({"3"});
    ASSERT_TRUE(root->wait_for_ready_report()) << procstarter->errors();
    std::vector<Daemon_record> records;
    ASSERT_TRUE(nx::testing::eventually([&] { return (records = root->records("netmgmtd")).size() == 1; }));
    // The daemon's parent is the launcher, and its task folder has one entry per thread, named by
    // thread id.
    const std::string tasks = "/proc/" + std::to_string(records[0].parent) + "/task";
    std::size_t others = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        unsigned long long blocked = 0;
        for (const auto& line : nx::testing::split(nx::testing::read_file(task.path().string() + "/status"))) {
            if (line.starts_with("SigBlk:")) {
                // The mask follows the seven characters of "SigBlk:" as hexadecimal text; stoull
                // skips the tab between them.
                blocked = std::stoull(line.substr(7), nullptr, 16);
            }
        }
        // On Linux the main thread's id equals the process id.
        const bool main_thread = task.path().filename() == std::to_string(records[0].parent);
        others += main_thread ? 0 : 1;
        for (const int signal : {SIGTERM, SIGINT, SIGCHLD}) {
            // Signal n is bit n - 1 of the mask: SIGINT (2) is 0x2, SIGTERM (15) is 0x4000 and
            // SIGCHLD (17) is 0x10000. A thread that blocks all three has the bits 0x14002 set; on
            // the main thread they must be clear.
            EXPECT_EQ((blocked >> (signal - 1) & 1U) != 0, !main_thread)
                << "thread " << task.path().filename() << " " << nx::testing::read_file(task.path().string() + "/comm")
                << "signal " << signal;
        }
    }
    // Without other threads the loop would have checked the main thread alone and passed for
    // nothing.
    EXPECT_GE(others, 2U) << "the log library's threads and the daemon's waiter";
    procstarter->kill(SIGTERM);
    ASSERT_TRUE(procstarter->wait_for_exit(10s));
    EXPECT_TRUE(procstarter->exited_with(0));
}

// Under strace: programs started and signals sent, with their targets.
TEST_F(Procstarter_lifecycle, StraceShowsOnlyOwnPidsSignalledAndSigkillAfterTheGrace)
{
    const std::string strace = nx::testing::find_program("strace");
    if (strace.empty()) {
        NX_SKIP_MISSING("strace is not installed");
    }
    root->configure_fake("netmgmtd", "ignore_term=1\n");
    // strace runs inside the root, so its output path is an inner one, read below by the host
    // path. It follows child processes (-f), and "signal=none" leaves the lines about delivered
    // signals out, so that only calls remain.
    auto traced = root->start(
        {"3"},
        {strace, "-f", "-tt", "-o", "/run/adaptive/fake/strace.out", "-e", "trace=execve,kill", "-e", "signal=none"});
    ASSERT_TRUE(root->wait_for_ready_report()) << traced->errors();
    std::vector<Daemon_record> records;
    ASSERT_TRUE(nx::testing::eventually([&] { return (records = root->records("netmgmtd")).size() == 1; }));
    // Sent to the daemon's parent, the launcher: the process that start() returned is strace here.
    ASSERT_EQ(::kill(records[0].parent, SIGTERM), 0);
    // The grace is 3 s; under strace on a loaded machine the rest may take
    // long, so the bound is the test kit's usual 30 s.
    ASSERT_TRUE(traced->wait_for_exit(30s));

    const auto trace = nx::testing::read_file(root->path("/run/adaptive/fake/strace.out"));
    const std::string daemon = std::to_string(records[0].pid);
    int execs = 0;
    std::vector<std::string> kills;
    for (const auto& line : nx::testing::split(trace)) {
        // Only a successful execve ends in "= 0"; a failed attempt does not count as a start.
        if (line.find("execve(\"/usr/bin/netmgmtd\"") != std::string::npos && line.find("= 0") != std::string::npos) {
            ++execs;
        }
        const auto call = line.find(" kill(");
        if (call != std::string::npos && line.find("<unfinished") == std::string::npos) {
            // Cut after the blank, so that the text begins with "kill(" and its target can be
            // compared below.
            kills.push_back(line.substr(call + 1));
        }
    }
    EXPECT_EQ(execs, 1) << trace;
    // Two calls in all: the launcher signals nobody but the daemon, first with SIGTERM and then
    // with SIGKILL, and does not probe a pid with signal 0 either.
    ASSERT_EQ(kills.size(), 2u) << trace;
    EXPECT_TRUE(kills[0].starts_with("kill(" + daemon + ", SIGTERM)")) << trace;
    EXPECT_TRUE(kills[1].starts_with("kill(" + daemon + ", SIGKILL)")) << trace;
    // No program of that name was started to stop the daemons; it would show up among the traced
    // execve calls.
    EXPECT_EQ(trace.find("killall"), std::string::npos);
}

} // namespace
