#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "dem/aging/aging_counter.h"

#include "dem/monitor/monitor_receive_handler.h"
#include "dem/thread_pools/dem_thread_pool_manager.h"
#include "dem_test_parts.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "test_builder.h"

namespace oz::dm::dem {
namespace {

using testing::Dem_parts;
using testing::Test_data_element;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint8_t passed = 0;
constexpr std::uint8_t failed = 1;

struct Counting_event final : Event {
    using Event::Event;
    void on_operation_cycle_change(std::uint32_t cycle_id, std::uint8_t state) override
    {
        calls.push_back({cycle_id, state});
        Event::on_operation_cycle_change(cycle_id, state);
    }
    std::vector<std::pair<std::uint32_t, std::uint8_t>> calls;
};

TEST(Dem_operation_cycle, tells_each_listener_once_and_each_dtc_once)
{
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1, false);
    auto& memory = parts.add_memory();
    auto& dtc = parts.add_dtc(1, 0x10, &memory);
    Aging_config aging{.id = 1, .aging_cycle = 1, .threshold = 1};
    Counting_event a(Event_config{.id = 1, .operation_cycle_id = 1}, &aging);
    Counting_event b(Event_config{.id = 2, .operation_cycle_id = 1}, nullptr);
    for (auto* event : {&a, &b}) {
        dtc.add_event(*event, nullptr, nullptr);
        event->set_operation_cycle(&cycle);
        event->set_dtc_setting_callback([] { return true; });
        // Own cycle and aging cycle at once: still told once.
        cycle.add_listener(*event);
        cycle.add_listener(*event);
    }
    testing::Recording_cycle_skeleton skeleton;
    cycle.set_skeleton(&skeleton);

    EXPECT_EQ(cycle.on_operation_cycle_change(cycle_state::started), cycle_state::started);
    EXPECT_EQ(a.calls, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{1, 0}}));
    EXPECT_EQ(b.calls, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{1, 0}}));
    // A start of a started cycle is a restart: end, then start.
    a.calls.clear();
    cycle.on_operation_cycle_change(cycle_state::started);
    EXPECT_EQ(a.calls, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{1, 1}, {1, 0}}));
    // An end of an ended cycle tells nobody but is published again.
    cycle.on_operation_cycle_change(cycle_state::ended);
    a.calls.clear();
    skeleton.states.clear();
    cycle.on_operation_cycle_change(cycle_state::ended);
    EXPECT_TRUE(a.calls.empty());
    EXPECT_EQ(skeleton.states, (std::vector<std::uint8_t>{cycle_state::ended}));

    nx::testing::Log_capture log;
    EXPECT_EQ(cycle.on_operation_cycle_change(2), cycle_state::ended);
    EXPECT_TRUE(log.contains_text("Operation_cycle::on_operation_cycle_change - Unkown operation cycle state :2"));
    EXPECT_TRUE(a.calls.empty());
}

// A DTC without extended data records ages: its entry is made without a
// capture and counts as stored, so the aging cycles of its event count.
// One aging step per end of the aging cycle, by the status byte at the end.
TEST(Dem_aging, the_counter_steps_by_the_status_at_each_end_of_its_cycle)
{
    const Aging_config three{.id = 1, .aging_cycle = 7, .threshold = 3};
    Aging_counter counter;
    counter.init(&three);
    EXPECT_EQ(counter.get_value(), 3) << "nothing to age yet";
    counter.reset();
    EXPECT_EQ(counter.get_value(), 0);
    for (const bool aged : {false, false, true, true}) {
        EXPECT_EQ(counter.on_cycle_end(7, 0x08), aged);
    }
    EXPECT_EQ(counter.get_value(), 3);

    const struct {
        std::uint32_t cycle;
        std::uint8_t status;
        bool aged;
        std::uint8_t after; // from a counter at 1
    } steps[] = {
        {7, 0x0A, false, 0}, // failed in the cycle: starts again
        {7, 0x48, false, 1}, // not completed: stays
        {7, 0x88, false, 1}, // the warning indicator is on
        {7, 0x00, false, 1}, // not confirmed
        {8, 0x08, false, 1}, // another cycle
        {7, 0x08, false, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::Message() << step.cycle << " " << int{step.status});
        counter.set_value(1);
        EXPECT_EQ(counter.on_cycle_end(step.cycle, step.status), step.aged);
        EXPECT_EQ(counter.get_value(), step.after);
    }
    counter.set_value(3);
    EXPECT_TRUE(counter.on_cycle_end(7, 0x48)) << "already at the threshold";

    const Aging_config zero{.id = 2, .aging_cycle = 7, .threshold = 0};
    counter.init(&zero);
    EXPECT_TRUE(counter.on_cycle_end(7, 0x08));
    EXPECT_TRUE(counter.on_cycle_end(7, 0x0A)) << "even after a failure in the cycle";
    EXPECT_FALSE(counter.on_cycle_end(7, 0x88));

    Aging_counter none;
    none.init(nullptr);
    none.set_value(5);
    EXPECT_EQ(none.get_value(), 0);
    EXPECT_FALSE(none.on_cycle_end(7, 0x08));
}

