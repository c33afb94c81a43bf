/*
 * Exercises the system call layer and the cyclic timer against real processes, signals and threads
 * instead of mocks. Commands, unit queries and detached programs run small shell scripts written
 * into temporary folders, and a changed PATH decides which systemctl is found. PATH and signal
 * handling belong to the whole process, so these tests must not run side by side within one
 * process, and each change to PATH is undone at the end. Timer tests share counters with the
 * timer's thread and wait for conditions with a deadline; fixed time bounds are kept wide for slow
 * machines.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>
#include <fstream>

#include "nx/testing/child_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "system_call.h"
#include "test_rounds.h"
#include "timer.h"

namespace platwatch {
namespace {

using namespace std::chrono_literals;
using nx::testing::Temp_dir;

void write_executable(const std::string& path, const std::string& text)
{
    nx::testing::write_file(path, text);
    ::chmod(path.c_str(), 0755);
}

// The systemctl stand-in first on PATH, working on a run folder of the test.
class With_systemctl {
public:
    With_systemctl() : m_old_path(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        ::mkdir(dir.file("units").c_str(), 0755);
        ::setenv("NX_SYSTEMD_DIR", dir.path().c_str(), 1);
        ::setenv("PATH", (std::string(NX_SYSTEMCTL_DIR) + ":" + m_old_path).c_str(), 1);
    }
    // Runs before dir is destroyed, so the environment stops pointing at the folder first.
    ~With_systemctl()
    {
        ::setenv("PATH", m_old_path.c_str(), 1);
        ::unsetenv("NX_SYSTEMD_DIR");
    }
    // A unit is a script under units/ carrying the unit's name; adding it does not start it.
    void add_unit(const std::string& name, const std::string& script)
    {
        write_executable(dir.file("units/" + name), script);
    }

    Temp_dir dir;

private:
    std::string m_old_path;
};

TEST(SystemCall, RunCommandUsesArgumentsAsGivenAndHasADeadline)
{
    Temp_dir dir;
    auto system = system_call_api();
    EXPECT_EQ(system->run_command({"true"}, 10s), 0);
    EXPECT_EQ(system->run_command({"sh", "-c", "exit 3"}, 10s), 3);
    // A shell character is one argument, not a command separator.
    const auto marker = dir.file("marker");
    // test gets one odd file name, finds no such file and exits with 1. Had a shell split the
    // string, touch would have created the marker.
    EXPECT_EQ(system->run_command({"test", "-e", "x; touch " + marker}, 10s), 1);
    EXPECT_FALSE(std::ifstream(marker).good());
    EXPECT_EQ(system->run_command({"no-such-program-here"}, 10s), -1);

    const auto start = std::chrono::steady_clock::now();
    // A missed deadline gives -1, the same as a program that cannot be started. The 10s bound
    // below is far under the 30s sleep, so passing it shows the command was cut short.
    EXPECT_EQ(system->run_command({"sleep", "30"}, 300ms), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(SystemCall, UnitStateThroughSystemctl)
{
    With_systemctl systemctl;
    // exec replaces the shell with sleep, so the unit is a single process with no shell left in
    // between.
    systemctl.add_unit("running_unit", "#!/bin/sh\nexec sleep 60\n");
    systemctl.add_unit("stopped_unit", "#!/bin/sh\nexec sleep 60\n");
    auto system = system_call_api();
    ASSERT_EQ(system->run_command({"systemctl", "start", "--", "running_unit"}, 30s), 0);
    EXPECT_TRUE(system->is_unit_active("running_unit"));
    EXPECT_FALSE(system->is_unit_active("stopped_unit"));
    EXPECT_FALSE(system->is_unit_active("no_such_unit"));
    // A name that looks like an option must not count as a unit, even if systemctl would exit with
    // 0 for it.
    EXPECT_FALSE(system->is_unit_active("--help"));
    EXPECT_EQ(system->run_command({"systemctl", "restart", "--", "no_such_unit"}, 30s), 5);
    EXPECT_EQ(system->run_command({"systemctl", "stop", "--", "running_unit"}, 30s), 0);
    EXPECT_FALSE(system->is_unit_active("running_unit"));
}

// Only an ActiveState line that starts with "active" counts, wherever it
// stands in the output.
TEST(SystemCall, UnitStateIsReadFromTheActiveStateLine)
{
    struct Row {
        const char* output;
        bool active;
    };
    // "activating" shares just the first five letters with "active", and "inactive" contains the
    // word but does not start with it; a plain substring search would get the latter wrong.
    const std::vector<Row> rows{{"ActiveState=active", true},
                                {"Id=x.service\nActiveState=active", true},
                                {"ActiveState=activating", false},
                                {"ActiveState=inactive", false},
                                {"Id=x.service", false},
                                {"", false}};
    Temp_dir dir;
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
    auto system = system_call_api();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        // The script is rewritten before each query. A newline inside a row lands as a real line
        // break within the shell's quotes, while the added \\n is left for printf to turn into the
        // final line end.
        write_executable(dir.file("systemctl"), std::string("#!/bin/sh\nprintf '") + row.output + "\\n'\n");
        EXPECT_EQ(system->is_unit_active("x"), row.active);
    }
    ::setenv("PATH", old_path.c_str(), 1);
}

// The script records its name and argument count, so "0" shows that no extra arguments were
// passed. The last check uses signal 0, which delivers nothing but still succeeds on a zombie; it
// fails only once the child has been waited for.
TEST(SystemCall, SpawnDetachedStartsTheProgramUnderItsName)
{
    Temp_dir dir;
    const auto program = dir.file("RebootKickStub");
    const auto marker = dir.file("ran");
    write_executable(program, "#!/bin/sh\necho \"$0 $#\" > " + marker + "\n");
    auto system = system_call_api();
    const auto pid = system->spawn_detached(program, program);
    ASSERT_GT(pid, 0);
    // Waits for content, not for the file: the shell creates the marker empty before echo writes
    // to it.
    ASSERT_TRUE(nx::testing::eventually([&] { return !nx::testing::read_file(marker).empty(); }));
    EXPECT_EQ(nx::testing::read_file(marker), program + " 0\n");
    // A failed start comes back as a negative errno value, so a positive result is a pid.
    EXPECT_EQ(system->spawn_detached(dir.file("missing"), "RebootKick"), -ENOENT);
    // Reaped by the monitor: no zombie stays behind.
    EXPECT_TRUE(nx::testing::eventually([&] { return ::kill(pid, 0) != 0; }));
}

TEST(SystemCall, SignalsOnlyMarkAndCallbacksRunOnDispatch)
{
    nx::testing::Log_capture log;
    auto system = system_call_api();
    int first = 0;
    int second = 0;
    ASSERT_TRUE(system->register_sigterm_handler([&] { ++first; }));
    ASSERT_TRUE(system->register_sigterm_handler([&] { ++second; })); // replaces the first
    ::raise(SIGTERM);
    // raise returns after the signal handler has run, so a zero here shows that the handler itself
    // does not call the callback.
    EXPECT_EQ(second, 0);
    system->dispatch_signals();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(log.contains_text("Caught signal 15"));

    // Dropping the callback leaves the signal caught: the next raise does not end the process and
    // dispatch still logs it, but second stays at 1. The dispatch after that finds no mark and
    // logs nothing.
    system->unregister_sigterm_handler(nullptr);
    ::raise(SIGTERM);
    system->dispatch_signals();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(log.count("Caught signal 15"), 2u);
    system->dispatch_signals();
    EXPECT_EQ(log.count("Caught signal 15"), 2u);
}

TEST(SystemCall, ProcessLookupsAndUnitNames)
{
    auto system = system_call_api();
    nx::testing::Child_process child({"/bin/sleep", "30.5"});
    ASSERT_TRUE(child.started());
    // Until the child has executed sleep, its command line is not yet the expected one, hence the
    // polling. The match covers the whole line: one trailing space is enough to miss.
    EXPECT_TRUE(nx::testing::eventually([&] { return system->find_pid("/bin/sleep 30.5") == child.pid(); }));
    EXPECT_EQ(system->find_pid("/bin/sleep 30.5 "), -1);
    // 0x7ffffff0 is far above the highest pid Linux hands out, so there is no such process and the
    // result is empty.
    EXPECT_EQ(system->read_cmdline(0x7ffffff0, [](std::istream& in, std::string& out) { std::getline(in, out); }), "");

    for (const char* good : {"a", "pkgmand.service", "getty@tty1.service", "x-y_z:w\\x2d"}) {
        EXPECT_TRUE(is_valid_unit_name(good)) << good;
    }
    // '-' and '.' are fine inside a name, as the list above shows, but not as its first character.
    for (const char* bad : {"", "a b", "a;b", "a/b", "-a", ".a", "a$", "a\n"}) {
        EXPECT_FALSE(is_valid_unit_name(bad)) << bad;
    }
    // No wait at all; the bound leaves room for loaded cores.
    const auto start = std::chrono::steady_clock::now();
    sleep_ms(0);
    sleep_ms(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(CyclicTimer, PeriodFromStartToStartAndPromptStop)
{
    nx::testing::Log_capture log;
    auto timer = make_cyclic_timer("TestTimer");
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::mutex mutex;
    timer->timer_start(
        [&] {
            std::lock_guard lock(mutex);
            starts.push_back(std::chrono::steady_clock::now());
            // Thrown after the start is recorded, so the bad cycle counts too. Unwinding releases
            // the lock, and waiting for four starts proves that cycles follow the exception.
            if (starts.size() == 2) {
                throw std::runtime_error("one bad cycle"); // the timer keeps going
            }
        },
        100);
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::lock_guard lock(mutex);
        return starts.size() >= 4;
    }));
    const auto before = std::chrono::steady_clock::now();
    // Called without holding mutex: the function takes it, and a stop that waits for a running
    // call would then never return.
    timer->timer_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    timer->timer_stop();
    std::lock_guard lock(mutex);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        // The period is 100 ms; 5 ms are allowed for jitter.
        EXPECT_GE(starts[i] - starts[i - 1], 95ms);
    }
    // Two stops, one line: stopping a stopped timer does nothing.
    EXPECT_EQ(log.count("Stopped TestTimer"), 1u);
    EXPECT_TRUE(log.contains_text("TestTimer: one bad cycle"));
    // A stopped timer starts again.
    std::atomic<int> calls{0};
    timer->timer_start([&] { ++calls; }, 10);
    EXPECT_TRUE(nx::testing::eventually([&] { return calls.load() >= 2; }));
    timer->timer_stop();
}

// A call under way (held inside the function) meets a stop and a start
// from two other threads: the stop returns only once that call has ended,
// the start while it runs changes nothing, and after the stop no call
// follows until the next start.
TEST(CyclicTimer, AStopWaitsForTheCallUnderWayAndAStartMeanwhileChangesNothing)
{
    auto timer = make_cyclic_timer("HeldTimer");
    nx::testing::Gate gate;
    std::atomic<int> calls{0};
    std::atomic<bool> call_ended{false};
    timer->timer_start(
        [&] {
            // The first call alone goes to the gate; later ones return at once, so they cannot
            // block the final stop.
            if (++calls != 1) {
                return;
            }
            gate.pass();
            // Set as the call's last act, so a stop that returns early reads false.
            call_ended = true;
        },
        1);
    ASSERT_TRUE(gate.wait_held());
    std::atomic<int> other_calls{0};
    std::thread starter([&] { timer->timer_start([&] { ++other_calls; }, 1); });
    std::atomic<bool> stopped{false};
    std::atomic<bool> ended_before_stop_returned{false};
    std::thread stopper([&] {
        timer->timer_stop();
        ended_before_stop_returned = call_ended.load();
        stopped = true;
    });
    // A stop that does not wait for the call returns here.
    nx::testing::eventually([&] { return stopped.load(); }, 200ms);
    // Opened after the stopper has had 200 ms to return wrongly; with the gate shut, a waiting
    // stop cannot finish before this.
    gate.open();
    starter.join();
    stopper.join();
    EXPECT_TRUE(ended_before_stop_returned.load());
    timer->timer_stop(); // whichever of start and stop came last, it ends stopped
    // The start may take effect if it comes after the stop has finished, so calls of both
    // functions are added up. At a period of 1 ms, the 20 ms below would show a timer still
    // running.
    const int after = calls.load() + other_calls.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.load() + other_calls.load(), after);
}

// Unit queries from several judgement threads at once: each gets its own
// unit's state.
TEST(SystemCall, UnitQueriesFromSeveralThreadsGetTheirOwnAnswers)
{
    With_systemctl systemctl;
    systemctl.add_unit("on_unit", "#!/bin/sh\nexec sleep 60\n");
    systemctl.add_unit("off_unit", "#!/bin/sh\nexec sleep 60\n");
    auto system = system_call_api();
    ASSERT_EQ(system->run_command({"systemctl", "start", "--", "on_unit"}, 30s), 0);
    std::atomic<bool> wrong{false};
    std::vector<std::thread> judges;
    for (int t = 0; t < 4; ++t) {
        judges.emplace_back([&, t] {
            for (int round = 0; round < nx::testing::rounds(5, 50); ++round) {
                // In any given round two of the four threads ask for on_unit and two for off_unit,
                // and each thread alternates: thread 1 asks for off_unit in round 0 and on_unit in
                // round 1. An answer mixed up between threads would therefore show.
                const bool on = (t + round) % 2 == 0;
                if (system->is_unit_active(on ? "on_unit" : "off_unit") != on) {
                    wrong = true;
                }
            }
        });
    }
    for (auto& judge : judges) {
        judge.join();
    }
    EXPECT_FALSE(wrong.load());
    // Otherwise the unit's sleep could outlive the test by up to a minute.
    EXPECT_EQ(system->run_command({"systemctl", "stop", "--", "on_unit"}, 30s), 0);
}

} // namespace
} // namespace platwatch
