// The registry's shares of finds and registrations, per process, per user
// and in all, with small bounds: who is refused at which bound, and whose
// connection gives way when all together hold the most the daemon keeps.

#include <map>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_test_support.h"
#include "registry_shares.h"

namespace oz::com::registry::test {
namespace {

using Kind = Registry_shares::Kind;

// Per process 4 finds, 4 registrations, 100 name bytes; per user 6, 6,
// 150; in all 12, 12, 300.
class Shares : public ::testing::Test {
protected:
    struct Connection {
        std::unique_ptr<Registry_shares::Account> account;
        bool closed = false;
        // Another process relies on what it holds.
        bool live = false;
        // Its process has gone, its end not handled yet; ended at once then.
        bool gone = false;
        int asked_gone = 0;
        bool ended = false;
    };

    // A connection of `process` of `user`, named `name`; room is made from
    // it by giving back all it holds, as a closing port does.
    Registry_shares::Account& connect(const std::string& name, std::uint32_t user, std::uint32_t process)
    {
        auto& connection = connections[name];
        connection.account = shares->open(process_identity(user, process));
        connection.account->set_closer([&connection] {
            connection.closed = true;
            connection.account->give_back_all();
        });
        connection.account->set_in_use([&connection] { return connection.live; });
        connection.account->set_ender([&connection] {
            ++connection.asked_gone;
            if (!connection.gone) {
                return false;
            }
            connection.ended = true;
            connection.account->give_back_all();
            return true;
        });
        return *connection.account;
    }
    Registry_shares::Account& at(const std::string& name) { return *connections.at(name).account; }
    std::vector<std::string> closed() const
    {
        std::vector<std::string> names;
        for (const auto& [name, connection] : connections) {
            if (connection.closed) {
                names.push_back(name);
            }
        }
        return names;
    }
    // Takes `count` of `kind` of 10 name bytes each; how many were taken.
    int take(const std::string& name, Kind kind, int count, std::size_t bytes = 10)
    {
        int taken = 0;
        for (int i = 0; i < count; ++i) {
            taken += at(name).take(kind, bytes) ? 1 : 0;
        }
        return taken;
    }

    std::shared_ptr<Registry_shares> shares = std::make_shared<Registry_shares>(
        Registry_shares::Limits{{4, 4, 100}, {6, 6, 150}, {12, 12, 300}});
    // Destroyed before the shares' last reference from the fixture.
    std::map<std::string, Connection> connections;
};

TEST_F(Shares, each_bound_refuses_alone_and_names_itself)
{
    struct Step {
        const char* connection;
        Kind kind;
        int asked;
        std::size_t bytes;
        int taken;
        const char* refusal;
    };
    // Users 1 and 2; user 1's processes 10 (two connections) and 11.
    connect("a", 1, 10);
    connect("a2", 1, 10);
    connect("b", 1, 11);
    connect("c", 2, 20);
    const std::vector<Step> steps = {
        // Two connections of one process share its 4.
        {"a", Kind::find, 3, 10, 3, ""},
        {"a2", Kind::find, 2, 10, 1, "the process holds its share"},
        // Finds and registrations are counted apart.
        {"a2", Kind::registration, 1, 10, 1, "the process holds its share"},
        // Another process of the user: the user's 6 finds.
        {"b", Kind::find, 3, 10, 2, "the processes of its user hold their share"},
        // Another user has its share whole.
        {"c", Kind::find, 4, 10, 4, ""},
        // Name bytes: 100 per process, which holds 50 (four finds and a
        // registration of 10 each).
        {"a", Kind::registration, 1, 51, 0, "the process holds its share"},
        {"a", Kind::registration, 1, 50, 1, "the process holds its share"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.connection) + " asks " + std::to_string(step.asked));
        EXPECT_EQ(take(step.connection, step.kind, step.asked, step.bytes), step.taken);
        EXPECT_STREQ(at(step.connection).last_refusal(), step.refusal);
    }
    EXPECT_EQ(shares->held().finds, 10u);
    EXPECT_EQ(shares->held().registrations, 2u);
    EXPECT_EQ(shares->held().name_bytes, 100u + 10 + 50);
    EXPECT_TRUE(closed().empty());

