// The handler over the web-service layer's own child container, with the
// library's filter and sort stages: the pages a client walks by following
// the links, by position and by id; and the container and a service's
// property helpers met by other threads while a run or a callback is in
// flight.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/uuid.h"
#include "nx/testing/gate.h"
#include "wexa/base_xobject.h"
#include "wexa/container.h"
#include "wexa/query_handler.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"

namespace wexa_container_query_test {
namespace {

using ara::rest::ogm::Object;

// The tests search direct children only, so the recursive lookups simply find nothing.
struct Objects : wexa::Container<wexa::BaseXObject> {
    std::shared_ptr<wexa::BaseXObject> FindByUuidRecursive(const std::string&) override { return {}; }
    std::shared_ptr<wexa::BaseXObject> FindByUriRecursive(const std::string&) override { return {}; }
    std::shared_ptr<wexa::BaseXObject> FindByNameRecursive(const std::string&) override { return {}; }
};

std::string UuidText(int i)
{
    // The fixed part has 24 characters and the number is padded to 12, giving 36 plus the
    // terminator. The zero padding makes text order equal numeric order, which the sorted
    // expectations depend on.
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", i);
    return text;
}

// Thirty objects whose ids sort in the order they were added.
void Fill(Objects& objects)
{
    for (int i = 0; i < 30; ++i) {
        // Names cycle through o0 to o3, so "o1" belongs to 1, 5, 9 and so on up to 29: eight
        // objects.
        objects.Insert(std::make_shared<wexa::BaseXObject>(
            ara::rest::Uuid(UuidText(i)), ara::rest::Uri::Builder("/s/r/o" + std::to_string(i)).ToUri(),
            "o" + std::to_string(i % 4)));
    }
}

// One answer as a client sees it. An empty link means there is no page in that direction.
struct Page {
    std::vector<std::string> ids;
    std::string previous;
    std::string next;
};

// Builds a new handler for each request, so nothing but the link text carries the position from
// one page to the next. The expected total counts the objects left after filtering and before
// paging.
Page RunQuery(const Objects& objects, const std::string& request, std::uint64_t total = 30)
{
    wexa::QueryHandler<wexa::BaseXObject> handler(ara::rest::Uri::Builder(request).ToUri(), &objects);
    auto array = handler.Process();
    EXPECT_TRUE(array);
    EXPECT_EQ(handler.GetTotal(), total) << request;
    Page page;
    for (const auto& value : *array) {
        page.ids.push_back(
            ara::rest::ogm::Get<ara::rest::ogm::String>(static_cast<const Object&>(*value), "id").GetValue());
    }
    page.previous = handler.MakePreviousUri().ToString(false);
    page.next = handler.MakeNextUri().ToString(false);
    return page;
}

// Both ends are included: Ids(0, 24) gives 25 ids.
std::vector<std::string> Ids(int first, int last)
{
    std::vector<std::string> ids;
    for (int i = first; i <= last; ++i) {
        ids.push_back(UuidText(i));
    }
    return ids;
}

TEST(QueryOverContainer, FollowingTheLinksWalksEveryObjectOnce)
{
    Objects objects;
    Fill(objects);

    const Page first = RunQuery(objects, "/s/r");
    // Without "$limit" the page size is 25, so thirty objects make a page of 25 and one of 5. The
    // generated links spell the limit out even though the request did not.
    EXPECT_EQ(first.ids, Ids(0, 24));
    EXPECT_EQ(first.previous, "");
    EXPECT_EQ(first.next, "/s/r?$offset=25&$limit=25");
    const Page second = RunQuery(objects, first.next);
    EXPECT_EQ(second.ids, Ids(25, 29));
    EXPECT_EQ(second.previous, "/s/r?$offset=0&$limit=25");
    EXPECT_EQ(second.next, "");

    // Backwards from the end, ten at a time.
    std::vector<std::string> seen;
    // Offset -1 names the last object and a negative limit pages towards the front. Each page
    // still lists its ids in ascending order, so putting every page before the earlier ones
    // rebuilds 0 to 29.
    std::string link = "/s/r?$offset=-1&$limit=-10";
    // Three pages are enough; the bound of five ends the test with a failed comparison instead of
    // an endless loop should the links never run out.
    for (int pages = 0; !link.empty() && pages < 5; ++pages) {
        const Page page = RunQuery(objects, link);
        seen.insert(seen.begin(), page.ids.begin(), page.ids.end());
        link = page.next;
    }
    EXPECT_EQ(seen, Ids(0, 29));

    // By id: the cursors are the neighbouring objects' ids.
    const Page cursor = RunQuery(objects, "/s/r?$offset=" + UuidText(12) + "&$limit=5");
    EXPECT_EQ(cursor.ids, Ids(12, 16));
    EXPECT_EQ(cursor.previous, "/s/r?$offset=" + UuidText(7) + "&$limit=5");
    EXPECT_EQ(cursor.next, "/s/r?$offset=" + UuidText(17) + "&$limit=5");

    // A filter and a sort before the page.
    const Page named = RunQuery(objects, "/s/r?name=o1&$sortby=-id&$limit=3", 8);
    EXPECT_EQ(named.ids, (std::vector<std::string>{UuidText(29), UuidText(25), UuidText(21)}));
    EXPECT_EQ(named.next, "/s/r?name=o1&$sortby=-id&$limit=3&$offset=3");
}

TEST(QueryOverContainer, ChildrenAddedAndRemovedMeanwhileDoNotDisturbARun)
{
    Objects objects;
    Fill(objects);
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread writer([&] {
        // Each round adds one child and then removes the first, so the list swings between 30 and
        // 31 entries while the queries run.
        for (int i = 30; !stop.load(); ++i) {
            objects.Insert(std::make_shared<wexa::BaseXObject>(
                ara::rest::Uuid(UuidText(i)), ara::rest::Uri::Builder("/s/r/o" + std::to_string(i)).ToUri(), "o"));
            {
                // The lock spans both begin() and Erase, so the iterator cannot go stale between
                // the two calls.
                const auto lock = objects.LockChildren();
                objects.Erase(objects.begin());
            }
            changes.fetch_add(1);
        }
    });
    // Every run sees some thirty objects, sorted and cut to its page.
    for (int run = 0; run < 200 || changes.load() < 50; ++run) {
        wexa::QueryHandler<wexa::BaseXObject> handler(ara::rest::Uri::Builder("/s/r?$limit=5&$sortby=-id").ToUri(),
                                                      &objects);
        auto array = handler.Process();
        ASSERT_EQ(array->GetSize(), 5U);
        EXPECT_GE(handler.GetTotal(), 29U);
        EXPECT_LE(handler.GetTotal(), 31U);
        // "~" sorts after every character of an id, so the first comparison passes. The strict
        // comparison then checks descending order and rules out an id listed twice.
        std::string last = "~";
        for (const auto& value : *array) {
            const auto id =
                ara::rest::ogm::Get<ara::rest::ogm::String>(static_cast<const Object&>(*value), "id").GetValue();
            EXPECT_LT(id, last);
            last = id;
        }
    }
    // The writer loops until it sees this flag, so the flag must be set before the join.
    stop.store(true);
    writer.join();
}

// A child whose conversion waits at a gate: the handler has copied the list
// by then and is converting the copies.
struct HeldObject : wexa::BaseXObject {
    using BaseXObject::BaseXObject;
    // Stops only when a gate has been set; otherwise it converts like its base class.
    ara::rest::Pointer<Object> ToOGM() const override
    {
        if (gate != nullptr) {
            gate->pass();
        }
        return BaseXObject::ToOGM();
    }
    // Borrowed, not owned: the gate has to outlive any conversion of this object.
    nx::testing::Gate* gate = nullptr;
};

TEST(QueryOverContainer, AChildBeingConvertedHoldsNoLockOfTheContainer)
{
    Objects objects;
    Fill(objects);
    nx::testing::Gate gate;
    const auto held = std::make_shared<HeldObject>(ara::rest::Uuid(UuidText(30)),
                                                   ara::rest::Uri::Builder("/s/r/held").ToUri(), "held");
    // Set before the object joins the container, so the run started below is sure to find the
    // gate.
    held->gate = &gate;
    objects.Insert(held);
    auto run = std::async(std::launch::async, [&] {
        // A limit of 50 puts all 31 children on one page, so the size of the result is the number
        // of children copied.
        wexa::QueryHandler<wexa::BaseXObject> handler(ara::rest::Uri::Builder("/s/r?$limit=50").ToUri(), &objects);
        return handler.Process()->GetSize();
    });
    // From here on the run is stopped inside a conversion, which is the moment the operations
    // below have to be tried.
    ASSERT_TRUE(gate.wait_held());

    // What the application does to the list meanwhile: none of it may wait
    // for the run.
    const std::vector<std::pair<const char*, std::function<void()>>> others = {
        {"insert",
         [&] {
             EXPECT_TRUE(objects.Insert(std::make_shared<wexa::BaseXObject>(
                 ara::rest::Uuid(UuidText(31)), ara::rest::Uri::Builder("/s/r/late").ToUri(), "late")));
         }},
        {"find",
         [&] {
             const auto lock = objects.LockChildren();
             EXPECT_NE(objects.FindByName("late"), objects.end());
         }},
        {"erase",
         [&] {
             const auto lock = objects.LockChildren();
             objects.Erase(objects.begin());
         }},
        {"copy", [&] { EXPECT_EQ(objects.GetChildren().size(), 31U); }},
    };
    for (const auto& [what, other] : others) {
        // Each operation gets its own thread, so a blocked one shows up as a timeout instead of
        // stopping the test thread, which still has to open the gate.
        auto done = std::async(std::launch::async, other);
        EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << what << " waited for the run";
    }
    // Must come before run.get(), which would otherwise wait for a conversion that cannot finish.
    gate.open();
    // The run lists the children it copied: thirty and the held one.
    EXPECT_EQ(run.get(), 31U);
}

ara::rest::Uri MakeUri(const std::string& text) { return ara::rest::Uri::Builder(text).ToUri(); }

std::shared_ptr<wexa::ServerResource> MakeResource(const std::string& name)
{
    return ara::rest::MakeSharedPointer<wexa::ServerResource>(ara::rest::Uuid::MakeV4(),
                                                              MakeUri("/vehicle/" + name), name);
}

TEST(ServiceHelpers, APortChangeInItsCallbackHoldsNoLockOfTheServiceOrItsList)
{
    // The two callbacks lie on either side of the store: while the first is held the port still
    // reads as before, and while the second is held it already reads 8080.
    enum class HeldIn { kPreChange, kPostChange };
    for (const HeldIn held_in : {HeldIn::kPreChange, HeldIn::kPostChange}) {
        const bool pre = held_in == HeldIn::kPreChange;
        SCOPED_TRACE(pre ? "held in the pre-property-change callback" : "held in the post-property-change callback");
        const auto service =
            ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(), MakeUri("/vehicle"), "vehicle");
        ASSERT_TRUE(service->Add(MakeResource("doors")));
        const std::uint16_t before = service->GetPort();
        nx::testing::Gate gate;
        if (pre) {
            service->SetPrePropertyChangeCallback(
                [&](std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Field& field) {
                    // Only the port change stops here. The description change made below goes
                    // through the same callback and must not wait at the gate. Returning true lets
                    // a change proceed.
                    if (field.GetName() == "port") {
                        gate.pass();
                    }
                    return true;
                });
        } else {
            service->SetPostPropertyChangeCallback([&](std::shared_ptr<wexa::BaseXObject>, const std::string& name) {
                if (name == "port") {
                    gate.pass();
                }
            });
        }
        // Runs on another thread because SetPort does not return while its callback is held.
        auto change = std::async(std::launch::async, [&] { return service->SetPort(8080); });
        ASSERT_TRUE(gate.wait_held());

        const std::vector<std::pair<const char*, std::function<void()>>> others = {
            {"port read", [&] { EXPECT_EQ(service->GetPort(), pre ? before : 8080); }},
            {"other property", [&] { EXPECT_TRUE(service->SetDescription("front doors")); }},
            {"search",
             [&] {
                 // Held across the search and the comparison with end(), so that "add" or any
                 // other change cannot invalidate the iterators in between.
                 const auto lock = service->LockChildren();
                 EXPECT_NE(service->FindByUri(MakeUri("/vehicle/doors")), service->end());
             }},
            {"add", [&] { EXPECT_TRUE(service->Add(MakeResource("windows"))); }},
        };
        for (const auto& [what, other] : others) {
            auto done = std::async(std::launch::async, other);
            EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
                << what << " waited for the callback";
        }
        gate.open();
        EXPECT_TRUE(change.get());
        // Once released, the held port change and the description set meanwhile must both stand,
        // and the children are "doors" and "windows".
        EXPECT_EQ(service->GetPort(), 8080);
        EXPECT_EQ(service->GetDescription(), "front doors");
        EXPECT_EQ(service->GetChildren().size(), 2U);
    }
}

} // namespace
} // namespace wexa_container_query_test
