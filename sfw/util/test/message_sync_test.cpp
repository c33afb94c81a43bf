/*
 * Runs messages through MessageSync, a queue with one worker thread, and checks order, refusal,
 * stopping, overload events and destruction. Recorded messages write what happens to them into a
 * Journal, which the test thread polls. Most cases start from Busy_sync, whose first message holds
 * the worker, so that what is queued next stays queued until release is set. An accepted message
 * passes its reference to the queue, which processes it or not, calls destroyData() and releases
 * it; a refused one stays with its producer. Expected totals therefore often include one more for
 * the gate message.
 */
#include "sfw/util/Message/MessageSync.h"

#include "log_capture_channel.h"

#include "nx/testing/gate.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

#include <Poco/Delegate.h>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Wexa::Util::DataMessageBase;
using Wexa::Util::MessageSync;
using namespace std::chrono_literals;

// What the messages of one test did, in order.
struct Journal {
    // Guards entries only; the counters are atomic so that a test can poll them while the worker
    // runs.
    std::mutex mutex;
    std::vector<std::string> entries;
    std::atomic<int> processed{0};
    // Counts calls of destroyData(), while deleted counts destructors, that is, messages whose
    // last reference is gone. A refused message raises deleted but not destroyed.
    std::atomic<int> destroyed{0};
    std::atomic<int> deleted{0};
    void add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    // Returns a copy, so the caller can walk through it while the worker goes on adding entries.
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

class Recorded : public DataMessageBase {
public:
    Recorded(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    void processData() override
    {
        ++m_journal.processed;
        m_journal.add("process " + m_name);
    }
    void destroyData() override
    {
        ++m_journal.destroyed;
        m_journal.add("destroy " + m_name);
    }

protected:
    // Protected, since a message ends through release() and not by a plain delete; tests make them
    // with new.
    ~Recorded() override { ++m_journal.deleted; }
    Journal& m_journal;
    std::string m_name;
};

// Holds the worker inside processData until released.
class Gate : public Recorded {
public:
    // Both events are kept by reference and must outlive the message.
    Gate(Journal& journal, Poco::Event& entered, Poco::Event& release)
        : Recorded(journal, "gate"), m_entered(entered), m_release(release)
    {
    }
    void processData() override
    {
        // Recorded before entered is set, so a test that has seen entered can count the gate as
        // processed.
        Recorded::processData();
        m_entered.set();
        // A Poco event stays set until a wait takes it, so a release that comes before this wait
        // is not lost.
        m_release.wait();
    }

private:
    Poco::Event& m_entered;
    Poco::Event& m_release;
};

class Throwing : public Recorded {
public:
    using Recorded::Recorded;
    void processData() override
    {
        // Noted first, so the journal shows that the work had begun when the exception left it.
        Recorded::processData();
        throw Poco::InvalidArgumentException("bad message");
    }
};

struct Busy_sync {
    Poco::Event entered, release;  // outlive the queue, whose gate uses them
    Journal journal;
    // Declared last and so destroyed first, while the journal and the events its messages use
    // still exist.
    MessageSync sync;
    Busy_sync()
    {
        sync.start();
        EXPECT_TRUE(sync.enqueueDataMessage(new Gate(journal, entered, release), Wexa::Util::MESSAGE_PRIO_NORMAL));
        // From here on the gate is in the worker's hand and no longer in the queue. Messages added
        // later count from one, and none of them can run yet.
        EXPECT_TRUE(entered.tryWait(10000));
    }
    // Runs before the members are destroyed, so the queue's destructor does not meet a worker
    // still held in the gate. Setting the event again after a test has done so does no harm.
    ~Busy_sync() { release.set(); }
};

TEST(MessageSync, PrioritiesTenFifteenTwentyFifoWithin)
{
    Busy_sync busy;
    auto& sync = busy.sync;
    using namespace Wexa::Util;
    // Queued in mixed order, with two urgent and two normal ones, to show both the ranking and
    // first in, first out within one priority.
    ASSERT_TRUE(sync.enqueueDataMessage(new Recorded(busy.journal, "n1"), MESSAGE_PRIO_NORMAL));
    ASSERT_TRUE(sync.enqueueDataMessage(new Recorded(busy.journal, "u1"), MESSAGE_PRIO_URGENT));
    ASSERT_TRUE(sync.enqueueDataMessage(new Recorded(busy.journal, "h1"), MESSAGE_PRIO_HIGH));
    ASSERT_TRUE(sync.enqueueDataMessage(new Recorded(busy.journal, "u2"), MESSAGE_PRIO_URGENT));
    ASSERT_TRUE(sync.enqueueDataMessage(new Recorded(busy.journal, "n2"), MESSAGE_PRIO_NORMAL));
    busy.release.set();
    ASSERT_TRUE(nx::testing::eventually([&] { return busy.journal.processed.load() == 6; }));
    std::vector<std::string> processed;
    for (const auto& e : busy.journal.all()) {
        // Keeps the entries that start with "process " and cuts off those eight characters; the
        // "destroy" entries are passed over.
        if (e.rfind("process ", 0) == 0) {
            processed.push_back(e.substr(8));
        }
    }
    // The gate comes first despite its normal priority because the worker already had it before
    // the others arrived.
    EXPECT_EQ(processed, (std::vector<std::string>{"gate", "u1", "u2", "h1", "n1", "n2"}));
}

TEST(MessageSync, RefusedMessageStaysWithTheProducer)
{
    Journal journal;
    MessageSync sync;
    // The AutoPtr holds the producer's reference and get() hands over the bare pointer. This is
    // right only because the queue refuses: on acceptance the queue would own that same reference.
    Poco::AutoPtr<Recorded> before(new Recorded(journal, "before"));
    EXPECT_FALSE(sync.enqueueDataMessage(before.get(), Wexa::Util::MESSAGE_PRIO_NORMAL));
    sync.start();
    sync.stop();
    Poco::AutoPtr<Recorded> after(new Recorded(journal, "after"));
    EXPECT_FALSE(sync.enqueueDataMessage(after.get(), Wexa::Util::MESSAGE_PRIO_NORMAL));
    // Still one: the refusal neither added a reference nor released the producer's.
    EXPECT_EQ(before->referenceCount(), 1);
    EXPECT_EQ(journal.deleted.load(), 0);
    // Cleaning up through destroyData() is the queue's part for messages it took, so it is not
    // called for refused ones.
    EXPECT_EQ(journal.destroyed.load(), 0);
}

TEST(MessageSync, StopWithFiveQueuedDestroysAllProcessesNone)
{
    Busy_sync busy;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(busy.sync.enqueueDataMessage(new Recorded(busy.journal, "q" + std::to_string(i)),
                                                 Wexa::Util::MESSAGE_PRIO_NORMAL));
    }
    // Returns although the worker is held in the gate, so stop() does not wait for the message in
    // hand.
    busy.sync.stop();
    EXPECT_TRUE(busy.sync.isRunning());  // still holds messages
    busy.release.set();
    ASSERT_TRUE(nx::testing::eventually([&] { return !busy.sync.isRunning(); }));
    // The gate and the five queued messages.
    ASSERT_TRUE(nx::testing::eventually([&] { return busy.journal.deleted.load() == 6; }));
    EXPECT_EQ(busy.journal.processed.load(), 1);  // the gate only
    EXPECT_EQ(busy.journal.destroyed.load(), 6);
}

// Producers on several threads while the owner stops the queue: a message
// offered after stop() returned is refused and stays with its producer, and
// every accepted one is destroyed once by the worker, processed or not.
TEST(MessageSync, EnqueuesOnSeveralThreadsMeetStopAndNoneIsLostOrLate)
{
    for (int round = 0; round < nx::testing::rounds(10, 200); ++round) {
        Journal journal;
        std::atomic<int> accepted{0}, refused{0}, late{0};
        {
            // The inner scope ends the queue before the totals are compared.
            MessageSync sync;
            sync.start();
            std::atomic<bool> stopped{false};
            std::vector<std::thread> producers;
            for (int t = 0; t < 3; ++t) {
                producers.emplace_back([&] {
                    for (int i = 0; i < 1000000; ++i) {
                        // Has to be read before the message is offered. If it is true, stop() had
                        // already returned and an acceptance is late; read afterwards, it would
                        // also blame messages accepted just before the stop.
                        const bool after = stopped.load();
                        auto* message = new Recorded(journal, "m");
                        if (!sync.enqueueDataMessage(message, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
                            // The queue did not take the reference, so the producer gives it back,
                            // which deletes the message.
                            message->release();
                            ++refused;
                            // A thread ends at its first refusal, so three producers make exactly
                            // three refusals. The loop limit only keeps a thread from running on
                            // forever.
                            return;
                        }
                        ++accepted;
                        late += after ? 1 : 0;
                    }
                });
            }
            // Lets the stop fall among producers that are really at work and not before they have
            // begun.
            const bool busy = nx::testing::eventually([&] { return accepted.load() >= 50; });
            sync.stop();
            stopped = true;
            // Joined before the first ASSERT, because a failed ASSERT returns from the test and
            // destroying a thread that is still joinable ends the process.
            for (auto& producer : producers) {
                producer.join();
            }
            ASSERT_TRUE(busy);
            ASSERT_TRUE(nx::testing::eventually([&] { return !sync.isRunning(); }));
        }
        EXPECT_EQ(late.load(), 0) << "accepted after stop() returned";
        EXPECT_EQ(refused.load(), 3);
        EXPECT_EQ(journal.destroyed.load(), accepted.load()) << "round " << round;
        EXPECT_EQ(journal.deleted.load(), accepted.load() + refused.load());
        // Not equal: what was still queued at the stop is destroyed without being processed.
        EXPECT_LE(journal.processed.load(), accepted.load());
    }
}

TEST(MessageSync, WorkerIdIsNotStartedBeforeStartAndTheWorkerAfter)
{
    MessageSync sync;
    // Before start() there is no worker, and the id has the value of a default-made Poco thread
    // id.
    EXPECT_EQ(sync.getWorkerTID(), Poco::Thread::TID());
    struct Where : DataMessageBase {
        Where(MessageSync& s, std::atomic<int>& r) : sync(s), result(r) {}
        // 1 means the ids match and 2 that they differ; 0 is left to mean that the message has not
        // run yet.
        void processData() override { result = sync.getWorkerTID() == Poco::Thread::currentTid() ? 1 : 2; }
        MessageSync& sync;
        std::atomic<int>& result;
    };
    std::atomic<int> result{0};
    sync.start();
    ASSERT_TRUE(sync.enqueueDataMessage(new Where(sync, result), Wexa::Util::MESSAGE_PRIO_NORMAL));
    ASSERT_TRUE(nx::testing::eventually([&] { return result.load() != 0; }));
    EXPECT_EQ(result.load(), 1);
    EXPECT_NE(sync.getWorkerTID(), Poco::Thread::currentTid());
}

// A handle names its queue without keeping it: it queues while the queue
// runs, and is refused once the queue is stopped or gone, the message then
// staying with the producer. The worker's own thread finds its queue.
TEST(MessageSync, AHandleQueuesUntilItsQueueStopsOrGoes)
{
    Journal journal;
    MessageSync::Handle handle;
    MessageSync::Handle fromWorker;
    EXPECT_TRUE(handle.empty());
    // The test's own thread is no queue's worker, so it gets an empty handle.
    EXPECT_TRUE(MessageSync::currentWorker().empty());
    {
        auto sync = std::make_unique<MessageSync>();
        handle = sync->handle();
        EXPECT_FALSE(handle.empty());
        sync->start();
        struct Where : DataMessageBase {
            explicit Where(MessageSync::Handle& h) : found(h) {}
            // Runs on the worker, the one thread for which currentWorker() can name this queue.
            void processData() override { found = MessageSync::currentWorker(); }
            MessageSync::Handle& found;
        };
        ASSERT_TRUE(handle.enqueueDataMessage(new Where(fromWorker), Wexa::Util::MESSAGE_PRIO_NORMAL));
        ASSERT_TRUE(handle.enqueueDataMessage(new Recorded(journal, "through the handle"),
                                              Wexa::Util::MESSAGE_PRIO_NORMAL));
        // Both messages have the same priority, so the handle has been written once this second
        // one is processed. Reading fromWorker before that would race with the worker.
        ASSERT_TRUE(nx::testing::eventually([&] { return journal.processed.load() == 1; }));
        EXPECT_TRUE(fromWorker.sameQueue(handle));
        // The temporary queue lives until the end of this statement and is a different queue,
        // although it was never started.
        EXPECT_FALSE(fromWorker.sameQueue(MessageSync().handle()));
        sync->stop();
        Poco::AutoPtr<Recorded> stopped(new Recorded(journal, "stopped"));
        EXPECT_FALSE(handle.enqueueDataMessage(stopped.get(), Wexa::Util::MESSAGE_PRIO_NORMAL));
        EXPECT_EQ(stopped->referenceCount(), 1);
    }
    // The queue was destroyed with the scope above. The handle still exists and has to refuse
    // instead of reaching into the dead queue.
    Poco::AutoPtr<Recorded> gone(new Recorded(journal, "gone"));
    EXPECT_FALSE(handle.enqueueDataMessage(gone.get(), Wexa::Util::MESSAGE_PRIO_NORMAL));
    // A handle that never had a queue refuses in the same way.
    EXPECT_FALSE(MessageSync::Handle().enqueueDataMessage(gone.get(), Wexa::Util::MESSAGE_PRIO_NORMAL));
    EXPECT_EQ(gone->referenceCount(), 1);
    EXPECT_TRUE(fromWorker.sameQueue(handle));  // still its own, gone, queue
    // Only the message queued before the stop ran; "stopped" and "gone" never did.
    EXPECT_EQ(journal.processed.load(), 1);
}

TEST(MessageSync, ThrowingProcessDataIsLoggedAndTheQueueGoesOn)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    Journal journal;
    MessageSync sync;
    sync.start();
    ASSERT_TRUE(sync.enqueueDataMessage(new Throwing(journal, "t"), Wexa::Util::MESSAGE_PRIO_NORMAL));
    ASSERT_TRUE(sync.enqueueDataMessage(new Recorded(journal, "next"), Wexa::Util::MESSAGE_PRIO_NORMAL));
    ASSERT_TRUE(nx::testing::eventually([&] { return journal.deleted.load() == 2; }));
    // The message that threw is still destroyed, and before the next one is taken.
    EXPECT_EQ(journal.all(), (std::vector<std::string>{"process t", "destroy t", "process next", "destroy next"}));
    // The searched text holds the worker's full function signature, so renaming run() or its class
    // calls for a change here.
    const auto lines = log.containing("Error: virtual void Wexa::Util::DataMessageWorker::run(): ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("bad message"), std::string::npos);
}

TEST(MessageSync, SizeLinesAtSizesEndingInNine)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    // Declared after the capture, so the queue ends first and can still log while it does.
    Busy_sync busy;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(busy.sync.enqueueDataMessage(new Recorded(busy.journal, "s"), Wexa::Util::MESSAGE_PRIO_NORMAL));
    }
    const auto up = log.containing("Message queue size increased to: ");
    // The size grows from 1 to 10, with the gate not counted, and 9 is the one value on the way
    // that ends in nine.
    ASSERT_EQ(up.size(), 1u);
    EXPECT_NE(up[0].text.find("Info: enqueueDataMessage: Message queue size increased to: 9"), std::string::npos);
    busy.release.set();
    ASSERT_TRUE(nx::testing::eventually([&] { return busy.journal.deleted.load() == 11; }));
    // Draining passes 9 once as well, on the step down from 10.
    EXPECT_EQ(log.count("Message queue size decreased to: 9"), 1u);
}