    // What a connection gives back is the process's and the user's again.
    connections.erase("a");
    EXPECT_EQ(take("a2", Kind::find, 5), 3);
    EXPECT_EQ(take("b", Kind::find, 1), 0);
    connections.clear();
    EXPECT_EQ(shares->held().finds, 0u);
    EXPECT_EQ(shares->held().name_bytes, 0u);
}

// All together hold the most the daemon keeps: a newcomer's user under its
// share gets room from the user holding the most, whose connection idle the
// longest gives way; a user that holds as much as any other gets none.
TEST_F(Shares, a_full_table_makes_room_from_the_idlest_connection_of_the_largest_user)
{
    // User 1 holds 5 finds over three processes, user 2 holds 4, user 3 3.
    const std::vector<std::tuple<const char*, std::uint32_t, std::uint32_t, int>> holders = {
        {"quiet", 1, 10, 2}, {"busy", 1, 11, 2}, {"busiest", 1, 12, 1}, {"other", 2, 20, 4}, {"third", 3, 30, 3}};
    for (const auto& [name, user, process, finds] : holders) {
        connect(name, user, process);
        ASSERT_EQ(take(name, Kind::find, finds), finds) << name;
    }
    ASSERT_EQ(shares->held().finds, 12u);
    // The order of their last messages: "busy" is user 1's idlest.
    for (const char* name : {"busy", "quiet", "busiest"}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        at(name).touch();
    }
    struct Step {
        const char* connection;
        std::uint32_t user;
        std::uint32_t process;
        bool taken;
        std::vector<std::string> closed;
    };
    const std::vector<Step> steps = {
        // The largest user itself, under its share: nobody holds more.
        {"empty", 1, 13, false, {}},
        // A newcomer: user 1's idlest holding finds gives way ("empty"
        // holds none), and its two finds make room for more.
        {"newcomer", 4, 40, true, {"busy"}},
        {"other2", 2, 21, true, {"busy"}},
        // User 2 now holds 5, more than any other.
        {"other2", 2, 21, false, {"busy"}},
        // User 3 (3) is under user 2 (5): user 2's idlest gives way.
        {"third", 3, 30, true, {"busy", "other"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.connection);
        if (!connections.contains(step.connection)) {
            connect(step.connection, step.user, step.process);
        }
        EXPECT_EQ(at(step.connection).take(Kind::find, 10), step.taken);
        if (!step.taken) {
            EXPECT_STREQ(at(step.connection).last_refusal(), "all processes together hold the most the daemon keeps");
        }
        EXPECT_EQ(closed(), step.closed);
    }
    EXPECT_EQ(shares->held().finds, 9u);
}

// A connection whose holdings are live is never closed for room: the
// idlest of the others of the user holding the most gives way, then those
// of the next user; when none is left, the newcomer is refused.
TEST_F(Shares, room_is_never_made_from_live_holdings)
{
    const std::vector<std::tuple<const char*, std::uint32_t, std::uint32_t, int>> holders = {
        {"u1_idlest", 1, 10, 3}, {"u2_idlest", 2, 20, 4}, {"u1", 1, 11, 3}, {"u2", 2, 21, 1}, {"u3", 3, 30, 1}};
    for (const auto& [name, user, process, finds] : holders) {
        connect(name, user, process);
        ASSERT_EQ(take(name, Kind::find, finds), finds) << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        at(name).touch();
    }
    ASSERT_EQ(shares->held().finds, 12u);
    connections.at("u1_idlest").live = true;
    // User 1 (6) holds the most: its idlest is live, its other one goes.
    connect("newcomer", 4, 40);
    EXPECT_EQ(take("newcomer", Kind::find, 3), 3);
    EXPECT_EQ(closed(), std::vector<std::string>{"u1"});
    // Full again. User 2 (5) holds the most now, all of it live; user 1 (3)
    // holds no more than a process may: nobody gives way.
    connections.at("u2_idlest").live = true;
    connections.at("u2").live = true;
    connect("late", 5, 50);
    EXPECT_FALSE(at("late").take(Kind::find, 10));
    EXPECT_STREQ(at("late").last_refusal(), "all processes together hold the most the daemon keeps");
    EXPECT_EQ(closed(), std::vector<std::string>{"u1"});
    // Once one of them is no longer relied on, it gives way.
    connections.at("u2").live = false;
    EXPECT_TRUE(at("late").take(Kind::find, 10));
    EXPECT_EQ(closed(), (std::vector<std::string>{"u1", "u2"}));
}

// Only a user holding less than one process may is given room, and only
// from a user holding more.
TEST_F(Shares, room_is_made_only_for_a_user_under_one_process_share)
{
    connect("big", 1, 10);
    connect("big2", 1, 11);
    connect("process_share", 2, 20);
    connect("little", 3, 30);
    ASSERT_EQ(take("big", Kind::find, 4), 4);
    ASSERT_EQ(take("big2", Kind::find, 2), 2);
    ASSERT_EQ(take("process_share", Kind::find, 4), 4);
    ASSERT_EQ(take("little", Kind::find, 2), 2);
    connect("process_share2", 2, 21);
    EXPECT_FALSE(at("process_share2").take(Kind::find, 10));
    EXPECT_TRUE(closed().empty());
    EXPECT_TRUE(at("little").take(Kind::find, 10));
    EXPECT_EQ(closed(), std::vector<std::string>{"big"});
    // Users that hold no more than one process may never give way.
    connect("newcomer", 4, 40);
    EXPECT_EQ(take("newcomer", Kind::find, 3), 3);
    EXPECT_FALSE(at("little").take(Kind::find, 10));
    EXPECT_EQ(closed(), std::vector<std::string>{"big"});
}

// A user's share full: one of its processes that holds less than a quarter
// of a process's share gets room from the user's process holding the most,
// whose idlest connection that is not live gives way; a process that holds
// that much gets none, and live holdings never give way.
TEST_F(Shares, a_full_share_of_a_user_makes_room_for_its_process_holding_little)
{
    connect("hog", 1, 10);
    connect("half", 1, 11);
    ASSERT_EQ(take("hog", Kind::find, 4), 4);
    ASSERT_EQ(take("half", Kind::find, 2), 2);
    connect("newcomer", 1, 12);
    EXPECT_TRUE(at("newcomer").take(Kind::find, 10));
    EXPECT_EQ(closed(), std::vector<std::string>{"hog"});
    EXPECT_TRUE(at("hog").gave_way_to_own_user());
    // Process 10 comes back and takes what is free; the newcomer holds a
    // quarter of a process's share now, and gets no more room.
    connect("hog2", 1, 10);
    EXPECT_EQ(take("hog2", Kind::find, 4), 3);
    EXPECT_FALSE(at("newcomer").take(Kind::find, 10));
    EXPECT_STREQ(at("newcomer").last_refusal(), "the processes of its user hold their share");
    // Every holding of the user's processes holding more is live.
    connections.at("hog2").live = true;
    connections.at("half").live = true;
    connect("late", 1, 13);
    EXPECT_FALSE(at("late").take(Kind::find, 10));
    EXPECT_EQ(closed(), std::vector<std::string>{"hog"});
    connections.at("hog2").live = false;
    EXPECT_TRUE(at("late").take(Kind::find, 10));
    EXPECT_EQ(closed(), (std::vector<std::string>{"hog", "hog2"}));
    EXPECT_EQ(shares->held().finds, 4u);
}

// Name bytes full with few finds: the bytes are what is measured.
TEST_F(Shares, room_for_name_bytes_comes_from_the_user_holding_the_most_bytes)
{
    connect("long", 1, 10);
    connect("long2", 1, 11);
    connect("short", 2, 20);
    connect("short2", 2, 21);
    ASSERT_EQ(take("long", Kind::registration, 1, 100), 1);
    ASSERT_EQ(take("long2", Kind::registration, 1, 50), 1);
    ASSERT_EQ(take("short", Kind::registration, 4, 25), 4);
    ASSERT_EQ(take("short2", Kind::registration, 1, 40), 1);
    ASSERT_EQ(shares->held().name_bytes, 290u);
    // User 1 holds 150 bytes in 2 registrations, user 2 140 in 5.
    connect("newcomer", 3, 30);
    EXPECT_TRUE(at("newcomer").take(Kind::registration, 40));
    EXPECT_EQ(closed(), std::vector<std::string>{"long"});
    EXPECT_EQ(shares->held().name_bytes, 230u);
}

// Before a share refuses a take, the connections holding it whose
// processes have gone are ended, live or not, and the take asked again;
// with every holder there the old rules hold. Each asking connection has
// the holders of a share asked once per kind.
TEST_F(Shares, holdings_of_processes_that_have_gone_give_way_to_a_refused_take)
{
    struct Case {
        const char* name;
        // The share that is full: user 1's processes 10 and 11, or all.
        const char* full;
        bool gone;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"its own process's connection gone", "process", true, true},
        {"its own process's connection there", "process", false, false},
        {"its user's process gone", "user", true, true},
        {"its user's processes there", "user", false, false},
        {"another user's process gone", "all", true, true},
        {"every user's processes there", "all", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connections.clear();
        shares = std::make_shared<Registry_shares>(Registry_shares::Limits{{4, 4, 100}, {6, 6, 150}, {12, 12, 300}});
        const std::string full = c.full;
        // Process 10 of user 1 holds its share, process 11 the rest of the
        // user's; users 2 and 3 hold the rest of all, when that is full.
        // All live: no room is made from them.
        connect("holder", 1, 10);
        ASSERT_EQ(take("holder", Kind::find, 4), 4);
        connect("sibling", 1, 11);
        ASSERT_EQ(take("sibling", Kind::find, 2), 2);
        if (full == "all") {
            connect("other", 2, 20);
            ASSERT_EQ(take("other", Kind::find, 4), 4);
            connect("third", 3, 30);
            ASSERT_EQ(take("third", Kind::find, 2), 2);
        }
        for (auto& [name, connection] : connections) {
            connection.live = true;
        }
        connections.at(full == "all" ? "other" : "holder").gone = c.gone;
        connect("asking", full == "all" ? 4 : 1, full == "process" ? 10 : full == "user" ? 12 : 40);
        EXPECT_EQ(at("asking").take(Kind::find, 10), c.taken);
        for (const auto& [name, connection] : connections) {
            EXPECT_EQ(connection.ended, connection.gone) << name;
            EXPECT_LE(connection.asked_gone, 1) << name;
            EXPECT_FALSE(connection.closed) << name;
        }
        if (c.taken) {
            continue;
        }
        // Asked once: holders gone since are not asked again for this
        // connection, but for the next one that asks.
        for (auto& [name, connection] : connections) {
            connection.gone = name != "asking";
        }
        EXPECT_FALSE(at("asking").take(Kind::find, 10)) << "asked again";
        connect("next", full == "all" ? 4 : 1, full == "process" ? 10 : full == "user" ? 12 : 40);
        EXPECT_TRUE(at("next").take(Kind::find, 10));
    }
}

TEST_F(Shares, a_refusal_is_told_once_per_process_while_it_stays_connected)
{
    connect("a", 1, 10);
    connect("a2", 1, 10);
    connect("b", 1, 11);
    EXPECT_TRUE(at("a").first_refusal(Kind::find));
    EXPECT_FALSE(at("a2").first_refusal(Kind::find));
    EXPECT_TRUE(at("a2").first_refusal(Kind::registration));
    EXPECT_TRUE(at("b").first_refusal(Kind::find));
    connections.erase("a");
    EXPECT_FALSE(at("a2").first_refusal(Kind::find));
    connections.erase("a2");
    connect("a", 1, 10);
    EXPECT_TRUE(at("a").first_refusal(Kind::find));
}

} // namespace
} // namespace oz::com::registry::test
