// Serializing byte vectors of 64 B, 4 KiB and 1 MiB against memcpy of the
// same bytes; the element-wise path is shown as well, since the bulk copy is
// what keeps large byte payloads near memcpy speed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "oz/com/someip/serialization.h"

#include "../common/latency.h"

namespace {

using namespace oz::com::someip::serialization;
using Bytes = std::vector<std::uint8_t>;

const Serialization_properties properties{0, oz::com::byte_order::Byte_order::big_endian, 1, 4, 4, 4};

Bytes payload(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31U);
    }
    return bytes;
}

void bm_memcpy(benchmark::State& state)
{
    const Bytes source = payload(static_cast<std::size_t>(state.range(0)));
    Bytes target(source.size() + 4);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::memcpy(target.data() + 4, source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    latencies.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void bm_serialize(benchmark::State& state)
{
    const Bytes source = payload(static_cast<std::size_t>(state.range(0)));
    Bytes out;
    out.reserve(source.size() + 4);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        out.clear();
        serialize_dispatch(out, source, properties);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    latencies.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void bm_serialize_element_wise(benchmark::State& state)
{
    const Bytes source = payload(static_cast<std::size_t>(state.range(0)));
    Bytes out;
    out.reserve(source.size() + 4);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        out.clear();
        write_length_field(4, source.size(), out, properties);
        detail::write_elements<std::uint8_t>(out, source, properties);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    latencies.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(bm_memcpy)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(bm_serialize)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(bm_serialize_element_wise)->Arg(64)->Arg(4096)->Arg(1 << 20);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // 1.0 is as fast as memcpy of the same bytes.
    for (const char* size : {"/64", "/4096", "/1048576"}) {
        reporter.print_ratio(std::string("bm_serialize") + size, std::string("bm_memcpy") + size);
        reporter.print_ratio(std::string("bm_serialize_element_wise") + size, std::string("bm_memcpy") + size);
    }
    benchmark::Shutdown();
    return 0;
}
