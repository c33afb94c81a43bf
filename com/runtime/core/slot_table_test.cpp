/*
 * Drives Slot_table through inserting, taking, searching and stopping, and pins the handle each
 * step yields. The stored strings identify the objects by their text. Expected handles follow from
 * every earlier insert and take in the same test, so a step cannot be moved or dropped on its own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "slot_table.h"

namespace {

using oz::com::Slot_table;

TEST(Slot_table_test, FreedHandlesAreReusedLowestFirst)
{
    Slot_table<std::string> table;
    EXPECT_EQ(table.insert(std::make_unique<std::string>("a")), 0u);
    EXPECT_EQ(table.insert(std::make_unique<std::string>("b")), 1u);
    EXPECT_EQ(table.insert(std::make_unique<std::string>("c")), 2u);

    EXPECT_EQ(*table.take(2), "c");
    EXPECT_EQ(*table.take(0), "a");
    // Slot 0 still exists but its pointer was already moved out; handle 7 lies past the three
    // slots. Both cases give null.
    EXPECT_EQ(table.take(0), nullptr);
    EXPECT_EQ(table.take(7), nullptr);
    // Taking empties a slot without shrinking the table, so 2 stays issued while 3 equals the
    // size.
    EXPECT_TRUE(table.issued(2));
    EXPECT_FALSE(table.issued(3));
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(3), nullptr);
    ASSERT_NE(table.find(1), nullptr);
    EXPECT_EQ(*table.find(1), "b");

    EXPECT_EQ(table.next_handle(), 0u);
    // Slots 0 and 2 are free: "d" fills 0, "e" passes over "b" to 2, and "f" finds no gap and is
    // appended as 3.
    EXPECT_EQ(table.insert(std::make_unique<std::string>("d")), 0u);
    EXPECT_EQ(table.insert(std::make_unique<std::string>("e")), 2u);
    EXPECT_EQ(table.insert(std::make_unique<std::string>("f")), 3u);
    // The slots read d, b, e, f; three of them match and the search stops at the first.
    EXPECT_EQ(*table.find_if([](const std::string& s) { return s > "c"; }), "d");
    EXPECT_EQ(table.find_if([](const std::string& s) { return s == "a"; }), nullptr);
}

TEST(Slot_table_test, InsertLastFreeTakesTheHighestFreeHandle)
{
    Slot_table<std::string> table;
    EXPECT_EQ(table.insert_last_free(std::make_unique<std::string>("a")), 0u);
    for (const char* name : {"b", "c", "d"}) {
        table.insert(std::make_unique<std::string>(name));
    }
    (void)table.take(0);
    (void)table.take(2);
    // The search runs down from slot 3, so it meets free slot 2 before 0; with both filled, the
    // third call appends slot 4.
    EXPECT_EQ(table.insert_last_free(std::make_unique<std::string>("e")), 2u);
    EXPECT_EQ(table.insert_last_free(std::make_unique<std::string>("f")), 0u);
    EXPECT_EQ(table.insert_last_free(std::make_unique<std::string>("g")), 4u);
    EXPECT_EQ(*table.find(2), "e");
}

TEST(Slot_table_test, StopAllTakesEveryObjectInHandleOrder)
{
    Slot_table<std::string> table;
    for (const char* name : {"a", "b", "c", "d"}) {
        table.insert(std::make_unique<std::string>(name));
    }
    (void)table.take(1);

    std::vector<std::string> stopped;
    table.stop_all([&](std::unique_ptr<std::string> object) {
        // Of the slots filled while stopping, the one ahead of the walk is
        // stopped too and the one behind it stays.
        if (*object == "a") {
            // Slot 0 was emptied before this callback ran, so "late" lands there, behind the walk;
            // "later" gets slot 1, which is still ahead.
            EXPECT_EQ(table.insert(std::make_unique<std::string>("late")), 0u);
            EXPECT_EQ(table.insert(std::make_unique<std::string>("later")), 1u);
        }
        stopped.push_back(*object);
    });

    EXPECT_EQ(stopped, (std::vector<std::string>{"a", "later", "c", "d"}));
    ASSERT_NE(table.find(0), nullptr);
    EXPECT_EQ(*table.find(0), "late");
    for (std::size_t handle = 1; handle < 4; ++handle) {
        EXPECT_EQ(table.find(handle), nullptr);
    }
}

} // namespace
