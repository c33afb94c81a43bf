/*
 * Runs the service and resource proxies of the client against a local HTTP site and checks what
 * they hold, which callbacks they run and which requests they cost. Most tests start the site,
 * build a registry on its address and take a service from the registry's list by name; they then
 * switch what the site serves and refresh. The site's request log shows whether a result came from
 * the network, from a revalidated page or from what was already known. Several tests hold one
 * fetch at a gate while another thread works on the same objects. The tests at the end need no
 * site: they feed JSON to the parsers or set fields directly.
 */
#include "wexa/service.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "io/io_service_runner.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "proxy/notification_worker.h"
#include "service/test/fake_site.h"
#include "test/concurrency.h"
#include "test_rounds.h"
#include "wexa/client.h"
#include "wexa/format/version.h"
#include "wexa/query.h"
#include "wexa/format/service_category.h"
#include "wexa/service_registry.h"

namespace {

namespace ogm = ara::rest::ogm;
using wexa::test::FakeSite;

// Keeps the order of the list, so comparing the result checks order as well as content.
std::vector<std::string> resource_names(const wexa::Service::Resources& resources)
{
    std::vector<std::string> names;
    for (const auto& resource : resources) {
        names.push_back(resource->GetName());
    }
    return names;
}

class ServiceProxy : public ::testing::Test {
protected:
    // The site has to be up first, since the registry's address is built from its base.
    // ASSERT_TRUE returns from the function it stands in, which is why this one returns void.
    void Start(std::vector<std::string> arguments = {})
    {
        m_site = std::make_unique<FakeSite>(std::move(arguments));
        ASSERT_TRUE(m_site->Started());
        m_registry = ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(
            ara::rest::Uri::Builder(m_site->Base() + "/registry").ToUri());
    }

    // On a fresh registry the first call fetches the registry's list, so it accounts for the first
    // entry in the request log. An unknown name gives an empty pointer, which callers assert on
    // before use.
    std::shared_ptr<wexa::Service> Service(const std::string& name)
    {
        for (const auto& service : m_registry->GetServices(false)) {
            if (service->GetName() == name) {
                return service;
            }
        }
        return {};
    }

