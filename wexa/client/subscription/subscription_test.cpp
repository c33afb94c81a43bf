/*
 * Checks a subscription against a real websocket peer that runs as a child process. The set-up
 * waits for the peer's port, registers a client configuration for it and builds the client; each
 * test then subscribes and compares the handle's state with the messages the peer logged. Those
 * log checks wait, since the peer's output arrives from another process.
 */
#include "wexa/subscription.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/client.h"
#include "ara/rest/config/configuration_manager.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "wexa/base_xobject.h"

namespace {

using namespace std::chrono_literals;

// A subscription at the REST event peer of the REST client's tests
// (python3 websockets), which logs every message it gets.
class WexaSubscription : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The peer picks the port and leaves it in a file, so the file must exist before it is
        // read; if it never appears, the set-up stops with the peer's errors.
        ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(dir.file("port")); })) << peer.errors();
        const auto port = static_cast<std::uint16_t>(std::stoi(nx::testing::read_file(dir.file("port"))));
        ara::rest::config::Configuration configuration("wexacli_subscription");
        configuration.SetTimeout(10s);
        configuration.SetBindings(std::vector<ara::rest::config::Binding>{ara::rest::config::Binding("127.0.0.1", port)});
        // The configuration has to be added before the client is made, because the client is given
        // only its name.
        ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance().Add(configuration);
        client = std::make_unique<ara::rest::Client>("wexacli_subscription");
    }

    std::unique_ptr<wexa::Subscription> Subscribe(const std::shared_ptr<wexa::BaseXObject>& object)
    {
        auto event = client
                         ->Subscribe(ara::rest::Uri::Builder("/speed").ToUri(), ara::rest::EventPolicy::kTriggered, 0us,
                                     [](const ara::rest::ogm::Object&) {})
                         .get();
        return std::make_unique<wexa::Subscription>(std::move(event), object);
    }

    // The order of these members matters: the peer needs a path inside the directory, and
    // destruction runs backwards, so the client goes first, then the peer, then the directory.
    nx::testing::Temp_dir dir{"wexacli_subscription_"};
    nx::testing::Child_process peer{{"/usr/bin/python3", WEXACLI_WS_EVENT_PEER, dir.file("port"), "events"}};
    std::unique_ptr<ara::rest::Client> client;
};

TEST_F(WexaSubscription, keeps_the_event_but_not_the_object_and_passes_on_the_answers)
{
    auto object = std::make_shared<wexa::BaseXObject>(ara::rest::Uuid(), ara::rest::Uri::Builder("/speed").ToUri(),
                                                      "speed");
    auto subscription = Subscribe(object);
    EXPECT_FALSE(subscription->IsAutosubscribe());
    subscription->SetAutosubscribe(true);
    EXPECT_TRUE(subscription->IsAutosubscribe());
    EXPECT_EQ(subscription->GetObject(), object);

    // This was the last strong reference, so the object is gone, while the URI and the state still
    // come from the event.
    object.reset();
    EXPECT_FALSE(subscription->GetObject());
    EXPECT_EQ(subscription->GetUri().ToString(false), "/speed");
    EXPECT_EQ(subscription->GetSubscriptionState(), ara::rest::SubscriptionState::kSubscribed);

    EXPECT_TRUE(subscription->Unsubscribe());
    EXPECT_TRUE(peer.wait_for_output("\"type\":\"unsubscribe\"")) << peer.output();
    EXPECT_EQ(subscription->GetSubscriptionState(), ara::rest::SubscriptionState::kCanceled);

    EXPECT_TRUE(subscription->Resubscribe());
    // The output holds everything since the start, so the first subscribe counts as one and the
    // resubscribe makes two. The quote before the word keeps "unsubscribe" from matching.
    EXPECT_TRUE(nx::testing::eventually([&] {
        return nx::testing::occurrences(peer.output(), "\"type\":\"subscribe\"") == 2;
    })) << peer.output();
}

TEST_F(WexaSubscription, a_handle_released_while_subscribed_unsubscribes)
{
    auto object = std::make_shared<wexa::BaseXObject>(ara::rest::Uuid(), ara::rest::Uri::Builder("/speed").ToUri(),
                                                      "speed");
    auto subscription = Subscribe(object);
    ASSERT_EQ(subscription->GetSubscriptionState(), ara::rest::SubscriptionState::kSubscribed);
    // Only the handle is released; the object must outlive it.
    subscription.reset();
    EXPECT_TRUE(peer.wait_for_output("\"type\":\"unsubscribe\"")) << peer.output();
    EXPECT_TRUE(object->GetName() == "speed");
}

} // namespace
