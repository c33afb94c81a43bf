// A display unit and a function unit joined by the in-memory bus.

#include "nx/testing/array_bus/asg_bus.h"
#include "log_capture_channel.h"

#include <sfw/util/Message/MessageSync.h>

#include <nx/testing/wait.h>

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace Wexa::Zrb;
using zrb_test::ArrayBus;
using zrb_test::Content;
using zrb_test::Rec;

std::vector<uint32_t> positionsOfRecords(const std::vector<Rec>& records)
{
    std::vector<uint32_t> out;
    for (const Rec& rec : records) {
        out.push_back(rec.pos);
    }
    return out;
}

// The display copy equals the function side's list, and the change reports
// describe the copy.
void expectMirrored(ArrayBus& bus, const char* step)
{
    SCOPED_TRACE(step);
    ASSERT_TRUE(bus.pump());
    const std::vector<Rec> shown = zrb_test::recordsOf(bus.display);
    EXPECT_EQ(shown, bus.function.content());
    EXPECT_EQ(bus.recorder->mirror(), positionsOfRecords(shown));
    EXPECT_TRUE(bus.recorder->faults().empty()) << bus.recorder->faults().front();
    EXPECT_FALSE(bus.display.isLoading());
    EXPECT_FALSE(bus.display.isLoadingError());
    EXPECT_EQ(bus.undecodable, 0u);
}

int changedTexts(Content& content, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i) {
        std::get<2>(content[i]) += " changed";
    }
    return static_cast<int>(count);
}

// The worker of a list's CallSync, kept busy from construction until
// release(): what is queued meanwhile waits behind that. drain() returns once
// everything queued before it has been handled; the destructor releases and
// drains, so that nothing queued refers to a test's objects afterwards.
class BusyWorker {
public:
    BusyWorker() : m_callSync(new Wexa::Util::CallSync(m_worker))
    {
        m_worker.start();
        m_callSync->call(&m_block, &Block::run, 0, Wexa::Util::MESSAGE_PRIO_NORMAL);
        m_blocking.get_future().wait();
    }
    ~BusyWorker()
    {
        release();
        drain();
    }
    BusyWorker(const BusyWorker&) = delete;
    BusyWorker& operator=(const BusyWorker&) = delete;

    Wexa::Util::CallSync::Ptr callSync() const { return m_callSync; }
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_release.set_value();
        }
    }
    void drain()
    {
        std::promise<void> drained;
        Drain drain{&drained};
        m_callSync->call(&drain, &Drain::run, 0, Wexa::Util::MESSAGE_PRIO_NORMAL);
        drained.get_future().wait();
    }

private:
    struct Block {
        void run(const int&)
        {
            started->set_value();
            released.wait();
        }
        std::promise<void>* started;
        std::shared_future<void> released;
    };
    struct Drain {
        void run(const int&) { done->set_value(); }
        std::promise<void>* done;
    };

    Wexa::Util::MessageSync m_worker;
    Wexa::Util::CallSync::Ptr m_callSync;
    std::promise<void> m_release;
    std::promise<void> m_blocking;
    Block m_block{&m_blocking, m_release.get_future().share()};
    bool m_released = false;
};

// A list whose pending requests and their timers a test can look at.
struct PeekableList : ASGArrayListInterface {
    using ASGArrayListInterface::ASGArrayListInterface;
    using ASGArrayListInterface::getPendingRequests;
};

