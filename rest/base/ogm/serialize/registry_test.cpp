#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <functional>
#include <new>
#include <optional>
#include <istream>
#include <ostream>
#include <string>
#include <thread>

#include "ara/rest/serialize/json_serializer.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/util/string_util.h"
#include "../counting_allocator.h"
#include "nx/testing/fresh_process.h"

namespace ara::rest::serialize {
namespace {

// Counts its own destruction; converts nothing.
class Stub_serializer : public Serializer {
public:
    Stub_serializer(const std::string& type, int* destroyed) : Serializer(type), m_destroyed(destroyed) {}
    ~Stub_serializer() override { ++*m_destroyed; }
    Pointer<ogm::Object> Deserialize(const std::string&) const override { return {}; }
    Pointer<ogm::Object> Deserialize(std::istream&) const override { return {}; }
    std::string Serialize(const Pointer<ogm::Object>&) const override { return "stub"; }
    std::string Serialize(const ogm::Object&) const override { return "stub"; }
    void Serialize(std::ostream&, const Pointer<ogm::Object>&) const override {}

private:
    int* m_destroyed;
};

Pointer<Serializer> stub(const std::string& type, int* destroyed)
{
    return MakePointer<Stub_serializer>(GetDefaultAllocator(), type, destroyed);
}

TEST(SerializerRegistry, StartsWithJsonAsTheDefault)
{
    SerializerRegistry registry;
    Serializer* json = registry.Get("application/json");
    ASSERT_NE(json, nullptr);
    EXPECT_NE(dynamic_cast<JSONSerializer*>(json), nullptr);
    EXPECT_EQ(registry.GetDefault(), json);
    EXPECT_EQ(registry.GetAny(), json);
    EXPECT_EQ(registry.GetDefaultMimeType(), "application/json");
    auto types = registry.GetSupportedMimeTypes();
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.end()), std::vector<std::string>{"application/json"});
    // Exact text only.
    EXPECT_EQ(registry.Get("Application/JSON"), nullptr);
    EXPECT_EQ(registry.Get("application/json; charset=utf-8"), nullptr);
    EXPECT_EQ(registry.FindBy("text/plain"), registry.end());
}

TEST(SerializerRegistry, RegisterRefusesATakenTypeAndAppendsANewOne)
{
    SerializerRegistry registry;
    int destroyed = 0;
    Pointer<Serializer> clash = stub("text/x-new", &destroyed);
    clash->AddMimeType("application/json");
    registry.Register(std::move(clash));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(registry.Get("text/x-new"), nullptr);

    registry.Register(stub("text/x-new", &destroyed));
    ASSERT_NE(registry.Get("text/x-new"), nullptr);
    EXPECT_EQ(registry.Get("text/x-new")->Serialize(ogm::Object()), "stub");
    auto types = registry.GetSupportedMimeTypes();
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.end()),
              (std::vector<std::string>{"application/json", "text/x-new"}));

    registry.SetDefaultMimeType("text/x-new");
    EXPECT_EQ(registry.GetDefault(), registry.Get("text/x-new"));
    types = registry.GetSupportedMimeTypes();
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.end()),
              (std::vector<std::string>{"text/x-new", "application/json"}));

    // A type a registered serializer took since is taken as well.
    registry.Get("application/json")->AddMimeType("text/x-late");
    registry.Register(stub("text/x-late", &destroyed));
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(registry.Get("text/x-late"), registry.Get("application/json"));

    EXPECT_TRUE(registry.Unregister("text/x-new"));
    EXPECT_EQ(registry.Get("text/x-new"), nullptr);
    EXPECT_EQ(destroyed, 2) << "kept for a caller that still holds it";
    EXPECT_FALSE(registry.Unregister("text/x-new"));
    // Its type is free again.
    registry.Register(stub("text/x-new", &destroyed));
    EXPECT_NE(registry.Get("text/x-new"), nullptr);
    EXPECT_EQ(destroyed, 2);
}

TEST(SerializerRegistry, UnregisterOfJsonLeavesTheDefaultTypeWithoutSerializer)
{
    SerializerRegistry registry;
    EXPECT_TRUE(registry.Unregister("application/json"));
    EXPECT_EQ(registry.GetDefault(), nullptr);
    EXPECT_EQ(registry.GetAny(), nullptr);
    EXPECT_EQ(registry.GetDefaultMimeType(), "application/json");
}