    // Declared ahead of the registry: members are destroyed in reverse order, so the fixture lets
    // go of the registry before the site stops.
    std::unique_ptr<FakeSite> m_site;
    std::shared_ptr<wexa::ServiceRegistry> m_registry;
};

// Thirty resources at 25 a page make two pages, of 25 and 5. The test follows one service through
// a first load, a refresh without changes and a refresh with one change.
TEST_F(ServiceProxy, thirty_resources_over_two_pages_give_thirty_proxies_and_a_304_keeps_them)
{
    Start({"--resources", "30"});
    const auto service = Service("svc0");
    ASSERT_TRUE(service);
    std::atomic<int> removed{0};
    service->SetPostRemoveCallback([&](std::shared_ptr<wexa::BaseXObject>) { ++removed; });

    // This first use costs two requests, one for each page; they are entries 1 and 2 of the log
    // checked below.
    EXPECT_EQ(service->GetSize(), 30u);
    // The answer's "service" object loaded the service: no second GET.
    EXPECT_EQ(service->GetSize(), 30u);
    EXPECT_EQ(service->GetDescription(), "served 0");
    const auto resources = service->GetResources(false);
    std::vector<std::string> expected;
    // The second page's entries stand ahead of the first page's: res25 to res29 take indexes 0 to
    // 4, res0 to res24 take indexes 5 to 29. The last element is therefore res24, and index 4 is
    // res29.
    for (int i = 25; i < 30; ++i) {
        expected.push_back("res" + std::to_string(i));
    }
    for (int i = 0; i < 25; ++i) {
        expected.push_back("res" + std::to_string(i));
    }
    EXPECT_EQ(resource_names(resources), expected);
    const auto base = m_site->Base();
    EXPECT_EQ(resources.back()->GetUri().ToString(false), base + "/svc0/res24");
    EXPECT_EQ(resources.back()->GetParent(), std::static_pointer_cast<wexa::BaseXObject>(service));
    // The offset named by the first page remains readable after the second page has been fetched.
    EXPECT_EQ(service->GetNextPageOffset(), "25");

    // Nothing changed: both pages carry their ETag and are answered 304;
    // the refresh fails and keeps every proxy.
    EXPECT_FALSE(service->Refresh(true));
    // Compares shared pointers, so it demands the same objects and not merely equal ones.
    EXPECT_EQ(service->GetResources(false), resources);
    // A change on the second page alone: the first page is read from the
    // ETag cache, the change is seen, the objects stay.
    m_site->Control("last=renamed");
    EXPECT_TRUE(service->Refresh(true));
    EXPECT_EQ(service->GetResources(false), resources);
    // The site renames its last resource, res29, which sits at index 4. The new name is read
    // through a pointer taken before the refresh.
    EXPECT_EQ(resources[4]->GetName(), "renamed");
    EXPECT_EQ(removed.load(), 0);

    // Seven requests: one for the registry, two for the first load, two for the refresh that met
    // no change and two for the one that did.
    const auto log = m_site->WaitForRequests(7);
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0], "GET /registry inm=-");
    EXPECT_EQ(log[1], "GET /svc0/ inm=-");
    EXPECT_EQ(log[2], "GET /svc0/?$limit=25&$offset=25 inm=-");
    // Odd entries are first pages and even ones second pages. Only the start of the line is
    // compared, up to the opening quote of the ETag, because the tag's value is not fixed here;
    // rfind with position 0 is a prefix test.
    for (std::size_t i = 3; i < 7; ++i) {
        const auto expected = (i % 2 == 1) ? std::string("GET /svc0/ inm=\"") : "GET /svc0/?$limit=25&$offset=25 inm=\"";
        EXPECT_EQ(log[i].rfind(expected, 0), 0u) << log[i];
    }
}

// Walks one list through four, three and five resources. The object at an index survives a change
// of name, so a merge does not match by name.
TEST_F(ServiceProxy, a_merge_keeps_the_objects_updates_them_and_reports_only_what_came_and_went)
{
    Start({"--resources", "4"});
    const auto service = Service("svc0");
    ASSERT_TRUE(service);
    std::vector<std::string> added;
    std::vector<std::string> removed;
    service->SetPostAddCallback([&](std::shared_ptr<wexa::BaseXObject> child) { added.push_back(child->GetName()); });
    service->SetPostRemoveCallback(
        [&](std::shared_ptr<wexa::BaseXObject> child) { removed.push_back(child->GetName()); });
    ASSERT_TRUE(service->Refresh(true));
    EXPECT_EQ(added, (std::vector<std::string>{"res0", "res1", "res2", "res3"}));
    const auto before = service->GetResources(false);
    // Emptied so that the next check sees only what the second refresh reports.
    added.clear();

    m_site->Control("resources=3&prefix=new");
    ASSERT_TRUE(service->Refresh(true));
    const auto after = service->GetResources(false);
    ASSERT_EQ(after.size(), 3u);
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i], before[i]) << i;
        EXPECT_EQ(after[i]->GetName(), "newres" + std::to_string(i));
    }
    EXPECT_TRUE(added.empty());
    // The dropped resource is reported under its old name: it was not in the answer, so nothing
    // renamed it.
    EXPECT_EQ(removed, (std::vector<std::string>{"res3"}));
    // The earlier copy of the list still owns the removed object, so its state can be read after
    // the service has let it go.
    EXPECT_TRUE(before[3]->IsDeleted());

    m_site->Control("resources=5");
    ASSERT_TRUE(service->Refresh(true));
    // The prefix set before still applies. Indexes 0 to 2 are known and cause no callback; 3 and 4
    // are reported as new, although a resource at index 3 had existed before its removal.
    EXPECT_EQ(added, (std::vector<std::string>{"newres3", "newres4"}));
    EXPECT_EQ(service->GetResources(false)[0], before[0]);
}

