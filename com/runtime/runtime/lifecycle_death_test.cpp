#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "component_impl.h"
#include "lifecycle_reports.h"
#include "oz/com/log/context.h"
#include "oz/com/runtime/create_component.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "runtime_incidents.h"
#include "stop_and_wait.h"
#include "test_support.h"

namespace oz::com::runtime {
namespace {

// The logger a singleton's root gets: its terminate aborts the process.
std::shared_ptr<oz::com::service::logging::Logger> platform_logger()
{
    return oz::com::service::logging::create_logger_adapter_nx_com(
        oz::com::service::logging::create_logger_adapter_dlt(oz::com::log::Context::runtime().c_str(),
                                                             "NX Adaptive AUTOSAR com runtime"),
        log_contexts::runtime);
}

// Runs the start report on a loop of its own, as the worker would.
void release_start_future(bool started)
{
    auto event_loop = std::make_shared<asio::io_context>();
    auto flag = std::make_shared<std::atomic<bool>>(started);
    make_start_report(flag, platform_logger(), event_loop)();
    event_loop->run();
}

class Lifecycle_death_test : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Lifecycle_death_test, start_that_did_not_succeed_ends_the_process)
{
    EXPECT_DEATH(release_start_future(false), "component starting failed");
}

TEST_F(Lifecycle_death_test, start_that_succeeded_is_only_logged)
{
    EXPECT_EXIT(
        {
            release_start_future(true);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Lifecycle_death_test, stop_that_did_not_succeed_ends_the_process)
{
    EXPECT_DEATH(make_stop_report(std::make_shared<std::atomic<bool>>(false), platform_logger())(),
                 "component shutdown failed");
}

// A root whose worker is stuck cannot stop; letting the stop's future go
// before it completed ends the process.
void stop_a_stuck_root()
{
    auto root = std::static_pointer_cast<Component_impl>(
        create_component(oz::com::service::logging::create_logger_adapter_dlt("CMRT", "test root"), true, {}));
    root->start();
    auto never = std::make_shared<std::promise<void>>();
    root->post_task([never] { never->get_future().wait(); });
    stop_and_wait(*root, std::chrono::milliseconds(20));
}

// Daemon mode with no daemon listening: the registry client cannot connect
// and the process ends instead of running without its daemon.
TEST_F(Lifecycle_death_test, daemon_mode_without_a_reachable_daemon_ends_the_process)
{
    EXPECT_DEATH(
        {
            const auto root =
                create_component(oz::com::service::logging::create_logger_adapter_dlt("CMRT", "test root"), false,
                                 nx::com::optional<oz::com::service::net::Endpoint>(
                                     oz::com::service::net::Endpoint::from_string("uds:///nonexistent/comrt/sm")));
            auto started = root->start();
            started.wait_for(std::chrono::seconds(30));
        },
        "connecting to daemon: failed");
}

TEST_F(Lifecycle_death_test, stop_that_does_not_complete_in_time_ends_the_process)
{
    EXPECT_DEATH(stop_a_stuck_root(), "component shutdown failed");
}

} // namespace
} // namespace oz::com::runtime
