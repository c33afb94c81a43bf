#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "component_impl.h"
#include "nx/testing/gate.h"
#include "nx/testing/journal.h"
#include "oz/com/connector/client_dispatcher_factory.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/exceptions.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/registry/component.h"
#include "oz/com/registry/stub_component.h"
#include "oz/com/runtime/create_component.h"
#include "oz/com/runtime/generator_version.h"
#include "oz/com/runtime/thread_pool_factory.h"
#include "oz/com/static_thread_pool.h"
#include "test_support.h"
#include "thread_pool_factory_impl.h"

namespace oz::com::runtime {
namespace {

using test::default_timeout;
using test::Recording_logger;
using test::run_on_worker;

struct Root {
    std::shared_ptr<Recording_logger> log = std::make_shared<Recording_logger>();
    std::shared_ptr<Component_impl> root;

    explicit Root(bool stub_mode = true)
        : root(std::static_pointer_cast<Component_impl>(create_component(log, stub_mode, {})))
    {}

    // Stops the root and waits for the stop, as a holder does.
    void stop()
    {
        auto stopped = root->stop();
        ASSERT_EQ(stopped.wait_for(default_timeout), std::future_status::ready);
    }
};

bool future_ready(const nx::com::Future<void>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(Component_impl, stub_start_is_complete_at_once_and_opens_no_socket)
{
    const int sockets_before = test::open_socket_count();
    Root r;
    {
        auto started = r.root->start();
        EXPECT_TRUE(future_ready(started));
        EXPECT_NO_THROW(started.get());
        run_on_worker(*r.root);
        EXPECT_EQ(test::open_socket_count(), sockets_before);
    }
    r.stop();
    EXPECT_EQ(test::open_socket_count(), sockets_before);
}

TEST(Component_impl, started_is_logged_after_the_caller_releases_the_start_future)
{
    Root r;
    {
        auto started = r.root->start();
        run_on_worker(*r.root);
        const auto entries = r.log->entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].text, "component starting (libcomrt " NX_COMRT_TEST_VERSION ", nogen)");
        EXPECT_EQ(entries[0].id, 0x20000000u);
        EXPECT_EQ(entries[0].level, nx::com::log::Logger::Level::info);
    }
    ASSERT_TRUE(r.log->wait_for_text("component started"));
    const auto entries = r.log->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].id, 0x20000002u);
    EXPECT_EQ(entries[1].level, nx::com::log::Logger::Level::info);
    r.stop();
}

TEST(Component_impl, first_line_names_the_generator_version)
{
    const char* const saved = generator_version;
    generator_version = "gen 7.1";
    Root r;
    r.root->start();
    generator_version = saved;
    ASSERT_TRUE(r.log->wait_for_text("component started"));
    EXPECT_EQ(r.log->texts().front(), "component starting (libcomrt " NX_COMRT_TEST_VERSION ", gen 7.1)");
    r.stop();
}

TEST(Component_impl, connector_accessors_need_a_started_root)
{
    Root r;
    EXPECT_THROW(r.root->get_service_finder(), oz::com::Illegal_state_exception);
    EXPECT_THROW(r.root->get_client_dispatcher_factory(), oz::com::Illegal_state_exception);
    EXPECT_THROW(r.root->get_service_dispatcher_factory(), oz::com::Illegal_state_exception);

    // These work at any time.
    auto pools = r.root->get_thread_pool_factory();
    ASSERT_NE(pools, nullptr);
    const std::size_t expected = thread_pool_size(std::thread::hardware_concurrency());
    EXPECT_EQ(pools->get_thread_pool(0).num_threads(), expected);
    EXPECT_EQ(pools->get_thread_pool(1).num_threads(), expected);
    auto buffers = r.root->get_payload_buffer_manager();
    ASSERT_NE(buffers, nullptr);
    EXPECT_GE(buffers->get_payload_buffer(16)->capacity(), 16u);

    r.root->start();
    EXPECT_NE(r.root->get_service_finder(), nullptr);
    EXPECT_NE(r.root->get_client_dispatcher_factory(), nullptr);
    EXPECT_NE(r.root->get_service_dispatcher_factory(), nullptr);
    EXPECT_EQ(r.root->get_thread_pool_factory(), pools);
    EXPECT_EQ(r.root->get_payload_buffer_manager(), buffers);
    r.stop();
}

TEST(Component_impl, stub_root_finds_nothing_outside_the_process)
{
    Root r;
    r.root->start();
    const auto found = r.root->get_service_finder()->find_service(nx::com::runtime::Service_id{"svc"},
                                                                  nx::com::runtime::Instance_id{"*"});
    EXPECT_TRUE(found.empty());
    r.stop();
}

TEST(Component_impl, second_start_is_refused)
{
    Root r;
    r.root->start();
    EXPECT_THROW(r.root->start(), oz::com::Illegal_state_exception);
    r.stop();
    EXPECT_THROW(r.root->start(), oz::com::Illegal_state_exception);
}

TEST(Component_impl, stop_completes_and_is_logged_when_its_future_is_released)
{
    Root r;
    r.root->start();
    ASSERT_TRUE(r.log->wait_for_text("component started"));
    {
        auto stopped = r.root->stop();
        ASSERT_EQ(stopped.wait_for(default_timeout), std::future_status::ready);
        EXPECT_NO_THROW(stopped.get());
        EXPECT_TRUE(r.log->entries().size() == 2u) << "nothing is logged before the future goes";
    }
    const auto entries = r.log->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].text, "component shutdown");
    EXPECT_EQ(entries[2].id, 0x20000003u);
}

