// The registry's websocket front: a subscription to the service list gets
// the list at once and again after every registration and removal; other
// targets are refused; upgrades on a service's path are sent there.

#include "registry_client.h"
#include "registry_rig.h"

#include "log_capture_channel.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/text.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace sfw_registry_test;

const char* const python = "/usr/bin/python3";

std::string serviceBody(const std::string& name, int port)
{
    return R"({"name":")" + name + R"(","port":)" + std::to_string(port) +
           R"(,"description":"test service","versions":["1.0"]})";
}

// The lines after "ready", each parsed.
std::vector<Poco::JSON::Object::Ptr> messages(const std::string& output)
{
    std::vector<Poco::JSON::Object::Ptr> out;
    for (const std::string& line : nx::testing::split(output, '\n')) {
        if (!line.empty() && line[0] == '{') {
            out.push_back(Poco::JSON::Parser().parse(line).extract<Poco::JSON::Object::Ptr>());
        }
    }
    return out;
}

std::vector<std::string> namesIn(const Poco::JSON::Object::Ptr& message)
{
    std::vector<std::string> names;
    const auto data = message->getArray("data");
    for (std::size_t i = 0; data && i < data->size(); ++i) {
        names.push_back(data->getObject(static_cast<unsigned>(i))->getValue<std::string>("name"));
    }
    return names;
}

const std::vector<std::string> upgrade{"-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H",
                                       "Sec-WebSocket-Version: 13", "-H",
                                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};

class RegistryWebsocket : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        space = registry_namespace();
    }
    static void TearDownTestSuite() { space.reset(); }

    void SetUp() override
    {
        if (!space) {
            NX_SKIP_MISSING("a network namespace with a dummy link (CAP_NET_ADMIN and the ip tool)");
        }
        if (nx::testing::find_program("curl").empty()) {
            NX_SKIP_MISSING("curl");
        }
        nx::testing::Child_process probe({python, "-c", "import websockets"});
        if (!probe.wait_for_exit() || !probe.exited_with(0)) {
            NX_SKIP_MISSING("python3-websockets");
        }
    }

    void withRegistry(const std::function<void(Registry_rig&)>& body)
    {
        std::thread inside([&] {
            space->enter_this_thread();
            Registry_rig rig;
            ASSERT_TRUE(rig.ready());
            body(rig);
        });
        inside.join();
    }

    static std::optional<nx::testing::Net_namespace> space;
    sfw_util_test::Framework_log_capture log;
};

std::optional<nx::testing::Net_namespace> RegistryWebsocket::space;

TEST_F(RegistryWebsocket, SubscriberGetsTheListAndEveryChange)
{
    withRegistry([&](Registry_rig&) {
        ASSERT_EQ(201, request("PUT", "/first", serviceBody("first", 8080), owner).status);
        const Reply listed = request("GET", "/");
        nx::testing::Child_process client({python, WS_CLIENT_SCRIPT, "ws://[::1]:80/", "/", "4"});
        ASSERT_TRUE(client.wait_for_output("ready\n")) << client.errors();
        ASSERT_TRUE(nx::testing::eventually([&] { return messages(client.output()).size() >= 2; }))
            << client.output() << client.errors();

        const Reply added = request("PUT", "/second", serviceBody("second", 8081), owner);
        ASSERT_EQ(201, added.status);
        ASSERT_TRUE(nx::testing::eventually([&] { return messages(client.output()).size() >= 3; }))
            << client.output();
        const std::string location = added.header("Location");
        ASSERT_EQ(200, request("DELETE", "/" + location.substr(location.rfind('/') + 1), std::nullopt, owner).status);
        ASSERT_TRUE(client.wait_for_exit()) << client.output();

        const auto got = messages(client.output());
        ASSERT_EQ(4u, got.size()) << client.output();
        EXPECT_EQ("subscribe", got[0]->getValue<std::string>("type"));
        EXPECT_EQ("ok", got[0]->getValue<std::string>("status"));
        const auto list = Poco::JSON::Parser().parse(listed.body).extract<Poco::JSON::Object::Ptr>();
        EXPECT_EQ(namesIn(list), namesIn(got[1])) << "the first update is the list GET / answers";
        EXPECT_EQ(std::vector<std::string>{"first"}, namesIn(got[1]));
        auto afterPut = namesIn(got[2]);
        std::sort(afterPut.begin(), afterPut.end());
        EXPECT_EQ((std::vector<std::string>{"first", "second"}), afterPut);
        EXPECT_EQ(std::vector<std::string>{"first"}, namesIn(got[3]));
    });
}