TEST_F(ServiceProxy, failures_name_the_request_and_a_404_takes_the_service_out_of_its_registry)
{
    Start({"--gone-service"});
    const auto base = m_site->Base();
    // Each row is a path on the site and the exact message expected. The third fails on its second
    // page, so its message wraps the failure of that page request, with limit and offset, in the
    // failure of the whole list.
    const struct {
        const char* path;
        std::string what;
    } cases[] = {
        {"/svcstatus", "Invalid status from service " + base + "/svcstatus/:error"},
        {"/svcnodata", "Invalid response from service " + base + "/svcnodata/"},
        {"/svcbroken", "Could not fetch resources from service " + base +
                           "/svcbroken/: Could not fetch items from service " + base +
                           "/svcbroken/?$limit=1&$offset=1, status code was 500"},
        {"/nothing", "Could not find service " + base + "/nothing/ (404). Removed from service registry."},
    };
    // Serves only as the object to call: the overload used below takes the address to fetch from,
    // so one service can be pointed at each failing path.
    const auto any = Service("svc1");
    ASSERT_TRUE(any);
    for (const auto& c : cases) {
        try {
            any->GetResources(ara::rest::Uri::Builder(base + c.path).ToUri(), false, false, true);
            // Reached only when the call returns without throwing.
            ADD_FAILURE() << c.path << " must fail";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.what);
        }
    }

    // A page that links back to one already fetched ends the walk, with a
    // warning naming the service, and what came so far stands.
    {
        nx::testing::Log_capture log;
        const auto looped = any->GetResources(ara::rest::Uri::Builder(base + "/svcloop").ToUri(), false, false, true);
        EXPECT_FALSE(looped.empty());
        // The warning carries the address of the service the call was made on, not the address
        // that was fetched, and is logged once for the walk.
        EXPECT_EQ(log.count(any->GetUri().ToString(false) + " links back to offset 1; paging ends"), 1u);
    }

    const auto gone = Service("svcgone");
    ASSERT_TRUE(gone);
    std::atomic<int> removed{0};
    m_registry->SetPostRemoveCallback([&](std::shared_ptr<wexa::BaseXObject>) { ++removed; });
    // After the 404 the service is new again, has no parent and can't be found by name. The
    // registry's remove callback does not run for this way out, unlike a removal found by a merge.
    EXPECT_FALSE(gone->Refresh(true));
    EXPECT_TRUE(gone->IsNew());
    EXPECT_FALSE(gone->GetParent());
    EXPECT_FALSE(Service("svcgone"));
    EXPECT_EQ(removed.load(), 0);
}

// With a limit of its own the query gets one page: the next offset is handed back in the query
// instead of being followed, and the twenty resources that are not on the page stay in the
// service's list.
TEST_F(ServiceProxy, a_query_naming_a_limit_fetches_one_page_and_returns_the_kept_objects)
{
    Start({"--resources", "30"});
    const auto service = Service("svc0");
    ASSERT_TRUE(service);
    ASSERT_EQ(service->GetSize(), 30u);
    const auto kept = service->GetResources(false);

    wexa::ResourceQuery query;
    query.SetParameter("$limit", "10");
    const auto page = service->GetResources(query, true);
    ASSERT_EQ(page.size(), 10u);
    // Pointer equality: the page's entries are the proxies the service already had, not fresh
    // ones.
    EXPECT_EQ(page[0], kept[5]); // res0 sits after the five of the second page
    EXPECT_EQ(query.GetNextPageOffset(), "10");
    EXPECT_EQ(service->GetResources(false), kept);
    const auto log = m_site->WaitForRequests(4);
    ASSERT_EQ(log.size(), 4u);
    // Entry 3 follows the registry request and the two pages of the first load; no request for a
    // second page of the query comes after it.
    EXPECT_EQ(log[3], "GET /svc0?$limit=10 inm=-");
}

