// Merging a freshly fetched list of 1,000 element proxies (one in ten with a
// changed field, the order reversed) into a resource that holds the same
// 1,000: the resource's merge (matching by identity, Uuid or Uri, updating
// the kept objects, telling the add and remove callbacks) against a plain
// merge that matches through a hash map keyed on the id text and copies the
// changed data into the kept objects. Both start from the same lists.

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ara/rest/ogm/scalars.h"
#include "latency.h"
#include "run.h"
#include "wexa/property.h"
#include "wexa/resource.h"

namespace {

constexpr int kElements = 1000;

std::string id_of(int index)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", index);
    return text;
}

std::shared_ptr<wexa::Resource> make_resource()
{
    return ara::rest::MakeSharedPointer<wexa::Resource>(
        nullptr, ara::rest::Uuid("00000000-0000-4000-8000-100000000000"),
        ara::rest::Uri::Builder("http://127.0.0.1:8080/svc/doors").ToUri(), "doors");
}

// The list a fetch would parse: fresh proxies, reversed, every tenth changed.
wexa::Resource::Elements fetched_list(const std::shared_ptr<wexa::Resource>& resource, int round)
{
    wexa::Resource::Elements list{
        ara::rest::StdAllocator<std::shared_ptr<wexa::Element>>(ara::rest::GetDefaultAllocator())};
    for (int i = kElements - 1; i >= 0; --i) {
        const std::string id = id_of(i);
        auto element = resource->MakeElement(ara::rest::Uuid(id),
                                            ara::rest::Uri::Builder("http://127.0.0.1:8080/svc/doors/" + id).ToUri(),
                                            "door" + std::to_string(i));
        wexa::AddProperty<ara::rest::ogm::String>(*element, "state");
        wexa::SetStringProperty(*element, "state", i % 10 == 0 ? "round" + std::to_string(round) : "same", false);
        element->SetParent(resource);
        list.push_back(element);
    }
    return list;
}

void resource_merge(benchmark::State& state)
{
    const auto resource = make_resource();
    int added = 0;
    resource->SetPostAddCallback([&](std::shared_ptr<wexa::BaseXObject>) { ++added; });
    resource->Merge(fetched_list(resource, 0));
    int round = 1;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        state.PauseTiming();
        const auto fetched = fetched_list(resource, round++);
        state.ResumeTiming();
        const auto lap = latencies.lap();
        resource->Merge(fetched);
    }
    if (resource->GetChildren().size() != static_cast<std::size_t>(kElements) || added != kElements) {
        state.SkipWithError("the merge lost or added elements");
    }
    latencies.report(state);
}

void hash_map_merge(benchmark::State& state)
{
    const auto resource = make_resource();
    auto kept = fetched_list(resource, 0);
    int round = 1;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        state.PauseTiming();
        const auto fetched = fetched_list(resource, round++);
        state.ResumeTiming();
        const auto lap = latencies.lap();
        std::unordered_map<std::string, std::shared_ptr<wexa::Element>> by_id;
        by_id.reserve(kept.size());
        for (const auto& element : kept) {
            by_id.emplace(element->GetStringValue("id"), element);
        }
        wexa::Resource::Elements next(kept.get_allocator());
        next.reserve(fetched.size());
        for (const auto& element : fetched) {
            const auto found = by_id.find(element->GetStringValue("id"));
            if (found == by_id.end()) {
                next.push_back(element);
                continue;
            }
            found->second->Update(*element->ToOGM());
            next.push_back(found->second);
        }
        kept.swap(next);
    }
    if (kept.size() != static_cast<std::size_t>(kElements)) {
        state.SkipWithError("the merge lost or added elements");
    }
    latencies.report(state);
}

BENCHMARK(resource_merge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hash_map_merge)->Unit(benchmark::kMillisecond)->UseRealTime();

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("resource_merge", "hash_map_merge");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "WMBN", "wexacli merge benchmark", run);
}
