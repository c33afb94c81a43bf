// The CAN data handler base with a derived handler as a mapping service
// writes it: frames into its database, signals back to the handler, and
// refresh ticks of its reducer carried onto the service's worker.

#include "sfw/mapping/DataHandler/CANDataHandlerBase.h"

#include "ipc/ipc_link_fixture.h"
#include "log_capture_channel.h"

#include "sfw/util/Message/MessageSync.h"

#include <nx/testing/gate.h>
#include <nx/testing/wait.h>

#include <Poco/Event.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {
namespace can_handler_test {

using namespace jolv::trivan::CAN;
using Wexa::Mapping::DataHandler::CANDataHandlerBase;

class Worker : public Wexa::Mapping::ISynchronizedServiceDataHandler {
public:
    Worker() { m_sync.start(); }
    ~Worker() override
    {
        m_sync.stop();
        nx::testing::eventually([this] { return !m_sync.isRunning(); });
    }
    Wexa::Util::MessageSync& getMessageSync() override { return m_sync; }

private:
    Wexa::Util::MessageSync m_sync;
};

class ServiceCanHandler : public CANDataHandlerBase {
public:
    ServiceCanHandler() : CANDataHandlerBase(nullptr) {}

    Wexa::Mapping::CAN::Signal::Ptr getSignal(SignalId) override { return Wexa::Mapping::CAN::Signal::Ptr(); }
    void registerMessagesAtIPC() const override {}
    void handleSignal(SignalId signal, bool_t isValid) override
    {
        if (onSignal) {
            onSignal();
            return;
        }
        uint16_t speed = 0;
        getSignals()->getSignal_Gateway_71_ESP_v_Signal(speed);
        signals.push_back({signal, isValid, speed});
    }
    void refreshMappings() override
    {
        if (refreshCount != nullptr) {
            ++*refreshCount;
        }
        if (onRefresh) {
            onRefresh();
        }
        std::set<SignalId> due;
        getSignalFrequencyReducer().getAndClearRefreshList(due);
        getSignalFrequencyReducer().setRefreshTimerRunningOrRefreshMessageEnqueued(false);
        std::lock_guard<std::mutex> lock(mutex);
        refreshedOn.push_back(Poco::Thread::currentTid());
        refreshed.insert(due.begin(), due.end());
    }
    using CANDataHandlerBase::processRefreshTimer;

    struct Seen {
        SignalId signal;
        bool_t valid;
        uint16_t speed;
    };
    std::vector<Seen> signals;
    std::mutex mutex;
    std::vector<Poco::Thread::TID> refreshedOn;
    std::set<SignalId> refreshed;
    std::atomic<int>* refreshCount = nullptr; // outlives the handler
    // In place of the recording of signals (for frames decoded off the test's thread).
    std::function<void()> onSignal;
    std::function<void()> onRefresh;
};

// Decodes one frame into the handler on the worker it runs on, as the
// link's worker does.
class FrameMessage : public Wexa::Util::DataMessageBase {
public:
    explicit FrameMessage(ServiceCanHandler& handler) : m_handler(handler) {}
    void processData() override
    {
        const uint8_t frame[] = {0, 0, 0, 0x10, 0x27, 0, 0, 0};
        m_handler.handleIPCMessageCAN(MsgParamCAN_t{0x3DA, 1, 0}, frame, sizeof frame);
    }

private:
    ServiceCanHandler& m_handler;
};

// Holds the worker it runs on until released.
class HoldingMessage : public Wexa::Util::DataMessageBase {
public:
    HoldingMessage(std::shared_ptr<Poco::Event> running, std::shared_ptr<Poco::Event> release)
        : m_running(std::move(running)), m_release(std::move(release))
    {}
    void processData() override
    {
        m_running->set();
        m_release->tryWait(30000);
    }

private:
    std::shared_ptr<Poco::Event> m_running;
    std::shared_ptr<Poco::Event> m_release;
};

// A worker held by a message of its own until released, at the latest when
// the hold goes (so a failed assertion leaves no worker held).
class HeldWorker {
public:
    explicit HeldWorker(Wexa::Util::MessageSync& worker)
        : m_running(std::make_shared<Poco::Event>()), m_release(std::make_shared<Poco::Event>()),
          m_queued(worker.enqueueDataMessage(new HoldingMessage(m_running, m_release), Wexa::Util::MESSAGE_PRIO_URGENT))
    {}
    ~HeldWorker() { release(); }
    HeldWorker(const HeldWorker&) = delete;
    HeldWorker& operator=(const HeldWorker&) = delete;

