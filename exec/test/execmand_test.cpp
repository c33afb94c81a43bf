#include <fcntl.h>
#include <grp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ara/exec/messages.h"
#include "ara/exec/transport.h"
#include "execmand_rig.h"
#include "nx/testing/child_process.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace ara::exec::test {
namespace {

using namespace std::chrono_literals;

const char* const all_sockets[] = {state_client_socket, recovery_action_socket, process_notification_socket,
                                   application_client_socket, function_group_notification_socket};

std::string frame_text(std::uint32_t id, const std::string& rest = "") { return serialize_only_id(id) + rest; }

// Whether MachineState reaches `name` with its transition complete, asked
// on `state` until it does, for at most 20 s.
bool machine_state_complete(Client& state, const std::string& name)
{
    return nx::testing::eventually([&] {
        state.send(serialize(Message_get_phase_request{"MachineState"}));
        return state.next() == "1102\n" + name + "\n1\n";
    }, std::chrono::seconds(20));
}

class Execmand_test : public ::testing::Test {
protected:
    void start_with(const Machine& machine, const std::vector<App>& apps, const std::vector<std::string>& args = {})
    {
        rig.write_machine(machine);
        rig.write_apps("apps.json", apps);
        for (const auto& app : apps) {
            rig.add_unit(app.name, reporting_unit());
        }
        rig.start(args);
        ASSERT_TRUE(rig.wait_ready()) << rig.process().output();
    }