TEST_F(ServiceProxy, lookups_descend_and_callbacks_run_with_no_list_lock_held)
{
    Start({"--resources", "3"});
    const auto service = Service("svc1");
    ASSERT_TRUE(service);
    // Another thread asks the service from inside the add callback: with
    // the list lock held there it would wait for ever.
    std::atomic<int> seen{0};
    service->SetPostAddCallback([&](std::shared_ptr<wexa::BaseXObject>) {
        auto other = std::async(std::launch::async, [&] { return service->GetResources(false).size(); });
        if (other.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
            ++seen;
        }
    });
    // The service has not been loaded yet, so the lookup fetches the list first. That merge runs
    // the add callback once for each of the three resources before the lookup returns.
    const auto hit = service->FindByNameRecursive("res2");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->GetUri().ToString(false), m_site->Base() + "/svc1/res2");
    EXPECT_EQ(seen.load(), 3);
    EXPECT_EQ(service->FindByUuidRecursive(hit->GetUuid()), hit);
    // Asked at the registry, the lookup goes down through the service and ends at the same object.
    EXPECT_EQ(m_registry->FindByUriRecursive(m_site->Base() + "/svc1/res2"), hit);
    EXPECT_FALSE(service->FindByUriRecursive("/svc1/none"));
    // What is already known is found without a fetch, from the top down.
    const std::size_t requests = m_site->WaitForRequests(0).size();
    EXPECT_EQ(m_registry->FindKnownByUri(m_site->Base() + "/svc1/res2"), hit);
    EXPECT_EQ(service->FindKnownByUri(m_site->Base() + "/svc1/res2"), hit);
    EXPECT_EQ(m_registry->FindKnownByUri(m_site->Base() + "/svc1"), std::static_pointer_cast<wexa::BaseXObject>(service));
    EXPECT_FALSE(m_registry->FindKnownByUri(m_site->Base() + "/svc1/none"));
    // Text that does not parse as an address counts as not found; no exception reaches the caller.
    EXPECT_FALSE(service->FindKnownByUri("::no uri::"));
    EXPECT_EQ(m_site->WaitForRequests(0).size(), requests);
}

