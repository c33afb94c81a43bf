// One hostile local process (or several) against the inter-process socket
// of a provider process, the provider and svcbrokerd started as a user
// starts them: each row runs one attack while a well-behaved consumer
// process finds the provider and calls it, and checks that the consumer is
// served in time, that the provider's memory stays bounded, that the peers'
// failures do not fill its log and that everything they held goes once they
// leave.

#include <gtest/gtest.h>

#include "attack_rig.h"

namespace oz::com::svcbrokerd::test {
namespace {

// Inter-process interface and the consumer's first message.
constexpr std::uint16_t ipc = 17;
constexpr std::uint16_t ipc_connect = 0;
constexpr std::uint16_t no_handle = 0xFFFF;

// connect for required handle 0: the provider looks for the instance and
// answers once it is offered in the process.
Wire ipc_connect_frame(const std::string& service, const std::string& instance)
{
    return frame(ipc, ipc_connect, u16(no_handle) + u16(0) + text(service) + text(instance) + u16(0) + u32(1) + u32(0));
}

const std::string echo_service = "nx::com::tests::Echo";

TEST(Ipc_attack, a_well_behaved_consumer_is_served_during_each_attack_and_after_it)
{
    const std::vector<Attack_row> rows = {
        // More connections than a process may hold, each asking for an
        // instance the provider does not have and then waiting.
        {"hold every place", attack(600, ipc_connect_frame("ghost", "1"), 1, true, true), 1, 1},
        {"hold its places, silent", attack(4, {}, 1, true, true), 1, 4},
        {"trickle the first message", attack(4, ipc_connect_frame(echo_service, "1"), 1, true, true, 1.0), 1, 4},
        // The instance it holds, again and again, read as answered.
        {"connect over and over", attack(4, ipc_connect_frame(echo_service, "1"), 0, true, false), 1, 0},
        // Another missing instance each time for one handle.
        {"find over and over", attack(4, ipc_connect_frame("ghost{n}", "1"), 0, true, false), 1, 0},
        // The answers to its connects back up unread.
        {"never read", attack(1, ipc_connect_frame(echo_service, "1"), 0, false, true), 1, 1},
        {"many identities", attack(50, ipc_connect_frame("ghost", "1"), 1, true, true), 6, 1},
    };
    for (const auto& row : rows) {
        run_attack_row(row, Attacked::provider);
    }
}

// Processes of other users than the consumer's holding every connection to
// the provider they may: one user's processes hold a quarter of its places,
// and when several users fill them, the longest-idle connection of the user
// holding the most gives way to the consumer.
TEST(Ipc_attack, another_users_consumer_is_served_beside_one_user_and_several_that_hold_all_they_may)
{
    const auto holding = attack(4, ipc_connect_frame("ghost", "1"), 1, true, false);
    const std::vector<std::pair<Attack_row, Row_peers>> rows = {
        {{"one user's processes, every connection", holding, 65, 0}, {{4201}, 0}},
        {{"several users at once, every connection", holding, 70, 0}, {{4201, 4202, 4203, 4204, 4205}, 0}},
    };
    for (const auto& [row, peers] : rows) {
        run_attack_row(row, Attacked::provider, peers);
    }
}

// The consumer (root) is a process of the attackers' own user: one process
// holding every connection to the provider it may leaves its user's other
// processes room, and where the user's processes hold its whole share, the
// consumer takes the longest-idle connection of the one holding the most.
TEST(Ipc_attack, another_process_of_the_attackers_user_is_served_while_its_processes_hold_all_they_may)
{
    const auto holding = attack(4, ipc_connect_frame("ghost", "1"), 1, true, false);
    const std::vector<std::pair<Attack_row, Row_peers>> rows = {
        {{"one process, every connection it may", holding, 1, 0}, {}},
        // 16 x 4: the user's 64.
        {{"the user's processes, every connection", holding, 16, 0}, {}},
    };
    for (const auto& [row, peers] : rows) {
        run_attack_row(row, Attacked::provider, peers);
    }
}

// Processes of another user that connect to the provider and go, half
// asking for its instance and half saying nothing: the consumer is served
// beside them, and the provider keeps nothing of what they opened.
TEST(Ipc_attack, another_users_consumer_is_served_while_one_users_processes_connect_and_go)
{
    // Each process within its 4, the user's 64.
    run_churn_row(Attacked::provider, ipc_connect_frame(echo_service, "1"), 4, 64);
}

} // namespace
} // namespace oz::com::svcbrokerd::test
