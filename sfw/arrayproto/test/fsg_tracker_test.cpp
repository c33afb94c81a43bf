/*
 * Checks the tracker that sits between the transport and an array object and lets one report be in
 * progress at a time. Sending a status or changed array starts a report; what arrives meanwhile is
 * held or dropped until an acknowledge, an error or a time-out ends the report and releases a held
 * item. With a null CallSync the tests end reports themselves; the time-out tests pass a real one,
 * whose worker thread does the release. RecordingArray writes down forwarded calls as text, in
 * order.
 */
#include "sfw/arrayproto/FsgArrayMessageBlockingRequestTracker.h"

#include "nx/testing/array_bus/test_messages.h"

#include <nx/testing/wait.h>

#include <sfw/util/Message/MessageSync.h>

#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <test_rounds.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Wexa::Zrb;
using zrb_test::ChangedArray;
using zrb_test::GetArray;
using zrb_test::StatusArray;

// The array function object: records what the tracker hands it, and on
// which thread.
struct RecordingArray : IArray {
    bool requestAcknowledge(uint8_t, uint16_t) override { return true; }
    bool indicationError(uint8_t, uint16_t) override { return true; }
    void requestError(uint8_t code, uint16_t handle) override { record("error " + std::to_string(code) + " " + std::to_string(handle)); }
    void zrbResult(ZrbError_et, uint16_t) override {}
    bool getArray(const IZRBGetArray::Ptr& r, uint16_t handle) override
    {
        // Only the pointer is copied, not the request: Poco's SharedPtr passes its constness on to
        // the object, and the getters are called through a non-const pointer.
        IZRBGetArray::Ptr request = r;
        record("get " + std::to_string(request->getAsgId()) + "," + std::to_string(request->getTransactionId()) + " " +
               std::to_string(handle));
        return true;
    }
    bool setGetArray(const IZRBSetGetArray::Ptr&, uint16_t) override { return true; }
    bool changedArray(const IZRBChangedArray::Ptr&, uint16_t handle) override
    {
        record("changed " + std::to_string(handle));
        return true;
    }
    bool statusArray(const IZRBStatusArray::Ptr& s, uint16_t handle) override
    {
        IZRBStatusArray::Ptr status = s;
        record("status " + std::to_string(status->getAsgId()) + "," + std::to_string(status->getTransactionId()) + " " +
               std::to_string(handle));
        return true;
    }
    // May run on the test thread or a worker, so text and thread id go in under one lock, which
    // keeps calls[i] and threads[i] a pair. The notification wakes a test that waits for a further
    // call.
    void record(const std::string& call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        threads.push_back(Poco::Thread::currentTid());
        changed.notify_all();
    }
    std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        threads.clear();
        return out;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<Poco::Thread::TID> threads;
};

IZRBGetArray::Ptr request(uint8_t asg, uint8_t ta)
{
    IZRBGetArray::Ptr r(new GetArray);
    r->setAsgId(asg);
    r->setTransactionId(ta);
    return r;
}

IZRBStatusArray::Ptr status(uint8_t asg, uint8_t ta)
{
    IZRBStatusArray::Ptr s(new StatusArray);
    s->setAsgId(asg);
    s->setTransactionId(ta);
    return s;
}

using Calls = std::vector<std::string>;

TEST(FsgTracker, RepetitionsOfTheAnsweredRequestAreDropped)
{
    RecordingArray array;
    FsgArrayMessageBlockingRequestTracker tracker(&array, nullptr);
    // True hands the request to the caller, who answers it with reportStatusArray. False, as
    // below, means the tracker has dealt with it, either by holding it or by dropping it as a
    // repetition of the ids being answered.
    EXPECT_TRUE(tracker.requestGetArray(request(3, 7))) << "idle: the caller answers";
    EXPECT_TRUE(tracker.getLastQueuedRequest().isNull());
    tracker.reportStatusArray(status(3, 7));
    EXPECT_EQ(array.taken(), Calls{"status 3,7 0"});
    EXPECT_TRUE(tracker.isReportInProgress());
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(tracker.requestGetArray(request(3, 7)));
        EXPECT_TRUE(tracker.getLastQueuedRequest().isNull()) << "repetition " << i;
    }
    EXPECT_FALSE(tracker.requestGetArray(request(3, 7)));
    EXPECT_FALSE(tracker.getLastQueuedRequest().isNull()) << "the fifth is a new request";
}