TEST(SerializerRegistry, DefaultEntryKeepsEveryDefaultTextItHandedOut)
{
    SerializerRegistry registry;
    const auto first = registry.GetDefaultEntry();
    EXPECT_EQ(first.mime_type, "application/json");
    EXPECT_EQ(first.serializer, registry.GetDefault());
    registry.SetDefaultMimeType("text/x-other");
    const auto other = registry.GetDefaultEntry();
    EXPECT_EQ(other.mime_type, "text/x-other");
    EXPECT_EQ(other.serializer, nullptr);
    EXPECT_EQ(registry.GetDefaultMimeType(), "text/x-other");
    EXPECT_EQ(first.mime_type, "application/json");  // still readable after the change
    registry.SetDefaultMimeType("application/json");
    EXPECT_EQ(&registry.GetDefaultEntry().mime_type, &first.mime_type);  // set again: the kept text, not a new one
    EXPECT_EQ(registry.GetSupportedMimeTypes().front(), "application/json");
}

// The joined text is kept between changes, and follows every kind of change:
// the registry's own and a registered serializer's types.
TEST(SerializerRegistry, SupportedTypesTextFollowsEveryChange)
{
    SerializerRegistry registry;
    int destroyed = 0;
    EXPECT_EQ(registry.GetSupportedMimeTypesText(), "application/json");
    EXPECT_EQ(registry.GetSupportedMimeTypesText(), "application/json");
    const struct {
        const char* change;
        std::function<void()> apply;
        const char* text;
    } steps[] = {
        {"register", [&] { registry.Register(stub("text/x-a", &destroyed)); }, "application/json,text/x-a"},
        {"a type added to a registered serializer",
         [&] { registry.Get("application/json")->AddMimeType("application/x-v1+json"); },
         "application/json,application/x-v1+json,text/x-a"},
        {"default type", [&] { registry.SetDefaultMimeType("text/x-a"); },
         "text/x-a,application/json,application/x-v1+json"},
        {"a type removed", [&] { registry.Get("application/json")->RemoveMimeType("application/x-v1+json"); },
         "text/x-a,application/json"},
        {"unregister", [&] { registry.Unregister("text/x-a"); }, "text/x-a,application/json"},
        {"default type back", [&] { registry.SetDefaultMimeType("application/json"); }, "application/json"},
    };
    for (const auto& step : steps) {
        step.apply();
        const auto types = registry.GetSupportedMimeTypes();
        EXPECT_EQ(registry.GetSupportedMimeTypesText(), step.text) << step.change;
        EXPECT_EQ(registry.GetSupportedMimeTypesText(),
                  util::StringUtil::Implode(std::vector<std::string>(types.begin(), types.end()), ","))
            << step.change;
    }
    EXPECT_EQ(destroyed, 0) << "an unregistered serializer goes with the registry";
}

// Look-ups take no lock: one racing registrations sees the registry as it
// was before or after each, never a part of one (ThreadSanitizer checks
// the rest).
TEST(SerializerRegistry, LookUpsRacingRegistrationsSeeWholeRegistrations)
{
    SerializerRegistry registry;
    Serializer* json = registry.Get("application/json");
    constexpr int kCount = 200;
    int destroyed = 0;
    std::atomic<bool> done{false};
    std::jthread writer([&] {
        for (int i = 0; i < kCount; ++i) {
            registry.Register(stub("text/x-" + std::to_string(i), &destroyed));
            if (i % 50 == 0) {
                registry.SetDefaultMimeType(i % 100 == 0 ? "text/x-" + std::to_string(i) : "application/json");
            }
        }
        done = true;
    });
    int seen = 0;
    bool finished = false;
    while (!finished) {
        finished = done.load();
        EXPECT_EQ(registry.Get("application/json"), json);
        EXPECT_EQ(registry.GetAny(), json);
        // Registered in order: the types one call lists are a prefix.
        const auto types = registry.GetSupportedMimeTypes();
        const std::size_t known = types.size() - 1;
        ASSERT_GE(known, static_cast<std::size_t>(seen));
        for (const std::string& type : types) {
            if (type != "application/json") {
                EXPECT_LT(std::stoul(type.substr(7)), known) << type;
            }
        }
        seen = static_cast<int>(known);
        for (int i = 0; i < seen; ++i) {
            EXPECT_NE(registry.Get("text/x-" + std::to_string(i)), nullptr) << i;
        }
        const auto entry = registry.GetDefaultEntry();
        EXPECT_EQ(entry.serializer, registry.Get(entry.mime_type));
        EXPECT_NE(registry.GetSupportedMimeTypesText().find("application/json"), std::string::npos);
    }
    EXPECT_EQ(seen, kCount);
    EXPECT_EQ(destroyed, 0);
}

