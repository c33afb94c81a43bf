// Alive, deadline and logical supervision driven step by step with explicit
// times: every case is a script of reports and cycle steps with the status
// expected after each.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "supervision.h"

namespace ara::phm::supervision {
namespace {

// --- alive -------------------------------------------------------------------

struct Alive_step {
    int reports;         // reports before the cycle step
    bool status;         // status after the step
    std::uint32_t count; // alive indication count after the step
};

struct Alive_case {
    std::string name;
    std::uint32_t expected, max_margin, min_margin, cycle;
    std::vector<Alive_step> steps;
};

class Alive_table : public ::testing::TestWithParam<Alive_case> {};

TEST_P(Alive_table, StatusAndCountFollowTheReferenceCycles)
{
    const auto& c = GetParam();
    auto checkpoint = std::make_shared<Checkpoint>(7);
    Alive_supervision alive(c.expected, c.max_margin, c.min_margin, c.cycle, checkpoint);
    std::uint32_t cycle = 0;
    for (const auto& step : c.steps) {
        for (int i = 0; i < step.reports; ++i) {
            checkpoint->reached(1000);
        }
        alive.update_supervision_status(++cycle);
        EXPECT_EQ(alive.get_status(), step.status) << "cycle " << cycle;
        EXPECT_EQ(alive.get_alive_indication_count(), step.count) << "cycle " << cycle;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Alive_table,
    ::testing::Values(
        // 4 of 5 with margins 1 is correct and the count restarts.
        Alive_case{"WithinMargin", 5, 1, 1, 2, {{2, true, 2}, {2, true, 0}}},
        // 3 of 5 fails; the count is kept and grows in the next reference cycle.
        Alive_case{"FailureKeepsTheCount", 5, 1, 1, 2, {{2, true, 2}, {1, false, 3}, {1, false, 4}, {1, true, 0}}},
        // A failed supervision whose count reaches the expected number mid-cycle is correct again.
        Alive_case{"RecoversMidCycleWithoutReset", 5, 1, 1, 2, {{1, true, 1}, {1, false, 2}, {3, true, 5}, {0, true, 0}}},
        // Min margin above the expected count wraps: only the exact count passes.
        Alive_case{"MinMarginWraps", 2, 10, 3, 1, {{2, true, 0}, {3, false, 3}, {0, false, 3}}},
        Alive_case{"MinMarginWrapsLow", 2, 10, 3, 1, {{1, false, 1}, {1, true, 0}}},
        // A supervision cycle of 0 behaves as 1.
        Alive_case{"CycleZeroIsOne", 1, 0, 0, 0, {{1, true, 0}, {0, false, 0}, {1, true, 0}}},
        // Too many reports fail as well.
        Alive_case{"AboveMaxMargin", 2, 1, 0, 1, {{4, false, 4}}}),
    [](const auto& info) { return info.param.name; });

TEST(Alive_supervision, ResetAndForeignCheckpoints)
{
    auto checkpoint = std::make_shared<Checkpoint>(3);
    Alive_supervision alive(1, 0, 0, 1, checkpoint);
    EXPECT_EQ(alive.get_supervision_cycle(), 1U);
    EXPECT_FALSE(alive.checkpoint_reached(Checkpoint(4)));
    checkpoint->reached(1);
    checkpoint->reached(2);
    alive.update_supervision_status(1);
    EXPECT_FALSE(alive.get_status());
    alive.reset();
    EXPECT_TRUE(alive.get_status());
    EXPECT_EQ(alive.get_alive_indication_count(), 0U);
}

TEST(Checkpoint, ObserversRunInOrderAndOutliveNothing)
{
    auto checkpoint = std::make_shared<Checkpoint>(1);
    std::vector<int> calls;
    const auto first = checkpoint->add_observer([&](const Checkpoint& c) {
        EXPECT_EQ(c.get_time(), 42U);
        calls.push_back(1);
    });
    checkpoint->add_observer([&](const Checkpoint&) { calls.push_back(2); });
    checkpoint->reached(42);
    checkpoint->remove_observer(first);
    checkpoint->remove_observer(9999); // unknown: ignored
    checkpoint->reached(43);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(checkpoint->get_time(), 43U);

    // A new checkpoint carries the time it was made at; the default one has id 0.
    const auto before = monotonic_now_us();
    const Checkpoint unnamed;
    EXPECT_EQ(unnamed.get_id(), 0U);
    EXPECT_GE(unnamed.get_time(), before);
    EXPECT_LE(unnamed.get_time(), monotonic_now_us());

    // A supervision whose checkpoint is already gone is destroyed safely.
    auto alive = std::make_unique<Alive_supervision>(1, 0, 0, 1, checkpoint);
    checkpoint.reset();
    alive.reset();
}

// --- deadline ------------------------------------------------------------------

struct Deadline_event {
    char kind; // 'a' start report, 'o' stop report, 'c' cycle step at `time`
    std::uint64_t time;
    bool status;
    std::uint64_t start_time;
};

struct Deadline_case {
    std::string name;
    std::uint16_t start, stop;
    std::uint64_t maximum, minimum;
    std::vector<Deadline_event> events;
};

class Deadline_table : public ::testing::TestWithParam<Deadline_case> {};

TEST_P(Deadline_table, MeasuresBetweenStartAndStop)
{
    const auto& c = GetParam();
    std::uint64_t now = 0;
    auto start = std::make_shared<Checkpoint>(c.start);
    auto stop = c.start == c.stop ? start : std::make_shared<Checkpoint>(c.stop);
    Deadline_supervision deadline(start, stop, c.maximum, c.minimum, [&] { return now; });
    int index = 0;
    for (const auto& event : c.events) {
        now = event.time;
        if (event.kind == 'a') {
            start->reached(event.time);
        } else if (event.kind == 'o') {
            stop->reached(event.time);
        } else {
            deadline.update_supervision_status(1);
        }
        EXPECT_EQ(deadline.get_status(), event.status) << "event " << index;
        EXPECT_EQ(deadline.get_start_time(), event.start_time) << "event " << index;
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Deadline_table,
    ::testing::Values(
        Deadline_case{"InWindow", 1, 2, 500, 100, {{'a', 1000, true, 1000}, {'o', 1300, true, 0}}},
        Deadline_case{"TooEarly", 1, 2, 500, 100, {{'a', 1000, true, 1000}, {'o', 1050, false, 0}}},
        Deadline_case{"TooLate", 1, 2, 500, 100, {{'a', 1000, true, 1000}, {'o', 1600, false, 0}}},
        // A second start keeps the first measurement.
        Deadline_case{"SecondStartIgnored", 1, 2, 500, 100,
                      {{'a', 1000, true, 1000}, {'a', 1400, true, 1000}, {'o', 1550, false, 0}}},
        // A stop without a start changes nothing.
        Deadline_case{"StopWithoutStart", 1, 2, 500, 100, {{'o', 1000, true, 0}}},
        // Start equals stop: every report measures 0.
        Deadline_case{"SameCheckpointNeedsZeroMinimum", 1, 1, 500, 0, {{'a', 1000, true, 0}, {'a', 2000, true, 0}}},
        Deadline_case{"SameCheckpointFailsWithMinimum", 1, 1, 500, 1, {{'a', 1000, false, 0}}},
        // The cycle step fails a running measurement before its stop; the stop fails too.
        Deadline_case{"OverrunSeenByTheCycle", 1, 2, 500, 0,
                      {{'a', 1000, true, 1000}, {'c', 1400, true, 1000}, {'c', 1501, false, 1000},
                       {'o', 1700, false, 0}}},
        // Zero window accepts only zero.
        Deadline_case{"ZeroWindow", 1, 2, 0, 0, {{'a', 1000, true, 1000}, {'o', 1001, false, 0}}},
        // A stop report earlier than the start wraps and fails.
        Deadline_case{"StopBeforeStartWraps", 1, 2, 500, 0, {{'a', 1000, true, 1000}, {'o', 999, false, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(Deadline_supervision, ResetAndForeignCheckpoint)
{
    auto start = std::make_shared<Checkpoint>(1);
    auto stop = std::make_shared<Checkpoint>(2);
    Deadline_supervision deadline(start, stop, 10, 0);
    EXPECT_FALSE(deadline.checkpoint_reached(Checkpoint(3)));
    start->reached(100);
    stop->reached(200);
    EXPECT_FALSE(deadline.get_status());
    EXPECT_EQ(deadline.get_time_difference(), 100U);
    deadline.reset();
    EXPECT_TRUE(deadline.get_status());
    EXPECT_EQ(deadline.get_time_difference(), 0U);
}

// --- logical -------------------------------------------------------------------

struct Logical_fixture {
    std::map<std::uint16_t, std::shared_ptr<Checkpoint>> checkpoints;
    std::unique_ptr<Logical_supervision> supervision;

    std::shared_ptr<Checkpoint> get(std::uint16_t id)
    {
        auto& slot = checkpoints[id];
        if (!slot) {
            slot = std::make_shared<Checkpoint>(id);
        }
        return slot;
    }

    Logical_fixture(std::set<std::uint16_t> initial, std::set<std::uint16_t> final_ids,
                    std::vector<std::pair<std::uint16_t, std::uint16_t>> transitions)
    {
        std::vector<Transition> list;
        for (const auto& [source, destination] : transitions) {
            list.emplace_back(get(destination), get(source));
        }
        for (auto id : initial) {
            get(id);
        }
        for (auto id : final_ids) {
            get(id);
        }
        supervision = std::make_unique<Logical_supervision>(final_ids, initial, list);
    }

    void report(std::uint16_t id) { get(id)->reached(1); }
};

struct Logical_case {
    std::string name;
    std::set<std::uint16_t> initial, final_ids;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> transitions;
    std::vector<std::uint16_t> reports;
    bool status, activity;
};

class Logical_table : public ::testing::TestWithParam<Logical_case> {};

TEST_P(Logical_table, JudgesTheOrderOfReports)
{
    const auto& c = GetParam();
    Logical_fixture fixture(c.initial, c.final_ids, c.transitions);
    for (const auto id : c.reports) {
        fixture.report(id);
    }
    EXPECT_EQ(fixture.supervision->get_status(), c.status);
    EXPECT_EQ(fixture.supervision->get_activity(), c.activity);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Logical_table,
    ::testing::Values(
        Logical_case{"CorrectSequenceCloses", {1}, {3}, {{1, 2}, {2, 3}}, {1, 2, 3}, true, false},
        Logical_case{"SkippedStepFails", {1}, {3}, {{1, 2}, {2, 3}}, {1, 3}, false, true},
        Logical_case{"DestinationBeforeInitial", {1}, {3}, {{1, 2}, {2, 3}}, {2}, false, false},
        Logical_case{"TwoInitials", {1}, {3}, {{1, 2}, {2, 3}}, {1, 1}, false, true},
        Logical_case{"ClosedIncorrectReopens", {1}, {3}, {{1, 2}, {2, 3}}, {2, 1}, true, true},
        Logical_case{"OpenIncorrectRecovers", {1}, {3}, {{1, 2}, {2, 3}}, {1, 1, 2}, true, true},
        Logical_case{"FinalWhileIncorrectStaysOpen", {1}, {3}, {{1, 2}, {2, 3}}, {1, 1, 3}, false, true},
        // Initial and final at once: handled as initial only.
        Logical_case{"InitialAndFinal", {1}, {1}, {{1, 2}}, {1, 2, 1}, false, true},
        // A final checkpoint in no transition is never observed, so the sequence stays open.
        Logical_case{"UnobservedFinal", {1}, {9}, {{1, 2}}, {1, 2, 9}, true, true}),
    [](const auto& info) { return info.param.name; });

TEST(Logical_supervision, DirectReportOutsideTheGraphChangesNothing)
{
    Logical_fixture fixture({1}, {3}, {{1, 2}, {2, 3}});
    fixture.report(1);
    EXPECT_FALSE(fixture.supervision->checkpoint_reached(Checkpoint(42)));
    EXPECT_EQ(fixture.supervision->get_previous_checkpoint(), 1);
    EXPECT_TRUE(fixture.supervision->get_status());
    // The order alone decides: the supervision cycle changes nothing.
    fixture.supervision->update_supervision_status(1000);
    EXPECT_EQ(fixture.supervision->get_previous_checkpoint(), 1);
    EXPECT_TRUE(fixture.supervision->get_activity());
    EXPECT_TRUE(fixture.supervision->get_status());
    fixture.supervision->reset();
    EXPECT_FALSE(fixture.supervision->get_activity());
    EXPECT_EQ(fixture.supervision->get_previous_checkpoint(), 0);
}

TEST(Logical_supervision, ConstructionNeedsAllThreeParts)
{
    auto a = std::make_shared<Checkpoint>(1);
    auto b = std::make_shared<Checkpoint>(2);
    const std::vector<Transition> one{Transition(b, a)};
    const auto message = [](auto&& make) {
        try {
            make();
        } catch (const std::logic_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { Logical_supervision({}, {}, {}); }),
              "At least one final checkpoint is required for Logical_supervision.");
    EXPECT_EQ(message([&] { Logical_supervision({2}, {}, one); }),
              "At least one initial checkpoint is required for Logical_supervision.");
    EXPECT_EQ(message([&] { Logical_supervision({2}, {1}, {}); }),
              "At least one transition is required for Logical_supervision.");
}

} // namespace
} // namespace ara::phm::supervision