    bool held() const { return m_queued && m_running->tryWait(10000); }
    void release() { m_release->set(); }

private:
    std::shared_ptr<Poco::Event> m_running;
    std::shared_ptr<Poco::Event> m_release;
    bool m_queued;
};

// The link's worker decodes the frames and the synchronized handler is
// another service's worker. The signals of a frame are held at the gate; a
// refresh notes whether it ran while they were.
struct DecodingRig {
    DecodingRig()
    {
        handler.setSynchronizedServiceDataHandler(other);
        handler.onSignal = [this] {
            inSignal = true;
            gate.pass();
            inSignal = false;
        };
        handler.onRefresh = [this] { overlapped = overlapped || inSignal; };
    }
    bool decodeOne()
    {
        return decoding->getMessageSync().enqueueDataMessage(new FrameMessage(handler),
                                                              Wexa::Util::MESSAGE_PRIO_NORMAL);
    }
    std::vector<Poco::Thread::TID> refreshedOn()
    {
        std::lock_guard<std::mutex> lock(handler.mutex);
        return handler.refreshedOn;
    }
    // The refresh of `signal` comes, and every refresh ran on the decoding
    // worker, none beside a frame.
    void expectRefreshedOnTheDecodingWorker(SignalId signal)
    {
        ASSERT_TRUE(nx::testing::eventually([&] {
            std::lock_guard<std::mutex> lock(handler.mutex);
            return handler.refreshed.count(signal) == 1;
        }));
        const Poco::Thread::TID decodingTid = decoding->getMessageSync().getWorkerTID();
        for (Poco::Thread::TID tid : refreshedOn()) {
            EXPECT_EQ(decodingTid, tid) << "the refresh ran on another worker";
        }
        EXPECT_FALSE(overlapped.load()) << "a refresh ran beside a frame";
    }

    std::atomic<bool> inSignal{false};
    std::atomic<bool> overlapped{false};
    ServiceCanHandler handler;
    Poco::SharedPtr<Worker> other{new Worker};
    std::unique_ptr<Worker> decoding = std::make_unique<Worker>();
    nx::testing::Gate gate; // goes first: a failed assertion leaves no worker held
};

TEST(CANDataHandlerBase, FramesReachTheHandlerThroughItsDatabase)
{
    ServiceCanHandler handler;
    const uint8_t frame[] = {0, 0, 0, 0x10, 0x27, 0, 0, 0};
    handler.handleIPCMessageCAN(MsgParamCAN_t{0x3DA, 1, 0}, frame, sizeof frame);
    ASSERT_EQ(11u, handler.signals.size());
    EXPECT_EQ(Gateway_71_EPB_Status, handler.signals[0].signal);
    EXPECT_EQ(Gateway_71_ESP_v_Signal, handler.signals[1].signal);
    EXPECT_EQ(10000, handler.signals[1].speed);
    EXPECT_EQ(1, handler.signals[1].valid);

    handler.signals.clear();
    handler.handleIPCMessageCAN(MsgParamCAN_t{0x3DA, 1, 0}, frame, sizeof frame);
    EXPECT_TRUE(handler.signals.empty());
    handler.handleIPCMessageCAN(MsgParamCAN_t{0x3DA, 1, 1}, frame, 2);
    ASSERT_EQ(11u, handler.signals.size());
    EXPECT_EQ(0, handler.signals[1].valid);
    EXPECT_EQ(10000, handler.signals[1].speed);
    handler.signals.clear();
    handler.handleIPCMessageCAN(MsgParamCAN_t{0x7FF, 1, 0}, frame, sizeof frame);
    EXPECT_TRUE(handler.signals.empty());
}

TEST(CANDataHandlerBase, FramesAsText)
{
    ServiceCanHandler handler;
    const uint8_t bytes[] = {0x00, 0xAB, 0x10};
    struct Case {
        uint8_t indication;
        uint32_t length;
        const char* want;
    } cases[] = {
        {1, 0, " isValid=0"},
        {0, 0, " isValid=1"},
        {0, 2, " isValid=1,data=0x0,0xAB"},
        {5, 3, " isValid=0,data=0x0,0xAB,0x10"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, handler.IPCMessage2String(MsgParamCAN_t{0x3DA, 0, c.indication}, bytes, c.length));
    }
}

TEST(CANDataHandlerBase, RefreshTicksRunTheRefreshOnTheServiceWorker)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    ServiceCanHandler handler;
    // Before a synchronized handler is set a tick queues nothing and the
    // keys stay listed.
    handler.getSignalFrequencyReducer().addDataToRefreshList(Gateway_71_ESP_v_Signal);
    handler.processRefreshTimer();
    EXPECT_GE(log.count("Debug: can frequency reducer refresh timer elapsed"), 1u);
    {
        std::lock_guard<std::mutex> lock(handler.mutex);
        EXPECT_TRUE(handler.refreshed.empty());
    }

