// The find machine on a virtual clock.

#include <gtest/gtest.h>

#include "machine_test_support.h"
#include "required_service_interface_impl.h"

namespace oz::com::bridge::someip::sd::test {
namespace {

using namespace std::chrono_literals;

// The identity and TTL are fixed to match the text that find_times expects; only the timing
// differs between tests.
Required_service_interface_config config_with(std::uint32_t initial_min, std::uint32_t initial_max,
                                              std::uint8_t repetitions, std::uint32_t base)
{
    Required_service_interface_config config;
    config.service_id = 0x4321;
    config.instance_id = 2;
    config.major_version = 3;
    config.minor_version = 7;
    config.ttl = 5;
    config.initial_delay_min = initial_min;
    config.initial_delay_max = initial_max;
    config.repetitions_max = repetitions;
    config.repetitions_base_delay = base;
    return config;
}

// One find machine with its own clock and recorder, so that each case starts at time 0.
struct Find_machine {
    explicit Find_machine(const Required_service_interface_config& config)
        : finder(required_service_interface::create_component(communication, clock.timer_factory()->create_timer(),
                                                              config))
    {}

    // Taking the messages also empties the recorder, so a call returns only the finds since the
    // previous one. Each message must hold exactly one find.
    std::vector<long long> find_times()
    {
        std::vector<long long> times;
        for (const auto& sent : communication->take()) {
            EXPECT_EQ(sent.to, "multicast");
            EXPECT_EQ(sent.entries, std::vector<std::string>{"find 4321.0002 v3.7 ttl 5"});
            times.push_back(sent.at_ms);
        }
        return times;
    }

    // The order matters: the recorder is built on the clock, and the finder on both. Destruction
    // runs the other way, so the finder and its timer go first.
    Virtual_clock clock;
    std::shared_ptr<Recording_communication> communication = std::make_shared<Recording_communication>(clock);
    std::unique_ptr<required_service_interface::Component_impl> finder;
};

TEST(Required_service_interface, finds_leave_after_the_initial_wait_and_each_repetition_then_stop)
{
    struct Case {
        const char* name;
        Required_service_interface_config config;
        std::vector<long long> finds_at;
    };
    // The draw yields the minimum here, as the 20 from the range 20 to 80 shows. With base 50 the
    // next finds follow at 20 + 50 = 70 and 70 + 100 = 170. With base 10 the gaps are 10, 20, 40
    // and 80, which gives 150 for the last.
    const std::vector<Case> cases = {
        {"no wait: one find from a zero timer", config_with(0, 0, 0, 0), {0}},
        {"the wait is drawn also with a maximum of 0", config_with(30, 0, 0, 0), {30}},
        {"two repetitions after base and 2 x base", config_with(20, 80, 2, 50), {20, 70, 170}},
        {"four repetitions", config_with(0, 0, 4, 10), {0, 10, 30, 70, 150}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Find_machine machine(test.config);
        machine.finder->start_find();
        // Even a wait of 0 goes through the timer, so nothing leaves from inside start_find.
        EXPECT_TRUE(machine.communication->sent().empty());
        EXPECT_EQ(machine.finder->state(), Machine_state::Initial_wait);
        machine.clock.advance(1h);
        EXPECT_EQ(machine.find_times(), test.finds_at);
        EXPECT_EQ(machine.finder->state(), Machine_state::Main);
        // An hour is far beyond the last repetition, and no timer may be left running in Main.
        EXPECT_EQ(machine.clock.pending(), 0u);
    }
}

TEST(Required_service_interface, found_stops_the_finds_and_stop_then_start_begins_again)
{
    // Finds would be due at 10, 110, 310 and 710 ms; service_found arrives at 110 ms and cancels
    // the last two.
    Find_machine machine(config_with(10, 10, 3, 100));
    machine.finder->start_find();
    machine.clock.advance(10ms);
    EXPECT_EQ(machine.finder->state(), Machine_state::Repetition);
    // A second start neither restarts nor adds finds.
    machine.finder->start_find();
    machine.clock.advance(100ms);
    machine.finder->service_found();
    EXPECT_EQ(machine.finder->state(), Machine_state::Main);
    machine.clock.advance(10s);
    EXPECT_EQ(machine.find_times(), (std::vector<long long>{10, 110}));

    // Found from Main or Down keeps start from doing anything until a stop.
    machine.finder->start_find();
    machine.clock.advance(1s);
    EXPECT_TRUE(machine.communication->sent().empty());
    machine.finder->stop_find();
    EXPECT_EQ(machine.finder->state(), Machine_state::Down);
    machine.finder->service_found();
    machine.finder->start_find();
    EXPECT_EQ(machine.finder->state(), Machine_state::Main);
    machine.finder->stop_find();
    machine.finder->start_find();
    machine.clock.advance(10ms);
    // The clock stood at 10 + 100 + 10000 + 1000 = 11110 ms at the restart, and the initial wait
    // adds 10.
    EXPECT_EQ(machine.find_times(), (std::vector<long long>{11120}));

    // Stopping while waiting sends nothing more.
    machine.finder->stop_find();
    machine.clock.advance(10s);
    EXPECT_TRUE(machine.communication->sent().empty());
}

// Destroyed in each phase with its timer due: the timer goes with it and
// nothing more is sent.
TEST(Required_service_interface, destroying_it_with_a_find_due_sends_nothing)
{
    // The phases are the initial wait, the moment just after the first find, and the middle of the
    // wait for the repetition due at 110 ms.
    for (const auto phase : {0ms, 10ms, 60ms}) {
        SCOPED_TRACE(phase.count());
        Find_machine machine(config_with(10, 10, 3, 100));
        machine.finder->start_find();
        machine.clock.advance(phase);
        // Discards the find already sent at 10 ms, so that the check below sees only what follows
        // the destruction.
        machine.communication->take();
        machine.finder.reset();
        machine.clock.advance(10s);
        EXPECT_TRUE(machine.communication->sent().empty());
        EXPECT_EQ(machine.clock.pending(), 0u);
    }
}

// Instance and versions are left at their defaults, which appear as ffff, 255 and 4294967295. The
// finder must pass them on without replacing them.
TEST(Required_service_interface, wildcards_go_out_unchanged)
{
    Required_service_interface_config config;
    config.service_id = 0x4321;
    config.ttl = 0xFFFFFF;
    Virtual_clock clock;
    auto communication = std::make_shared<Recording_communication>(clock);
    auto finder =
        required_service_interface::create_component(communication, clock.timer_factory()->create_timer(), config);
    finder->start_find();
    // Advancing by nothing is enough to run a timer that is due now, as the default initial delay
    // is.
    clock.advance(0ms);
    EXPECT_EQ(communication->take(),
              (std::vector<Sent>{{0, "multicast", {"find 4321.ffff v255.4294967295 ttl 16777215"}}}));
}

} // namespace
} // namespace oz::com::bridge::someip::sd::test
