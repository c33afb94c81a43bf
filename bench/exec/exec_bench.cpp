// What a request to execmand costs: a StateClient round trip and the way
// from an application's state report to the function-group notification
// that it completes a transition, each against a raw UNIX-socket
// ping-pong of the same size; starting a unit costs at least a fork+exec,
// measured as /bin/true. Also execmand's CPU time while nothing happens.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/latency.h"
#include "ara/exec/state_client.h"
#include "ara/exec/transport.h"

extern char** environ;

namespace {

// The temporary stream is closed when the statement ends, so the text is in the file before the
// function returns and a process started later can read it.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// execmand in a temporary folder: MachineState and a group "Bench" whose
// state "On" runs the process "bench_app". Its systemctl only exits, so a
// start leaves the process "starting" until the benchmark reports for it.
class Execmand {
public:
    // Builds the folder, starts the process and waits for it to come up. A failed start is not
    // thrown but shows in ready(), which a benchmark checks before it uses the sockets.
    Execmand()
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/exec_bench_XXXXXX";
        m_dir = ::mkdtemp(pattern);
        std::filesystem::create_directories(m_dir + "/manifests/state-manager");
        std::filesystem::create_directories(m_dir + "/sockets");
        std::filesystem::create_directories(m_dir + "/bin");
        // The names "Bench", "On", "Off" and "bench_app" tie the two manifests to the SetState
        // calls and socket messages further down; a rename has to reach all of them.
        write_file(m_dir + "/manifests/machine-manifest.json", R"({"Machine_manifest": {
            "Machine_manifest_id": "bench",
            "Enter_exit_timeout": [{"Enter_timeout_value": 60000, "Exit_timeout_value": 60000}],
            "Mode_declaration_group": [
              {"Function_group_name": "MachineState", "Mode_declarations": [{"Mode": "Startup"}]},
              {"Function_group_name": "Bench", "Mode_declarations": [{"Mode": "Off"}, {"Mode": "On"}]}],
            "Per_state_timeouts": [], "Process_to_machine_mapping_set": []}})");
        write_file(m_dir + "/manifests/state-manager/bench.json", R"({"Application_manifest": {
            "Application_manifest_id": "bench", "Process": [{"Process_name": "bench_app",
            "Mode_dependent_startup_configs": [{"Mode_in_machine_instance_refs":
              [{"Function_group": "Bench", "Mode": "On"}]}]}]}})");
        write_file(m_dir + "/bin/systemctl", "#!/bin/sh\nexit 0\n");
        ::chmod((m_dir + "/bin/systemctl").c_str(), 0755);
        ::setenv("SOCKET_DIR", (m_dir + "/sockets").c_str(), 1);

        // The copy is made after SOCKET_DIR was set in this process, so the child receives the
        // same socket folder.
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // PATH is left out because a replacement follows, and a list with two PATH entries
            // would be ambiguous. NOTIFY_SOCKET is left out so that the child does not report to a
            // service manager that may have started the benchmark.
            if (std::strncmp(*entry, "PATH=", 5) != 0 && std::strncmp(*entry, "NOTIFY_SOCKET=", 14) != 0) {
                env.emplace_back(*entry);
            }
        }
        // The temporary bin folder comes first, so a lookup of systemctl finds the script written
        // above before the system's own.
        env.push_back("PATH=" + m_dir + "/bin:/usr/bin:/bin");
        env.push_back("MANIFEST_DIR=" + m_dir + "/manifests");
        env.push_back("ARAEM_SOCKET_GROUP=" + std::to_string(::getgid()));
        std::vector<char*> envp;
        // The pointers lead into the strings of env, so the loop needs a reference and env must
        // not change until the spawn is done. The null pointer added afterwards ends the list, as
        // posix_spawn requires.
        for (auto& text : env) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(EXECMAND_BINARY), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's error output to /dev/null, so that it does not mix with the
        // benchmark's results.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        const auto last = m_dir + "/sockets/" + ara::exec::function_group_notification_socket;
        // The existence of this socket file is taken as the sign that execmand is up. The wait is
        // at most 500 times 10 ms, about 5 seconds of sleep.
        for (int i = 0; i < 500 && !std::filesystem::exists(last); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_ready = std::filesystem::exists(last);
    }
    ~Execmand()
    {
        // The test also protects other processes: kill with the initial value -1 would signal
        // every process the user may signal. Waiting for the child makes sure that it has ended
        // before its folder is removed.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::filesystem::remove_all(m_dir);
    }
    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }
    std::string socket(const char* name) const { return m_dir + "/sockets/" + name; }

