// Accessor updates per second: a mapped object's title changed through the
// output handler's accessor (id mapping, selection of a copy, input
// processing, database write and change report to a trigger with no
// subscriptions), against the bare object-cache update of the same value
// record: what the mapping path adds over storing the value.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <Poco/JSON/Object.h>

#include "cache_fixture.h"
#include "mapping_fakes.h"
#include "sfw/db/JSONDataCache/DBData/XObjectCache.h"
#include "sfw/db/Mapping/DataHandler/ServiceDataHandlerOutputBaseImplDBData.h"
#include "sfw/db/Mapping/MappingServiceJSONDataCache.h"
#include "sfw/service/SubscriptionHandling/SubscriptionTrigger.h"
#include "sfw/util/Logging.h"

#include "../common/latency.h"
#include "../common/run.h"

namespace {

using Wexa::DBData::AttributeValue;
using Wexa::DBData::XObject;

// Compares changing a title through the whole mapping path with changing the same kind of value
// directly in an object cache. The trigger here fetches nothing and ignores new subscriptions, so
// reporting a change ends there. The mapping side keeps database, cache, trigger, manager and
// output handler together in one fixture, while the other side fills a bare store with a single
// object. Both loops alternate between two values prepared beforehand, and the run function prints
// the ratio of the two.
class Quiet_trigger : public Wexa::Service::SubscriptionTrigger {
public:
    bool fetchData(const Wexa::Service::SubscriptionRequest&, Wexa::Command::WebSocketResponseObject&) override
    {
        return false;
    }
    void checkNewSubscription(Wexa::Service::SubscriptionSubscribingEventPayload&) override {}
};

struct Mapped {
    // The members are built in the order of their declaration: the cache needs the database's
    // services and the output handler takes the addresses of cache and trigger, so the database
    // stands first and the output last. They are destroyed in the opposite order.
    Mapped() : cache(db.services(), nullptr), output(&cache, &trigger)
    {
        // Set before the first mapping, so that messages below fatal do not add their cost to the
        // laps.
        Logging::Log::Logger().setLevel(Poco::Message::PRIO_FATAL);
        output.mappingMgr = &manager;
        std::string uuid;
        Poco::SharedPtr<Poco::JSON::Object> first = new Poco::JSON::Object;
        first->set("title", std::string("start"));
        // Runs the mapping once for the same ids that the laps use, which keeps the work of the
        // first call out of the timing.
        output.executeMappingToDb(1, "media", "albums", 0, first, uuid);
    }
    sfw_db_cache_test::Media_db db;
    Wexa::Mapping::MappingServiceJSONDataCache cache;
    Quiet_trigger trigger;
    sfw_db_mapping_test::Manager manager;
    Wexa::Mapping::DataHandler::ServiceDataHandlerOutputBaseImplDBData output;
};

void accessor_update(benchmark::State& state)
{
    // The benchmark library may call this function several times to find its iteration count;
    // being static, the fixture is built only once.
    static Mapped mapped;
    Poco::SharedPtr<Poco::JSON::Object> a = new Poco::JSON::Object;
    a->set("title", std::string("a"));
    Poco::SharedPtr<Poco::JSON::Object> b = new Poco::JSON::Object;
    b->set("title", std::string("b"));
    std::string uuid;
    nx::bench::Latencies latencies(state);
    bool flip = false;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // The first lap writes "a", the second "b" and so on, so no lap repeats the value of the
        // lap before it.
        flip = !flip;
        benchmark::DoNotOptimize(mapped.output.executeMappingToDb(1, "media", "albums", 0, flip ? a : b, uuid));
    }
    latencies.report(state);
}
BENCHMARK(accessor_update);

void object_cache_update(benchmark::State& state)
{
    static sfw_db_cache_test::Media_db db;
    const auto element = db.cache().selectElement("media", "albums");
    Wexa::DBData::XObjectCache store;
    XObject object(element);
    // The same 1 is the owner id of the values below and the object id passed to updateValue.
    object.setDBID(1);
    object.generateId();
    for (const auto& entry : element->getAttributes()) {
        // The id is worked out before the value is added: an empty list gives 2, a list of one
        // gives 3. The ids are thus distinct and none equals the object's own 1.
        object.getAttributeValues().push_back(new AttributeValue(
            1, entry.second, static_cast<Wexa::DBData::DbId>(object.getAttributeValues().size() + 2)));
    }
    store.insertObject(object);
    // Looked up once outside the loop, so the laps address the value by its id and not by name.
    // The element must have a title attribute, as the result is used directly.
    const Wexa::DBData::DbId title = object.getValue("title")->getDBID();
    // Made in advance, so the laps do not include turning text into a Var.
    const Poco::Dynamic::Var a = std::string("a");
    const Poco::Dynamic::Var b = std::string("b");
    nx::bench::Latencies latencies(state);
    bool flip = false;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        flip = !flip;
        benchmark::DoNotOptimize(store.updateValue(1, title, flip ? a : b));
    }
    latencies.report(state);
}
BENCHMARK(object_cache_update);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        // The mapping path comes first, so the ratio relates it to the bare store.
        reporter.print_ratio("accessor_update", "object_cache_update");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SFWD", "libsfw_db accessor benchmark", &run);
}