// The counters are atomic because the two events can come from different threads: a rise from the
// producer that fills the queue, a fall from the worker that drains it.
struct Event_counter {
    std::atomic<int> upper{0}, lower{0};
    void onUpper(const void*) { ++upper; }
    void onLower(const void*) { ++lower; }
};

TEST(MessageSync, OverloadFlagHysteresisAndDrainClearsIt)
{
    Busy_sync busy;
    auto& sync = busy.sync;
    Event_counter events;
    sync.UpperQueueSizeReached += Poco::delegate(&events, &Event_counter::onUpper);
    sync.LowerQueueSizeReached += Poco::delegate(&events, &Event_counter::onLower);
    sync.setUpperQueueSizeThreshold(100);
    sync.setLowerQueueSizeThreshold(10);
    for (int i = 0; i < 99; ++i) {
        ASSERT_TRUE(sync.enqueueDataMessage(new Recorded(busy.journal, "f"), Wexa::Util::MESSAGE_PRIO_NORMAL));
    }
    // 99 messages wait, one short of the threshold; the hundredth below raises the flag.
    EXPECT_FALSE(sync.isCriticalQueueSizeReached());
    ASSERT_TRUE(sync.enqueueDataMessage(new Recorded(busy.journal, "f"), Wexa::Util::MESSAGE_PRIO_NORMAL));
    EXPECT_TRUE(sync.isCriticalQueueSizeReached());
    ASSERT_TRUE(sync.enqueueDataMessage(new Recorded(busy.journal, "f"), Wexa::Util::MESSAGE_PRIO_NORMAL));
    // The 101st message is over the threshold too but announces nothing, as the flag is already
    // up.
    EXPECT_EQ(events.upper.load(), 1);
    EXPECT_EQ(events.lower.load(), 0);

    // Nothing more is queued: draining alone lowers the level and clears it.
    busy.release.set();
    // The flag goes down on the way to the lower level of 10 and not right below 100, so a size
    // moving around the upper threshold does not switch it back and forth.
    ASSERT_TRUE(nx::testing::eventually([&] { return !sync.isCriticalQueueSizeReached(); }));
    ASSERT_TRUE(nx::testing::eventually([&] { return busy.journal.deleted.load() == 102; }));
    EXPECT_EQ(events.lower.load(), 1);
    EXPECT_EQ(events.upper.load(), 1);
    // Poco removes a delegate that compares equal, so a newly built one with the same object and
    // method will do. Needed because events is destroyed before the queue, which would otherwise
    // keep pointers to it.
    sync.UpperQueueSizeReached -= Poco::delegate(&events, &Event_counter::onUpper);
    sync.LowerQueueSizeReached -= Poco::delegate(&events, &Event_counter::onLower);
}

