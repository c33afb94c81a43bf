/*
 * Drives the status handling of diagnostic events, DTCs, indicators and condition groups, and
 * compares status bytes, counters and recorded notifications with expected values. Monitor results
 * enter through an event's report_monitor_action, pass its gates and change its byte and counters;
 * the DTC derives its own byte from its events' bytes, and memory entries, indicators and
 * publications follow. Cycle changes reach the events through the cycle object, or are handed to
 * one event directly. Dem_parts supplies the surroundings and records what is sent out, so it is
 * built afresh for each table row or scenario that uses it. Groups, DTCs and indicators are wired
 * up before the first report, because reports act on whatever is connected at that moment.
 */
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dem/conditions/conditions.h"
#include "dem/dem/uds_status.h"
#include "dem_test_parts.h"
#include "nx/testing/log_capture.h"

namespace oz::dm::dem {
namespace {

using testing::Dem_parts;

constexpr std::uint8_t passed = 0;
constexpr std::uint8_t failed = 1;

// One monitor result on an event whose byte and failure cycle counter are
// given; the cycle is started.
struct Report_case {
    const char* name;
    std::uint8_t status_before;
    std::uint8_t threshold;
    std::uint8_t counter_before;
    std::uint8_t action;
    std::uint8_t status_after;
    std::uint8_t counter_after;
};

// Bits of the byte: 0x01 failed, 0x02 failed this cycle, 0x04 pending, 0x08 confirmed, 0x10 not
// tested since clear, 0x20 failed since clear, 0x40 not tested this cycle, 0x80 indicator
// requested. A failure on 0x50 clears 0x10 and 0x40 and sets 0x27; if the counter then reaches the
// threshold, 0x08 joins and gives 0x2F. The counter moves only while 0x02 is clear: 0x26 keeps 1,
// whereas 0x64 goes from 1 to 2. The unused codes must leave byte and counter alone.
const Report_case report_cases[] = {
    {"first failure below confirmation", 0x50, 3, 0, failed, 0x27, 1},
    {"failure reaching confirmation", 0x50, 1, 0, failed, 0x2F, 1},
    {"threshold 0 confirms at once, counter stays 0", 0x50, 0, 0, failed, 0x2F, 0},
    {"second failure in one cycle does not count", 0x26, 3, 1, failed, 0x27, 1},
    {"failure in a new cycle counts", 0x64, 3, 1, failed, 0x27, 2},
    {"failure of an aged event below the counter drops confirmed", 0x2C, 3, 1, failed, 0x27, 2},
    {"passed after an unconfirmed failure", 0x27, 3, 1, passed, 0x26, 1},
    {"passed after a confirmed failure", 0x2F, 1, 1, passed, 0x2E, 1},
    {"passed on a fresh event", 0x50, 1, 0, passed, 0x00, 0},
    {"reset testFailed", 0x2F, 1, 1, monitor_action::reset_test_failed, 0x2E, 1},
    {"fdc threshold changes nothing", 0x50, 1, 0, monitor_action::fdc_threshold_reached, 0x50, 0},
    {"unused code 2", 0x27, 3, 1, 2, 0x27, 1},
    {"unused code 3", 0x26, 3, 1, 3, 0x26, 1},
    {"unused code 6", 0x2F, 1, 1, 6, 0x2F, 1},
    {"unused code 7", 0x2F, 1, 1, 7, 0x2F, 1},
};

class Report_test : public ::testing::TestWithParam<Report_case> {};

TEST_P(Report_test, status_byte_and_failure_cycle_counter)
{
    const auto& c = GetParam();
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& event =
        parts.add_event({.id = 7, .failure_cycle_counter_threshold = c.threshold, .operation_cycle_id = 1}, cycle);
    // Byte and counter are preset through setters, which publish nothing; otherwise the
    // publication count checked below would include the setup.
    event.set_uds_status_byte(c.status_before);
    event.set_failure_cycle_counter(c.counter_before);

    event.report_monitor_action(c.action);

    EXPECT_EQ(event.get_uds_status_byte(), c.status_after);
    EXPECT_EQ(event.get_failure_cycle_counter(), c.counter_after);
    // EventStatus is published exactly when its bits change, except for the
    // quiet reset of testFailed, which precedes the comparison.
    const bool visible_change =
        c.action != monitor_action::reset_test_failed && (c.status_before & 0x43) != (c.status_after & 0x43);
    // A fatal assertion, because front() on an empty list would be undefined behaviour. The mask
    // 0x43 keeps failed, failed this cycle and not tested this cycle: 0x50 to 0x27 publishes 0x03,
    // while 0x26 to 0x26 publishes nothing.
    ASSERT_EQ(parts.event_skeleton.published.size(), visible_change ? 1U : 0U);
    if (visible_change) {
        EXPECT_EQ(parts.event_skeleton.published.front(), c.status_after & 0x43);
    }
}

// GoogleTest restricts parameterized test names to letters, digits and underscores, so other
// characters of the row's description become underscores. Two descriptions that differ only in
// punctuation would end up with the same name, and names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Dem_event, Report_test, ::testing::ValuesIn(report_cases), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& ch : name) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
});

