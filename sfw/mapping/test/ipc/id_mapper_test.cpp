/*
 * Fills a mapper that links rows to pairs of object id and item index, and checks that both lookup
 * directions stay in step. A test changes its own mapper with a further addXObjId or with
 * delXObjId and then asks through the helpers. expectRow wants a hit both ways, while expectNoRow
 * and expectNoItem want a miss in one direction each, so it takes both to show that a pair is
 * wholly gone.
 */
#include "sfw/mapping/DbObjectIdMapperImpl.h"

#include "../../../util/test/log_capture_channel.h"

#include <gtest/gtest.h>

namespace {

using Wexa::Mapping::DbObjectIdMapperImpl;

// Every direction of every pair: the row's item and the item's row.
void expectRow(const DbObjectIdMapperImpl& mapper, int64_t row, int32_t objId, uint32_t index)
{
  // The start values differ from those the tests expect, so a lookup that returns true without
  // writing its outputs fails too.
  int32_t foundObj = -1;
  uint32_t foundIndex = 99;
  // A failing ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(mapper.getObjIdItemByXObjId(row, foundObj, foundIndex)) << row;
  EXPECT_EQ(foundObj, objId);
  EXPECT_EQ(foundIndex, index);
  int64_t foundRow = -1;
  ASSERT_TRUE(mapper.getXObjIdItemByObjId(objId, index, foundRow));
  EXPECT_EQ(foundRow, row);
}

void expectNoRow(const DbObjectIdMapperImpl& mapper, int64_t row)
{
  int32_t objId = 1234;
  uint32_t index = 5678;
  EXPECT_FALSE(mapper.getObjIdItemByXObjId(row, objId, index)) << row;
  EXPECT_EQ(objId, 1234);  // outputs untouched
  EXPECT_EQ(index, 5678u);
}

void expectNoItem(const DbObjectIdMapperImpl& mapper, int32_t objId, uint32_t index)
{
  int64_t row = 4321;
  EXPECT_FALSE(mapper.getXObjIdItemByObjId(objId, index, row)) << objId << "/" << index;
  EXPECT_EQ(row, 4321);
}

TEST(DbObjectIdMapper, ARowAddedAgainLeavesItsEarlierItem)
{
  sfw_util_test::Framework_log_capture capture(Poco::Message::PRIO_ERROR);
  DbObjectIdMapperImpl mapper;
  mapper.addXObjId(5, 100, 0);
  mapper.addXObjId(7, 100, 1);
  // The message names object 5, which held the row until now; the add for object 7 still takes
  // effect.
  EXPECT_EQ(capture.count("Error: XObjectId is already defined in object to xobject map - xObjId:100 objId:5"), 1u);
  expectRow(mapper, 100, 7, 1);
  expectNoItem(mapper, 5, 0);
}

TEST(DbObjectIdMapper, AnItemGivenANewRowDropsTheOldRowsReverseEntry)
{
  DbObjectIdMapperImpl mapper;
  mapper.addXObjId(5, 100, 2);
  mapper.addXObjId(5, 200, 2);
  expectRow(mapper, 200, 5, 2);
  expectNoRow(mapper, 100);
  mapper.delXObjId(100);  // gone already: must not take the item from 200
  expectRow(mapper, 200, 5, 2);
}

TEST(DbObjectIdMapper, DeletingKeepsTheOtherItemsAndDropsAnEmptyObject)
{
  DbObjectIdMapperImpl mapper;
  mapper.addXObjId(5, 100, 0);
  mapper.addXObjId(5, 101, 1);
  mapper.addXObjId(6, 0, 0);  // row 0 is an ordinary row
  mapper.delXObjId(999);      // unknown: nothing changes
  expectRow(mapper, 100, 5, 0);
  mapper.delXObjId(100);
  expectNoRow(mapper, 100);
  expectNoItem(mapper, 5, 0);
  expectRow(mapper, 101, 5, 1);
  mapper.delXObjId(101);
  // Object 5 has no item left here; object 6 must keep its own item 0.
  expectNoItem(mapper, 5, 1);
  expectRow(mapper, 0, 6, 0);
  mapper.delXObjId(0);
  expectNoRow(mapper, 0);
}

}  // namespace
