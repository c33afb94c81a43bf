#include "registry/service_list_fetch.h"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/log/logging.h"
#include "ara/rest/client.h"
#include "ara/rest/exception.h"
#include "ara/rest/reply.h"
#include "io/io_service_runner.h"
#include "registry/host_clients.h"
#include "registry/test/fake_registry.h"

namespace {

using wexa::detail::FetchError;
using wexa::detail::FetchOptions;
using wexa::detail::FetchServiceList;
using wexa::detail::FirstRequestUri;

ara::log::Logger& fetch_logger()
{
    static ara::log::Logger& logger = ara::log::CreateLogger("WXFT", "wexacli fetch test");
    return logger;
}

// Start has to run before Uri and Fetch, which dereference the pointers it fills.
class ServiceListFetch : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE can only be used in a void function.
    void Start(std::vector<std::string> arguments = {})
    {
        m_registry = std::make_unique<wexa::test::FakeRegistry>(std::move(arguments));
        ASSERT_TRUE(m_registry->Started());
        m_client = wexa::detail::HostClients::MakeClient("127.0.0.1", m_registry->Port());
    }

    ara::rest::Uri Uri(const std::string& path) const
    {
        return ara::rest::Uri::Builder(m_registry->Base() + path).ToUri();
    }

    // The default is query mode, which overrides the trailing slash, so the path is requested as
    // written. With unchanged_fails left empty, a fetch answered 304 throughout fails.
    wexa::detail::FetchResult Fetch(const std::string& path, FetchOptions options = {true, true, {}}) const
    {
        const ara::rest::Uri uri = Uri(path);
        return FetchServiceList(*m_client, uri, FirstRequestUri(uri, options), options, fetch_logger());
    }

    // Declared before the client and so destroyed after it: the registry outlives the fixture's
    // own hold on the client.
    std::unique_ptr<wexa::test::FakeRegistry> m_registry;
    std::shared_ptr<ara::rest::Client> m_client;
};

std::vector<std::string> names(const wexa::detail::FetchResult& result)
{
    std::vector<std::string> out;
    for (const auto& service : result.services) {
        out.push_back(service.name);
    }
    return out;
}

TEST_F(ServiceListFetch, two_pages_give_every_service_and_a_repeat_is_answered_from_the_etag)
{
    Start({"--items", "30", "--page-size", "25"});
    FetchOptions options{false, true, {}};
    std::vector<std::uint16_t> statuses;
    // Both fetches below share these options, so the statuses of the first and of the repeat end
    // up in one vector.
    options.on_reply = [&](const ara::rest::Reply& reply) { statuses.push_back(reply.GetHeader().GetStatus()); };

    const auto result = Fetch("/services", options);
    ASSERT_EQ(result.services.size(), 30u);
    std::vector<std::string> expected;
    // With 30 items and 25 to a page, the second page holds svc25 to svc29, and these five come
    // first.
    for (int i = 25; i < 30; ++i) {
        expected.push_back("svc" + std::to_string(i));
    }
    for (int i = 0; i < 25; ++i) {
        expected.push_back("svc" + std::to_string(i));
    }
    EXPECT_EQ(names(result), expected);
    // The offset comes from the first page's link; reaching the last page does not clear it.
    EXPECT_EQ(result.next_page_offset, "25");
    EXPECT_EQ(result.services.front().categories, (std::vector<std::string>{"media", "car"}));
    EXPECT_EQ(result.services.front().host_port, m_registry->Port());

    try {
        Fetch("/services", options);
        ADD_FAILURE() << "a repeat answered 304 on every page must fail the fetch";
    } catch (const FetchError& e) {
        EXPECT_STREQ(e.what(), "Services not changed, cached ETag answer received");
        EXPECT_FALSE(e.RegistryGone());
    }
    // Each 304 page is read from the ETag cache, so the second page is
    // still asked (a change there would be seen).
    EXPECT_EQ(statuses, (std::vector<std::uint16_t>{200, 200, 304, 304}));

    const auto log = m_registry->WaitForRequests(4);
    ASSERT_EQ(log.size(), 4u);
    // The first walk sends no tag, logged as "-"; the repeat must send a quoted one. The cut at "
    // accept=" keeps that header out of the comparison.
    EXPECT_EQ(log[0].substr(0, log[0].find(" accept=")), "GET /services/ inm=-");
    EXPECT_EQ(log[1].substr(0, log[1].find(" accept=")), "GET /services/?$limit=25&$offset=25 inm=-");
    // Searching backwards from position 0 is a prefix test, which leaves the tag's value open.
    EXPECT_EQ(log[2].rfind("GET /services/ inm=\"", 0), 0u) << log[2];
    EXPECT_EQ(log[3].rfind("GET /services/?$limit=25&$offset=25 inm=\"", 0), 0u) << log[3];
}