private:
    std::string m_dir;
    pid_t m_pid = -1;
    bool m_ready = false;
};

int connect_to(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is never written, so the path stays
    // terminated; a longer path is cut off.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_text(int fd, const std::string& text)
{
    // A zero byte ends each frame: "4001\n0\n" has 7 characters and goes out as 8 bytes.
    const std::string frame = text + '\0';
    (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

// Reads frames until one starts with `wanted`; false on time-out or close.
bool await(int fd, ara::exec::Frame_reader& reader, const std::string& wanted)
{
    ara::exec::io::Io_wrapper io;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        // The 10 seconds apply to each wait, not to the whole call, so other frames arriving in
        // between extend it. An error from poll counts as failure too.
        if (::poll(&entry, 1, 10'000) != 1) {
            return false;
        }
        for (const auto& text : reader.read(fd, io)) {
            // Frames that do not match are passed over, so a caller has to await notifications in
            // the order in which they arrive. Only the beginning is compared; anything after
            // `wanted` is ignored.
            if (text.starts_with(wanted)) {
                return true;
            }
        }
        // Tested after the frames, so a matching frame that arrives together with the close still
        // counts.
        if (reader.closed()) {
            return false;
        }
    }
}

void raw_ping_pong(benchmark::State& state)
{
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::thread echo([fd = fds[1]] {
        char buffer[64];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            (void)::write(fd, buffer, static_cast<std::size_t>(n));
        }
    });
    // The 18 characters and the terminating zero make 19 bytes, which fit into both 64-byte
    // buffers.
    const std::string request = "1000\nMachineState\n";
    char buffer[64];
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        (void)::write(fds[0], request.c_str(), request.size() + 1);
        (void)::read(fds[0], buffer, sizeof buffer);
        latencies.add(std::chrono::steady_clock::now() - begin);
    }
    latencies.report(state);
    ::close(fds[0]);
    // Closing fds[0] makes the echo thread's read return 0 and ends its loop. Its own end, fds[1],
    // is closed only after the thread has finished.
    echo.join();
    ::close(fds[1]);
}

void exec_true(benchmark::State& state)
{
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        // The lap object lives until the end of the loop body, so the time covers the spawn, the
        // run of /bin/true and the wait for its exit.
        const auto lap = latencies.lap();
        pid_t pid = -1;
        ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
        ::waitpid(pid, nullptr, 0);
    }
    latencies.report(state);
}

void state_client_round_trip(benchmark::State& state)
{
    Execmand execmand;
    if (!execmand.ready()) {
        state.SkipWithError("execmand did not come up");
        return;
    }
    // Created after Execmand, when SOCKET_DIR is set and the sockets exist, and destroyed before
    // it.
    ara::exec::StateClient client;
    std::string current;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        if (client.GetState("MachineState", current) != ara::exec::StateReturnType::kSuccess) {
            state.SkipWithError("GetState failed");
            break;
        }
        latencies.add(std::chrono::steady_clock::now() - begin);
    }
    latencies.report(state);
}