// The flag's two events are announced outside the state lock. A thread held
// in the rise's first subscriber while the worker drains and clears the flag
// must not let the rise reach a later subscriber after the fall: every
// subscriber sees rise and fall alternate and ends with the flag's state.
TEST(MessageSync, AFallDuringTheRisesNotificationReachesEverySubscriberLast)
{
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> events;
        nx::testing::Gate* hold = nullptr;
        void add(const std::string& event)
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        void onUpper(const void*)
        {
            // Noted before the thread is held, so "upper" stands in the first subscriber's list
            // while the fall is being worked out.
            add("upper");
            if (hold != nullptr) {
                hold->pass();
            }
        }
        void onLower(const void*) { add("lower"); }
        std::vector<std::string> all()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return events;
        }
    };
    nx::testing::Gate gate;
    Seen first, second;
    // The second subscriber's hold stays null: it never blocks and only records the order in which
    // it hears the events.
    first.hold = &gate;
    Busy_sync busy;
    auto& sync = busy.sync;
    // The order of subscription matters: the one that is held comes first, so the second still
    // waits for the rise when the queue is drained.
    for (Seen* seen : {&first, &second}) {
        sync.UpperQueueSizeReached += Poco::delegate(seen, &Seen::onUpper);
        sync.LowerQueueSizeReached += Poco::delegate(seen, &Seen::onLower);
    }
    sync.setUpperQueueSizeThreshold(20);
    sync.setLowerQueueSizeThreshold(5);
    std::thread producer([&] {
        // The twentieth message reaches the threshold, so the producer is held inside its last
        // enqueue call.
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(sync.enqueueDataMessage(new Recorded(busy.journal, "p"), Wexa::Util::MESSAGE_PRIO_NORMAL));
        }
    });
    const bool held = gate.wait_held();
    busy.release.set();  // the worker drains and the flag falls meanwhile
    // 21 is the gate and the twenty messages. They can go while the producer is still held, so
    // draining does not wait for a notification that is under way.
    const bool fell = nx::testing::eventually([&] { return busy.journal.deleted.load() == 21; });
    // Opened and joined before the ASSERTs, since an early return must not leave a held, joinable
    // thread behind.
    gate.open();
    producer.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(fell);
    EXPECT_FALSE(sync.isCriticalQueueSizeReached());
    const std::vector<std::string> expected{"upper", "lower"};
    // Polled, because the fall may still be on its way to the subscribers when the producer has
    // ended.
    EXPECT_TRUE(nx::testing::eventually([&] { return first.all() == expected && second.all() == expected; }))
        << "first: " << testing::PrintToString(first.all()) << " second: " << testing::PrintToString(second.all());
    for (Seen* seen : {&first, &second}) {
        sync.UpperQueueSizeReached -= Poco::delegate(seen, &Seen::onUpper);
        sync.LowerQueueSizeReached -= Poco::delegate(seen, &Seen::onLower);
    }
}