TEST(Dem_aging, dtc_without_extended_data_ages_and_loses_its_entry)
{
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& memory = parts.add_memory();
    auto& dtc = parts.add_dtc(1, 0x123456, &memory);
    Aging_config aging{.id = 1, .aging_cycle = 1, .threshold = 2};
    auto& event = parts.add_event({.id = 7, .dtc_id = 1, .operation_cycle_id = 1}, cycle, &dtc, &aging);

    event.report_monitor_action(failed);
    ASSERT_EQ(event.get_uds_status_byte(), 0x2F);
    ASSERT_TRUE(dtc.has_memory_entry());
    EXPECT_EQ(event.get_aging_counter().get_value(), 0) << "restarted when confirmed";
    EXPECT_EQ(memory.get_occurrence_order(), (std::vector<std::uint32_t>{0x123456}));

    auto passed_cycle = [&] {
        cycle.on_operation_cycle_change(cycle_state::started);
        event.report_monitor_action(passed);
        cycle.on_operation_cycle_change(cycle_state::ended);
    };
    cycle.on_operation_cycle_change(cycle_state::ended); // failed in it: stays 0
    EXPECT_EQ(event.get_aging_counter().get_value(), 0);
    passed_cycle();
    EXPECT_EQ(event.get_aging_counter().get_value(), 1);
    EXPECT_TRUE(event.get_uds_status_byte() & uds_status::confirmed_dtc);
    passed_cycle();
    EXPECT_EQ(event.get_aging_counter().get_value(), 2);
    EXPECT_EQ(event.get_uds_status_byte() & 0x28, 0) << "aged: confirmed and failed-since-clear gone";
    EXPECT_EQ(event.get_failure_cycle_counter(), 0);
    EXPECT_FALSE(dtc.has_memory_entry());
    EXPECT_EQ(memory.get_entry_state(&dtc), Memory_manager_dtc::entry_none);
    EXPECT_TRUE(memory.get_occurrence_order().empty());
    EXPECT_EQ(parts.dtc_information.counts.back(), 0U);
}

// Captures run on pool 1 and complete on pool 0 of real pools.
class Dem_capture_test : public ::testing::Test {
protected:
    Dem_capture_test()
    {
        pools.bind(&state);
        pools.start_pools();
        parts.pool0 = &pools.pool(0);
        parts.pool1 = &pools.pool(1);
        cycle = &parts.add_cycle(1);
        memory = &parts.add_memory();
        memory->set_storage_refs(&pools.pool(0), &pools.pool(1));
        std::vector<Extended_data_record> records;
        records.emplace_back(record_config).add_data_element(element);
        dtc = &parts.add_dtc(1, 0x10, memory, std::move(records));
        dtc->get_storage_trigger().set_read_timeout(200ms);
        event = &parts.add_event({.id = 7, .failure_cycle_counter_threshold = 3, .dtc_id = 1, .operation_cycle_id = 1},
                                 *cycle, dtc);
    }
    ~Dem_capture_test() override { pools.stop_pools(); }

    void on_pool0(std::function<void()> work)
    {
        pools.pool(0).post_task({task_id::monitor_report, std::move(work), true});
        pools.drain_pool();
    }
    void report(std::uint8_t action)
    {
        on_pool0([this, action] { event->report_monitor_action(action); });
    }
    Dtc_storage_trigger::Capture_state capture_state()
    {
        Dtc_storage_trigger::Capture_state now{};
        on_pool0([&] { now = dtc->get_storage_trigger().get_state(); });
        return now;
    }
    bool wait_idle()
    {
        return nx::testing::eventually([&] { return capture_state() == Dtc_storage_trigger::Capture_state::idle; });
    }

