/*
 * Drives the Resource proxy against a test server and checks both sides: the objects the proxy
 * then holds, and the server's log of what was sent. Each ResourceProxy test starts the server
 * with its own item count, works on m_resource or a resource it builds, and compares results; the
 * last test needs no server and times list parsing alone. GetSize loads the list on first use, so
 * several tests call it early and find that fetch as log[0]. Elements are compared as shared
 * pointers where a test must show that the same object was kept.
 */
#include "wexa/resource.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "io/io_service_runner.h"
#include "nx/testing/log_capture.h"
#include "proxy/test/proxy_fixture.h"
#include "wexa/property.h"
#include "wexa/query.h"
#include "wexa/service.h"

namespace {

using wexa::test::ElementId;

// Adds nothing to the fixture but a suite name; the server, client, resource and the helpers Kept,
// Join, Added and Removed are inherited.
class ResourceProxy : public wexa::test::ProxyTest {};

// Read from a copy taken under the object's lock: the worker may be
// writing the object meanwhile.
bool listed_open(const wexa::BaseXObject& element)
{
    // ToOGM gives the copy, and the temporary lives until the end of this full expression, so
    // GetValue still reads valid data.
    return ara::rest::ogm::Get<ara::rest::ogm::Bool>(*element.ToOGM(), "open").GetValue();
}

// With 30 items and pages of 25 one walk takes two requests: 25 elements, then 5. Three walks
// happen here, so the log must end at six lines.
TEST_F(ResourceProxy, every_page_is_fetched_once_and_later_refreshes_keep_the_objects)
{
    StartServer({"--items", "30", "--page-size", "25"});
    EXPECT_EQ(m_resource->GetSize(), 30u);
    // The second call must answer from the loaded list; a fetch here would add requests and shift
    // the log indexes checked below.
    EXPECT_EQ(m_resource->GetSize(), 30u);
    EXPECT_EQ(Added().size(), 30u);
    EXPECT_TRUE(Removed().empty());
    // Later pages come first.
    EXPECT_EQ(m_resource->GetChildren().front()->GetName(), "door25");
    // These pointers are held across the refreshes, so that the later comparisons show the same
    // objects and not merely equal names.
    const auto door3 = Kept("door3");
    const auto door27 = Kept("door27");
    ASSERT_TRUE(door3 && door27);
    EXPECT_EQ(door3->GetUri().ToString(false), m_server->Base() + "/svc/doors/" + ElementId(3));
    EXPECT_EQ(door3->GetClient(), m_client);

    // Nothing changed: both pages answer 304 and the list stays as it was.
    EXPECT_FALSE(m_resource->Refresh(true));
    // A change on the second page only: the first page's 304 is read from
    // the ETag cache, the change is seen, the objects are the same.
    ASSERT_TRUE(m_server->Control("set", R"({"name": "door27", "field": "open", "value": true})"));
    // True means that something changed, where the refresh before it returned false although it
    // too succeeded.
    EXPECT_TRUE(m_resource->Refresh(true));
    EXPECT_EQ(Kept("door27"), door27);
    EXPECT_EQ(Kept("door3"), door3);
    EXPECT_TRUE(listed_open(*door27));
    EXPECT_EQ(m_resource->GetSize(), 30u);
    // Still 30 after three walks: an element that is met again does not run the add callback a
    // second time.
    EXPECT_EQ(Added().size(), 30u);
    EXPECT_TRUE(Removed().empty());

    // Two lines for each walk: 0 and 1 are the first load, 2 and 3 the unchanged refresh, 4 and 5
    // the refresh after door27 was opened.
    const auto log = m_server->WaitForRequests(6);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "GET /svc/doors/ inm=- body=-");
    EXPECT_EQ(log[1], "GET /svc/doors/?$limit=25&$offset=25 inm=- body=-");
    // rfind with position 0 asks whether the line starts with this text. The match stops at the
    // opening quote because the ETag itself is the server's choice.
    EXPECT_EQ(log[2].rfind("GET /svc/doors/ inm=\"", 0), 0u) << log[2];
    EXPECT_EQ(log[3].rfind("GET /svc/doors/?$limit=25&$offset=25 inm=\"", 0), 0u) << log[3];
    EXPECT_EQ(log[4].rfind("GET /svc/doors/ inm=\"", 0), 0u) << log[4];
}

