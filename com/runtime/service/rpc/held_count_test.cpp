// What an accepted connection's owner holds on it, and the mark that keeps
// its place from being handed over while it holds anything.

#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "held_count.h"
#include "nx/testing/gate.h"

namespace oz::com::service::rpc {
namespace {

// Every mark, in order.
struct Marks {
    std::function<void(bool)> mark()
    {
        return [this](bool in_use) {
            std::lock_guard lock(mutex);
            seen.push_back(in_use);
        };
    }
    std::vector<bool> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
    std::mutex mutex;
    std::vector<bool> seen;
};

TEST(Held_count, the_mark_follows_whether_anything_is_held)
{
    Held_count count;
    Marks marks;
    // Held before the mark is set: it learns the state at once.
    count.hold(1);
    count.set_mark(marks.mark());
    EXPECT_EQ(marks.taken(), std::vector<bool>{true});
    struct Step {
        bool hold;
        std::size_t count;
        std::vector<bool> marked;
        std::size_t held;
    };
    const std::vector<Step> steps = {
        {true, 2, {}, 3},
        {false, 2, {}, 1},
        {false, 5, {false}, 0},
        // Nothing left to let go of.
        {false, 1, {}, 0},
        {true, 0, {}, 0},
        {true, 1, {true}, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE((step.hold ? "hold " : "let go of ") + std::to_string(step.count));
        step.hold ? count.hold(step.count) : count.let_go(step.count);
        EXPECT_EQ(marks.taken(), step.marked);
        EXPECT_EQ(count.held(), step.held);
    }
}

// The last let_go on one thread and the next hold on another meet: the
// first marks "idle", the second "in use" while the first is still on its
// way. The mark that stays must be "in use".
TEST(Held_count, a_let_go_and_a_hold_that_meet_leave_the_connection_in_use)
{
    Held_count count;
    std::mutex mutex;
    std::vector<bool> seen;
    std::future<void> letting_go;
    nx::testing::Gate gate;
    bool held_once = false;
    count.set_mark([&](bool in_use) {
        bool wait = false;
        {
            std::lock_guard lock(mutex);
            wait = !in_use && !std::exchange(held_once, true);
        }
        if (wait) {
            gate.pass();
        }
        std::lock_guard lock(mutex);
        seen.push_back(in_use);
    });
    count.hold(1);
    letting_go = std::async(std::launch::async, [&] { count.let_go(1); });
    ASSERT_TRUE(gate.wait_held());
    count.hold(1);
    gate.open();
    letting_go.get();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back()) << "the connection reads as idle while it holds a call";
    EXPECT_EQ(count.held(), 1u);
}

} // namespace
} // namespace oz::com::service::rpc
