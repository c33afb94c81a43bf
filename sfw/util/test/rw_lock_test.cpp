/*
 * Checks the order in which RWLock and RecursiveRWLock admit readers and writers, the nesting
 * rules of the recursive lock, and the scoped guards over it. Ordering tests start one thread at a
 * time and go on once wait_blocked() has seen it wait, which fixes the arrival order. Threads note
 * what they got to do in an Order or an atomic flag, and the test reads that before and after it
 * gives up its own hold.
 */
#include "sfw/util/Sync/RWLock.h"
#include "sfw/util/Sync/RecursiveRWLock.h"
#include "sfw/util/Sync/ScopedRecursiveRWLock.h"

#include "blocked_thread.h"
#include "log_capture_channel.h"

#include "nx/testing/wait.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Wexa::Util::RecursiveRWLock;
using Wexa::Util::RWLock;
using namespace std::chrono_literals;

// Lists lock acquisitions in the order they happened. It needs its own mutex because readers hold
// the tested lock together and may call add() at the same moment.
struct Order {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(e);
    }
    // Returns a copy, so the caller can compare it while other threads still add entries.
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

using sfw_util_test::current_tid;
using sfw_util_test::wait_blocked;

// One scenario for both lock types: A reads, the writer waits for A, then B asks to read and must
// queue behind the writer. Once A leaves, the list must be W, B; a lock that let B join A would
// list B first.
template <class Lock>
void writerPreference()
{
    Lock lock;
    Order order;
    std::atomic<pid_t> writerTid{0}, readerTid{0};
    lock.readLock();  // reader A
    std::thread writer([&] {
        // Stored before the lock call, since the thread can't report its id once it is blocked.
        writerTid = current_tid();
        lock.writeLock();
        order.add("W");
        lock.writeUnlock();
    });
    // B may start only after this: with no writer waiting yet, B could rightly read beside A.
    // ASSERT_TRUE returns from the function it stands in, which therefore has to be void.
    ASSERT_TRUE(wait_blocked(writerTid));
    std::thread readerB([&] {
        readerTid = current_tid();
        lock.readLock();
        order.add("B");
        lock.readUnlock();
    });
    ASSERT_TRUE(wait_blocked(readerTid));
    EXPECT_TRUE(order.all().empty()) << "B overtook the waiting writer";
    lock.readUnlock();
    writer.join();
    readerB.join();
    EXPECT_EQ(order.all(), (std::vector<std::string>{"W", "B"}));
}

TEST(RWLock, AReaderNeverOvertakesAWaitingWriter)
{
    writerPreference<RWLock>();
}

TEST(RecursiveRWLock, AReaderNeverOvertakesAWaitingWriter)
{
    writerPreference<RecursiveRWLock>();
}

TEST(RWLock, WritersInArrivalOrderThenTheWaitingReadersTogether)
{
    RWLock lock;
    Order order;
    std::atomic<int> readersInside{0}, maxReadersInside{0};
    lock.readLock();
    std::vector<std::thread> threads;
    for (const char* name : {"W1", "W2"}) {
        // Lives for one pass of the loop. The thread writes it once, before blocking, and the wait
        // below keeps the pass from ending sooner.
        std::atomic<pid_t> tid{0};
        // The name is copied because the loop variable changes while the thread still waits; the
        // same holds for i below.
        threads.emplace_back([&, name] {
            tid = current_tid();
            lock.writeLock();
            order.add(name);
            // Gives the readers time to slip in after W1 if the lock let them; an R would then
            // stand before W2.
            std::this_thread::sleep_for(10ms);
            lock.writeUnlock();
        });
        ASSERT_TRUE(wait_blocked(tid));
    }
    std::atomic<pid_t> readerTids[3] = {};
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            readerTids[i] = current_tid();
            lock.readLock();
            // Counted while the read lock is held, so the peak reaches 3 only if all three readers
            // are inside at once.
            int inside = ++readersInside;
            int seen = maxReadersInside.load();
            // Raises the maximum unless another reader has stored a higher one. A failed exchange
            // reloads seen: with inside 2, losing to a reader that stored 3 ends the loop.
            while (inside > seen && !maxReadersInside.compare_exchange_weak(seen, inside)) {
            }
            order.add("R");
            // Wait (bounded) for the other readers: they were released together.
            nx::testing::eventually([&] { return maxReadersInside.load() == 3; }, 5s);
            --readersInside;
            lock.readUnlock();
        });
    }
    for (auto& tid : readerTids) {
        ASSERT_TRUE(wait_blocked(tid));
    }
    lock.readUnlock();
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(order.all(), (std::vector<std::string>{"W1", "W2", "R", "R", "R"}));
    EXPECT_EQ(maxReadersInside.load(), 3);
}

TEST(RecursiveRWLock, NestedWriteAndReadInsideWrite)
{
    RecursiveRWLock lock;
    lock.writeLock();
    lock.writeLock();
    lock.readLock();
    lock.readUnlock();
    // Takes the write depth from 2 to 1, so the other thread must still block.
    lock.writeUnlock();
    std::atomic<bool> got{false};
    std::atomic<pid_t> tid{0};
    std::thread other([&] {
        tid = current_tid();
        lock.readLock();
        got = true;
        lock.readUnlock();
    });
    ASSERT_TRUE(wait_blocked(tid));
    EXPECT_FALSE(got.load()) << "write lock freed one unlock too early";
    lock.writeUnlock();
    other.join();
    EXPECT_TRUE(got.load());
}

