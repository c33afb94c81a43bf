// The budget of searches through discovery: its notes of refused peers stay
// within their bound however many distinct peers are turned away.

#include "sfw/util/RefusedPeers.h"
#include "SearchBudget.h"

#include "log_capture_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using Wexa::Util::RefusedPeers;
using Wexa::ServiceRegistry::SearchBudget;

// With every search taken, ten times the bound of distinct strangers are
// turned away: the notes stay within the bound, the note of a peer with a
// search under way is kept (told once), a stranger whose note went is told
// again, and a peer let in again is told anew when next turned away.
TEST(SearchBudget, RefusedPeersAreNotedWithinABound)
{
    sfw_util_test::Framework_log_capture log;
    const auto now = SearchBudget::Clock::now();
    SearchBudget budget(2, 1, std::chrono::hours(1));
    ASSERT_TRUE(budget.admit("a", now));
    ASSERT_TRUE(budget.admit("b", now));
    EXPECT_FALSE(budget.admit("a", now));
    for (std::size_t i = 0; i < 10 * RefusedPeers::defaultBound; ++i) {
        EXPECT_FALSE(budget.admit("stranger " + std::to_string(i), now));
    }
    EXPECT_EQ(RefusedPeers::defaultBound, budget.refusedPeerCount());
    EXPECT_FALSE(budget.admit("a", now));
    EXPECT_FALSE(budget.admit("stranger 0", now));
    EXPECT_EQ(1u, log.count("Search through discovery for a refused:"));
    EXPECT_EQ(2u, log.count("Search through discovery for stranger 0 refused:"));

    const auto later = now + std::chrono::hours(2);
    EXPECT_TRUE(budget.admit("a", later));
    EXPECT_TRUE(budget.admit("b", later));
    EXPECT_FALSE(budget.admit("a", later));
    EXPECT_EQ(2u, log.count("Search through discovery for a refused:"));
}

}  // namespace