TEST(Component_impl, second_stop_raises)
{
    Root r;
    r.root->start();
    r.stop();
    EXPECT_THROW(r.root->stop(), std::system_error);
}

TEST(Component_impl, stop_before_start_raises_and_leaves_the_root_usable)
{
    Root r;
    EXPECT_THROW(r.root->stop(), std::system_error);
    // No stop was left queued to fire at the start.
    r.root->start();
    ASSERT_TRUE(r.log->wait_for_text("component started"));
    std::atomic<bool> ran{false};
    run_on_worker(*r.root, [&ran] { ran = true; });
    EXPECT_TRUE(ran);
    r.stop();
}

TEST(Component_impl, tasks_run_on_the_worker_in_posting_order_never_inline)
{
    Root r;
    r.root->start();
    std::vector<int> order;
    std::thread::id worker_id;
    bool ran_inline = true;
    run_on_worker(*r.root, [&] {
        worker_id = std::this_thread::get_id();
        bool nested_ran = false;
        r.root->post_task([&order, &nested_ran] {
            nested_ran = true;
            order.push_back(3);
        });
        ran_inline = nested_ran;
        order.push_back(1);
    });
    r.root->post_task([&order] { order.push_back(4); });
    run_on_worker(*r.root);
    EXPECT_FALSE(ran_inline);
    EXPECT_NE(worker_id, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
    r.stop();
}

TEST(Component_impl, empty_task_is_refused_at_posting)
{
    Root r;
    EXPECT_THROW(r.root->post_task({}), oz::com::Invalid_argument_exception);
}

TEST(Component_impl, task_posted_after_the_stop_never_runs_and_is_destroyed_with_the_loop)
{
    Root r;
    r.root->start();
    r.stop();
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    std::atomic<bool> ran{false};
    r.root->post_task([sentinel, &ran] { ran = true; });
    sentinel.reset();
    EXPECT_FALSE(watch.expired());
    r.root.reset();
    // The detached worker lets go of the loop when it leaves; wait for that.
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran);
}

// A stop called while the worker runs a task returns at once; the task and
// those queued before the stop run to their end, then the stop completes.
TEST(Component_impl, stop_meeting_a_running_task_completes_after_the_tasks_queued_before_it)
{
    Root r;
    r.root->start();
    ASSERT_TRUE(r.log->wait_for_text("component started"));
    nx::testing::Gate gate;
    nx::testing::Journal ran;
    r.root->post_task([&] {
        gate.pass();
        ran.add("held");
    });
    r.root->post_task([&] { ran.add("queued before"); });
    ASSERT_TRUE(gate.wait_held());

    auto stopped = r.root->stop();
    EXPECT_FALSE(future_ready(stopped));
    gate.open();
    ASSERT_EQ(stopped.wait_for(default_timeout), std::future_status::ready);
    EXPECT_NO_THROW(stopped.get());
    EXPECT_EQ(ran.lines(), (std::vector<std::string>{"held", "queued before"}));
}

TEST(Component_impl, released_while_started_ends_its_worker)
{
    Root r;
    r.root->start();
    run_on_worker(*r.root);
    r.root.reset();
    for (const auto& text : r.log->texts()) {
        EXPECT_EQ(text.find("component shutdown"), std::string::npos) << "no stop was reported";
    }
}

TEST(Component_impl, last_reference_released_on_the_worker_thread)
{
    Root r;
    r.root->start();
    ASSERT_TRUE(r.log->wait_for_text("component started"));
    // The task waits until the test has let go, so its reference is the last.
    std::promise<void> let_go;
    std::shared_future<void> gate = let_go.get_future().share();
    auto released = std::make_shared<std::promise<void>>();
    auto done = released->get_future();
    r.root->post_task([owner = r.root, gate, released]() mutable {
        gate.wait();
        owner.reset();
        released->set_value();
    });
    r.root.reset();
    let_go.set_value();
    ASSERT_EQ(done.wait_for(default_timeout), std::future_status::ready);
}

TEST(Component_impl, daemon_mode_builds_the_registry_client_from_the_factory_and_starts_it_with_the_path)
{
    Root r(false);
    oz::com::service::net::Endpoint seen;
    bool got_connection_factory = false;
    bool got_logger = false;
    // A stand-in registry client that accepts any inter-process path at once.
    r.root->set_proxy_component_factory(
        [&](oz::com::service::net::Endpoint endpoint, auto connection_factory, auto logger) {
            seen = endpoint;
            got_connection_factory = connection_factory != nullptr;
            got_logger = logger != nullptr;
            return oz::com::registry::create_stub_component();
        });
    auto started = r.root->start();
    ASSERT_EQ(started.wait_for(default_timeout), std::future_status::ready);
    EXPECT_NO_THROW(started.get());
    EXPECT_EQ(seen, r.root->get_daemon_endpoint());
    EXPECT_TRUE(got_connection_factory);
    EXPECT_TRUE(got_logger);
    EXPECT_NO_THROW(r.root->get_service_finder());
    r.stop();
}

TEST(Component_impl, daemon_mode_without_a_registry_client_factory_is_refused_at_start)
{
    Root r(false);
    r.root->set_proxy_component_factory({});
    EXPECT_THROW(r.root->start(), std::bad_function_call);
    // Nothing was started: no worker, no connector.
    EXPECT_THROW(r.root->stop(), std::system_error);
    EXPECT_THROW(r.root->get_service_finder(), oz::com::Illegal_state_exception);
}

} // namespace
} // namespace oz::com::runtime
