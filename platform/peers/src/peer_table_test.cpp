#include "oz/plk/peers/peer_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nx/testing/at_once.h"

namespace oz::plk::peers {
namespace {

// Users 1000, 1001 and 1002, each with a few processes.
const Peer a1{1000, 10};
const Peer a2{1000, 11};
const Peer a3{1000, 12};
const Peer b1{1001, 20};
const Peer b2{1001, 21};
const Peer c1{1002, 30};

Limits limits(std::size_t total, std::size_t per_user, std::size_t per_process)
{
    return Limits{.total = total, .per_user = per_user, .per_process = per_process};
}

// The places a test holds, by who took them, in the order taken.
class Holder {
public:
    explicit Holder(Peer_table& table) : m_table(table) {}
    Admission take(const Peer& peer)
    {
        auto admission = m_table.take(peer);
        if (admission.place) {
            m_places.push_back(std::move(*admission.place));
            admission.place.reset();
            // Still says it was admitted.
            admission.place.emplace();
        }
        return admission;
    }
    Place& last() { return m_places.back(); }
    Place& nth(std::size_t index) { return m_places.at(index); }
    void release_first_of(const Peer& peer)
    {
        const auto found = std::find_if(m_places.begin(), m_places.end(),
                                        [&](const Place& place) { return place && place.peer() == peer; });
        ASSERT_NE(found, m_places.end());
        m_places.erase(found);
    }

private:
    Peer_table& m_table;
    std::vector<Place> m_places;
};

TEST(Peer_table, a_process_a_user_and_all_hold_their_shares_and_each_refusal_is_told_once)
{
    Peer_table table(limits(8, 4, 2));
    Holder holder(table);
    using R = Refusal;
    struct Step {
        Peer peer;
        Refusal refusal;
        bool first;
    };
    const std::vector<Step> steps = {
        {a1, R::none, false},
        {a1, R::none, false},
        {a1, R::process_full, true},
        {a1, R::process_full, false},
        // A second process of the same user has a share of its own, until
        // the user's is full; each new process of that user is then told
        // no more (a fork loop writes one line).
        {a2, R::none, false},
        {a2, R::none, false},
        {a3, R::user_full, true},
        {a3, R::user_full, false},
        {b1, R::none, false},
        {b1, R::none, false},
        {b2, R::none, false},
        {b2, R::none, false},
        // Full, and no place may be handed over (none said how to close it).
        {c1, R::all_full, true},
        {c1, R::all_full, false},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        const auto admission = holder.take(step.peer);
        EXPECT_EQ(admission.refusal, step.refusal) << "step " << i << " " << step.peer.text();
        EXPECT_EQ(static_cast<bool>(admission), step.refusal == R::none) << "step " << i;
        EXPECT_EQ(admission.first, step.first) << "step " << i;
        EXPECT_FALSE(admission.evicted) << "step " << i;
    }
    EXPECT_EQ(table.held(), 8U);
    EXPECT_EQ(table.held(a1), 2U);
    EXPECT_EQ(table.held_by_user(1000), 4U);

    // A place given back makes room for the next, and a table that had room
    // tells its next filling again.
    holder.release_first_of(b1);
    EXPECT_TRUE(holder.take(c1));
    EXPECT_EQ(holder.take(c1).first, true);
    holder.release_first_of(a1);
    EXPECT_EQ(holder.take(a3).refusal, R::none);
    EXPECT_EQ(table.held_by_user(1000), 4U);

    EXPECT_EQ(describe(R::process_full, a1, table.limits()), "peer uid=1000 pid=10 holds its share of 2 places");
    EXPECT_EQ(describe(R::user_full, a1, table.limits()), "user 1000 holds its share of 4 places");
    EXPECT_EQ(describe(R::all_full, a1, table.limits()), "all 8 places are taken");
    EXPECT_EQ(quarter_shares(1000, 64).per_user, 250U);
    EXPECT_EQ(quarter_shares(1000, 300).per_process, 250U);
    EXPECT_EQ(quarter_shares(2, 1).per_user, 1U);
}

// A full table hands the longest-idle place of the user holding the most
// to a newcomer under its shares: never one in use, never one its owner
// cannot close, never between users holding alike.
TEST(Peer_table, a_full_table_hands_the_longest_idle_place_of_the_user_holding_most_to_a_newcomer)
{
    Peer_table table(limits(6, 4, 4));
    Holder holder(table);
    std::vector<std::string> closed;
    const auto closable = [&](Place& place, const std::string& name) {
        place.on_evict([&closed, name] { closed.push_back(name); });
    };
    // User 1000 holds four (the oldest in use, the next closable but
    // touched since, two closable), user 1001 two.
    ASSERT_TRUE(holder.take(a1));
    closable(holder.last(), "a1 in use");
    holder.last().set_in_use(true);
    ASSERT_TRUE(holder.take(a1));
    closable(holder.last(), "a1 touched");
    ASSERT_TRUE(holder.take(a1));
    closable(holder.last(), "a1 idle");
    ASSERT_TRUE(holder.take(a1));
    closable(holder.last(), "a1 idle later");
    ASSERT_TRUE(holder.take(b1));
    closable(holder.last(), "b1");
    ASSERT_TRUE(holder.take(b1));
    holder.nth(1).touch();

    struct Step {
        Peer peer;
        Refusal refusal;
        const char* evicted;
    };
    const std::vector<Step> steps = {
        // User 1002 holds nothing: 1000's longest idle that may go goes.
        {c1, Refusal::none, "a1 idle"},
        {c1, Refusal::none, "a1 idle later"},
        // 1000 and 1001 hold two each now, 1002 two: nobody holds two more.
        {c1, Refusal::all_full, nullptr},
        {b2, Refusal::all_full, nullptr},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        auto admission = holder.take(step.peer);
        EXPECT_EQ(admission.refusal, step.refusal) << "step " << i;
        ASSERT_EQ(static_cast<bool>(admission.evict), step.evicted != nullptr) << "step " << i;
        if (admission.evict) {
            EXPECT_EQ(admission.evicted, a1) << "step " << i;
            EXPECT_EQ(admission.evicted_first, i == 0) << "told once per user";
            admission.evict();
            ASSERT_FALSE(closed.empty());
            EXPECT_EQ(closed.back(), step.evicted) << "step " << i;
        }
    }
    EXPECT_EQ(closed.size(), 2U);
    EXPECT_EQ(table.held(), 6U);
    EXPECT_EQ(table.held_by_user(1000), 2U);
    EXPECT_TRUE(holder.nth(2).evicted());
    EXPECT_FALSE(holder.nth(0).evicted());

    // Places in use are kept: with user 1000's both in use and user 1002's
    // not closable, user 1001's goes; once 1000's is no longer in use, it
    // goes like any other.
    holder.nth(1).set_in_use(true);
    const Peer d1{1003, 40};
    auto admitted = holder.take(d1);
    ASSERT_TRUE(admitted.evict);
    EXPECT_EQ(admitted.evicted, b1);
    admitted.evict();
    EXPECT_EQ(closed.back(), "b1");
    EXPECT_EQ(holder.take(d1).refusal, Refusal::all_full);
    holder.nth(0).set_in_use(false);
    auto next = holder.take(Peer{1004, 50});
    ASSERT_TRUE(next.evict);
    next.evict();
    EXPECT_EQ(closed.back(), "a1 in use");
    // Places handed over are given back by their owners as usual.
    for (int i = 0; i < 4; ++i) {
        holder.release_first_of(a1);
    }
    EXPECT_EQ(table.held_by_user(1000), 0U);
    EXPECT_EQ(table.held(), 5U);
}

// A user's full share makes room for a newcomer process of that user: the
// longest-idle place of the user's process holding the most, at least two
// more than the newcomer, never one in use or without a closer; processes
// holding alike keep theirs. A user's second process is refused only when
// every place of its user is in use.
TEST(Peer_table, a_full_share_of_a_user_hands_the_longest_idle_place_of_its_largest_process_to_its_newcomer)
{
    Peer_table table(limits(16, 5, 5));
    Holder holder(table);
    std::vector<std::string> closed;
    const auto closable = [&](const std::string& name) {
        holder.last().on_evict([&closed, name] { closed.push_back(name); });
    };
    // a1 holds the whole share of user 1000: the oldest in use, the next
    // without a closer, then three idle ones, the first touched since.
    ASSERT_TRUE(holder.take(a1));
    closable("a1 in use");
    holder.last().set_in_use(true);
    ASSERT_TRUE(holder.take(a1));
    ASSERT_TRUE(holder.take(a1));
    closable("a1 touched");
    ASSERT_TRUE(holder.take(a1));
    closable("a1 idle");
    ASSERT_TRUE(holder.take(a1));
    closable("a1 idle later");
    holder.nth(2).touch();
    // User 1001 holds one: another user's share is no room for user 1000.
    ASSERT_TRUE(holder.take(b1));
    closable("b1");

    struct Step {
        Peer peer;
        Refusal refusal;
        const char* evicted;
        bool first;
    };
    const std::vector<Step> steps = {
        // a1 itself is at its share.
        {a1, Refusal::process_full, nullptr, true},
        // a2 holds none: a1's longest idle that may go goes, told once per
        // process whose places are taken.
        {a2, Refusal::none, "a1 idle", true},
        // a1 4, a2 1: still two more.
        {a2, Refusal::none, "a1 idle later", false},
        // a1 3, a2 2: alike, so a2 keeps to its own; a3 (none) takes from
        // a1, which holds the most.
        {a2, Refusal::user_full, nullptr, true},
        {a3, Refusal::none, "a1 touched", false},
        // a1 2 (one in use, one without a closer), a2 2 (without closers),
        // a3 1: nothing may go.
        {a3, Refusal::user_full, nullptr, false},
        {Peer{1000, 13}, Refusal::user_full, nullptr, false},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        auto admission = holder.take(step.peer);
        EXPECT_EQ(admission.refusal, step.refusal) << "step " << i;
        ASSERT_EQ(static_cast<bool>(admission.evict), step.evicted != nullptr) << "step " << i;
        if (!admission) {
            EXPECT_EQ(admission.first, step.first) << "step " << i;
            continue;
        }
        if (admission.evict) {
            EXPECT_EQ(admission.evicted, a1) << "step " << i;
            EXPECT_EQ(admission.evicted_at, Refusal::user_full) << "step " << i;
            EXPECT_EQ(admission.evicted_first, step.first) << "step " << i;
            if (i == 1) {
                EXPECT_EQ(describe_hand_over(admission, step.peer, table.limits()),
                          "user 1000 holds its share of 5 places, and peer uid=1000 pid=10 holds the most of them");
            }
            admission.evict();
            ASSERT_FALSE(closed.empty());
            EXPECT_EQ(closed.back(), step.evicted) << "step " << i;
        }
    }
    EXPECT_EQ(table.held_by_user(1000), 5U);
    EXPECT_EQ(table.held(a1), 2U);
    EXPECT_EQ(table.held(), 6U);
    EXPECT_EQ(closed, (std::vector<std::string>{"a1 idle", "a1 idle later", "a1 touched"}));

    // Once the place in use is let go, it goes like any other; a free place
    // is taken before anything is handed over.
    holder.nth(0).set_in_use(false);
    auto freed = holder.take(Peer{1000, 14});
    ASSERT_TRUE(freed.evict);
    freed.evict();
    EXPECT_EQ(closed.back(), "a1 in use");
    holder.release_first_of(a2);
    const auto free_place = holder.take(Peer{1000, 15});
    EXPECT_TRUE(free_place);
    EXPECT_FALSE(free_place.evicted);
    // A take that may only use a free place makes no room, within a user
    // or between users.
    Peer_table small(limits(4, 3, 3));
    Holder three(small);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(three.take(a1));
        three.last().on_evict([] {});
    }
    ASSERT_TRUE(three.take(b1));
    EXPECT_EQ(small.take(a2, Room::free_only).refusal, Refusal::user_full);
    EXPECT_EQ(small.take(c1, Room::free_only).refusal, Refusal::all_full);
    EXPECT_TRUE(small.take(a2).evict);
}

// A full table and a full user's share at once: the place moves within the
// user, and the total stays.
TEST(Peer_table, a_full_share_of_a_user_in_a_full_table_makes_room_within_that_user)
{
    Peer_table table(limits(4, 2, 2));
    Holder holder(table);
    for (const Peer& peer : {a1, a1, b1, b1}) {
        ASSERT_TRUE(holder.take(peer));
        holder.last().on_evict([] {});
    }
    auto admission = holder.take(a2);
    ASSERT_TRUE(admission);
    EXPECT_EQ(admission.evicted, a1);
    EXPECT_EQ(admission.evicted_at, Refusal::user_full);
    EXPECT_EQ(table.held_by_user(1001), 2U);
    EXPECT_EQ(table.held(), 4U);
    // A user holding nothing, in the full table, is given a place of a user
    // holding two more, as before.
    const auto taken = holder.take(c1);
    ASSERT_TRUE(taken.evict);
    EXPECT_EQ(taken.evicted, a1);
    EXPECT_EQ(taken.evicted_at, Refusal::all_full);
    EXPECT_EQ(describe_hand_over(taken, c1, table.limits()),
              "all 4 places are taken, and user 1002 holds fewer than user 1000");
    EXPECT_EQ(table.held(), 4U);
}

TEST(Peer_table, a_failure_is_told_once_per_process_and_processes_without_places_are_remembered_within_a_bound)
{
    std::vector<Peer> gone;
    Limits bounded = limits(1000, 1000, 10);
    bounded.remembered = 8;
    Peer_table table(bounded, [&](const Peer& peer) { gone.push_back(peer); });
    const Peer a{0, 1};
    {
        auto admission = table.take(a);
        ASSERT_TRUE(admission);
        EXPECT_TRUE(admission.place->first_failure());
        EXPECT_FALSE(table.first_failure(a));
        // Another kind is told once of its own.
        EXPECT_TRUE(table.first_failure(a, 3));
        EXPECT_FALSE(admission.place->first_failure(3));
    }
    EXPECT_EQ(gone, std::vector<Peer>{a});
    // Its last place went; coming back does not tell again.
    EXPECT_EQ(table.held(), 0U);
    {
        auto again = table.take(a);
        EXPECT_FALSE(table.first_failure(a));
    }
    // Processes without told failures leave nothing; told ones are
    // remembered, the oldest forgotten first.
    {
        auto quiet = table.take(Peer{0, 2});
    }
    EXPECT_EQ(table.records(), 1U);
    for (pid_t pid = 100; pid < 100 + 2 * static_cast<pid_t>(bounded.remembered); ++pid) {
        EXPECT_TRUE(table.first_failure(Peer{0, pid}));
    }
    EXPECT_EQ(table.records(), bounded.remembered);
    EXPECT_TRUE(table.first_failure(a)) << "forgotten after newer ones";
}

TEST(Peer_table, places_moved_given_back_on_other_threads_or_after_the_table_went_count_once)
{
    auto table = std::make_unique<Peer_table>(limits(2, 2, 2));
    auto first = table->take(a1);
    ASSERT_TRUE(first);
    Place moved = std::move(*first.place);
    Place assigned;
    assigned = std::move(moved);
    assigned = Place{};
    EXPECT_EQ(table->held(), 0U);
    auto kept = table->take(a1);
    ASSERT_TRUE(kept);
    std::thread([place = std::move(*kept.place)]() mutable { place.release(); }).join();
    EXPECT_EQ(table->held(), 0U);
    auto outliving = table->take(a1);
    table.reset();
    outliving.place.reset();
}

// Threads released together at a bound: each table admits exactly what its
// shares allow, whatever the interleaving, since check and take are one
// step. Many processes of one user stop at the user's share; processes of
// many users at the total.
TEST(Peer_table, threads_arriving_together_at_the_bound_take_no_more_than_the_shares)
{
    struct Case {
        const char* name;
        Limits limits;
        // Thread t takes for this peer.
        Peer (*peer_of_thread)(int);
        std::size_t admitted;
    };
    const std::vector<Case> cases = {
        {"one process", limits(64, 64, 5), [](int) { return a1; }, 5},
        {"processes of one user", limits(64, 7, 4),
         [](int t) {
             return Peer{1000, 100 + t};
         },
         7},
        {"users", limits(9, 4, 4),
         [](int t) {
             return Peer{static_cast<uid_t>(2000 + t), 100 + t};
         },
         9},
    };
    constexpr int threads = 32;
    for (const auto& c : cases) {
        for (int round = 0; round < 20; ++round) {
            Peer_table table(c.limits);
            std::vector<std::optional<Place>> places(threads);
            const auto problem = nx::testing::at_once(threads, [&](int t, std::string&) {
                auto admission = table.take(c.peer_of_thread(t));
                places[static_cast<std::size_t>(t)] = std::move(admission.place);
                return true;
            });
            ASSERT_EQ(problem, "") << c.name;
            const auto admitted = static_cast<std::size_t>(
                std::count_if(places.begin(), places.end(), [](const auto& place) { return place.has_value(); }));
            ASSERT_EQ(admitted, c.admitted) << c.name << ", round " << round;
            ASSERT_EQ(table.held(), c.admitted) << c.name << ", round " << round;
        }
    }
}

// Processes of one user released together at its full share, each place
// closable as soon as it is held: places move between them, and the user
// never holds more than its share nor a process more than its own.
TEST(Peer_table, threads_of_one_user_handing_places_over_at_once_keep_its_share)
{
    constexpr int threads = 32;
    for (int round = 0; round < 20; ++round) {
        Peer_table table(limits(64, 7, 4));
        std::vector<std::optional<Place>> places(threads);
        std::atomic<int> handed_over{0};
        const auto problem = nx::testing::at_once(threads, [&](int t, std::string&) {
            // Eight processes of four threads each.
            auto admission = table.take(Peer{1000, 100 + t / 4});
            if (admission.evict) {
                admission.evict();
            }
            if (admission.place) {
                admission.place->on_evict([&handed_over] { ++handed_over; });
            }
            places[static_cast<std::size_t>(t)] = std::move(admission.place);
            return true;
        });
        ASSERT_EQ(problem, "");
        const auto held_places = static_cast<int>(std::count_if(
            places.begin(), places.end(), [](const auto& place) { return place.has_value() && !place->evicted(); }));
        const auto admitted = static_cast<int>(
            std::count_if(places.begin(), places.end(), [](const auto& place) { return place.has_value(); }));
        ASSERT_EQ(held_places, 7) << "round " << round;
        ASSERT_EQ(admitted - handed_over, 7) << "round " << round;
        ASSERT_EQ(table.held(), 7U) << "round " << round;
        ASSERT_EQ(table.held_by_user(1000), 7U) << "round " << round;
        for (pid_t pid = 100; pid < 108; ++pid) {
            ASSERT_LE(table.held(Peer{1000, pid}), 4U) << "round " << round;
        }
    }
}

// What a probe answers for a holder, and how often it was asked.
struct Scripted_holder {
    enum class Answer { alive, gone, throws };
    std::atomic<Answer> answer{Answer::alive};
    std::atomic<int> asked{0};
    std::atomic<bool> closed{false};

