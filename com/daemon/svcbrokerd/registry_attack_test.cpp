// One hostile local process (or several) against svcbrokerd's registry
// socket, svcbrokerd started as a user starts it: each row runs one attack
// while a well-behaved consumer process finds a provider through the daemon
// and calls it, and checks that the consumer is served in time, that the
// daemon's memory stays bounded, that the peers' failures do not fill the log
// and that everything they held goes once they leave.

#include <gtest/gtest.h>

#include "attack_rig.h"

namespace oz::com::svcbrokerd::test {
namespace {

// Registry interface and methods.
constexpr std::uint16_t registry = 16;
constexpr std::uint16_t connect = 0;
constexpr std::uint16_t register_service = 2;
constexpr std::uint16_t request_service_proxy = 5;
constexpr std::uint16_t subscribe_find_notification = 7;

Wire connect_frame() { return frame(registry, connect); }
Wire ids(const std::string& service, const std::string& instance) { return text(service) + text(instance); }

TEST(Registry_attack, a_well_behaved_consumer_is_served_during_each_attack_and_after_it)
{
    const Wire find_ghost = frame(registry, request_service_proxy, ids("ghost{n}", "1"));
    const std::vector<Attack_row> rows = {
        // More connections than the daemon has places, each introduced and
        // then idle as a process holds its registry connection.
        {"hold every place", attack(600, connect_frame(), 1, true, true), 1, 1},
        // A process's places, saying nothing: the opening deadline closes
        // them, and they come back.
        {"hold its places, silent", attack(8, {}, 1, true, true), 1, 8},
        // The same, a byte a second: the bytes do not extend the deadline.
        {"trickle the first message", attack(8, connect_frame(), 1, true, true, 1.0), 1, 8},
        // A find for another missing service each time, read as it is
        // answered.
        {"flood small requests", attack(4, connect_frame() + find_ghost, 0, true, true), 1, 1},
        // 20,000 find-notification subscriptions and 2,000 finds on one
        // connection that never reads what each find makes it owe.
        {"subscribe over and over, never read",
         attack(1, connect_frame() + times(frame(registry, subscribe_find_notification), 10) + find_ghost, 2000, false,
                false),
         1, 1},
        // Each connection registers the same names: past the first, every
        // one is a duplicate, and past the share every one is refused.
        {"register over and over",
         attack(4, connect_frame() + frame(registry, register_service, ids("ghost{n}", "1")), 0, true, true), 1, 0},
        // Asks for its endpoint again and again and never reads the answers.
        {"never read", attack(4, connect_frame(), 0, false, true), 1, 4},
        // Six processes, each a peer of its own holding what it may.
        {"many identities", attack(100, connect_frame(), 1, true, true), 6, 1},
    };
    for (const auto& row : rows) {
        run_attack_row(row, Attacked::registry);
    }
}

} // namespace
} // namespace oz::com::svcbrokerd::test
