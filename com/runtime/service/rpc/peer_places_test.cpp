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

// All places taken: a newcomer of another user takes the place of the
// longest-idle connection of the user holding the most, whose closer the
// caller runs; a connection without a closer is never taken.
TEST(Peer_places, a_full_socket_gives_a_newcomer_the_idlest_place_of_the_largest_user)
{
    const auto places = std::make_shared<Peer_places>(4, 2, 3);
    std::vector<std::string> closed;
    std::vector<std::unique_ptr<Peer_places::Place>> held;
    for (const auto& [user, process] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 10}, {1, 11}, {1, 12}, {2, 20}}) {
        auto admission = places->admit(posix(user, process));
        ASSERT_NE(admission.place, nullptr);
        const std::string name = std::to_string(process);
        if (process != 10) {
            admission.place->on_evict([&closed, name] { closed.push_back(name); });
        }
        held.push_back(std::move(admission.place));
    }
    // 11 came before 12 and said nothing since; 10 cannot be closed.
    held[2]->toucher()();
    auto newcomer = places->admit(posix(3, 30));
    ASSERT_NE(newcomer.place, nullptr);
    ASSERT_TRUE(newcomer.evict);
    EXPECT_EQ(newcomer.evicted, "uid=1 pid=11");
    newcomer.evict();
    EXPECT_EQ(closed, std::vector<std::string>{"11"});
    // User 2 holds one, no more than user 3 now: nothing is taken for it.
    EXPECT_EQ(places->admit(posix(2, 21)).place, nullptr);
}

} // namespace
} // namespace oz::com::service::rpc