    Execmand_rig rig;
};

TEST_F(Execmand_test, is_ready_once_its_five_sockets_listen_and_stops_cleanly_on_sigterm)
{
    start_with(Machine{}, {});
    for (const auto* name : all_sockets) {
        struct stat info {};
        ASSERT_EQ(::stat(rig.socket(name).c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0660u) << name;
        EXPECT_EQ(info.st_gid, rig.group());
        EXPECT_EQ(info.st_uid, ::getuid());
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.stop(), 0);
    // Promptly, not after the loop's longest wait of 5 s (a sanitized
    // build on a loaded machine needs more than the usual fraction of a
    // second to exit).
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    for (const auto* name : all_sockets) {
        EXPECT_FALSE(nx::testing::exists(rig.socket(name))) << name;
    }
}

// SIGTERM at any moment of a busy loop: restart commands run and end
// (SIGCHLD), requests arrive, notifications go out. The stop ends the loop
// after its turn: status 0 within a bound, every socket file removed, and
// no failure of the loop reported (an interrupted wait or read is resumed).
TEST(Execmand_stop, sigterm_amid_restarts_and_requests_ends_the_loop_cleanly)
{
    const int rounds = nx::testing::rounds(5, 40);
    for (int round = 0; round < rounds; ++round) {
        Execmand_rig rig;
        rig.write_machine(Machine{});
        rig.write_apps("apps.json", {{"app_a", {"MachineState/Startup"}}, {"app_b", {"MachineState/Startup"}}});
        rig.add_unit("app_a", reporting_unit());
        rig.add_unit("app_b", reporting_unit());
        rig.start();
        ASSERT_TRUE(rig.wait_ready()) << rig.process().output();
        Client processes(rig.socket(process_notification_socket));
        processes.send(frame_text(3000));
        Client recovery(rig.socket(recovery_action_socket));
        Client state(rig.socket(state_client_socket));
        // Busy for a while that differs from round to round, so that the
        // signal falls into different steps of the loop.
        const auto busy_until = std::chrono::steady_clock::now() + (round % 5) * 30ms;
        do {
            recovery.send(serialize(Message_restart_process_request{"app_a"}));
            state.send(serialize(Message_get_state_request{"MachineState"}));
            ASSERT_EQ(recovery.next(), "100\n");
            ASSERT_EQ(state.next(), "1100\nStartup\n");
        } while (std::chrono::steady_clock::now() < busy_until);
        recovery.send(serialize(Message_restart_process_request{"app_b"}));
        state.send(serialize(Message_get_state_request{"MachineState"}));
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(rig.stop(), 0) << "round " << round << "\n" << rig.process().output();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 3s) << "round " << round;
        for (const auto* name : all_sockets) {
            EXPECT_FALSE(nx::testing::exists(rig.socket(name))) << name << " in round " << round;
        }
        EXPECT_EQ(rig.process().output().find("EM main loop: caught"), std::string::npos)
            << "round " << round << "\n" << rig.process().output();
    }
}

// Many commands end at once, mostly while SIGCHLD is blocked outside the
// wait, so their signals merge into one: every one is still collected, and
// the transition that waits for all of them completes.
TEST_F(Execmand_test, children_ending_together_are_all_collected)
{
    std::vector<App> apps;
    for (int i = 0; i < 16; ++i) {
        apps.push_back({"app_" + std::to_string(i), {"MachineState/Startup"}});
    }
    start_with(Machine{}, apps);
    Client processes(rig.socket(process_notification_socket));
    processes.send(frame_text(3000));
    Client groups(rig.socket(function_group_notification_socket));
    groups.send(frame_text(5000, "MachineState"));
    Client state(rig.socket(state_client_socket));
    ASSERT_TRUE(machine_state_complete(state, "Startup"));
    // None of them runs in Running: sixteen stop commands at once.
    state.send(serialize(Message_set_state_request{"MachineState", "Running"}));
    EXPECT_EQ(next_containing(state, "100\n"), "100\n");
    EXPECT_NE(next_containing(groups, "5002\nMachineState\nRunning\n1\n", 20s), "")
        << "the transition never completed: a stop command was not collected";
    std::set<std::string> terminated;
    while (terminated.size() < apps.size()) {
        const auto event = next_containing(processes, "3002\n", 10s);
        if (event.empty()) {
            break;
        }
        // 3002, the instance, its state, ...
        const auto id_end = event.find('\n', 5);
        if (event.compare(id_end, 3, "\n4\n") == 0) {
            terminated.insert(event.substr(5, id_end - 5));
        }
    }
    EXPECT_EQ(terminated.size(), apps.size());
}

// A stop that meets the start command of the same instance still running
// (the group left the state again at once): the stop command replaces the
// start, and the instance ends stopped, its unit gone, the transition back
// complete; round after round on one execmand.
TEST_F(Execmand_test, a_stop_that_meets_its_start_in_flight_leaves_the_instance_stopped)
{
    start_with(Machine{}, {{"app_a", {"MachineState/Running"}}});
    Client state(rig.socket(state_client_socket));
    const auto phase_complete = [&](const std::string& name) { return machine_state_complete(state, name); };
    ASSERT_TRUE(phase_complete("Startup"));
    const std::string pid_file = rig.run_dir() + "/state/app_a.pid";
    const int rounds = nx::testing::rounds(5, 50);
    for (int round = 0; round < rounds; ++round) {
        state.send(serialize(Message_set_state_request{"MachineState", "Running"}));
        ASSERT_EQ(next_containing(state, "100\n"), "100\n");
        // The start command has begun: it takes the unit's lock and waits
        // for the unit to leave its group, so the stop comes in flight.
        ASSERT_TRUE(nx::testing::eventually([&] {
            return nx::testing::occurrences(rig.calls(), "start -- app_a") > static_cast<std::size_t>(round);
        }, 10s));
        state.send(serialize(Message_set_state_request{"MachineState", "Startup"}));
        ASSERT_EQ(next_containing(state, "100\n"), "100\n");
        ASSERT_TRUE(phase_complete("Startup")) << "round " << round << "\n" << rig.process().output();
        EXPECT_FALSE(nx::testing::exists(pid_file)) << "app_a still runs after round " << round;
    }
    // And it starts again when its state comes back for good.
    state.send(serialize(Message_set_state_request{"MachineState", "Running"}));
    ASSERT_EQ(next_containing(state, "100\n"), "100\n");
    EXPECT_TRUE(phase_complete("Running"));
}

TEST_F(Execmand_test, a_transition_starts_its_processes_and_completes)
{
    start_with(Machine{}, {{"app_a", {"MachineState/Running"}}, {"app_b", {"MachineState/Startup"}}});
    Client groups(rig.socket(function_group_notification_socket));
    groups.send(frame_text(5000, "MachineState"));
    Client state(rig.socket(state_client_socket));
    // app_b of Startup runs: the start-up transition completes.
    state.send(serialize(Message_get_phase_request{"MachineState"}));
    EXPECT_TRUE(nx::testing::eventually([&] {
        state.send(serialize(Message_get_phase_request{"MachineState"}));
        return state.next() == "1102\nStartup\n1\n";
    }));

    state.send(serialize(Message_set_state_request{"MachineState", "Running"}));
    EXPECT_EQ(next_containing(state, "100\n"), "100\n");
    EXPECT_EQ(next_containing(groups, "Running"), "5002\nMachineState\nRunning\n0\n");
    EXPECT_EQ(next_containing(groups, "Running"), "5002\nMachineState\nRunning\n1\n");
    state.send(serialize(Message_get_state_request{"MachineState"}));
    EXPECT_EQ(state.next(), "1100\nRunning\n");

    const auto calls = rig.calls();
    EXPECT_NE(calls.find("start -- app_b"), std::string::npos) << calls;
    EXPECT_NE(calls.find("start -- app_a"), std::string::npos) << calls;
    EXPECT_NE(calls.find("stop -- app_b"), std::string::npos) << calls;

    // Errors are answered, unknown ids are not.
    state.send(serialize(Message_set_state_request{"machinestate", "Running"}));
    EXPECT_EQ(state.next(), "0\nUnknown Function Group\n");
    state.send(serialize(Message_set_state_request{"MachineState", "Nap"}));
    EXPECT_EQ(state.next(), "0\nUnknown State\n");
    // The rest of a batch after an unknown id is dropped: sent apart.
    state.send(frame_text(2002));
    ASSERT_TRUE(rig.process().wait_for_output("received invalid message id: 2002"));
    state.send(serialize(Message_get_state_request{"MachineState"}));
    EXPECT_EQ(state.next(), "1100\nRunning\n");
}

TEST_F(Execmand_test, a_request_split_across_writes_is_joined)
{
    start_with(Machine{}, {});
    Client state(rig.socket(state_client_socket));
    state.send_raw("1000\nMachi");
    // The rest goes only once execmand has read the first part: nothing of
    // it is left queued on the connection.
    ASSERT_TRUE(nx::testing::eventually([&] {
        int queued = -1;
        return ::ioctl(state.fd(), SIOCOUTQ, &queued) == 0 && queued == 0;
    }));
    state.send_raw(std::string("neState\n") + '\0');
    EXPECT_EQ(state.next(), "1100\nStartup\n");
}

TEST_F(Execmand_test, recovery_restarts_a_process_and_reports_each_step)
{
    start_with(Machine{}, {{"app_a", {"MachineState/Startup"}}});
    Client processes(rig.socket(process_notification_socket));
    processes.send(frame_text(3003, "app_a"));
    Client state(rig.socket(state_client_socket));
    ASSERT_TRUE(nx::testing::eventually([&] {
        state.send(serialize(Message_get_phase_request{"MachineState"}));
        return state.next() == "1102\nStartup\n1\n";
    }));

    Client recovery(rig.socket(recovery_action_socket));
    recovery.send(serialize(Message_restart_process_request{"app_a"}));
    EXPECT_EQ(recovery.next(), "100\n");
    // Terminating with the restart bit, terminated, then starting again.
    EXPECT_NE(next_containing(processes, "\n3\n"), "");
    EXPECT_NE(next_containing(processes, "\n4\n"), "");
    EXPECT_NE(next_containing(processes, "\n1\n"), "");
    EXPECT_NE(next_containing(processes, "\n2\n"), "");

    recovery.send(serialize(Message_stop_process_request{"APP_A"}));
    EXPECT_EQ(recovery.next(), "0\nApplication instance ID not found\n");
}

// A restart that overtakes the process's start: its running report comes
// late, from its SIGTERM handler, while the stop waits for it to end. The
// stop goes on, and once it has ended the process is started again.
TEST_F(Execmand_test, a_running_report_that_comes_while_a_restart_stops_the_process_keeps_the_restart)
{
    rig.write_machine(Machine{});
    rig.write_apps("apps.json", {{"app_a", {"MachineState/Startup"}}});
    const std::string release = rig.dir().file("release");
    rig.add_unit("app_a", "#!" + python() + R"(
import os, signal, socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(os.path.join(os.environ["SOCKET_DIR"], "application_client.0.sock"))
s.sendall(b"4000\n" + os.environ["APP_INSTANCE_ID"].encode() + b"\n\0")
def late(*_):
    s.sendall(b"4001\n0\n\0")
    while not os.path.exists(")" + release + R"("):
        time.sleep(0.02)
    sys.exit(0)
signal.signal(signal.SIGTERM, late)
# The hello's answer comes first; the end of the connection ends the unit.
while s.recv(4096):
    pass
)");
    rig.start();
    ASSERT_TRUE(rig.wait_ready()) << rig.process().output();
    ASSERT_TRUE(rig.process().wait_for_output("Application instance connected: app_a")) << rig.process().output();

    Client recovery(rig.socket(recovery_action_socket));
    recovery.send(serialize(Message_restart_process_request{"app_a"}));
    EXPECT_EQ(recovery.next(), "100\n");
    ASSERT_TRUE(rig.process().wait_for_output("Application instance app_a old state: terminating"))
        << rig.process().output();
    nx::testing::write_file(release, "");
    EXPECT_TRUE(nx::testing::eventually(
        [&] { return nx::testing::occurrences(rig.calls(), "start -- app_a") == 2; }))
        << rig.calls() << rig.process().output();
}

TEST_F(Execmand_test, reset_and_shutdown_are_answered_after_their_command)
{
    ASSERT_TRUE(systemctl_is_the_stand_in()) << "refusing to ask for a reboot through a real systemctl";
    start_with(Machine{}, {});
    Client recovery(rig.socket(recovery_action_socket));
    recovery.send(frame_text(2002));
    EXPECT_EQ(recovery.next(), "100\n");
    EXPECT_EQ(rig.requests(), "--force reboot\n");

    Client state(rig.socket(state_client_socket));
    // Entering "Restart" reboots in order, "Shutdown" powers off.
    state.send(serialize(Message_set_state_request{"MachineState", "Restart"}));
    EXPECT_EQ(state.next(), "100\n");
    EXPECT_EQ(rig.requests(), "--force reboot\nreboot\n");
    state.send(serialize(Message_set_state_request{"MachineState", "Shutdown"}));
    EXPECT_EQ(state.next(), "100\n");
    EXPECT_EQ(rig.requests(), "--force reboot\nreboot\npoweroff\n");
}

// A platform request whose systemctl does not return: the loop waits for
// it only up to its bound, then answers it and what came meanwhile. A stop
// while it waits ends execmand at once with status 0, the request
// unanswered, and leaves the platform's command running: it is the
// platform's own going down.
TEST_F(Execmand_test, a_platform_command_that_does_not_return_holds_the_loop_only_for_its_bound)
{
    ASSERT_TRUE(systemctl_is_the_stand_in()) << "refusing to ask for a reboot through a real systemctl";
    // Reboot and power-off never return; each leaves its pid where the
    // rig's end kills what the stand-in started.
    const auto bin = rig.dir().file("hanging_bin");
    ::mkdir(bin.c_str(), 0755);
    const auto script = rig.dir().write("hanging_bin/systemctl", R"(#!/bin/sh
case " $* " in
*" reboot "* | *" poweroff "*)
  mkdir -p "$NX_SYSTEMD_DIR/state"
  echo $$ >"$NX_SYSTEMD_DIR/state/hanging_$$.pid"
  printf '%s\n' "$*" >>"$NX_SYSTEMD_DIR/hanging"
  exec sleep 3600 </dev/null >/dev/null 2>&1 ;; # not holding execmand's output open
esac
exec ")" + std::string(SYSTEMCTL_DIR) + R"(/systemctl" "$@"
)");
    ::chmod(script.c_str(), 0755);
    const auto hanging = [&] { return nx::testing::read_file(rig.run_dir() + "/hanging"); };
    rig.write_machine(Machine{});
    rig.write_apps("apps.json", {});
    const char* path = ::getenv("PATH");
    rig.start({}, {}, {"PATH=" + bin + ":" + SYSTEMCTL_DIR + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_TRUE(rig.wait_ready()) << rig.process().output();

    Client state(rig.socket(state_client_socket));
    Client other(rig.socket(state_client_socket));
    state.send(serialize(Message_set_state_request{"MachineState", "Restart"}));
    ASSERT_TRUE(nx::testing::eventually([&] { return hanging() == "reboot\n"; })) << rig.process().output();
    other.send(serialize(Message_get_state_request{"MachineState"}));
    EXPECT_EQ(state.next(20s), "100\n");
    EXPECT_EQ(other.next(20s), "1100\nRestart\n");
    EXPECT_TRUE(rig.process().wait_for_output("has not ended within 5000 ms; going on without waiting for it"))
        << rig.process().output();

    Client recovery(rig.socket(recovery_action_socket));
    recovery.send(frame_text(2002));
    ASSERT_TRUE(nx::testing::eventually([&] { return hanging() == "reboot\n--force reboot\n"; }));
    other.send(serialize(Message_get_state_request{"MachineState"}));
    const auto before = std::chrono::steady_clock::now();
    rig.process().kill(SIGTERM);
    ASSERT_TRUE(rig.process().wait_for_exit(20s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_EQ(rig.process().exit_code(), 0) << rig.process().output();
    EXPECT_EQ(recovery.next(5s), "");
    EXPECT_TRUE(recovery.closed());
    for (const auto* name : all_sockets) {
        EXPECT_FALSE(nx::testing::exists(rig.socket(name))) << name;
    }
    // Both commands still run.
    std::size_t running = 0;
    for (const auto& entry : std::filesystem::directory_iterator(rig.run_dir() + "/state")) {
        if (entry.path().filename().string().starts_with("hanging_")) {
            running += ::kill(std::stoi(nx::testing::read_file(entry.path().string())), 0) == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(running, 2u);
}

// A process that outlasts its exit time-out while it stops is reported
// with warning bit 2 while it still terminates.
TEST_F(Execmand_test, a_stop_time_out_sets_its_bit_while_the_process_terminates)
{
    Machine machine;
    machine.exit_ms = 300;
    rig.write_machine(machine);
    rig.write_apps("apps.json", {{"slow_stop", {"MachineState/Running"}}});
    rig.add_unit("slow_stop", "#!" + python() + R"(
import os, signal, socket, sys, time
def late(*_):
    time.sleep(1.5)
    sys.exit(0)
signal.signal(signal.SIGTERM, late)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(os.path.join(os.environ["SOCKET_DIR"], "application_client.0.sock"))
s.sendall(b"4000\n" + os.environ["APP_INSTANCE_ID"].encode() + b"\n\0" + b"4001\n0\n\0")
while True:
    time.sleep(1)
)");
    rig.start();
    ASSERT_TRUE(rig.wait_ready()) << rig.process().output();
    Client processes(rig.socket(process_notification_socket));
    processes.send(frame_text(3000));
    Client state(rig.socket(state_client_socket));
    state.send(serialize(Message_set_state_request{"MachineState", "Running"}));
    EXPECT_EQ(next_containing(state, "100\n"), "100\n");
    ASSERT_NE(next_containing(processes, "3002\nslow_stop\n2\n", 20s), "");
    state.send(serialize(Message_set_state_request{"MachineState", "Startup"}));
    EXPECT_EQ(next_containing(state, "100\n"), "100\n");
    const auto overdue = next_containing(processes, "3002\nslow_stop\n3\n", 10s);
    EXPECT_TRUE(overdue.ends_with("\n0\n")) << "terminating, no bit yet: " << overdue;
    const auto warned = next_containing(processes, "3002\nslow_stop\n3\n", 10s);
    EXPECT_TRUE(warned.ends_with("\n2\n")) << "terminating past the exit time-out: " << warned;
    EXPECT_NE(next_containing(processes, "3002\nslow_stop\n4\n", 10s), "");
    EXPECT_TRUE(rig.process().wait_for_output("Setting warning bit 2 to process slow_stop"));
}

// A child of execmand that is none of its commands (here one the shell
// that became execmand left behind) is collected and logged, ended by its
// exit or by a signal.
TEST(Execmand_children, a_child_no_instance_claims_is_collected_and_logged)
{
    Execmand_rig rig;
    rig.write_machine(Machine{});
    rig.write_apps("apps.json", {});
    const std::string go = rig.dir().file("go");
    const std::string wait = "while [ ! -e '" + go + "' ]; do sleep 0.05; done; ";
    rig.start({}, {"sh", "-c", "(" + wait + "exit 3) & (" + wait + "exec sh -c 'kill -9 $$') & exec \"$0\" \"$@\""},
              {"EM_LOG_LEVEL=5"});
    ASSERT_TRUE(rig.wait_ready()) << rig.process().output();
    nx::testing::write_file(go, "");
    EXPECT_TRUE(rig.process().wait_for_output(" exited, status = 3")) << rig.process().output();
    EXPECT_TRUE(rig.process().wait_for_output(" terminated by signal 9")) << rig.process().output();
    const auto output = rig.process().output();
    EXPECT_NE(output.find("ORPHAN PID "), std::string::npos) << output;
    // Still serving.
    Client state(rig.socket(state_client_socket));
    state.send(serialize(Message_get_state_request{"MachineState"}));
    EXPECT_EQ(state.next(), "1100\nStartup\n");
}

TEST_F(Execmand_test, a_start_time_out_sets_its_bit_without_spinning)
{
    Machine machine;
    machine.process_timeouts = {{"slow", 150, 1000}};
    rig.write_machine(machine);
    rig.write_apps("apps.json", {{"slow", {"MachineState/Startup"}}});
    rig.add_unit("slow", silent_unit());
    rig.start();
    ASSERT_TRUE(rig.wait_ready());
    Client processes(rig.socket(process_notification_socket));
    processes.send(frame_text(3000));
    bool warned = false;
    for (int i = 0; i < 10 && !warned; ++i) {
        const auto text = next_containing(processes, "3002\nslow\n1\n", 5s);
        if (text.empty()) {
            break;
        }
        warned = text.ends_with("\n1\n"); // starting, warning bit 1
    }
    EXPECT_TRUE(warned);

    // The process stays "starting" past its time-out; the loop must wait,
    // not poll without pause.
    const auto cpu = [&] {
        std::ifstream stat("/proc/" + std::to_string(rig.process().pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14) {
                ticks += std::stol(field);
            }
        }
        return ticks;
    };
    std::this_thread::sleep_for(300ms);
    const auto before = cpu();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpu() - before, 20) << "execmand busy while a process is overdue";
    EXPECT_NE(rig.process().output().find("Setting warning bit 1 to process slow"), std::string::npos);
}

TEST_F(Execmand_test, waits_for_the_recovery_client_before_starting_anything)
{
    start_with(Machine{}, {{"app_a", {"MachineState/Startup"}}}, {"--wait-recovery-client"});
    Client groups(rig.socket(function_group_notification_socket));
    groups.send(frame_text(5000, "MachineState"));
    ASSERT_TRUE(rig.process().wait_for_output("New Function Group State Notify client connecting"));
    // That nothing starts cannot be waited for: a window, from the time the
    // manager is at work, in which one that did not hold would have started
    // app_a.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rig.calls(), "");
    Client recovery(rig.socket(recovery_action_socket));
    EXPECT_EQ(next_containing(groups, "Startup"), "5002\nMachineState\nStartup\n0\n");
    EXPECT_TRUE(nx::testing::eventually([&] { return rig.calls().find("start -- app_a") != std::string::npos; }));
}

// A client of the application socket in a process of its own: it connects,
// says hello for `instance`, prints the answer (line feeds as "|") and then,
// with "exit", reports the instance's exit and stays connected; with
// "until-accepted" it says hello on new connections until one is
// acknowledged.
std::unique_ptr<nx::testing::Child_process> other_process(Execmand_rig& rig, const std::string& instance,
                                                          const std::string& mode)
{
    static const char* const script = R"(
import socket, sys, time
path, instance, mode = sys.argv[1:4]
def hello():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.sendall(b"4000\n" + instance.encode() + b"\n\0")
    answer = b""
    while not answer.endswith(b"\0"):
        chunk = s.recv(4096)
        if not chunk:
            break
        answer += chunk
    print("answer " + answer.rstrip(b"\0").decode().replace("\n", "|"), flush=True)
    return s, answer
if mode == "exit":
    s, _ = hello()
    s.sendall(b"4002\n" + instance.encode() + b"\n1\nnot mine\n\0")
else:
    for _ in range(200):
        s, answer = hello()
        if answer.startswith(b"100\n"):
            break
        s.close()
        time.sleep(0.05)
time.sleep(60)
)";
    return std::make_unique<nx::testing::Child_process>(
        std::vector<std::string>{python(), "-c", script, rig.socket(application_client_socket), instance, mode});
}

// Several connections of the process of an instance report for it, each
// told so; a hello of another process is refused with an answer that says
// why while one of them is up, and that process reports for nothing. Once
// they are gone, another process may take the instance (a restart).
TEST_F(Execmand_test, the_connections_of_one_process_report_for_its_instance_and_another_process_is_refused)
{
    start_with(Machine{}, {{"app_a", {}}});
    Client processes(rig.socket(process_notification_socket));
    processes.send(frame_text(3003, "app_a"));
    auto own = std::make_unique<Client>(rig.socket(application_client_socket));
    own->send(serialize(Message_application_hello{"app_a"}));
    EXPECT_EQ(own->next(), "100\n");
    auto second = std::make_unique<Client>(rig.socket(application_client_socket));
    second->send(serialize(Message_application_hello{"app_a"}));
    EXPECT_EQ(second->next(), "100\n") << "another connection of the same process is the same application";
    second->send(serialize(Message_application_hello{"app_a"}));
    EXPECT_EQ(second->next(), "0\nApplication_client_connection: instance id already registered: app_a/app_a\n");
    second->send(serialize(Message_application_report_state{ApplicationState::kRunning}));
    EXPECT_TRUE(next_containing(processes, "3002\napp_a\n").starts_with("3002\napp_a\n2\n"));

    const auto other = other_process(rig, "app_a", "exit");
    EXPECT_TRUE(other->wait_for_output(
        "answer 0|Application_client_connection: instance id registered by another process: app_a|"))
        << other->output();
    EXPECT_TRUE(rig.process().wait_for_output("instance not registered on this connection: app_a"));
    own->send(serialize(Message_application_report_state{ApplicationState::kTerminating}));
    // The next change of app_a is its own report: the other's exit report
    // changed nothing.
    const auto next = next_containing(processes, "3002\napp_a\n");
    EXPECT_TRUE(next.starts_with("3002\napp_a\n3\n")) << next;

    own.reset();
    second.reset();
    const auto successor = other_process(rig, "app_a", "until-accepted");
    EXPECT_TRUE(successor->wait_for_output("answer 100|")) << successor->output();
}

struct Bad_manifest {
    const char* name;
    Machine machine;
    std::vector<App> apps;
    const char* error;
};

TEST(Execmand_start, bad_manifests_end_start_up_with_a_message_and_no_socket)
{
    Machine no_machine_state;
    no_machine_state.groups = {{"Other", {"Off"}}};
    Machine zero_timeout;
    zero_timeout.enter_ms = 0;
    Machine huge_timeout;
    huge_timeout.process_timeouts = {{"a", 1000, 2000000000}};
    const std::vector<Bad_manifest> cases = {
        {"no MachineState", no_machine_state, {}, "Function Group entry 'MachineState' not found"},
        {"zero time-out", zero_timeout, {}, "Enter_timeout_value out of range"},
        {"huge time-out", huge_timeout, {}, "Exit_timeout_value out of range"},
        {"option as process name", Machine{}, {{"--force", {}}}, "invalid process name: '--force'"},
        {"path as process name", Machine{}, {{"../x", {}}}, "invalid process name"},
        {"duplicate process", Machine{}, {{"a", {}}, {"a", {}}}, "Duplicate process ID: a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Execmand_rig rig;
        rig.write_machine(c.machine);
        rig.write_apps("apps.json", c.apps);
        rig.start();
        ASSERT_TRUE(rig.process().wait_for_exit());
        EXPECT_EQ(rig.process().exit_code(), 1);
        EXPECT_NE(rig.process().errors().find(c.error), std::string::npos) << rig.process().errors();
        EXPECT_FALSE(rig.wait_ready(0ms));
        for (const auto* name : all_sockets) {
            EXPECT_FALSE(nx::testing::exists(rig.socket(name))) << name;
        }
    }
}

// Each fault of the start-up before the loop runs ends execmand with status
// 1 and one line on standard error that says what failed, exactly; no
// socket is made and readiness is not reported.
TEST(Execmand_start, a_failed_start_up_says_what_failed_and_leaves_no_socket)
{
    struct Row {
        const char* what;
        // Prepares the rig's folders; the environment execmand gets.
        std::function<std::vector<std::string>(Execmand_rig&)> prepare;
        // The line, with {manifests} and {sockets} for the rig's folders.
        std::string line;
    };
    const std::vector<Row> rows = {
        {"a manifest folder that does not exist",
         [](Execmand_rig& rig) { return std::vector<std::string>{"MANIFEST_DIR=" + rig.dir().file("missing")}; },
         "execmand: EM main loop: caught Configuration error: Error: stat() failed for MANIFEST_DIR={missing}"},
        {"a manifest folder that is a file",
         [](Execmand_rig& rig) {
             return std::vector<std::string>{"MANIFEST_DIR=" + rig.dir().file("manifests/machine-manifest.json")};
         },
         "execmand: EM main loop: caught Configuration error: Error: MANIFEST_DIR={manifests}/machine-manifest.json is "
         "not a directory"},
        {"no machine manifest",
         [](Execmand_rig& rig) {
             ::unlink(rig.dir().file("manifests/machine-manifest.json").c_str());
             return std::vector<std::string>{};
         },
         "execmand: EM main loop: caught Configuration error: State_manager::read_machine_manifest(): Failed to open "
         "file. filename={manifests}/machine-manifest.json"},
        {"a machine manifest that is not JSON",
         [](Execmand_rig& rig) {
             rig.dir().write("manifests/machine-manifest.json", "{");
             return std::vector<std::string>{};
         },
         "execmand: EM main loop: caught std::exception: [json.exception.parse_error.101] parse error at line 1, "
         "column 2: syntax error while parsing object key - unexpected end of input; expected string literal"},
        {"a socket folder that does not exist",
         [](Execmand_rig& rig) { return std::vector<std::string>{"SOCKET_DIR=" + rig.dir().file("missing")}; },
         "execmand: EM main loop: caught Configuration error: Error: stat() failed for SOCKET_DIR={missing}"},
        {"a log level that is not a number", [](Execmand_rig&) { return std::vector<std::string>{"EM_LOG_LEVEL=many"}; },
         "execmand: EM_LOG_LEVEL is not a number: 'many'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Execmand_rig rig;
        rig.write_machine(Machine{});
        rig.write_apps("apps.json", {{"app_a", {"MachineState/Startup"}}});
        rig.start({}, {}, row.prepare(rig));
        ASSERT_TRUE(rig.process().wait_for_exit());
        EXPECT_EQ(rig.process().exit_code(), 1);
        std::string line = row.line;
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"{manifests}", rig.manifest_dir()},
                                          {"{missing}", rig.dir().file("missing")}}) {
            if (const auto at = line.find(name); at != std::string::npos) {
                line.replace(at, name.size(), value);
            }
        }
        EXPECT_EQ(rig.process().errors(), line + "\n");
        EXPECT_FALSE(rig.wait_ready(0ms));
        for (const auto* name : all_sockets) {
            EXPECT_FALSE(nx::testing::exists(rig.socket(name))) << name;
        }
    }
}

// The socket group is a group id or the name of a group; anything else ends
// the start with a line that names it.
TEST(Execmand_start, the_socket_group_is_a_number_or_a_name_and_anything_else_is_refused)
{
    const group* own = ::getgrgid(::getgid());
    ASSERT_NE(own, nullptr) << "this test's group has no name";
    const std::string own_name = own->gr_name;
    const std::string refused = "' is neither a group id nor the name of a group";
    struct Case {
        std::string value;
        bool starts;
    };
    for (const Case& c : {Case{own_name, true}, Case{std::to_string(::getgid()), true}, Case{"no-such-group-x", false},
                          Case{"12x", false}, Case{"4294967295", false}, Case{"", false}}) {
        SCOPED_TRACE("'" + c.value + "'");
        Execmand_rig rig;
        rig.write_machine(Machine{});
        rig.write_apps("apps.json", {});
        rig.start({}, {}, {"ARAEM_SOCKET_GROUP=" + c.value});
        if (c.starts) {
            ASSERT_TRUE(rig.wait_ready()) << rig.process().output() << rig.process().errors();
            struct stat info {};
            ASSERT_EQ(::stat(rig.socket(state_client_socket).c_str(), &info), 0);
            EXPECT_EQ(info.st_gid, ::getgid());
            EXPECT_EQ(rig.stop(), 0);
            continue;
        }
        ASSERT_TRUE(rig.process().wait_for_exit()) << rig.process().output() << rig.process().errors();
        EXPECT_EQ(rig.process().exit_code(), 1);
        EXPECT_NE(rig.process().errors().find("execmand: EM main loop: caught Configuration error: "
                                              "ARAEM_SOCKET_GROUP '" + c.value + refused),
                  std::string::npos)
            << rig.process().errors();
        EXPECT_FALSE(nx::testing::exists(rig.socket(state_client_socket)));
    }
}

TEST_F(Execmand_test, another_user_is_refused)
{
    start_with(Machine{}, {});
    const auto path = rig.socket(state_client_socket);
    const auto talk_as_nobody = [&] {
        return nx::testing::run_as_nobody([&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                return true; // the file's mode keeps it out
            }
            const std::string request = serialize(Message_get_state_request{"MachineState"}) + '\0';
            (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char buffer[64];
            // Refused: closed without an answer.
            return ::read(fd, buffer, sizeof buffer) <= 0;
        });
    };
    EXPECT_EQ(talk_as_nobody(), 0);
    // Even with the file opened to everyone, the peer check refuses.
    ::chmod(path.c_str(), 0666);
    EXPECT_EQ(talk_as_nobody(), 0);
    EXPECT_TRUE(rig.process().wait_for_output("Refusing client connection: peer uid=65534"));
    // Also where a user who runs execmand by hand looks.
    EXPECT_TRUE(nx::testing::eventually([&] {
        return rig.process().errors().find("execmand: Refusing client connection: peer uid=65534") !=
               std::string::npos;
    })) << rig.process().errors();
    Client own(path);
    own.send(serialize(Message_get_state_request{"MachineState"}));
    EXPECT_EQ(own.next(), "1100\nStartup\n");
}

// Runs `check` in a child as uid and gid 65534 with exactly `groups` as its
// supplementary groups: 0 when it passed, 1 when not, 2 without the right
// to change identity.
int run_as_nobody_in(const std::vector<gid_t>& groups, const std::function<bool()>& check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The usual way into the socket group is as a supplementary group, which
// the peer's primary gid does not show.
TEST_F(Execmand_test, a_member_of_the_socket_group_by_a_supplementary_group_is_served)
{
    start_with(Machine{}, {});
    const auto path = rig.socket(state_client_socket);
    const int outcome = run_as_nobody_in({rig.group()}, [&] {
        const int fd = try_connect(path);
        if (fd < 0) {
            return false;
        }
        const std::string request = serialize(Message_get_state_request{"MachineState"}) + '\0';
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        pollfd entry{fd, POLLIN, 0};
        char buffer[64];
        return ::poll(&entry, 1, 10000) == 1 && ::read(fd, buffer, sizeof buffer) > 0;
    });
    if (outcome == 2) {
        NX_SKIP_MISSING("root, to drop privileges");
    }
    EXPECT_EQ(outcome, 0) << rig.process().output();
    EXPECT_EQ(rig.process().output().find("Refusing client connection"), std::string::npos);
}

// A recovery client that is refused cannot carry out recovery: it must not
// release the processes held back for one.
TEST_F(Execmand_test, a_refused_recovery_client_does_not_release_the_start_hold)
{
    start_with(Machine{}, {{"app_a", {"MachineState/Startup"}}}, {"--wait-recovery-client"});
    const auto path = rig.socket(recovery_action_socket);
    ::chmod(path.c_str(), 0666);
    const int outcome = run_as_nobody_in({}, [&] {
        const int fd = try_connect(path);
        char byte = 0;
        return fd >= 0 && ::read(fd, &byte, 1) == 0; // closed at once
    });
    if (outcome == 2) {
        NX_SKIP_MISSING("root, to drop privileges");
    }
    EXPECT_EQ(outcome, 0);
    ASSERT_TRUE(rig.process().wait_for_output("Refusing client connection: peer uid=65534"));
    // A state query after the refusal is answered only once the loop has
    // gone past the refused connection.
    Client state(rig.socket(state_client_socket));
    state.send(serialize(Message_get_state_request{"MachineState"}));
    ASSERT_NE(state.next(), "");
    EXPECT_EQ(rig.process().output().find("PHM deamon is ready"), std::string::npos);
    EXPECT_EQ(rig.calls(), "") << "started for a refused recovery client";
    Client recovery(path);
    EXPECT_TRUE(nx::testing::eventually([&] { return rig.calls().find("start -- app_a") != std::string::npos; }));
}

// A second execmand on the same socket folder must not take the running
// one's sockets (it would leave none once it ended); a stale file left by
// one that was killed is replaced.
TEST_F(Execmand_test, a_second_instance_refuses_to_start_and_the_first_stays_reachable)
{
    start_with(Machine{}, {});
    const auto inodes = [&] {
        std::vector<ino_t> numbers;
        for (const auto* name : all_sockets) {
            struct stat info {};
            numbers.push_back(::stat(rig.socket(name).c_str(), &info) == 0 ? info.st_ino : 0);
        }
        return numbers;
    };
    const auto before = inodes();
    auto second = rig.start_another();
    ASSERT_TRUE(second->wait_for_exit());
    EXPECT_NE(second->exit_code(), 0);
    EXPECT_NE((second->output() + second->errors()).find("another process listens at"), std::string::npos)
        << second->output() << second->errors();
    EXPECT_EQ(inodes(), before) << "a socket file was replaced";
    second.reset();
    EXPECT_EQ(inodes(), before) << "the second one removed a socket file";
    {
        Client state(rig.socket(state_client_socket));
        state.send(serialize(Message_get_state_request{"MachineState"}));
        EXPECT_EQ(state.next(), "1100\nStartup\n");
    }

    rig.process().kill(SIGKILL);
    ASSERT_TRUE(rig.process().wait_for_exit());
    ASSERT_TRUE(nx::testing::exists(rig.socket(state_client_socket))) << "no stale file to replace";
    rig.start();
    ASSERT_TRUE(rig.wait_ready()) << rig.process().output() << rig.process().errors();
    Client state(rig.socket(state_client_socket));
    state.send(serialize(Message_get_state_request{"MachineState"}));
    EXPECT_EQ(state.next(), "1100\nStartup\n");
}

// A subscriber's filters hold each name once and no more names than there
// are instances (function groups): repeating a name does not repeat the
// notifications, and a name beyond the bound is ignored and logged.
TEST_F(Execmand_test, repeated_filters_count_once_and_names_beyond_the_bound_are_ignored)
{
    start_with(Machine{}, {{"app_a", {"MachineState/Startup", "MachineState/Running"}}});
    const auto repeated = [](std::uint32_t id, const std::string& name) {
        std::string batch;
        for (int i = 0; i < 300; ++i) {
            batch += frame_text(id, name) + '\0';
        }
        return batch;
    };
    // Everything up to and with the first message containing `last`.
    const auto until = [](Client& client, const std::string& last) {
        std::vector<std::string> texts;
        while (texts.size() < 1000) {
            texts.push_back(client.next());
            if (texts.back().empty() || texts.back().find(last) != std::string::npos) {
                break;
            }
        }
        return texts;
    };
    Client state(rig.socket(state_client_socket));
    const auto started = [&] {
        state.send(serialize(Message_get_phase_request{"MachineState"}));
        return state.next() == "1102\nStartup\n1\n";
    };
    ASSERT_TRUE(nx::testing::eventually(started));
    Client many(rig.socket(process_notification_socket));
    many.send_raw(repeated(3003, "app_a"));
    Client one(rig.socket(process_notification_socket));
    one.send(frame_text(3003, "app_a"));
    Client crowded(rig.socket(process_notification_socket));
    crowded.send(frame_text(3003, "ghost"));
    crowded.send(frame_text(3003, "app_a"));
    Client many_groups(rig.socket(function_group_notification_socket));
    many_groups.send_raw(repeated(5000, "MachineState"));
    Client one_group(rig.socket(function_group_notification_socket));
    one_group.send(frame_text(5000, "MachineState"));
    Client crowded_groups(rig.socket(function_group_notification_socket));
    crowded_groups.send(frame_text(5000, "Ghost"));
    crowded_groups.send(frame_text(5000, "MachineState"));
    // Answered after the subscriptions were read.
    ASSERT_TRUE(started());
    EXPECT_TRUE(rig.process().wait_for_output("names more than the 1 instances: further names are ignored"));
    EXPECT_TRUE(
        rig.process().wait_for_output("names more than the 1 function groups: further names are ignored"));

    Client recovery(rig.socket(recovery_action_socket));
    recovery.send(serialize(Message_restart_process_request{"app_a"}));
    ASSERT_EQ(recovery.next(), "100\n");
    const auto expected = until(one, "\n2\n");
    ASSERT_GE(expected.size(), 2U);
    ASSERT_NE(expected.back().find("\n2\n"), std::string::npos);
    EXPECT_EQ(until(many, "\n2\n"), expected);
    EXPECT_EQ(many.next(100ms), "");
    EXPECT_EQ(crowded.next(100ms), "");

    state.send(serialize(Message_set_state_request{"MachineState", "Running"}));
    ASSERT_EQ(next_containing(state, "100\n"), "100\n");
    const auto expected_groups = until(one_group, "Running\n1\n");
    ASSERT_NE(expected_groups.back().find("Running\n1\n"), std::string::npos);
    EXPECT_EQ(until(many_groups, "Running\n1\n"), expected_groups);
    // A copy per repetition would be there already: all go out in one turn.
    EXPECT_EQ(many_groups.next(100ms), "");
    EXPECT_EQ(crowded_groups.next(100ms), "");
}

TEST_F(Execmand_test, a_subscriber_that_does_not_read_is_dropped_and_the_others_are_served)
{
    const std::vector<std::string> names = {"app_a", "app_b", "app_c", "app_d", "app_e", "app_f"};
    std::vector<App> apps;
    for (const auto& name : names) {
        apps.push_back({name, {"MachineState/Startup"}});
    }
    start_with(Machine{}, apps);
    Client state(rig.socket(state_client_socket));
    ASSERT_TRUE(nx::testing::eventually([&] {
        state.send(serialize(Message_get_phase_request{"MachineState"}));
        return state.next() == "1102\nStartup\n1\n";
    }));
    Client stuck(rig.socket(process_notification_socket));
    stuck.send(frame_text(3000));
    Client reader(rig.socket(process_notification_socket));
    reader.send(frame_text(3000));
    Client recovery(rig.socket(recovery_action_socket));
    // Each restart is a few notifications to each subscriber: every app is
    // restarted, round after round, until the stuck subscriber's buffer is
    // full and it is dropped; the reader sees every app run again in every
    // round, the rounds after the drop included.
    const auto restart_all = [&](int round) {
        for (const auto& name : names) {
            recovery.send(serialize(Message_restart_process_request{name}));
            ASSERT_EQ(recovery.next(), "100\n") << name << " round " << round;
        }
        std::set<std::string> running;
        while (running.size() < names.size()) {
            const auto text = reader.next();
            ASSERT_NE(text, "") << "round " << round << ": " << running.size() << " running";
            for (const auto& name : names) {
                if (text.starts_with("3002\n" + name + "\n2\n")) {
                    running.insert(name);
                }
            }
        }
    };
    const std::string dropped = "it does not take what is sent to it";
    int rounds = 0;
    int rounds_after_drop = 0;
    while (rounds_after_drop < 2 && rounds < 500) {
        if (rig.process().output().find(dropped) != std::string::npos) {
            ++rounds_after_drop;
        }
        ASSERT_NO_FATAL_FAILURE(restart_all(rounds));
        ++rounds;
    }
    EXPECT_EQ(rounds_after_drop, 2) << "not dropped after " << rounds << " rounds";
    state.send(serialize(Message_get_state_request{"MachineState"}));
    EXPECT_EQ(state.next(), "1100\nStartup\n");
}

// Several users together meet the total, which follows a small descriptor
// limit too, so accept never runs out of descriptors: all places are
// taken, and execmand keeps serving. The first client keeps its place, one
// that comes meanwhile is given the longest-idle place of the user holding
// most, and once the peers have gone a new one is served as before.
TEST(Execmand_flood, several_users_meet_the_total_and_it_keeps_serving)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(5);
    ASSERT_EQ(users.size(), 5U);
    struct Case {
        const char* name;
        std::vector<std::string> wrapper;
        // Places in all: the connection cap, or what the descriptor limit
        // leaves beside the reserve.
        std::function<bool(std::size_t)> total_fits;
    };
    const std::vector<Case> cases = {
        {"connection cap", {}, [](std::size_t total) { return total == 1000; }},
        {"small descriptor limit", {"prlimit", "--nofile=48:48"}, [](std::size_t total) { return total < 48 - 16; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Execmand_rig rig;
        rig.write_machine(Machine{});
        rig.write_apps("apps.json", {});
        rig.start({}, c.wrapper);
        ASSERT_TRUE(rig.wait_ready());
        Client early(rig.socket(state_client_socket));
        early.send(serialize(Message_get_state_request{"MachineState"}));
        ASSERT_EQ(early.next(), "1100\nStartup\n");
        // On each socket four processes of 64 connections, of four of the
        // five users in turn: 1,280 in all, 256 of each user, more than the
        // 1,000 places and than a user's share.
        std::vector<std::unique_ptr<nx::testing::Hostile_peer>> peers;
        for (std::size_t s = 0; s < std::size(all_sockets); ++s) {
            nx::testing::Hostile_attack attack;
            attack.target = "unix:" + rig.socket(all_sockets[s]);
            attack.connections = 64;
            attack.reopen = true;
            attack.groups = {rig.group()};
            auto turn = users;
            std::rotate(turn.begin(), turn.begin() + static_cast<std::ptrdiff_t>(s), turn.end());
            peers.push_back(std::make_unique<nx::testing::Hostile_peer>(nx::testing::made_by(attack, 4, turn)));
        }
        for (auto& peer : peers) {
            ASSERT_EQ(peer->wait_ready(), "");
        }
        const std::string all_taken = "Refusing client connection: too many connections: all ";
        ASSERT_TRUE(rig.process().wait_for_output(all_taken, 30s));
        const std::string output = rig.process().output();
        const std::string told = output.substr(output.find(all_taken) + all_taken.size());
        const std::size_t total = std::stoul(told);
        EXPECT_TRUE(told.starts_with(std::to_string(total) + " places are taken")) << told.substr(0, 80);
        EXPECT_TRUE(c.total_fits(total)) << total << " places in all";
        EXPECT_EQ(output.find("Accept failed"), std::string::npos) << "out of descriptors";

        early.send(serialize(Message_get_state_request{"MachineState"}));
        EXPECT_EQ(early.next(), "1100\nStartup\n");
        Client meanwhile(rig.socket(state_client_socket));
        meanwhile.send(serialize(Message_get_state_request{"MachineState"}));
        EXPECT_EQ(meanwhile.next(), "1100\nStartup\n");
        peers.clear();
        EXPECT_TRUE(nx::testing::eventually([&] {
            // Refused, possibly before its request came, while the gone
            // peers' places are not yet free.
            Client late(rig.socket(state_client_socket));
            return late.try_send(serialize(Message_get_state_request{"MachineState"})) &&
                late.next(2s) == "1100\nStartup\n";
        }));
        EXPECT_EQ(rig.stop(), 0);
    }
}

// A process of each of five users holds all the silent recovery connections
// its user may, more than a small table holds: only each process's oldest is
// kept for good, so once the table is full the test's own client, whose
// user holds one place already, is given one of theirs instead of being
// refused.
TEST(Execmand_flood, silent_recovery_connections_make_room_for_another_users_client)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(5);
    ASSERT_EQ(users.size(), 5U);
    Execmand_rig rig;
    rig.write_machine(Machine{});
    rig.write_apps("apps.json", {});
    // The total is then what the descriptor limit leaves: a few dozen, less
    // than five users' quarters.
    rig.start({}, {"prlimit", "--nofile=64:64"});
    ASSERT_TRUE(rig.wait_ready());
    const std::string get_state = serialize(Message_get_state_request{"MachineState"});
    Client early(rig.socket(state_client_socket));
    early.send(get_state);
    ASSERT_EQ(early.next(), "1100\nStartup\n");
    std::vector<std::unique_ptr<nx::testing::Hostile_peer>> peers;
    for (const auto& user : users) {
        nx::testing::Hostile_attack attack;
        attack.target = "unix:" + rig.socket(recovery_action_socket);
        attack.connections = 64;
        attack.reopen = true;
        attack.groups = {rig.group()};
        peers.push_back(std::make_unique<nx::testing::Hostile_peer>(nx::testing::made_by(attack, 1, {user})));
    }
    // The peers never close what they hold, so the table stays full from
    // the first refusal for want of a place on.
    ASSERT_TRUE(rig.process().wait_for_output("Refusing client connection: too many connections: all ", 30s));
    Client newcomer(rig.socket(state_client_socket));
    newcomer.send(get_state);
    EXPECT_EQ(newcomer.next(), "1100\nStartup\n");
    early.send(get_state);
    EXPECT_EQ(early.next(), "1100\nStartup\n");
    peers.clear();
    EXPECT_EQ(rig.stop(), 0);
}

// The test plays the applications: execmand starts units that connect and
// never speak, and the test's own connections speak for them. A fault is
// logged and its connection stays open; the notifications that follow show
// what changed.
TEST_F(Execmand_test, faulty_requests_change_nothing_and_leave_their_connection_open)
{
    Machine machine;
    machine.enter_ms = 60000;
    rig.write_machine(machine);
    rig.write_apps("apps.json", {{"app_a", {"MachineState/Startup"}}, {"app_b", {"MachineState/Startup"}}});
    rig.add_unit("app_a", silent_unit());
    rig.add_unit("app_b", silent_unit());
    rig.start();
    ASSERT_TRUE(rig.wait_ready()) << rig.process().output();
    ASSERT_TRUE(nx::testing::eventually([&] {
        const auto calls = rig.calls();
        return calls.find("start -- app_a") != std::string::npos && calls.find("start -- app_b") != std::string::npos;
    }));
    Client all(rig.socket(process_notification_socket));
    all.send(frame_text(3000));
    Client named(rig.socket(process_notification_socket));
    named.send(frame_text(3003));
    named.send(frame_text(3003, "app_b"));
    named.send(frame_text(5000));
    ASSERT_TRUE(rig.process().wait_for_output("Process_state_notify_connection: received invalid message id: 5000"));
    // The messages up to the first that starts with `head`.
    const auto until = [](Client& client, const std::string& head) {
        std::vector<std::string> texts;
        while (texts.size() < 100) {
            texts.push_back(client.next());
            if (texts.back().empty() || texts.back().starts_with(head)) {
                break;
            }
        }
        return texts;
    };
    const auto names = [](const std::vector<std::string>& texts, const std::string& name) {
        return std::count_if(texts.begin(), texts.end(),
                             [&](const auto& text) { return text.starts_with("3002\n" + name + "\n"); });
    };

    Client app(rig.socket(application_client_socket));
    struct Case {
        std::string message;
        const char* logged;
    };
    const std::vector<Case> cases{
        {serialize(Message_application_report_state{ApplicationState::kRunning}),
         "application instance not registered before state report"},
        {frame_text(3000), "Application_client_connection: received invalid message id: 3000"},
        {serialize(Message_application_hello{"ghost"}), "application instance id not found: ghost"},
        {serialize(Message_application_hello{"app_a"}), "Application instance connected: app_a"},
        {serialize(Message_application_hello{"app_b"}), "instance id already registered: app_a/app_b"},
        {serialize(Message_application_report_exit{"ghost", 1, "gone"}),
         "report_exit: application instance id not found: ghost"},
    };
    for (const auto& c : cases) {
        app.send(c.message);
        EXPECT_TRUE(rig.process().wait_for_output(c.logged)) << c.logged;
    }
    // The faults changed nothing; a report of the state the instance has
    // already is a change too.
    app.send(serialize(Message_application_report_state{ApplicationState::kRunning}));
    EXPECT_TRUE(rig.process().wait_for_output("Application instance app_a old state: starting"));
    EXPECT_NE(until(all, "3002\napp_a\n2\n").back(), "");
    app.send(serialize(Message_application_report_state{ApplicationState::kRunning}));
    EXPECT_TRUE(rig.process().wait_for_output("Application instance app_a old state: running"));
    EXPECT_TRUE(all.next().starts_with("3002\napp_a\n2\n"));
    app.send(serialize(Message_application_report_exit{"app_a", 0, ""}));
    EXPECT_TRUE(all.next().starts_with("3002\napp_a\n4\n"));
    // Once more: logged, yet no change up to app_b's next one.
    app.send(serialize(Message_application_report_exit{"app_a", 3, "again"}));
    EXPECT_TRUE(rig.process().wait_for_output("instance_id=app_a status=3 error_message='again"));
    Client b(rig.socket(application_client_socket));
    b.send(serialize(Message_application_hello{"app_b"}));
    b.send(serialize(Message_application_report_state{ApplicationState::kRunning}));
    const auto seen = until(all, "3002\napp_b\n2\n");
    EXPECT_NE(seen.back(), "");
    EXPECT_EQ(names(seen, "app_a"), 0);
    // The empty name subscribed to nothing, and the foreign id after the
    // subscription left it as it was.
    const auto seen_named = until(named, "3002\napp_b\n2\n");
    EXPECT_NE(seen_named.back(), "");
    EXPECT_EQ(names(seen_named, "app_a"), 0);

    named.send(frame_text(3001));
    ASSERT_TRUE(rig.process().wait_for_output("Disabling process state notification for connection"));
    for (int queued = 0; queued < 100 && !named.next(0ms).empty(); ++queued) {}
    b.send(serialize(Message_application_report_state{ApplicationState::kTerminating}));
    EXPECT_NE(until(all, "3002\napp_b\n3\n").back(), "");
    EXPECT_EQ(named.next(200ms), "") << "a cancelled subscriber hears nothing";
    EXPECT_FALSE(named.closed());

    Client recovery(rig.socket(recovery_action_socket));
    recovery.send(frame_text(3000));
    ASSERT_TRUE(rig.process().wait_for_output("Recovery_action_client_connection: received invalid message id: 3000"));
    recovery.send(serialize(Message_restart_process_request{"ghost"}));
    EXPECT_EQ(recovery.next(), "0\nApplication instance ID not found\n");
    // Two requests in one write: two answers.
    recovery.send_raw(serialize(Message_restart_process_request{"app_a"}) + '\0' +
                      serialize(Message_stop_process_request{"app_b"}) + '\0');
    EXPECT_EQ(recovery.next(), "100\n");
    EXPECT_EQ(recovery.next(), "100\n");
    EXPECT_TRUE(nx::testing::eventually([&] { return rig.calls().find("stop -- app_b") != std::string::npos; }))
        << rig.calls();
}

// A name is taken as it stands after the id line: empty, it subscribes to
// nothing; with a trailing line feed it names no group.
TEST_F(Execmand_test, group_names_are_taken_as_they_stand_and_the_requests_of_one_write_are_answered_in_order)
{
    Machine machine;
    machine.groups.push_back({"Lights", {"Off", "On"}});
    start_with(machine, {});
    Client watcher(rig.socket(function_group_notification_socket));
    watcher.send(frame_text(5000, "Lights"));
    Client odd(rig.socket(function_group_notification_socket));
    odd.send(frame_text(5000));
    odd.send(frame_text(5000, "Lights\n"));
    odd.send(frame_text(5002));
    ASSERT_TRUE(
        rig.process().wait_for_output("Function_group_state_notify_connection: received invalid message id: 5002"));
    Client state(rig.socket(state_client_socket));
    const auto change_to = [&](const char* next) {
        state.send(serialize(Message_set_state_request{"Lights", next}));
        EXPECT_EQ(next_containing(state, "100\n"), "100\n");
        // Without processes the change completes in the turn it began.
        const auto done = std::string("5002\nLights\n") + next + "\n1\n";
        EXPECT_EQ(next_containing(watcher, done), done);
    };
    change_to("On");
    EXPECT_EQ(odd.next(200ms), "");

    // Still open: it subscribes now, and a cancel (whatever name it carries)
    // ends every subscription.
    odd.send(frame_text(5000, "Lights"));
    ASSERT_TRUE(rig.process().wait_for_output("Enabling function group state notification for FG:Lights"));
    // A foreign id now leaves the subscription as it is.
    odd.send(frame_text(5002));
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return nx::testing::occurrences(rig.process().output(), "received invalid message id: 5002") == 2; }));
    change_to("Off");
    EXPECT_EQ(next_containing(odd, "Lights\nOff\n1\n"), "5002\nLights\nOff\n1\n");
    odd.send(frame_text(5001, "Elsewhere"));
    ASSERT_TRUE(rig.process().wait_for_output("Clearing filters"));
    change_to("On");
    EXPECT_EQ(odd.next(200ms), "");
    EXPECT_FALSE(odd.closed());

    // Requests of one write are answered in order; the phase is read
    // before the loop completed the change.
    state.send_raw(serialize(Message_set_state_request{"Lights", "Off"}) + '\0' +
                   serialize(Message_get_phase_request{"Lights"}) + '\0' +
                   serialize(Message_get_state_request{"Lights"}) + '\0');
    EXPECT_EQ(state.next(), "100\n");
    EXPECT_EQ(state.next(), "1102\nOff\n0\n");
    EXPECT_EQ(state.next(), "1100\nOff\n");
    // An unknown id ends its batch: what came before it is answered, what
    // follows it is not.
    state.send_raw(serialize(Message_get_state_request{"Lights"}) + '\0' + frame_text(2002) + '\0' +
                   serialize(Message_get_state_request{"MachineState"}) + '\0');
    EXPECT_EQ(state.next(), "1100\nOff\n");
    ASSERT_TRUE(rig.process().wait_for_output("State_client_connection: received invalid message id: 2002"));
    EXPECT_EQ(state.next(200ms), "");
    // The state it is in already: acknowledged, and no platform command.
    state.send(serialize(Message_set_state_request{"MachineState", "Startup"}));
    EXPECT_EQ(state.next(), "100\n");
    EXPECT_TRUE(rig.process().wait_for_output("FG is already in the requested state."));
    EXPECT_EQ(rig.requests(), "");
}

TEST_F(Execmand_test, systemctl_gets_the_unit_name_after_a_double_dash)
{
    // A systemctl first on the PATH that writes down each argument as it
    // came, one call a line, and hands over to the stand-in. Not execmand
    // under a tracer: a sanitizer's runtime may hang in the exit of a
    // traced process, and the arguments are all that is looked at here.
    const auto bin = rig.dir().file("recording_bin");
    ::mkdir(bin.c_str(), 0755);
    const auto script = rig.dir().write("recording_bin/systemctl", R"(#!/bin/sh
printf '<%s>' "$@" >>"$NX_SYSTEMD_DIR/argv"
echo >>"$NX_SYSTEMD_DIR/argv"
exec ")" + std::string(SYSTEMCTL_DIR) + R"(/systemctl" "$@"
)");
    ::chmod(script.c_str(), 0755);
    const char* path = ::getenv("PATH");
    rig.write_machine(Machine{});
    rig.write_apps("apps.json", {{"app_a", {"MachineState/Startup"}}});
    rig.add_unit("app_a", reporting_unit());
    rig.start({}, {}, {"PATH=" + bin + ":" + SYSTEMCTL_DIR + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_TRUE(rig.wait_ready()) << rig.process().output();
    // The stand-in starts the unit only for a call it understood.
    ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(rig.run_dir() + "/state/app_a.pid"); }));
    EXPECT_EQ(nx::testing::read_file(rig.run_dir() + "/argv"), "<start><--><app_a>\n");
}

} // namespace
} // namespace ara::exec::test