TEST_F(ServiceProxy, a_notification_merges_the_list_and_applies_the_service_fields_on_the_worker)
{
    Start();
    const auto service = Service("svc1");
    ASSERT_TRUE(service);
    auto* allocator = ara::rest::GetDefaultAllocator();
    // Builds one list entry with id, uri and name; index 1 gives name n1 and path /svc1/n1. The
    // index must be a single digit, because the id's last group already has eleven characters and
    // a UUID needs twelve there.
    auto resource = [&](int index) {
        return ara::rest::Pointer<ogm::Value>(ara::rest::MakePointer<ogm::Object>(
            allocator,
            ara::rest::MakePointer<ogm::Field>(allocator, "id",
                                               ara::rest::Pointer<ogm::Value>(ara::rest::MakePointer<ogm::String>(
                                                   allocator, "00000000-0000-4000-8000-00000000900" +
                                                                  std::to_string(index)))),
            ara::rest::MakePointer<ogm::Field>(
                allocator, "uri",
                ara::rest::Pointer<ogm::Value>(ara::rest::MakePointer<ogm::String>(allocator, "/svc1/n" +
                                                                                                   std::to_string(index)))),
            ara::rest::MakePointer<ogm::Field>(
                allocator, "name",
                ara::rest::Pointer<ogm::Value>(ara::rest::MakePointer<ogm::String>(allocator, "n" +
                                                                                                   std::to_string(index))))));
    };
    auto list = ara::rest::MakePointer<ogm::Array>(allocator, resource(1), resource(2));
    auto fields = ara::rest::MakePointer<ogm::Object>(
        allocator, ara::rest::MakePointer<ogm::Field>(
                       allocator, "description",
                       ara::rest::Pointer<ogm::Value>(ara::rest::MakePointer<ogm::String>(allocator, "notified"))));
    // Moving hands the list and the fields over to the message. The list goes under "data" and the
    // service's own fields under "service".
    ogm::Object message(ara::rest::MakePointer<ogm::Field>(allocator, "data", ara::rest::Pointer<ogm::Value>(std::move(list))),
                        ara::rest::MakePointer<ogm::Field>(allocator, "service",
                                                           ara::rest::Pointer<ogm::Value>(std::move(fields))));
    service->GetNotificationHandler()(message);
    // The handler leaves the merge to the worker, so the queue has to drain before the service is
    // read; otherwise the checks below could run ahead of the merge.
    ASSERT_TRUE(wexa::detail::DrainNotificationTasks(20000));
    // A notification counts as a load. That is why the reads that follow cause no request, and the
    // log keeps just the registry's one.
    EXPECT_TRUE(service->IsLoaded());
    EXPECT_EQ(resource_names(service->GetResources(false)), (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(service->GetDescription(), "notified");
    EXPECT_EQ(service->GetSize(), 2u);
    // Nothing was fetched for it.
    EXPECT_EQ(m_site->WaitForRequests(1).size(), 1u);
}

// Posts each blocking call to an I/O service thread, where it must throw a LogicException before
// it sends anything, then repeats the client refresh on the test's own thread, where it must work.
TEST_F(ServiceProxy, blocking_calls_are_refused_on_a_rest_event_thread_and_leave_the_client_usable)
{
    Start();
    const auto service = Service("svc0");
    ASSERT_TRUE(service);
    const auto client = std::make_shared<wexa::Client>(ara::rest::Uri::Builder(m_site->Base() + "/registry").ToUri());
    client->Add(ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(
                    ara::rest::Uri::Builder(m_site->Base() + "/gone").ToUri()),
                false);
    // The registry's fetch for Service() is in the log before it is
    // counted: the log is read on a thread of its own.
    const std::size_t sent = m_site->WaitForRequests(1).size();
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"service refresh", [&] { service->Refresh(true); }},
        {"service list", [&] { service->GetResources(service->GetUri(), false, false, true); }},
        {"registry refresh", [&] { m_registry->Refresh(false); }},
        {"client refresh", [&] { client->Refresh(); }},
    };
    ara::rest::impl::IOServiceRunner runner;
    for (const auto& c : cases) {
        std::promise<std::string> outcome;
        // The task uses the promise and the row by reference, so the loop waits for the outcome
        // before it moves on and destroys them.
        runner.GetIOService().post([&] {
            try {
                c.call();
                outcome.set_value("ran");
            } catch (const ara::rest::LogicException&) {
                // Catch clauses are tried in order: the refusal comes ahead of the general handler
                // so that it can be told from other exceptions.
                outcome.set_value("refused");
            } catch (const std::exception& error) {
                outcome.set_value(std::string("other: ") + error.what());
            }
        });
        auto future = outcome.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
        EXPECT_EQ(future.get(), "refused") << c.what;
    }
    // An unchanged count shows that each of the four calls was refused before a request went out.
    EXPECT_EQ(m_site->Requests().size(), sent);
    // The refused walk ended: a walk on an application thread takes the
    // gone registry out at its end.
    EXPECT_TRUE(client->Refresh());
    EXPECT_EQ(client->GetServiceRegistries().size(), 1u);
}

// One description object of a registry's list: a service with its own
// port; an object lacking id, uri or name is none.
template <typename List>
std::vector<const void*> Identities(const List& list)
{
    // The addresses serve for comparison only; they do not keep the objects alive.
    std::vector<const void*> objects;
    for (const auto& object : list) {
        objects.push_back(object.get());
    }
    return objects;
}

