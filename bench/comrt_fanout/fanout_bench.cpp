// Event notifications from one provider (this process, the echo test
// service's counter event, in daemon mode through a real svcbrokerd) to 1,
// 10 and 64 subscriber processes: one iteration sends one value and waits
// until every subscriber has reported it. The reference sends the same
// value over as many UNIX datagram sockets to as many processes, which
// report it back the same way. Then the resident memory of svcbrokerd with
// 64 connected processes against the daemon alone.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/latency.h"
#include "../common/process.h"
#include "../common/run.h"
#include "ara/log/logging.h"
#include "echo_service.h"
#include "oz/com/runtime/component_singleton.h"

namespace {

using Clock = std::chrono::steady_clock;

// Applies to each wait on its own, not to the whole run.
constexpr auto start_limit = std::chrono::milliseconds(60'000);
// The largest row is one user's whole share of a provider's inter-process
// socket (a quarter of its 256 places): every subscriber here is a process
// of the user the benchmark runs as.
const std::vector<int> subscriber_counts{1, 10, 64};

sockaddr_un address_of(const std::string& path)
{
    // Zero-filled, and the copy leaves out the last byte, so sun_path stays terminated. A path has
    // to fit in that space, because anything longer is cut.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

int bound_datagram(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto address = address_of(path);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Asks for 1 MiB (1 << 20 bytes), so that reports from many subscribers arriving together can
    // queue while this process is still reading. The kernel may grant less.
    int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

// Waits for `count` reports of `value`; earlier values still in flight are
// skipped.
bool reports(int fd, std::uint32_t value, int count, std::chrono::milliseconds limit)
{
    // Fixed once for the whole wait, so a stream of stale reports can't extend it.
    const auto deadline = Clock::now() + limit;
    while (count > 0) {
        pollfd entry{fd, POLLIN, 0};
        // The cast drops fractions: with 0.7 ms left this is 0, which counts as expired and keeps
        // a negative timeout, meaning no limit, away from poll().
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        std::uint32_t got = 0;
        // Empties the queue after each wake-up. MSG_DONTWAIT makes the last recv fail instead of
        // block, which leads back to the poll and its deadline.
        while (::recv(fd, &got, sizeof got, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof got)) {
            // Counts datagrams, not senders, so it relies on each subscriber reporting a value
            // once. When waiting for 1002 from 10 subscribers, three late 1001 reports change
            // nothing and ten 1002 reports bring count to 0.
            count -= got == value ? 1 : 0;
        }
    }
    return true;
}

// The parameters of one benchmark row: the socket its reports arrive on and how many complete an
// iteration.
struct Fan {
    int report_fd{-1};
    int count{0};
};

// The runtime subscribers, started as the runs need them, so that a run for
// n subscribers has exactly n.
struct Subscriber_pool {
    // run() fills this struct by position, so the order of the fields matters.
    std::string daemon_path;
    std::string report_path;
    std::vector<std::string> environment;
    std::vector<std::unique_ptr<nx::bench::Process>> processes;

    // Only ever adds processes, so the rows must run in ascending order: for 1, 10 and 64 it
    // starts 1, then 9, then 54. Repeated calls for the same row start none.
    bool ensure(int count)
    {
        while (static_cast<int>(processes.size()) < count) {
            processes.push_back(std::make_unique<nx::bench::Process>(
                std::vector<std::string>{NX_FANOUT_SUBSCRIBER, "runtime", daemon_path, report_path}, "/dev/null",
                environment));
            // The subscriber prints this once its subscription is active, so a value sent after
            // ensure() succeeds has a subscription to go to.
            if (!processes.back()->said("subscribed", start_limit)) {
                return false;
            }
        }
        return true;
    }
};

void comrt_fan_out(benchmark::State& state, nx::com::tests::Echo_service* skeleton, Fan* fan, Subscriber_pool* pool)
{
    // Static because the library may call this function several times per row. Values keep rising
    // across calls and rows, so a late report from an earlier run can't match the one being waited
    // for.
    static std::uint32_t value = 1000;
    if (!pool->ensure(fan->count)) {
        state.SkipWithError("a subscriber did not start");
        return;
    }
    // New subscribers' first sample goes over connections still being made:
    // not what is measured.
    skeleton->send(++value);
    if (!reports(fan->report_fd, value, fan->count, std::chrono::seconds(30))) {
        state.SkipWithError("a subscriber missed its first notification");
        return;
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        skeleton->send(++value);
        if (!reports(fan->report_fd, value, fan->count, std::chrono::seconds(10))) {
            state.SkipWithError("a subscriber missed a notification");
            break;
        }
        latencies.add(Clock::now() - start);
    }
    latencies.report(state);
    // One item is one delivered notification: 100 iterations with 64 subscribers count as 6400
    // items.
    state.SetItemsProcessed(state.iterations() * fan->count);
}

void raw_fan_out(benchmark::State& state, std::vector<sockaddr_un>* targets, Fan* fan)
{
    const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    nx::bench::Latencies latencies(state);
    // Separate from the counter in comrt_fan_out; the two can't be confused because their reports
    // arrive on different sockets.
    static std::uint32_t value = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        ++value;
        // All raw subscribers are running in every row, but only the first fan->count of them are
        // sent anything. targets must hold at least that many addresses.
        for (int i = 0; i < fan->count; ++i) {
            const auto& target = (*targets)[static_cast<std::size_t>(i)];
            ::sendto(sender, &value, sizeof value, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        }
        if (!reports(fan->report_fd, value, fan->count, std::chrono::seconds(10))) {
            state.SkipWithError("a datagram was lost");
            break;
        }
        latencies.add(Clock::now() - start);
    }
    latencies.report(state);
    state.SetItemsProcessed(state.iterations() * fan->count);
    ::close(sender);
}

// Reads the resident set size from /proc. Gives -1 if the process is gone or has no such line.
long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of the label; strtol then passes over the blanks and stops
            // at the unit, so "VmRSS:   5120 kB" gives 5120.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

int run(int argc, char** argv)
{
    nx::bench::Work_dir dir("comrt_fanout_bench_");
    std::filesystem::create_directory(dir.file("dlt"));
    const std::vector<std::string> quiet{"DLT_PIPE_DIR=" + dir.file("dlt")};
    const std::string daemon_path = dir.file("sm");
    nx::bench::Process daemon(
        {SVCBROKERD_BINARY, "-d", "-e", daemon_path, "-g", dir.file("gw_"), "--log_mode", "console"},
        dir.file("daemon.err"), quiet, false);
    if (!nx::bench::wait_for_path(daemon_path, start_limit)) {
        std::fprintf(stderr, "svcbrokerd did not start\n");
        return 1;
    }
    ::usleep(100'000);
    // Taken before the runtime below is created and before any subscriber starts, as the baseline
    // for the final figure.
    const long alone_kib = resident_kib(daemon.pid());

    // Relies on the list being in ascending order.
    const int max = subscriber_counts.back();
    // Both report sockets are bound before any subscriber starts, because a datagram sent to an
    // unbound path fails.
    const int runtime_reports = bound_datagram(dir.file("runtime_reports"));
    const int raw_reports = bound_datagram(dir.file("raw_reports"));
    int result = 0;
    {
        // This scope makes the runtime, the skeleton and the subscriber handles go before the
        // daemon is stopped. The runtime is declared first, so it outlives the skeleton that uses
        // it.
        oz::com::runtime::Component_singleton runtime(daemon_path, false);
        nx::com::tests::Echo_service skeleton("1");
        skeleton.offer();
        std::vector<std::unique_ptr<nx::bench::Process>> subscribers;
        std::vector<sockaddr_un> raw_targets;
        Subscriber_pool pool{daemon_path, dir.file("runtime_reports"), quiet, {}};
        // Starts all raw processes before waiting for any, so that they come up in parallel.
        for (int i = 0; i < max && result == 0; ++i) {
            const std::string raw_path = dir.file("raw_" + std::to_string(i));
            subscribers.push_back(std::make_unique<nx::bench::Process>(
                std::vector<std::string>{NX_FANOUT_SUBSCRIBER, "raw", raw_path, dir.file("raw_reports")}, "/dev/null",
                quiet));
            raw_targets.push_back(address_of(raw_path));
        }
        for (std::size_t i = 0; i < subscribers.size() && result == 0; ++i) {
            // Printed after the subscriber has bound its socket, so its address can be sent to
            // from then on.
            if (!subscribers[i]->said("ready", start_limit)) {
                std::fprintf(stderr, "a raw subscriber did not start\n");
                result = 1;
            }
        }

        // Filled completely before addresses of its elements are handed out below, since push_back
        // may move them.
        std::vector<Fan> fans;
        for (const int count : subscriber_counts) {
            fans.push_back({runtime_reports, count});
        }
        std::vector<Fan> raw_fans;
        for (const int count : subscriber_counts) {
            raw_fans.push_back({raw_reports, count});
        }
        if (result == 0) {
            for (std::size_t i = 0; i < subscriber_counts.size(); ++i) {
                const std::string suffix = "/subscribers:" + std::to_string(subscriber_counts[i]);
                // The registered benchmarks keep these pointers, so the targets, fans, skeleton
                // and pool must live until run_registered() returns.
                benchmark::RegisterBenchmark(("raw_fan_out" + suffix).c_str(), raw_fan_out, &raw_targets, &raw_fans[i])
                    ->UseRealTime();
                benchmark::RegisterBenchmark(("comrt_fan_out" + suffix).c_str(), comrt_fan_out, &skeleton, &fans[i],
                                             &pool)
                    ->UseRealTime();
            }
            result = nx::bench::run_registered(argc, argv, "0.5", [&](const nx::bench::Ratio_reporter& reporter) {
                // A benchmark filter can leave out the largest row, so the pool is topped up
                // before the memory is read.
                pool.ensure(max);
                const long connected_kib = resident_kib(daemon.pid());
                for (const int subscribers_count : subscriber_counts) {
                    // Has to match the suffix used at registration, as the reporter is asked for
                    // rows by name.
                    const std::string suffix = "/subscribers:" + std::to_string(subscribers_count);
                    reporter.print_ratio("comrt_fan_out" + suffix, "raw_fan_out" + suffix);
                }
                std::printf("svcbrokerd resident memory: %ld KiB alone, %ld KiB with %d connected processes "
                            "(%.1f KiB each)\n",
                            alone_kib, connected_kib, max, static_cast<double>(connected_kib - alone_kib) / max);
            });
        }
        // Closing stdin is what ends a subscriber. Every input is closed before the first wait, so
        // the processes of a list shut down side by side instead of one after another.
        for (auto* list : {&subscribers, &pool.processes}) {
            for (auto& subscriber : *list) {
                subscriber->close_input();
            }
            for (auto& subscriber : *list) {
                subscriber->stop(0, start_limit);
            }
        }
        // Withdrawn while the daemon is still running.
        skeleton.stop();
    }
    ::close(runtime_reports);
    ::close(raw_reports);
    daemon.stop(SIGTERM, start_limit);
    return result;
}

} // namespace

int main(int argc, char** argv) { return nx::bench::quiet_main(argc, argv, "FOBE", "fan-out benchmark", run); }
