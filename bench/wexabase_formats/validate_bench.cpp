// Validate of the URI and time formats (pattern compiled once per process,
// length check, whole-text match) against std::regex_match with the same
// pattern compiled once by the caller: the cost the format adds.

#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "latency.h"
#include "run.h"
#include "wexa/format/date_time.h"
#include "wexa/format/uri.h"

namespace {

// Has a scheme, host, port, path, query and fragment, so the match has to work through each part
// of a URI. Both benchmarks read the same two constants.
const std::string uri_text = "https://registry.vehicle.local:8443/services/climate/v2/zones?zone=front-left#state";
const std::string time_text = "08:05:09.007+01:00";

void BM_Validate(benchmark::State& state)
{
    const wexa::format::Uri uri;
    // The format objects are built once, outside the laps; the text to check is passed to Validate
    // on each call.
    const wexa::format::Time time(0, 0, 0, 0, "Z");
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        uri.Validate(uri_text);
        time.Validate(time_text);
    }
    latencies.report(state);
}

void BM_Reference_cached_regex_match(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count. The patterns are compiled on the first call only and before the loop, from
    // the same re constants that the format classes expose.
    static const std::regex uri_pattern(wexa::format::Uri::re, std::regex::ECMAScript);
    static const std::regex time_pattern(wexa::format::Time::re, std::regex::ECMAScript);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // regex_match accepts only a match of the whole text, and DoNotOptimize keeps the unused
        // result from being dropped.
        benchmark::DoNotOptimize(std::regex_match(uri_text, uri_pattern));
        benchmark::DoNotOptimize(std::regex_match(time_text, time_pattern));
    }
    latencies.report(state);
}

BENCHMARK(BM_Validate);
BENCHMARK(BM_Reference_cached_regex_match);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Validate", "BM_Reference_cached_regex_match");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "WBEN", "value format benchmark", run);
}