TEST(AsgBus, RoundTripOfAListAndItsChanges)
{
    // With the retry timers of every request (long enough never to expire
    // here) and without.
    const struct {
        int retryType;
        long retryTime;
    } modes[] = {{0, 1000}, {1, 600000}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.retryType);
        ArrayBus bus(20);
        bus.display.setHighLevelRetryType(mode.retryType);
        bus.display.setHighLevelRetryTime(mode.retryTime);
        Content content = zrb_test::numberedContent(300);
        bus.function.fill(content);

        bus.display.reloadData();
        expectMirrored(bus, "load");
        ASSERT_EQ(bus.display.size(), 300);
        EXPECT_EQ(bus.display.getZrbArrayListSize(), 300);
        const std::vector<ArrayBus::Sent> load = bus.sent();
        ASSERT_EQ(load.size(), 15u) << "300 elements, 20 per request";
        EXPECT_EQ(load.front().start, 0);
        EXPECT_FALSE(load.front().shift);
        for (size_t i = 1; i < load.size(); ++i) {
            EXPECT_EQ(load[i].elements, 20);
            EXPECT_TRUE(load[i].shift);
            EXPECT_EQ(load[i].start, static_cast<int>(20 * i)) << "behind the last element held";
        }
        EXPECT_EQ(bus.recorder->events().back(), "RELOADING_FINISHED");

        // Each change below is one the function unit reports as a block;
        // the display unit fetches the records it names.
        content.insert(content.begin() + 101, {"n1", 1001, "new one"});
        bus.clearSent();
        bus.change(content);
        expectMirrored(bus, "insert one");
        EXPECT_EQ(bus.sent().size(), 1u);
        EXPECT_EQ(bus.display.get(101)->getPos(), 301u);

        content.erase(content.begin() + 102, content.begin() + 105);
        bus.clearSent();
        bus.change(content);
        expectMirrored(bus, "delete the block behind it");
        EXPECT_EQ(bus.sent().size(), 0u) << "a deleted block names its positions";
        EXPECT_EQ(bus.display.size(), 298);

        changedTexts(content, 150, 2);
        bus.clearSent();
        bus.change(content);
        expectMirrored(bus, "change two");
        ASSERT_EQ(bus.sent().size(), 1u);
        EXPECT_EQ(bus.sent().front().elements, 2);

        changedTexts(content, 10, 7);
        bus.clearSent();
        bus.recorder->clearEvents();
        bus.change(content);
        expectMirrored(bus, "seven changes");
        EXPECT_EQ(bus.sent().size(), 15u) << "a full-range update reloads";
        EXPECT_EQ(bus.recorder->events().front(), "RELOADING");

        content.insert(content.begin() + 200, {"n3", 1003, "third"});
        content.insert(content.begin() + 20, {"n2", 1002, "second"});
        bus.clearSent();
        bus.change(content);
        expectMirrored(bus, "insert two apart");
        EXPECT_EQ(bus.display.size(), 300);
        EXPECT_EQ(bus.sent().size(), 15u);
    }
}

TEST(AsgBus, DroppedAnswersAreRepeatedThenGivenUp)
{
    // Every answer is lost: the reload goes out three times, a second apart,
    // and is given up after about three seconds; the expiries run on the
    // list's worker.
    Wexa::Util::MessageSync worker;
    worker.start();
    Wexa::Util::CallSync::Ptr callSync(new Wexa::Util::CallSync(worker));
    ArrayBus bus(20, callSync);
    bus.display.setHighLevelRetryType(1);
    bus.function.fill(zrb_test::numberedContent(50));

    std::promise<std::thread::id> workerId;
    struct OnWorker {
        void run(const int&)
        {
            done->set_value(std::this_thread::get_id());
            list->reloadData();
        }
        std::promise<std::thread::id>* done;
        ASGArrayListInterface* list;
    } start{&workerId, &bus.display};
    callSync->call(&start, &OnWorker::run, 0, Wexa::Util::MESSAGE_PRIO_NORMAL);
    const std::thread::id workerThread = workerId.get_future().get();

    ASSERT_TRUE(bus.waitForTimeouts(3, std::chrono::seconds(60)));
    ASSERT_TRUE(bus.recorder->waitFor("CLEARED", std::chrono::seconds(60)));
    const std::vector<ArrayBus::Sent> sent = bus.sent();
    const std::vector<ArrayBus::Timeout> timeouts = bus.timeouts();
    ASSERT_EQ(sent.size(), 3u);
    for (const ArrayBus::Sent& again : sent) {
        EXPECT_EQ(again.transactionId, sent.front().transactionId) << "a repetition keeps its id";
        EXPECT_EQ(again.start, 0);
    }
    ASSERT_EQ(timeouts.size(), 3u);
    const int counters[] = {2, 3, 3};
    const bool giveUps[] = {false, false, true};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(timeouts[i].counter, counters[i]);
        EXPECT_EQ(timeouts[i].giveUp, giveUps[i]);
        EXPECT_EQ(timeouts[i].thread, workerThread);
    }
    const auto elapsed = [&](std::chrono::steady_clock::time_point at) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - sent.front().at).count();
    };
    EXPECT_GE(elapsed(sent[1].at), 950);
    EXPECT_GE(elapsed(sent[2].at), 1950);
    EXPECT_GE(elapsed(timeouts[2].at), 2950);
    EXPECT_LT(elapsed(timeouts[2].at), 30000);

    std::promise<std::tuple<bool, int, bool>> state;
    struct Ask {
        void run(const int&) { out->set_value({list->isLoadingError(), list->size(), list->isLoading()}); }
        std::promise<std::tuple<bool, int, bool>>* out;
        ASGArrayListInterface* list;
    } ask{&state, &bus.display};
    callSync->call(&ask, &Ask::run, 0, Wexa::Util::MESSAGE_PRIO_NORMAL);
    const auto [loadingError, size, loading] = state.get_future().get();
    EXPECT_TRUE(loadingError);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(loading);
    EXPECT_EQ(bus.sent().size(), 3u) << "nothing after the give-up";
}

