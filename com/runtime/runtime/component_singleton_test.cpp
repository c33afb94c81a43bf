#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ara/log/logging.h"
#include "component_impl.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/exceptions.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/com/runtime/create_component.h"
#include "oz/com/runtime/thread_pool_factory.h"
#include "oz/com/static_thread_pool.h"
#include "nx/testing/log_capture.h"
#include "stop_and_wait.h"
#include "test_support.h"

namespace oz::com::runtime {
namespace {

using test::default_timeout;

// How often the root logged `incident`; the root writes to the platform log
// in its own context, an id prefix first, so the whole incident text must end
// the line.
int incidents(const nx::testing::Log_capture& log, const std::string& incident)
{
    int found = 0;
    for (const auto& record : log.records_of("CMRT")) {
        const auto at = record.text.find(incident);
        if (at != std::string::npos && at + incident.size() == record.text.size()) {
            ++found;
        }
    }
    return found;
}

class Component_singleton_test : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Leave no root behind for the next test in this process.
        EXPECT_NO_THROW(Component_singleton::shutdown());
        EXPECT_THROW(Component_singleton::get(), oz::com::Illegal_state_exception);
    }

    static Component_impl& current_impl() { return dynamic_cast<Component_impl&>(*Component_singleton::get()); }

    // Runs f on the current root's worker thread and waits for it.
    static void on_worker(std::function<void()> f) { test::run_on_worker(current_impl(), std::move(f)); }

    nx::testing::Log_capture log;
};

TEST_F(Component_singleton_test, accessors_without_a_holder_are_refused)
{
    EXPECT_THROW(Component_singleton::get(), oz::com::Illegal_state_exception);
    EXPECT_THROW(Component_singleton::get_service_finder(), oz::com::Illegal_state_exception);
    EXPECT_THROW(Component_singleton::get_client_dispatcher_factory(), oz::com::Illegal_state_exception);
    EXPECT_THROW(Component_singleton::get_service_dispatcher_factory(), oz::com::Illegal_state_exception);
    EXPECT_THROW(Component_singleton::get_thread_pool_factory(), oz::com::Illegal_state_exception);
    EXPECT_THROW(Component_singleton::get_payload_buffer_manager(), oz::com::Illegal_state_exception);
}

TEST_F(Component_singleton_test, stub_holder_serves_the_accessors_and_stops_the_root_at_the_end)
{
    {
        Component_singleton holder(true, "");
        Component* root = Component_singleton::get();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Component_singleton::get_service_finder(), root->get_service_finder());
        EXPECT_NE(Component_singleton::get_client_dispatcher_factory(), nullptr);
        EXPECT_NE(Component_singleton::get_service_dispatcher_factory(), nullptr);
        EXPECT_EQ(Component_singleton::get_payload_buffer_manager(), root->get_payload_buffer_manager());
        auto pools = Component_singleton::get_thread_pool_factory();
        ASSERT_NE(pools, nullptr);
        EXPECT_NE(&pools->get_thread_pool(0), &pools->get_thread_pool(1));
        // The start was complete when the holder was made.
        on_worker([] {});
        EXPECT_EQ(incidents(log, "component started"), 1);
    }
    EXPECT_EQ(incidents(log, "component shutdown"), 1);
    EXPECT_THROW(Component_singleton::get(), oz::com::Illegal_state_exception);
}

TEST_F(Component_singleton_test, second_startup_keeps_the_first_root)
{
    Component_singleton::startup(true, "");
    Component* first = Component_singleton::get();
    // Daemon mode is not available, yet nothing is created: the root exists.
    EXPECT_NO_THROW(Component_singleton::startup(false, "uds:///tmp/other"));
    EXPECT_EQ(Component_singleton::get(), first);
    Component_singleton::shutdown();
    EXPECT_EQ(incidents(log, "component shutdown"), 1);
    EXPECT_THROW(Component_singleton::get(), oz::com::Illegal_state_exception);
    EXPECT_NO_THROW(Component_singleton::shutdown());
}

TEST_F(Component_singleton_test, after_shutdown_a_fresh_root_is_made)
{
    Component_singleton::startup(true, "");
    std::weak_ptr<Component> old_root = Component_singleton::get_or_create_instance(true, "");
    Component_singleton::shutdown();
    EXPECT_TRUE(old_root.expired());

    Component_singleton::startup(true, "");
    std::weak_ptr<Component> new_root = Component_singleton::get_or_create_instance(true, "");
    EXPECT_FALSE(new_root.expired());
    EXPECT_NO_THROW(Component_singleton::get_service_finder());
    on_worker([] {});
    EXPECT_EQ(incidents(log, "component started"), 2);
}

