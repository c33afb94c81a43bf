// The client library against the system's own parts: the registry library
// loaded by the example host sfw-host on [::1]:80 of a network namespace of
// the test's own (the policy servers' stand-ins allowing the example
// service), and the example database service on [::1]:8080 registered
// there. REST through the registry with one redirect, a read, a
// subscription that sees an update; then the example client program.

#include "sfw/client/ClientLib.h"
#include "sfw/client/ServiceHandler.h"

#include "client_test_support.h"
#include "iam_server_fixture.h"
#include "log_capture_channel.h"

#include <Poco/Delegate.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using nx::testing::Child_process;
using Wexa::Client::ClientLib;

// The counts of the element's notifications, in arrival order.
struct Count_recorder {
    void onData(const void*, const Wexa::Client::ServiceHandlerNotificationData_t& data)
    {
        if (data.type != "data" || !data.container || !data.container->isObject("data")) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        counts.push_back(data.container->getObject("data")->optValue<int>("count", -1));
    }
    std::vector<int> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return counts;
    }
    std::mutex mutex;
    std::vector<int> counts;
};

std::vector<std::string> in(const nx::testing::Net_namespace& space, const std::vector<std::string>& command)
{
    std::vector<std::string> arguments = space.exec_prefix();
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

TEST(System_registry, example_client_usage_errors_end_with_status_2)
{
    const std::vector<std::vector<std::string>> cases = {{}, {""}, {"a", "b"}};
    for (const auto& extra : cases) {
        std::vector<std::string> arguments{SFW_DB_EXAMPLE_CLIENT};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        Child_process client(arguments);
        ASSERT_TRUE(client.wait_for_exit());
        EXPECT_TRUE(client.exited_with(2)) << extra.size();
        EXPECT_NE(client.errors().find("usage: sfw_db_example_client <title>"), std::string::npos) << client.errors();
    }
}

TEST(System_registry, client_reaches_the_example_service_through_the_registry_and_sees_an_update)
{
    NX_SKIP_IF_MISSING(nx::iam::testing::private_run_problem());
    auto space = nx::testing::Net_namespace::create();
    if (!space) {
        NX_SKIP_MISSING("a network namespace of its own (root and ip)");
    }
    ASSERT_TRUE(nx::testing::add_dummy_link(*space, "sr0", {"fd00:58::1/64"}));

    nx::iam::testing::Standin_server aliases(ALIAS_STANDIN, nx::iam::testing::alias_server_path,
                                             "uid=0 -> infotainment\n", "", "query ");
    nx::iam::testing::Standin_server capabilities(
        CAPABILITY_STANDIN, nx::iam::testing::capability_server_directory + "ManMgrCapabilityQueryIf",
        "service domain=infotainment protocol=wexa service=example port=8080 -> allow\n", "", "query ");
    ASSERT_TRUE(aliases.ready());
    ASSERT_TRUE(capabilities.ready());

    // Without a registry the example client says so and fails.
    {
        Child_process client(in(*space, {SFW_DB_EXAMPLE_CLIENT, "lonely"}));
        ASSERT_TRUE(client.wait_for_exit());
        EXPECT_TRUE(client.exited_with(1));
        EXPECT_NE(client.errors().find("the registry at [::1]:80 or the example service did not answer"),
                  std::string::npos)
            << client.errors();
    }

    // The service first: it says that no registry answers, and registers
    // once the registry is there.
    Child_process service(in(*space, {SFW_DB_EXAMPLE, "8080"}));
    ASSERT_TRUE(service.wait_for_output("example service: no registry reachable at [::1]:80, trying again every "
                                        "2000 ms\n"))
        << service.output() << service.errors();
    Child_process host(in(*space, {SFW_HOST_PROGRAM, "--registry", SFW_REGISTRY_LIBRARY, "--external-ip", "fd00:58::1"}));
    ASSERT_TRUE(host.wait_for_output("host: event 504 sent")) << host.output() << host.errors();
    ASSERT_TRUE(service.wait_for_output("example service: registered at the registry [::1]:80\n"))
        << service.output() << service.errors() << host.errors();

    sfw_util_test::Framework_log_capture log;
    space->enter_this_thread();
    sfw_client_test::App_queue queue;
    ClientLib::ClientLibParameters params{};
    params.useragent = "sfw-client-system-test/1";
    params.timeoutBeforePingServiceRegistry = 60000;
    params.countConnectService_Retry = 4;
    params.delayConnectService_Retry = 500;
    ClientLib client(&queue, params);

    // A creation and a read, each through the registry with one redirect.
    Poco::Net::HTTPResponse response;
    std::string body;
    ASSERT_TRUE(client.sendRequest(response, body, Poco::Net::HTTPRequest::HTTP_POST, "/example/things",
                                   R"({"title":"shared","count":1})"));
    ASSERT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_CREATED) << body;
    const std::string element = Poco::URI(response.get("Location")).getPath();
    ASSERT_EQ(element.rfind("/example/things/", 0), 0u) << element;
    const Poco::JSON::Object::Ptr read = client.getResourceElement(element);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->isObject("data"));
    EXPECT_EQ(read->getObject("data")->getValue<std::string>("title"), "shared");
    EXPECT_EQ(log.count(": Redirecting to ::1:8080"), 2u);

    // The service's address from the registry's notification, one
    // websocket to it, a subscription that sees the current data and then
    // the handler's write of an update.
    Count_recorder recorder;
    Wexa::Client::ServiceHandler::Ptr handler;
    queue.run([&] {
        client.startup();
        handler = new Wexa::Client::ServiceHandler("example", &client, &queue, 60000);
        handler->SocketDataAvailable += Poco::delegate(&recorder, &Count_recorder::onData);
        client.addService(handler);
    });
    ASSERT_TRUE(nx::testing::eventually([&] { return handler->isAvailable(); })) << host.errors();
    EXPECT_EQ(handler->getServiceDescription(), "example (::1)");
    std::string subscription;
    queue.run([&] { subscription = handler->addSubscription(element, "s", false); });
    ASSERT_FALSE(subscription.empty());
    ASSERT_TRUE(nx::testing::eventually([&] { return recorder.all() == std::vector<int>{1}; }));
    body.clear();
    ASSERT_TRUE(client.sendRequest(response, body, Poco::Net::HTTPRequest::HTTP_POST, element, R"({"count":2})"));
    EXPECT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_ACCEPTED) << body;
    EXPECT_TRUE(nx::testing::eventually([&] { return recorder.all() == (std::vector<int>{1, 2}); }))
        << recorder.all().size();

    // The example client finds the same element by its title and prints its
    // current data, then each update, and ends on SIGTERM.
    Child_process program(in(*space, {SFW_DB_EXAMPLE_CLIENT, "shared"}));
    ASSERT_TRUE(program.wait_for_output("\"count\":2")) << program.output() << program.errors();
    EXPECT_NE(program.output().find("subscribing to " + element + "\n"), std::string::npos) << program.output();
    body.clear();
    ASSERT_TRUE(client.sendRequest(response, body, Poco::Net::HTTPRequest::HTTP_POST, element, R"({"count":3})"));
    ASSERT_TRUE(program.wait_for_output("\"count\":3")) << program.output() << program.errors();
    EXPECT_TRUE(nx::testing::eventually([&] { return recorder.all() == (std::vector<int>{1, 2, 3}); }));
    size_t updates = 0;
    for (size_t at = program.output().find("update {"); at != std::string::npos;
         at = program.output().find("update {", at + 1)) {
        ++updates;
    }
    EXPECT_EQ(updates, 2u) << program.output();
    program.kill(SIGTERM);
    ASSERT_TRUE(program.wait_for_exit());
    EXPECT_TRUE(program.exited_with(0)) << program.output() << program.errors();
    EXPECT_NE(program.output().find("stopped\n"), std::string::npos);

    // A client titled anew creates its thing through the registry.
    Child_process fresh(in(*space, {SFW_DB_EXAMPLE_CLIENT, "a&b #1"}));
    ASSERT_TRUE(fresh.wait_for_output("update {")) << fresh.output() << fresh.errors();
    EXPECT_NE(fresh.output().find("created /example/things/"), std::string::npos) << fresh.output();
    EXPECT_NE(fresh.output().find("\"title\":\"a&b #1\""), std::string::npos) << fresh.output();
    fresh.kill(SIGTERM);
    ASSERT_TRUE(fresh.wait_for_exit());
    EXPECT_TRUE(fresh.exited_with(0)) << fresh.errors();
    // Looked up again, that title finds only itself (sent encoded).
    Child_process again(in(*space, {SFW_DB_EXAMPLE_CLIENT, "a&b #1"}));
    ASSERT_TRUE(again.wait_for_output("update {")) << again.output() << again.errors();
    EXPECT_EQ(again.output().find("created "), std::string::npos) << again.output();
    const std::string createdPath = fresh.output().substr(fresh.output().find("created ") + 8, element.size());
    EXPECT_NE(again.output().find("subscribing to " + createdPath + "\n"), std::string::npos)
        << fresh.output() << again.output();
    again.kill(SIGTERM);
    ASSERT_TRUE(again.wait_for_exit());

    queue.run([&] {
        handler->removeSubscription(subscription);
        client.shutdown();
    });
    handler = nullptr;
    service.kill(SIGTERM);
    ASSERT_TRUE(service.wait_for_exit());
    EXPECT_TRUE(service.exited_with(0)) << service.output() << service.errors();
    EXPECT_NE(service.output().find("example service: withdrawn from the registry [::1]:80\n"), std::string::npos)
        << service.output();
    host.kill(SIGTERM);
    ASSERT_TRUE(host.wait_for_exit());
}

} // namespace
