#include "stop_signal_guard.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/server_configuration_manager.h"
#include "persistd.h"
#include "nx/testing/wait.h"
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

std::atomic<bool> handler_holds_the_daemon{false};
std::atomic<bool> handler_may_go_on{false};

void hold_in_the_handler()
{
    handler_holds_the_daemon = true;
    while (!handler_may_go_on.load()) {
    }
}

// A stop signal handled on another thread has just found the daemon when
// the guard goes: the guard's end waits for it, so that the daemon is still
// there when the handler stops it.
TEST(Stop_signal_guard, ItsEndWaitsForAHandlerThatIsStoppingTheDaemon)
{
    persistd_test::Temp_dir dir;
    configuration_helper::ServerConfigurationManager::get_instance().com_socket_name.clear();
    Persistd daemon(dir.file("db"), "", dir.file("sock"), false, false);
    auto guard = std::make_unique<Stop_signal_guard>(daemon);
    handler_holds_the_daemon = false;
    handler_may_go_on = false;
    detail::stop_signal_hook = hold_in_the_handler;
    std::atomic<bool> guard_gone{false};
    std::jthread signalled;
    std::jthread ending;
    // Whatever fails, the handler is let go before the threads are joined.
    struct Release {
        ~Release()
        {
            handler_may_go_on = true;
            detail::stop_signal_hook = nullptr;
        }
    } release;
    signalled = std::jthread([] { ::pthread_kill(::pthread_self(), SIGTERM); });
    ASSERT_TRUE(nx::testing::eventually([] { return handler_holds_the_daemon.load(); }));
    ending = std::jthread([&] {
        guard.reset();
        guard_gone = true;
    });
    EXPECT_FALSE(nx::testing::eventually([&] { return guard_gone.load(); }, std::chrono::milliseconds(200)));
    handler_may_go_on = true;
    signalled.join();
    ending.join();
    EXPECT_TRUE(guard_gone);
    // The handler did stop the daemon: its loop ends at once.
    EXPECT_EQ(daemon.run_and_return_statistics(nullptr, nullptr).size(), 1U);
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