// A cycle start or end on an event with the given byte.
struct Cycle_case {
    const char* name;
    std::uint8_t status_before;
    std::uint8_t counter_before;
    std::uint32_t cycle_id;
    std::uint8_t state;
    std::uint8_t status_after;
    std::uint8_t counter_after;
};

// A start of the event's own cycle clears 0x02 and sets 0x40, so 0x2E becomes 0x6C, and the
// counter stays. An end drops pending and the counter only if the cycle was tested without a
// failure, that is with both 0x40 and 0x02 clear: 0x2C becomes 0x28 and the counter goes from 1 to
// 0. Changes of cycle 2 must not touch an event that belongs to cycle 1.
const Cycle_case cycle_cases[] = {
    {"start of own cycle", 0x2E, 1, 1, cycle_state::started, 0x6C, 1},
    {"start of another cycle", 0x2E, 1, 2, cycle_state::started, 0x2E, 1},
    {"end untested keeps pending", 0x6C, 1, 1, cycle_state::ended, 0x6C, 1},
    {"end failed keeps pending", 0x2E, 1, 1, cycle_state::ended, 0x2E, 1},
    {"end tested and passed clears pending and counter", 0x2C, 1, 1, cycle_state::ended, 0x28, 0},
    {"end of another cycle", 0x2C, 1, 2, cycle_state::ended, 0x2C, 1},
};

class Cycle_test : public ::testing::TestWithParam<Cycle_case> {};

TEST_P(Cycle_test, status_byte_and_failure_cycle_counter)
{
    const auto& c = GetParam();
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& event = parts.add_event({.id = 7, .failure_cycle_counter_threshold = 3, .operation_cycle_id = 1}, cycle);
    event.set_uds_status_byte(c.status_before);
    event.set_failure_cycle_counter(c.counter_before);

    // Called on the event itself rather than through the cycle object, so that a row can also pass
    // the id of a cycle the event does not belong to.
    event.on_operation_cycle_change(c.cycle_id, c.state);

    EXPECT_EQ(event.get_uds_status_byte(), c.status_after);
    EXPECT_EQ(event.get_failure_cycle_counter(), c.counter_after);
    const bool own_start = c.cycle_id == 1 && c.state == cycle_state::started;
    // Only the start of the own cycle asks the monitor to initialise again. Comparing the whole
    // list also catches a duplicate request or a wrong reason.
    EXPECT_EQ(parts.monitor.reasons,
              own_start ? std::vector<std::uint8_t>{init_monitor_reason::operation_cycle_restarted}
                        : std::vector<std::uint8_t>{});
}

INSTANTIATE_TEST_SUITE_P(Dem_event, Cycle_test, ::testing::ValuesIn(cycle_cases), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
});

struct Clear_case {
    const char* name;
    bool allowed;
    Clear_event_behavior behavior;
    std::uint8_t status_after;
    bool init_monitor_sent;
};

// The configured behaviour counts only when the clear is refused: the allowed row says
// no_status_byte_change and still ends at 0x50 with all counters reset. In the second row the
// refusal removes 0x02 and 0x20 from 0x2F, leaving 0x0D, and adds 0x10 and 0x40, which gives 0x5D;
// failed, pending and confirmed survive. Neither refusal asks the monitor to initialise.
const Clear_case clear_cases[] = {
    {"allowed", true, Clear_event_behavior::no_status_byte_change, 0x50, true},
    {"refused, only this cycle and readiness", false, Clear_event_behavior::only_this_cycle_and_readiness, 0x5D, false},
    {"refused, no status byte change", false, Clear_event_behavior::no_status_byte_change, 0x2F, false},
};

