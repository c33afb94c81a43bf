// healthd as a real process in a private mount namespace (its socket folder
// is fixed), with a test notify socket; with the real execmand and the
// systemctl stand-in, a supervised application on libhealthcli that stops
// reporting and gets restarted.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "ara/exec/state_client.h"
#include "ara/phm/health_channel.h"
#include "ara/phm/ipc/socket_paths.h"
#include "ara/phm/phm_callback_client.h"
#include "ara/phm/phm_client.h"
#include "ara/phm/supervision_entity.h"
#include "execmand_rig.h"
#include "healthd_rig.h"
#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "private_run_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ara::phm::test::action_rule;
using ara::phm::test::alive_manifest;
using ara::phm::test::Healthd;

// The pipe the log daemon would read: what healthd logs in remote mode,
// as raw bytes, whose text payloads are searched.
class Log_daemon_pipe {
public:
    // The reading end is opened here, so an object of this class has to exist before healthd
    // starts: a process that opens a FIFO for writing without blocking gets ENXIO while nobody has
    // it open for reading.
    explicit Log_daemon_pipe(const std::string& path)
    {
        ::mkfifo(path.c_str(), 0600);
        // O_NONBLOCK lets the open return although no writer is there yet, and makes later reads
        // return at once when the pipe is empty. O_CLOEXEC keeps the descriptor out of programs
        // that are executed from here.
        m_descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~Log_daemon_pipe()
    {
        // A failed open leaves -1 in the descriptor; then there is nothing to close.
        if (m_descriptor != -1) {
            ::close(m_descriptor);
        }
    }
    // Moves what waits in the pipe into m_bytes and never blocks. The searches below look only at
    // bytes already moved, so a caller that waits for a line has to call this again before each
    // look.
    void read_available()
    {
        char buffer[4096];
        // The loop ends at 0, when no process has the pipe open for writing, and at -1, when
        // nothing waits or the read fails. With 5000 bytes waiting, for example, a read of 4096
        // and one of 904 are appended and a third one ends the loop.
        for (ssize_t count; (count = ::read(m_descriptor, buffer, sizeof(buffer))) > 0;) {
            m_bytes.append(buffer, static_cast<std::size_t>(count));
        }
    }
    // Gives the offset of the first match since the pipe was opened, or npos. As bytes are only
    // ever appended, two offsets tell which of two lines was logged first.
    std::size_t find(const std::string& text) const { return m_bytes.find(text); }
    std::size_t count(const std::string& text) const { return nx::testing::occurrences(m_bytes, text); }
    const std::string& bytes() const { return m_bytes; }

private:
    // Owned by this object and closed by its destructor.
    int m_descriptor = -1;
    // Grows from the first read on and is never trimmed, so a text cut in two by a read boundary
    // is still found, and counts are totals since the start.
    std::string m_bytes;
};

// Leaves the enclosing lambda with the reason as its result, which the fatal assertions of gtest
// cannot do, as they need a function that returns void. The text is evaluated only on failure, so
// messages built from process output show the state at that moment. The lambdas have a deduced
// return type, so their last statement must return a std::string as well, not a bare "".
#define CHECK_OR_RETURN(condition, text)                                                                             \
    if (!(condition)) {                                                                                              \
        return std::string(text);                                                                                    \
    }

// Turns the result of a scenario into a test result: no outcome at all skips the test, an empty
// string passes, and any other text is the reason of the failure. The tests call this as their
// last statement, so leaving this function also ends the test.
void expect_scenario(const std::function<std::string()>& scenario)
{
    const auto outcome = ara::phm::test::run_with_private_run_folder(scenario);
    if (!outcome) {
        // The outcome is dereferenced below, so this branch must leave the function when there is
        // none.
        NX_SKIP_MISSING("a private mount namespace");
    }
    // Comparing with "" rather than testing for emptiness makes gtest print the reason.
    EXPECT_EQ(*outcome, "");
}

TEST(Healthd_process, ReadyQuicklyWithoutExecutionManagerThenEndsOnSigterm)
{
    expect_scenario([] {
        // The second file is valid JSON without an application in it; healthd is expected to
        // become ready all the same.
        Healthd healthd({{"a.json", alive_manifest("A", "[]")}, {"empty.json", "{}"}}, 300);
        // Made before healthd starts, so that the FIFO and its reader are there for the first
        // lines logged.
        Log_daemon_pipe log_pipe(healthd.file("dlt"));
        healthd.start({"-a", "-d"});
        const auto ready = healthd.ready_after();
        // The lower bound catches a negative time, which stands for no READY=1 at all; without it
        // that case would pass as very quick.
        CHECK_OR_RETURN(ready >= 0ms && ready < 1500ms, "READY=1 after " + std::to_string(ready.count()) + " ms");
        struct stat status{};
        const std::string socket = ara::phm::ipc::socket_directory + ara::phm::ipc::health_socket_name;
        // The mask drops the file type, which st_mode holds as well: a socket with mode 0660 has
        // st_mode 0140660, and only the last three octal digits are compared.
        CHECK_OR_RETURN(::stat(socket.c_str(), &status) == 0 && (status.st_mode & 0777) == 0660,
                        "health socket is not 0660");
        // The time-out stops the refresh for good: the hardware watchdog
        // would now reset the platform. Read from the log daemon's pipe, as
        // the second line is at level info, which stays off standard error.
        CHECK_OR_RETURN(nx::testing::eventually([&] {
                            // Read on each poll, as the lines arrive while this waits.
                            log_pipe.read_available();
                            const auto timed_out = log_pipe.find(
                                "EM connection timed out, PHM not functional. Initiating restart with watchdog.");
                            const auto stopped = log_pipe.find("Stopped refreshing the watchdog!");
                            // Both lines must be there before the offsets are compared. npos is
                            // the largest value of its type, so with the first line found and the
                            // second still missing, the comparison alone would already hold.
                            return timed_out != std::string::npos && stopped != std::string::npos &&
                                   timed_out < stopped;
                        }),
                        "no time-out line followed by the end of the refresh");
        // Still serving after the time-out.
        ara::phm::Phm_client client("A");
        ara::phm::HealthChannel channel(client);
        // Nothing in this scenario sets a mode, so 0 is the mode the channel starts with.
        CHECK_OR_RETURN(channel.GetChannelStatus(1) == 0, "channel query not answered");
        healthd.process().kill(SIGTERM);
        CHECK_OR_RETURN(healthd.process().wait_for_exit(5s), "still running after SIGTERM");
        // Tells a handled SIGTERM from a death by that signal: a process killed by it has no exit
        // code 0.
        CHECK_OR_RETURN(healthd.process().exited_with(0),
                        "exit code " + std::to_string(healthd.process().exit_code()));
        // Ended at once, yet nothing is left behind in the run folder.
        for (const auto& name : {ara::phm::ipc::health_socket_name, ara::phm::ipc::callback_socket_name}) {
            // lstat does not follow links, so a dangling link under this name would count as left
            // behind too.
            const std::string path = ara::phm::ipc::socket_directory + name;
            // Only ENOENT proves that the name is gone; a failure such as EACCES proves nothing.
            // errno is read right after the failed call, before anything else can change it.
            CHECK_OR_RETURN(::lstat(path.c_str(), &status) == -1 && errno == ENOENT, path + " left behind");
        }
        return std::string();
    });
}

TEST(Healthd_process, BadCommandLineAndMissingManifestFolder)
{
    expect_scenario([] {
        nx::testing::Child_process bad({HEALTHD_PATH, "-x", "-m", "/tmp/a.json"});
        // An exit status keeps only the low eight bits, so a process that ends with -1 is seen as
        // 255, and one that ends with -3 as 253, the code expected further down.
        CHECK_OR_RETURN(bad.wait_for_exit(10s) && bad.exit_code() == 255, "bad option not refused");
        CHECK_OR_RETURN(bad.errors().find("Incorrect parameters were passed to health manager.") != std::string::npos,
                        "no reason given: " + bad.errors());
        nx::testing::Temp_dir dir;
        // The configuration is complete and well formed apart from its manifest path, which names
        // a folder that was never made. This way the refusal can only be about that folder.
        dir.write("c.json", R"({"logging_enabled":true,"log_level":"info","watchdog_device":"/x",)"
                            R"("supervision_cycle_length":100,"watchdog_interval":30,"em_connection_timeout":100,)"
                            R"("application_manifest_path":")" +
                                dir.file("none") + "\"}");
        nx::testing::Child_process missing({HEALTHD_PATH, "-d", "-e", "-m", dir.file("c.json")});
        CHECK_OR_RETURN(missing.wait_for_exit(10s) && missing.exit_code() == 253, "missing folder not refused");
        // The path in the message ends in a slash although the configured one does not:
        // Directory_reader adds it, as its own test in rules_test.cpp shows.
        CHECK_OR_RETURN(missing.errors().find("Could not open directory '" + dir.file("none") + "/'") !=
                            std::string::npos,
                        "no reason given: " + missing.errors());
        return std::string();
    });
}

