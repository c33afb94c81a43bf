// Parsing a request address into a Uri, and building one from parts, against
// Poco::URI doing the same in the same binary. Both parse the same text and
// end with a text of the whole URI. Then a request target that is a plain
// path, parsed by both into its segments.

#include <Poco/URI.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ara/rest/uri.h"
#include "latency.h"
#include "run.h"

namespace {

// Carries scheme, user, host, port, path, query and fragment, with an escaped space in the path,
// so that no part of the parser is left idle.
const std::string kText = "https://user@vehicle.example.com:8443/api/v1/services/seat%20heating/elements?"
                          "fields=level,mode&limit=20#top";

void BM_Uri_parse(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        ara::rest::Uri uri;
        uri.SetUri(kText);
        // The text is part of the measured work, and handing its size to DoNotOptimize keeps the
        // compiler from dropping a result nobody reads.
        benchmark::DoNotOptimize(uri.ToString(true).size());
    }
    latencies.report(state);
}

void BM_Reference_poco_parse(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        Poco::URI uri(kText);
        benchmark::DoNotOptimize(uri.toString().size());
    }
    latencies.report(state);
}

// A request target that is a plain path, as nearly every request's is.
const std::string kTarget = "/api/v1/services/seat/elements/level";

void BM_Uri_parse_target(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        ara::rest::Uri uri;
        uri.SetUri(kTarget);
        // Both sides must come to six segments here: api, v1, services, seat, elements, level. No
        // text is written in this pair.
        benchmark::DoNotOptimize(uri.GetPath().GetSegments().size());
    }
    latencies.report(state);
}

void BM_Reference_poco_parse_target(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        Poco::URI uri(kTarget);
        // Made anew for each iteration because getPathSegments appends: a vector kept outside the
        // loop would grow by six entries a turn.
        std::vector<std::string> segments;
        uri.getPathSegments(segments);
        benchmark::DoNotOptimize(segments.size());
    }
    latencies.report(state);
}

void BM_Uri_build(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        ara::rest::Uri::Builder builder("https://vehicle.example.com:8443");
        // The space is unescaped here, unlike in kText, and Poco gets the same path below, so both
        // sides start from the same raw text.
        builder.Path("/api/v1/services/seat heating/elements");
        // Naming the type Uri& makes the builder give its Uri; plain auto would deduce Builder and
        // copy it. The query is set through this reference before ToUri() is asked for the result.
        ara::rest::Uri& uri = builder;
        ara::rest::Uri::Query query;
        query.SetParameter("fields", "level,mode");
        query.SetParameter("limit", "20");
        uri.SetQuery(query);
        benchmark::DoNotOptimize(builder.ToUri().ToString(true).size());
    }
    latencies.report(state);
}

void BM_Reference_poco_build(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        Poco::URI uri("https://vehicle.example.com:8443");
        uri.setPath("/api/v1/services/seat heating/elements");
        // addQueryParameter adds to what is there and does not replace it, so the URI has to be
        // new in each iteration.
        uri.addQueryParameter("fields", "level,mode");
        uri.addQueryParameter("limit", "20");
        benchmark::DoNotOptimize(uri.toString().size());
    }
    latencies.report(state);
}

// Wall time is not asked for here, as the work stays on the calling thread and waits for nothing.
BENCHMARK(BM_Uri_parse);
BENCHMARK(BM_Reference_poco_parse);
BENCHMARK(BM_Uri_parse_target);
BENCHMARK(BM_Reference_poco_parse_target);
BENCHMARK(BM_Uri_build);
BENCHMARK(BM_Reference_poco_build);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        // The names are the registered function names as text; a renamed function must be renamed
        // here too, which the compiler cannot check.
        reporter.print_ratio("BM_Uri_parse", "BM_Reference_poco_parse");
        reporter.print_ratio("BM_Uri_parse_target", "BM_Reference_poco_parse_target");
        reporter.print_ratio("BM_Uri_build", "BM_Reference_poco_build");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "UBEN", "URI benchmark", run);
}
