// The diagnosis data handler against the host stand-in's NVM store and the
// host's driver, on a real dispatcher: what reaches the host, what the
// cache keeps, which events follow, and what happens when the host goes.

#include "sfw/mapping/DataHandler/DiagnosisDataHandler.h"

#include "log_capture_channel.h"

#include "sfw/util/ApplicationServices.h"
#include "sfwhost/driver.h"
#include "sfwhost/sfwhost.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>
#include <nx/testing/gate.h>
#include <nx/testing/thread_state.h>
#include <nx/testing/wait.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {
namespace diag_test {

using Wexa::Mapping::DataHandler::DiagnosisDataHandler;
using Wexa::Mapping::Diagnosis::DiagnosticDataKey_t;
using Wexa::Mapping::Diagnosis::DiagnosticDataValue;

std::vector<uint8_t> bytesOf(const DiagnosticDataValue& value)
{
    return std::vector<uint8_t>(value.getData(), value.getData() + value.getLength());
}

// A host with an NVM store behind a dispatcher, and the host's driver.
struct Host {
    Host() : owned(new OEMInterface::OEMDispatcher), dispatcher(*owned), nvm(sfwhost_nvm_create()), driver(dispatcher)
    {
        dispatcher.registerCallback(NVM_Command_Callback_ID, nvm,
                                    reinterpret_cast<OEMInterface::Callback_t>(&sfwhost_nvm_command));
    }
    ~Host()
    {
        dispatcher.clearCallbacks();
        sfwhost_nvm_destroy(nvm);
    }
    sfwhost_nvm_call call(size_t index)
    {
        sfwhost_nvm_call out{};
        EXPECT_TRUE(sfwhost_nvm_get_call(nvm, index, &out)) << index;
        return out;
    }

    Poco::SharedPtr<OEMInterface::OEMDispatcher> owned;
    OEMInterface::OEMDispatcher& dispatcher;
    sfwhost_nvm* nvm;
    sfwhost::Driver driver;
};

// Records the handler's events; reads the value back inside NVMDataRead,
// which works only when the handler holds no lock while raising it.
struct Listener {
    explicit Listener(DiagnosisDataHandler& h) : handler(h)
    {
        handler.NVMDataRead += Poco::delegate(this, &Listener::onRead);
        handler.NVMDataWritten += Poco::delegate(this, &Listener::onWritten);
    }
    ~Listener()
    {
        handler.NVMDataRead -= Poco::delegate(this, &Listener::onRead);
        handler.NVMDataWritten -= Poco::delegate(this, &Listener::onWritten);
    }
    void onRead(const void* sender, DiagnosticDataKey_t& key)
    {
        EXPECT_EQ(&handler, sender);
        reads.push_back(key.getKey());
        DiagnosticDataValue value;
        readBack.push_back(handler.getValue(key, value) ? bytesOf(value) : std::vector<uint8_t>{0xEE});
    }
    void onWritten(const void*, OEMInterface::NVMResultPayload& payload) { written.push_back(payload); }

    DiagnosisDataHandler& handler;
    std::vector<uint64_t> reads;
    std::vector<std::vector<uint8_t>> readBack;
    std::vector<OEMInterface::NVMResultPayload> written;
};

TEST(DiagnosisDataHandler, ReadsGoToTheHostAndSuccessfulResultsAreCached)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    Host host;
    DiagnosisDataHandler handler(&host.dispatcher);
    Listener listener(handler);

    handler.requestValue(0x5A, 0x7, 4);
    ASSERT_EQ(1u, sfwhost_nvm_call_count(host.nvm));
    const sfwhost_nvm_call read = host.call(0);
    EXPECT_EQ(NVMCmd_Read, read.command);
    EXPECT_EQ(0x5Au, read.nameSpace);
    EXPECT_EQ(0x7u, read.key);
    EXPECT_EQ(4u, read.length);
    EXPECT_FALSE(read.hadBuffer);
    EXPECT_EQ(1u, log.count("Debug: NVM data requested: 0x5A, 0x7"));

