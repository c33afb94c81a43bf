#include "sfw/mapping/Array/ArrayIndexManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
namespace aim_test {

using Wexa::Mapping::ArrayIndexType_t;
using Wexa::Mapping::Array::ArrayIndexManager;

std::vector<ArrayIndexType_t> indexes(ArrayIndexManager& manager, uint32_t array)
{
    auto range = manager.getBeginAndEnd(array);
    return std::vector<ArrayIndexType_t>(range.first, range.second);
}

TEST(ArrayIndexManager, HandsOutRisingIndexesAndNeverReusesARemovedOne)
{
    ArrayIndexManager manager;
    EXPECT_EQ(0u, manager.newIndex(7));
    EXPECT_EQ(1u, manager.newIndex(7));
    EXPECT_EQ(2u, manager.newIndex(7));
    EXPECT_TRUE(manager.removeIndex(7, 1));
    EXPECT_FALSE(manager.existsIndex(7, 1));
    EXPECT_EQ(3u, manager.newIndex(7));
    EXPECT_EQ((std::vector<ArrayIndexType_t>{0, 2, 3}), indexes(manager, 7));
    EXPECT_EQ((std::vector<ArrayIndexType_t>{0, 2, 3}),
              std::vector<ArrayIndexType_t>(manager.cbegin(7), manager.cend(7)));

    // Another array counts on its own.
    EXPECT_EQ(0u, manager.newIndex(8));
    EXPECT_TRUE(manager.existsIndex(8, 0));
    EXPECT_FALSE(manager.existsIndex(8, 2));
}

TEST(ArrayIndexManager, RefusesWhatIsNotThereAndChangesNothing)
{
    ArrayIndexManager manager;
    EXPECT_FALSE(manager.removeArray(3));
    EXPECT_FALSE(manager.removeIndex(3, 0));
    EXPECT_FALSE(manager.existsIndex(3, 0));
    EXPECT_TRUE(manager.cbegin(3) == manager.cend(3));
    EXPECT_TRUE(indexes(manager, 3).empty());

    manager.newIndex(3);
    EXPECT_FALSE(manager.removeIndex(3, 5));
    EXPECT_EQ((std::vector<ArrayIndexType_t>{0}), indexes(manager, 3));
    EXPECT_EQ(1u, manager.newIndex(3));
}

TEST(ArrayIndexManager, ARemovedArrayStartsAgainAtZero)
{
    ArrayIndexManager manager;
    manager.newIndex(4);
    manager.newIndex(4);
    EXPECT_TRUE(manager.removeArray(4));
    EXPECT_TRUE(manager.cbegin(4) == manager.cend(4));
    EXPECT_EQ(0u, manager.newIndex(4));
}

} // namespace aim_test
} // namespace