// Run by hand: healthd makes its socket folder when it is missing, and says
// on stderr before it arms a watchdog device (never with -d).
TEST(Healthd_process, MakesItsSocketFolderAndWarnsBeforeArmingTheWatchdog)
{
    expect_scenario([] {
        // Works on the private run folder of the scenario; outside of it this would delete the
        // socket folder of the machine that runs the test.
        std::filesystem::remove_all(ara::phm::ipc::socket_directory);
        const std::string warning = "healthd: Arming the watchdog /nonexistent: the machine resets once healthd "
                                    "stops refreshing it (it ends). Option -d runs without it.";
        {
            // The inner scope ends this healthd before the second one is made. Both would use the
            // same fixed socket folder.
            Healthd healthd({{"a.json", alive_manifest("A", "[]")}});
            healthd.start({"-d", "-e"});
            // The first start doubles as the check for the removed folder: being ready requires
            // that healthd made it again.
            CHECK_OR_RETURN(healthd.ready_after() >= 0ms, "not ready without its socket folder: " + healthd.errors());
            CHECK_OR_RETURN(nx::testing::exists(ara::phm::ipc::socket_directory + ara::phm::ipc::health_socket_name),
                            "no health socket");
            // Looked at once healthd is ready, when its start-up, where the warning would be
            // given, is over.
            CHECK_OR_RETURN(healthd.errors().find("Arming the watchdog") == std::string::npos,
                            "warned with -d: " + healthd.errors());
            healthd.process().kill(SIGTERM);
            CHECK_OR_RETURN(healthd.process().wait_for_exit(5s), "still running after SIGTERM");
        }
        Healthd healthd({{"a.json", alive_manifest("A", "[]")}});
        // Without -d this start goes for the watchdog device. It can run on any machine because
        // the configured path does not exist, so no real watchdog gets armed.
        healthd.start({"-e"});
        // The device of the test's configuration does not exist: the start
        // ends, after the warning.
        CHECK_OR_RETURN(healthd.process().wait_for_exit(10s), "still running with a missing watchdog device");
        const std::string errors = healthd.errors();
        const auto warned = errors.find(warning);
        const auto failed = errors.find("Unable to open (/nonexistent)");
        // The order matters to a person at the terminal: a warning given after the device was
        // opened would come too late. As above, both texts must be found before their offsets mean
        // anything.
        CHECK_OR_RETURN(warned != std::string::npos && failed != std::string::npos && warned < failed,
                        "no warning before the device was opened: " + errors);
        return std::string();
    });
}

