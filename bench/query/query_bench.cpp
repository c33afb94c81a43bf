// A synchronous capability query, answered from the result cache or by a
// server on a UNIX socket, against the least such an exchange costs: one
// byte to another thread and back over a socketpair. The server answers
// every read with "allowed" at once, so the figures are the client's.

#include <unistd.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "engine.h"
#include "latency.h"
#include "run.h"
#include "unix_exchange.h"

namespace {

void run_queries(benchmark::State& state, int cache_size)
{
    using namespace capability_query_if;
    nx::bench::Answering_server server("capabilities", std::string(1, '\1')); // every query allowed
    CapabilityQueryImpl engine(std::make_shared<const CapabilityQueryProtocol>(), cache_size);
    auto connector = std::make_shared<mbrt_socket::UnixStreamClientConnector>(
        server.path(), [&engine] { engine.SocketClosed(); }, 10000, "Bench");
    connector->SetExpectedServerUid(::getuid());
    engine.Connect(connector);
    const QueryAction query{"zone", "tcp", "speed", "", "get"};
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (engine.IsActionPermitted(query) != ALLOWED) {
            state.SkipWithError("query not allowed");
            break;
        }
    }
    latencies.report(state);
}

void BM_Query_cache_hit(benchmark::State& state)
{
    run_queries(state, 100);
}

void BM_Query_server(benchmark::State& state)
{
    run_queries(state, 0); // nothing is kept: every query is a dialog
}

BENCHMARK(BM_Query_cache_hit)->UseRealTime();
BENCHMARK(BM_Query_server)->UseRealTime();
BENCHMARK(nx::bench::socketpair_ping_pong)->Name("BM_Reference_socketpair_ping_pong")->UseRealTime();

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Query_cache_hit", "BM_Reference_socketpair_ping_pong");
        reporter.print_ratio("BM_Query_server", "BM_Reference_socketpair_ping_pong");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "QRYB", "query client bench", run);
}
