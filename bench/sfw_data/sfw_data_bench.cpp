// libsfw_data's property index against the plain forms it replaces: one
// lookup of a name among 10000 objects (100 objects per name), the index's
// typed find against std::multimap::equal_range over the same texts and
// against a scan of every object's property.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sfw/data/Data/Base/Object.h"
#include "sfw/data/Data/Base/Property.h"

#include "../common/latency.h"
#include "../common/run.h"

namespace {

using namespace Wexa::Data::Base;

// Measures three ways to find the objects that carry a given name: the library's property index, a
// multimap from text to object, and a scan that compares every object. All three read one shared
// data set, which is built on first use and kept until the process ends. Each lap asks for the
// next name in turn and ends with a vector of object pointers, so the ways differ in the search
// and not in the result. The run function then sets the index against each of the other two.
class Bench_object : public Object {
public:
    explicit Bench_object(const std::string& name)
        : Object(Type("bench"), new Wexa::Util::RecursiveRWLock()), m_name("name", this, PropertyValueString(name))
    {
    }
    // The property member is destroyed right after this body and before the Object base, so the
    // base has to let go of it here, while it still exists.
    ~Bench_object() override { unregisterAllProperties(); }
    // Every object returns the same null UUID; the lookups tell objects apart by address.
    Poco::UUID getIdentification() const override { return Poco::UUID(); }
    bool checkWriteAccess(const PropertyKey&) const override { return true; }

    PropertyString m_name;
};

constexpr int object_count = 10000;
// 10000 objects over 100 names give 100 hits for each lookup.
constexpr int distinct_names = 100;

// Wraps around, so a counter can simply keep growing: 257 gives "album57", the same as 57.
std::string name_of(int i) { return "album" + std::to_string(i % distinct_names); }

struct Data_set {
    Data_set()
    {
        for (int i = 0; i < object_count; ++i) {
            objects.push_back(std::make_unique<Bench_object>(name_of(i)));
        }
        // The index is created from one object's property and then filled with the properties of
        // all, so the set must hold at least one object.
        index = objects.front()->m_name.createIndex();
        for (auto& object : objects) {
            // The index is given the address of a property inside the object. Each object has its
            // own heap allocation, so that address stays the same however the vector is moved.
            index->insert(&object->m_name);
            reference.emplace(object->m_name.getValue(), object.get());
        }
    }
    // Declared first and therefore destroyed last, after the index and the multimap that were
    // filled with pointers to these objects.
    std::vector<std::unique_ptr<Bench_object>> objects;
    PropertyIndexBasePtr index;
    std::multimap<std::string, Object*> reference;
};

Data_set& data()
{
    static Data_set set;
    return set;
}

void index_lookup(benchmark::State& state)
{
    // Taken before the loop, so that the first call, which builds the set, is not timed.
    Data_set& set = data();
    int i = 0;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::vector<Object*> hits = set.index->find(name_of(i++));
        benchmark::DoNotOptimize(hits.data());
    }
    latencies.report(state);
}
BENCHMARK(index_lookup);

void std_multimap_lookup(benchmark::State& state)
{
    Data_set& set = data();
    int i = 0;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::vector<Object*> hits;
        auto range = set.reference.equal_range(name_of(i++));
        for (auto it = range.first; it != range.second; ++it) {
            hits.push_back(it->second);
        }
        benchmark::DoNotOptimize(hits.data());
    }
    latencies.report(state);
}
BENCHMARK(std_multimap_lookup);

void linear_scan(benchmark::State& state)
{
    Data_set& set = data();
    int i = 0;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        const std::string wanted = name_of(i++);
        std::vector<Object*> hits;
        // Visits all 10000 objects for 100 hits: "album7" matches the objects 7, 107 and so on up
        // to 9907.
        for (auto& object : set.objects) {
            if (object->m_name.getValue() == wanted) {
                hits.push_back(object.get());
            }
        }
        benchmark::DoNotOptimize(hits.data());
    }
    latencies.report(state);
}
BENCHMARK(linear_scan);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("index_lookup", "std_multimap_lookup");
        reporter.print_ratio("index_lookup", "linear_scan");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SFWD", "libsfw_data benchmark", &run);
}