    Poco::SharedPtr<Worker> worker(new Worker);
    handler.setSynchronizedServiceDataHandler(worker);
    // Nor before a frame has been decoded on a worker: the refreshes go
    // to that worker, not yet known.
    handler.processRefreshTimer();
    ASSERT_TRUE(sfw_mapping_test::drained(worker->getMessageSync()));
    {
        std::lock_guard<std::mutex> lock(handler.mutex);
        EXPECT_TRUE(handler.refreshed.empty());
    }
    ASSERT_TRUE(worker->getMessageSync().enqueueDataMessage(new FrameMessage(handler),
                                                            Wexa::Util::MESSAGE_PRIO_NORMAL));
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::lock_guard<std::mutex> lock(handler.mutex);
        return handler.refreshed.count(Gateway_71_ESP_v_Signal) == 1;
    }));
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return !handler.getSignalFrequencyReducer().isRefreshTimerRunningOrRefreshMessageEnqueued(); }));
    {
        std::lock_guard<std::mutex> lock(handler.mutex);
        ASSERT_FALSE(handler.refreshedOn.empty());
        for (Poco::Thread::TID tid : handler.refreshedOn) {
            EXPECT_EQ(worker->getMessageSync().getWorkerTID(), tid);
        }
    }

    // A key listed again arms the timer again.
    handler.getSignalFrequencyReducer().addDataToRefreshList(Gateway_71_LWI_Lenkradwinkel);
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::lock_guard<std::mutex> lock(handler.mutex);
        return handler.refreshed.count(Gateway_71_LWI_Lenkradwinkel) == 1;
    }));
    handler.setSynchronizedServiceDataHandler(Poco::SharedPtr<Wexa::Mapping::ISynchronizedServiceDataHandler>());
}

// A refresh waits on the queue of the worker that decodes the frames, which
// the handler does not own: it reaches its handler while the handler lives,
// and one still queued when the handler has gone does nothing (under the
// sanitizers a call into the gone handler would show).
TEST(CANDataHandlerBase, ARefreshQueuedElsewhereNeverOutlivesItsHandler)
{
    Poco::SharedPtr<Worker> worker(new Worker);
    std::atomic<int> refreshes{0};
    auto handler = std::make_unique<ServiceCanHandler>();
    handler->refreshCount = &refreshes;
    handler->setSynchronizedServiceDataHandler(worker);
    ASSERT_TRUE(worker->getMessageSync().enqueueDataMessage(new FrameMessage(*handler),
                                                            Wexa::Util::MESSAGE_PRIO_NORMAL));
    ASSERT_TRUE(sfw_mapping_test::drained(worker->getMessageSync()));
    handler->processRefreshTimer();
    ASSERT_TRUE(nx::testing::eventually([&] { return refreshes.load() == 1; }));

    HeldWorker hold(worker->getMessageSync());
    ASSERT_TRUE(hold.held());
    handler->processRefreshTimer(); // queued behind the held message
    handler.reset();
    hold.release();
    // Behind the refresh: once this ran, the refresh has had its turn.
    ASSERT_TRUE(sfw_mapping_test::drained(worker->getMessageSync()));
    EXPECT_EQ(1, refreshes.load());
}