TEST(FsgTracker, AcknowledgeReleasesOneHeldItem)
{
    RecordingArray array;
    FsgArrayMessageBlockingRequestTracker tracker(&array, nullptr);
    tracker.reportStatusArray(status(3, 7));
    EXPECT_FALSE(tracker.requestGetArray(request(3, 8)));
    EXPECT_FALSE(tracker.requestGetArray(request(4, 1)));
    array.taken();
    tracker.requestAcknowledge();
    EXPECT_EQ(array.taken(), Calls{"get 4,1 0"}) << "the later request replaced the earlier";
    EXPECT_FALSE(tracker.isReportInProgress());

    tracker.reportStatusArray(status(4, 1));
    tracker.requestGetArray(request(5, 5));
    // Reported with handle 3, but released below with handle 0; a report sent at once, as at the
    // end of this test, keeps its handle.
    tracker.reportChangedArray(new ChangedArray, 3);
    tracker.reportStatusArray(status(9, 9));
    EXPECT_EQ(array.taken(), Calls{"status 4,1 0"});
    // One acknowledge ends the status array and at once sends the changed array, so a report is in
    // progress again. The held request 5,5 is discarded, not kept for the next acknowledge.
    tracker.requestAcknowledge();
    EXPECT_EQ(array.taken(), Calls{"changed 0"}) << "a held changed array wins; the status array was dropped";
    EXPECT_TRUE(tracker.isReportInProgress());
    EXPECT_TRUE(tracker.getLastQueuedRequest().isNull());

    // The changed array released above is still unacknowledged, so this status array is held and
    // then displaced by the next changed array.
    tracker.reportStatusArray(status(1, 1));
    Poco::SharedPtr<ChangedArray> held(new ChangedArray);
    tracker.reportChangedArray(held, 4);
    EXPECT_EQ(tracker.getLastQueuedReport().get(), held.get());
    tracker.requestAcknowledge();
    EXPECT_TRUE(tracker.getLastQueuedReport().isNull());
    EXPECT_EQ(array.taken(), Calls{"changed 0"}) << "a changed array replaces a held status array";
    tracker.requestAcknowledge();
    EXPECT_TRUE(array.taken().empty());
    EXPECT_FALSE(tracker.isReportInProgress());
    tracker.reportChangedArray(new ChangedArray, 9);
    EXPECT_EQ(array.taken(), Calls{"changed 9"});
}

TEST(FsgTracker, ErrorIndicationReleasesWhatWasHeld)
{
    RecordingArray array;
    FsgArrayMessageBlockingRequestTracker tracker(&array, nullptr);
    tracker.reportStatusArray(status(3, 7));
    tracker.requestGetArray(request(2, 2));
    // This code is passed to the array object before the held request is released; the 67 in the
    // expected text is its numeric value.
    tracker.indicationError(ZrbErr_InvalidArg, 12);
    EXPECT_EQ(array.taken(), (Calls{"status 3,7 0", "error 67 12", "get 2,2 0"}));
    EXPECT_FALSE(tracker.isReportInProgress());

    tracker.reportStatusArray(status(3, 8));
    tracker.indicationError(1, 5);
    EXPECT_EQ(array.taken(), Calls{"status 3,8 0"}) << "another code only ends the report";
    EXPECT_FALSE(tracker.isReportInProgress());

    // A reset keeps held items; the next operation on the idle tracker
    // releases them first.
    tracker.reportStatusArray(status(3, 9));
    tracker.requestGetArray(request(6, 6));
    tracker.reset();
    EXPECT_TRUE(tracker.requestGetArray(request(7, 7)));
    EXPECT_EQ(array.taken(), (Calls{"status 3,9 0", "get 6,6 0"}));
}

