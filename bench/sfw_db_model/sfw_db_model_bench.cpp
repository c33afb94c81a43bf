// libsfw_db's model against the plain forms it stands for: one find of a
// title among 10000 indexed objects (100 objects per title) against
// std::multimap::equal_range over the same texts, and the conversion of
// 10000 stored objects to the REST library's generic objects against
// building a Poco JSON object of the same values for each.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "sfw/db/JSONDataCache/DBData/AttributeIndex.h"
#include "sfw/db/JSONDataCache/DBData/Element.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/JSONDataCache/DBData/WexaDataConverter.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"

#include <Poco/JSON/Object.h>

#include "../common/latency.h"
#include "../common/run.h"

namespace {

using Poco::Dynamic::Var;
using namespace Wexa::DBData;

// Measures two parts of the database model against plain counterparts: finding ids by title in an
// attribute index against a multimap, and converting stored objects to generic ones against
// filling Poco JSON objects. Each pair shares a data set that is built on first use and kept for
// the process, so both sides see the same texts and values. A lookup lap covers one title, whereas
// a conversion lap goes through the full set of objects, which is why the latter are reported in
// milliseconds. The run function prints one ratio for each pair.
constexpr int object_count = 10000;
// With 10000 objects each title belongs to 100 of them, and that is the number of hits per lookup.
constexpr int distinct_titles = 100;

// Repeats after the last title, so any growing counter can be passed: 205 gives "album5", just
// like 5.
std::string title_of(int i) { return "album" + std::to_string(i % distinct_titles); }

struct Index_set {
    Index_set()
    {
        for (int i = 0; i < object_count; ++i) {
            // Ids start at 1, and the index and the multimap get the same id for the same title:
            // "album5" stands for 6, 106 and so on up to 9906. The text is handed over as a
            // separate Var and not set in the attribute value.
            index.update(AttributeValue(i + 1, title, 1), Var(title_of(i)));
            reference.emplace(title_of(i), i + 1);
        }
    }
    // Must stay ahead of the index, whose initializer uses it; members are initialized in the
    // order of their declaration.
    Attribute::Ptr title = new Attribute("title", AttrType_String, false);
    AttributeIndex<Index::SimpleValue> index{title};
    std::multimap<std::string, DbId> reference;
};

Index_set& index_set()
{
    static Index_set set;
    return set;
}

void index_find(benchmark::State& state)
{
    // Fetched ahead of the loop, so building the set on the first call falls outside the laps.
    Index_set& set = index_set();
    int i = 0;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // Making the title and wrapping it in a Var is part of the lap; the multimap side also
        // makes its title there, but needs no Var.
        Index::IndexGroup hits = set.index.find(Var(title_of(i++)));
        benchmark::DoNotOptimize(hits.data());
    }
    latencies.report(state);
}
BENCHMARK(index_find);

void std_multimap_equal_range(benchmark::State& state)
{
    Index_set& set = index_set();
    int i = 0;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::vector<DbId> hits;
        auto range = set.reference.equal_range(title_of(i++));
        // Copies the ids into a vector, so this side too ends with a group of hits and not just a
        // pair of iterators.
        for (auto it = range.first; it != range.second; ++it) {
            hits.push_back(it->second);
        }
        benchmark::DoNotOptimize(hits.data());
    }
    latencies.report(state);
}
BENCHMARK(std_multimap_equal_range);

struct Object_set {
    Object_set()
    {
        // Names, types and the values below belong together by position, and both loops run to 7.
        // A new attribute has to be added in all of these places.
        const char* names[] = {"id", "name", "uri", "title", "tracks", "length", "live"};
        const AttributeType types[] = {AttrType_String, AttrType_String,  AttrType_String, AttrType_String,
                                       AttrType_Integer, AttrType_Number, AttrType_Boolean};
        for (int a = 0; a < 7; ++a) {
            attributes.push_back(new Attribute(names[a], types[a], false));
        }
        for (int i = 0; i < object_count; ++i) {
            XObject object(element);
            object.setDBID(i + 1);
            // The id has to be generated before getUUID() is read, as the text goes into both the
            // "id" and the "uri" value.
            object.generateId();
            const std::string uuid = object.getUUID();
            // For i = 25 this gives the name "album 25", the title "album25", 5 tracks, a length
            // of 12.5 and live as false.
            const std::vector<Var> values = {Var(uuid), Var("album " + std::to_string(i)), Var("/media/albums/" + uuid),
                                             Var(title_of(i)), Var(Poco::Int64(i % 20)), Var(i * 0.5), Var(i % 2 == 0)};
            for (int a = 0; a < 7; ++a) {
                // The value ids run from 1 to 7 and repeat in every object; the first argument,
                // the object's id, is what differs between objects.
                AttributeValuePtr value = new AttributeValue(i + 1, attributes[a], a + 1);
                value->setValue(values[a], false);
                object.getAttributeValues().push_back(value);
            }
            objects.push_back(object);
        }
    }
    Service service;
    // Service, resource and element are each built from the one before, so their order is fixed.
    // The objects made from the element come last and are destroyed first.
    Resource resource{service};
    Element::Ptr element = new Element(resource);
    std::vector<Attribute::Ptr> attributes;
    std::vector<XObject> objects;
};

Object_set& object_set()
{
    static Object_set set;
    return set;
}

void convert_10k_objects(benchmark::State& state)
{
    Object_set& set = object_set();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // Adding up the sizes gives each conversion a result that is used, so the compiler cannot
        // drop the work.
        size_t attributes = 0;
        for (const XObject& object : set.objects) {
            // The converted object ends with each pass of this loop, so a lap also includes the
            // cost of freeing it.
            const Wexa::Data::XObjectGeneric generic = WexaDataConverter::createXObjectGeneric(object);
            attributes += generic.size();
        }
        benchmark::DoNotOptimize(attributes);
    }
    latencies.report(state);
}
BENCHMARK(convert_10k_objects)->Unit(benchmark::kMillisecond);

void poco_json_10k_objects(benchmark::State& state)
{
    Object_set& set = object_set();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        size_t attributes = 0;
        for (const XObject& object : set.objects) {
            // A new JSON object for every stored one, to match the other side, which also makes
            // one result per object.
            Poco::JSON::Object json;
            for (const AttributeValuePtr& value : object.getAttributeValues()) {
                json.set(value->getName(), value->getValue());
            }
            attributes += json.size();
        }
        benchmark::DoNotOptimize(attributes);
    }
    latencies.report(state);
}
BENCHMARK(poco_json_10k_objects)->Unit(benchmark::kMillisecond);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        // The library's side is named first in both ratios, the plain form second.
        reporter.print_ratio("index_find", "std_multimap_equal_range");
        reporter.print_ratio("convert_10k_objects", "poco_json_10k_objects");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SFDM", "libsfw_db model benchmark", &run);
}