TEST(Dem_event, clear_from_a_confirmed_failure)
{
    for (const auto& c : clear_cases) {
        SCOPED_TRACE(c.name);
        Dem_parts parts;
        auto& cycle = parts.add_cycle(1);
        auto& event = parts.add_event({.id = 7, .clear_event_behavior = c.behavior, .operation_cycle_id = 1}, cycle);
        // The configuration names no threshold, and its default confirms on the first failure, so
        // one report is enough to reach 0x2F.
        event.report_monitor_action(failed);
        ASSERT_EQ(event.get_uds_status_byte(), 0x2F);
        // Drops whatever the setup may have recorded, so that the count below covers the clear
        // alone.
        parts.monitor.reasons.clear();

        event.clear(c.allowed);

        EXPECT_EQ(event.get_uds_status_byte(), c.status_after);
        EXPECT_EQ(parts.monitor.reasons.size(), c.init_monitor_sent ? 1U : 0U);
        if (c.allowed) {
            EXPECT_EQ(event.get_failure_cycle_counter(), 0);
            EXPECT_EQ(event.get_occurrence_counter(), 0);
        }
    }
}

TEST(Dem_event, gates_drop_reports_but_reset_test_failed_acts_first)
{
    struct Gate {
        const char* name;
        bool cycle_started;
        bool enable_group_fulfilled;
        bool dtc_setting_on;
    };
    // Each row closes exactly one gate and leaves the other two open, so a row that fails points
    // at the gate that let a report through.
    const Gate gates[] = {
        {"cycle not started", false, true, true},
        {"enable conditions not fulfilled", true, false, true},
        {"DTC setting off", true, true, false},
    };
    for (const auto& gate : gates) {
        SCOPED_TRACE(gate.name);
        Dem_parts parts;
        auto& cycle = parts.add_cycle(1, gate.cycle_started);
        Enable_condition condition(1, 0);
        Enable_condition_group group(1, {1});
        // Both directions are wired by hand: the group gets its member to evaluate, and the
        // condition gets the group as listener so that a new state reaches it.
        group.add_condition(condition);
        condition.add_listener(group);
        auto& event = parts.add_event({.id = 7, .operation_cycle_id = 1}, cycle);
        event.set_enable_condition_group(&group);
        condition.set_state(gate.enable_group_fulfilled);
        parts.dtc_setting_on = gate.dtc_setting_on;
        event.set_uds_status_byte(0x2F);

        event.report_monitor_action(failed);
        // This is the report that would expose an open gate. A failure leaves 0x2F as it is in any
        // case, but an accepted pass would turn it into 0x2E.
        event.report_monitor_action(passed);
        EXPECT_EQ(event.get_uds_status_byte(), 0x2F);

        // The reset of testFailed is handled ahead of the gates, so it clears 0x01 even though the
        // reports before it were dropped.
        event.report_monitor_action(monitor_action::reset_test_failed);
        EXPECT_EQ(event.get_uds_status_byte(), 0x2E);
        // Cleared quietly: nothing published until the next visible change.
        EXPECT_TRUE(parts.event_skeleton.published.empty());
    }
}

TEST(Dem_event, confirmation_needs_consecutive_failed_cycles)
{
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& event = parts.add_event({.id = 7, .failure_cycle_counter_threshold = 3, .operation_cycle_id = 1}, cycle);
    // The end must come before the start, because it judges the cycle by 0x02 and 0x40 and the
    // start rewrites both. In the reverse order the end would see an untested cycle, keep pending
    // and never reset the counter.
    auto next_cycle = [&] {
        cycle.on_operation_cycle_change(cycle_state::ended);
        cycle.on_operation_cycle_change(cycle_state::started);
    };

    event.report_monitor_action(failed);
    event.report_monitor_action(passed);
    event.report_monitor_action(failed);
    // Two failures in one cycle count once, since the pass between them leaves the
    // failed-this-cycle bit set.
    EXPECT_EQ(event.get_failure_cycle_counter(), 1);
    next_cycle();
    event.report_monitor_action(passed);
    next_cycle();
    // Tested and passed below confirmation: the count starts again.
    EXPECT_EQ(event.get_failure_cycle_counter(), 0);
    // With threshold 3 the counter goes 1, 2, 3 over the rounds, and the confirmed bit must appear
    // in the third and no earlier. Each of these cycles contains a failure, so its end keeps the
    // counter.
    for (int round = 1; round <= 3; ++round) {
        event.report_monitor_action(failed);
        EXPECT_EQ((event.get_uds_status_byte() & uds_status::confirmed_dtc) != 0, round == 3);
        next_cycle();
    }
    // The end of the last failed cycle leaves the counter at the threshold.
    EXPECT_EQ(event.get_failure_cycle_counter(), 3);
}