// Counts distinct clients by address: thirty children that share one give 1, and an empty list
// gives 0.
template <typename List>
std::size_t ClientCount(const List& list)
{
    std::set<const void*> clients;
    for (const auto& object : list) {
        clients.insert(object->GetClient().get());
    }
    return clients.size();
}

// Two threads fetch the same unloaded list. The second merges while the first still holds its
// fetched answer, so the first then merges a list that is already known and must add nothing.
TEST_F(ServiceProxy, a_first_use_meeting_another_threads_unmerged_fetch_lists_every_child_once)
{
    Start({"--resources", "30", "--services", "30"});
    const auto uri = ara::rest::Uri::Builder(m_site->Base() + "/registry").ToUri();
    // Lets one test body drive a registry and a service alike. The functions hold the object by
    // shared pointer, so it lives as long as they do.
    struct Listed {
        std::shared_ptr<wexa::XObject> object;
        std::function<std::size_t()> first_use;
        std::function<std::vector<const void*>()> children;
        // How many HTTP clients the children use: one, their host's.
        std::function<std::size_t()> clients;
    };
    // Makes a new object for each round, since an object has its first use only once.
    struct Row {
        const char* what;
        std::function<Listed()> make;
    };
    const std::vector<Row> rows = {
        {"a registry's services",
         [&] {
             const auto registry = ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(uri);
             return Listed{registry, [registry] { return registry->GetSize(); },
                           [registry] { return Identities(registry->GetServices(false)); },
                           [registry] { return ClientCount(registry->GetServices(false)); }};
         }},
        {"a service's resources",
         [&] {
             const auto registry = ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(uri);
             // EXPECT and not ASSERT: the latter contains a plain return, which does not compile
             // in a lambda that returns a value.
             EXPECT_EQ(registry->GetSize(), 30u);
             std::shared_ptr<wexa::Service> service;
             for (const auto& listed : registry->GetServices(false)) {
                 // Keeps the match while the loop runs on. Without one the pointer stays empty,
                 // and the assertion on the listed object stops the test.
                 service = listed->GetName() == "svc0" ? listed : service;
             }
             return Listed{service, [service] { return service->GetSize(); },
                           [service] { return Identities(service->GetResources(false)); },
                           [service] { return ClientCount(service->GetResources(false)); }};
         }},
    };
    const int rounds = nx::testing::rounds(3, 20);
    for (const auto& row : rows) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(row.what) + ", round " + std::to_string(round));
            const Listed listed = row.make();
            ASSERT_TRUE(listed.object);
            std::atomic<int> added{0};
            std::atomic<int> removed{0};
            listed.object->SetPostAddCallback([&](std::shared_ptr<wexa::BaseXObject>) { ++added; });
            listed.object->SetPostRemoveCallback([&](std::shared_ptr<wexa::BaseXObject>) { ++removed; });
            // The first thread's fetch is held at its second and last page,
            // which the ETag cache now holds with the first, before its
            // merge; the second thread's fetch is answered 304 from there.
            nx::testing::Gate gate;
            auto replies = std::make_shared<std::atomic<int>>(0);
            listed.object->SetPostGetCallback([&gate, replies](std::shared_ptr<wexa::BaseXObject>, ara::rest::Reply&) {
                // The second thread starts only once the first is held, so replies 1 and 2 belong
                // to the first fetch. Only reply 2 stops; replies 3 and 4, of the second fetch,
                // pass.
                if (++*replies == 2) {
                    gate.pass();
                }
            });
            auto first = std::async(std::launch::async, listed.first_use);
            ASSERT_TRUE(gate.wait_held());
            // Must finish while the gate is still closed: this merge adds the thirty children
            // before the first thread reaches its own.
            EXPECT_EQ(listed.first_use(), 30u) << "the second use";
            gate.open();
            EXPECT_EQ(first.get(), 30u);
            // Two fetches of two pages each. A smaller count would mean that the second use never
            // fetched, and the overlap would not have been tested.
            EXPECT_EQ(replies->load(), 4);
            const auto children = listed.children();
            EXPECT_EQ(std::set<const void*>(children.begin(), children.end()).size(), 30u);
            // Thirty and not sixty: the later merge recognises the children of the earlier one.
            EXPECT_EQ(added.load(), 30);
            EXPECT_EQ(removed.load(), 0);
            EXPECT_EQ(listed.clients(), 1u);
        }
    }
}

