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

// One connection per process holding as many finds and registrations as one
// process may.
constexpr int per_process = 1024;
// Every registration is answered: header, the two names, id and flag.
constexpr long long result_bytes = 10 + (4 + 12) + (4 + 1) + 2 + 1;

nx::testing::Hostile_attack holding_attack()
{
    const Wire find_and_register = frame(registry, request_service_proxy, ids("f{peer}x{n}", "1")) +
        frame(registry, register_service, ids("f{peer}x{n}", "1"));
    return attack(1, find_and_register, per_process, true, false);
}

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
        // answered: past the process's share each one is refused alone, and
        // the connection stays.
        {"flood small requests", attack(4, connect_frame() + find_ghost, 0, true, true), 1, 0},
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

// Processes of other users than the consumer's, holding every connection
// they may, or each with one connection that holds as many finds and
// registrations as one process may: one user's processes together hold
// their user's share, and when several users fill the registry, room is
// made for the consumer.
TEST(Registry_attack, another_users_consumer_is_served_beside_one_user_and_several_that_hold_all_they_may)
{
    const auto holding = holding_attack();
    const std::vector<std::pair<Attack_row, Row_peers>> rows = {
        // More processes than the registry has places for all their
        // connections: one user's processes hold a quarter of them.
        {{"one user's processes, every connection", attack(8, connect_frame(), 1, true, false), 65, 0}, {{4201}, 0}},
        {{"several users at once, every connection", attack(8, connect_frame(), 1, true, false), 70, 0},
         {{4201, 4202, 4203, 4204, 4205}, 0}},
        {{"one user's processes", holding, 16, 0}, {{4201}, per_process * result_bytes}},
        {{"several users at once", holding, 20, 0}, {{4201, 4202, 4203, 4204, 4205}, per_process * result_bytes}},
    };
    for (const auto& [row, peers] : rows) {
        run_attack_row(row, Attacked::registry, peers);
    }
}

// The consumer (root) is a process of the attackers' own user: one process
// holding every connection or every find and registration it may leaves
// its user's other processes room, and where the user's processes hold its
// whole share, the consumer's process takes the longest-idle connection of
// the one holding the most (a connection with a live registration or find
// is never taken).
TEST(Registry_attack, another_process_of_the_attackers_user_is_served_while_its_processes_hold_all_they_may)
{
    const auto holding = holding_attack();
    const std::vector<std::pair<Attack_row, Row_peers>> rows = {
        {{"one process, every connection it may", attack(8, connect_frame(), 1, true, false), 1, 0}, {}},
        // 16 x 8: the user's 128, beside the provider's own connection.
        {{"the user's processes, every connection", attack(8, connect_frame(), 1, true, false), 16, 0}, {}},
        {{"one process, every find and registration it may", holding, 1, 0}, {{}, per_process * result_bytes}},
        // 4 x 1,024 of each: the user's 4,096.
        {{"the user's processes, every find and registration", holding, 4, 0}, {{}, per_process * result_bytes}},
    };
    for (const auto& [row, peers] : rows) {
        run_attack_row(row, Attacked::registry, peers);
    }
}

// Processes of another user that connect and go, half introducing each
// connection and half saying nothing: the consumer is served beside them,
// and the daemon keeps nothing of what they opened.
TEST(Registry_attack, another_users_consumer_is_served_while_one_users_processes_connect_and_go)
{
    // Each process within its 8, the user's 128 beside the churn.
    run_churn_row(Attacked::registry, connect_frame(), 8, 128);
}

} // namespace
} // namespace oz::com::svcbrokerd::test
