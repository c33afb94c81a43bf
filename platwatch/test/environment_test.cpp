#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "ara/exec/application_client.h"
#include "environment.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace platwatch {
namespace {

using namespace std::chrono_literals;

// Without a health manager every tick fails, drops the connection and the
// next one makes it anew; the reporter never gives up.
TEST(AliveReporter, LostHealthManagerIsRetriedEachTick)
{
    if (::access("/var/run/adaptive/ara_PHM/ara_PHM.socket", F_OK) == 0) {
        NX_SKIP_BY_DESIGN("a health manager serves on this machine");
    }
    nx::testing::Log_capture log;
    auto reporter = make_alive_reporter("platwatchd", 1, 1);
    reporter->report_alive();
    reporter->report_alive();
    EXPECT_EQ(log.count("Sending alive supervision for ID 1, checkpoint 1"), 2u);
    EXPECT_EQ(log.count("Exception occurred in PHM client: "), 2u);
    EXPECT_EQ(log.count("Creating new connection to PHM"), 1u);
}

struct Counting_reporter final : ApplicationStateReporter, ApplicationAliveReporter {
    std::atomic<int> running{0};
    std::atomic<int> terminating{0};
    std::atomic<int> alive{0};
    bool accept = true;
    bool report_running() override { return ++running, accept; }
    bool report_terminating() override { return ++terminating, accept; }
    void report_alive() override { ++alive; }
};

// Running is reported before the first checkpoint, terminating after the
// last; a refused report is logged and changes nothing else.
TEST(AdaptiveEnvironment, ReportsAroundTheWatchdog)
{
    nx::testing::Log_capture log;
    auto reporter = std::make_shared<Counting_reporter>();
    reporter->accept = false;
    {
        auto watchdog = make_watchdog(std::shared_ptr<ApplicationAliveReporter>(reporter, reporter.get()),
                                      make_cyclic_timer("WatchdogTimer"));
        AdaptiveEnvironment environment(std::shared_ptr<ApplicationStateReporter>(reporter, reporter.get()),
                                        std::shared_ptr<ApplicationAliveReporter>(reporter, reporter.get()), watchdog);
        EXPECT_EQ(reporter->running.load(), 1);
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Couldn't report that the statereporter is running"));
        ASSERT_TRUE(nx::testing::eventually([&] { return reporter->alive.load() >= 2; }));
        EXPECT_EQ(reporter->terminating.load(), 0);
    }
    const int alive = reporter->alive.load();
    EXPECT_EQ(reporter->terminating.load(), 1);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Couldn't report that the statereporter is terminating"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(reporter->alive.load(), alive);
}

// A report that throws drops the client; the next report makes a new one.
// No execution manager listens in the folder, so the clients only wait.
TEST(StateReporter, AFailedReportDropsTheClientAndTheNextMakesANewOne)
{
    nx::testing::Temp_dir dir("plw_em_");
    ::setenv("SOCKET_DIR", (dir.path() + "/").c_str(), 1);
    ::setenv("APP_INSTANCE_ID", "platwatchd-test", 1);
    struct Throwing final : ara::exec::ApplicationClient {
        ara::exec::ApplicationReturnType ReportApplicationState(ara::exec::ApplicationState) override
        {
            throw std::runtime_error("connection lost");
        }
    };
    int made = 0;
    {
        ExecutionManagerClient client([&]() -> std::shared_ptr<ara::exec::ApplicationClient> {
            return ++made == 3 ? nullptr : std::make_shared<Throwing>();
        });
        EXPECT_EQ(made, 1);
        EXPECT_FALSE(client.report_running());
        EXPECT_EQ(made, 1);
        EXPECT_FALSE(client.report_terminating());
        EXPECT_EQ(made, 2);
        EXPECT_FALSE(client.report_running());
        EXPECT_EQ(made, 3) << "the failed one is not asked again";
        EXPECT_FALSE(client.report_running()) << "no client could be made";
        EXPECT_EQ(made, 4);
    }
    ::unsetenv("SOCKET_DIR");
    ::unsetenv("APP_INSTANCE_ID");
}

} // namespace
} // namespace platwatch
