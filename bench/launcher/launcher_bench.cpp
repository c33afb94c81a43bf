// What the launcher adds to a daemon's start: the time from its fork to the
// detection of its "READY=1" (Process_factory and Daemon_handler, with the
// stand-in dltproxyd, which reports at once), against the least such a start
// costs: fork+exec of /bin/true until it has ended, plus one datagram over
// a UNIX socket.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "../common/latency.h"
#include "ara/log/logging.h"
#include "daemon_handler.h"
#include "process_factory.h"
#include "system_call_api.h"

extern char** environ;

namespace {

using namespace oz::plk::launcher;

void exec_true_and_ping(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair);
    char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
    for (auto _ : state) {
        const auto lap = latencies.lap();
        pid_t pid = -1;
        if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, arguments, environ) != 0) {
            state.SkipWithError("cannot start /bin/true");
            break;
        }
        ::waitpid(pid, nullptr, 0);
        char byte = 'R';
        ::send(pair[0], &byte, 1, 0);
        ::recv(pair[1], &byte, 1, 0);
    }
    latencies.report(state);
    ::close(pair[0]);
    ::close(pair[1]);
}

void fork_to_ready(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    System_call_api system_call;
    char pattern[] = "/tmp/launcher_bench_XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string notify = dir + "/notify";
    const std::vector<std::string> environment{"NOTIFY_SOCKET=" + notify};
    for (auto _ : state) {
        Daemon_handler handler(notify, &system_call);
        if (!handler.init_socket_for_notify()) {
            state.SkipWithError("no notify socket");
            break;
        }
        Process_factory factory(&system_call);
        std::vector<std::string> arguments{READY_DAEMON};
        const auto begin = std::chrono::steady_clock::now();
        const pid_t pid = factory.create_process(READY_DAEMON, arguments, environment);
        handler.add_sender(pid);
        const bool ready = pid > 0 && handler.get_ready_child(20);
        const auto end = std::chrono::steady_clock::now();
        factory.signal(SIGTERM);
        factory.wait_for_exit(std::chrono::seconds(5));
        if (!ready) {
            state.SkipWithError("no readiness report");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        latencies.add(end - begin);
    }
    latencies.report(state);
    std::filesystem::remove_all(dir);
}

BENCHMARK(exec_true_and_ping)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(fork_to_ready)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The launcher's per-start lines on standard error are not measured
    // output; its log goes nowhere.
    std::cerr.setstate(std::ios::badbit);
    ara::log::InitLogging("LBEN", "launcher bench", ara::log::LogLevel::kFatal, ara::log::LogMode::kConsole);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("fork_to_ready", "exec_true_and_ping");
    benchmark::Shutdown();
    return 0;
}
