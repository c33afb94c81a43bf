/*
 * Runs clients and registry views against a FakeSite and checks the lists they build as well as
 * the requests the site received. Counting requests proves when an answer came from memory; a
 * quoted value after inm= marks a request for a page that was fetched before. Each test that needs
 * a site starts its own. The configuration store is shared by the whole process, so the clients
 * made from files use different instance ids.
 */
#include "wexa/client.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "registry/host_clients.h"
#include "service/test/fake_site.h"
#include "wexa/config/configuration_manager.h"
#include "wexa/query.h"

namespace {

using wexa::test::FakeSite;

ara::rest::Uri site_uri(const FakeSite& site, const std::string& path)
{
    return ara::rest::Uri::Builder(site.Base() + path).ToUri();
}

// The port is known only once the site runs, so the configuration text is put together here: one
// instance with one binding and one registry.
std::string one_registry_configuration(const FakeSite& site, const std::string& id)
{
    return R"([{"id": ")" + id + R"(", "bindings": [{"host": "127.0.0.1", "port": )" + std::to_string(site.Port()) +
           R"(}], "service_registries": [")" + site.Base() + R"(/registry"]}])";
}

TEST(WexaClient, from_a_configuration_file_lists_the_services_with_one_get_on_the_first_size)
{
    FakeSite site;
    ASSERT_TRUE(site.Started());
    const nx::testing::Temp_dir folder;
    const auto file = folder.write("wexa.json", one_registry_configuration(site, "wexa68c_file_app"));

    const auto client = std::make_shared<wexa::Client>("wexa68c_file_app", file);
    ASSERT_EQ(client->GetServiceRegistries().size(), 1u);
    EXPECT_TRUE(site.Requests().empty()) << "nothing is fetched while the client is made";
    // The first size finds no children and makes the client refresh; the second is answered from
    // the merged list.
    EXPECT_EQ(client->GetSize(), 2u);
    EXPECT_EQ(client->GetSize(), 2u);
    // Comparing the whole log also proves that the second size sent nothing.
    EXPECT_EQ(site.WaitForRequests(1), (std::vector<std::string>{"GET /registry inm=-"}));

    // The registry runs with a copy of the client's configuration under
    // its own id, not with a plain one.
    const auto derived = wexa::config::ConfigurationManager::Instance().Get(
        wexa::detail::HostPortId("127.0.0.1", site.Port()));
    EXPECT_EQ(derived.GetRegistryUris().size(), 1u);

    const auto services = client->GetServices(false);
    ASSERT_EQ(services.size(), 2u);
    // A pointer comparison: the search through the registry has to return the very object in the
    // client's merged list.
    EXPECT_EQ(client->FindByNameRecursive("svc1"), std::static_pointer_cast<wexa::BaseXObject>(services[1]));
    EXPECT_EQ(services[1]->GetDescription(), "service 1");
    EXPECT_EQ(services[1]->GetPort(), site.Port());
    EXPECT_EQ(services[1]->GetPrivileges(), (std::vector<std::string>{"read"}));
    // Still one request, so neither the list, the search nor the property getters fetched
    // anything.
    EXPECT_EQ(site.WaitForRequests(1).size(), 1u);
}

// Thirty services with 25 to a page give two pages, svc0 to svc24 and svc25 to svc29. The three
// refreshes cover a first load, no change, and a change on the second page alone.
TEST(WexaRegistryView, thirty_services_over_two_pages_merge_by_identity_and_a_304_page_is_read_from_the_cache)
{
    FakeSite site({"--services", "30"});
    ASSERT_TRUE(site.Started());
    const auto registry = ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(site_uri(site, "/registry"));
    std::vector<std::string> added;
    std::vector<std::string> removed;
    // The names are recorded so that the test can tell a kept service from one that was removed
    // and added again.
    registry->SetPostAddCallback([&](std::shared_ptr<wexa::BaseXObject> child) { added.push_back(child->GetName()); });
    registry->SetPostRemoveCallback(
        [&](std::shared_ptr<wexa::BaseXObject> child) { removed.push_back(child->GetName()); });
    const nx::testing::Log_capture log;

    ASSERT_TRUE(registry->Refresh(false));
    const auto first = registry->GetServices(false);
    ASSERT_EQ(first.size(), 30u);
    EXPECT_EQ(added.size(), 30u);
    // The services of the second page stand in front of those of the first, so the list starts
    // with svc25.
    EXPECT_EQ(first[0]->GetName(), "svc25");
    EXPECT_EQ(first[0]->GetParent(), std::static_pointer_cast<wexa::BaseXObject>(registry));
    EXPECT_EQ(registry->GetNextPageOffset(), "25");
    EXPECT_TRUE(log.contains_text("Found service"));

    // Unchanged: both pages 304, the refresh fails and keeps the list.
    EXPECT_FALSE(registry->Refresh(false));
    EXPECT_EQ(registry->GetServices(false), first);
    // One service less: only the second page changed; the first is read
    // from the ETag cache and the objects stay.
    site.Control("services=29");
    ASSERT_TRUE(registry->Refresh(false));
    const auto after = registry->GetServices(false);
    ASSERT_EQ(after.size(), 29u);
    // With svc25 to svc29 in front, svc0 was at index 5; once svc29 is gone it moves to index 4.
    // Comparing pointers shows that the object itself was kept.
    EXPECT_EQ(after[4], first[5]);
    EXPECT_EQ(after.back(), first.back());
    // Still 30 from the first load: the later refreshes added no service a second time.
    EXPECT_EQ(added.size(), 30u);
    EXPECT_EQ(removed, (std::vector<std::string>{"svc29"}));

    const auto requests = site.WaitForRequests(6);
    // Three refreshes of two pages each make six requests; the refresh answered with 304 asks for
    // both pages as well.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0], "GET /registry inm=-");
    EXPECT_EQ(requests[1], "GET /registry?$limit=25&$offset=25 inm=-");
    // Only the start is compared, because the tag that follows is chosen by the site.
    EXPECT_EQ(requests[2].rfind("GET /registry inm=\"", 0), 0u) << requests[2];
    EXPECT_EQ(requests[3].rfind("GET /registry?$limit=25&$offset=25 inm=\"", 0), 0u) << requests[3];
    EXPECT_EQ(requests[4].rfind("GET /registry inm=\"", 0), 0u) << requests[4];
}

TEST(WexaRegistryView, a_service_uri_that_does_not_read_back_is_skipped_and_a_relative_one_is_served)
{
    FakeSite site;
    ASSERT_TRUE(site.Started());
    const auto registry = ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(site_uri(site, "/oddities"));
    const auto services = registry->GetServices(true);
    // The list keeps one usable service; the entry whose Uri cannot be read back does not make the
    // whole refresh fail.
    ASSERT_EQ(services.size(), 1u);
    const auto& relative = services[0];
    EXPECT_EQ(relative->GetName(), "relative");
    EXPECT_EQ(relative->GetUri().ToString(false), "/svc1");
    // The relative Uri names no port, so the service reports the one of the site its registry was
    // read from.
    EXPECT_EQ(relative->GetPort(), site.Port());
    ASSERT_EQ(relative->GetServiceCategories().size(), 1u);
    ASSERT_EQ(relative->GetVersions().size(), 1u);
    EXPECT_EQ(relative->GetVersions()[0].GetMajor(), 2u);
    // Reached through its host's client with the relative Uri.
    EXPECT_EQ(relative->GetSize(), 3u);
    const auto log = site.WaitForRequests(2);
    ASSERT_EQ(log.size(), 2u);
    // The first request fetched the registry's list; asking the service for its size adds this
    // one, with a slash after the path.
    EXPECT_EQ(log[1], "GET /svc1/ inm=-");
}

TEST(WexaRegistryView, a_notified_list_is_merged_and_loads_the_registry_so_sizes_fetch_nothing)
{
    FakeSite site;
    ASSERT_TRUE(site.Started());
    const auto registry = ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(site_uri(site, "/registry"));
    ASSERT_EQ(registry->GetServices(true).size(), 2u);
    // The second of the two services is held on to, so that the check below can tell an update in
    // place from a new object.
    const auto kept = registry->GetServices(false)[1];
    int removed = 0;
    registry->SetPostRemoveCallback([&](std::shared_ptr<wexa::BaseXObject>) { ++removed; });
    const std::string port = std::to_string(site.Port());
    // The list names one service, the one in kept, under a new name. Merging it should therefore
    // rename that object and drop the other, which gives one call of the remove callback.
    const auto body = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json")->Deserialize(
        R"({"data": [{"id": "00000000-0000-4000-8000-000000000101", "uri": "http://127.0.0.1:)" + port +
        R"(/svc1", "name": "renamed"}]})");
    ASSERT_TRUE(body);
    EXPECT_TRUE(registry->Update(ara::rest::ogm::Get<ara::rest::ogm::Array>(*body, "data")));
    const auto services = registry->GetServices(false);
    ASSERT_EQ(services.size(), 1u);
    // The same object as before the notification, now with the new name, so pointers held by
    // callers stay valid.
    EXPECT_EQ(services[0], kept);
    EXPECT_EQ(kept->GetName(), "renamed");
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(registry->GetSize(), 1u);
    // The one request is the load at the start; neither Update nor the size afterwards asked the
    // site.
    EXPECT_EQ(site.WaitForRequests(1).size(), 1u);
}