TEST_F(Component_singleton_test, holder_shares_the_startup_root_and_a_second_stop_fails)
{
    Component_singleton::startup(true, "");
    Component* root = Component_singleton::get();
    {
        Component_singleton holder(false, "");
        EXPECT_EQ(Component_singleton::get(), root);
    }
    EXPECT_EQ(incidents(log, "component shutdown"), 1);
    // The root has been stopped by the holder; the startup one lets go of it
    // even though its own stop fails.
    EXPECT_THROW(Component_singleton::shutdown(), std::system_error);
    EXPECT_THROW(Component_singleton::get(), oz::com::Illegal_state_exception);
}

TEST_F(Component_singleton_test, holder_destructor_ignores_a_stop_that_fails)
{
    {
        Component_singleton holder(true, "");
        Component_singleton::startup(true, "");
        Component_singleton::shutdown();
    }
    EXPECT_EQ(incidents(log, "component shutdown"), 1);
}

TEST_F(Component_singleton_test, holder_of_a_given_root_makes_it_the_process_root)
{
    auto recording = std::make_shared<test::Recording_logger>();
    std::shared_ptr<Component> root = create_component(recording, true, {});
    {
        Component_singleton holder(root);
        EXPECT_EQ(Component_singleton::get(), root.get());
        // Nothing was started.
        EXPECT_THROW(Component_singleton::get_service_finder(), oz::com::Illegal_state_exception);
        root->start();
    }
    EXPECT_TRUE(recording->wait_for_text("component shutdown"));
    // The test still holds the root, so it still is the process's root.
    EXPECT_EQ(Component_singleton::get(), root.get());
    root.reset();
}

TEST_F(Component_singleton_test, holder_of_an_unstarted_root_goes_quietly)
{
    auto recording = std::make_shared<test::Recording_logger>();
    {
        Component_singleton holder(create_component(recording, true, {}));
    }
    EXPECT_TRUE(recording->entries().empty());
}

TEST_F(Component_singleton_test, shutdown_on_the_worker_thread_is_refused)
{
    Component_singleton::startup(true, "");
    std::exception_ptr failure;
    on_worker([&failure] {
        try {
            Component_singleton::shutdown();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), oz::com::Illegal_state_exception);
    // The root is untouched and still stops normally.
    EXPECT_NO_THROW(Component_singleton::get_service_finder());
    Component_singleton::shutdown();
    EXPECT_EQ(incidents(log, "component shutdown"), 1);
}

TEST_F(Component_singleton_test, holder_released_on_the_worker_thread_does_not_block)
{
    Component_singleton::startup(true, "");
    auto holder = std::make_shared<Component_singleton>(true, "");
    on_worker([holder = std::move(holder)]() mutable { holder.reset(); });
    // The startup holder still keeps the running root.
    EXPECT_NO_THROW(Component_singleton::get_service_finder());
    Component_singleton::shutdown();
    EXPECT_EQ(incidents(log, "component shutdown"), 1);
}

TEST_F(Component_singleton_test, only_holder_released_on_the_worker_thread_ends_the_root)
{
    auto holder = std::make_shared<Component_singleton>(true, "");
    std::weak_ptr<Component> root = Component_singleton::get_or_create_instance(true, "");
    // The task waits until the test has let go, so its holder is the last.
    std::promise<void> let_go;
    std::shared_future<void> gate = let_go.get_future().share();
    auto released = std::make_shared<std::promise<void>>();
    auto done = released->get_future();
    current_impl().post_task([holder, gate, released]() mutable {
        gate.wait();
        holder.reset();
        released->set_value();
    });
    holder.reset();
    let_go.set_value();
    ASSERT_EQ(done.wait_for(default_timeout), std::future_status::ready);
    // The worker may still be tearing the root down; wait for the last of it.
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
    while (!root.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(root.expired());
    EXPECT_EQ(incidents(log, "component shutdown"), 0) << "the root was not stopped, only ended";
}

TEST(Stop_and_wait, refused_on_the_worker_thread_without_stopping)
{
    auto recording = std::make_shared<test::Recording_logger>();
    auto root = std::static_pointer_cast<Component_impl>(create_component(recording, true, {}));
    root->start();
    std::exception_ptr failure;
    test::run_on_worker(*root, [&] {
        try {
            stop_and_wait(*root, std::chrono::seconds(1));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), oz::com::Illegal_state_exception);
    stop_and_wait(*root, default_timeout);
    EXPECT_TRUE(recording->wait_for_text("component shutdown"));
}

} // namespace
} // namespace oz::com::runtime
