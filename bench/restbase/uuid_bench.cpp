// A random (version 4) UUID and its text, against Poco::UUIDGenerator doing
// the same in the same binary. Each of ours draws from a fresh Botan
// generator, as the UUID code does.

#include <Poco/UUID.h>
#include <Poco/UUIDGenerator.h>

#include <benchmark/benchmark.h>

#include "ara/rest/uuid.h"
#include "latency.h"
#include "run.h"

namespace {

void BM_Uuid_v4(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(ara::rest::Uuid::MakeV4().ToString().size());
    }
    latencies.report(state);
}

void BM_Reference_poco_uuid_v4(benchmark::State& state)
{
    Poco::UUIDGenerator& generator = Poco::UUIDGenerator::defaultGenerator();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(generator.createRandom().toString().size());
    }
    latencies.report(state);
}

BENCHMARK(BM_Uuid_v4);
BENCHMARK(BM_Reference_poco_uuid_v4);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Uuid_v4", "BM_Reference_poco_uuid_v4");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "UBEN", "UUID benchmark", run);
}