    std::atomic<Dem_state> state{Dem_state::running};
    Dem_thread_pool_manager pools;
    Dem_parts parts;
    Test_data_element element;
    Extended_data_record_config record_config{.id = 1, .trigger = Storage_trigger::test_failed, .update = true};
    Operation_cycle* cycle = nullptr;
    Memory_manager_dtc* memory = nullptr;
    Dtc* dtc = nullptr;
    Event* event = nullptr;
};

TEST_F(Dem_capture_test, entry_becomes_stored_when_the_capture_completes)
{
    report(failed);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(dtc->is_stored());
    EXPECT_EQ(dtc->get_records()[0].values[0].data, (Bytes{0x12, 0x34}));
    EXPECT_EQ(dtc->get_records()[0].record_flag, 0);
    EXPECT_EQ(memory->get_entry_state(dtc), Memory_manager_dtc::entry_to_write);
    // A new failure recaptures the record whose trigger is TEST_FAILED.
    element.bytes = {0x56, 0x78};
    report(passed);
    report(failed);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(dtc->get_records()[0].values[0].data, (Bytes{0x56, 0x78}));
    EXPECT_EQ(element.requests, 2);
}

TEST_F(Dem_capture_test, a_silent_provider_gives_the_failure_value_after_the_time_out)
{
    element.answer_at_once = false;
    report(failed);
    EXPECT_EQ(capture_state(), Dtc_storage_trigger::Capture_state::running);
    // Triggers while it runs: exactly one more capture, however many.
    for (int i = 0; i < 3; ++i) {
        report(passed);
        report(failed);
    }
    EXPECT_EQ(capture_state(), Dtc_storage_trigger::Capture_state::running_again);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(element.requests, 2);
    EXPECT_TRUE(dtc->is_stored());
    EXPECT_EQ(dtc->get_records()[0].values[0].data, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(dtc->get_records()[0].record_flag, 1);
}

TEST_F(Dem_capture_test, a_removal_during_the_capture_drops_its_values)
{
    element.answer_at_once = false;
    report(failed);
    ASSERT_EQ(capture_state(), Dtc_storage_trigger::Capture_state::running);
    bool removed = false;
    on_pool0([&] { removed = dtc->clear(false); });
    EXPECT_TRUE(removed);
    EXPECT_EQ(capture_state(), Dtc_storage_trigger::Capture_state::cancelled);
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(dtc->is_stored());
    EXPECT_TRUE(dtc->get_records()[0].values[0].data.empty());
    EXPECT_EQ(memory->get_entry_state(dtc), Memory_manager_dtc::entry_none);
}

} // namespace
} // namespace oz::dm::dem

namespace oz::dm::dem {
namespace {

TEST(Dem_monitor_reception, samples_reach_the_event_in_order_only_while_running)
{
    std::atomic<Dem_state> state{Dem_state::not_initialized};
    Dem_thread_pool_manager pools;
    pools.bind(&state);
    pools.start_pools();
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& event = parts.add_event({.id = 7, .failure_cycle_counter_threshold = 3, .operation_cycle_id = 1}, cycle);
    Monitor_receive_handler handler(parts.monitor, event);
    auto sample = [](std::uint8_t action) { return std::make_shared<const std::uint8_t>(action); };
    parts.monitor.samples = {sample(failed), sample(passed), sample(failed)};

    nx::testing::Log_capture log;
    handler.on_notification(pools.pool(0));
    pools.drain_pool();
    EXPECT_EQ(event.get_uds_status_byte(), 0x50);
    EXPECT_TRUE(log.contains_text("DM->DEM monitor_action service ignored (DEM is not initialized)."));

    state = Dem_state::running;
    parts.monitor.available = false;
    handler.on_notification(pools.pool(0));
    pools.drain_pool();
    EXPECT_EQ(event.get_uds_status_byte(), 0x50) << "the samples stay with an unavailable monitor";

    parts.monitor.available = true;
    handler.on_notification(pools.pool(0));
    pools.drain_pool();
    EXPECT_EQ(event.get_uds_status_byte(), 0x27);
    EXPECT_EQ(parts.event_skeleton.published, (std::vector<std::uint8_t>{0x03, 0x02, 0x03}));
    pools.stop_pools();
}

} // namespace
} // namespace oz::dm::dem