// Each iteration switches the group to On, waits until the process is starting, times the
// application's report up to the completed transition, and switches back to Off. Three connections
// play the group observer, the application and the process observer.
void report_to_notification(benchmark::State& state)
{
    Execmand execmand;
    if (!execmand.ready()) {
        state.SkipWithError("execmand did not come up");
        return;
    }
    ara::exec::StateClient client;
    const int groups = connect_to(execmand.socket(ara::exec::function_group_notification_socket));
    const int app = connect_to(execmand.socket(ara::exec::application_client_socket));
    const int processes = connect_to(execmand.socket(ara::exec::process_notification_socket));
    // These messages name the group and the process whose notifications the loop waits for, so
    // they go out before the first SetState.
    send_text(groups, "5000\nBench");
    send_text(processes, "3003\nbench_app");
    send_text(app, "4000\nbench_app\n");
    // Each notification socket has a reader of its own, so frames from the two streams do not mix.
    ara::exec::Frame_reader reader;
    ara::exec::Frame_reader process_reader;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        // The unit is started (the stand-in only exits): "starting".
        if (client.SetState("Bench", "On") != ara::exec::StateReturnType::kSuccess ||
            !await(groups, reader, "5002\nBench\nOn\n0\n")) {
            state.SkipWithError("no transition to On");
            break;
        }
        // Only the report is timed: the start command has been forked.
        if (!await(processes, process_reader, "3002\nbench_app\n1\n")) {
            state.SkipWithError("bench_app was not started");
            break;
        }
        const auto begin = std::chrono::steady_clock::now();
        send_text(app, "4001\n0\n");
        const bool complete = await(groups, reader, "5002\nBench\nOn\n1\n");
        // The clock is read before the result is tested, so error handling stays out of the
        // measured time.
        const auto end = std::chrono::steady_clock::now();
        if (!complete) {
            state.SkipWithError("the report did not complete the transition");
            break;
        }
        // With UseManualTime this value is the iteration's time; the SetState calls and the waits
        // around the report do not count.
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        latencies.add(end - begin);
        // Without the return to Off, the next iteration's switch to On would find the group
        // already there and cause no transition to measure.
        if (client.SetState("Bench", "Off") != ara::exec::StateReturnType::kSuccess ||
            !await(groups, reader, "5002\nBench\nOff\n1\n")) {
            state.SkipWithError("no transition back to Off");
            break;
        }
    }
    latencies.report(state);
    ::close(processes);
    ::close(app);
    ::close(groups);
}

// CPU time of an idle execmand, in milliseconds per second of wall time.
void execmand_idle_cpu(benchmark::State& state)
{
    Execmand execmand;
    if (!execmand.ready()) {
        state.SkipWithError("execmand did not come up");
        return;
    }
    const auto cpu_ticks = [&] {
        std::ifstream stat("/proc/" + std::to_string(execmand.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The command name in parentheses may itself contain spaces, so splitting starts behind
        // the last ')' and its following space. The first field read is therefore number 3.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            // Fields 14 and 15 of /proc/PID/stat are the user and system CPU time, both in clock
            // ticks.
            if (i >= 14) {
                ticks += std::stol(field);
            }
        }
        return ticks;
    };
    // Gives the work of starting up time to settle before the first reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double total_ms = 0;
    for (auto _ : state) {
        const auto before = cpu_ticks();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto used = cpu_ticks() - before;
        // With 100 ticks per second, 3 ticks in the 2-second window give 1000 * 3 / 100 / 2 = 15
        // ms per second. One tick is then a step of 5 ms per second.
        total_ms += 1000.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / 2.0;
        state.SetIterationTime(2.0);
    }
    state.counters["cpu_ms_per_s"] = total_ms / static_cast<double>(state.iterations());
}

BENCHMARK(raw_ping_pong)->Unit(benchmark::kMicrosecond);
BENCHMARK(exec_true)->Unit(benchmark::kMicrosecond);
BENCHMARK(state_client_round_trip)->Unit(benchmark::kMicrosecond);
// The count is fixed because the framework would otherwise choose it from the short manual time,
// while an iteration takes much longer in full.
BENCHMARK(report_to_notification)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(execmand_idle_cpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need the results of the run, so they are printed after it and from the same
    // reporter.
    reporter.print_ratio("state_client_round_trip", "raw_ping_pong");
    reporter.print_ratio("report_to_notification", "raw_ping_pong");
    reporter.print_ratio("report_to_notification", "exec_true");
    benchmark::Shutdown();
    return 0;
}