// Goes through a missing file, a text that is not JSON, an array without the wanted id, and an
// object in place of the array. Each has to end in an exception instead of a client without
// registries.
TEST(WexaClient, configuration_failures_end_the_construction)
{
    const nx::testing::Temp_dir folder;
    const struct {
        const char* content; // nullptr: no file
        const char* id;
    } cases[] = {
        {nullptr, "wexa68c_nowhere"},
        {"not json", "wexa68c_garbage"},
        {"[]", "wexa68c_empty"},
        {"{}", "wexa68c_object"},
    };
    for (const auto& c : cases) {
        // A null content picks a path that is never written, which is how the missing file is
        // made.
        const std::string file = c.content ? folder.write(std::string(c.id) + ".json", c.content)
                                           : folder.file("missing.json");
        // A new capture for each case, so a warning from an earlier one cannot satisfy the check.
        const nx::testing::Log_capture log;
        EXPECT_THROW(std::make_shared<wexa::Client>(c.id, file), ara::rest::ConfigurationException) << c.id;
        if (!c.content) {
            EXPECT_TRUE(log.contains_text("is not valid configuration file"));
        }
    }
}

TEST(WexaClient, a_registry_answering_404_while_refresh_walks_leaves_after_the_walk)
{
    FakeSite site;
    ASSERT_TRUE(site.Started());
    const auto client = std::make_shared<wexa::Client>(site_uri(site, "/registry"));
    const auto gone = ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(site_uri(site, "/gone"));
    // Added without a refresh, so the registry's 404 is first met inside the walk below.
    client->Add(gone, false);
    ASSERT_EQ(client->GetServiceRegistries().size(), 2u);

    // True although one registry answered 404: the walk goes on, and the services of the other are
    // merged.
    EXPECT_TRUE(client->Refresh());
    const auto registries = client->GetServiceRegistries();
    ASSERT_EQ(registries.size(), 1u);
    EXPECT_EQ(registries[0]->GetUri().ToString(false), site.Base() + "/registry");
    EXPECT_FALSE(client->FindRegistry(gone));
    EXPECT_EQ(client->GetServices(false).size(), 2u);

    // Outside a walk the registry leaves at once.
    const auto later = ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(site_uri(site, "/gone"));
    // The refresh above has initialized the client, so Add links this registry to it at once. That
    // link is what lets the 404 below reach the client.
    client->Add(later, false);
    // Only the registry is refreshed, so no walk of the client is running and the entry is erased
    // straight away.
    EXPECT_FALSE(later->Refresh(false));
    EXPECT_FALSE(client->FindRegistry(later));
    EXPECT_EQ(client->GetServiceRegistries().size(), 1u);
}