// Stops a list fetch inside its callback and uses the registry and the service from elsewhere
// meanwhile. It does so once with the registry's fetch and once with the service's.
TEST_F(ServiceProxy, a_list_fetch_held_in_its_post_get_callback_holds_no_lock_of_its_registry_or_service)
{
    Start({"--resources", "3"});
    const auto service = Service("svc0");
    ASSERT_TRUE(service);
    // Loads the service beforehand, so that its three resources are there to be found while a
    // fetch is held.
    ASSERT_EQ(service->GetSize(), 3u);
    struct Holder {
        const char* what;
        std::shared_ptr<wexa::XObject> object;
        std::function<void()> call;
    };
    const std::vector<Holder> holders = {
        {"the registry's list fetch", m_registry, [&] { m_registry->Refresh(false); }},
        {"the service's list fetch", service, [&] { service->Refresh(true); }},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.what);
        nx::testing::Gate gate;
        // Holds one reply only. exchange returns the old value, so a single callback sees true,
        // and later replies on the same object pass the gate.
        auto armed = std::make_shared<std::atomic<bool>>(true);
        holder.object->SetPostGetCallback([&gate, armed](std::shared_ptr<wexa::BaseXObject>, ara::rest::Reply&) {
            if (armed->exchange(false)) {
                gate.pass();
            }
        });
        auto held = std::async(std::launch::async, holder.call);
        // The probes prove something only while the fetch is really stopped, so they wait for it
        // to reach the gate.
        ASSERT_TRUE(gate.wait_held());
        wexa::test::ExpectNoneWaits({
            {"the services", [&] { EXPECT_FALSE(m_registry->GetServices(false).empty()); }},
            {"a registry lookup", [&] { EXPECT_TRUE(m_registry->FindByNameRecursive("res1")); }},
            {"the resources", [&] { EXPECT_EQ(service->GetResources(false).size(), 3u); }},
            {"a service lookup", [&] { EXPECT_TRUE(service->FindByNameRecursive("res2")); }},
            {"the description", [&] { service->GetDescription(); }},
            {"a local resource added and taken out",
             [&] {
                 // A random id and a path of its own keep this resource apart from the three
                 // served ones. It is removed again, so the count of three holds for the next
                 // round and the final check.
                 const auto local = ara::rest::MakeSharedPointer<wexa::Resource>(
                     nullptr, ara::rest::Uuid::MakeV4(),
                     ara::rest::Uri::Builder(m_site->Base() + "/svc0/local").ToUri(), "local");
                 EXPECT_TRUE(service->Add(local));
                 EXPECT_TRUE(service->Remove(local));
             }},
        });
        gate.open();
        EXPECT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // The callback refers to this round's gate, which ends with the loop body, so it is taken
        // off before the next round.
        holder.object->SetPostGetCallback({});
    }
    EXPECT_EQ(service->GetResources(false).size(), 3u);
}

// Parsing needs no connection: the registry is built on an address but is only asked to read an
// object. The path stays bare in the service's address and the port is kept as a field of its own.
TEST(ServiceDescription, AnObjectBecomesAServiceCompletedFromTheRegistry)
{
    const auto registry = ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(
        ara::rest::Uri::Builder("http://10.0.0.1:8080/registry").ToUri());
    const auto& json = *ara::rest::serialize::SerializerRegistry::Instance().Get("application/json");
    const auto object = json.Deserialize(
        R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","uri":"/svc","name":"svc","port":9000,)"
        R"("versions":["1.0.0"]})");
    const auto service = registry->ParseService(*object);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->GetName(), "svc");
    EXPECT_EQ(service->GetUri().ToString(false), "/svc");
    EXPECT_EQ(service->GetPort(), 9000);
    ASSERT_EQ(service->GetVersions().size(), 1u);
    // The id is missing here, so the result is an empty pointer and not an exception.
    EXPECT_FALSE(registry->ParseService(*json.Deserialize(R"({"uri":"/svc","name":"svc"})")));
}

