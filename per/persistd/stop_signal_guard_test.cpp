#include "stop_signal_guard.h"

#include <csignal>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/server_configuration_manager.h"
#include "persistd.h"
#include "test_support.h"

namespace persistency {
namespace {

TEST(Stop_signal_guard, StopSignalEndsTheMainLoopAndOnlyOneGuardAtATime)
{
    persistd_test::Temp_dir dir;
    persistd_test::Log_capture log;
    configuration_helper::ServerConfigurationManager::get_instance().com_socket_name.clear();
    Persistd daemon(dir.file("db"), "", dir.file("sock"), false, false);
    {
        Stop_signal_guard guard(daemon);
        EXPECT_THROW(Stop_signal_guard second(daemon), std::runtime_error);
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "daemon for signal handling already registered"));
        ASSERT_EQ(std::raise(SIGTERM), 0);
        const nlohmann::json statistics = daemon.run_and_return_statistics(nullptr, nullptr);
        ASSERT_EQ(statistics.size(), 1U);
        EXPECT_EQ(statistics[0]["application_id"], "persistd");
    }
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    // After the guard is gone another may register.
    Stop_signal_guard again(daemon);
}

TEST(Stop_signal_guard, AStopBeforeTheGuardIsRememberedInsteadOfEndingTheProcess)
{
    {
        Early_stop_signals early_stop;
        EXPECT_FALSE(early_stop.requested());
        ASSERT_EQ(std::raise(SIGTERM), 0);
        EXPECT_TRUE(early_stop.requested());
    }
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

} // namespace
} // namespace persistency