TEST(WexaClient, a_service_its_registry_lets_go_leaves_the_merged_list_without_callbacks)
{
    FakeSite site;
    ASSERT_TRUE(site.Started());
    const auto client = std::make_shared<wexa::Client>(site_uri(site, "/registry"));
    ASSERT_EQ(client->GetSize(), 2u);
    const auto registry = client->GetServiceRegistries().at(0);
    int removed = 0;
    registry->SetPostRemoveCallback([&](std::shared_ptr<wexa::BaseXObject>) { ++removed; });
    const auto service = client->GetServices(false).at(0);

    EXPECT_TRUE(registry->Remove(service));
    // The second removal finds nothing and says so with false.
    EXPECT_FALSE(registry->Remove(service));
    // Removing a service by hand does not run the remove callback, unlike a service that drops out
    // of a fetched or notified list.
    EXPECT_EQ(removed, 0);
    EXPECT_FALSE(service->GetParent());
    // The client's merged list follows at once, without a refresh in between.
    ASSERT_EQ(client->GetServices(false).size(), 1u);
    EXPECT_EQ(client->GetServices(false)[0]->GetName(), "svc1");
    EXPECT_EQ(registry->GetServices(false).size(), 1u);

    // The registry answers the repeat with 304 (its list did not change):
    // the refresh keeps what the registry holds, without the service.
    client->Refresh();
    EXPECT_EQ(client->GetServices(false).size(), 1u);
    const auto log = site.WaitForRequests(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("GET /registry inm=\"", 0), 0u) << log[1];
}

