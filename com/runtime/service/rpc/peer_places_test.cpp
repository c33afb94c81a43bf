// The places of one listening socket: per process, per user and in all.

#include <latch>
#include <memory>
#include <string>
#include <thread>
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
        {1, 12, false, "uid 1 pid 12: the processes of its user hold their 3 places"},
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

// Threads of one user's processes released together at the bound: exactly
// the user's share is admitted, whatever their order.
TEST(Peer_places, many_processes_of_one_user_asking_at_once_get_its_share_and_no_more)
{
    constexpr int asking = 32;
    const auto places = std::make_shared<Peer_places>(1000, 2, 5);
    std::latch start(asking);
    std::vector<std::unique_ptr<Peer_places::Place>> held(asking);
    std::vector<std::thread> threads;
    for (int i = 0; i < asking; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            held[static_cast<std::size_t>(i)] = places->admit(posix(7, static_cast<std::uint32_t>(100 + i))).place;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    int admitted = 0;
    for (const auto& place : held) {
        admitted += place ? 1 : 0;
    }
    EXPECT_EQ(admitted, 5);
}

} // namespace
} // namespace oz::com::service::rpc
