#include <gtest/gtest.h>

#include "pending_call_budget.h"

namespace oz::com::bridge::ipc::test {
namespace {

TEST(Pending_call_budget, a_full_table_is_reported_once_until_it_drained_to_half)
{
    Pending_call_budget budget(4);
    for (int call = 0; call < 4; ++call) {
        ASSERT_TRUE(budget.take());
    }
    EXPECT_FALSE(budget.take());
    EXPECT_TRUE(budget.first_refusal());
    EXPECT_FALSE(budget.first_refusal());

    // One answer and one more call: still the same burst.
    budget.give_back();
    EXPECT_TRUE(budget.take());
    EXPECT_FALSE(budget.take());
    EXPECT_FALSE(budget.first_refusal());

    // Drained to half: the next refusal starts a new burst.
    budget.give_back(2);
    EXPECT_EQ(budget.in_use(), 2u);
    EXPECT_TRUE(budget.take());
    EXPECT_TRUE(budget.take());
    EXPECT_FALSE(budget.take());
    EXPECT_TRUE(budget.first_refusal());

    // Giving back more than is taken leaves nothing in use.
    budget.give_back(10);
    EXPECT_EQ(budget.in_use(), 0u);
}

} // namespace
} // namespace oz::com::bridge::ipc::test