TEST(MessageSync, GradedFillLevelLines)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    Busy_sync busy;
    busy.sync.setUpperQueueSizeThreshold(100);
    // With a step of 25 and an upper threshold of 100 the levels are 25, 50 and 75. Reaching 100
    // is reported by the error line and not as a fourth level.
    busy.sync.setFillLevelStepsize(25);
    for (int i = 0; i < 120; ++i) {
        ASSERT_TRUE(busy.sync.enqueueDataMessage(new Recorded(busy.journal, "g"), Wexa::Util::MESSAGE_PRIO_NORMAL));
    }
    EXPECT_EQ(log.count("Warning: doQueueSizeLog: Message queue size reaches graded fill level: "), 3u);
    for (int level : {25, 50, 75}) {
        EXPECT_EQ(log.count("graded fill level: " + std::to_string(level)), 1u) << level;
    }
    // The queue goes on to 120 messages, yet the line about the threshold is written once.
    EXPECT_EQ(log.count("Error: doQueueSizeLog: Message queue size exceeds max upper threshold: 100"), 1u);
}

TEST(MessageSync, UpperThresholdZeroNeverRaisesOrLogs)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    Busy_sync busy;
    // No threshold is set here, so the queue keeps its default, with which neither the flag nor
    // the fill level lines come into play.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(busy.sync.enqueueDataMessage(new Recorded(busy.journal, "z"), Wexa::Util::MESSAGE_PRIO_NORMAL));
    }
    EXPECT_FALSE(busy.sync.isCriticalQueueSizeReached());
    EXPECT_EQ(log.count("doQueueSizeLog"), 0u);
}

