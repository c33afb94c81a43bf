// The registry thread: refused before a configuration, running between Open
// and Close, and opened again after a Close; a channel needs its websocket.

#include "event/event_channel_registry.h"

#include <gtest/gtest.h>

#include <system_error>
#include <vector>

#include "ara/rest/config/configuration.h"
#include "ara/rest/exception.h"
#include "ara/rest/error_code.h"
#include "ara/rest/event/message_factory.h"
#include "event/event_channel.h"
#include "event/subscription_states.h"
#include "nx/testing/log_capture.h"

namespace ara::rest::event {
namespace {

TEST(EventChannelRegistryTest, runs_only_between_an_open_after_configure_and_a_close)
{
    EventChannelRegistry registry([](const ServerRequest&, ServerReply&) {}, [](std::error_code) {});
    EXPECT_FALSE(registry.IsRunning());
    try {
        registry.Open();
        ADD_FAILURE() << "opened without a configuration";
    } catch (const ConfigurationException& e) {
        EXPECT_STREQ(e.what(), "EventChannelRegistry has not been configured");
    }
    EXPECT_FALSE(registry.IsRunning());

    config::Configuration configuration("registry_test");
    configuration.SetEventLoopInterval(50);
    registry.Configure(configuration);
    for (int round = 0; round < 2; ++round) {
        registry.Open();
        EXPECT_TRUE(registry.IsRunning()) << round;
        EXPECT_FALSE(registry.OnRegistryThread());
        registry.Close();
        EXPECT_FALSE(registry.IsRunning()) << round;
    }
    // An open registry opened again restarts its thread.
    registry.Open();
    registry.Open();
    EXPECT_TRUE(registry.IsRunning());
}

TEST(EventChannelTest, a_channel_without_a_websocket_is_refused)
{
    try {
        EventChannel channel("application/json", "127.0.0.1", "channel_test", {}, nullptr, 1);
        ADD_FAILURE() << "a channel without a websocket was made";
    } catch (const NullWebsocket& e) {
        EXPECT_STREQ(e.what(), "Websocket is null");
    }
}

// No message kind reaches a default state's request side through the
// registry; called, it refuses the request and reports the misuse.
TEST(SubscriptionStatesTest, a_default_state_refuses_requests_and_an_unsubscribe_response_is_logged)
{
    nx::testing::Log_capture log;
    std::vector<std::error_code> errors;
    DefaultDataState data([&](std::error_code error) { errors.push_back(error); });
    Pointer<EventMessage> reply =
        data.OnRequest(nullptr, MessageFactory::Instance().MakeUnsubscriptionRequest("/a"));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->GetMessageType(), MessageType::Error);
    const auto& error = static_cast<const ErrorMessage&>(*reply);
    EXPECT_EQ(error.GetURI(), "/a");
    EXPECT_EQ(error.GetCode(), 405);
    EXPECT_EQ(error.GetMessage(), "Not Supported");
    EXPECT_EQ(errors, std::vector<std::error_code>{make_error_code(NetworkErrorCode::kMethodNotAllowed)});

    UnsubscribeState unsubscribe([&](std::error_code error) { errors.push_back(error); });
    unsubscribe.OnResponse(MessageFactory::Instance().MakeUnsubscriptionResponse("/b"));
    EXPECT_TRUE(log.wait_for("Unsubscribe response received for Uri:/b"));
    EXPECT_EQ(errors.size(), 1U);
}

} // namespace
} // namespace ara::rest::event