TEST_F(ServiceListFetch, a_query_naming_paging_fetches_one_page_and_keeps_its_parameters_in_place)
{
    Start({"--items", "30"});
    const auto result = Fetch("/services/?name=x&$limit=10", {true, true, {}});
    EXPECT_EQ(result.services.size(), 10u);
    // The link is reported though it was not followed, so a caller who pages by hand knows where
    // to go on.
    EXPECT_EQ(result.next_page_offset, "10");
    const auto log = m_registry->WaitForRequests(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].substr(0, log[0].find(" inm=")), "GET /services/?name=x&$limit=10");

    // Without a paging parameter the query's pages are all followed, the
    // follow-ups replacing "$limit" in place and appending "$offset".
    const auto all = Fetch("/services/?$sortby=name", {true, true, {}});
    EXPECT_EQ(all.services.size(), 30u);
    // One request from the first fetch plus two from this one; index 2 is therefore the follow-up.
    const auto more = m_registry->WaitForRequests(3);
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[2].substr(0, more[2].find(" inm=")), "GET /services/?$sortby=name&$limit=25&$offset=25");
}

TEST_F(ServiceListFetch, failures_name_the_request_and_a_404_marks_the_registry_gone)
{
    Start();
    const std::string base = m_registry->Base();
    // The paths are given without a slash, yet the messages carry one, since these fetches run
    // outside query mode. In "/broken" the first page succeeds and the follow-up gets 500: the
    // inner text names the follow-up, the outer one the first request.
    const struct {
        const char* path;
        std::string what;
        bool gone;
    } cases[] = {
        {"/missing", "Could not find service registry " + base + "/missing/ (404). Removed from client.", true},
        {"/status", "Invalid status from service registry " + base + "/status/: nok", false},
        {"/nodata", "Invalid response from service registry " + base + "/nodata/", false},
        {"/nostatus", "Invalid response from service registry " + base + "/nostatus/", false},
        {"/broken", "Could not fetch services from service registry " + base +
                        "/broken/: Could not fetch items from service registry " + base +
                        "/broken/?$limit=1&$offset=1, status code was:500",
         false},
    };
    for (const auto& c : cases) {
        try {
            Fetch(c.path, {false, true, {}});
            // Does not end the test, so the remaining cases still run.
            ADD_FAILURE() << c.path << " must fail";
        } catch (const FetchError& e) {
            EXPECT_EQ(e.what(), c.what) << c.path;
            EXPECT_EQ(e.RegistryGone(), c.gone) << c.path;
        }
    }
}

TEST_F(ServiceListFetch, paging_ends_at_an_empty_page_and_at_a_link_back)
{
    Start();
    EXPECT_TRUE(Fetch("/emptynext", {false, true, {}}).services.empty());
    const auto looped = Fetch("/loop", {false, true, {}});
    EXPECT_EQ(looped.services.size(), 2u);
    // One request for "/emptynext/" and two for "/loop/": the walk stops when a link leads back to
    // an offset already requested. That follow-up has no "$limit" because none was in the link or
    // the first request.
    const auto log = m_registry->WaitForRequests(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].substr(0, log[2].find(" inm=")), "GET /loop/?$offset=5");
}

TEST_F(ServiceListFetch, descriptions_are_completed_from_the_registry_and_bad_ones_skipped)
{
    Start({"--other-port", "4711"});
    const auto result = Fetch("/mixed", {false, true, {}});
    ASSERT_EQ(names(result), (std::vector<std::string>{"relative", "other"}));
    const auto& relative = result.services[0];
    EXPECT_EQ(relative.uri, "/relative");
    EXPECT_EQ(relative.host, "127.0.0.1");
    // No port in the uri and no "port" field, so the registry's own port is used.
    EXPECT_EQ(relative.host_port, m_registry->Port());
    EXPECT_EQ(relative.completed_uri, m_registry->Base() + "/relative");
    EXPECT_EQ(relative.description, "d");
    EXPECT_FALSE(relative.port.has_value());
    EXPECT_EQ(relative.privileges, (std::vector<std::string>{"read", "write"}));
    EXPECT_EQ(result.services[1].host_port, 4711);
    EXPECT_EQ(result.services[1].port, 4711);
}

TEST_F(ServiceListFetch, is_refused_on_a_rest_client_event_thread)
{
    Start();
    ara::rest::impl::IOServiceRunner runner;
    std::promise<std::string> outcome;
    // The fetch has to run inside the posted handler, as the refusal depends on the calling
    // thread. The promise carries the outcome back to the test's thread.
    runner.GetIOService().post([&] {
        try {
            Fetch("/services");
            outcome.set_value("fetched");
        } catch (const ara::rest::LogicException& e) {
            outcome.set_value(std::string("refused: ") + e.what());
        } catch (const std::exception& e) {
            // Any other standard exception is reported as well, so a wrong type shows up in the
            // check below instead of as a time-out.
            outcome.set_value(std::string("other: ") + e.what());
        }
    });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get().rfind("refused: ", 0), 0u);
    // The refusal must come before anything is sent, not after a first request.
    EXPECT_TRUE(m_registry->Requests().empty());
}

} // namespace