    DiagnosticDataValue value;
    EXPECT_FALSE(handler.getValue(0x5A, 0x7, value));
    ASSERT_TRUE(host.driver.nvmResult(NVMCmd_Read, NVM_Result_Success, 0x5A, 0x7, {1, 2, 3}));
    ASSERT_TRUE(host.driver.nvmResult(NVMCmd_Read, NVM_Result_Success, 0x5A, 0x7, {9, 8}));
    EXPECT_EQ(2u, log.count("Debug: NVM data received: 0x5A, 7"));
    ASSERT_TRUE(handler.getValue(0x5A, 0x7, value));
    EXPECT_EQ((std::vector<uint8_t>{9, 8}), bytesOf(value));
    EXPECT_EQ((std::vector<uint64_t>{0x5A00000007ull, 0x5A00000007ull}), listener.reads);
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{{1, 2, 3}, {9, 8}}), listener.readBack);

    // A miss leaves the caller's value alone; a hit replaces its bytes.
    EXPECT_FALSE(handler.getValue(0x5A, 0x8, value));
    EXPECT_EQ((std::vector<uint8_t>{9, 8}), bytesOf(value));
}

TEST(DiagnosisDataHandler, AnUnsuccessfulOrEmptyReadDropsTheCachedBytes)
{
    struct Case {
        WeXa_NVM_Results_t result;
        std::vector<uint8_t> data;
        const char* line;
    } cases[] = {
        {NVM_Result_Success, {}, "Error: NVM read failed: (Result) 0 for 0x1, 0xBEEF"},
        {NVM_Result_Fail, {1}, "Error: NVM read failed: (Result) 1 for 0x1, 0xBEEF"},
        {NVM_Result_Empty, {}, "Error: NVM read failed: (Result) 2 for 0x1, 0xBEEF"},
        {NVM_Result_Corrupted, {1, 2}, "Error: NVM read failed: (Result) 3 for 0x1, 0xBEEF"},
        {static_cast<WeXa_NVM_Results_t>(9), {1}, "Error: NVM read failed: (Result) 9 for 0x1, 0xBEEF"},
    };
    for (const Case& c : cases) {
        sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
        Host host;
        DiagnosisDataHandler handler(&host.dispatcher);
        Listener listener(handler);
        ASSERT_TRUE(host.driver.nvmResult(NVMCmd_Read, NVM_Result_Success, 1, 0xBEEF, {4}));
        ASSERT_TRUE(host.driver.nvmResult(NVMCmd_Read, c.result, 1, 0xBEEF, c.data));
        DiagnosticDataValue value;
        EXPECT_FALSE(handler.getValue(1, 0xBEEF, value)) << c.line;
        EXPECT_EQ(1u, log.count(c.line)) << c.line;
        ASSERT_EQ(2u, listener.reads.size()) << c.line;
        EXPECT_EQ((std::vector<uint8_t>{0xEE}), listener.readBack[1]) << c.line;
    }
}

TEST(DiagnosisDataHandler, WritesGoToTheHostAndTheirResultsLeaveTheCache)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    Host host;
    DiagnosisDataHandler handler(&host.dispatcher);
    Listener listener(handler);
    ASSERT_TRUE(host.driver.nvmResult(NVMCmd_Read, NVM_Result_Success, 2, 3, {1}));

    uint8_t bytes[] = {0xAB, 0xCD};
    EXPECT_EQ(NVM_Result_Success, handler.submitValue(DiagnosticDataKey_t{2, 3}, sizeof bytes, bytes));
    uint8_t stored[4] = {};
    size_t length = 0;
    ASSERT_TRUE(sfwhost_nvm_read(host.nvm, 2, 3, stored, sizeof stored, &length));
    EXPECT_EQ(2u, length);
    EXPECT_EQ(0xAB, stored[0]);
    EXPECT_EQ(0xCD, stored[1]);
    EXPECT_EQ(1u, log.count("Debug: Submitting NVM data: 0x2, 0x3"));

    const WeXa_NVM_Results_t refuse = NVM_Result_Fail;
    sfwhost_nvm_script(host.nvm, &refuse, 1);
    EXPECT_EQ(NVM_Result_Fail, handler.submitValue(2, 3, sizeof bytes, bytes));

    ASSERT_TRUE(host.driver.nvmResult(NVMCmd_Write, NVM_Result_Success, 2, 3, {}));
    ASSERT_TRUE(host.driver.nvmResult(NVMCmd_Write, NVM_Result_Corrupted, 2, 3, {7}));
    EXPECT_EQ(1u, log.count("Debug: NVM data written: 0x2, 0x3"));
    EXPECT_EQ(1u, log.count("Error: NVM write failed: (Result) 3 for 0x2, 0x3"));
    ASSERT_EQ(2u, listener.written.size());
    EXPECT_EQ(NVM_Result_Success, listener.written[0].result);
    EXPECT_EQ(NVM_Result_Corrupted, listener.written[1].result);
    EXPECT_EQ(NVMCmd_Write, listener.written[1].command);
    EXPECT_EQ(2u, listener.written[1].name_space);
    EXPECT_EQ(1u, listener.written[1].length);

    DiagnosticDataValue value;
    ASSERT_TRUE(handler.getValue(2, 3, value));
    EXPECT_EQ((std::vector<uint8_t>{1}), bytesOf(value));

    // An erase result changes nothing and raises nothing; an unknown
    // command is only logged.
    ASSERT_TRUE(host.driver.nvmResult(NVMCmd_Erase, NVM_Result_Success, 2, 3, {}));
    ASSERT_TRUE(host.driver.nvmResult(static_cast<WeXa_NVM_Command_t>(7), NVM_Result_Success, 2, 3, {}));
    EXPECT_EQ(1u, log.count("Error: Unknown NVM result received: (Command) 7 from 0x2, 0x3"));
    EXPECT_EQ(1u, listener.reads.size());
    EXPECT_EQ(2u, listener.written.size());
    EXPECT_TRUE(handler.getValue(2, 3, value));
}

