// libsfw_rest against the plain forms it stands in for: a request target
// with criteria parsed into a RequestBase against Poco::URI's parse and
// query decoding alone; the JSON query filter over 10000 objects (attribute
// search, sort by two members, one page) against copying the matching
// objects, std::stable_sort with a direct comparison and a slice.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include "sfw/rest/Command/QueryFilterJSON.h"
#include "sfw/rest/Command/RequestBase.h"

#include "../common/latency.h"
#include "../common/run.h"

namespace {

using namespace Wexa::Command;

const std::string target = "/api/v1/media/albums?$fields=name,tracks($offset:0,$limit:5)&$sortby=-size,name"
                           "&$offset=20&$limit=25&genre=rock,pop%25&$q=best%25";

void request_parse(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        const RequestBase request{Poco::URI(target)};
        benchmark::DoNotOptimize(request.getUrlPath().isValid());
    }
    latencies.report(state);
}
BENCHMARK(request_parse);

void poco_uri_parse(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        const Poco::URI uri(target);
        std::vector<std::string> segments;
        uri.getPathSegments(segments);
        const auto parameters = uri.getQueryParameters();
        benchmark::DoNotOptimize(parameters.data());
    }
    latencies.report(state);
}
BENCHMARK(poco_uri_parse);

constexpr int object_count = 10000;

Poco::JSON::Array::Ptr& objects()
{
    static Poco::JSON::Array::Ptr array = [] {
        Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
        for (int i = 0; i < object_count; ++i) {
            Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
            item->set("id", "id" + std::to_string((i * 7919) % object_count));
            item->set("name", "album" + std::to_string((i * 31) % 997));
            item->set("size", (i * 13) % 50);
            item->set("genre", i % 3 == 0 ? "rock" : "jazz");
            list->add(item);
        }
        return list;
    }();
    return array;
}

void query_filter(benchmark::State& state)
{
    const RequestBase request{Poco::URI("/media/albums?genre=rock&$sortby=-size,name&$offset=100&$limit=25")};
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        Poco::JSON::Array out;
        QueryFilterJSON().filterJSONArrayByQuery(*objects(), request, out);
        benchmark::DoNotOptimize(out.size());
    }
    latencies.report(state);
}
BENCHMARK(query_filter);

void copy_stable_sort_slice(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::vector<Poco::JSON::Object::Ptr> list;
        list.reserve(objects()->size());
        for (const auto& element : *objects()) {
            const auto& source = element.extract<Poco::JSON::Object::Ptr>();
            if (source->getValue<std::string>("genre") == "rock") {
                list.push_back(new Poco::JSON::Object(*source));
            }
        }
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            const int sa = a->template getValue<int>("size");
            const int sb = b->template getValue<int>("size");
            if (sa != sb) {
                return sa > sb;
            }
            return a->template getValue<std::string>("name") < b->template getValue<std::string>("name");
        });
        Poco::JSON::Array out;
        for (size_t i = 100; i < std::min<size_t>(125, list.size()); ++i) {
            out.add(list[i]);
        }
        benchmark::DoNotOptimize(out.size());
    }
    latencies.report(state);
}
BENCHMARK(copy_stable_sort_slice);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("request_parse", "poco_uri_parse");
        reporter.print_ratio("query_filter", "copy_stable_sort_slice");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SFWR", "libsfw_rest benchmark", &run);
}
