// The JSON data cache answering GET on a resource of 1k, 10k and 100k
// objects (every object selected and rendered, then the default order and
// page of the query filter) against stringifying a ready JSON array of the
// same objects: what the cache adds over the bare JSON work.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include "cache_fixture.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Command/RequestBase.h"
#include "sfw/util/Logging.h"

#include "../common/latency.h"
#include "../common/run.h"

namespace {

using sfw_db_cache_test::Media_db;

struct Filled {
    Media_db db;
    Poco::JSON::Array::Ptr json = new Poco::JSON::Array;
};

// One database and one ready array per size, made once.
Filled& filled(int count)
{
    static std::map<int, std::unique_ptr<Filled>> made;
    auto& entry = made[count];
    if (!entry) {
        Logging::Log::Logger().setLevel(Poco::Message::PRIO_FATAL);
        entry.reset(new Filled);
        for (int i = 0; i < count; ++i) {
            const auto id = entry->db.insert("albums");
            const std::string title = "album" + std::to_string(i % 997);
            entry->db.set(id, "title", title);
            entry->db.set(id, "year", 1950 + i % 70);
            const std::string uuid = entry->db.uuidOf(id);
            Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
            item->set("id", uuid);
            item->set("name", "");
            item->set("uri", "/media/albums/" + uuid);
            item->set("title", title);
            item->set("year", 1950 + i % 70);
            entry->json->add(item);
        }
    }
    return *entry;
}

void cache_resource_query(benchmark::State& state)
{
    Filled& data = filled(static_cast<int>(state.range(0)));
    const Wexa::Command::RequestBase request{Poco::URI("/media/albums")};
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        Wexa::Command::HttpResponse response;
        benchmark::DoNotOptimize(data.db.cache().queryCache(request, response, 8080));
    }
    latencies.report(state);
}
BENCHMARK(cache_resource_query)->Arg(1000)->Arg(10000)->Arg(100000);

void stringify_array(benchmark::State& state)
{
    Filled& data = filled(static_cast<int>(state.range(0)));
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::ostringstream out;
        data.json->stringify(out);
        benchmark::DoNotOptimize(out.str().size());
    }
    latencies.report(state);
}
BENCHMARK(stringify_array)->Arg(1000)->Arg(10000)->Arg(100000);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        for (const char* size : {"1000", "10000", "100000"}) {
            reporter.print_ratio(std::string("cache_resource_query/") + size, std::string("stringify_array/") + size);
        }
    });
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SFWD", "libsfw_db cache benchmark", &run);
}