TEST(RecursiveRWLock, ThreeReadsNeedThreeUnlocksBeforeAWriter)
{
    RecursiveRWLock lock;
    for (int i = 0; i < 3; ++i) {
        lock.readLock();
    }
    std::atomic<bool> wrote{false};
    std::atomic<pid_t> tid{0};
    std::thread writer([&] {
        tid = current_tid();
        lock.writeLock();
        wrote = true;
        lock.writeUnlock();
    });
    ASSERT_TRUE(wait_blocked(tid));
    // Read depth goes from 3 to 1 here, and the writer is checked after each step; only the unlock
    // after the loop brings it to 0.
    for (int i = 0; i < 2; ++i) {
        lock.readUnlock();
        ASSERT_TRUE(wait_blocked(tid));
        EXPECT_FALSE(wrote.load()) << i;
    }
    lock.readUnlock();
    writer.join();
    EXPECT_TRUE(wrote.load());
}

TEST(RecursiveRWLock, WrongThreadAndFreeUnlocksAreLoggedAndIgnored)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    RecursiveRWLock lock;
    // Nothing is held, so the call only logs; the writeLock() that follows shows the lock still
    // works.
    lock.writeUnlock();
    EXPECT_EQ(log.count("Warning: writeUnlock called but no write lock is set"), 1u);

    lock.writeLock();
    unsigned long otherId = 0;
    std::thread other([&] {
        // The error message names the thread by Poco's id, so it is kept apart from the tid given
        // to wait_blocked().
        otherId = static_cast<unsigned long>(Poco::Thread::currentTid());
        // Both calls log the same error, hence the count of 2, and leave the main thread's write
        // hold as it was.
        lock.readUnlock();
        lock.writeUnlock();
    });
    // otherId is a plain variable; the join is what makes reading it afterwards well defined.
    other.join();
    EXPECT_EQ(log.count("Error: RecursiveRWLock was tried to be unlocked from non-owning thread " + std::to_string(otherId)), 2u);
    // Still held by this thread.
    std::atomic<bool> got{false};
    std::atomic<pid_t> tid{0};
    std::thread reader([&] {
        tid = current_tid();
        lock.readLock();
        got = true;
        lock.readUnlock();
    });
    ASSERT_TRUE(wait_blocked(tid));
    EXPECT_FALSE(got.load());
    lock.writeUnlock();
    reader.join();
}

TEST(RecursiveRWLock, UpgradeIsRefusedWithoutBlocking)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    RecursiveRWLock lock;
    lock.readLock();
    // Waiting for the readers to leave would include this thread's own read and never end, so the
    // lock throws. The read hold survives and is released normally below.
    EXPECT_THROW(lock.writeLock(), Poco::IllegalStateException);
    EXPECT_EQ(log.count("Error: Can not upgrade RW locks"), 1u);
    lock.readUnlock();
    lock.writeLock();  // free again
    lock.writeUnlock();
}

TEST(ScopedRecursiveRWLock, GuardsReleaseAndRefuseANullLock)
{
    Wexa::RecursiveRWLockPtr lock(new RecursiveRWLock);
    {
        // Guards are destroyed in reverse order, so the read is given back before the write around
        // it.
        Wexa::Util::ScopedRecursiveWriteLock write(lock);
        Wexa::Util::ScopedRecursiveReadLock read(*lock);  // read inside write
    }
    {
        Wexa::Util::ScopedRecursiveReadLock read(lock.get());
        // Without this early release, the write guard on the next line would be a refused upgrade
        // and throw.
        read.unlock();
        Wexa::Util::ScopedRecursiveWriteLock write(lock);  // no read held any more
    }
    // The cast selects the constructor that takes a raw pointer.
    EXPECT_THROW(Wexa::Util::ScopedRecursiveReadLock(static_cast<RecursiveRWLock*>(nullptr)), Poco::NullPointerException);
    EXPECT_THROW(Wexa::Util::ScopedRecursiveWriteLock(Wexa::RecursiveRWLockPtr()), Poco::NullPointerException);
}

// Many threads nesting reads and writes: under the thread sanitizer this
// also checks that the bookkeeping is race-free.
TEST(RecursiveRWLock, NestedUseFromManyThreadsKeepsExclusion)
{
    RecursiveRWLock lock;
    // A plain int guarded by the tested lock alone: broken exclusion could lose increments or show
    // up as a data race.
    int shared = 0;
    std::atomic<int> writersInside{0};
    std::atomic<bool> violated{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // True once in three consecutive passes, shifted by t: thread 0 writes at i = 0,
                // thread 1 at i = 2. Each thread thus writes 100 times in 300 passes, which gives
                // the 600 expected at the end.
                if ((i + t) % 3 == 0) {
                    Wexa::Util::ScopedRecursiveWriteLock outer(lock);
                    Wexa::Util::ScopedRecursiveWriteLock inner(lock);
                    if (++writersInside != 1) {
                        violated = true;
                    }
                    ++shared;
                    Wexa::Util::ScopedRecursiveReadLock read(lock);
                    // Lowered while the write lock is still held, so a reader admitted afterwards
                    // finds 0.
                    --writersInside;
                } else {
                    Wexa::Util::ScopedRecursiveReadLock outer(lock);
                    Wexa::Util::ScopedRecursiveReadLock inner(lock);
                    if (writersInside.load() != 0) {
                        violated = true;
                    }
                    // The volatile target keeps the compiler from dropping the read, which would
                    // hide an overlap with a writer from the sanitizer.
                    volatile int seen = shared;
                    (void)seen;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(violated.load());
    EXPECT_EQ(shared, 6 * 100);
}

}  // namespace