// Registrations and removals on several request threads at once: each one
// triggers a push, and pushes of different threads may cross. Whatever their
// order, the subscriber's last message is the list as it stands at the end.
TEST_F(RegistryWebsocket, ChangesOnSeveralThreadsEndWithTheFinalList)
{
    withRegistry([&](Registry_rig&) {
        nx::testing::Child_process client({python, WS_CLIENT_SCRIPT, "ws://[::1]:80/", "/", "1000"});
        ASSERT_TRUE(client.wait_for_output("ready\n")) << client.errors();
        ASSERT_TRUE(nx::testing::eventually([&] { return messages(client.output()).size() >= 2; }))
            << client.output() << client.errors();

        // Each thread registers three names and removes its middle one.
        std::vector<std::string> kept;
        std::vector<std::thread> writers;
        std::atomic<int> failures{0};
        for (int t = 0; t < 4; ++t) {
            for (int n : {0, 2}) {
                kept.push_back("w" + std::to_string(t) + "n" + std::to_string(n));
            }
            writers.emplace_back([t, &failures] {
                std::string removeId;
                for (int n = 0; n < 3; ++n) {
                    const std::string name = "w" + std::to_string(t) + "n" + std::to_string(n);
                    const Reply added = request("PUT", "/" + name, serviceBody(name, 8000 + 10 * t + n), owner);
                    failures += added.status == 201 ? 0 : 1;
                    if (n == 1) {
                        const std::string location = added.header("Location");
                        removeId = location.substr(location.rfind('/') + 1);
                    }
                }
                failures += request("DELETE", "/" + removeId, std::nullopt, owner).status == 200 ? 0 : 1;
            });
        }
        for (auto& w : writers) {
            w.join();
        }
        ASSERT_EQ(0, failures.load());
        std::sort(kept.begin(), kept.end());
        auto last = [&] {
            const auto got = messages(client.output());
            auto names = got.size() > 2 ? namesIn(got.back()) : std::vector<std::string>{};
            std::sort(names.begin(), names.end());
            return names;
        };
        EXPECT_TRUE(nx::testing::eventually([&] { return last() == kept; })) << client.output();
        EXPECT_EQ(0u, log.count("Critical:"));
    });
}

TEST_F(RegistryWebsocket, OtherTargetsAreRefused)
{
    withRegistry([&](Registry_rig&) {
        nx::testing::Child_process client({python, WS_CLIENT_SCRIPT, "ws://[::1]:80/", "/id", "1"});
        ASSERT_TRUE(client.wait_for_exit()) << client.errors();
        const auto got = messages(client.output());
        ASSERT_EQ(1u, got.size()) << client.output();
        EXPECT_NE(std::string::npos, client.output().find("No such target for this port (80)."))
            << client.output();
        EXPECT_NE(std::string::npos, client.output().find("404")) << client.output();
    });
}

TEST_F(RegistryWebsocket, UpgradesOnAServicePathAreSentThere)
{
    withRegistry([&](Registry_rig&) {
        const Reply none = request("GET", "/absent/x", std::nullopt, std::nullopt, upgrade);
        EXPECT_EQ(404, none.status);
        EXPECT_EQ(R"({"code":10,"message":"No Services found.","status":"error"})", none.body);

        ASSERT_EQ(201, request("PUT", "/svc", serviceBody("svc", 8080), owner).status);
        const Reply one = request("GET", "/svc/res?a=b", std::nullopt, std::nullopt, upgrade);
        EXPECT_EQ(307, one.status);
        EXPECT_EQ("http://[::1]:8080/svc/res?a=b", one.header("Location"));
        EXPECT_EQ("", one.header("Expires"));
        EXPECT_EQ(R"({"status":"ok"})", one.body);

        ASSERT_EQ(201, request("PUT", "/svc", serviceBody("svc", 8090), owner).status);
        const Reply several = request("GET", "/svc/res", std::nullopt, std::nullopt, upgrade);
        EXPECT_EQ(300, several.status);
        const auto json = Poco::JSON::Parser().parse(several.body).extract<Poco::JSON::Object::Ptr>();
        EXPECT_EQ(2u, json->getArray("data")->size());
        EXPECT_EQ(0u, log.count("Critical:"));
    });
}

// Only the root over a websocket on the registry's port 80 is a target; the
// refusal names the port the subscriber came in on.
TEST(RegistrySubscriptionTrigger, OnlyTheRootOnPort80)
{
    struct Case {
        const char* event;
        const char* local;
        const char* refusal;  // null: accepted
    };
    const Case cases[] = {
        {"/", "[::1]:80", nullptr},
        {"/id", "[::1]:80", "No such target for this port (80)."},
        {"/svc/res", "[::1]:80", "No such target for this port (80)."},
        {"/", "[::1]:8080", "No such target for this port (8080)."},
    };
    Wexa::ServiceRegistry::SubscrTriggerSR trigger;
    for (const Case& c : cases) {
        Wexa::Service::SubscriptionRequest request(
            Wexa::Command::WebSocketRequestObject(std::string(R"({"type":"subscribe","event":")") + c.event + "\"}"),
            Poco::Net::SocketAddress(c.local), Poco::Net::SocketAddress("[::1]:40000"));
        Wexa::Service::SubscriptionSubscribingEventPayload payload(request);
        trigger.checkNewSubscription(payload);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(request.isCanceled()) << c.event << " on " << c.local;
            continue;
        }
        EXPECT_EQ(Wexa::Service::SubscriptionError::event_name_unknown, request.result().getSubscriptionError())
            << c.event << " on " << c.local;
        EXPECT_EQ(c.refusal, request.result().getErrorMsg()) << c.event << " on " << c.local;
    }
}

}  // namespace