// The link's worker decodes the frames and the synchronized handler is
// another service's worker. A tick while the signals of a frame are being
// handled (held there) refreshes only after them, on the decoding worker:
// the database is that worker's. Once that worker has gone, a tick queues
// nothing, on no worker.
TEST(CANDataHandlerBase, RefreshesRunOnTheWorkerThatDecodesTheFrames)
{
    DecodingRig rig;
    ASSERT_TRUE(rig.decodeOne());
    ASSERT_TRUE(rig.gate.wait_held());
    rig.handler.getSignalFrequencyReducer().addDataToRefreshList(Gateway_71_ESP_v_Signal);
    rig.handler.processRefreshTimer();
    ASSERT_TRUE(sfw_mapping_test::drained(rig.other->getMessageSync()));
    EXPECT_TRUE(rig.refreshedOn().empty()) << "the refresh ran while a frame was decoded";
    rig.gate.open();
    rig.expectRefreshedOnTheDecodingWorker(Gateway_71_ESP_v_Signal);

    const size_t before = rig.refreshedOn().size();
    rig.decoding.reset();
    rig.handler.getSignalFrequencyReducer().addDataToRefreshList(Gateway_71_LWI_Lenkradwinkel);
    rig.handler.processRefreshTimer();
    ASSERT_TRUE(sfw_mapping_test::drained(rig.other->getMessageSync()));
    EXPECT_EQ(before, rig.refreshedOn().size()) << "a refresh went to another worker";
}

// Ticks while the decoding worker is held: the refresh the first one queued
// maps whatever is listed by then, the others queue none. Once it has
// started, the next tick queues a refresh again.
TEST(CANDataHandlerBase, TicksWhileTheWorkerIsHeldQueueOneRefresh)
{
    Poco::SharedPtr<Worker> worker(new Worker);
    std::atomic<int> refreshes{0};
    ServiceCanHandler handler;
    handler.refreshCount = &refreshes;
    handler.setSynchronizedServiceDataHandler(worker);
    Wexa::Util::MessageSync& sync = worker->getMessageSync();
    ASSERT_TRUE(sync.enqueueDataMessage(new FrameMessage(handler), Wexa::Util::MESSAGE_PRIO_NORMAL));
    ASSERT_TRUE(sfw_mapping_test::drained(sync));
    HeldWorker hold(sync);
    ASSERT_TRUE(hold.held());
    for (int tick = 0; tick < 5; ++tick) {
        handler.processRefreshTimer();
    }
    hold.release();
    ASSERT_TRUE(sfw_mapping_test::drained(sync));
    EXPECT_EQ(1, refreshes.load());
    handler.processRefreshTimer();
    ASSERT_TRUE(sfw_mapping_test::drained(sync));
    EXPECT_EQ(2, refreshes.load());
    handler.setSynchronizedServiceDataHandler(Poco::SharedPtr<Wexa::Mapping::ISynchronizedServiceDataHandler>());
}

// No frame has been decoded yet, and the synchronized handler is another
// service's worker, held. A tick then, and the first frame, held where its
// signals are handled while that worker is let go: no refresh runs beside
// the frame; the refresh comes after it, on the worker that decoded it.
TEST(CANDataHandlerBase, ARefreshBeforeTheFirstFrameNeverRunsBesideIt)
{
    DecodingRig rig;
    HeldWorker hold(rig.other->getMessageSync());
    ASSERT_TRUE(hold.held());
    rig.handler.getSignalFrequencyReducer().addDataToRefreshList(Gateway_71_ESP_v_Signal);
    rig.handler.processRefreshTimer();
    ASSERT_TRUE(rig.decodeOne());
    ASSERT_TRUE(rig.gate.wait_held());
    hold.release();
    ASSERT_TRUE(sfw_mapping_test::drained(rig.other->getMessageSync()));
    EXPECT_TRUE(rig.refreshedOn().empty()) << "a refresh ran while the first frame was decoded";
    rig.gate.open();
    rig.expectRefreshedOnTheDecodingWorker(Gateway_71_ESP_v_Signal);
}