TEST(Dem_event, occurrence_counter)
{
    // In the first mode each change of testFailed from clear to set counts; in the second, such a
    // change counts only if the event is confirmed, apart from the 1 set when the memory entry is
    // created. With threshold 2 the checks therefore expect 1, 2, 3 in the first mode and 1, 1, 2
    // in the second.
    for (const bool on_test_failed : {true, false}) {
        SCOPED_TRACE(on_test_failed ? "counted on testFailed" : "counted only while confirmed");
        Dem_parts parts;
        parts.occurrence_counter_on_test_failed = on_test_failed;
        auto& cycle = parts.add_cycle(1);
        auto& memory = parts.add_memory();
        auto& dtc = parts.add_dtc(1, 0x123456, &memory);
        auto& event = parts.add_event(
            {.id = 7, .failure_cycle_counter_threshold = 2, .dtc_id = 1, .operation_cycle_id = 1}, cycle, &dtc);
        event.report_monitor_action(failed);
        EXPECT_EQ(event.get_occurrence_counter(), 1) << "the entry's creation";
        event.report_monitor_action(passed);
        event.report_monitor_action(failed);
        EXPECT_EQ(event.get_occurrence_counter(), on_test_failed ? 2 : 1);
        // With the counter at 1 and a new cycle begun, the next failure takes it to 2 and confirms
        // the event. The pass before that failure clears testFailed, so that the failure is a
        // fresh change.
        event.set_failure_cycle_counter(1);
        cycle.on_operation_cycle_change(cycle_state::started);
        event.report_monitor_action(passed);
        event.report_monitor_action(failed); // confirms
        EXPECT_EQ(event.get_occurrence_counter(), on_test_failed ? 3 : 2);
        // The counter must stop at its 8-bit maximum; wrapping round would show 0 after the next
        // failure.
        event.set_occurrence_counter(255);
        event.report_monitor_action(passed);
        event.report_monitor_action(failed);
        EXPECT_EQ(event.get_occurrence_counter(), 255);
        EXPECT_TRUE(event.is_administrative_data_changed());
    }
}

TEST(Dem_event, ids_above_16_bits_are_refused)
{
    // 0x10000 is the first value that needs a 17th bit and 0xFFFF the last that fits. The
    // constructor itself refuses, so no event can exist with an id that is too wide.
    EXPECT_THROW(Event(Event_config{.id = 0x10000}, nullptr), std::invalid_argument);
    EXPECT_NO_THROW(Event(Event_config{.id = 0xFFFF}, nullptr));
}

TEST(Dem_event, dtc_of_event_by_format)
{
    // Log_capture is created first so that the error logged by the last query falls within its
    // lifetime.
    nx::testing::Log_capture log;
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& with_number = parts.add_dtc(1, 0x123456, nullptr);
    auto& without_number = parts.add_dtc(2, std::nullopt, nullptr);
    auto& a = parts.add_event({.id = 1, .operation_cycle_id = 1}, cycle, &with_number);
    auto& b = parts.add_event({.id = 2, .operation_cycle_id = 1}, cycle, &without_number);
    auto& c = parts.add_event({.id = 3, .operation_cycle_id = 1}, cycle);
    EXPECT_EQ(a.get_dtc_of_event(1), 0x123456U);
    EXPECT_EQ(b.get_dtc_of_event(1), 0U);
    EXPECT_EQ(c.get_dtc_of_event(1), 0U);
    // The same event gives its number for format 1 and 0 for format 2, so 0 can mean no DTC, a DTC
    // without number or an unsupported format. Only the last of these is checked for a log entry,
    // whose wording is part of the expectation.
    EXPECT_EQ(a.get_dtc_of_event(2), 0U);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "DTCType Event::get_dtc_of_event : Unsupported DTCFormatType :2 get_dtc_of_event"));
}

TEST(Dem_event, indicator_without_healing_threshold_follows_failed_and_passed)
{
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    // The second argument is the healing threshold. With 0 the request ends at the first pass
    // instead of after a number of passed cycles.
    auto& indicator = parts.add_indicator(10, 0);
    auto& memory = parts.add_memory();
    auto& dtc = parts.add_dtc(1, 0x10, &memory);
    auto& event = parts.add_event(
        {.id = 7,
         .connected_indicators = {{.id = 1, .behavior = 2, .healing_cycle = 1, .diagnostic_indicator_id = 10}},
         .dtc_id = 1,
         .operation_cycle_id = 1},
        cycle, &dtc);
    parts.trigger = Storage_trigger::confirmed;
    event.report_monitor_action(failed);
    // The confirming failure gives 0x2F, and the active indicator request adds 0x80, which makes
    // 0xAF. The pass then removes both 0x01 and 0x80, leaving 0x2E.
    EXPECT_EQ(event.get_uds_status_byte(), 0xAF);
    EXPECT_EQ(indicator.get_status(), 2);
    event.report_monitor_action(passed);
    EXPECT_EQ(event.get_uds_status_byte(), 0x2E);
    EXPECT_EQ(indicator.get_status(), 0);
    EXPECT_EQ(parts.indicator_skeleton.published, (std::vector<std::uint8_t>{2, 0}));
}

