#include "oz/plk/peers/peer_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace oz::plk::peers {
namespace {

TEST(Peer_table, a_peer_holds_its_share_all_hold_the_total_and_a_release_frees_a_place)
{
    Peer_table table(5, 2);
    const Peer a{1000, 10};
    const Peer b{1000, 11};
    const Peer c{1001, 10};
    using A = Peer_table::Admission;
    // One user, two processes: two peers. One process, two users: two too.
    const std::vector<std::pair<Peer, A>> steps = {
        {a, A::admitted}, {a, A::admitted}, {a, A::peer_full}, {b, A::admitted},
        {b, A::admitted}, {c, A::admitted}, {c, A::all_full},
    };
    for (const auto& [peer, expected] : steps) {
        EXPECT_EQ(table.admit(peer), expected) << peer.text();
    }
    EXPECT_EQ(table.connections(), 5U);
    table.release(a);
    EXPECT_EQ(table.admit(c), A::admitted);
    // A release of what a peer does not hold changes nothing.
    table.release(Peer{7, 7});
    EXPECT_EQ(table.connections(), 5U);
}

TEST(Peer_table, a_failure_is_logged_once_per_peer_and_gone_peers_are_remembered_within_a_bound)
{
    Peer_table table(1000, 10);
    const Peer a{0, 1};
    {
        ASSERT_EQ(table.admit(a), Peer_table::Admission::admitted);
        const Peer_hold hold(table, a);
        EXPECT_TRUE(table.first_failure(a));
        EXPECT_FALSE(table.first_failure(a));
    }
    // Its last connection went; coming back does not log again.
    EXPECT_EQ(table.connections(), 0U);
    EXPECT_EQ(table.admit(a), Peer_table::Admission::admitted);
    EXPECT_FALSE(table.first_failure(a));
    table.release(a);
    // Peers without failures leave nothing; refused ones are remembered,
    // the oldest forgotten first.
    EXPECT_EQ(table.admit(Peer{0, 2}), Peer_table::Admission::admitted);
    table.release(Peer{0, 2});
    EXPECT_EQ(table.records(), 1U);
    for (pid_t pid = 100; pid < 100 + 2 * static_cast<pid_t>(Peer_table::remembered_peers); ++pid) {
        EXPECT_TRUE(table.first_failure(Peer{0, pid}));
    }
    EXPECT_EQ(table.records(), Peer_table::remembered_peers);
    EXPECT_TRUE(table.first_failure(a)) << "forgotten after newer ones";
}

} // namespace
} // namespace oz::plk::peers