TEST(AsgBus, AGiveUpOnTheTimersOwnThread)
{
    // Without a worker the expiry runs on the timer's thread (or, if the
    // list is busy then, at the end of the busy operation): the give-up
    // removes the request whose timer is running it, which must not destroy
    // that timer there (it would join its own thread).
    ArrayBus bus(20);
    bus.display.setHighLevelRetryType(1);
    bus.display.setHighLevelRetryNumberOfRetries(0);
    bus.display.setHighLevelRetryTime(20);
    bus.display.reloadData();
    ASSERT_TRUE(bus.recorder->waitFor("CLEARED", std::chrono::seconds(60)));
    const std::vector<ArrayBus::Timeout> timeouts = bus.timeouts();
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].counter, 1);
    EXPECT_TRUE(timeouts[0].giveUp);
    EXPECT_TRUE(bus.display.isLoadingError());
}

TEST(AsgBus, AnotherUnitsAnswerGuardsTheRequestItsIdNames)
{
    // Without timers on sending, another display unit's answer under the id
    // of a pending request arms that request's timer; the expiry repeats the
    // request once on the worker, and the repetition arms nothing.
    Wexa::Util::MessageSync worker;
    worker.start();
    Wexa::Util::CallSync::Ptr callSync(new Wexa::Util::CallSync(worker));
    ArrayBus bus(20, callSync);
    bus.display.setHighLevelRetryTime(50);
    struct OnWorker {
        void run(const int&)
        {
            list->reloadData();
            Poco::SharedPtr<zrb_test::StatusArray> foreign(new zrb_test::StatusArray);
            foreign->setAsgId(ArrayBus::ASG_ID + 1);
            foreign->setTransactionId(1);
            list->statusArray(foreign);
        }
        ASGArrayListInterface* list;
    } start{&bus.display};
    callSync->call(&start, &OnWorker::run, 0, Wexa::Util::MESSAGE_PRIO_NORMAL);
    ASSERT_TRUE(bus.waitForTimeouts(1, std::chrono::seconds(60)));
    const std::vector<ArrayBus::Timeout> timeouts = bus.timeouts();
    EXPECT_EQ(timeouts.front().counter, 1);
    EXPECT_FALSE(timeouts.front().giveUp);
    const std::vector<ArrayBus::Sent> sent = bus.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].transactionId, sent[0].transactionId);
}

TEST(AsgBus, LoadingStopsWhenAnswersBringNothingNew)
{
    // A function unit that reports ever more elements but sends none after
    // the first chunk (or sends only ones the copy holds) cannot keep the
    // list asking.
    const struct {
        const char* name;
        bool repeatFirstChunk;
    } cases[] = {{"empty answers", false}, {"answers of held elements", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_WARNING);
        ArrayBus bus(20);
        bus.function.fill(zrb_test::numberedContent(20));
        int reported = 20;
        bus.answerer = [&](const zrb_test::Bytes& request) {
            Poco::SharedPtr<zrb_test::GetArray> get = zrb_test::decodeGet(request);
            if (c.repeatFirstChunk) {
                get->getArrayHeader()->setStartElement(0);
                get->getArrayHeader()->setShift(false);
            }
            IZRBStatusArray::Ptr status = zrb_test::decodeStatus(bus.function.answer(zrb_test::encodeGet(get)));
            reported += 20;
            status->setNumberOfElements(reported);
            // Answer under the request's own range, so that it is accepted.
            Poco::SharedPtr<zrb_test::GetArray> asked = zrb_test::decodeGet(request);
            status->getArrayHeader()->setStartElement(asked->getArrayHeader()->getStartElement());
            status->getArrayHeader()->setShift(asked->getArrayHeader()->isShift());
            return zrb_test::encodeStatus(status);
        };
        bus.display.reloadData();
        ASSERT_TRUE(bus.pump(1000)) << "the list keeps asking";
        EXPECT_EQ(bus.sent().size(), 2u);
        EXPECT_FALSE(bus.display.isLoading());
        EXPECT_EQ(bus.display.size(), 20);
        EXPECT_EQ(log.count("Loading of ZRB array stopped"), 1u);
        EXPECT_EQ(bus.recorder->events().back(), "RELOADING_FINISHED");
    }
}

