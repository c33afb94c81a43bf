// What platwatchd's checks cost. The selftest echo is one event sent on the
// monitor's skeleton and received back through its own subscription (the
// runtime in stub mode, so only the binding and the runtime count), against
// a raw UNIX-socket ping-pong of the same four bytes. A failed judgement
// asks systemctl for the unit's state (the stand-in, from an argument
// vector, output read through a pipe), against fork+exec of /bin/true.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "../common/latency.h"
#include "../common/run.h"
#include "oz/com/runtime/component_singleton.h"
#include "selftest/selftest_serviceinterface.h"
#include "system_call.h"

// Runs four benchmarks that form two pairs, a measured path and the plain system work it is set
// against, and prints the ratio of each pair at the end. Whatever a benchmark needs, such as
// sockets, an offered service or a directory, is made before its timed loop and taken down after
// it, so the setup stays out of the laps. They share no objects, but unit_judgement changes the
// process environment and has to put PATH back for whatever runs after it.
extern char** environ;

namespace {

void raw_ping_pong(benchmark::State& state)
{
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::thread echo([fd = fds[1]] {
        char buffer[4];
        ssize_t n;
        // Ends when read returns 0, which happens once the measuring side closes fds[0]; that
        // close must therefore come before the join, and fds[1] stays open until the thread is
        // done with it.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            (void)::write(fd, buffer, static_cast<std::size_t>(n));
        }
    });
    const char request[4] = {0, 0, 0, 42};
    char buffer[4];
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        (void)::write(fds[0], request, sizeof request);
        (void)::read(fds[0], buffer, sizeof buffer);
    }
    latencies.report(state);
    ::close(fds[0]);
    echo.join();
    ::close(fds[1]);
}

void selftest_echo(benchmark::State& state)
{
    using Skeleton = selftest::skeleton::selftest_serviceinterfaceSkeleton;
    using Proxy = selftest::proxy::selftest_serviceinterfaceProxy;
    // Declared first so that it is destroyed last, after the proxy and the skeleton.
    oz::com::runtime::Component_singleton runtime(true, "");
    Skeleton skeleton("selftest", oz::com::cpp_binding::Method_call_processing_mode::event);
    skeleton.OfferService();
    std::vector<Proxy::Handle_type> found;
    while (found.empty()) {
        found = Proxy::find_service("selftest");
    }
    Proxy proxy(found.front());
    std::mutex mutex;
    std::condition_variable arrived;
    std::uint32_t last = 0;
    // The handler captures the mutex, the condition variable and last by reference, and these are
    // destroyed before the proxy, so it has to be unset before the function returns.
    proxy.selftest_data.set_receive_handler([&] {
        proxy.selftest_data.update();
        const auto samples = proxy.selftest_data.get_cached_samples();
        if (!samples.empty()) {
            std::lock_guard lock(mutex);
            last = *samples.back();
            arrived.notify_all();
        }
    });
    proxy.selftest_data.subscribe(0, 1);
    // The subscription reaches the skeleton asynchronously.
    auto round_trip = [&](std::uint32_t value, std::chrono::milliseconds wait) {
        skeleton.selftest_data.Send(value);
        std::unique_lock lock(mutex);
        // The predicate is tested before the first wait, so a sample that arrived between Send and
        // the lock is not missed.
        return arrived.wait_for(lock, wait, [&] { return last == value; });
    };
    // Sends a new value every 20 ms until one comes back: if 1000 gets no answer, 1001 is sent and
    // awaited. Starting at 1000 keeps these values apart from the measured ones, 1 to 200.
    for (std::uint32_t value = 1000; !round_trip(value, std::chrono::milliseconds(20)); ++value) {}
    std::uint32_t value = 1;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (!round_trip(value, std::chrono::seconds(10))) {
            state.SkipWithError("echo lost");
            // Leaves the loop rather than the function, so the teardown below still runs.
            break;
        }
        // Steps 1, 2, up to 200 and then back to 1, so consecutive rounds differ and the previous
        // echo cannot satisfy the wait.
        value = value % 200 + 1;
    }
    latencies.report(state);
    proxy.selftest_data.unset_receive_handler();
    proxy.selftest_data.unsubscribe();
    skeleton.StopOfferService();
}

void exec_true(benchmark::State& state)
{
    char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        pid_t pid = -1;
        ::posix_spawn(&pid, "/bin/true", nullptr, nullptr, arguments, environ);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    latencies.report(state);
}

void unit_judgement(benchmark::State& state)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/platwatch_bench_XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    ::mkdir((dir + "/units").c_str(), 0755);
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (std::string(NX_SYSTEMCTL_DIR) + ":" + old_path).c_str(), 1);
    ::setenv("NX_SYSTEMD_DIR", dir.c_str(), 1);
    auto system = platwatch::system_call_api();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(system->is_unit_active("bench_unit"));
    }
    latencies.report(state);
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("NX_SYSTEMD_DIR");
    std::filesystem::remove_all(dir);
}

BENCHMARK(raw_ping_pong)->Unit(benchmark::kMicrosecond);
BENCHMARK(selftest_echo)->Unit(benchmark::kMicrosecond);
BENCHMARK(exec_true)->Unit(benchmark::kMicrosecond);
BENCHMARK(unit_judgement)->Unit(benchmark::kMicrosecond);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        // The names must match the registered function names, so renaming a benchmark means
        // changing them here too.
        reporter.print_ratio("selftest_echo", "raw_ping_pong");
        reporter.print_ratio("unit_judgement", "exec_true");
    });
}

} // namespace

int main(int argc, char** argv) { return nx::bench::quiet_main(argc, argv, "PWBN", "platwatch bench", &run); }
