/*
 * Checks how a bridge finds, publishes and withdraws the dispatcher shared through
 * ApplicationServices, and how host calls come out of it as events. The locator and the log level
 * are process-wide, so the fixture resets both around each test. Publishing happens in init() and
 * withdrawal in deinit(), while getOEMDispatcher() on a bridge that has none creates one without
 * publishing it. Several tests rely on that: they subscribe or compare pointers on a bridge that
 * was never initialised.
 */
#include "sfw/util/OEMBridge.h"

#include "host_log.h"
#include "nx/testing/at_once.h"
#include "test_rounds.h"
#include "sfw/util/ApplicationServices.h"
#include "sfw/util/Logging.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <gtest/gtest.h>

namespace {

// Makes the abstract bridge instantiable with start() and stop() that do nothing but succeed, and
// names getOEMDispatcher() in its public part so that tests can compare the pointer with the
// locator's.
class Test_bridge : public Wexa::AbstractOEMBridge {
public:
    using AbstractOEMBridge::AbstractOEMBridge;
    using AbstractOEMBridge::getOEMDispatcher;
    bool start() override { return true; }
    bool stop() override { return true; }
};

// Leaves the locator without a dispatcher and the log level as found.
class OEMBridge : public ::testing::Test {
protected:
    // A dispatcher left in the locator would be picked up by the test's first bridge, so it goes
    // before the test body runs.
    OEMBridge() { ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>(); }
    ~OEMBridge() override
    {
        // Needed where a test registers a dispatcher itself, or leaves early through a failed
        // assertion before its deinit().
        ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
        Logging::Log::Logger().setLevel(m_level);
    }
    // Read before the constructor body and so before a test can change the level.
    Poco::Message::Priority m_level = Logging::Log::GetLogLevel();
};

TEST_F(OEMBridge, TwoBridgesShareThePublishedDispatcher)
{
    Test_bridge first("first");
    first.init();
    Test_bridge second("second");
    second.init();
    EXPECT_EQ(first.getOEMDispatcher().get(), second.getOEMDispatcher().get());
    EXPECT_EQ(ApplicationServices::getService<OEMInterface::OEMDispatcher>().get(), first.getOEMDispatcher().get());

    // Only second is shut down, yet the locator is empty afterwards: deinit() withdraws the shared
    // entry although first is still initialised.
    second.deinit();
    EXPECT_TRUE(ApplicationServices::getService<OEMInterface::OEMDispatcher>().isNull());
    EXPECT_FALSE(second.getOEMDispatcher().isNull());  // its own reference stays
}

TEST_F(OEMBridge, AnOwnDispatcherLosesToOnePublishedMeanwhile)
{
    Test_bridge early("early");
    // Makes the bridge keep a dispatcher of its own, so that init() finds a different one in the
    // locator and has to refuse.
    Poco::SharedPtr<OEMInterface::OEMDispatcher> own = early.getOEMDispatcher();  // created, not published
    Poco::SharedPtr<OEMInterface::OEMDispatcher> other(new OEMInterface::OEMDispatcher);
    ASSERT_TRUE(ApplicationServices::registerService(other));
    try {
        early.init();
        // FAIL() records the failure and returns rather than throwing, so the handler below sees
        // only what init() throws.
        FAIL() << "no exception";
    } catch (const Poco::AssertionViolationException& e) {
        EXPECT_NE(e.message().find("Failed to register OEM Dispatcher"), std::string::npos);
    }
}

TEST_F(OEMBridge, CallbacksRegisteredBeforeInitReachTheHostAfterIt)
{
    // Created outside the inner block because the bridge is given its address as callback context:
    // the log has to outlive both deinit() and the bridge itself.
    sfwhost_log* log = sfwhost_log_create();
    {
        Test_bridge bridge("bridge-log");
        // The function travels as const void*, so the compiler can't check its signature against
        // the callback id; a mismatch would show only when the bridge calls it.
        EXPECT_EQ(bridge.registerCallback(log, LOG_Message_Callback_ID, reinterpret_cast<const void*>(&sfwhost_log_message)),
                  None);
        // A null context is answered with Nullptr, and the registration made just before stays in
        // force, as the loop below shows.
        EXPECT_EQ(bridge.registerCallback(nullptr, LOG_Message_Callback_ID, reinterpret_cast<const void*>(&sfwhost_log_message)),
                  Nullptr);
        bridge.init();
        // The configuration line of the component reaches the host's function.
        bool seen = false;
        // The line may arrive after init() has returned and among others, so each round scans the
        // log again from entry 0.
        for (int i = 0; i < 3000 && !seen; ++i) {
            sfwhost_log_record record{};
            for (size_t n = 0; sfwhost_log_get(log, n, &record); ++n) {
                seen = seen || std::string(record.text).find("component: bridge-log") != std::string::npos;
            }
            if (!seen) {
                // A record that slips in between the scan and this count isn't lost: the next
                // round reads it from the start.
                sfwhost_log_wait(log, sfwhost_log_count(log) + 1, 10);
            }
        }
        EXPECT_TRUE(seen);
        bridge.deinit();
    }
    sfwhost_log_destroy(log);
}

TEST_F(OEMBridge, HostLevelsSetFrameworkPriorities)
{
    Test_bridge bridge("levels");
    // Pairs of host level and expected Poco priority, where 1 is fatal and 8 is trace. The mapping
    // is not one to one: 0 and 32 both give 8, 96 and 128 both give 6, and no row gives 5 or 2.
    const std::pair<uint32_t, int> table[] = {{0, 8}, {32, 8}, {64, 7}, {96, 6}, {128, 6}, {160, 4}, {192, 3}, {224, 1}};
    for (const auto& [host, priority] : table) {
        bridge.setLogLevel(static_cast<WeXa_LOG_Levels_t>(host));
        EXPECT_EQ(Logging::Log::GetLogLevel(), priority) << host;
    }
    // 100 lies between 96 and 128 but is not rounded to either, which would give 6: the level
    // reads 1 afterwards.
    bridge.setLogLevel(static_cast<WeXa_LOG_Levels_t>(100));
    EXPECT_EQ(Logging::Log::GetLogLevel(), 1);
}

// Keeps the last payload of each kind for inspection after the raising call has returned. The
// copies are shallow, so pointers in them still refer to the caller's memory. The sender field is
// shared by all handlers and belongs to the latest event.
struct Received {
    const void* sender = nullptr;
    OEMInterface::IPCStatusPayload status{};
    OEMInterface::NVMResultPayload nvm{};
    OEMInterface::ReceiveEventPayload<void> event{};
    OEMInterface::AsyncResponsePayload<void> response{};
    OEMInterface::IPCReceiveMessagePayload message{};
    OEMInterface::NVMChangePayload change{};
    void onStatus(const void* s, OEMInterface::IPCStatusPayload& p) { sender = s; status = p; }
    void onNvm(const void* s, OEMInterface::NVMResultPayload& p) { sender = s; nvm = p; }
    void onEvent(const void* s, OEMInterface::ReceiveEventPayload<void>& p) { sender = s; event = p; }
    void onResponse(const void* s, OEMInterface::AsyncResponsePayload<void>& p) { sender = s; response = p; }
    void onMessage(const void* s, OEMInterface::IPCReceiveMessagePayload& p) { sender = s; message = p; }
    void onChange(const void* s, OEMInterface::NVMChangePayload& p) { sender = s; change = p; }
};

TEST_F(OEMBridge, HostCallsBecomeDispatcherEventsWithTheirFields)
{
    Test_bridge bridge("events");
    // The handle* calls below raise their events on this same object, so the subscriptions must be
    // in place before the first of them.
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = bridge.getOEMDispatcher();
    Received r;
    dispatcher->IPCStatusChanged += Poco::delegate(&r, &Received::onStatus);
    dispatcher->NVMResultReceived += Poco::delegate(&r, &Received::onNvm);
    dispatcher->ReceiveEventReceived += Poco::delegate(&r, &Received::onEvent);
    dispatcher->AsyncResponseReceived += Poco::delegate(&r, &Received::onResponse);
    dispatcher->IPCMessageReceived += Poco::delegate(&r, &Received::onMessage);
    dispatcher->NVMChangeReceived += Poco::delegate(&r, &Received::onChange);

    // The handlers have run by the time the call returns, so the fields can be read without
    // waiting.
    bridge.handleIPCStatusChanged(7, Wexa_IPC_State_Available);
    EXPECT_EQ(r.sender, dispatcher.get());
    EXPECT_EQ(r.status.moduleAddress, 7u);
    EXPECT_TRUE(r.status.isAvailable);
    // Same address, another state: only the flag may turn, from true to false.
    bridge.handleIPCStatusChanged(7, static_cast<Wexa_IPC_States_t>(2));
    EXPECT_FALSE(r.status.isAvailable);

    uint8_t data[3] = {1, 2, 3};
    bridge.handleNvmResult(NVMCmd_Read, NVM_Result_Corrupted, 4, 5, 3, data);
    EXPECT_EQ(r.nvm.command, NVMCmd_Read);
    EXPECT_EQ(r.nvm.result, NVM_Result_Corrupted);
    EXPECT_EQ(r.nvm.name_space, 4u);
    EXPECT_EQ(r.nvm.key, 5u);
    EXPECT_EQ(r.nvm.length, 3u);
    EXPECT_EQ(r.nvm.buffer, data);  // passed through, not copied

    const int marker = 0;
    bridge.handleReceiveEvent(static_cast<ReceiveEventType_t>(999), &marker);  // not interpreted
    EXPECT_EQ(static_cast<uint32_t>(r.event.evt), 999u);
    EXPECT_EQ(r.event.eventData, &marker);

    WeXa_AsyncResponseError_t error{};
    error.errorCode = 9;
    bridge.handleAsyncResponse(3003, 17, data, error);
    EXPECT_EQ(r.response.requestType, 3003u);
    EXPECT_EQ(r.response.id, 17u);
    EXPECT_EQ(r.response.responseData, data);
    EXPECT_EQ(r.response.error.errorCode, 9);

    bridge.handleIPCMessage(11, 3, data);
    EXPECT_EQ(r.message.sender, 11u);
    EXPECT_EQ(r.message.length, 3u);
    EXPECT_EQ(r.message.message, data);

    bridge.handleNvmChanged(1, 2);
    EXPECT_EQ(r.change.name_space, 1u);
    EXPECT_EQ(r.change.key, 2u);

    // The delegates point to r, which is declared last and so destroyed before the dispatcher. A
    // newly made delegate is enough here, since Poco matches it by object and method.
    dispatcher->IPCStatusChanged -= Poco::delegate(&r, &Received::onStatus);
    dispatcher->NVMResultReceived -= Poco::delegate(&r, &Received::onNvm);
    dispatcher->ReceiveEventReceived -= Poco::delegate(&r, &Received::onEvent);
    dispatcher->AsyncResponseReceived -= Poco::delegate(&r, &Received::onResponse);
    dispatcher->IPCMessageReceived -= Poco::delegate(&r, &Received::onMessage);
    dispatcher->NVMChangeReceived -= Poco::delegate(&r, &Received::onChange);
}

// Host calls that reach a fresh bridge on several threads at once: the
// dispatcher is looked up or made once, and every call raises its event there.
TEST_F(OEMBridge, FirstHostCallsOnSeveralThreadsShareOneDispatcher)
{
    // A new bridge each round, because the race exists only until a bridge has its dispatcher.
    for (int round = 0; round < nx::testing::rounds(20, 500); ++round) {
        Test_bridge bridge("threads");
        // Each thread's host call may be the one that has to create the dispatcher; the address it
        // returns must be the same for all four.
        const std::string problem = nx::testing::at_once(4, [&](int t, std::string&) {
            bridge.handleIPCStatusChanged(static_cast<uint32_t>(t), Wexa_IPC_State_Available);
            return bridge.getOEMDispatcher().get();
        });
        ASSERT_EQ(problem, "") << "round " << round;
        EXPECT_NE(bridge.getOEMDispatcher().get(), nullptr);
    }
}

}  // namespace