TEST(DiagnosisDataHandler, AChangeNoticeDropsTheValueAndReadsItAgain)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    Host host;
    DiagnosisDataHandler handler(&host.dispatcher);
    ASSERT_TRUE(host.driver.nvmResult(NVMCmd_Read, NVM_Result_Success, 4, 0x10, {1, 2}));
    ASSERT_TRUE(host.driver.nvmChange(4, 0x10));
    DiagnosticDataValue value;
    EXPECT_FALSE(handler.getValue(4, 0x10, value));
    EXPECT_EQ(1u, log.count("Debug: NVM data changed: 0x4, 0x10"));
    ASSERT_EQ(1u, sfwhost_nvm_call_count(host.nvm));
    const sfwhost_nvm_call read = host.call(0);
    EXPECT_EQ(NVMCmd_Read, read.command);
    EXPECT_EQ(4u, read.nameSpace);
    EXPECT_EQ(0x10u, read.key);
    EXPECT_EQ(0u, read.length);
    ASSERT_TRUE(host.driver.nvmResult(NVMCmd_Read, NVM_Result_Success, 4, 0x10, {3}));
    ASSERT_TRUE(handler.getValue(4, 0x10, value));
    EXPECT_EQ((std::vector<uint8_t>{3}), bytesOf(value));
}

TEST(DiagnosisDataHandler, WithoutAHostReadsAndWritesAreRefused)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    ASSERT_TRUE(ApplicationServices::getService<OEMInterface::OEMDispatcher>().isNull());
    DiagnosisDataHandler handler;
    EXPECT_EQ(1u, log.count("Error: Failed to get OEMDispatcher"));
    handler.requestValue(1, 2, 3);
    EXPECT_EQ(1u, log.count("Error: requestValue has no OEMDispatcher"));
    uint8_t byte = 1;
    EXPECT_EQ(NVM_Result_Fail, handler.submitValue(1, 2, 1, &byte));
    EXPECT_EQ(1u, log.count("Error: submitValue has no OEMDispatcher"));
}

TEST(DiagnosisDataHandler, TakesTheLocatorsDispatcherAndLeavesTheOneItHolds)
{
    Poco::SharedPtr<Host> first(new Host);
    ASSERT_TRUE(ApplicationServices::registerService<OEMInterface::OEMDispatcher>(first->owned));
    auto handler = std::make_unique<DiagnosisDataHandler>();
    ASSERT_TRUE(ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>());

    // The locator holds another dispatcher by the time the handler goes.
    Host second;
    ASSERT_TRUE(ApplicationServices::registerService<OEMInterface::OEMDispatcher>(second.owned));
    handler->requestValue(1, 1, 1);
    EXPECT_EQ(1u, sfwhost_nvm_call_count(first->nvm));
    handler.reset();
    ASSERT_TRUE(ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>());

    // Nothing of the handler is left on the first dispatcher (ASan would
    // report a call into the freed handler).
    EXPECT_TRUE(first->driver.nvmResult(NVMCmd_Read, NVM_Result_Success, 1, 1, {5}));
    EXPECT_TRUE(first->driver.nvmChange(1, 1));
    EXPECT_EQ(1u, sfwhost_nvm_call_count(first->nvm));
}