TEST(Healthd_process, HealthModeTriggersCallbackToEveryListener)
{
    expect_scenario([] {
        // The condition holds once channel 1 is in mode 1, and its one action sends the callback
        // name "recover" to the listeners.
        const std::string rule = action_rule(
            R"({"Expression_type":"Mode_condition","Condition_type":"equal","Health_channel_id":1,"Reference_value":1})",
            R"([{"Type":"Callback","Order":1,"Callback_function":"recover"}])");
        Healthd healthd({{"a.json", alive_manifest("A", rule)}});
        healthd.start({"-a", "-d", "-e"});
        CHECK_OR_RETURN(healthd.ready_after() >= 0ms, "not ready");
        const std::string callback_socket = ara::phm::ipc::socket_directory + ara::phm::ipc::callback_socket_name;
        // An independent listener in python3 and the library's client.
        nx::testing::Child_process python(
            {ara::exec::test::python(), "-c",
             "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\nprint('connected',flush=True)\n"
             "d=b''\nwhile not d.endswith(b'\\x0c'):\n  d+=s.recv(64)\nprint(repr(d),flush=True)\n",
             callback_socket});
        // The script prints this only after its connect returned, so from here on healthd has the
        // connection at least in its queue.
        CHECK_OR_RETURN(python.wait_for_output("connected"), "python listener did not connect");
        ara::phm::PhmCallbackClient listener(callback_socket);
        // Atomic because the client runs asynchronously: the callback adds to it while this thread
        // polls it.
        std::atomic<int> calls{0};
        // Registered before Run, so no callback can arrive while its name is still unknown to the
        // client.
        listener.RegisterCallback("recover", [&] { ++calls; });
        CHECK_OR_RETURN(listener.Run(ara::phm::RunMode::kAsynchronous), "callback client did not run");
        // connect succeeds as soon as the kernel has queued the connection, before healthd accepts
        // it. A callback sent in that gap would have missed a listener.
        std::this_thread::sleep_for(300ms); // both accepted at the next cycles
        ara::phm::Phm_client client("A");
        ara::phm::HealthChannel channel(client);
        // The first argument is the channel and the second the mode; this makes the condition of
        // the rule true.
        channel.SetHealthMode(1, 1);
        CHECK_OR_RETURN(nx::testing::eventually([&] { return calls.load() == 1; }), "callback client got nothing");
        // On the socket a callback is its name followed by one byte 0x0c, with no length in front.
        // The script therefore collects pieces until that byte comes, as a stream may deliver a
        // message in parts.
        CHECK_OR_RETURN(python.wait_for_output("b'recover\\x0c'"), "python got: " + python.output());
        // calls is declared after listener and so is destroyed before it. The client has to be
        // stopped while the counter its callback refers to still exists.
        listener.Stop();
        return std::string();
    });
}

