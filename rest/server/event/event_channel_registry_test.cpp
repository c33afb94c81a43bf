// The registry thread: refused before a configuration, running between Open
// and Close, and opened again after a Close.

#include "event/event_channel_registry.h"

#include <gtest/gtest.h>

#include "ara/rest/config/configuration.h"
#include "ara/rest/exception.h"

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

} // namespace
} // namespace ara::rest::event