TEST(Dem_event, indicator_heals_after_its_healing_cycles)
{
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& indicator = parts.add_indicator(10, 2);
    auto& memory = parts.add_memory();
    auto& dtc = parts.add_dtc(1, 0x10, &memory);
    auto& event = parts.add_event(
        {.id = 7,
         .connected_indicators = {{.id = 1, .behavior = 1, .healing_cycle = 1, .diagnostic_indicator_id = 10}},
         .dtc_id = 1,
         .operation_cycle_id = 1},
        cycle, &dtc);
    event.report_monitor_action(failed);
    ASSERT_EQ(event.get_uds_status_byte() & 0x80, 0x80);
    // Starts with the cycle start because the steps before it leave the cycle ended. The pass must
    // lie between start and end, since the end is where a tested and passed cycle is counted.
    auto passed_cycle = [&] {
        cycle.on_operation_cycle_change(cycle_state::started);
        event.report_monitor_action(passed);
        cycle.on_operation_cycle_change(cycle_state::ended);
    };
    // Ends the cycle in which the failure happened; it must not count towards healing. Of the four
    // cycle ends in this test only the last two count, which reaches the threshold of 2.
    cycle.on_operation_cycle_change(cycle_state::ended);
    cycle.on_operation_cycle_change(cycle_state::started);
    cycle.on_operation_cycle_change(cycle_state::ended); // not tested: counts nothing
    passed_cycle();
    EXPECT_EQ(indicator.get_status(), 1);
    passed_cycle();
    EXPECT_EQ(indicator.get_status(), 0);
    EXPECT_EQ(event.get_uds_status_byte() & 0x80, 0);
}

TEST(Dem_event, indicator_shows_the_behaviour_of_its_active_requests)
{
    struct Case {
        std::uint8_t first;
        std::uint8_t second;
        std::uint8_t both;
    };
    // Two different behaviours show as 3, equal ones as themselves. The row with 4 and 5 shows
    // that this is no bitwise or, which would give 5.
    const Case cases[] = {{1, 2, 3}, {4, 5, 3}, {7, 7, 7}, {6, 6, 6}};
    for (const auto& c : cases) {
        Dem_parts parts;
        auto& indicator = parts.add_indicator(10, 1);
        Connected_indicator_config first{.id = 1, .behavior = c.first, .diagnostic_indicator_id = 10};
        Connected_indicator_config second{.id = 2, .behavior = c.second, .diagnostic_indicator_id = 10};
        Connected_indicator_state a;
        Connected_indicator_state b;
        a.bind(first, indicator);
        b.bind(second, indicator);
        // No event takes part here: the two requests are bound, added and connected by hand before
        // they are activated, so the indicator's combining is tested alone.
        indicator.add_request(a);
        indicator.add_request(b);
        a.connect();
        b.connect();
        a.activate();
        b.activate();
        EXPECT_EQ(indicator.get_status(), c.both);
        a.activate(); // already active: nothing published
        b.reset();
        EXPECT_EQ(indicator.get_status(), c.first);
        a.reset();
        EXPECT_EQ(indicator.get_status(), 0);
        // Only changes of the shown status are published. For 1 and 2 that is 1, 3, 1, 0; for 7
        // and 7 the second request changes nothing when it comes or goes, which leaves 7, 0.
        const std::vector<std::uint8_t> published = c.first == c.both
            ? std::vector<std::uint8_t>{c.first, 0}
            : std::vector<std::uint8_t>{c.first, c.both, c.first, 0};
        EXPECT_EQ(parts.indicator_skeleton.published, published);
    }
}

// DTC status derivation from its events' bytes.
TEST(Dem_dtc, status_derivation)
{
    struct Case {
        std::vector<std::uint8_t> events;
        std::uint8_t derived;
    };
    // The events' bytes are or-ed, then 0x10 is dropped if 0x20 is set and 0x40 is dropped if 0x02
    // is set. For 0x50 and 0x24 the or gives 0x74; 0x20 removes 0x10, while 0x40 stays because no
    // event failed this cycle, so the result is 0x64. A DTC without events yields 0.
    const Case cases[] = {
        {{}, 0x00},           {{0x50, 0x50}, 0x50}, {{0x50, 0x2F}, 0x2F},
        {{0x40, 0x02}, 0x02}, {{0x10, 0x00}, 0x10}, {{0x50, 0x24}, 0x64},
    };
    for (const auto& c : cases) {
        Dem_parts parts;
        auto& cycle = parts.add_cycle(1);
        auto& dtc = parts.add_dtc(1, 0x10, nullptr);
        std::uint32_t id = 1;
        for (const auto status : c.events) {
            parts.add_event({.id = id++, .operation_cycle_id = 1}, cycle, &dtc).set_uds_status_byte(status);
        }
        EXPECT_EQ(dtc.derive_status(), c.derived);
    }
}

