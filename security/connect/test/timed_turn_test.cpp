// The turn of the security clients: callers are served in the order they
// came, the holder that asks again at once goes behind those waiting, and
// a caller whose deadline passes leaves the line without taking a turn.

#include "nx/security/timed_turn.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The order in which callers had the turn.
class Order {
public:
    void add(const std::string& who)
    {
        std::lock_guard lock(m_mutex);
        m_order.push_back(who);
    }
    std::vector<std::string> get()
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_order;
};

// A caller on a thread of its own that waits for the turn until `wait`
// from its start; its thread id once it runs, and whether it got the turn.
class Caller {
public:
    Caller(nx::security::Timed_turn& turn, Order& order, std::string name, std::chrono::milliseconds wait)
        : m_thread([&turn, &order, name = std::move(name), wait, this] {
              m_tid = static_cast<pid_t>(::syscall(SYS_gettid));
              if (turn.try_lock_until(Clock::now() + wait)) {
                  order.add(name);
                  turn.unlock();
                  m_result = 1;
              } else {
                  m_result = 0;
              }
          })
    {}
    ~Caller() { m_thread.join(); }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Once its thread waits in the kernel (for the turn).
    bool waits()
    {
        return nx::testing::eventually([&] { return m_tid != 0 && nx::testing::thread_sleeps(m_tid); });
    }
    // -1 while it waits, then 1 with the turn taken, 0 without.
    int result() const { return m_result; }

private:
    std::atomic<pid_t> m_tid{0};
    std::atomic<int> m_result{-1};
    std::thread m_thread;
};

TEST(Timed_turn, a_holder_that_asks_again_at_once_goes_behind_the_caller_waiting)
{
    nx::security::Timed_turn turn;
    Order order;
    ASSERT_TRUE(turn.try_lock_until(Clock::now() + 1s));
    {
        Caller other(turn, order, "other", 30s);
        ASSERT_TRUE(other.waits());
        turn.unlock();
        ASSERT_TRUE(turn.try_lock_until(Clock::now() + 30s));
        order.add("holder again");
        turn.unlock();
    }
    EXPECT_EQ(order.get(), (std::vector<std::string>{"other", "holder again"}));
}

TEST(Timed_turn, callers_are_served_as_they_came_and_one_past_its_deadline_leaves_the_line)
{
    nx::security::Timed_turn turn;
    Order order;
    turn.lock();
    {
        Caller first(turn, order, "first", 30s);
        ASSERT_TRUE(first.waits());
        Caller hasty(turn, order, "hasty", 200ms);
        ASSERT_TRUE(hasty.waits());
        Caller third(turn, order, "third", 30s);
        ASSERT_TRUE(third.waits());
        ASSERT_TRUE(nx::testing::eventually([&] { return hasty.result() != -1; }));
        EXPECT_EQ(hasty.result(), 0);
        turn.unlock();
        ASSERT_TRUE(nx::testing::eventually([&] { return third.result() != -1; }));
        EXPECT_EQ(first.result(), 1);
        EXPECT_EQ(third.result(), 1);
    }
    EXPECT_EQ(order.get(), (std::vector<std::string>{"first", "third"}));
    // Free again: taken at once, also without a wait left.
    EXPECT_TRUE(turn.try_lock_until(Clock::now()));
    turn.unlock();
}

} // namespace
