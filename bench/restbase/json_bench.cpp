// A JSON body through the REST stack's serializer: text to object graph and
// back to text, at 10 KiB and 1 MiB, against nlohmann-json parsing the same
// text into its own value and writing it again (both write compact text
// with sorted members). Then a handler's small reply: a two-field object
// made, written and deleted, against nlohmann-json doing the same with its
// own value, and against the memory blocks alone that the graph takes for
// it (the floor its data model sets).

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"
#include "latency.h"
#include "run.h"

namespace {

// A body shaped like the web-service layer's: a list of resources, each with
// a few scalar members, a text and a small array, grown to `size` bytes.
std::string document(std::size_t size)
{
    nlohmann::json items = nlohmann::json::array();
    std::size_t n = 0;
    std::size_t written = 64;
    while (written < size) {
        items.push_back({{"id", "urn:item:" + std::to_string(n)},
                         {"speed", 12.5 + static_cast<double>(n) / 7.0},
                         {"count", static_cast<long>(n) * 37},
                         {"valid", n % 3 != 0},
                         {"label", "Front left door \u00e9t\u00e9 " + std::to_string(n)},
                         {"samples", {n, n + 1, n * 2, static_cast<double>(n) / 3.0}},
                         {"links", {{"self", "/items/" + std::to_string(n)}, {"owner", "/zones/2"}}}});
        written += items.back().dump().size() + 1;
        ++n;
    }
    return nlohmann::json{{"service", "vehicle"}, {"version", 3}, {"items", items}}.dump();
}

const std::string& text_of(std::size_t size)
{
    static const std::string small = document(10 * 1024);
    static const std::string large = document(1024 * 1024);
    return size <= 10 * 1024 ? small : large;
}

void BM_Json_ogm_round_trip(benchmark::State& state)
{
    const std::string& text = text_of(static_cast<std::size_t>(state.range(0)));
    const ara::rest::serialize::JSONSerializer json;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::string written = json.Serialize(json.Deserialize(text));
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    latencies.report(state);
}

void BM_Reference_nlohmann_parse_dump(benchmark::State& state)
{
    const std::string& text = text_of(static_cast<std::size_t>(state.range(0)));
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::string written = nlohmann::json::parse(text).dump();
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    latencies.report(state);
}

// What a server's JSON handler makes per request: {"message":"hello","n":42}.
std::string ogm_small_reply(const ara::rest::serialize::JSONSerializer& json)
{
    using namespace ara::rest;
    auto object = MakePointer<ogm::Object>(GetDefaultAllocator());
    object->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "message",
                                           MakePointer<ogm::String>(GetDefaultAllocator(), "hello")));
    object->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "n", MakePointer<ogm::Int>(GetDefaultAllocator(), 42)));
    return json.Serialize(*object);
}

std::string nlohmann_small_reply()
{
    nlohmann::json object;
    object["message"] = "hello";
    object["n"] = 42;
    return object.dump();
}

void BM_Json_ogm_small_reply(benchmark::State& state)
{
    const ara::rest::serialize::JSONSerializer json;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::string written = ogm_small_reply(json);
        benchmark::DoNotOptimize(written);
    }
    latencies.report(state);
}

void BM_Reference_nlohmann_small_reply(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::string written = nlohmann_small_reply();
        benchmark::DoNotOptimize(written);
    }
    latencies.report(state);
}

// The part of the small reply that the graph's data model fixes: its six
// blocks (the object, its first field slots, two fields, the text and the
// number) taken from the default allocator and given back in the order
// the graph frees them, and the written text's own block with its bytes.
// What the graph spends beyond this is its code's.
void BM_Floor_small_reply_blocks(benchmark::State& state)
{
    using namespace ara::rest;
    const std::string text = nlohmann_small_reply();
    const std::size_t sizes[] = {sizeof(ogm::Object), 4 * sizeof(Pointer<ogm::Field>), sizeof(ogm::Field),
                                 sizeof(ogm::String), sizeof(ogm::Field), sizeof(ogm::Int)};
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        Allocator* allocator = GetDefaultAllocator();
        void* blocks[std::size(sizes)];
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            blocks[i] = allocator->allocate(sizes[i], alignof(std::max_align_t));
            benchmark::DoNotOptimize(blocks[i]);
        }
        std::string written;
        written.reserve(64);
        written.append(text);
        benchmark::DoNotOptimize(written);
        for (std::size_t i : {2, 3, 4, 5, 1, 0}) {
            allocator->deallocate(blocks[i], sizes[i], alignof(std::max_align_t));
        }
    }
    latencies.report(state);
}

BENCHMARK(BM_Json_ogm_round_trip)->Arg(10 * 1024)->Arg(1024 * 1024)->UseRealTime();
BENCHMARK(BM_Reference_nlohmann_parse_dump)->Arg(10 * 1024)->Arg(1024 * 1024)->UseRealTime();
BENCHMARK(BM_Json_ogm_small_reply)->UseRealTime();
BENCHMARK(BM_Reference_nlohmann_small_reply)->UseRealTime();
BENCHMARK(BM_Floor_small_reply_blocks)->UseRealTime();

int run(int argc, char** argv)
{
    // Both sides write the same bytes, or the comparison means nothing.
    const ara::rest::serialize::JSONSerializer json;
    for (std::size_t size : {std::size_t{10 * 1024}, std::size_t{1024 * 1024}}) {
        const std::string& text = text_of(size);
        if (json.Serialize(json.Deserialize(text)) != nlohmann::json::parse(text).dump()) {
            std::fprintf(stderr, "restbase_json_bench: the two writers differ at %zu bytes\n", size);
            return 1;
        }
    }
    if (ogm_small_reply(json) != nlohmann_small_reply()) {
        std::fprintf(stderr, "restbase_json_bench: the two writers differ on the small reply\n");
        return 1;
    }
    return nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratios_replacing("BM_Json_ogm_round_trip", "BM_Reference_nlohmann_parse_dump");
        reporter.print_ratio("BM_Json_ogm_small_reply", "BM_Reference_nlohmann_small_reply");
        // The graph against the blocks its data model takes, and those
        // blocks against nlohmann's whole reply: the bound a graph writer
        // faces before any code of its own.
        reporter.print_ratio("BM_Json_ogm_small_reply", "BM_Floor_small_reply_blocks");
        reporter.print_ratio("BM_Floor_small_reply_blocks", "BM_Reference_nlohmann_small_reply");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "RSJB", "REST JSON bench", run);
}