// The aging values a record's internal elements read: down-count, up-count
// and the up-count that shows 1 for a first cycle tested and passed.
TEST(Dem_dtc, aging_data_by_kind)
{
    struct Case {
        std::uint8_t counter;
        std::uint8_t event_status;
        std::uint8_t kind;
        std::uint8_t value;
    };
    // The rows assume the threshold of 5 set below. Kind 0 gives 5 minus the counter, so 2 reads
    // 3, but a counter of 5 or more reads 5. Kind 1 gives the counter, and 0 once it is at 5. Kind
    // 2 does the same, except that a result of 0 reads 1 when the cycle was tested and passed:
    // counter 5 gives 1 with status 0x00 and 0 with 0x50.
    const Case cases[] = {
        {2, 0x50, 0, 3}, {2, 0x50, 1, 2}, {2, 0x50, 2, 2}, {0, 0x50, 2, 0}, {0, 0x00, 2, 1}, {0, 0x02, 2, 0},
        {5, 0x00, 0, 5}, {7, 0x00, 0, 5}, {5, 0x00, 1, 0}, {5, 0x00, 2, 1}, {5, 0x50, 2, 0},
    };
    for (const auto& c : cases) {
        // Widened to int because a std::uint8_t would be streamed as a character.
        SCOPED_TRACE(::testing::Message() << "counter " << int{c.counter} << ", status " << int{c.event_status}
                                          << ", kind " << int{c.kind});
        Dem_parts parts;
        auto& cycle = parts.add_cycle(1);
        Aging_config aging{.id = 1, .aging_cycle = 1, .threshold = 5};
        auto& dtc = parts.add_dtc(1, 0x10, nullptr);
        auto& event = parts.add_event({.id = 7, .dtc_id = 1, .operation_cycle_id = 1}, cycle, &dtc, &aging);
        event.get_aging_counter().set_value(c.counter);
        event.set_uds_status_byte(c.event_status);
        // The event's byte was set directly instead of through a report, so the DTC is brought up
        // to date by hand before it is read.
        dtc.update_status();
        EXPECT_EQ(dtc.get_aging_data(c.kind), c.value);
    }
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& unaged = parts.add_dtc(1, 0x10, nullptr);
    parts.add_event({.id = 7, .dtc_id = 1, .operation_cycle_id = 1}, cycle, &unaged);
    EXPECT_EQ(unaged.get_aging_data(0), 0) << "no aging configured";
    EXPECT_EQ(parts.add_dtc(2, 0x20, nullptr).get_aging_data(0), 0) << "no event";
}

TEST(Dem_dtc, announces_only_changes_of_its_derived_byte)
{
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& memory = parts.add_memory();
    auto& dtc = parts.add_dtc(1, 0x123456, &memory);
    auto& first = parts.add_event({.id = 1, .operation_cycle_id = 1}, cycle, &dtc);
    auto& second = parts.add_event({.id = 2, .operation_cycle_id = 1}, cycle, &dtc);
    first.report_monitor_action(failed);
    // The second event's failure changes its byte but not the DTC's.
    second.report_monitor_action(failed);
    using Change = Dtc_status_change;
    // Both events start at 0x50, so the DTC does too. The first failure alone already takes the
    // derived byte to 0x2F, since the or with 0x50 loses 0x10 and 0x40 again.
    EXPECT_EQ(parts.dtc_information.changes, (std::vector<Change>{{0x123456, 0x50, 0x2F}}));
    // A cycle start tells both events, then the DTC once.
    cycle.on_operation_cycle_change(cycle_state::started);
    EXPECT_EQ(parts.dtc_information.changes.size(), 2U);
    // The start removes 0x02 from each event's 0x2F and adds 0x40, giving 0x6D. After only one
    // event had changed, the derived byte would still be 0x2F, because the other event's 0x02
    // suppresses 0x40.
    EXPECT_EQ(parts.dtc_information.changes.back(), (Change{0x123456, 0x2F, 0x6D}));
}

