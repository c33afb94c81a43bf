// The list query (copy of every child, filter, sort, page, field selection,
// expansion) against the same work on nlohmann::json: a copy of the array,
// the filter and the sort by hand, then the page cut and shaped. Both sides
// start from the same objects and give the same page.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "latency.h"
#include "query/query_test_items.h"
#include "run.h"

namespace {

using nlohmann::json;

// Builds the JSON text of item i out of count. 7919 is prime and divides none of the sizes used
// here, so (i * 7919) % count gives each id once but out of order: with count 100, items 1 and 2
// become item-19 and item-38, which leaves the id sort real work. The product is an int, so a
// count above about 271,000 would overflow it.
std::string ItemText(int i, int count)
{
    const std::string n = std::to_string(i);
    // The same reference text serves as owner and as both entries of parts. It nests lead and then
    // desk, so an expansion of depth 2 still finds a level to cut.
    const std::string ref = R"({"id":"r)" + n + R"(","name":"ref)" + std::to_string(i % 13) + R"(","uri":"/r/)" + n +
                            R"(","lead":{"id":"l)" + n + R"(","name":"lead","uri":"/l","desk":{"id":"d","name":"d","uri":"/d","floor":1}}})";
    // name repeats every 97 items, so the text n7 fits items 7, 104, 201 and so on: 1 of 100, 11
    // of 1,000, 104 of 10,000. on is false for each third item, beginning with item 0.
    return R"({"id":"item-)" + std::to_string((i * 7919) % count) + R"(","name":"n)" + std::to_string(i % 97) +
           R"(","uri":"/s/r/)" + n + R"(","pos":)" + n + R"(,"on":)" + (i % 3 ? "true" : "false") +
           R"(,"color":"c)" + std::to_string(i % 5) + R"(","owner":)" + ref + R"(,"parts":[)" + ref + "," + ref +
           R"(],"note":"text of )" + n + R"("})";
}

struct DataSet {
    explicit DataSet(int count)
    {
        array = json::array();
        for (int i = 0; i < count; ++i) {
            const std::string text = ItemText(i, count);
            // One text feeds both containers, in the same order, so the two sides can't drift
            // apart when ItemText changes.
            items.Add(text);
            array.push_back(json::parse(text));
        }
    }
    wexa_query_test::ItemList items;
    json array;
};

DataSet& Data(int count)
{
    static std::map<int, std::unique_ptr<DataSet>> sets;
    // The lookup puts a null pointer under a new count and the test below fills it. Later calls
    // with that count get the same set back, and the reference stays valid while other sizes are
    // added, since the map holds pointers.
    auto& set = sets[count];
    if (!set) {
        set = std::make_unique<DataSet>(count);
    }
    return *set;
}

// The position in this array is the `which` of RunProcess and RunReference. RunReference doesn't
// read these texts but has each query written out by hand under its index, so a change of text or
// order here needs the same change there.
const char* const kQueries[] = {
    "",
    "$q=n7",
    "$sortby=-on,color,name",
    "$fields=owner,parts&$expand=2",
};

void RunProcess(benchmark::State& state, int which)
{
    // Fetched before the loop, so that building the set stays out of the laps.
    DataSet& data = Data(static_cast<int>(state.range(0)));
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // Composing the request and constructing the handler are part of the lap, along with
        // Process itself.
        wexa_query_test::Handler handler(wexa_query_test::Request(std::string("/list?") + kQueries[which]), &data.items);
        benchmark::DoNotOptimize(handler.Process());
    }
    latencies.report(state);
}

// Searches depth first and stops at the first hit. Only string values count, compared whole:
// member names, numbers and booleans never match, and n7 doesn't match n71.
bool AnyValueIs(const json& value, const std::string& text)
{
    if (value.is_string()) {
        return value.get_ref<const std::string&>() == text;
    }
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (AnyValueIs(element, text)) {
                return true;
            }
        }
    }
    return false;
}

// Recognises a reference by its three members alone, so lead and desk count as references just as
// owner does.
bool IsRef(const json& value)
{
    return value.is_object() && value.contains("id") && value.contains("name") && value.contains("uri");
}

json Reduced(const json& value)
{
    // The three members must exist, because operator[] on a const object doesn't add a missing
    // one. The result is a new value, so callers may assign it over the one it was built from.
    return json{{"id", value["id"]}, {"name", value["name"]}, {"uri", value["uri"]}};
}