// The supervised application stops reporting; healthd asks the real
// execmand for exactly one restart and execmand restarts it.
TEST(Healthd_process, MissedAliveRestartsTheApplicationThroughExecmand)
{
    // Checked in the test body, before the scenario starts any process. With a real systemctl the
    // restart asked for here would act on the units of the machine.
    if (!ara::exec::test::systemctl_is_the_stand_in()) {
        NX_SKIP_BY_DESIGN("refusing to ask for a restart through a real systemctl (the stand-in is not built)");
    }
    expect_scenario([] {
        ara::exec::test::Execmand_rig rig;
        // The application watches itself: the rule belongs to app_a and asks whether app_a is
        // stopped. RESTART names no instance, so it goes to the application that owns the rule.
        const std::string rule = action_rule(
            R"({"Expression_type":"Mode_condition","Condition_type":"isStopped","Instance_id":"app_a"})",
            R"([{"Type":"Application_control","Order":1,"Control_type":"RESTART"}])");
        // The name app_a ties three things together: the instance in this manifest, the
        // application known to execmand and the unit that systemctl starts. They have to stay
        // equal for the restart to reach the process.
        Healthd healthd({{"app_a.json", alive_manifest("app_a", rule)}});
        healthd.start({"-d"});
        CHECK_OR_RETURN(healthd.ready_after() >= 0ms, "healthd not ready");
        rig.write_machine(ara::exec::test::Machine{});
        rig.write_apps("apps.json", {{"app_a", {"MachineState/Running"}}});
        // exec replaces the shell, so the application keeps the process id that was started, and
        // signals reach it directly. Both runs get the same file path, so what the first run
        // leaves there is still there for the second.
        rig.add_unit("app_a", std::string("#!/bin/sh\nexec ") + HEALTHD_TEST_APP_PATH + " '" +
                                  rig.dir().file("first-run-done") + "'\n");
        // healthd already runs at this point. It is the recovery client that execmand waits for,
        // so being ready here also means that the two are connected.
        rig.start({"--wait-recovery-client"});
        CHECK_OR_RETURN(rig.wait_ready(), "execmand not ready: " + rig.process().output());
        ara::exec::StateClient state;
        // The application belongs to MachineState/Running, so this request leads to its first
        // start.
        CHECK_OR_RETURN(state.SetState("MachineState", "Running") == ara::exec::StateReturnType::kSuccess,
                        "MachineState not set");
        // Counts the start commands that reached systemctl: one for the state change and one for
        // the restart, hence the 2 below.
        const auto starts = [&] { return nx::testing::occurrences(rig.calls(), "start -- app_a"); };
        // At least 2, not exactly 2, so that an extra restart cannot make this wait run into its
        // time-out; the exact number is checked after the pause.
        CHECK_OR_RETURN(nx::testing::eventually([&] { return starts() >= 2; }),
                        "no restart; calls: " + rig.calls() + "\nexecmand: " + rig.process().output() +
                            "\nhealthd: " + healthd.errors());
        // The new process keeps reporting: no second restart.
        std::this_thread::sleep_for(2s);
        CHECK_OR_RETURN(starts() == 2, "restarted more than once: " + rig.calls());
        healthd.process().kill(SIGTERM);
        CHECK_OR_RETURN(healthd.process().wait_for_exit(5s) && healthd.process().exited_with(0), "healthd exit");
        return std::string();
    });
}