// A message whose work ends its own queue: the destructor runs on the
// worker and must not wait for itself; the queued rest is still destroyed.
TEST(MessageSync, DestroyedOnItsOwnWorkerDoesNotJoinItself)
{
    Journal journal;
    auto* sync = new MessageSync;
    struct Ender : DataMessageBase {
        // Takes a reference to the test's pointer, so that it can be cleared once the queue is
        // gone.
        Ender(MessageSync*& s, std::atomic<bool>& d) : sync(s), done(d) {}
        void processData() override
        {
            // The queue goes while its worker is still inside this call. The two lines below use
            // the message's own members, so the message in hand has to outlive the queue.
            delete sync;
            sync = nullptr;
            // Set last, so a test that sees it knows that the destructor has returned.
            done = true;
        }
        MessageSync*& sync;
        std::atomic<bool>& done;
    };
    std::atomic<bool> done{false};
    Poco::Event entered, release;
    sync->start();
    ASSERT_TRUE(sync->enqueueDataMessage(new Gate(journal, entered, release), Wexa::Util::MESSAGE_PRIO_URGENT));
    ASSERT_TRUE(entered.tryWait(10000));
    // High ranks after the urgent gate but before the normal messages, so these are still queued
    // when the queue is deleted.
    ASSERT_TRUE(sync->enqueueDataMessage(new Ender(sync, done), Wexa::Util::MESSAGE_PRIO_HIGH));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sync->enqueueDataMessage(new Recorded(journal, "left"), Wexa::Util::MESSAGE_PRIO_NORMAL));
    }
    // The test must not use sync after this, since the worker may delete it at any moment.
    release.set();
    ASSERT_TRUE(nx::testing::eventually([&] { return done.load(); }));
    // The gate and the three left over; the message that ends the queue does not write to the
    // journal.
    ASSERT_TRUE(nx::testing::eventually([&] { return journal.deleted.load() == 4; }));
    EXPECT_EQ(journal.processed.load(), 1);  // the gate; the rest only destroyed
    EXPECT_EQ(journal.destroyed.load(), 4);
}

