// What reading a time base costs over the clock it reads: now() of the pure
// local base (CLOCK_REALTIME through std::chrono) and of the offset master
// (the provider's clock plus one atomic load of the offset), each against a
// bare clock_gettime of the same clock. The offset master runs without a
// daemon: its reading path is the same.

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <map>
#include <string>

#include "ara/log/logging.h"
#include "ara/time/resource_proxy.h"
#include "oz/tsyn/common/timestamp_connection.h"

namespace {

void clock_gettime_realtime(benchmark::State& state)
{
    timespec time{};
    for (auto _ : state) {
        ::clock_gettime(CLOCK_REALTIME, &time);
        benchmark::DoNotOptimize(time);
    }
}
BENCHMARK(clock_gettime_realtime);

void clock_gettime_monotonic(benchmark::State& state)
{
    timespec time{};
    for (auto _ : state) {
        ::clock_gettime(CLOCK_MONOTONIC, &time);
        benchmark::DoNotOptimize(time);
    }
}
BENCHMARK(clock_gettime_monotonic);

void pure_local_now(benchmark::State& state)
{
    using namespace ara::time;
    SlaveTimeBaseResourceProxy proxy(SlaveTimeBaseResourceProxy::FindResource(InstanceIdentifier("pure_local")));
    auto& base = proxy.asPureLocal();
    for (auto _ : state) {
        benchmark::DoNotOptimize(base.now());
    }
}
BENCHMARK(pure_local_now);

void offset_master_now(benchmark::State& state)
{
    using namespace ara::time;
    oz::tsyn::common::Timestamp_Connection_Impl::set_uds_filelocation("/nonexistent/tsyn_offset.socket");
    MasterTimeBaseResourceProxy proxy(MasterTimeBaseResourceProxy::FindResource(InstanceIdentifier("offset")));
    auto& base = proxy.asOffsetMaster();
    for (auto _ : state) {
        benchmark::DoNotOptimize(base.now());
    }
}
BENCHMARK(offset_master_now);

// A reading is a few tens of nanoseconds: timing each one would cost more
// than the reading, so the ratio is of the runs' mean times.
class Mean_ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_means[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio(const std::string& name, const std::string& reference) const
    {
        const auto found = m_means.find(name);
        const auto base = m_means.find(reference);
        if (found == m_means.end() || base == m_means.end() || base->second <= 0) {
            std::printf("ratio %s_vs_%s: missing run\n", name.c_str(), reference.c_str());
            return;
        }
        std::printf("ratio %s_vs_%s: mean %.2f\n", name.c_str(), reference.c_str(), found->second / base->second);
    }

private:
    std::map<std::string, double> m_means;
};

} // namespace

int main(int argc, char** argv)
{
    // Verbose logging off, as on the target: the reading path must not format
    // what nobody reads (and the missing PTP device and daemon are expected).
    ara::log::InitLogging("TBEN", "time bench", ara::log::LogLevel::kFatal, ara::log::LogMode::kConsole);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Mean_ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("pure_local_now", "clock_gettime_realtime");
    reporter.print_ratio("offset_master_now", "clock_gettime_monotonic");
    benchmark::Shutdown();
    return 0;
}