// Depth expansion on the JSON side: references at `depth` levels whole, the
// next level cut.
void Expand(json& object, int depth)
{
    // With depth 0 owner shrinks to id, name and uri and loses lead. With depth 2 owner and lead
    // stay whole and desk, reached with depth 0, loses floor. Only values are replaced here, never
    // keys, so the iteration stays valid.
    for (auto& [key, value] : object.items()) {
        if (IsRef(value)) {
            if (depth == 0) {
                value = Reduced(value);
            } else {
                Expand(value, depth - 1);
            }
        } else if (value.is_array()) {
            for (auto& element : value) {
                // Any object in an array is taken for a reference without asking IsRef, which
                // holds for parts as ItemText writes it. Elements that aren't objects stay as they
                // are.
                if (element.is_object()) {
                    if (depth == 0) {
                        element = Reduced(element);
                    } else {
                        Expand(element, depth - 1);
                    }
                }
            }
        }
    }
}

void RunReference(benchmark::State& state, int which)
{
    DataSet& data = Data(static_cast<int>(state.range(0)));
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // A deep copy for each lap: the steps below move members out and cut references, which
        // would otherwise spoil the shared array for the next iteration.
        std::vector<json> list(data.array.begin(), data.array.end());
        if (which == 1) {
            std::erase_if(list, [](const json& object) { return !AnyValueIs(object, "n7"); });
        }
        if (which == 2) {
            // True sorts before false, then color, name and id go upwards. Item 5 (on, c0) comes
            // before item 1 (on, c1), and item 3 (off) after both. The id settles ties, so the
            // order is fully determined.
            std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
                if (a["on"] != b["on"]) {
                    return a["on"].get<bool>() > b["on"].get<bool>();
                }
                if (a["color"] != b["color"]) {
                    return a["color"].get_ref<const std::string&>() < b["color"].get_ref<const std::string&>();
                }
                if (a["name"] != b["name"]) {
                    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
                }
                return a["id"].get_ref<const std::string&>() < b["id"].get_ref<const std::string&>();
            });
        } else {
            // Ids compare as text, so item-10 comes before item-2.
            std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
                return a["id"].get_ref<const std::string&>() < b["id"].get_ref<const std::string&>();
            });
        }
        // The cut comes after the sort and before the shaping, so at most 25 objects pay for field
        // selection and expansion.
        if (list.size() > 25) {
            list.resize(25);
        }
        json page = json::array();
        for (auto& object : list) {
            if (which == 3) {
                json selected = json::object();
                for (const char* key : {"id", "name", "uri", "owner", "parts"}) {
                    // Moving leaves nulls behind in object, which is harmless only because object
                    // is replaced as a whole before Expand walks it.
                    selected[key] = std::move(object[key]);
                }
                object = std::move(selected);
                Expand(object, 2);
            } else {
                Expand(object, 0);
            }
            page.push_back(std::move(object));
        }
        benchmark::DoNotOptimize(page);
    }
    latencies.report(state);
}

void BM_Process_plain(benchmark::State& state) { RunProcess(state, 0); }
void BM_Process_free_text(benchmark::State& state) { RunProcess(state, 1); }
void BM_Process_three_key_sort(benchmark::State& state) { RunProcess(state, 2); }
void BM_Process_fields_expand2(benchmark::State& state) { RunProcess(state, 3); }
void BM_Reference_json_plain(benchmark::State& state) { RunReference(state, 0); }
void BM_Reference_json_free_text(benchmark::State& state) { RunReference(state, 1); }
void BM_Reference_json_three_key_sort(benchmark::State& state) { RunReference(state, 2); }
void BM_Reference_json_fields_expand2(benchmark::State& state) { RunReference(state, 3); }

// Holds the tail of a call chain, so it works only after an arrow. Each Arg becomes state.range(0)
// and the suffix of the benchmark's name, as in BM_Process_plain/100.
#define NX_QUERY_SIZES Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Process_plain)->NX_QUERY_SIZES;
BENCHMARK(BM_Reference_json_plain)->NX_QUERY_SIZES;
BENCHMARK(BM_Process_free_text)->NX_QUERY_SIZES;
BENCHMARK(BM_Reference_json_free_text)->NX_QUERY_SIZES;
BENCHMARK(BM_Process_three_key_sort)->NX_QUERY_SIZES;
BENCHMARK(BM_Reference_json_three_key_sort)->NX_QUERY_SIZES;
BENCHMARK(BM_Process_fields_expand2)->NX_QUERY_SIZES;
BENCHMARK(BM_Reference_json_fields_expand2)->NX_QUERY_SIZES;

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.2", [](const nx::bench::Ratio_reporter& reporter) {
        for (const char* size : {"100", "1000", "10000"}) {
            for (const char* step : {"plain", "free_text", "three_key_sort", "fields_expand2"}) {
                // The names are put together from text and must match the registered functions, so
                // a renamed function or a new size has to be carried over here.
                reporter.print_ratio(std::string("BM_Process_") + step + "/" + size,
                                     std::string("BM_Reference_json_") + step + "/" + size);
            }
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "WQBN", "list query benchmark", run);
}