// A serializer that a caller took with Get and still converts with when
// another thread unregisters it: it has left the look-ups, and lives on
// until the registry goes.
TEST(SerializerRegistry, AnUnregisteredSerializerLivesOnForItsHolder)
{
    int destroyed = 0;
    {
        SerializerRegistry registry;
        registry.Register(stub("text/x-held", &destroyed));
        Serializer* held = registry.Get("text/x-held");
        ASSERT_NE(held, nullptr);
        std::jthread([&] { EXPECT_TRUE(registry.Unregister("text/x-held")); }).join();
        EXPECT_EQ(registry.Get("text/x-held"), nullptr);
        ASSERT_EQ(destroyed, 0) << "destroyed in its holder's hands";
        EXPECT_EQ(held->Serialize(ogm::Object()), "stub");
    }
    EXPECT_EQ(destroyed, 1);
}

// Hands out heap memory; while armed, a block given back is scribbled over
// and held while `at_release` runs: a reader that still walks a block being
// given back finds rubbish there, as it may once the block is freed.
class Scribbling_allocator : public Allocator {
public:
    using Allocator::allocate;
    using Allocator::deallocate;

    void* allocate(std::size_t size, std::size_t alignment) override
    {
        return ::operator new(size, std::align_val_t{alignment});
    }
    void deallocate(void* address, std::size_t size, std::size_t alignment) override
    {
        if (at_release) {
            std::memset(address, 0, size);
            at_release();
        }
        ::operator delete(address, std::align_val_t{alignment});
    }
    bool is_equal(const Allocator& other) const override { return &other == this; }

    std::function<void()> at_release;
};

