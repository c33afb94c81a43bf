// The seven entry points that work without a running registry: version,
// log level, callbacks and the host's asynchronous input on the library's
// own dispatcher.

#include "sfw/registry/OEMInterfaceConnection.h"

#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "RegistryDispatcher.h"
#include "RegistryVersion.h"
#include "log_capture_channel.h"
#include "sfwhost/sfwhost.h"

namespace {

TEST(Registry_entry_points, version_record_is_written_whole)
{
    // A null record is refused with 0, while the call with a real record below returns 1, so the
    // result alone tells the two cases apart.
    EXPECT_EQ(WeXa_SR_Get_Version(nullptr), 0);

    WeXa_VersionInfo_t record;
    // Each byte starts as 0xA5, so a field the call leaves untouched still holds that pattern and
    // fails its comparison below instead of matching by chance.
    std::memset(&record, 0xA5, sizeof(record));
    ASSERT_EQ(WeXa_SR_Get_Version(&record), 1);
    const Wexa::ServiceRegistry::ServiceRegistryVersionInfo version;
    const WeXa_VersionInfo_t& expected = version.getVersionInfo();
    EXPECT_EQ(record.product, expected.product);
    EXPECT_EQ(record.platform, expected.platform);
    EXPECT_EQ(record.variant, expected.variant);
    EXPECT_EQ(record.serial, expected.serial);
    // The full array is compared, including the bytes behind the terminator, so the tail of the
    // hash field counts as part of the record too.
    EXPECT_EQ(std::memcmp(record.gitHash, expected.gitHash, sizeof(record.gitHash)), 0);
    // The first nine characters of the short hash, then a zero byte.
    EXPECT_LE(strnlen(record.gitHash, sizeof(record.gitHash)), 9U);
    // Building the string reads up to the first zero byte, so the hash has to be terminated within
    // its array. A short hash of fewer than nine characters is taken whole by substr.
    EXPECT_EQ(std::string(record.gitHash), version.getGitHashShorth().substr(0, 9));
}

TEST(Registry_entry_points, log_level_maps_the_host_levels)
{
    // The level belongs to the logger and outlives this test, so it is saved here and put back at
    // the end.
    const Poco::Message::Priority before = Logging::Log::GetLogLevel();
    const struct {
        uint32_t host;
        Poco::Message::Priority priority;
    } table[] = {
        {WeXa_Log_Level_All, Poco::Message::PRIO_TRACE},          {WeXa_Log_Level_Trace, Poco::Message::PRIO_TRACE},
        {WeXa_Log_Level_Debug, Poco::Message::PRIO_DEBUG},        {WeXa_Log_Level_Normal, Poco::Message::PRIO_INFORMATION},
        {WeXa_Log_Level_Info, Poco::Message::PRIO_INFORMATION},   {WeXa_Log_Level_Warning, Poco::Message::PRIO_WARNING},
        {WeXa_Log_Level_Error, Poco::Message::PRIO_ERROR},        {WeXa_Log_Level_Fatal, Poco::Message::PRIO_FATAL},
    };
    // Two host levels can share a priority: All and Trace both end at PRIO_TRACE, Normal and Info
    // both at PRIO_INFORMATION. The trace names the host value of a failing row.
    for (const auto& row : table) {
        SCOPED_TRACE(row.host);
        WeXa_SR_Set_LogLevel(static_cast<WeXa_LOG_Levels_t>(row.host));
        EXPECT_EQ(Logging::Log::GetLogLevel(), row.priority);
    }
    // A known level is set first so that an ignored value can be seen. The table's last row left
    // PRIO_FATAL; from here on 100, 1, 255 and 0xFFFFFFFF must each leave PRIO_WARNING in place.
    WeXa_SR_Set_LogLevel(WeXa_Log_Level_Warning);
    for (const uint32_t outside : {100U, 1U, 255U, 0xFFFFFFFFU}) {
        SCOPED_TRACE(outside);
        WeXa_SR_Set_LogLevel(static_cast<WeXa_LOG_Levels_t>(outside));
        EXPECT_EQ(Logging::Log::GetLogLevel(), Poco::Message::PRIO_WARNING);
    }
    Logging::Log::SetLogLevel(before, Logging::Log::getComponentIdent_SR());
}

TEST(Registry_entry_points, callbacks_register_once_on_the_library_dispatcher)
{
    sfwhost_events* events = sfwhost_events_create();
    const void* function = reinterpret_cast<const void*>(&sfwhost_events_send);
    auto dispatcher = serviceRegistryServiceOEMDispatcher();
    // The dispatcher is shared by the whole process and may hold callbacks already, so the checks
    // count from this size and not from zero.
    const std::size_t before = dispatcher->getCallbacks(EVENT_SendEvent_Callback_ID).size();

    EXPECT_EQ(WeXa_SR_Register_Callback(events, EVENT_SendEvent_Callback_ID, function), None);
    // Registering the same ID, object and function again also answers None, yet the list grows by
    // one in total: a duplicate is accepted without being stored twice.
    EXPECT_EQ(WeXa_SR_Register_Callback(events, EVENT_SendEvent_Callback_ID, function), None);
    EXPECT_EQ(dispatcher->getCallbacks(EVENT_SendEvent_Callback_ID).size(), before + 1);
    EXPECT_EQ(WeXa_SR_Register_Callback(nullptr, EVENT_SendEvent_Callback_ID, function), Nullptr);
    EXPECT_EQ(WeXa_SR_Register_Callback(events, EVENT_SendEvent_Callback_ID, nullptr), Nullptr);
    EXPECT_EQ(dispatcher->getCallbacks(EVENT_SendEvent_Callback_ID).size(), before + 1);

    // The registered function is the one the framework's calls reach.
    dispatcher->callSendEventReadyForReceivingEvents();
    // A count of exactly one shows that the function was reached and that the repeated
    // registration does not cause a second call.
    EXPECT_EQ(sfwhost_events_count(events), 1U);
    // Every call hands out the same dispatcher.
    EXPECT_EQ(serviceRegistryServiceOEMDispatcher().get(), dispatcher.get());

    // The dispatcher outlives this test, so the callback is taken off, by the same three values,
    // before the object it points to is destroyed.
    dispatcher->unregisterCallback(EVENT_SendEvent_Callback_ID, events, function);
    sfwhost_events_destroy(events);
}

// Records what each dispatcher event delivered, and on which thread.
struct Inputs {
    void receive(const void* sender, OEMInterface::ReceiveEventPayload<void>& payload)
    {
        this->sender = sender;
        event = payload.evt;
        eventData = payload.eventData;
        thread = std::this_thread::get_id();
        // The fields are stored before the throw, so a delivery is recorded even when the delegate
        // then fails.
        if (throwing) {
            throw std::runtime_error("delegate broke");
        }
    }
    void nvmResult(const void*, OEMInterface::NVMResultPayload& payload)
    {
        // Copying the payload copies the buffer pointer, not the bytes behind it; the test can
        // therefore compare it with the address of its own array.
        result = payload;
        thread = std::this_thread::get_id();
        if (throwing) {
            throw 42;  // not even an exception class
        }
    }
    void nvmChange(const void*, OEMInterface::NVMChangePayload& payload)
    {
        change = payload;
        thread = std::this_thread::get_id();
    }
    void asyncResponse(const void*, OEMInterface::AsyncResponsePayload<void>& payload)
    {
        response = payload;
        thread = std::this_thread::get_id();
    }

