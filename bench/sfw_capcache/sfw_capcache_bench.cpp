// One offer check of the capability cache (an offering of another node, so
// no host request and no alias query), answered by a server on a UNIX
// socket or from the query client's result cache, against the least such
// an exchange costs: one byte to another thread and back over a
// socketpair. The server allows every query at once, so the figures are
// the cache's and the client's.

#include <unistd.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "engine.h"
#include "latency.h"
#include "run.h"
#include "sfw/capcache/CapabilityCache.h"
#include "unix_exchange.h"

namespace {

void run_checks(benchmark::State& state, int cache_size)
{
    using namespace capability_query_if;
    nx::bench::Answering_server server("capcache", std::string(1, '\1'));
    Poco::SharedPtr<CapabilityQueryImpl> engine(
        new CapabilityQueryImpl(std::make_shared<const CapabilityQueryProtocol>(), cache_size));
    CapabilityQueryImpl* const client = engine.get();
    auto connector = std::make_shared<mbrt_socket::UnixStreamClientConnector>(
        server.path(), [client] { client->SocketClosed(); }, 10000, "Bench");
    connector->SetExpectedServerUid(::getuid());
    engine->Connect(connector);
    Wexa::CapabilityCache::CapabilityCache cache(nullptr, engine);
    const Wexa::CapabilityCache::Offering offering("media", "radio", 47100);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (!cache.isRemoteOfferAllowed(offering)) {
            state.SkipWithError("offer not allowed");
            break;
        }
    }
    latencies.report(state);
}

void BM_Remote_offer_check_server(benchmark::State& state)
{
    run_checks(state, 0);  // nothing is kept: every check is a dialog
}

void BM_Remote_offer_check_cache_hit(benchmark::State& state)
{
    run_checks(state, 100);
}

BENCHMARK(BM_Remote_offer_check_server)->UseRealTime();
BENCHMARK(BM_Remote_offer_check_cache_hit)->UseRealTime();
BENCHMARK(nx::bench::socketpair_ping_pong)->Name("BM_Reference_socketpair_ping_pong")->UseRealTime();

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Remote_offer_check_server", "BM_Reference_socketpair_ping_pong");
        reporter.print_ratio("BM_Remote_offer_check_cache_hit", "BM_Reference_socketpair_ping_pong");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "CCHB", "capability cache bench", run);
}