// Types added to and removed from the JSON serializer (as the web-service
// libraries do when they start) while another thread looks the JSON type
// up: each look-up made while a replaced list gives back its memory finds
// the type, which never left it, and lists every type the list had.
TEST(Serializer, ALookUpWhileATypeIsAddedFindsWhatWasThere)
{
    Scribbling_allocator scribbling;
    SerializerRegistry registry(&scribbling);
    Serializer* json = registry.Get("application/json");
    ASSERT_NE(json, nullptr);
    int looks = 0;
    int misses = 0;
    scribbling.at_release = [&] {
        ++looks;
        auto look = std::async(std::launch::async, [&] {
            const auto& types = json->GetMimeTypes();
            return registry.Get("application/json") == json && !types.empty() && types.front() == "application/json";
        });
        ASSERT_EQ(look.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        misses += look.get() ? 0 : 1;
    };
    for (int version = 1; version <= 8; ++version) {
        json->AddMimeType("application/vnd.x.v" + std::to_string(version) + "+json");
    }
    json->RemoveMimeType("application/vnd.x.v3+json");
    json->AddMimeType("application/vnd.x.v3+json");
    scribbling.at_release = nullptr;
    EXPECT_GT(looks, 0) << "replaced lists are given back";
    EXPECT_EQ(misses, 0) << "of " << looks << " look-ups";
    EXPECT_EQ(json->GetMimeTypes().size(), 9U);
    EXPECT_EQ(registry.Get("application/vnd.x.v8+json"), json);
}

// A look-up that holds the list while another thread replaces it, again
// and again: it reads the list it took, whole, for as long as it holds it
// (ThreadSanitizer checks the meeting), and the list goes when it lets go.
// Many add and remove pairs leave the serializer's memory where it was
// idle: a replaced list is freed once no look-up holds it.
TEST(Serializer, AReplacedListIsFreedOnceNoLookUpHoldsIt)
{
    ogm::testing::Counting_allocator counting;
    JSONSerializer json(&counting);
    json.AddMimeType("application/vnd.x+json");
    json.RemoveMimeType("application/vnd.x+json");
    const std::size_t idle = counting.outstanding_bytes();
    for (int pair = 0; pair < 100000; ++pair) {
        json.AddMimeType("application/vnd.x+json");
        json.RemoveMimeType("application/vnd.x+json");
    }
    EXPECT_LE(counting.outstanding_bytes(), idle) << "after 100,000 add and remove pairs";

    json.AddMimeType("application/vnd.held+json");
    auto held = std::make_optional(json.GetMimeTypes());
    const std::size_t holding = counting.outstanding_bytes();
    std::jthread([&] {
        json.RemoveMimeType("application/vnd.held+json");
        for (int pair = 0; pair < 1000; ++pair) {
            json.AddMimeType("application/vnd.x+json");
            json.RemoveMimeType("application/vnd.x+json");
        }
    }).join();
    ASSERT_EQ(held->size(), 2U);
    EXPECT_EQ((*held)[0], "application/json");
    EXPECT_EQ((*held)[1], "application/vnd.held+json");
    EXPECT_FALSE(json.Accept("application/vnd.held+json"));
    EXPECT_GT(counting.outstanding_bytes(), idle) << "the held list is still there";
    EXPECT_LE(counting.outstanding_bytes(), holding + idle) << "beside the current one, and nothing else";
    held.reset();
    EXPECT_LE(counting.outstanding_bytes(), idle) << "and goes with its last holder";
    EXPECT_EQ(counting.mismatches(), 0U);
}

// Types added one by one cost in proportion to their number: the memory
// handed out for the lists of 4,096 types added in turn is a few times that
// of the last list, not the sum of all the lists before it; the same for
// serializers registered one by one and the registry's views.
TEST(Serializer, TypesAddedOneByOneCostInProportionToTheirNumber)
{
    constexpr std::size_t kTypes = 4096;
    {
        ogm::testing::Counting_allocator counting;
        JSONSerializer json(&counting);
        for (std::size_t n = 0; n < kTypes; ++n) {
            json.AddMimeType("application/vnd.x.v" + std::to_string(n) + "+json");
        }
        EXPECT_EQ(json.GetMimeTypes().size(), kTypes + 1);
        EXPECT_TRUE(json.Accept("application/vnd.x.v4095+json"));
        EXPECT_LT(counting.allocated_bytes(), kTypes * (8 * sizeof(std::string) + 256));
    }
    ogm::testing::Counting_allocator counting;
    SerializerRegistry registry(&counting);
    int destroyed = 0;
    for (std::size_t n = 0; n < kTypes; ++n) {
        registry.Register(stub("text/x-" + std::to_string(n), &destroyed));
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_NE(registry.Get("text/x-4095"), nullptr);
    EXPECT_EQ(registry.GetSupportedMimeTypes().size(), kTypes + 1);
    // The serializers themselves come from the default allocator.
    EXPECT_LT(counting.allocated_bytes(), kTypes * (8 * sizeof(void*) + 256));
}

// What the registry publishes for its look-ups (its views, the joined
// text of the supported types, the default's serializer) is freed once
// replaced: changing the default type and a serializer's types again and
// again, with the look-ups a server and a client make between, leaves the
// registry's memory where it was idle.
TEST(SerializerRegistry, ReplacedViewsAndTextsAreFreed)
{
    ogm::testing::Counting_allocator counting;
    SerializerRegistry registry(&counting);
    Serializer* json = registry.Get("application/json");
    ASSERT_NE(json, nullptr);
    const auto round = [&] {
        json->AddMimeType("application/vnd.x+json");
        registry.SetDefaultMimeType("application/vnd.x+json");
        EXPECT_EQ(registry.GetDefaultEntry().serializer, json);
        EXPECT_EQ(registry.GetSupportedMimeTypesText(), "application/vnd.x+json,application/json");
        json->RemoveMimeType("application/vnd.x+json");
        registry.SetDefaultMimeType("application/json");
        EXPECT_EQ(registry.GetDefaultEntry().serializer, json);
        EXPECT_EQ(registry.GetSupportedMimeTypesText(), "application/json");
    };
    round();
    const std::size_t idle = counting.outstanding_bytes();
    for (int n = 0; n < 10000; ++n) {
        round();
    }
    EXPECT_LE(counting.outstanding_bytes(), idle) << "after 10,000 rounds of changes";
}

TEST(Serializer, MimeTypeListKeepsDuplicatesAndRemovesTheFirst)
{
    JSONSerializer json;
    json.AddMimeType("application/vnd.x+json");
    json.AddMimeType("application/vnd.x+json");
    EXPECT_EQ(json.GetMimeTypes().size(), 3U);
    json.RemoveMimeType("application/vnd.x+json");
    EXPECT_EQ(json.GetMimeTypes().size(), 2U);
    EXPECT_TRUE(json.Accept("application/vnd.x+json"));
    json.RemoveMimeType("absent/type");
    EXPECT_EQ(json.GetMimeTypes().size(), 2U);
}

// The process-wide registry is one object and is made on the built-in
// allocator, whatever default an application installed before.
TEST(SerializerRegistry, InstanceIsMadeOnTheBuiltInAllocator)
{
    std::string result = nx::testing::run_in_fresh_process([] {
        ogm::testing::Counting_allocator counting;
        SetDefaultAllocator(&counting);
        SerializerRegistry& registry = SerializerRegistry::Instance();
        registry.Get("application/json")->AddMimeType("application/vnd.y+json");
        SetDefaultAllocator(nullptr);
        if (&registry != &SerializerRegistry::Instance()) {
            return std::string("two instances");
        }
        return counting.allocations() == 0 ? std::string()
                                           : std::to_string(counting.allocations()) + " blocks from the default";
    });
    EXPECT_EQ(result, "");
}

} // namespace
} // namespace ara::rest::serialize
