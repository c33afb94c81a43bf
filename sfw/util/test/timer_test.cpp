#include "sfw/util/Time/ThreadsafeTimer.h"
#include "sfw/util/Time/TimerFixed.h"

#include "log_capture_channel.h"

#include "nx/testing/gate.h"
#include "nx/testing/wait.h"

#include <Poco/Delegate.h>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records the start time of every run; a run can take a while.
class Recording_task : public Poco::Util::TimerTask {
public:
    explicit Recording_task(std::chrono::milliseconds work = 0ms) : m_work(work) {}
    void run() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_starts.push_back(Clock::now());
        }
        if (m_work.count() > 0) {
            std::this_thread::sleep_for(m_work);  // the task's own work
        }
    }
    size_t runs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_starts.size();
    }
    std::vector<Clock::time_point> starts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_starts;
    }

private:
    std::chrono::milliseconds m_work;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_starts;
};

long msBetween(Clock::time_point a, Clock::time_point b)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

// Average gap between the starts of runs 1..n (the first start is left out).
long averageGap(const std::vector<Clock::time_point>& starts)
{
    return msBetween(starts.front(), starts.back()) / static_cast<long>(starts.size() - 1);
}

TEST(TimerFixed, FixedDelayCountsFromTheEndOfARunFixedRateFromItsStart)
{
    Poco::Util::TimerFixed timer;
    Poco::AutoPtr<Recording_task> delayed(new Recording_task(30ms));
    timer.schedule(Poco::Util::TimerTask::Ptr(delayed.get(), true), 0, 100);
    ASSERT_TRUE(nx::testing::eventually([&] { return delayed->runs() >= 5; }));
    delayed->cancel();
    const long delayGap = averageGap(delayed->starts());
    EXPECT_GE(delayGap, 128);

    Poco::Util::TimerFixed rateTimer;
    Poco::AutoPtr<Recording_task> rated(new Recording_task(30ms));
    rateTimer.scheduleAtFixedRate(Poco::Util::TimerTask::Ptr(rated.get(), true), 0, 100);
    ASSERT_TRUE(nx::testing::eventually([&] { return rated->runs() >= 5; }));
    rated->cancel();
    // A fixed rate keeps one run per interval (late runs catch up), a fixed
    // delay adds each run's 30 ms to it.
    const long rateGap = averageGap(rated->starts());
    EXPECT_GE(rateGap, 90);
    EXPECT_LT(rateGap, delayGap - 15);
}

TEST(TimerFixed, AFixedRateRunLongerThanTheIntervalIsFollowedAtOnceWithoutABurst)
{
    Poco::Util::TimerFixed timer;
    Poco::AutoPtr<Recording_task> slow(new Recording_task(250ms));
    timer.scheduleAtFixedRate(Poco::Util::TimerTask::Ptr(slow.get(), true), 0, 100);
    ASSERT_TRUE(nx::testing::eventually([&] { return slow->runs() >= 4; }));
    slow->cancel();
    const auto starts = slow->starts();
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(msBetween(starts[i - 1], starts[i]), 245) << i;  // never two runs back to back
    }
}

// Every way to give the first run (wall-clock time, monotonic clock) leads to
// repeated runs, at a fixed delay and at a fixed rate.
TEST(TimerFixed, TimeAndClockStartsRepeatAtTheirInterval)
{
    Poco::Util::TimerFixed timer(Poco::Thread::PRIO_NORMAL);
    Poco::AutoPtr<Recording_task> tasks[4] = {
        new Recording_task, new Recording_task, new Recording_task, new Recording_task};
    auto ptr = [](Poco::AutoPtr<Recording_task>& t) { return Poco::Util::TimerTask::Ptr(t.get(), true); };
    Poco::Clock soon;
    soon += 20000;
    timer.schedule(ptr(tasks[0]), Poco::Timestamp() + 20000, 20);
    timer.schedule(ptr(tasks[1]), soon, 20);
    timer.scheduleAtFixedRate(ptr(tasks[2]), Poco::Timestamp() + 20000, 20);
    timer.scheduleAtFixedRate(ptr(tasks[3]), soon, 20);
    for (auto& task : tasks) {
        ASSERT_TRUE(nx::testing::eventually([&] { return task->runs() >= 3; }));
    }
    timer.cancel(10000);
}