    void give(Place& place)
    {
        place.set_probe([this] {
            ++asked;
            if (answer == Answer::throws) {
                throw std::runtime_error("cannot tell");
            }
            return answer == Answer::gone;
        });
        place.on_evict([this] { closed = true; });
    }
};

// Before a full share refuses a newcomer or hands one of its places over,
// the places holding it are asked once whether their connections ended:
// those that did no longer count, in use or not, and nothing is closed for
// them; with every holder alive the old rules hold.
TEST(Peer_table, a_full_share_whose_holders_have_gone_gives_their_places_to_a_newcomer)
{
    using A = Scripted_holder::Answer;
    struct Case {
        const char* name;
        Limits limits;
        std::vector<Peer> holders;
        // Holders that hold a registration or a session.
        bool in_use;
        std::set<std::size_t> gone;
        std::set<std::size_t> throwing;
        Peer newcomer;
        Room room;
        Refusal refusal;
        // The holder whose closer a hand-over gives; npos: none.
        std::size_t handed_over;
    };
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    const std::vector<Case> cases = {
        {"a user's share, its first process gone", limits(16, 4, 2), {a1, a1, a2, a2}, true, {0, 1}, {}, a3,
         Room::made, Refusal::none, none},
        {"a user's share, every holder alive", limits(16, 4, 2), {a1, a1, a2, a2}, true, {}, {}, a3, Room::made,
         Refusal::user_full, none},
        {"a user's share, a probe that cannot tell", limits(16, 4, 2), {a1, a1, a2, a2}, true, {}, {3}, a3,
         Room::made, Refusal::user_full, none},
        {"a process's share, one of its own gone", limits(16, 4, 2), {a1, a1}, true, {1}, {}, a1, Room::made,
         Refusal::none, none},
        {"a process's share alive", limits(16, 4, 2), {a1, a1}, true, {}, {}, a1, Room::made, Refusal::process_full,
         none},
        // Idle and closable: without the gone one, a1's longest idle would go.
        {"a full table, another user's holder gone", limits(4, 3, 3), {a1, a1, a1, b1}, false, {3}, {}, c1,
         Room::made, Refusal::none, none},
        {"a full table alive", limits(4, 3, 3), {a1, a1, a1, b1}, false, {}, {}, c1, Room::made, Refusal::none, 0},
        {"a user's share alive, handed over within", limits(16, 4, 4), {a1, a1, a1, a1}, false, {}, {}, a2,
         Room::made, Refusal::none, 0},
        {"a user's share, one gone before a hand-over", limits(16, 4, 4), {a1, a1, a1, a1}, false, {2}, {}, a2,
         Room::made, Refusal::none, none},
        {"free only, a holder gone", limits(4, 3, 3), {a1, a1, a1, b1}, true, {0}, {}, c1, Room::free_only,
         Refusal::none, none},
        {"free only, every holder alive", limits(4, 3, 3), {a1, a1, a1, b1}, false, {}, {}, c1, Room::free_only,
         Refusal::all_full, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer_table table(c.limits);
        std::vector<Scripted_holder> scripts(c.holders.size());
        std::vector<Place> places;
        for (std::size_t i = 0; i < c.holders.size(); ++i) {
            auto admission = table.take(c.holders[i]);
            ASSERT_TRUE(admission) << "holder " << i;
            places.push_back(std::move(*admission.place));
            scripts[i].give(places.back());
            places.back().set_in_use(c.in_use);
            scripts[i].answer = c.gone.contains(i) ? A::gone : c.throwing.contains(i) ? A::throws : A::alive;
        }
        auto admission = table.take(c.newcomer, c.room);
        EXPECT_EQ(admission.refusal, c.refusal);
        EXPECT_EQ(static_cast<bool>(admission), c.refusal == Refusal::none);
        ASSERT_EQ(static_cast<bool>(admission.evict), c.handed_over != none);
        if (admission.evict) {
            admission.evict();
        }
        for (std::size_t i = 0; i < places.size(); ++i) {
            EXPECT_EQ(places[i].ended(), c.gone.contains(i)) << "holder " << i;
            EXPECT_EQ(places[i].evicted(), i == c.handed_over) << "holder " << i;
            EXPECT_EQ(scripts[i].closed.load(), i == c.handed_over) << "holder " << i;
            EXPECT_LE(scripts[i].asked.load(), 1) << "holder " << i;
        }
        const std::size_t admitted = admission ? 1 : 0;
        const std::size_t moved = c.handed_over != none ? 1 : 0;
        EXPECT_EQ(table.held(), c.holders.size() - c.gone.size() - moved + admitted);
        // The gone holders' owners finish them later: nothing counts twice.
        const std::size_t held = table.held();
        for (const std::size_t i : c.gone) {
            places[i].release();
        }
        EXPECT_EQ(table.held(), held);
    }
}

// A probe is asked outside the table's lock: its place may be given back
// on another thread meanwhile (here, while it is asked), and then counts
// once, as given back.
TEST(Peer_table, a_holder_given_back_while_its_probe_is_asked_counts_once)
{
    Peer_table table(limits(16, 2, 2));
    auto first = table.take(a1);
    auto second = table.take(a1);
    ASSERT_TRUE(first && second);
    std::optional<Place> leaving = std::move(*first.place);
    leaving->set_probe([&leaving] {
        std::thread([&leaving] { leaving.reset(); }).join();
        return true;
    });
    second.place->set_probe([] { return false; });
    auto again = table.take(a1);
    EXPECT_TRUE(again);
    EXPECT_FALSE(leaving);
    EXPECT_EQ(table.held(a1), 2U);
    EXPECT_EQ(table.held(), 2U);
    EXPECT_EQ(table.take(a1).refusal, Refusal::process_full);
}

// A process that leaves its ends unread and connects again and again: the
// places found ended that its server has yet to finish stay within one
// more share; past that they count until the server gives them back.
TEST(Peer_table, places_found_ended_and_not_yet_finished_stay_within_a_share_more)
{
    Peer_table table(limits(16, 8, 2));
    const auto hold = [&](std::vector<Place>& into) {
        for (int i = 0; i < 2; ++i) {
            auto admission = table.take(a1);
            ASSERT_TRUE(admission) << "place " << i;
            into.push_back(std::move(*admission.place));
            into.back().set_probe([] { return true; });
        }
    };
    std::vector<Place> first;
    std::vector<Place> second;
    ASSERT_NO_FATAL_FAILURE(hold(first));
    ASSERT_NO_FATAL_FAILURE(hold(second));
    EXPECT_TRUE(first[0].ended() && first[1].ended());
    EXPECT_EQ(table.take(a1).refusal, Refusal::process_full);
    EXPECT_FALSE(second[0].ended() || second[1].ended());
    EXPECT_EQ(table.held(a1), 2U);
    // Its server finished the first two: the next two may end.
    first.clear();
    std::vector<Place> third;
    ASSERT_NO_FATAL_FAILURE(hold(third));
    EXPECT_TRUE(second[0].ended() && second[1].ended());
    EXPECT_EQ(table.held(), 2U);
}

// Processes of one user released together at its full share, whose holders
// have all gone: together they take exactly the room the holders left.
TEST(Peer_table, threads_arriving_together_at_a_share_of_gone_holders_take_only_its_room)
{
    constexpr int threads = 32;
    constexpr std::size_t share = 8;
    for (int round = 0; round < 20; ++round) {
        Peer_table table(limits(64, share, 2));
        std::vector<Place> holders;
        for (pid_t pid = 10; pid < 10 + static_cast<pid_t>(share / 2); ++pid) {
            for (int i = 0; i < 2; ++i) {
                auto admission = table.take(Peer{1000, pid});
                ASSERT_TRUE(admission);
                holders.push_back(std::move(*admission.place));
                holders.back().set_in_use(true);
                holders.back().set_probe([] { return true; });
            }
        }
        std::vector<std::optional<Place>> places(threads);
        const auto problem = nx::testing::at_once(threads, [&](int t, std::string&) {
            places[static_cast<std::size_t>(t)] = std::move(table.take(Peer{1000, 100 + t}).place);
            return true;
        });
        ASSERT_EQ(problem, "");
        const auto admitted = static_cast<std::size_t>(
            std::count_if(places.begin(), places.end(), [](const auto& place) { return place.has_value(); }));
        ASSERT_EQ(admitted, share) << "round " << round;
        ASSERT_EQ(table.held_by_user(1000), share) << "round " << round;
        ASSERT_TRUE(std::all_of(holders.begin(), holders.end(), [](const Place& place) { return place.ended(); }))
            << "round " << round;
        holders.clear();
        ASSERT_EQ(table.held(), share) << "round " << round;
    }
}

} // namespace
} // namespace oz::plk::peers