// Destroyed by one of its messages as part of its owner, the queue destroys
// the messages still queued before the owner's other members go: their
// destroyData() may use them.
TEST(MessageSync, DestroyedOnItsOwnWorkerDestroysTheRestWhileItsOwnerStands)
{
    struct Owner {
        std::shared_ptr<std::atomic<bool>> standing = std::make_shared<std::atomic<bool>>(true);
        // Members are destroyed in reverse order, so sync goes before this one. The flag turns
        // false only when the queue's destructor has finished.
        struct Sentinel {
            std::shared_ptr<std::atomic<bool>> standing;
            ~Sentinel() { *standing = false; }
        } sentinel{standing};
        MessageSync sync;  // last: goes first
    };
    struct Ender : DataMessageBase {
        explicit Ender(std::unique_ptr<Owner>& o) : owner(o) {}
        // Destroys the owner, and the queue with it, on the worker thread.
        void processData() override { owner.reset(); }
        std::unique_ptr<Owner>& owner;
    };
    struct Left : DataMessageBase {
        Left(std::shared_ptr<std::atomic<bool>> s, std::atomic<int>& a, std::atomic<int>& d)
            : standing(std::move(s)), whileStanding(a), destroyed(d)
        {
        }
        void processData() override {}
        void destroyData() override
        {
            // The flag is shared and not part of the owner, so it can be read even if the message
            // were destroyed too late. That case would simply not be counted.
            whileStanding += standing->load() ? 1 : 0;
            ++destroyed;
        }
        std::shared_ptr<std::atomic<bool>> standing;
        std::atomic<int>& whileStanding;
        std::atomic<int>& destroyed;
    };
    std::atomic<int> whileStanding{0}, destroyed{0};
    Journal journal;
    Poco::Event entered, release;
    auto owner = std::make_unique<Owner>();
    // Copied out beforehand, because the owner is gone when the test looks at the flag.
    const std::shared_ptr<std::atomic<bool>> standing = owner->standing;
    owner->sync.start();
    ASSERT_TRUE(owner->sync.enqueueDataMessage(new Gate(journal, entered, release), Wexa::Util::MESSAGE_PRIO_URGENT));
    ASSERT_TRUE(entered.tryWait(10000));
    ASSERT_TRUE(owner->sync.enqueueDataMessage(new Ender(owner), Wexa::Util::MESSAGE_PRIO_HIGH));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(owner->sync.enqueueDataMessage(new Left(standing, whileStanding, destroyed),
                                                   Wexa::Util::MESSAGE_PRIO_NORMAL));
    }
    release.set();
    ASSERT_TRUE(nx::testing::eventually([&] { return destroyed.load() == 3; }));
    EXPECT_FALSE(standing->load());
    // Each of the three ran its destroyData() before the sentinel went. Had the queue left them to
    // be destroyed later, the number would be lower.
    EXPECT_EQ(whileStanding.load(), 3);
}