// execmand restarts under healthd: healthd connects and subscribes again,
// and a missed alive after that still restarts the application.
TEST(Healthd_process, ReconnectsAfterExecmandRestartsAndStillRecovers)
{
    if (!ara::exec::test::systemctl_is_the_stand_in()) {
        NX_SKIP_BY_DESIGN("refusing to ask for a restart through a real systemctl (the stand-in is not built)");
    }
    expect_scenario([] {
        ara::exec::test::Execmand_rig rig;
        const std::string rule = action_rule(
            R"({"Expression_type":"Mode_condition","Condition_type":"isStopped","Instance_id":"app_a"})",
            R"([{"Type":"Application_control","Order":1,"Control_type":"RESTART"}])");
        Healthd healthd({{"app_a.json", alive_manifest("app_a", rule)}});
        // Kept for the whole scenario, because the connection and its loss are told from log
        // lines.
        Log_daemon_pipe log_pipe(healthd.file("dlt"));
        healthd.start({"-d"});
        CHECK_OR_RETURN(healthd.ready_after() >= 0ms, "healthd not ready");
        rig.write_machine(ara::exec::test::Machine{});
        rig.write_apps("apps.json", {{"app_a", {"MachineState/Running"}}});
        rig.add_unit("app_a", std::string("#!/bin/sh\nexec ") + HEALTHD_TEST_APP_PATH + " '" +
                                  rig.dir().file("first-run-done") + "'\n");
        // Gives the total since healthd started, not the number of open connections. The first
        // connection stays counted after it is lost, so a reconnection shows as 2.
        const auto connections = [&] {
            log_pipe.read_available();
            return log_pipe.count("Connected to EM.");
        };
        rig.start({"--wait-recovery-client"});
        CHECK_OR_RETURN(rig.wait_ready(), "execmand not ready: " + rig.process().output());
        // The first connection has to be seen before execmand is stopped; otherwise the count of 2
        // below would not prove a reconnection.
        CHECK_OR_RETURN(nx::testing::eventually([&] { return connections() >= 1; }), "no connection: " + log_pipe.bytes());
        CHECK_OR_RETURN(rig.stop() == 0, "execmand stop: " + rig.process().output());
        // healthd keeps running meanwhile: this is a new execmand process under the same rig, with
        // the same machine, applications and units.
        rig.start({"--wait-recovery-client"});
        // Ready only once a recovery client connected: healthd's new one.
        CHECK_OR_RETURN(rig.wait_ready(), "execmand not ready again: " + rig.process().output() +
                                              "\nhealthd: " + healthd.errors());
        CHECK_OR_RETURN(nx::testing::eventually([&] { return connections() >= 2; }),
                        "no reconnection: " + log_pipe.bytes());
        ara::exec::StateClient state;
        CHECK_OR_RETURN(state.SetState("MachineState", "Running") == ara::exec::StateReturnType::kSuccess,
                        "MachineState not set");
        // MachineState/Running is first asked for after the reconnection, so both starts come from
        // the second execmand, and the restart must have gone over the new connection.
        const auto starts = [&] { return nx::testing::occurrences(rig.calls(), "start -- app_a"); };
        CHECK_OR_RETURN(nx::testing::eventually([&] { return starts() >= 2; }),
                        "no restart after the reconnection; calls: " + rig.calls() +
                            "\nexecmand: " + rig.process().output() + "\nhealthd: " + healthd.errors());
        // Takes in what was logged since the last count, so that the search and the failure
        // message see all of it.
        log_pipe.read_available();
        CHECK_OR_RETURN(log_pipe.find("Connection to EM lost") != std::string::npos,
                        "the loss was not logged: " + log_pipe.bytes());
        healthd.process().kill(SIGTERM);
        CHECK_OR_RETURN(healthd.process().wait_for_exit(5s) && healthd.process().exited_with(0), "healthd exit");
        return std::string();
    });
}