    bool throwing = false;
    const void* sender = nullptr;
    ReceiveEventType_t event{};
    const void* eventData = nullptr;
    OEMInterface::NVMResultPayload result{};
    OEMInterface::NVMChangePayload change{};
    OEMInterface::AsyncResponsePayload<void> response{};
    // A default-constructed ID stands for no thread, so it cannot equal the caller's ID unless a
    // delegate has run.
    std::thread::id thread;
};

TEST(Registry_entry_points, host_input_reaches_the_delegates_unchanged_on_the_calling_thread)
{
    sfw_util_test::Framework_log_capture log;
    auto dispatcher = serviceRegistryServiceOEMDispatcher();
    Inputs inputs;
    // The delegate holds a plain pointer to the local object. Each one added here is removed at
    // the end by an equal delegate (same object, same method), before the object goes out of
    // scope.
    dispatcher->ReceiveEventReceived += Poco::delegate(&inputs, &Inputs::receive);
    dispatcher->NVMResultReceived += Poco::delegate(&inputs, &Inputs::nvmResult);
    dispatcher->NVMChangeReceived += Poco::delegate(&inputs, &Inputs::nvmChange);
    dispatcher->AsyncResponseReceived += Poco::delegate(&inputs, &Inputs::asyncResponse);

    const int record = 7;
    WeXa_SR_EVENT_ReceiveEvent(AddServiceDiscoveryInterface, &record);
    EXPECT_EQ(inputs.sender, dispatcher.get());
    EXPECT_EQ(inputs.event, AddServiceDiscoveryInterface);
    EXPECT_EQ(inputs.eventData, &record);
    EXPECT_EQ(inputs.thread, std::this_thread::get_id());
    EXPECT_EQ(log.count("Trace: ServiceRegistry received EVENT 504."), 1U);

    uint8_t buffer[3] = {1, 2, 3};
    // Each argument has a value of its own, so swapped parameters show up. 0x10203040 also reveals
    // a changed byte order, and 0xFFFFFFFF a key that is narrowed on the way.
    WeXa_SR_NVM_Result(NVMCmd_Read, NVM_Result_Corrupted, 0x10203040U, 0xFFFFFFFFU, 3, buffer);
    EXPECT_EQ(inputs.result.command, NVMCmd_Read);
    EXPECT_EQ(inputs.result.result, NVM_Result_Corrupted);
    EXPECT_EQ(inputs.result.name_space, 0x10203040U);
    EXPECT_EQ(inputs.result.key, 0xFFFFFFFFU);
    EXPECT_EQ(inputs.result.length, 3U);
    EXPECT_EQ(inputs.result.buffer, buffer);

    WeXa_SR_NVM_Change(5, 6);
    EXPECT_EQ(inputs.change.name_space, 5U);
    EXPECT_EQ(inputs.change.key, 6U);

    WeXa_SR_REQUEST_AsyncResponse(SystemRequest_GetVIN, 99, &record, WeXa_AsyncResponseError_t{4});
    EXPECT_EQ(inputs.response.requestType, static_cast<uint32_t>(SystemRequest_GetVIN));
    EXPECT_EQ(inputs.response.id, 99U);
    EXPECT_EQ(inputs.response.responseData, &record);
    EXPECT_EQ(inputs.response.error.errorCode, 4);

    // A delegate that throws: the host's call returns, and the line says why.
    inputs.throwing = true;
    WeXa_SR_EVENT_ReceiveEvent(EarlyShutdownWarning, nullptr);
    WeXa_SR_NVM_Result(NVMCmd_Write, NVM_Result_Success, 1, 2, 0, nullptr);
    // Two kinds of exception are covered: the runtime_error is logged with its own text, whereas
    // the thrown int 42 has no text and is logged as unknown.
    EXPECT_EQ(log.count("Error: WeXa_SR_EVENT_ReceiveEvent: delegate broke"), 1U);
    EXPECT_EQ(log.count("Error: WeXa_SR_NVM_Result: unknown exception"), 1U);

    dispatcher->ReceiveEventReceived -= Poco::delegate(&inputs, &Inputs::receive);
    dispatcher->NVMResultReceived -= Poco::delegate(&inputs, &Inputs::nvmResult);
    dispatcher->NVMChangeReceived -= Poco::delegate(&inputs, &Inputs::nvmChange);
    dispatcher->AsyncResponseReceived -= Poco::delegate(&inputs, &Inputs::asyncResponse);
}

}  // namespace
