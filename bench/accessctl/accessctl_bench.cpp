// A decision of the decision point (queue, worker, callback), answered from
// its cache or by a server on a UNIX socket, against the least any such
// exchange costs: one byte to another thread and back over a socketpair.
// The server here answers every read at once, so the figures are the
// client's and the decision point's, not a policy engine's.

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "decision_point.h"
#include "latency.h"
#include "request_archive.h"
#include "run.h"
#include "unix_exchange.h"

namespace {

using namespace std::chrono_literals;

// Waits for the one answer of each request.
struct Waiter {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned int answered = 0;

    nx::iam::Decision_callback callback()
    {
        return [this](unsigned int id, nx::iam::Decision) {
            std::lock_guard lock(mutex);
            answered = id;
            changed.notify_one();
        };
    }
    void wait(unsigned int id)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return answered == id; });
    }
};

void run_decisions(benchmark::State& state, std::chrono::milliseconds cache_time)
{
    nx::bench::Answering_server server("iam", nx::iam::make_response_text(1) + std::string(1, '\0'));
    nx::iam::Decision_point_settings settings;
    settings.client.socket_path = server.path();
    settings.client.server_uid = ::getuid();
    settings.cache_time_to_live = cache_time;
    nx::iam::Policy_decision_point_core point(settings);
    Waiter waiter;
    nx::bench::Latencies latencies(state);
    unsigned int id = 0;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        point.check(std::make_unique<nx::iam::identifier::IdentifierT<nx::iam::identifier::Identifier_posix>>(
                        nx::iam::identifier::Identifier_posix{812, 1000, 1000}),
                    std::make_unique<nx::iam::service::ServiceT<nx::iam::service::Service_someip>>(
                        nx::iam::service::Service_someip{nx::iam::service::Operation::call_method, 4660, 1}),
                    ++id, waiter.callback());
        waiter.wait(id);
    }
    latencies.report(state);
}

void BM_Check_cache_hit(benchmark::State& state)
{
    run_decisions(state, 3600s);
}

void BM_Check_server(benchmark::State& state)
{
    // Nothing stays cached: every decision is the server's.
    run_decisions(state, 0ms);
}

BENCHMARK(BM_Check_cache_hit)->UseRealTime();
BENCHMARK(BM_Check_server)->UseRealTime();
BENCHMARK(nx::bench::socketpair_ping_pong)->Name("BM_Reference_socketpair_ping_pong")->UseRealTime();

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Check_cache_hit", "BM_Reference_socketpair_ping_pong");
        reporter.print_ratio("BM_Check_server", "BM_Reference_socketpair_ping_pong");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "IAMB", "access-control bench", run);
}
