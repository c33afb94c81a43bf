#include "sfw/db/JSONDataCache/DBData/aDBTableEntry.h"

#include <gtest/gtest.h>

namespace {

using Wexa::DBData::aDBTableEntry;
using Wexa::DBData::INVALID_DBID;

TEST(TableEntry, FirstIdSticks)
{
    aDBTableEntry fresh;
    EXPECT_EQ(INVALID_DBID, fresh.getDBID());

    aDBTableEntry row;
    row.setDBID(5);
    row.setDBID(7);
    EXPECT_EQ(5, row.getDBID());

    aDBTableEntry unset;
    unset.setDBID(INVALID_DBID);
    unset.setDBID(3);
    EXPECT_EQ(3, unset.getDBID());

    const aDBTableEntry copy(row);
    EXPECT_EQ(5, copy.getDBID());
}

}  // namespace
