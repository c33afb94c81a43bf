// The places of one listening socket: per process, per user and in all.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "peer_places.h"

namespace oz::com::service::rpc {
namespace {

oz::com::Identity posix(std::uint32_t user, std::uint32_t process)
{
    oz::com::Identity identity;
    identity.kind = oz::com::Identity::Kind::posix;
    identity.posix = {process, user, user};
    return identity;
}

// Two places per process, three per user, six in all.
TEST(Peer_places, the_processes_of_one_user_hold_its_share_together)
{
    const auto places = std::make_shared<Peer_places>(6, 2, 3);
    struct Step {
        std::uint32_t user;
        std::uint32_t process;
        bool admitted;
        const char* refusal;
    };
    const std::vector<Step> steps = {
        {1, 10, true, ""},
        {1, 10, true, ""},
        {1, 10, false, "uid 1 pid 10 holds its 2 places"},
        {1, 11, true, ""},
        {1, 11, false, "uid 1 pid 11: the processes of its user hold their 3 places"},
        // Told once per process.
        {1, 11, false, ""},
        // Told once per user too.
        {1, 12, false, ""},
        // Another user has its share whole.
        {2, 20, true, ""},
        {2, 20, true, ""},
        {2, 21, true, ""},
    };
    std::vector<std::unique_ptr<Peer_places::Place>> held;
    for (const auto& step : steps) {
        SCOPED_TRACE("uid " + std::to_string(step.user) + " pid " + std::to_string(step.process));
        auto admission = places->admit(posix(step.user, step.process));
        EXPECT_EQ(admission.place != nullptr, step.admitted);
        EXPECT_EQ(admission.refusal, step.refusal);
        if (admission.place) {
            held.push_back(std::move(admission.place));
        }
    }
    // A place given back is the user's again.
    held.erase(held.begin());
    EXPECT_NE(places->admit(posix(1, 12)).place, nullptr);
}

// Places of user 1's processes 10, 11 and 12, in that order, and of user
// 2's process 20: each closed by writing its number into `closed`, but for
// `unclosable`, which has no closer.
std::vector<std::unique_ptr<Peer_places::Place>> fill(Peer_places& places, std::vector<std::string>& closed,
                                                      std::uint32_t unclosable = 0)
{
    std::vector<std::unique_ptr<Peer_places::Place>> held;
    for (const auto& [user, process] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 10}, {1, 11}, {1, 12}, {2, 20}}) {
        auto admission = places.admit(posix(user, process));
        if (!admission.place) {
            break;
        }
        if (process != unclosable) {
            admission.place->on_evict([&closed, name = std::to_string(process)] { closed.push_back(name); });
        }
        held.push_back(std::move(admission.place));
    }
    return held;
}

// All places taken: a newcomer of another user takes the place of the
// longest-idle connection of the user holding the most, whose closer the
// caller runs; a connection without a closer is never taken.
TEST(Peer_places, a_full_socket_gives_a_newcomer_the_idlest_place_of_the_largest_user)
{
    const auto places = std::make_shared<Peer_places>(4, 2, 3);
    std::vector<std::string> closed;
    auto held = fill(*places, closed, 10);
    ASSERT_EQ(held.size(), 4u);
    // 11 came before 12 and said nothing since; 10 cannot be closed.
    held[2]->toucher()();
    auto newcomer = places->admit(posix(3, 30));
    ASSERT_NE(newcomer.place, nullptr);
    ASSERT_TRUE(newcomer.evict);
    EXPECT_EQ(newcomer.evicted, "uid=1 pid=11: all 4 places are taken, and user 3 holds fewer than user 1");
    newcomer.evict();
    EXPECT_EQ(closed, std::vector<std::string>{"11"});
    // User 2 holds one, no more than user 3 now: nothing is taken for it.
    EXPECT_EQ(places->admit(posix(2, 21)).place, nullptr);
}

// A user's share full: its newcomer process takes the place of the
// longest-idle connection of the user's process holding the most (at least
// two more), never one in use; with every place of the user in use it is
// refused.
TEST(Peer_places, a_full_share_of_a_user_gives_its_newcomer_process_the_idlest_place_of_its_largest_process)
{
    const auto places = std::make_shared<Peer_places>(16, 3, 3);
    std::vector<std::string> closed;
    std::vector<std::unique_ptr<Peer_places::Place>> held;
    for (int i = 0; i < 3; ++i) {
        auto admission = places->admit(posix(1, 10));
        ASSERT_NE(admission.place, nullptr);
        admission.place->on_evict([&closed, i] { closed.push_back("10/" + std::to_string(i)); });
        held.push_back(std::move(admission.place));
    }
    held[0]->toucher()();
    auto second = places->admit(posix(1, 11));
    ASSERT_NE(second.place, nullptr);
    ASSERT_TRUE(second.evict);
    EXPECT_EQ(second.evicted,
              "uid=1 pid=10: user 1 holds its share of 3 places, and peer uid=1 pid=10 holds the most of them");
    second.evict();
    EXPECT_EQ(closed, std::vector<std::string>{"10/1"});
    // Process 10 holds two, both in use now: nothing of its user may go.
    held[0]->in_use_marker()(true);
    held[2]->in_use_marker()(true);
    const auto third = places->admit(posix(1, 12));
    EXPECT_EQ(third.place, nullptr);
    EXPECT_EQ(third.refusal, "uid 1 pid 12: the processes of its user hold their 3 places");
}

// A connection marked in use (it holds what must not be cut) is passed
// over for the next idlest one; with every candidate in use the newcomer is
// refused, and once idle again the place may go.
TEST(Peer_places, a_place_in_use_is_never_handed_over)
{
    const auto places = std::make_shared<Peer_places>(4, 2, 3);
    std::vector<std::string> closed;
    auto held = fill(*places, closed);
    ASSERT_EQ(held.size(), 4u);
    const auto in_use = [&](std::size_t index, bool use) { held[index]->in_use_marker()(use); };
    const auto newcomer = [&](std::uint32_t user) {
        auto admission = places->admit(posix(user, user * 10));
        if (admission.evict) {
            admission.evict();
        }
        if (!admission.place) {
            return false;
        }
        held.push_back(std::move(admission.place));
        return true;
    };
    in_use(0, true);
    EXPECT_TRUE(newcomer(3));
    EXPECT_EQ(closed, std::vector<std::string>{"11"});
    in_use(2, true);
    EXPECT_FALSE(newcomer(4));
    EXPECT_EQ(closed, std::vector<std::string>{"11"});
    in_use(0, false);
    EXPECT_TRUE(newcomer(4));
    EXPECT_EQ(closed, (std::vector<std::string>{"11", "10"}));
}

} // namespace
} // namespace oz::com::service::rpc