TEST(DiagnosisDataHandler, OutlivesItsDispatcher)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    auto host = std::make_unique<Host>();
    DiagnosisDataHandler handler(&host->dispatcher);
    ASSERT_TRUE(host->driver.nvmResult(NVMCmd_Read, NVM_Result_Success, 1, 1, {5}));
    host.reset();
    handler.requestValue(1, 1, 1);
    EXPECT_EQ(1u, log.count("Error: requestValue has no OEMDispatcher"));
    DiagnosticDataValue value;
    EXPECT_TRUE(handler.getValue(1, 1, value));
}

// Holds the calling thread inside the host's NVM function until the gate
// (the context) opens.
WeXa_NVM_Results_t heldNvmCommand(const void* context, WeXa_NVM_Command_t, uint32_t, uint32_t, uint32_t, uint8_t*)
{
    static_cast<nx::testing::Gate*>(const_cast<void*>(context))->pass();
    return NVM_Result_Success;
}

// A read is inside the host's NVM function while the host destroys the
// dispatcher on another thread: the dispatcher's end waits in the handler
// until the call has returned (the dispatcher's listeners after the
// handler's hear of the end only then), so the call never returns into a
// freed dispatcher.
TEST(DiagnosisDataHandler, TheDispatcherEndsOnlyAfterACallUnderWay)
{
    struct Passed {
        std::atomic<bool> handler{false};
        void on(OEMInterface::OEMDispatcher*&) { handler = true; }
    } passed;
    std::atomic<pid_t> destroying{0};
    nx::testing::Gate insideTheHost;
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher(new OEMInterface::OEMDispatcher);
    dispatcher->registerCallback(NVM_Command_Callback_ID, &insideTheHost,
                                 reinterpret_cast<OEMInterface::Callback_t>(&heldNvmCommand));
    DiagnosisDataHandler handler(dispatcher.get());
    dispatcher->DispatcherDestroyed += Poco::delegate(&passed, &Passed::on);
    {
        struct Open {
            nx::testing::Gate& gate;
            ~Open() { gate.open(); }  // before the threads are joined: a failed assertion leaves no call held
        };
        std::jthread reading;
        std::jthread ending;
        Open open{insideTheHost};
        reading = std::jthread([&] { handler.requestValue(1, 1, 1); });
        ASSERT_TRUE(insideTheHost.wait_held());
        ending = std::jthread([&] {
            destroying = static_cast<pid_t>(syscall(SYS_gettid));
            dispatcher.reset();
        });
        ASSERT_TRUE(nx::testing::eventually([&] {
            return passed.handler.load() || (destroying.load() != 0 && nx::testing::thread_sleeps(destroying.load()));
        }));
        EXPECT_FALSE(passed.handler.load()) << "the dispatcher went on ending while a call was inside it";
    }
    EXPECT_TRUE(passed.handler.load());
    handler.requestValue(1, 1, 1);  // without a host now
}

TEST(DiagnosisDataHandler, ResultsWhileTheHandlerGoesAreSafe)
{
    Host host;
    for (int round = 0; round < 20; ++round) {
        auto handler = std::make_unique<DiagnosisDataHandler>(&host.dispatcher);
        std::atomic<bool> stop{false};
        std::atomic<int> delivered{0};
        std::thread feeder([&] {
            while (!stop.load()) {
                host.driver.nvmResult(NVMCmd_Read, NVM_Result_Success, 1, static_cast<uint32_t>(delivered.load() % 4),
                                      {1, 2, 3});
                host.driver.nvmChange(1, 9);
                ++delivered;
            }
        });
        while (delivered.load() < 5) {
            std::this_thread::yield();
        }
        handler.reset();
        stop.store(true);
        feeder.join();
    }
}

