/*
 * Tests a store that keeps, per transaction id, a request with its type, an optional element list
 * and an optional timer. One test covers replacement, enumeration and removal; the other removes
 * an entry from within the callback of that entry's own timer and waits until the timer has been
 * destroyed.
 */
#include "sfw/arrayproto/ASGArrayPendingRequests.h"

#include "nx/testing/array_bus/test_messages.h"

#include <nx/testing/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace Wexa::Zrb;
using zrb_test::GetArray;

IZRBGetArray::Ptr request(uint8_t ta)
{
    IZRBGetArray::Ptr r(new GetArray);
    r->setTransactionId(ta);
    return r;
}

// Packs id and type into one number, so id 1 with type 7 is seen as 17. Returning true ends the
// enumeration and becomes its result; the default of -2 matches no type used here, nor the -1
// reported for a missing entry.
struct Collect : ASGArrayPendingRequests::PendigRequestEnumerator {
    explicit Collect(int stopAtType = -2) : stopAt(stopAtType) {}
    bool enumerate(const IZRBGetArray::Ptr& r, int type, const ITimer::Ptr&) override
    {
        IZRBGetArray::Ptr request = r;
        seen.push_back(request->getTransactionId() * 10 + type);
        return type == stopAt;
    }
    int stopAt;
    std::vector<int> seen;
};

struct Silent : ITimerNotifier {
    void timerFired(ITimer*) override {}
};

TEST(PendingRequests, EntriesByTransactionId)
{
    ASGArrayPendingRequests store;
    Silent silent;
    EXPECT_EQ(store.getPendingRequestType(3), -1);
    EXPECT_TRUE(store.getPendingRequest(3).isNull());
    store.insertPendingRequest(request(3), 1, nullptr);
    store.insertPendingRequest(request(1), 7, new ASGArrayListData);
    store.setPendigRequestTimer(9, new TimerObj(&silent, 1000));  // no entry: nothing
    EXPECT_TRUE(store.getPendingRequestTimer(9).isNull());
    // One second is long enough for the timer to be still armed when the entry is removed further
    // down.
    ITimer::Ptr timer(new TimerObj(&silent, 1000));
    store.setPendigRequestTimer(3, timer);
    timer->retrigger(0);

    IZRBGetArray::Ptr again = request(3);
    // Reusing an id replaces the request and its type in place, so the size counts id 3 once.
    store.insertPendingRequest(again, 2, nullptr);
    EXPECT_EQ(store.getPendingRequest(3), again);
    EXPECT_EQ(store.getPendingRequestType(3), 2);
    EXPECT_EQ(store.getPendingRequestTimer(3), timer) << "a reused id keeps its timer";
    EXPECT_FALSE(store.getPendingRequestElements(1).isNull());
    EXPECT_EQ(store.size(), 2);

    Poco::SharedPtr<Collect> all(new Collect);
    EXPECT_FALSE(store.enumerate(all));
    EXPECT_EQ(all->seen, (std::vector<int>{17, 32})) << "ascending ids";
    Poco::SharedPtr<Collect> first(new Collect(7));
    EXPECT_TRUE(store.enumerate(first));
    EXPECT_EQ(first->seen, std::vector<int>{17});

    store.deletePendingRequest(3);
    EXPECT_FALSE(store.existsPendingRequest(3));
    EXPECT_FALSE(timer->isRunning()) << "a removed entry's timer is stopped";
    store.clearAll();
    EXPECT_EQ(store.size(), 0);
}

// A timer that reports its destruction.
struct CountedTimer : TimerObj {
    CountedTimer(ITimerNotifier* notifier, std::atomic<int>& gone) : TimerObj(notifier, 20), m_gone(gone) {}
    // The counter is atomic because the last reference may be dropped on a different thread from
    // the one that polls it.
    ~CountedTimer() override { ++m_gone; }
    std::atomic<int>& m_gone;
};

TEST(PendingRequests, RemovalInsideTheTimersOwnExpiry)
{
    // A give-up removes the entry from inside the expiry of its own timer
    // (a list without a worker): the timer outlives its expiry and goes with
    // the store's next call.
    ASGArrayPendingRequests store;
    std::atomic<int> gone{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool fired = false;
    // A local struct cannot use the test's local variables, so it reaches them through pointers,
    // which must be set before the timer is armed.
    struct GiveUp : ITimerNotifier {
        void timerFired(ITimer*) override
        {
            // The entry goes before the flag is set, so whoever sees the flag can rely on the
            // removal being done.
            store->deletePendingRequest(5);
            std::lock_guard lock(*mutex);
            *fired = true;
            // Notifying under the lock keeps the waiting test from leaving, and destroying the
            // condition variable, while the call is still running.
            changed->notify_all();
        }
        ASGArrayPendingRequests* store = nullptr;
        std::mutex* mutex = nullptr;
        std::condition_variable* changed = nullptr;
        bool* fired = nullptr;
    } giveUp;
    giveUp.store = &store;
    giveUp.mutex = &mutex;
    giveUp.changed = &changed;
    giveUp.fired = &fired;
    store.insertPendingRequest(request(5), 0, nullptr);
    {
        // The inner scope drops the test's own reference, leaving the timer's lifetime to the
        // store.
        ITimer::Ptr timer(new CountedTimer(&giveUp, gone));
        store.setPendigRequestTimer(5, timer);
        timer->retrigger(0);
    }
    ASSERT_TRUE(nx::testing::wait_until(mutex, changed, [&] { return fired; }));
    EXPECT_FALSE(store.existsPendingRequest(5));
    ASSERT_TRUE(nx::testing::eventually([&] {
        // Id 99 has no entry; the call only gives the store a chance to let go of the retired
        // timer. It is repeated because the expiry may still be in progress.
        store.deletePendingRequest(99);
        return gone.load() == 1;
    }));
}

}  // namespace