// The function-role code reports changed arrays on its own thread while the
// transport acknowledges on another. Each report is sent at most once, held
// ones give way to later ones, and once the last acknowledges are through
// the last report has been sent.
TEST(FsgTracker, ReportsAndAcknowledgesOnTwoThreads)
{
    // Keeps the report's address instead of text, so the test can tell exactly which report went
    // out. Either thread can get here: the reporting one when the tracker is idle, the
    // acknowledging one when a held report is released.
    struct SentArray : RecordingArray {
        bool changedArray(const IZRBChangedArray::Ptr& changed, uint16_t) override
        {
            std::lock_guard lock(mutex);
            sent.push_back(changed.get());
            return true;
        }
        std::vector<const IZRBChangedArray*> sent;
    } array;
    FsgArrayMessageBlockingRequestTracker tracker(&array, nullptr);
    const int rounds = nx::testing::rounds(2000, 20000);
    // Created up front and kept to the end, so that no address is reused; the duplicate and order
    // checks compare addresses.
    std::vector<IZRBChangedArray::Ptr> reports;
    for (int i = 0; i < rounds; ++i) {
        reports.emplace_back(new ChangedArray);
    }
    std::atomic<bool> reporting{true};
    std::thread function([&] {
        for (const auto& report : reports) {
            tracker.reportChangedArray(report, 1);
        }
        reporting = false;
    });
    std::thread transport([&] {
        // Acknowledges without waiting for a report, so calls may meet an idle tracker. The loop
        // can end with one report in progress and a later one still held.
        while (reporting) {
            tracker.requestAcknowledge();
        }
    });
    function.join();
    transport.join();
    // At most one held report is left: one acknowledge sends it, the next
    // ends its report.
    tracker.requestAcknowledge();
    tracker.requestAcknowledge();
    EXPECT_FALSE(tracker.isReportInProgress());
    std::lock_guard lock(array.mutex);
    ASSERT_FALSE(array.sent.empty());
    EXPECT_EQ(array.sent.back(), reports.back().get()) << "the last report was never sent";
    std::set<const IZRBChangedArray*> once(array.sent.begin(), array.sent.end());
    EXPECT_EQ(once.size(), array.sent.size()) << "a report was sent twice";
    // In the order they were reported.
    std::map<const IZRBChangedArray*, size_t> position;
    for (size_t i = 0; i < reports.size(); ++i) {
        position[reports[i].get()] = i;
    }
    // Positions must rise but may skip: a report replaced while held leaves a gap, for example 0,
    // 1, 4.
    for (size_t i = 1; i < array.sent.size(); ++i) {
        EXPECT_LT(position[array.sent[i - 1]], position[array.sent[i]]);
    }
}

TEST(FsgTracker, TimeOutReleasesOnTheWorker)
{
    RecordingArray array;
    Wexa::Util::MessageSync sync;
    sync.start();
    Wexa::Util::CallSync::Ptr callSync(new Wexa::Util::CallSync(sync));
    {
        FsgArrayMessageBlockingRequestTracker tracker(&array, callSync);
        // Taken before the report goes out, so the measured span covers the whole time-out.
        const auto sent = std::chrono::steady_clock::now();
        tracker.reportStatusArray(status(3, 7));
        tracker.requestGetArray(request(4, 4));
        ASSERT_TRUE(nx::testing::wait_until(array.mutex, array.changed, [&] { return array.calls.size() >= 2; }));
        EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1400));
        // Declared after the tracker, so the mutex is released before the tracker is destroyed at
        // the end of this block, and both happen before sync.stop().
        std::lock_guard lock(array.mutex);
        EXPECT_EQ(array.calls[1], "get 4,4 0");
        EXPECT_EQ(array.threads[1], sync.getWorkerTID());
    }
    sync.stop();
}

TEST(FsgTracker, DestroyedBeforeItsTimeOutRuns)
{
    // The time-out is queued behind a slow message; the tracker goes first.
    RecordingArray array;
    auto sync = std::make_unique<Wexa::Util::MessageSync>();
    sync->start();
    Wexa::Util::CallSync::Ptr callSync(new Wexa::Util::CallSync(*sync));
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        void wait(const int&)
        {
            // open is read and written under m, so the signal cannot be missed; the limit of 30
            // seconds keeps the worker from blocking forever if it never comes.
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
        }
    } gate;
    auto tracker = std::make_unique<FsgArrayMessageBlockingRequestTracker>(&array, callSync);
    tracker->reportStatusArray(status(1, 1));
    tracker->requestGetArray(request(2, 2));
    callSync->call(&gate, &Gate::wait, 0, Wexa::Util::MESSAGE_PRIO_NORMAL);
    // Turns false by time-out while the worker is still held in the gate, so the release of
    // request 2,2 is waiting in the queue at this point.
    ASSERT_TRUE(nx::testing::eventually([&] { return !tracker->isReportInProgress(); }));
    // This destroys the tracker through its unique_ptr; it is not the tracker's own reset().
    tracker.reset();
    {
        std::lock_guard lock(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    // Stops and drains: the stale time-out finds no tracker.
    sync.reset();
    // With the queue drained, a late release would have shown up as get 2,2 after the status.
    EXPECT_EQ(array.taken(), Calls{"status 1,1 0"});
}

}  // namespace