TEST(DiagnosisDataHandler, ReadsSingleBitsOfTheProcessHandlersValues)
{
    DiagnosticDataKey_t key{3, 4};
    bool value = false;
    EXPECT_FALSE(DiagnosisDataHandler::getDiagValue(3, 4, 0, 0, value));

    Host host;
    Poco::SharedPtr<DiagnosisDataHandler> handler(new DiagnosisDataHandler(&host.dispatcher));
    ASSERT_TRUE(ApplicationServices::registerService<DiagnosisDataHandler>(handler));
    EXPECT_FALSE(DiagnosisDataHandler::getDiagValue(key.diagNamespace, key.diagKey, 0, 0, value));
    ASSERT_TRUE(host.driver.nvmResult(NVMCmd_Read, NVM_Result_Success, 3, 4, {0x01, 0x0C}));
    struct Case {
        uint8_t byteNo;
        uint32_t bitNo;
        bool found, bit;
    } cases[] = {
        {0, 0, true, true},   {0, 1, true, false},   {1, 3, true, true},
        {0, 10, true, true},  {0, 11, true, true},   {0, 12, true, false},
        {2, 0, false, false}, {0, 16, false, false}, {255, 0xFFFFFFFFu, false, false},
    };
    for (const Case& c : cases) {
        value = !c.bit;
        EXPECT_EQ(c.found, DiagnosisDataHandler::getDiagValue(3, 4, c.byteNo, c.bitNo, value))
            << int(c.byteNo) << "/" << c.bitNo;
        EXPECT_EQ(c.found ? c.bit : !c.bit, value) << int(c.byteNo) << "/" << c.bitNo;
    }
    EXPECT_TRUE(ApplicationServices::unregisterService<DiagnosisDataHandler>(handler));
}

// A subclass that serves one key itself: the two-argument forms and the bit
// read go through its key operations.
class OverridingHandler : public DiagnosisDataHandler {
public:
    using DiagnosisDataHandler::DiagnosisDataHandler;
    using DiagnosisDataHandler::getValue;
    using DiagnosisDataHandler::requestValue;
    using DiagnosisDataHandler::submitValue;
    bool getValue(const DiagnosticDataKey_t& key, DiagnosticDataValue& value) const override
    {
        if (key.getKey() != 0x0000000900000001ull) {
            return DiagnosisDataHandler::getValue(key, value);
        }
        value.setDataAndLength(new uint8_t[1]{0x80}, 1);
        return true;
    }
    void requestValue(const DiagnosticDataKey_t& key, uint32_t) override { requested.push_back(key.getKey()); }
    WeXa_NVM_Results_t submitValue(const DiagnosticDataKey_t&, uint32_t, uint8_t*) override
    {
        return NVM_Result_Corrupted;
    }
    mutable std::vector<uint64_t> requested;
};

TEST(DiagnosisDataHandler, TheSplitFormsGoThroughTheKeyOperations)
{
    Host host;
    OverridingHandler* overriding = new OverridingHandler(&host.dispatcher);
    Poco::SharedPtr<DiagnosisDataHandler> owner(overriding);
    OverridingHandler* handler = overriding;
    DiagnosticDataValue value;
    EXPECT_TRUE(handler->getValue(9, 1, value));
    EXPECT_EQ((std::vector<uint8_t>{0x80}), bytesOf(value));
    handler->requestValue(9, 2, 4);
    EXPECT_EQ((std::vector<uint64_t>{0x0000000900000002ull}), handler->requested);
    EXPECT_EQ(0u, sfwhost_nvm_call_count(host.nvm));
    uint8_t byte = 0;
    EXPECT_EQ(NVM_Result_Corrupted, handler->submitValue(9, 2, 1, &byte));

    ASSERT_TRUE(ApplicationServices::registerService<DiagnosisDataHandler>(owner));
    bool bit = false;
    EXPECT_TRUE(DiagnosisDataHandler::getDiagValue(9, 1, 0, 7, bit));
    EXPECT_TRUE(bit);
    EXPECT_TRUE(ApplicationServices::unregisterService<DiagnosisDataHandler>());
}

TEST(DiagnosticDataValue, CopiesDuplicateAndMovesHandOver)
{
    DiagnosticDataValue a;
    uint8_t* bytes = new uint8_t[2]{7, 8};
    a.setDataAndLength(bytes, 2);
    DiagnosticDataValue b(a);
    EXPECT_NE(a.getData(), b.getData());
    EXPECT_EQ(bytesOf(a), bytesOf(b));
    DiagnosticDataValue c(std::move(b));
    EXPECT_EQ(nullptr, b.getData());
    EXPECT_EQ(0u, b.getLength());
    EXPECT_EQ((std::vector<uint8_t>{7, 8}), bytesOf(c));
    DiagnosticDataValue d;
    c.moveTo(d);
    EXPECT_EQ(0u, c.getLength());
    DiagnosticDataValue empty;
    empty.copyTo(d);
    EXPECT_EQ(nullptr, d.getData());
    EXPECT_EQ(0u, d.getLength());
    d = a;
    a = a;
    EXPECT_EQ(bytesOf(a), bytesOf(d));
}

} // namespace diag_test
} // namespace
