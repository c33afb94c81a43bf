#include "peer_places.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace persistency {
namespace {

TEST(Peer_places, APeerHoldsItsShareAndANewcomerStillFindsAPlace)
{
    int gone = 0;
    Peer_places places(5, 2, [&gone] { ++gone; });
    const Peer first{1000, 10};
    const Peer same_user{1000, 11};
    const Peer other{1001, 10};

    std::vector<Peer_places::Place> held;
    for (int i = 0; i < 2; ++i) {
        auto place = places.take(first);
        ASSERT_TRUE(place);
        held.push_back(std::move(*place));
    }
    EXPECT_FALSE(places.take(first));
    // Told once, however often it tries again.
    EXPECT_TRUE(places.first_refusal(first));
    EXPECT_FALSE(places.first_refusal(first));
    // Another process of the same user, and another user, are peers of their own.
    auto second = places.take(same_user);
    auto third = places.take(other);
    auto fourth = places.take(other);
    ASSERT_TRUE(second && third && fourth);
    EXPECT_EQ(places.held(), 5U);
    EXPECT_EQ(places.held(first), 2U);
    // All taken: nobody gets one.
    EXPECT_FALSE(places.take(Peer{1002, 1}));
    EXPECT_TRUE(places.first_refusal(Peer{1002, 1}));
    // Each kind of failure is told once of its own.
    EXPECT_TRUE(places.first_refusal(first, 1));
    EXPECT_FALSE(places.first_refusal(first, 1));

    held.pop_back();
    EXPECT_EQ(gone, 0);
    EXPECT_TRUE(places.take(Peer{1002, 1}));
    held.clear();
    EXPECT_EQ(gone, 2); // the first peer and the newcomer's returned place
    EXPECT_EQ(places.held(first), 0U);
    third.reset();
    fourth.reset();
    EXPECT_EQ(gone, 3);
    EXPECT_EQ(places.held(), 1U);

    // A peer that held nothing meanwhile and tries again is not told again,
    // until as many other peers were told as are remembered.
    auto again = places.take(first);
    auto and_again = places.take(first);
    ASSERT_TRUE(again && and_again);
    EXPECT_FALSE(places.take(first));
    EXPECT_FALSE(places.first_refusal(first));
    for (pid_t pid = 1; pid <= static_cast<pid_t>(Peer_places::remembered_peers); ++pid) {
        EXPECT_TRUE(places.first_refusal(Peer{2000, pid}));
    }
    EXPECT_TRUE(places.first_refusal(first));
}

TEST(Peer_places, AMovedPlaceIsGivenBackOnce)
{
    Peer_places places(1, 1);
    auto place = places.take(Peer{1, 1});
    ASSERT_TRUE(place);
    Peer_places::Place moved = std::move(*place);
    place.reset();
    EXPECT_EQ(places.held(), 1U);
    Peer_places::Place assigned;
    assigned = std::move(moved);
    EXPECT_EQ(places.held(), 1U);
    assigned = Peer_places::Place{};
    EXPECT_EQ(places.held(), 0U);
    EXPECT_TRUE(places.take(Peer{2, 2}));
}

} // namespace
} // namespace persistency