TEST(WexaClient, a_query_runs_against_every_registry_and_an_empty_client_answers_empty)
{
    FakeSite site;
    ASSERT_TRUE(site.Started());
    const auto client = std::make_shared<wexa::Client>(site_uri(site, "/registry"));
    // A second view of the same registry, which makes it visible that query results are joined and
    // not merged.
    client->Add(ara::rest::MakeSharedPointer<wexa::ServiceRegistry>(site_uri(site, "/registry")), false);
    wexa::ServiceQuery query;
    query.SetParameter("$limit", "1");
    const auto found = client->GetServices(query);
    // One service from each of the two views, both svc0, since the limit of 1 holds for each
    // request.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->GetName(), "svc0");
    EXPECT_EQ(query.GetNextPageOffset(), "1");
    const auto log = site.WaitForRequests(4);
    // The client has no children yet, so it first refreshes with one request for each registry;
    // the query then adds one more for each.
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(log.back(), "GET /registry?$limit=1 inm=-");

    const auto empty = std::make_shared<wexa::Client>();
    EXPECT_EQ(empty->GetSize(), 0u);
    // Without registries the walk has nothing to fetch, and the result is false because no
    // children exist.
    EXPECT_FALSE(empty->Refresh());
    EXPECT_FALSE(empty->FindByNameRecursive("svc0"));
    EXPECT_TRUE(empty->GetServices(query).empty());
}

TEST(WexaClient, callbacks_and_threads_calling_into_the_client_meet_no_lock)
{
    FakeSite site({"--resources", "3"});
    ASSERT_TRUE(site.Started());
    const auto client = std::make_shared<wexa::Client>(site_uri(site, "/registry"));
    const auto registry = client->GetServiceRegistries().at(0);
    // An add callback that waits for another thread asking the client and
    // the registry: a lock held around the callback would stall it.
    std::atomic<int> answered{0};
    registry->SetPostAddCallback([&](std::shared_ptr<wexa::BaseXObject>) {
        // The questions come from another thread on purpose: a recursive lock would let the
        // callback's own thread through and hide the problem.
        auto other = std::async(std::launch::async, [&] {
            return client->GetServiceRegistries().size() + registry->GetServices(false).size() +
                   client->GetServices(false).size();
        });
        if (other.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
            // Called for its exception, if there was one; only an answer that arrived without one
            // is counted.
            other.get();
            ++answered;
        }
    });
    ASSERT_TRUE(client->Refresh());
    // The callback runs for each of the two services, so two answers are the least to expect.
    EXPECT_GE(answered.load(), 2);

    std::vector<std::future<void>> workers;
    for (int t = 0; t < 4; ++t) {
        workers.push_back(std::async(std::launch::async, [&, t] {
            for (int i = 0; i < 5; ++i) {
                // Two workers refresh while the other two search and count, so walks overlap with
                // each other and with readers.
                if (t % 2 == 0) {
                    client->Refresh();
                } else {
                    client->FindByNameRecursive("res1");
                    client->GetSize();
                }
            }
        }));
    }
    for (auto& worker : workers) {
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // Rethrows what the worker threw, so a failure in a thread fails the test.
        worker.get();
    }
    // Overlapping refreshes must not leave a service in the merged list twice or lose one.
    EXPECT_EQ(client->GetServices(false).size(), 2u);
    EXPECT_TRUE(client->FindByNameRecursive("res2"));
}

} // namespace