// The message in hand counts: after the stop, with nothing queued, the
// queue runs until the worker is through with its last message, and a wait
// for its end keeps to its limit until then; on the worker itself it does
// not wait.
TEST(MessageSync, RunsUntilTheLastMessageIsHandled)
{
    struct Own_wait : DataMessageBase {
        explicit Own_wait(MessageSync& s) : sync(s) {}
        void processData() override
        {
            const auto before = std::chrono::steady_clock::now();
            // On the worker this could never come true, since the message calling it is itself
            // still in hand; it has to return false at once instead of using up the limit.
            ended = sync.waitUntilEnded(10s);
            waited = std::chrono::steady_clock::now() - before;
            // Set after ended and waited, so both are final once the test sees it.
            done = true;
        }
        MessageSync& sync;
        // Starts as true, so a false can only come from the wait itself.
        std::atomic<bool> ended{true}, done{false};
        std::atomic<std::chrono::steady_clock::duration> waited{};
    };
    Busy_sync busy;
    Poco::AutoPtr<Own_wait> own(new Own_wait(busy.sync));
    // The queue gives up one reference when it is done; the other keeps the message alive so that
    // its results can be read below.
    own->duplicate();  // the queue's reference
    ASSERT_TRUE(busy.sync.enqueueDataMessage(own.get(), Wexa::Util::MESSAGE_PRIO_NORMAL));
    busy.release.set();
    ASSERT_TRUE(nx::testing::eventually([&] { return own->done.load(); }));
    EXPECT_FALSE(own->ended.load());
    // Far below the limit of ten seconds, which shows that the call did not sit it out.
    EXPECT_LT(own->waited.load(), 5s);

    Poco::Event entered, release;
    ASSERT_TRUE(busy.sync.enqueueDataMessage(new Gate(busy.journal, entered, release), Wexa::Util::MESSAGE_PRIO_NORMAL));
    ASSERT_TRUE(entered.tryWait(10000));
    busy.sync.stop();
    EXPECT_TRUE(busy.sync.isRunning());
    // The gate is still in hand, so the limit runs out and the answer is false.
    EXPECT_FALSE(busy.sync.waitUntilEnded(20ms));
    release.set();
    EXPECT_TRUE(busy.sync.waitUntilEnded(20s));
    EXPECT_FALSE(busy.sync.isRunning());
    // The two gates; the message that waited does not write to the journal.
    EXPECT_EQ(busy.journal.deleted.load(), 2);  // released before it counts as ended
    EXPECT_EQ(busy.journal.destroyed.load(), 2);
}