// A resource whose list the server no longer knows: marked new and taken
// out of its service (without the service's remove callback); the service
// itself is not asked again.
TEST_F(ResourceProxy, a_404_on_the_list_takes_the_resource_out_of_its_service)
{
    StartServer({"--items", "1"});
    const auto service = ara::rest::MakeSharedPointer<wexa::Service>(
        m_client, ara::rest::Uuid(), ara::rest::Uri::Builder(m_server->Base() + "/svc").ToUri(), "svc");
    // Made without a client on purpose: Service::Add hands over its own client and sets the
    // parent, and without that the refresh below could send nothing.
    const auto gone = ara::rest::MakeSharedPointer<wexa::Resource>(
        std::shared_ptr<ara::rest::Client>(), ara::rest::Uuid("00000000-0000-4000-8000-0000000000b1"),
        ara::rest::Uri::Builder(m_server->Base() + "/svc/gone").ToUri(), "gone");
    int removed = 0;
    // Service::Remove lets a resource go without running this callback, so the count has to stay 0
    // even though the list shrinks.
    service->SetPostRemoveCallback([&removed](std::shared_ptr<wexa::BaseXObject>) { ++removed; });
    ASSERT_TRUE(service->Add(gone));
    EXPECT_FALSE(gone->IsNew());
    // Refresh reports the 404 as false, whereas GetElements further down throws for the same
    // answer.
    EXPECT_FALSE(gone->Refresh(true));
    EXPECT_TRUE(gone->IsNew());
    EXPECT_TRUE(service->GetChildren().empty());
    EXPECT_FALSE(gone->GetParent());
    EXPECT_EQ(removed, 0);
    // A query fetch says so by its error text.
    ASSERT_TRUE(service->Add(gone));
    // The first 404 cleared the parent, hence the second Add: the query fetch needs a resource
    // that is in a service again, or its removal could not be seen.
    wexa::ElementQuery query;
    try {
        gone->GetElements(query, true);
        ADD_FAILURE() << "a 404 list was read";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        // Start and end of the text are checked apart, which leaves the part between them open.
        EXPECT_EQ(text.rfind("Could not find resource " + m_server->Base() + "/svc/gone", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(" (404). Removed from service.")) << text;
    }
    EXPECT_TRUE(service->GetChildren().empty());
    const auto log = m_server->WaitForRequests(2);
    // One request for the refresh and one for the query fetch. A fetch of the service itself would
    // show up as a third line.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "GET /svc/gone/ inm=- body=-");
}

// A page that links back to one already fetched ends the walk with a
// warning naming the resource; what came so far stands.
TEST_F(ResourceProxy, a_list_page_that_links_back_ends_the_walk)
{
    StartServer({"--items", "1"});
    const auto loop = ara::rest::MakeSharedPointer<wexa::Resource>(
        m_client, ara::rest::Uuid("00000000-0000-4000-8000-0000000000b2"),
        ara::rest::Uri::Builder(m_server->Base() + "/svc/loop").ToUri(), "loop");
    // The capture has to exist before the fetch, since the warning is logged while the pages are
    // walked.
    nx::testing::Log_capture log;
    wexa::ElementQuery query;
    // The walk ends without an exception, and the elements read before the repeated link are
    // handed back.
    EXPECT_FALSE(loop->GetElements(query, true).empty());
    EXPECT_EQ(log.count(loop->GetUri().ToString(false) + " links back to offset 1; paging ends"), 1u);
}

TEST_F(ResourceProxy, callbacks_come_from_an_ancestor_and_run_with_no_list_lock_held)
{
    StartServer({"--items", "3"});
    // Clears the callbacks the resource has itself, so that a call can be answered just by the one
    // set on the parent.
    m_resource->ResetCallbacks();
    auto service = ara::rest::MakeSharedPointer<wexa::XObject>(
        m_client, ara::rest::Uuid(), ara::rest::Uri::Builder(m_server->Base() + "/svc").ToUri(), "svc");
    // Only the parent link is set, as a plain XObject has no resource list to add to. It must be
    // in place before Refresh, which looks for the callback.
    m_resource->SetParent(service);
    std::vector<std::size_t> seen_by_other_thread;
    service->SetPostAddCallback([&](std::shared_ptr<wexa::BaseXObject>) {
        // Another thread reads the list while the callback runs: it would
        // wait for ever if the list's lock were held here.
        auto other = std::async(std::launch::async, [&] { return m_resource->GetChildren().size(); });
        // An ASSERT in a lambda leaves the lambda and not the test; the missing entry in the
        // vector then fails the comparison at the end.
        ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        seen_by_other_thread.push_back(other.get());
    });
    EXPECT_TRUE(m_resource->Refresh(true));
    // Three elements give three calls, and each sees a list of 3. Callbacks run between the
    // insertions would have given 1, 2, 3.
    EXPECT_EQ(seen_by_other_thread, (std::vector<std::size_t>{3, 3, 3})) << "the list is in place before the callbacks";
}

// A limit set by the caller turns off the page walk: 10 of 30 elements come back, and the rest is
// left to a further query that starts at the offset handed back.
TEST_F(ResourceProxy, a_query_naming_a_limit_fetches_one_page_and_hands_back_its_next_offset)
{
    StartServer({"--items", "30"});
    wexa::ElementQuery query;
    query.Limit(10);
    const auto page = m_resource->GetElements(query, true);
    EXPECT_EQ(page.size(), 10u);
    // The offset is text, so it can go into SetOffset below as it is. Elements 0 to 9 were read,
    // so the next page starts at 10.
    EXPECT_EQ(query.GetNextPageOffset(), "10");
    // GetChildren reads the held list without a fetch; GetSize would load the list and hide what
    // is checked here.
    EXPECT_EQ(m_resource->GetChildren().size(), 0u) << "a query's list is not merged";

    wexa::ElementQuery next;
    next.Limit(10).SetOffset(query.GetNextPageOffset());
    const auto second = m_resource->GetElements(next, true);
    ASSERT_EQ(second.size(), 10u);
    EXPECT_EQ(second.front()->GetName(), "door10");
    const auto log = m_server->WaitForRequests(2);
    ASSERT_EQ(log.size(), 2u);
    // A query's path has no slash before the "?", unlike the plain list fetch of "/svc/doors/",
    // and neither request carries an ETag.
    EXPECT_EQ(log[0], "GET /svc/doors?$limit=10 inm=- body=-");
    EXPECT_EQ(log[1], "GET /svc/doors?$limit=10&$offset=10 inm=- body=-");
}

TEST_F(ResourceProxy, a_new_element_is_created_with_one_put_and_takes_its_uri_from_location)
{
    StartServer({"--items", "2"});
    // Loads the list first, so that log[0] is the list fetch and the PUT for hatch is log[1].
    ASSERT_EQ(m_resource->GetSize(), 2u);
    auto element = m_resource->MakeElement(ara::rest::Uuid("00000000-0000-4000-8000-200000000000"),
                                           ara::rest::Uri::Builder("/svc/doors/pending").ToUri(), "hatch");
    EXPECT_TRUE(m_resource->Add(element, false));
    EXPECT_FALSE(element->IsNew());
    // The Uri given to MakeElement was only a placeholder: the one from the answer's Location
    // replaces it, here ending in ElementId(2000).
    EXPECT_EQ(element->GetUri().ToString(false), m_server->Base() + "/svc/doors/" + ElementId(2000));
    EXPECT_EQ(Kept("hatch"), element);

    auto refused = m_resource->MakeElement(ara::rest::Uuid("00000000-0000-4000-8000-200000000001"),
                                           ara::rest::Uri::Builder("/svc/doors/x").ToUri(), "refused");
    EXPECT_FALSE(m_resource->Add(refused, false)) << "a 200 instead of 201 creates nothing";
    EXPECT_FALSE(Kept("refused"));
    // The callback ran for the two listed doors and for hatch, but not for the refused element.
    EXPECT_EQ(Added(), (std::vector<std::string>{"door0", "door1", "hatch"}));

    const auto log = m_server->WaitForRequests(3);
    ASSERT_EQ(log.size(), 3u);
    // The body still names the pending Uri, because it is written before the answer with the
    // Location arrives.
    EXPECT_EQ(log[1], "PUT /svc/doors inm=- body={\"id\":\"00000000-0000-4000-8000-200000000000\",\"name\":\"hatch\","
                      "\"uri\":\"/svc/doors/pending\"}");
}

// Four calls of Remove lead to two DELETE requests: the repeated call for door1 finds nothing
// held, and door2 is marked new, so neither reaches the server.
TEST_F(ResourceProxy, a_delete_removes_and_a_refused_one_keeps_the_element_with_its_parent)
{
    StartServer({"--items", "3"});
    ASSERT_EQ(m_resource->GetSize(), 3u);
    // This pointer keeps door1 alive after the list drops it, which lets the test read its state
    // afterwards.
    const auto door1 = Kept("door1");
    EXPECT_TRUE(m_resource->Remove(door1));
    EXPECT_FALSE(Kept("door1"));
    EXPECT_FALSE(door1->GetParent());
    EXPECT_FALSE(door1->GetClient());
    EXPECT_TRUE(door1->IsDeleted());
    EXPECT_TRUE(Removed().empty()) << "the caller let it go: no remove callback";
    EXPECT_FALSE(m_resource->Remove(door1)) << "no longer held";

    // The server refuses to delete this element. Parent and client must then still be set, or the
    // element would sit in the list unable to send anything.
    const auto sticky = Join("sticky", 1004);
    EXPECT_FALSE(m_resource->Remove(sticky));
    EXPECT_EQ(Kept("sticky"), sticky);
    EXPECT_EQ(sticky->GetParent(), m_resource);
    EXPECT_EQ(sticky->GetClient(), m_client);

    // One never created on the server leaves without a request.
    const auto door2 = Kept("door2");
    // The flag alone decides: door2 does exist on the server, but once marked new it is dropped
    // locally.
    door2->SetNew(true);
    EXPECT_TRUE(m_resource->Remove(door2));
    EXPECT_FALSE(Kept("door2"));
    EXPECT_FALSE(door2->GetParent());
    EXPECT_TRUE(Removed().empty());

    const auto log = m_server->WaitForRequests(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "DELETE /svc/doors/" + ElementId(1) + " inm=- body=-");
    EXPECT_EQ(log[2], "DELETE /svc/doors/" + ElementId(1004) + " inm=- body=-");
}

TEST_F(ResourceProxy, many_elements_change_with_one_post_of_the_templates_fields)
{
    StartServer({"--items", "2"});
    ASSERT_EQ(m_resource->GetSize(), 2u);
    // A template without client: its change is recorded, not sent.
    auto change = std::make_shared<wexa::Element>(ara::rest::Uuid("00000000-0000-4000-8000-300000000000"),
                                                  ara::rest::Uri::Builder("/template").ToUri(), "template");
    wexa::AddProperty<ara::rest::ogm::String>(*change, "color");
    EXPECT_TRUE(wexa::SetStringProperty(*change, "color", "red", false));
    wexa::ElementQuery query;
    // The filter travels as the query part "?name=door1" of the POST, and so picks the elements on
    // the server's side.
    query.FilterByName("door1");
    EXPECT_TRUE(m_resource->UpdateElements(query, change));
    // The new color arrives through the list refresh that follows the POST, seen as log[2].
    EXPECT_EQ(wexa::GetStringProperty(*Kept("door1"), "color"), "red");
    const auto log = m_server->WaitForRequests(3);
    ASSERT_GE(log.size(), 3u);
    // The body holds the changed field alone; the template's id, uri and name are not sent.
    EXPECT_EQ(log[1], "POST /svc/doors?name=door1 inm=- body={\"color\":\"red\"}");
    EXPECT_EQ(log[2].rfind("GET /svc/doors/ inm=\"", 0), 0u) << log[2];
}

// Each case runs on an IO service thread and must throw before a request leaves. An answer is
// delivered by such a thread, so waiting for it there could block for good.
TEST_F(ResourceProxy, every_call_that_would_wait_is_refused_on_a_rest_event_thread_before_anything_is_sent)
{
    StartServer({"--items", "2"});
    // The one fetch this test allows, made on the test's own thread; the cases then work on a list
    // and a door0 that are already there.
    ASSERT_EQ(m_resource->GetSize(), 2u);
    const auto door0 = Kept("door0");
    wexa::AddProperty<ara::rest::ogm::String>(*door0, "color");
    const auto fresh = m_resource->MakeElement(ara::rest::Uuid("00000000-0000-4000-8000-200000000002"),
                                               ara::rest::Uri::Builder("/svc/doors/fresh").ToUri(), "fresh");
    const auto fields = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json")->Deserialize(
        R"({"color": "red"})");
    const std::string base = m_server->Base() + "/svc/doors";
    // Each row pairs a call with the start of its refusal text; the ending, the same for all of
    // them, is appended at the comparison.
    const struct {
        const char* what;
        std::function<void()> call;
        std::string refusal;
    } cases[] = {
        {"Refresh", [&] { m_resource->Refresh(true); }, "Refresh of resource " + base},
        {"GetElements", [&] { wexa::ElementQuery query; m_resource->GetElements(query, true); },
         "Element list of " + base},
        {"element Refresh", [&] { door0->Refresh(false); }, "Refresh of " + base + "/" + ElementId(0)},
        {"GetSpec", [&] { door0->GetSpec(); }, "Specification of " + base + "/" + ElementId(0)},
        {"Add", [&] { m_resource->Add(fresh, false); }, "Creation of element fresh"},
        {"Remove", [&] { m_resource->Remove(door0); }, "Deletion of element door0"},
        {"UpdateElements", [&] { m_resource->UpdateElements(wexa::ElementQuery(), fields); },
         "Update of the elements of " + base},
        {"property change", [&] { wexa::SetStringProperty(*door0, "color", "red", false); },
         "Update of element " + base + "/" + ElementId(0)},
    };
    ara::rest::impl::IOServiceRunner runner;
    for (const auto& c : cases) {
        // One promise for each case, captured by reference: the wait below keeps it in scope until
        // the posted call has set it.
        std::promise<std::string> outcome;
        runner.GetIOService().post([&] {
            try {
                c.call();
                outcome.set_value("done");
            } catch (const ara::rest::LogicException& e) {
                // Three outcomes stay apart: a LogicException gives its bare text, another
                // exception gets the prefix "other: ", and a call that was not refused gives
                // "done". Only the first can match.
                outcome.set_value(e.what());
            } catch (const std::exception& e) {
                outcome.set_value(std::string("other: ") + e.what());
            }
        });
        // Taking the future after the post is fine, as the promise keeps a value that was set
        // earlier.
        auto future = outcome.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
        EXPECT_EQ(future.get(), c.refusal + " cannot wait on a REST client's event thread") << c.what;
    }
    EXPECT_EQ(m_server->WaitForRequests(1).size(), 1u) << "only the first list fetch was sent";
    EXPECT_EQ(Kept("door0"), door0);
    // The last case tried to set the color, so the refusal must come before the change is
    // recorded; otherwise a later send could carry it along.
    EXPECT_TRUE(door0->GetChangedFields()->IsEmpty()) << "the refused change is not kept";
    EXPECT_EQ(wexa::GetStringProperty(*door0, "color"), "");
}