// The setters treat bad or repeated input differently: a malformed category throws, a version of
// all zeros is dropped silently, and a repeated privilege is kept twice.
TEST(ServiceDescription, lists_keep_their_order_and_refuse_what_is_no_category_or_version)
{
    const auto service = ara::rest::MakeSharedPointer<wexa::Service>(
        nullptr, ara::rest::Uuid(), ara::rest::Uri::Builder("http://127.0.0.1:1/s").ToUri(), "s");
    service->AddServiceCategory("media");
    EXPECT_THROW(service->AddServiceCategory("Media"), std::invalid_argument);
    service->AddPrivilege("read");
    service->AddPrivilege("read");
    service->AddVersion("0.0.0");
    service->AddVersion("1.2.3");
    service->SetPort(8080);
    ASSERT_EQ(service->GetServiceCategories().size(), 1u);
    EXPECT_EQ(service->GetServiceCategories()[0].GetValue(), "media");
    EXPECT_EQ(service->GetPrivileges(), (std::vector<std::string>{"read", "read"}));
    // Only 1.2.3 is left, so index 0 is the second version added.
    ASSERT_EQ(service->GetVersions().size(), 1u);
    EXPECT_EQ(service->GetVersions()[0].GetMajor(), 1u);
    EXPECT_EQ(service->GetPort(), 8080);
    // Without a client a fetch fails and the list stays empty.
    EXPECT_FALSE(service->Refresh(true));
    // The same failure shows in two ways: Refresh reports it as false, while the call that returns
    // a list throws.
    EXPECT_THROW(service->GetResources(service->GetUri(), false, false, true), std::runtime_error);
}

// Without a name there is no resource. A bare path takes host and port from the service, here
// 8123; a port in the description replaces that one, giving 9000; a full address keeps its own
// port 81 even when the description names 9000.
TEST(ServiceDescription, a_resource_needs_a_name_and_a_bare_path_takes_the_services_address)
{
    const auto service = ara::rest::MakeSharedPointer<wexa::Service>(
        nullptr, ara::rest::Uuid(), ara::rest::Uri::Builder("http://127.0.0.1:8123/s").ToUri(), "s");
    const auto* json = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json");
    struct Case {
        const char* description;
        const char* uri;  // nullptr: not a resource
    };
    const Case cases[] = {
        {R"({"id":"00000000-0000-4000-8000-000000000070","uri":"/s/r"})", nullptr},
        {R"({"id":"00000000-0000-4000-8000-000000000070","uri":"/s/r","name":"r"})", "http://127.0.0.1:8123/s/r"},
        {R"({"id":"00000000-0000-4000-8000-000000000070","uri":"/s/r","name":"r","port":9000})",
         "http://127.0.0.1:9000/s/r"},
        {R"({"id":"00000000-0000-4000-8000-000000000070","uri":"http://10.0.0.2:81/r","name":"r","port":9000})",
         "http://10.0.0.2:81/r"},
    };
    for (const auto& c : cases) {
        const auto resource = service->ParseResource(*json->Deserialize(c.description));
        if (c.uri == nullptr) {
            EXPECT_FALSE(resource) << c.description;
            // There is no object to look at in this case, so the checks below are skipped.
            continue;
        }
        ASSERT_TRUE(resource) << c.description;
        EXPECT_EQ(resource->GetUri().ToString(false), c.uri) << c.description;
        EXPECT_EQ(resource->GetName(), "r");
    }
}

} // namespace
