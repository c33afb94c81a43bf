// The inter-process component's table of provider connections, over
// recording RPC connections.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component_impl.h"
#include "ipc_process.h"
#include "oz/com/final_action.h"
#include "oz/com/service/rpc/connection_factory.h"

namespace oz::com::bridge::ipc::test {
namespace {

class Recording_connection_factory final : public oz::com::service::rpc::Connection_factory {
public:
    std::shared_ptr<oz::com::service::rpc::Connection> create_connection(std::uint16_t) override
    {
        made.push_back(std::make_shared<Recording_connection>());
        return made.back();
    }
    std::vector<std::shared_ptr<Recording_connection>> made;
};

class Inline_executor final : public oz::com::Task_executor {
public:
    void post(std::move_only_function<void()>&& task) override { task(); }
};

TEST(Ipc_component_test, a_new_provider_connection_takes_the_highest_free_slot)
{
    auto connections = std::make_shared<Recording_connection_factory>();
    Component_impl component(nullptr, connections, {}, {}, {}, std::make_shared<Incident_log>(),
                             std::make_shared<Inline_executor>());
    auto provider = [](int number) { return Endpoint("/tmp/provider" + std::to_string(number) + ".sock", false); };
    for (int number = 0; number < 4; ++number) {
        component.create_service_proxy(provider(number), "svc", "1", 7);
    }
    ASSERT_EQ(connections->made.size(), 4u);
    const auto action = std::make_shared<oz::com::Final_action>();
    component.stop_required_service_connection(0, action);
    component.stop_required_service_connection(2, action);
    EXPECT_TRUE(connections->made[0]->stopped);
    EXPECT_TRUE(connections->made[2]->stopped);

    // The next providers fill slot 2, then slot 0.
    component.create_service_proxy(provider(4), "svc", "1", 7);
    component.create_service_proxy(provider(5), "svc", "1", 7);
    ASSERT_EQ(connections->made.size(), 6u);
    component.stop_required_service_connection(2, action);
    EXPECT_TRUE(connections->made[4]->stopped);
    EXPECT_FALSE(connections->made[5]->stopped);
    component.stop_required_service_connection(0, action);
    EXPECT_TRUE(connections->made[5]->stopped);

    // A provider that has a connection keeps it.
    component.create_service_proxy(provider(1), "svc", "2", 7);
    EXPECT_EQ(connections->made.size(), 6u);

    // A provider whose connection was stopped gets a new one, in the highest
    // free slot, which then serves it.
    component.create_service_proxy(provider(5), "svc", "1", 7);
    ASSERT_EQ(connections->made.size(), 7u);
    component.create_service_proxy(provider(5), "svc", "3", 7);
    EXPECT_EQ(connections->made.size(), 7u);
    component.stop_required_service_connection(2, action);
    EXPECT_TRUE(connections->made[6]->stopped);

    // The same address over TCP and over UDP names two providers.
    component.create_service_proxy(Endpoint::from_string("tcp://127.0.0.1%0#30501"), "svc", "1", 7);
    component.create_service_proxy(Endpoint::from_string("udp://127.0.0.1%0#30501"), "svc", "1", 7);
    EXPECT_EQ(connections->made.size(), 9u);
    EXPECT_EQ(component.stop().wait_for(long_wait), std::future_status::ready);
}

// Runs what is posted only when the test says.
class Deferred_executor final : public oz::com::Task_executor {
public:
    void post(std::move_only_function<void()>&& task) override { tasks.push_back(std::move(task)); }
    void run_all()
    {
        auto due = std::move(tasks);
        tasks.clear();
        for (auto& task : due) {
            task();
        }
    }
    std::vector<std::move_only_function<void()>> tasks;
};

// A provider goes away, and the stop of its connection waits in the task
// queue, when the component stops or goes: the connection is stopped once,
// the component's stop completes only once that task has run, and a task
// that outlives the component does nothing.
TEST(Ipc_component_test, a_disconnect_still_queued_at_the_stop_stops_nothing_twice_and_holds_the_stop)
{
    using Status = oz::com::service::rpc::Connection::Status;
    using oz::com::connector::Client_dispatcher_factory;
    using oz::com::connector::Service_dispatcher_factory;
    using oz::com::connector::Service_finder;
    for (const bool destroy_instead : {false, true}) {
        SCOPED_TRACE(destroy_instead ? "component destroyed" : "component stopped");
        auto connections = std::make_shared<Recording_connection_factory>();
        auto executor = std::make_shared<Deferred_executor>();
        auto component = std::make_unique<Component_impl>(
            nullptr, connections, std::weak_ptr<Service_finder>{}, std::weak_ptr<Service_dispatcher_factory>{},
            std::weak_ptr<Client_dispatcher_factory>{}, std::make_shared<Incident_log>(), executor);
        component->create_service_proxy(Endpoint("/tmp/provider.sock", false), "svc", "1", 7);
        ASSERT_EQ(connections->made.size(), 1u);
        connections->made[0]->status(Status::connection_closed);
        // A second report of the same end asks for nothing more.
        connections->made[0]->status(Status::connection_closed);
        ASSERT_EQ(executor->tasks.size(), 1u);
        EXPECT_FALSE(connections->made[0]->stopped);

        if (destroy_instead) {
            component.reset();
            executor->run_all();
            continue;
        }
        auto stopped = component->stop();
        EXPECT_TRUE(connections->made[0]->stopped);
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the stop completed with a disconnect still queued";
        connections->made[0]->stopped = false;
        executor->run_all();
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_FALSE(connections->made[0]->stopped) << "the queued disconnect stopped the connection again";
    }
}

} // namespace
} // namespace oz::com::bridge::ipc::test
