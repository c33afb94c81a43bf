// libsfw_query's data query against the plain form of its work: a request
// "$sortby=name" over 10000 albums (every comparison under both elements'
// read locks, the page of 25 rendered to JSON) against std::partial_sort of
// 25 pointers to the same names.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <Poco/URI.h>

#include "sfw/query/Command/DataQuery.h"
#include "sfw_album_fixture.h"

#include "../common/latency.h"
#include "../common/run.h"

namespace {

constexpr int element_count = 10000;

// Names in an order unlike the ids' order.
std::string name_of(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "album-%05d", (i * 7919) % element_count);
    return text;
}

struct Data_set {
    Data_set()
    {
        for (int i = 0; i < element_count; ++i) {
            names.push_back(name_of(i));
            media.albums.take(Wexa::Data::Element::Ptr(new sfw_data_fixture::Album(media.albums, names.back(), 1990)));
        }
        for (const std::string& name : names) {
            pointers.push_back(&name);
        }
    }
    sfw_data_fixture::Media media;
    std::vector<std::string> names;
    std::vector<const std::string*> pointers;
};

Data_set& data()
{
    static Data_set set;
    return set;
}

void data_query_sorted_page(benchmark::State& state)
{
    Data_set& set = data();
    const Wexa::Command::RequestBase request{Poco::URI("/media/albums?$sortby=name")};
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        const Wexa::Command::QueryResponse response = Wexa::Command::DataQuery::apply(set.media.service, request, {});
        if (response.getOperationResult() != Wexa::Command::OK) {
            state.SkipWithError("the query failed");
            break;
        }
        benchmark::DoNotOptimize(response.getResponseObject().get());
    }
    latencies.report(state);
}
BENCHMARK(data_query_sorted_page)->Unit(benchmark::kMillisecond);

void std_partial_sort_25(benchmark::State& state)
{
    Data_set& set = data();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::vector<const std::string*> page(set.pointers);
        std::partial_sort(page.begin(), page.begin() + 25, page.end(),
                          [](const std::string* a, const std::string* b) { return *a < *b; });
        page.resize(25);
        benchmark::DoNotOptimize(page.data());
    }
    latencies.report(state);
}
BENCHMARK(std_partial_sort_25)->Unit(benchmark::kMillisecond);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("data_query_sorted_page", "std_partial_sort_25");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SFWQ", "libsfw_query benchmark", &run);
}