TEST(Dem_dtc, group_selection)
{
    Dem_parts parts;
    parts.dtc_groups = {0x100000, 0x200000};
    auto& memory = parts.add_memory();
    std::uint32_t id = 1;
    for (const std::uint32_t number : {0x100000U, 0x100001U, 0x123456U, 0x1FFFFFU, 0x200000U, 0x200001U, 0xFFFFFEU}) {
        parts.add_dtc(id++, number, &memory);
    }
    parts.add_dtc(id++, std::nullopt, &memory);
    struct Case {
        std::uint32_t selection;
        std::vector<std::uint32_t> selected;
    };
    // 0xFFFFFF selects every DTC that has a number. A group number selects the DTCs above it and
    // below the next group, so 0x1FFFFF belongs to 0x100000, and the last group has no upper
    // neighbour. The DTC that bears the group's own number is left out. Another value must match a
    // DTC exactly. The DTC added without a number appears in no row.
    const Case cases[] = {
        {0xFFFFFF, {0x100000, 0x100001, 0x123456, 0x1FFFFF, 0x200000, 0x200001, 0xFFFFFE}},
        {0x100000, {0x100001, 0x123456, 0x1FFFFF}},
        {0x200000, {0x200001, 0xFFFFFE}},
        {0x123456, {0x123456}},
        {0x123457, {}},
    };
    for (const auto& c : cases) {
        std::list<Dtc*> out;
        EXPECT_EQ(memory.select_dtcs(c.selection, out), !c.selected.empty());
        std::vector<std::uint32_t> numbers;
        for (auto* dtc : out) {
            std::uint32_t number = 0;
            dtc->get_dtc_number(number);
            numbers.push_back(number);
        }
        // Compares order as well as content: the DTCs come out in the order in which they were
        // added.
        EXPECT_EQ(numbers, c.selected) << std::hex << c.selection;
    }
}

TEST(Dem_conditions, group_is_the_and_of_the_latest_reports)
{
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    Enable_condition a(1, 0);
    Enable_condition b(2, 0);
    Enable_condition_group group(1, {1, 2});
    for (auto* condition : {&a, &b}) {
        group.add_condition(*condition);
        condition->add_listener(group);
    }
    auto& event = parts.add_event({.id = 7, .operation_cycle_id = 1}, cycle);
    event.set_enable_condition_group(&group);

    struct Step {
        Enable_condition* condition;
        bool value;
        bool fulfilled;
        std::size_t reenable_requests;
    };
    // A request goes out only when the group changes from unfulfilled to fulfilled. Repeating true
    // for the first condition in the fourth step therefore keeps the count at 1, and it takes a
    // drop and a full recovery to reach 2.
    const Step steps[] = {
        {&a, false, false, 0}, {&b, true, false, 0},  {&a, true, true, 1},  {&a, true, true, 1},
        {&b, false, false, 1}, {&a, false, false, 1}, {&b, true, false, 1}, {&a, true, true, 2},
    };
    for (const auto& step : steps) {
        step.condition->set_state(step.value);
        EXPECT_EQ(group.is_fulfilled(), step.fulfilled);
        EXPECT_EQ(parts.monitor.reasons.size(), step.reenable_requests);
    }
    EXPECT_EQ(parts.monitor.reasons.back(), init_monitor_reason::reenabled);
}

TEST(Dem_conditions, a_shared_condition_updates_each_group_and_an_empty_group_stays_unfulfilled)
{
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    Enable_condition a(1, 0);
    Enable_condition b(2, 0);
    Enable_condition_group only_a(1, {1});
    Enable_condition_group both(2, {1, 2});
    Enable_condition_group empty(3, {});
    only_a.add_condition(a);
    a.add_listener(only_a);
    both.add_condition(a);
    a.add_listener(both);
    both.add_condition(b);
    b.add_listener(both);
    auto& first = parts.add_event({.id = 7, .operation_cycle_id = 1}, cycle);
    first.set_enable_condition_group(&only_a);
    auto& second = parts.add_event({.id = 8, .operation_cycle_id = 1}, cycle);
    second.set_enable_condition_group(&both);
    auto& ignored = parts.add_event({.id = 9, .operation_cycle_id = 1}, cycle);
    ignored.set_enable_condition_group(&empty);

    EXPECT_FALSE(only_a.is_fulfilled());
    b.set_state(true);
    // The second condition is already true, so this one change fulfils both groups at once, and
    // each has one event whose monitor is asked to initialise.
    a.set_state(true);
    EXPECT_TRUE(only_a.is_fulfilled());
    EXPECT_TRUE(both.is_fulfilled());
    EXPECT_EQ(parts.monitor.reasons.size(), 2U) << "one re-enable per group that became fulfilled";
    a.set_state(false);
    EXPECT_FALSE(only_a.is_fulfilled());
    EXPECT_FALSE(both.is_fulfilled());

    // The and over no members would logically be true; this group must nevertheless count as
    // unfulfilled, so an event attached to it takes no reports.
    EXPECT_FALSE(empty.is_fulfilled());
    ignored.report_monitor_action(failed);
    EXPECT_EQ(ignored.get_uds_status_byte(), 0x50) << "a group without members never lets a report in";
}