// A task under way held at a gate; it tells whether the gate was opened
// (rather than its wait running out).
class Held_task : public Poco::Util::TimerTask {
public:
    void run() override { m_opened = m_gate.pass(); }
    nx::testing::Gate& gate() { return m_gate; }
    bool opened() const { return m_opened; }

private:
    nx::testing::Gate m_gate;
    std::atomic<bool> m_opened{false};
};

TEST(TimerFixed, CancelZeroReturnsAtOnceAndDropsEverything)
{
    Poco::Util::TimerFixed timer;
    // Due long after the test, whatever the machine's pace: only the cancel
    // keeps them from running.
    Poco::AutoPtr<Recording_task> a(new Recording_task), b(new Recording_task);
    timer.schedule(Poco::Util::TimerTask::Ptr(a.get(), true), 60000, 50);
    timer.schedule(Poco::Util::TimerTask::Ptr(b.get(), true), Poco::Timestamp() + 60000000);
    // A task under way that only this thread lets go: a cancel that waited
    // for it would return only once its gate gave up.
    Poco::AutoPtr<Held_task> running(new Held_task);
    timer.schedule(Poco::Util::TimerTask::Ptr(running.get(), true), 0, 0);
    ASSERT_TRUE(running->gate().wait_held());
    EXPECT_FALSE(timer.cancel(0)) << "a task runs: the cancel has not taken effect yet";
    running->gate().open();
    ASSERT_TRUE(nx::testing::eventually([&] { return running->opened(); })) << "the cancel waited for the task";
    // A marker scheduled after the cancel runs; nothing before it did.
    Poco::AutoPtr<Recording_task> marker(new Recording_task);
    timer.schedule(Poco::Util::TimerTask::Ptr(marker.get(), true), 400, 0);
    ASSERT_TRUE(nx::testing::eventually([&] { return marker->runs() == 1; }));
    EXPECT_EQ(a->runs(), 0u);
    EXPECT_EQ(b->runs(), 0u);
}

TEST(TimerFixed, BoundedCancelBehindALongTaskReturnsAfterItsLimit)
{
    Poco::Util::TimerFixed timer;
    Poco::AutoPtr<Recording_task> longTask(new Recording_task(2000ms));
    Poco::AutoPtr<Recording_task> queued(new Recording_task);
    timer.schedule(Poco::Util::TimerTask::Ptr(longTask.get(), true), 0, 0);
    ASSERT_TRUE(nx::testing::eventually([&] { return longTask->runs() == 1; }));
    timer.schedule(Poco::Util::TimerTask::Ptr(queued.get(), true), 100, 0);

    const auto before = Clock::now();
    EXPECT_FALSE(timer.cancel(500)) << "not done yet";
    const long waited = msBetween(before, Clock::now());
    EXPECT_GE(waited, 490);
    EXPECT_LT(waited, 1500);

    // Scheduled after the cancel returned: the late cancel must not drop it.
    Poco::AutoPtr<Recording_task> after(new Recording_task);
    timer.schedule(Poco::Util::TimerTask::Ptr(after.get(), true), 0, 0);
    ASSERT_TRUE(nx::testing::eventually([&] { return after->runs() == 1; }));
    EXPECT_EQ(queued->runs(), 0u);  // the queue was emptied when the long task ended
}

TEST(TimerFixed, CancelFromATaskDoesNotWaitForItself)
{
    Poco::Util::TimerFixed timer;
    std::atomic<long> waited{-1};
    class Cancelling : public Poco::Util::TimerTask {
    public:
        Cancelling(Poco::Util::TimerFixed& t, std::atomic<long>& w) : timer(t), waited(w) {}
        void run() override
        {
            const auto before = Clock::now();
            done = timer.cancel(5000);
            waited = msBetween(before, Clock::now());
        }
        Poco::Util::TimerFixed& timer;
        std::atomic<long>& waited;
        std::atomic<bool> done{true};
    };
    Poco::AutoPtr<Cancelling> cancelling(new Cancelling(timer, waited));
    timer.schedule(Poco::Util::TimerTask::Ptr(cancelling.get(), true), 0, 0);
    ASSERT_TRUE(nx::testing::eventually([&] { return waited.load() >= 0; }));
    EXPECT_LT(waited.load(), 1000);
    EXPECT_FALSE(cancelling->done.load()) << "it takes effect only once the task returns";
}