TEST(Healthd_process, DeadlineAndLogicalViolationsStopTheirApplications)
{
    expect_scenario([] {
        // With a minimum of 0, two checkpoints reported directly after each other are within the
        // limits, and only a late or missing stop can violate this supervision.
        const std::string deadline =
            R"({"Application":{"Instance_id":"D","Expired_supervision_cycle_tolerance":0,"Health_channels":[],"Rules":[],)"
            R"("Supervision_entities":[{"Supervision_entity_id":1,"Deadline_supervisions":[{"Start_checkpoint_id":1,)"
            R"("Stop_checkpoint_id":2,"Deadline_max":50000,"Deadline_min":0}]}]}})";
        // The one allowed path is 10, 11, 12. There is no transition from 10 to 12, which the
        // second round uses.
        const std::string logical =
            R"({"Application":{"Instance_id":"L","Expired_supervision_cycle_tolerance":0,"Health_channels":[],"Rules":[],)"
            R"("Supervision_entities":[{"Supervision_entity_id":2,"Logical_supervisions":[{"Initial_checkpoint_ids":[10],)"
            R"("Final_checkpoint_ids":[12],"Transitions":[{"Source_checkpoint_id":10,"Destination_checkpoint_id":11},)"
            R"({"Source_checkpoint_id":11,"Destination_checkpoint_id":12}]}]}]}})";
        // Both applications have an empty rule list, so the states seen below come from
        // supervision alone and no action is asked for.
        Healthd healthd({{"d.json", deadline}, {"l.json", logical}});
        healthd.start({"-a", "-d", "-e"});
        CHECK_OR_RETURN(healthd.ready_after() >= 0ms, "not ready");
        ara::phm::Phm_client d_client("D");
        ara::phm::SupervisionEntity d(d_client);
        ara::phm::HealthChannel d_channel(d_client);
        ara::phm::Phm_client l_client("L");
        ara::phm::SupervisionEntity l(l_client);
        ara::phm::HealthChannel l_channel(l_client);
        // A correct sequence and a fast enough measurement first.
        for (const std::uint16_t checkpoint : {10, 11, 12}) {
            // Ends at the final checkpoint 12, so the 10 reported in the second round begins a new
            // pass and is no violation by itself.
            l.CheckpointReached(2, checkpoint);
        }
        d.CheckpointReached(1, 1);
        d.CheckpointReached(1, 2);
        std::this_thread::sleep_for(400ms);
        // Both must be Ok before the violations are made; otherwise a kStopped seen later could
        // stem from the correct round.
        CHECK_OR_RETURN(d_channel.GetGlobalSupervisionStatus("D") == ara::phm::ApplicationStatus::kOk, "D not Ok");
        CHECK_OR_RETURN(l_channel.GetGlobalSupervisionStatus("L") == ara::phm::ApplicationStatus::kOk, "L not Ok");
        // Then a measurement far over its maximum and a skipped step.
        d.CheckpointReached(1, 1);
        l.CheckpointReached(2, 10);
        // The skipped step is seen here: 12 follows 10, while the only transition out of 10 leads
        // to 11.
        l.CheckpointReached(2, 12);
        // The second measurement of D has a start checkpoint but never a stop one, so healthd has
        // to notice the overrun by itself as time passes.
        CHECK_OR_RETURN(nx::testing::eventually([&] {
                            return d_channel.GetGlobalSupervisionStatus("D") == ara::phm::ApplicationStatus::kStopped &&
                                l_channel.GetGlobalSupervisionStatus("L") == ara::phm::ApplicationStatus::kStopped;
                        }),
                        "violations not seen");
        // The two levels have their own states: the supervised entity is expired, while the
        // application it belongs to is stopped.
        CHECK_OR_RETURN(d.GetSupervisionStatus("D", 1) == ara::phm::SupervisionStatus::kExpired, "D entity");
        CHECK_OR_RETURN(l.GetSupervisionStatus("L", 2) == ara::phm::SupervisionStatus::kExpired, "L entity");
        return std::string();
    });
}