// A page parsed with reuse against a kept list as long as the page: each
// element is looked up once in an index of the list, so it costs about
// what the same parse without reuse costs, not the page times the list.
// Timed against this build's own figure for the plain parse, with a wide
// margin: the walk it replaced cost the plain parse a hundredfold.
TEST(ResourceParse, reuse_of_a_page_against_a_long_list_costs_about_a_plain_parse)
{
    namespace ogm = ara::rest::ogm;
    auto* allocator = ara::rest::GetDefaultAllocator();
    const auto resource = std::make_shared<wexa::Resource>(nullptr, ara::rest::Uuid::MakeV4(),
                                                           ara::rest::Uri::Builder("/svc/doors").ToUri(), "doors");
    // If each lookup walked the list, element i would cost i + 1 steps, about two million for 2000
    // elements, against 2000 lookups in an index.
    const int count = 2000;
    auto page = ara::rest::MakePointer<ogm::Array>(allocator);
    for (int i = 0; i < count; ++i) {
        auto object = ara::rest::MakePointer<ogm::Object>(allocator);
        const auto text = [&](const char* name, const std::string& value) {
            object->Append(ara::rest::MakePointer<ogm::Field>(
                allocator, name, ara::rest::Pointer<ogm::Value>(ara::rest::MakePointer<ogm::String>(allocator, value))));
        };
        text("id", ElementId(i));
        text("uri", "/svc/doors/" + ElementId(i));
        text("name", "door" + std::to_string(i));
        page->Append(ara::rest::Pointer<ogm::Value>(std::move(object)));
    }
    // Parsed without reuse, these become the objects the resource holds, and the later runs are
    // compared with them position by position.
    const auto held = resource->ParseElements(*page, false);
    resource->Merge(held);
    ASSERT_EQ(resource->GetChildren().size(), static_cast<std::size_t>(count));

    using Clock = std::chrono::steady_clock;
    // The fastest of five runs of each, taken in turn, so that a burst of
    // load on the machine decides neither; a walk of the list for each
    // element costs a hundred times the plain parse at this length.
    std::size_t not_kept = 0;
    auto plain = Clock::duration::max();
    auto reused = Clock::duration::max();
    for (int run = 0; run < 5; ++run) {
        for (const bool reuse : {false, true}) {
            // The clock covers the parse alone: the best time is taken before the checks that
            // follow.
            const auto start = Clock::now();
            const auto parsed = resource->ParseElements(*page, reuse);
            auto& best = reuse ? reused : plain;
            best = std::min(best, Clock::now() - start);
            EXPECT_EQ(parsed.size(), static_cast<std::size_t>(count));
            // Runs for reuse only, and the size tests keep the index inside both lists if a parse
            // returned fewer elements.
            for (std::size_t i = 0; reuse && i < parsed.size() && i < held.size(); ++i) {
                // Counted over all runs and checked once at the end, so a failure gives one
                // message and not up to 10000.
                not_kept += parsed[i] == held[i] ? 0 : 1;
            }
        }
    }
    EXPECT_EQ(not_kept, 0U) << "every element comes back as the kept object";
    // The bound scales with the machine: if the plain parse takes 5 ms, reuse may take just under
    // 100 ms.
    EXPECT_LT(reused, 20 * plain) << "plain " << std::chrono::duration_cast<std::chrono::milliseconds>(plain).count()
                                  << " ms, with reuse "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(reused).count() << " ms";
}

} // namespace
