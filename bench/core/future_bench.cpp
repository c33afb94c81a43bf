// Cost of an nx::com future with a `then` continuation compared with a plain
// std::promise/std::future round trip, in time and in heap allocations.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "nx/com/future.h"

#include "../common/latency.h"

namespace {

std::atomic<std::size_t> allocations{0};

} // namespace

// Every heap allocation of the binary passes here so that allocations per
// operation can be reported next to the time. The replacements pair malloc
// with free, which GCC cannot see through once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc{};
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

void report_allocations(benchmark::State& state, std::size_t before)
{
    const auto count = allocations.load(std::memory_order_relaxed) - before;
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
}

// Reference: produce a value and consume it through the standard pair.
void std_round_trip(benchmark::State& state)
{
    const std::size_t before = allocations.load();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::promise<int> promise;
        std::future<int> future = promise.get_future();
        promise.set_value(1);
        benchmark::DoNotOptimize(future.get());
    }
    latencies.report(state);
    report_allocations(state, before);
}
BENCHMARK(std_round_trip);

void nx_round_trip(benchmark::State& state)
{
    const std::size_t before = allocations.load();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        nx::com::Promise<int> promise;
        nx::com::Future<int> future = promise.get_future();
        promise.set_value(1);
        benchmark::DoNotOptimize(future.get());
    }
    latencies.report(state);
    report_allocations(state, before);
}
BENCHMARK(nx_round_trip);

// The continuation is stored first and run by set_value.
void nx_then_round_trip(benchmark::State& state)
{
    const std::size_t before = allocations.load();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        nx::com::Promise<int> promise;
        nx::com::Future<int> result =
            promise.get_future().then([](nx::com::Future<int> source) { return source.get() + 1; });
        promise.set_value(1);
        benchmark::DoNotOptimize(result.get());
    }
    latencies.report(state);
    report_allocations(state, before);
}
BENCHMARK(nx_then_round_trip);

// The result is there before `then`, which runs the continuation at once.
void nx_then_ready(benchmark::State& state)
{
    const std::size_t before = allocations.load();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        nx::com::Promise<int> promise;
        nx::com::Future<int> source = promise.get_future();
        promise.set_value(1);
        nx::com::Future<int> result = source.then([](nx::com::Future<int> f) { return f.get() + 1; });
        benchmark::DoNotOptimize(result.get());
    }
    latencies.report(state);
    report_allocations(state, before);
}
BENCHMARK(nx_then_ready);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios_to("std_round_trip");
    benchmark::Shutdown();
    return 0;
}