TEST(AsgBus, AQueuedExpiryAfterTheListIsGone)
{
    // The worker is busy while a retry timer runs out; the list is destroyed
    // before the worker takes the queued expiry, which then does nothing.
    BusyWorker worker;
    ArrayBus bus(20);
    {
        PeekableList list(ArrayBus::ASG_ID, ArrayBus::LIST_ID, worker.callSync());
        list.setDelegate(&bus);
        list.setChangeNotifier(bus.recorder);
        list.setFactory(new zrb_test::TextFactory);
        list.setHighLevelRetryType(1);
        list.setHighLevelRetryTime(10);
        // Called here, off the worker, so that the expiry must be queued.
        list.reloadData();
        // No ASSERT until the worker is released: it would leave it blocked.
        EXPECT_EQ(bus.sent().size(), 1u);
        ITimer::Ptr timer = list.getPendingRequests()->getPendingRequestTimer(1);
        EXPECT_FALSE(timer.isNull());
        // Not running once its expiry has been handed to the worker.
        EXPECT_TRUE(timer.isNull() || nx::testing::eventually([&] { return !timer->isRunning(); }));
    }
    worker.release();
    worker.drain();
    EXPECT_TRUE(bus.timeouts().empty()) << "the expiry reached no list";
    EXPECT_EQ(bus.sent().size(), 1u);
}

TEST(AsgBus, ARetryExpiryQueuedBehindTheAcceptedAnswer)
{
    // The worker is busy while the answer to a reload is queued to it; the
    // request's retry timer then runs out and its expiry is queued behind
    // the answer. The answer is taken first, and the expiry finds nothing
    // to repeat: no repetition, no time-out reported.
    struct Answer {
        void run(const int&) { list->statusArray(status); }
        PeekableList* list;
        IZRBStatusArray::Ptr status;
    };
    // The answer counts as queued ahead of the expiry only when the timer
    // still ran after it was queued; a machine too slow for that within the
    // retry time gets another round with a longer one.
    bool met = false;
    for (long retryMs = 200; !met && retryMs <= 12800; retryMs *= 4) {
        SCOPED_TRACE(retryMs);
        sfw_util_test::Framework_log_capture log;
        ArrayBus bus(20);
        bus.function.fill(zrb_test::numberedContent(10));
        BusyWorker worker;
        PeekableList list(ArrayBus::ASG_ID, ArrayBus::LIST_ID, worker.callSync());
        list.setDelegate(&bus);
        list.setChangeNotifier(bus.recorder);
        list.setFactory(new zrb_test::TextFactory);
        list.setHighLevelRetryType(1);
        list.setHighLevelRetryTime(retryMs);
        // Off the worker, which is busy: nothing else touches the list.
        list.reloadData();
        IZRBGetArray::Ptr request = list.getPendingRequests()->getPendingRequest(1);
        ITimer::Ptr timer = list.getPendingRequests()->getPendingRequestTimer(1);
        Answer answer{&list, zrb_test::decodeStatus(bus.function.answer(zrb_test::encodeGet(request)))};
        worker.callSync()->call(&answer, &Answer::run, 0, Wexa::Util::MESSAGE_PRIO_NORMAL);
        met = !timer.isNull() && timer->isRunning();
        // No ASSERT until the worker is released: it would leave it blocked.
        EXPECT_TRUE(nx::testing::eventually([&] { return timer.isNull() || !timer->isRunning(); }));
        worker.release();
        worker.drain();
        if (!met) {
            continue;
        }
        EXPECT_EQ(list.size(), 10);
        EXPECT_EQ(bus.sent().size(), 1u) << "the answered request was repeated";
        EXPECT_TRUE(bus.timeouts().empty());
        EXPECT_EQ(log.count("High level retry time out"), 1u);
        EXPECT_EQ(log.count("Cannot repeat request since is does not exist anymore"), 1u);
        EXPECT_FALSE(list.isLoadingError());
    }
    EXPECT_TRUE(met) << "the answer never got ahead of the expiry";
}

}  // namespace
