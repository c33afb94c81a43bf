/*
 * Checks how calls reach a target object through the message queue, together with the small
 * helpers for registration counts, comparison and URI output. The call tests start a MessageSync,
 * send Target::add through CallSync or CallSyncFunctor, and poll the sum, because a queued call
 * finishes at some later time on the worker thread. The helper tests run entirely on the test
 * thread.
 */
#include "sfw/util/AbstractQuery.h"
#include "sfw/util/CompareHelper.h"
#include "sfw/util/Message/CallSync.h"
#include "sfw/util/SimpleRegistration.h"
#include "sfw/util/UriStream.h"

#include "log_capture_channel.h"

#include "nx/testing/wait.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Wexa::Util;

// Receives the calls under test. The members are atomic because the worker writes them while the
// test thread polls; sync must be set before a call is queued, as add() reads it on the worker.
struct Target {
    std::atomic<int> sum{0};
    std::atomic<bool> onWorker{false};
    MessageSync* sync = nullptr;
    // The thread first: a test that saw the sum must see where it was added.
    void add(const int& value)
    {
        onWorker = sync != nullptr && sync->getWorkerTID() == Poco::Thread::currentTid();
        sum += value;
    }
};

TEST(CallSync, QueuesACopyOfTheParameterAndRunsOnTheWorker)
{
    MessageSync sync;
    sync.start();
    CallSync::Ptr callSync(new CallSync(sync));
    Target target;
    target.sync = &sync;
    int value = 5;
    callSync->call(&target, &Target::add, value, MESSAGE_PRIO_NORMAL);
    value = 100;  // the queued call has its own copy
    ASSERT_TRUE(nx::testing::eventually([&] { return target.sum.load() == 5; }));
    EXPECT_TRUE(target.onWorker.load());
}

TEST(CallSync, RefusedCallIsLoggedAndReleased)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    MessageSync sync;  // never started: refuses
    CallSync callSync(sync);
    Target target;
    callSync.call(&target, &Target::add, 1, MESSAGE_PRIO_NORMAL);
    EXPECT_EQ(log.count("Warning: call Could not enqueue message!"), 1u);
    EXPECT_EQ(target.sum.load(), 0);
}

// Covers three routes: no queue calls directly, a queue used from its own worker also calls
// directly, and a queue used from another thread defers the call.
TEST(CallSyncFunctor, CallsAtOnceWithoutQueueOrOnTheWorkerElseQueues)
{
    Target target;
    CallSyncFunctor<Target> direct(&target, CallSync::Ptr());
    direct.call(&Target::add, 2);
    EXPECT_EQ(target.sum.load(), 2);
    CallSyncFunctor<Target> nobody(nullptr, CallSync::Ptr());
    nobody.call(&Target::add, 2);  // nothing, no crash

    MessageSync sync;
    sync.start();
    target.sync = &sync;
    CallSync::Ptr callSync(new CallSync(sync));
    CallSyncFunctor<Target> queued(&target, callSync);
    // From a worker message, the functor calls at once (the sum changes
    // inside the message); from here it queues.
    struct Inside : DataMessageBase {
        Inside(CallSyncFunctor<Target>& f, Target& t, std::atomic<int>& seen) : functor(f), target(t), seen(seen) {}
        void processData() override
        {
            // The difference is taken within one message, so a call that was merely queued could
            // not have run yet and would give 0.
            const int before = target.sum.load();
            functor.call(&Target::add, 10);
            seen = target.sum.load() - before;
        }
        CallSyncFunctor<Target>& functor;
        Target& target;
        std::atomic<int>& seen;
    };
    // Starts at -1 so that 0, the result of a wrongly queued call, still ends the wait and shows
    // up in the check below.
    std::atomic<int> seen{-1};
    ASSERT_TRUE(sync.enqueueDataMessage(new Inside(queued, target, seen), MESSAGE_PRIO_NORMAL));
    ASSERT_TRUE(nx::testing::eventually([&] { return seen.load() != -1; }));
    EXPECT_EQ(seen.load(), 10);
    queued.call(&Target::add, 100);
    // 2 from the direct call, 10 from inside the message and 100 from the queued one make 112; the
    // functor without a target added nothing.
    ASSERT_TRUE(nx::testing::eventually([&] { return target.sum.load() == 112; }));
    EXPECT_TRUE(target.onWorker.load());
}

TEST(SimpleRegistration, CountsPerKey)
{
    SimpleRegistration<std::string> registration;
    registration.register_("a");
    registration.register_("a");
    registration.register_("b");
    EXPECT_EQ(registration.registrationCount("a"), 2u);
    // The count drops from 2 to 1, so the key is still held; the next unregister removes it.
    registration.unregister("a");
    EXPECT_TRUE(registration.contains("a"));
    registration.unregister("a");
    EXPECT_FALSE(registration.contains("a"));
    // Unregistering an unknown key is ignored and must not create an entry or wrap the count below
    // zero.
    registration.unregister("absent");
    EXPECT_EQ(registration.registrationCount("absent"), 0u);
    registration.clear();
    // "b" still had its one registration, so its absence comes from clear() alone.
    EXPECT_FALSE(registration.contains("b"));
}

TEST(CompareHelper, PointersAndValues)
{
    int a = 0, b = 0;
    EXPECT_EQ(CompareHelper::checkPointer<int>(&a, &a), EQUAL);
    EXPECT_EQ(CompareHelper::checkPointer<int>(nullptr, nullptr), EQUAL);
    // A null pointer sorts after a non-null one.
    EXPECT_EQ(CompareHelper::checkPointer<int>(&a, nullptr), LESS);
    EXPECT_EQ(CompareHelper::checkPointer<int>(nullptr, &b), GREATER);
    // Two different non-null pointers are left undecided although both ints are 0: the pointed-to
    // values are not compared here.
    EXPECT_EQ(CompareHelper::checkPointer<int>(&a, &b), UNKNOWN);
    EXPECT_EQ(CompareHelper::checkPointer(Poco::SharedPtr<int>(), Poco::SharedPtr<int>(new int(1))), GREATER);

    EXPECT_EQ(CompareHelper::compare(false, true), LESS);
    EXPECT_EQ(CompareHelper::compare(int64_t(-1), int64_t(-2)), GREATER);
    EXPECT_EQ(CompareHelper::compare(uint64_t(3), uint64_t(3)), EQUAL);
    EXPECT_EQ(CompareHelper::compare(0.5, 1.5), LESS);
    EXPECT_EQ(CompareHelper::compare(std::string("B"), std::string("a")), LESS);  // byte-wise
    // Scheme, host, port and query all differ here, yet the result is EQUAL because the paths
    // match; the next line differs in the path alone.
    EXPECT_EQ(CompareHelper::compare(Poco::URI("http://x:1/a?q=9"), Poco::URI("https://y/a")), EQUAL);
    EXPECT_EQ(CompareHelper::compare(Poco::URI("http://x/b"), Poco::URI("http://x/a")), GREATER);
}

TEST(UriStream, WritesTheTextForm)
{
    std::ostringstream out;
    out << Poco::URI("http://host:8080/a/b?x=1");
    EXPECT_EQ(out.str(), "http://host:8080/a/b?x=1");
}

}  // namespace
