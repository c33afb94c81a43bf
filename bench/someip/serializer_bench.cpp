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
    for (auto _ : state) {
        std::memcpy(target.data() + 4, source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void bm_serialize(benchmark::State& state)
{
    const Bytes source = payload(static_cast<std::size_t>(state.range(0)));
    Bytes out;
    out.reserve(source.size() + 4);
    for (auto _ : state) {
        out.clear();
        serialize_dispatch(out, source, properties);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void bm_serialize_element_wise(benchmark::State& state)
{
    const Bytes source = payload(static_cast<std::size_t>(state.range(0)));
    Bytes out;
    out.reserve(source.size() + 4);
    for (auto _ : state) {
        out.clear();
        write_length_field(4, source.size(), out, properties);
        detail::write_elements<std::uint8_t>(out, source, properties);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(bm_memcpy)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(bm_serialize)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(bm_serialize_element_wise)->Arg(64)->Arg(4096)->Arg(1 << 20);

// Keeps the time per iteration of every run so the ratios can be printed
// after the usual console table.
class Ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const
    {
        std::printf("\nratio to memcpy of the same bytes (1.0 = as fast as memcpy)\n");
        for (const char* size : {"64", "4096", "1048576"}) {
            const double reference = time_of(std::string{"bm_memcpy/"} + size);
            const double bulk = time_of(std::string{"bm_serialize/"} + size);
            const double element_wise = time_of(std::string{"bm_serialize_element_wise/"} + size);
            if (reference > 0) {
                std::printf("%8s B  serialize_dispatch %6.2f   element-wise %7.2f\n", size, bulk / reference,
                            element_wise / reference);
            }
        }
    }

private:
    double time_of(const std::string& name) const
    {
        const auto found = m_times.find(name);
        return found == m_times.end() ? 0.0 : found->second;
    }

    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