TEST(Dem_conditions, an_empty_clear_group_never_allows_a_clear_and_no_group_always_does)
{
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& memory = parts.add_memory();
    auto& guarded = parts.add_dtc(1, 0x10, &memory);
    auto& free = parts.add_dtc(2, 0x20, &memory);
    Clear_condition_group empty(1, {});
    guarded.set_clear_condition_group(&empty);
    auto& a = parts.add_event({.id = 7, .dtc_id = 1, .operation_cycle_id = 1}, cycle, &guarded);
    auto& b = parts.add_event({.id = 8, .dtc_id = 2, .operation_cycle_id = 1}, cycle, &free);
    a.report_monitor_action(failed);
    b.report_monitor_action(failed);
    // A refused clear must leave the pending memory entry in place. The second DTC has no group at
    // all, which is the opposite case: its clear succeeds and removes the entry.
    EXPECT_FALSE(guarded.clear(false));
    EXPECT_EQ(memory.get_entry_state(&guarded), Memory_manager_dtc::entry_to_write);
    EXPECT_TRUE(free.clear(false));
    EXPECT_EQ(memory.get_entry_state(&free), Memory_manager_dtc::entry_none);
}

TEST(Dem_conditions, unfulfilled_storage_group_drops_storage_and_reinitialises_later)
{
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& memory = parts.add_memory();
    auto& dtc = parts.add_dtc(1, 0x10, &memory);
    Storage_condition condition(1, 0);
    Storage_condition_group group(1, {1});
    group.add_condition(condition);
    condition.add_listener(group);
    auto& event = parts.add_event({.id = 7, .dtc_id = 1, .operation_cycle_id = 1}, cycle, &dtc);
    event.set_storage_condition_group(&group);

    event.report_monitor_action(failed);
    // Storage conditions guard only the memory side. The byte goes to 0x2F as usual, while no
    // entry is created and the occurrence counter stays 0; the event merely remembers that a
    // report was dropped.
    EXPECT_EQ(event.get_uds_status_byte(), 0x2F) << "the status byte still changes";
    EXPECT_EQ(memory.get_entry_state(&dtc), Memory_manager_dtc::entry_none);
    EXPECT_EQ(event.get_occurrence_counter(), 0);
    EXPECT_TRUE(event.is_storage_report_dropped());
    // Fulfilling the group does not replay the dropped report. It asks the monitor to initialise,
    // with a reason distinct from the one for enable conditions, and takes back the event's mark.
    condition.set_state(true);
    EXPECT_EQ(parts.monitor.reasons, (std::vector<std::uint8_t>{init_monitor_reason::storage_reenabled}));
    EXPECT_FALSE(event.is_storage_report_dropped());
}

TEST(Dem_conditions, clear_group_decides_whether_a_dtc_may_be_cleared)
{
    Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    auto& memory = parts.add_memory();
    auto& dtc = parts.add_dtc(1, 0x10, &memory);
    Clear_condition condition(1, 0);
    Clear_condition_group group(1, {1});
    group.add_condition(condition);
    condition.add_listener(group);
    dtc.set_clear_condition_group(&group);
    auto& event = parts.add_event({.id = 7, .dtc_id = 1, .operation_cycle_id = 1}, cycle, &dtc);
    event.report_monitor_action(failed);
    ASSERT_EQ(memory.get_entry_state(&dtc), Memory_manager_dtc::entry_to_write);

    EXPECT_FALSE(dtc.clear(false));
    EXPECT_EQ(memory.get_entry_state(&dtc), Memory_manager_dtc::entry_to_write);
    // The group is evaluated at the time of the clear, so the same call that was refused above now
    // succeeds, removes the entry and returns the event to 0x50.
    condition.set_state(true);
    EXPECT_TRUE(dtc.clear(false));
    EXPECT_EQ(memory.get_entry_state(&dtc), Memory_manager_dtc::entry_none);
    EXPECT_EQ(event.get_uds_status_byte(), 0x50);
}

} // namespace
} // namespace oz::dm::dem
