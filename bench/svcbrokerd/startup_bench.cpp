// How long svcbrokerd takes from exec until it reports readiness in the
// registry role, against the cost of exec'ing /bin/true until it has exited.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../common/latency.h"
#include "../common/process.h"

namespace {

// Each round runs from the spawn until waitpid has reaped the child, so process creation, exec and
// exit are all counted.
void exec_true(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        const pid_t pid = nx::bench::spawn_quiet({"/bin/true"}, {});
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("/bin/true failed");
            return;
        }
    }
    latencies.report(state);
}

void svcbrokerd_ready(benchmark::State& state)
{
    char pattern[] = "/tmp/svcbrokerd_bench_XXXXXX";
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array and not a
    // literal.
    const std::string dir = ::mkdtemp(pattern);
    const std::string notify_path = dir + "/notify";
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies one byte less than the field holds; the zeroed struct then supplies the terminator.
    std::strncpy(address.sun_path, notify_path.c_str(), sizeof address.sun_path - 1);
    if (::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("cannot bind the notification socket");
        return;
    }
    int round = 0;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        // A fresh folder for each round, so that no daemon finds the files or sockets of the one
        // before.
        const std::string run_dir = dir + "/" + std::to_string(round++);
        std::filesystem::create_directory(run_dir);
        // Logging to the console (sent to /dev/null) and an empty log daemon
        // folder: neither start nor exit waits on a log daemon.
        std::filesystem::create_directory(run_dir + "/dlt");
        const auto begin = std::chrono::steady_clock::now();
        const pid_t pid = nx::bench::spawn_quiet(
            {SVCBROKERD_BINARY, "-d", "-e", run_dir + "/sm", "-g", run_dir + "/gw_", "--log_mode", "console"},
            {"NOTIFY_SOCKET=" + notify_path, "DLT_PIPE_DIR=" + run_dir + "/dlt"});
        pollfd fd{notify, POLLIN, 0};
        char buffer[64];
        // The socket was bound before the spawn, so an early notification waits in its queue. Any
        // non-empty datagram within 60 seconds counts as ready; its text is not examined.
        const bool ready = pid > 0 && ::poll(&fd, 1, 60'000) == 1 && ::recv(notify, buffer, sizeof buffer, 0) > 0;
        const auto end = std::chrono::steady_clock::now();
        // The clock has stopped already, so shutdown is not measured. Reaping the daemon here,
        // before `ready` is tested, leaves none running after a failure or into the next round.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (!ready) {
            state.SkipWithError("svcbrokerd did not report readiness");
            break;
        }
        // UseManualTime below makes the benchmark report this value, in seconds, instead of the
        // loop's own time, which would include creating folders and stopping the daemon.
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        latencies.add(end - begin);
    }
    latencies.report(state);
    ::close(notify);
    std::filesystem::remove_all(dir);
}

BENCHMARK(exec_true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(svcbrokerd_ready)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Needs the results of both runs, so it comes after RunSpecifiedBenchmarks.
    reporter.print_ratio("svcbrokerd_ready", "exec_true");
    benchmark::Shutdown();
    return 0;
}