TEST(Healthd_process, HealthModeResetsThePlatformThroughExecmand)
{
    // Decided before the scenario: a real systemctl would carry out the reboot on the machine that
    // runs the test.
    if (!ara::exec::test::systemctl_is_the_stand_in()) {
        NX_SKIP_BY_DESIGN("refusing to ask for a reboot through a real systemctl");
    }
    expect_scenario([] {
        ara::exec::test::Execmand_rig rig;
        // The health mode is the trigger, so no application has to run or fail, and the list of
        // applications below stays empty.
        const std::string rule = action_rule(
            R"({"Expression_type":"Mode_condition","Condition_type":"equal","Health_channel_id":1,"Reference_value":1})",
            R"([{"Type":"Reset_platform_instance","Order":1,"Restart_type":"RESET-ECU"}])");
        Healthd healthd({{"a.json", alive_manifest("A", rule)}});
        healthd.start({"-a", "-d"});
        CHECK_OR_RETURN(healthd.ready_after() >= 0ms, "healthd not ready");
        rig.write_machine(ara::exec::test::Machine{});
        rig.write_apps("apps.json", {});
        rig.start({"--wait-recovery-client"});
        CHECK_OR_RETURN(rig.wait_ready(), "execmand not ready: " + rig.process().output());
        ara::phm::Phm_client client("A");
        ara::phm::HealthChannel channel(client);
        channel.SetHealthMode(1, 1);
        // Compares the whole record of requests, so a different or additional command would not
        // match.
        CHECK_OR_RETURN(nx::testing::eventually([&] { return rig.requests() == "--force reboot\n"; }),
                        "no reboot requested: " + rig.requests() + "\nexecmand: " + rig.process().output());
        // Once only, and healthd still answers.
        std::this_thread::sleep_for(500ms);
        // Checked again after the pause: the mode is still 1 and the condition still true, which
        // must not lead to another request.
        CHECK_OR_RETURN(rig.requests() == "--force reboot\n", "more requests: " + rig.requests());
        // 1 is the mode set above, so the answer also shows that healthd kept it after asking for
        // the reset.
        CHECK_OR_RETURN(channel.GetChannelStatus(1) == 1, "healthd does not answer");
        return std::string();
    });
}

} // namespace