// Whether the thread sleeps in the kernel (a wait, here).
bool sleeping(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

TEST(TimerFixed, TwoCancelsAtOnceBothReturnWhenTheirTasksAreDroppedAndSaySo)
{
    Poco::Util::TimerFixed timer;
    // Holds the timer thread until both cancels wait, so that both are
    // queued before either runs.
    class Gate : public Poco::Util::TimerTask {
    public:
        void run() override
        {
            entered.set();
            open.tryWait(20000);
        }
        Poco::Event entered, open;
    };
    Poco::AutoPtr<Gate> gate(new Gate);
    Poco::AutoPtr<Recording_task> queued(new Recording_task);
    timer.schedule(Poco::Util::TimerTask::Ptr(gate.get(), true), 0, 0);
    ASSERT_TRUE(gate->entered.tryWait(10000));
    const std::unique_ptr<Gate, void (*)(Gate*)> opened(gate.get(), [](Gate* g) { g->open.set(); });
    timer.schedule(Poco::Util::TimerTask::Ptr(queued.get(), true), 0, 0);

    constexpr long kLimit = 10000;
    struct Caller {
        std::atomic<pid_t> tid{0};
        std::atomic<long> waited{-1};
        std::atomic<bool> done{false};
    } callers[2];
    {
        std::vector<std::jthread> threads;
        for (auto& caller : callers) {
            threads.emplace_back([&timer, &caller] {
                caller.tid = static_cast<pid_t>(::syscall(SYS_gettid));
                const auto before = Clock::now();
                caller.done = timer.cancel(kLimit);
                caller.waited = msBetween(before, Clock::now());
            });
        }
        EXPECT_TRUE(nx::testing::eventually([&] {
            return std::all_of(std::begin(callers), std::end(callers), [](const Caller& c) {
                return c.tid.load() != 0 && (sleeping(c.tid.load()) || c.waited.load() >= 0);
            });
        }));
        gate->open.set();
    }
    for (const auto& caller : callers) {
        EXPECT_TRUE(caller.done.load());
        EXPECT_LT(caller.waited.load(), kLimit / 2) << "a cancel waited out its limit";
    }
    EXPECT_EQ(queued->runs(), 0u);
}

TEST(TimerFixed, SchedulingRefusesNullAndCancelledTasks)
{
    Poco::Util::TimerFixed timer;
    EXPECT_THROW(timer.schedule(Poco::Util::TimerTask::Ptr(), 0, 0), Poco::NullPointerException);
    Poco::AutoPtr<Recording_task> task(new Recording_task);
    task->cancel();
    try {
        timer.scheduleAtFixedRate(Poco::Util::TimerTask::Ptr(task.get(), true), 0, 10);
        FAIL() << "no exception";
    } catch (const Poco::IllegalStateException& e) {
        EXPECT_EQ(e.message(), "A cancelled task must not be rescheduled");
    }
}

TEST(TimerFixed, DestroyedWithATaskDueInAnHourReturnsPromptly)
{
    Poco::AutoPtr<Recording_task> task(new Recording_task);
    const auto before = Clock::now();
    {
        Poco::Util::TimerFixed timer;
        timer.schedule(Poco::Util::TimerTask::Ptr(task.get(), true), Poco::Timestamp() + 3600LL * 1000000);
    }
    // Only a destruction that waited for the task would come near the bound.
    EXPECT_LT(msBetween(before, Clock::now()), 30000);
    EXPECT_EQ(task->runs(), 0u);
}

// Schedule and cancel in a loop with a long delay, as a guard re-armed on
// every request does: what is dropped leaves the queue (a task lives while
// an entry holds it), whether the task was cancelled on its own or by the
// timer.
TEST(TimerFixed, ScheduleCancelLoopsWithLongDelaysKeepTheQueueShort)
{
    class Counted_task : public Poco::Util::TimerTask {
    public:
        explicit Counted_task(std::atomic<int>& alive) : m_alive(alive) { ++m_alive; }
        ~Counted_task() override { --m_alive; }
        void run() override {}

    private:
        std::atomic<int>& m_alive;
    };
    struct Case {
        const char* name;
        bool byTimer;
    };
    for (const Case& c : {Case{"TimerTask::cancel", false}, Case{"TimerFixed::cancel(0)", true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> alive{0};
        {
            Poco::Util::TimerFixed timer;
            Poco::Util::TimerTask::Ptr armed;
            for (int i = 0; i < 10000; ++i) {
                if (!armed.isNull()) {
                    if (c.byTimer) {
                        timer.cancel(0);
                    } else {
                        armed->cancel();
                    }
                }
                armed = new Counted_task(alive);
                timer.schedule(armed, 3600L * 1000, 0);
            }
            EXPECT_LE(alive.load(), 200) << "cancelled tasks still queued";
        }
        EXPECT_EQ(alive.load(), 0);
    }
}

TEST(TimerFixed, ARunStampsTheTasksLastExecution)
{
    Poco::Util::TimerFixed timer;
    Poco::AutoPtr<Recording_task> task(new Recording_task);
    const Poco::Timestamp before;
    timer.schedule(Poco::Util::TimerTask::Ptr(task.get(), true), 0, 0);
    ASSERT_TRUE(nx::testing::eventually([&] { return task->runs() == 1; }));
    EXPECT_GE(task->lastExecution(), before);
}

struct Expiries {
    std::atomic<int> count{0};
    std::atomic<Poco::Timer*> timer{nullptr};
    std::atomic<Wexa::Util::ThreadsafeTimer*> stopFromCallback{nullptr};
    void onExpired(const void*, Wexa::Util::ThreadsafeTimer::TimerEventPayload& payload)
    {
        timer = payload.timer;
        ++count;
        if (Wexa::Util::ThreadsafeTimer* timerToStop = stopFromCallback.load()) {
            timerToStop->stop();
        }
    }
};

TEST(ThreadsafeTimer, StartZeroOnlyWarnsAndWithoutDataADefaultPayloadArrives)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    Poco::Mutex mutex;
    Wexa::Util::ThreadsafeTimer timer(mutex);
    Expiries expiries;
    auto delegate = Poco::delegate(&expiries, &Expiries::onExpired);
    timer.start(0, delegate, nullptr);
    EXPECT_EQ(log.count("Warning: Timer cannot start with a startInterval of '0'"), 1u);
    timer.start(20, delegate, nullptr);
    ASSERT_TRUE(nx::testing::eventually([&] { return expiries.count.load() == 1; }));
    EXPECT_NE(expiries.timer.load(), nullptr);
    EXPECT_EQ(log.count("Debug: Timer-callback found no data, using default payload"), 1u);
}

TEST(ThreadsafeTimer, OwnDataReachesTheDelegateAndOverwriteWarnsOnce)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    struct Tagged : Wexa::Util::ThreadsafeTimer::TimerEventPayload {
        int tag = 7;
    };
    Poco::Mutex mutex;
    Wexa::Util::ThreadsafeTimer timer(mutex);
    timer.setData(new Tagged);
    timer.setData(new Tagged);
    timer.replaceData(new Tagged);
    EXPECT_EQ(log.count("Warning: Callback-data already set, overwriting"), 1u);
    std::atomic<int> tag{0};
    struct Reader {
        std::atomic<int>& tag;
        void onExpired(const void*, Wexa::Util::ThreadsafeTimer::TimerEventPayload& payload)
        {
            tag = dynamic_cast<Tagged&>(payload).tag;
        }
    } reader{tag};
    auto delegate = Poco::delegate(&reader, &Reader::onExpired);
    timer.start(10, delegate, nullptr);
    ASSERT_TRUE(nx::testing::eventually([&] { return tag.load() == 7; }));
}

TEST(ThreadsafeTimer, AfterResetNoExpiryReachesTheOldDelegates)
{
    Poco::Mutex mutex;
    Wexa::Util::ThreadsafeTimer timer(mutex);
    Expiries expiries;
    auto delegate = Poco::delegate(&expiries, &Expiries::onExpired);
    timer.start(200, delegate, nullptr);
    timer.reset();
    Expiries other;
    auto otherDelegate = Poco::delegate(&other, &Expiries::onExpired);
    timer.start(10, otherDelegate, nullptr);
    ASSERT_TRUE(nx::testing::eventually([&] { return other.count.load() == 1; }));
    EXPECT_EQ(expiries.count.load(), 0);
}

// The owner holds its mutex while the expiry is due and then stops the
// timer: the expiry waits for the mutex, the stop must neither deadlock on
// it nor let the expiry through afterwards.
TEST(ThreadsafeTimer, StopWhileTheExpiryWaitsForTheOwnersMutex)
{
    Poco::Mutex mutex;
    Wexa::Util::ThreadsafeTimer timer(mutex);
    Expiries expiries;
    auto delegate = Poco::delegate(&expiries, &Expiries::onExpired);
    {
        Poco::Mutex::ScopedLock owner(mutex);
        timer.start(1, delegate, nullptr);
        // The owner's own work, long enough for the expiry to come due and
        // wait for the mutex.
        std::this_thread::sleep_for(100ms);
        timer.stop();
    }
    // A late expiry would come at once; give it the chance to show.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(expiries.count.load(), 0);
    timer.start(1, delegate, nullptr);  // usable again (the delegate now stands twice)
    ASSERT_TRUE(nx::testing::eventually([&] { return expiries.count.load() == 2; }));
}

TEST(ThreadsafeTimer, StopFromItsOwnExpiry)
{
    Poco::Mutex mutex;
    Wexa::Util::ThreadsafeTimer timer(mutex);
    Expiries expiries;
    expiries.stopFromCallback = &timer;
    auto delegate = Poco::delegate(&expiries, &Expiries::onExpired);
    timer.start(5, delegate, nullptr);
    ASSERT_TRUE(nx::testing::eventually([&] { return expiries.count.load() == 1; }));
    expiries.stopFromCallback = nullptr;
    timer.start(5, delegate, nullptr);
    ASSERT_TRUE(nx::testing::eventually([&] { return expiries.count.load() >= 2; }));
}

// Re-armed from its own expiry, the timer fires once more, not periodically.
TEST(ThreadsafeTimer, ReArmFromItsOwnExpiryFiresOnceMore)
{
    Poco::Mutex mutex;
    Wexa::Util::ThreadsafeTimer timer(mutex);
    struct Rearm {
        Wexa::Util::ThreadsafeTimer& timer;
        Poco::AbstractDelegate<Wexa::Util::ThreadsafeTimer::TimerEventPayload>* self = nullptr;
        std::atomic<int> count{0};
        void onExpired(const void*, Wexa::Util::ThreadsafeTimer::TimerEventPayload&)
        {
            if (++count == 1) {
                timer.start(10, *self, nullptr);
            }
        }
    } rearm{timer};
    auto delegate = Poco::delegate(&rearm, &Rearm::onExpired);
    rearm.self = &delegate;
    timer.start(5, delegate, nullptr);
    // The re-arm added the delegate a second time: the second expiry
    // reaches it twice.
    ASSERT_TRUE(nx::testing::eventually([&] { return rearm.count.load() == 3; }));
    std::this_thread::sleep_for(100ms);  // ten intervals: a periodic timer would show
    EXPECT_EQ(rearm.count.load(), 3);
    timer.stop();
}

// restart() arms the kept start interval again from now, with the delegates
// and payload the timer still holds: while armed, after a stop, and from
// nothing once reset.
TEST(ThreadsafeTimer, RestartArmsTheStartIntervalAgainWithWhatTheTimerKept)
{
    Poco::Mutex mutex;
    Wexa::Util::ThreadsafeTimer timer(mutex);
    Expiries expiries;
    auto delegate = Poco::delegate(&expiries, &Expiries::onExpired);
    timer.restart();  // never started: nothing to arm
    timer.start(20, delegate, nullptr);
    timer.restart();
    ASSERT_TRUE(nx::testing::eventually([&] { return expiries.count.load() == 1; }));
    timer.start(60000, delegate, nullptr);  // the delegate now stands twice
    timer.stop();
    timer.restart();
    std::this_thread::sleep_for(100ms);  // a restart that lost the interval would fire at once
    EXPECT_EQ(expiries.count.load(), 1);
    timer.reset();
    timer.restart();
    timer.start(20, delegate, nullptr);
    timer.stop();
    timer.restart();
    ASSERT_TRUE(nx::testing::eventually([&] { return expiries.count.load() == 2; }));
    timer.stop();
}

}  // namespace