// A service whose end waits for the frame its worker is decoding (told by
// `decoded`), as the link's end waits for its worker, here for at most a
// bound: past it the worker is parked with the test, so that a broken wait
// fails instead of hanging.
class EndingService : public Wexa::Mapping::ISynchronizedServiceDataHandler {
public:
    EndingService(Poco::Event& ending, Poco::Event& decoded, std::atomic<bool>& ended,
                  std::unique_ptr<Wexa::Util::MessageSync>& parked)
        : m_ending(ending), m_decoded(decoded), m_ended(ended), m_parked(parked),
          m_sync(std::make_unique<Wexa::Util::MessageSync>())
    {
        m_sync->start();
    }
    ~EndingService() override
    {
        m_ending.set();
        m_ended = m_decoded.tryWait(10000);
        m_sync->stop();
        if (!m_ended) {
            m_parked = std::move(m_sync);
        }
    }
    Wexa::Util::MessageSync& getMessageSync() override { return *m_sync; }

private:
    Poco::Event& m_ending;
    Poco::Event& m_decoded;
    std::atomic<bool>& m_ended;
    std::unique_ptr<Wexa::Util::MessageSync>& m_parked;
    std::unique_ptr<Wexa::Util::MessageSync> m_sync;
};

// Decodes one frame once the gate lets it (before the decode notes its
// worker), and tells when it has.
class GatedFrameMessage : public FrameMessage {
public:
    GatedFrameMessage(ServiceCanHandler& handler, nx::testing::Gate& gate, Poco::Event& decoded)
        : FrameMessage(handler), m_gate(gate), m_decoded(decoded)
    {}
    void processData() override
    {
        m_gate.pass();
        FrameMessage::processData();
        m_decoded.set();
    }

private:
    nx::testing::Gate& m_gate;
    Poco::Event& m_decoded;
};

// The handler holds the last reference to the synchronized service, whose
// worker is decoding a frame into the handler. Replacing the service ends
// it, and its end waits for that frame: the frame notes its worker without
// waiting for the replacement, which has let the handler's mutex go first.
TEST(CANDataHandlerBase, ReplacingTheSynchronizedHandlerLetsItsEndWaitForAFrame)
{
    ServiceCanHandler handler;
    handler.onSignal = [] {};
    Poco::Event ending;
    Poco::Event decoded;
    std::atomic<bool> ended{false};
    std::unique_ptr<Wexa::Util::MessageSync> parked; // goes before what its frame uses
    auto* service = new EndingService(ending, decoded, ended, parked);
    Wexa::Util::MessageSync& sync = service->getMessageSync();
    handler.setSynchronizedServiceDataHandler(Poco::SharedPtr<Wexa::Mapping::ISynchronizedServiceDataHandler>(service));
    std::jthread replacing;
    nx::testing::Gate gate; // goes first: the frame is let go before the replacement is joined

    ASSERT_TRUE(sync.enqueueDataMessage(new GatedFrameMessage(handler, gate, decoded), Wexa::Util::MESSAGE_PRIO_NORMAL));
    ASSERT_TRUE(gate.wait_held());
    replacing = std::jthread([&] {
        handler.setSynchronizedServiceDataHandler(Poco::SharedPtr<Wexa::Mapping::ISynchronizedServiceDataHandler>());
    });
    ASSERT_TRUE(ending.tryWait(10000));
    gate.open();
    replacing.join();
    EXPECT_TRUE(ended.load()) << "the frame waited for the replacement that waited for it";
}

} // namespace can_handler_test
} // namespace
