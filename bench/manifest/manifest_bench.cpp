/*
 * Measures what turning manifest text into a checked manifest costs beyond parsing the JSON. Two
 * large documents are generated once, kept as text and shared by both benchmarks. The reference
 * just parses them; the pipeline parses, converts, merges, applies defaults and validates, in that
 * order. Generated identifiers have to stay disjoint across the two files and consistent within an
 * instance, because any validation error stops the pipeline benchmark. At the end main prints the
 * time of the pipeline relative to plain parsing.
 */
#include "oz/com/bridge/someip/manifest/manifest.h"
#include "oz/com/bridge/someip/manifest/merge.h"
#include "oz/com/bridge/someip/manifest/reader.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/latency.h"

namespace mf = oz::com::bridge::someip::manifest;
using nlohmann::json;

namespace {

// The interface ids depend on this count: file 1 starts 400 after file 0. The provided ones run
// from 0x1000 to 0x131f and the required ones from 0x4000 to 0x431f, so the ranges do not meet.
constexpr int instances_per_file = 400;
// Keep this a multiple of four. The provided groups take four events each, and a remainder would
// belong to no group.
constexpr int members_per_instance = 16;

json provided_instance(int file, int index)
{
    json methods = json::array();
    json events = json::array();
    for (int i = 0; i < members_per_instance; ++i) {
        methods.push_back(
            {{"internal_id", i}, {"someip_id", i + 1}, {"transport_protocol", "udp"}, {"pending_calls_max", 8}});
        // Event ids run from 0x8000 to 0x800f. SOME/IP keeps the range with the top bit set for
        // events, which separates them from the method ids 1 to 16. The braces around "udp" make
        // this protocol a JSON array, unlike the plain string used for methods.
        events.push_back({{"internal_id", i},
                          {"someip_id", 0x8000 + i},
                          {"transport_protocol", {"udp"}},
                          {"send_on_subscribe", i % 2 == 0}});
    }
    json groups = json::array();
    for (int g = 0; g < members_per_instance / 4; ++g) {
        // Sixteen events give four groups; group 3 holds events 12 to 15, so each event is in
        // exactly one group.
        groups.push_back(
            {{"handle_id", g}, {"someip_id", g + 1}, {"events", {4 * g, 4 * g + 1, 4 * g + 2, 4 * g + 3}}});
    }
    // File 1 with index 5 gets interface id 0x1000 + 400 + 5 = 0x1195 and port 30005. Ports repeat
    // between the files, whereas service names and interface ids do not.
    return {{"internal_service_id", "svc.file" + std::to_string(file) + ".Service" + std::to_string(index)},
            {"internal_service_version", 1},
            {"internal_instance_id", "instance-" + std::to_string(index)},
            {"someip_interface_id", 0x1000 + file * instances_per_file + index},
            {"someip_interface_major_version", 1},
            {"someip_interface_minor_version", 0},
            {"someip_instance_id", 1},
            {"udp_port", 30000 + index},
            {"provided_method", methods},
            {"provided_event", events},
            {"provided_eventgroup", groups},
            {"sd_provided_service_timing",
             {{"initial_delay_min", 10},
              {"initial_delay_max", 50},
              {"repetitions_base_delay", 30},
              {"repetitions_max", 3},
              {"offer_cyclic_delay", 1000}}}};
}

json required_instance(int file, int index)
{
    json methods = json::array();
    json events = json::array();
    for (int i = 0; i < members_per_instance; ++i) {
        methods.push_back({{"internal_id", i}, {"someip_id", i + 1}, {"transport_protocol", "tcp"}, {"timeout", 500}});
        events.push_back({{"internal_id", i}, {"someip_id", 0x8000 + i}, {"transport_protocol", "tcp"}});
    }
    json groups = json::array();
    // The empty list is written as json::array() so that it is an array from the start; the loop
    // then appends all 16 event ids, giving one group with every event.
    groups.push_back({{"handle_id", 0}, {"someip_id", 1}, {"events", json::array()}});
    for (int i = 0; i < members_per_instance; ++i) {
        groups[0]["events"].push_back(i);
    }
    return {{"internal_service_id", "remote.file" + std::to_string(file) + ".Service" + std::to_string(index)},
            {"internal_instance_id", "any"},
            {"someip_interface_id", 0x4000 + file * instances_per_file + index},
            {"someip_interface_major_version", 2},
            {"tcp_port", 0},
            {"required_method", methods},
            {"required_event", events},
            {"required_eventgroup", groups},
            {"sd_required_service_timing", {{"time_to_live", 5}}}};
}

// Two files with disjoint instances and the same SD settings, as a vehicle
// project splits its manifest by software cluster.
std::string manifest_text(int file)
{
    json provided = json::array();
    json required = json::array();
    for (int i = 0; i < instances_per_file; ++i) {
        provided.push_back(provided_instance(file, i));
        required.push_back(required_instance(file, i));
    }
    const json document{{"sd_multicast_ip_address", "239.192.255.251"},
                        {"sd_unicast_ip_address", "10.0.0.1"},
                        {"sd_multicast_port", 30490},
                        {"provided_service_instances", provided},
                        {"required_service_instances", required}};
    return document.dump(2);
}

const std::vector<std::string>& manifest_texts()
{
    // Built on first use, before the caller's timing loop, and kept for the whole run, so both
    // benchmarks parse identical text.
    static const std::vector<std::string> texts{manifest_text(0), manifest_text(1)};
    return texts;
}

void raw_parse(benchmark::State& state)
{
    const auto& texts = manifest_texts();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        for (const auto& text : texts) {
            // The document is destroyed inside the loop, so the time includes freeing it as well
            // as parsing.
            json document = json::parse(text);
            benchmark::DoNotOptimize(document);
        }
    }
    latencies.report(state);
}

void manifest_pipeline(benchmark::State& state)
{
    const auto& texts = manifest_texts();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        mf::Manifest merged = mf::from_json(json::parse(texts[0]));
        // Both files are merged before defaults and validation, so these two steps run once, on
        // the combined manifest.
        merged = mf::merge(merged, mf::from_json(json::parse(texts[1])));
        merged.apply_defaults();
        int errors = 0;
        // Messages to the first callback are counted as errors; those to the second are ignored
        // and do not fail the run.
        merged.validate([&](const std::string&) { ++errors; }, [](const std::string&) {});
        if (errors != 0) {
            state.SkipWithError("generated manifest does not validate");
            return;
        }
        benchmark::DoNotOptimize(merged);
    }
    latencies.report(state);
}

BENCHMARK(raw_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(manifest_pipeline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("manifest_pipeline", "raw_parse");
    benchmark::Shutdown();
    return 0;
}