// A bound the producer asks for: past it the message is refused as full and
// stays with the producer; a closed queue says closed.
TEST(MessageSync, ABoundedPostIsRefusedWhileThatManyWait)
{
    Busy_sync busy;
    for (int i = 0; i < 3; ++i) {
        // The bound counts messages that wait, without the gate in hand. The three calls find 0, 1
        // and 2 waiting and are accepted; the next one finds 3 and is refused.
        EXPECT_EQ(busy.sync.enqueueDataMessage(new Recorded(busy.journal, "b"), Wexa::Util::MESSAGE_PRIO_NORMAL, 3),
                  MessageSync::Enqueued::queued);
    }
    Poco::AutoPtr<Recorded> over(new Recorded(busy.journal, "over"));
    // Urgent priority does not get round the bound.
    EXPECT_EQ(busy.sync.enqueueDataMessage(over.get(), Wexa::Util::MESSAGE_PRIO_URGENT, 3), MessageSync::Enqueued::full);
    EXPECT_EQ(over->referenceCount(), 1);
    // The form without a bound takes a fourth message, so the limit belongs to the single call and
    // not to the queue.
    EXPECT_TRUE(busy.sync.enqueueDataMessage(new Recorded(busy.journal, "unbounded"), Wexa::Util::MESSAGE_PRIO_NORMAL));
    busy.release.set();
    // The gate, the three bounded messages and the unbounded one; the queue is empty again, so a
    // bound of 3 leaves room.
    ASSERT_TRUE(nx::testing::eventually([&] { return busy.journal.processed.load() == 5; }));
    // Without it the queue and the AutoPtr would both release the same reference.
    over->duplicate();  // the queue takes this reference
    EXPECT_EQ(busy.sync.enqueueDataMessage(over.get(), Wexa::Util::MESSAGE_PRIO_NORMAL, 3), MessageSync::Enqueued::queued);
    ASSERT_TRUE(nx::testing::eventually([&] { return busy.journal.processed.load() == 6; }));
    busy.sync.stop();
    Poco::AutoPtr<Recorded> late(new Recorded(busy.journal, "late"));
    // Nothing waits any more, so the reason given is the stop and not the bound.
    EXPECT_EQ(busy.sync.enqueueDataMessage(late.get(), Wexa::Util::MESSAGE_PRIO_NORMAL, 3),
              MessageSync::Enqueued::closed);
    EXPECT_EQ(busy.journal.destroyed.load(), 6);
}

TEST(DataWaitMessageBase, DestroyDataWakesTheWaiterAlsoWhenDroppedUnprocessed)
{
    struct Wait_message : Wexa::Util::DataWaitMessageBase {
        using DataWaitMessageBase::DataWaitMessageBase;
    };
    Poco::SharedPtr<Poco::SynchronizedObject> signal(new Poco::SynchronizedObject);
    Busy_sync busy;
    ASSERT_TRUE(busy.sync.enqueueDataMessage(new Wait_message(signal), Wexa::Util::MESSAGE_PRIO_NORMAL));
    // The gate still holds the worker, so the message is dropped unprocessed and the waiter can
    // only be woken through destroyData().
    busy.sync.stop();
    busy.release.set();
    // The signal is kept until a wait takes it, so it does not matter whether the worker sends it
    // before or after this line.
    EXPECT_TRUE(signal->tryWait(10000));

    // Processed normally, the message does nothing of its own and still wakes the waiter.
    Poco::SharedPtr<Poco::SynchronizedObject> processed(new Poco::SynchronizedObject);
    MessageSync running;
    running.start();
    ASSERT_TRUE(running.enqueueDataMessage(new Wait_message(processed), Wexa::Util::MESSAGE_PRIO_NORMAL));
    EXPECT_TRUE(processed->tryWait(10000));
    running.stop();

    // Called directly, without a queue, to show that destroyData() checks for a missing event
    // before it notifies.
    Poco::AutoPtr<Wait_message> none(new Wait_message(Poco::SharedPtr<Poco::SynchronizedObject>()));
    none->destroyData();  // an empty event is fine
}

}  // namespace
