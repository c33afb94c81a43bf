// The typed calls into the host: which slot, which arguments, which lines,
// how several functions' results combine.

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "nx/testing/gate.h"

#include <sys/types.h>
#include <unistd.h>

namespace {

using namespace sfw_host_test;
using OEMInterface::OEMDispatcher;

std::string trace(const std::string& name)
{
    return "Trace: Calling sync OEM callback '" + name + "'.\n";
}

// "Info: <operation> - <message> - dt: <ms> ms\n" with a number in the
// stream's default floating-point form.
::testing::AssertionResult isTiming(const std::string& text, const std::string& head)
{
    const std::regex form("Info: " + head + " - dt: [0-9]+(\\.[0-9]+)?(e-?[0-9]+)? ms\n");
    if (std::regex_match(text, form)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "'" << text << "' is not a timing line of '" << head << "'";
}

class SyncCalls : public HostFixture {
protected:
    template <typename F>
    void add(CallbackID_t slot, const void* context, F f)
    {
        ASSERT_EQ(dispatcher->registerCallback(slot, context, fn(f)), None);
    }
};

TEST_F(SyncCalls, EachRequestGoesOutWithItsTypeAndTraceName)
{
    sfwhost_sync* sync = sfwhost_sync_create(nullptr, 0);
    add(REQUEST_SyncRequest_Callback_ID, sync, &sfwhost_sync_request);
    struct Case {
        std::string name;
        uint32_t type;
        std::function<void(OEMDispatcher&)> call;
    };
    char buffer[64] = {};
    uint8_t key[16] = {};
    const WeXa_Ifc_PortTuple_t port{8080, 50000, "::1"};
    const std::vector<Case> cases = {
        {"GetPSKIdentityHint", 2000, [&](OEMDispatcher& d) {
             WeXa_Ifc_IdentityHint_t r{sizeof buffer, buffer};
             d.callSyncRequestGetPSKIdentityHint(&r);
         }},
        {"GetPSKClientIdentity", 2001, [&](OEMDispatcher& d) {
             WeXa_Ifc_ClientIdentity_RequestByClient_t r{buffer, sizeof buffer};
             d.callSyncRequestGetPSKClientIdentity(&r);
         }},
        {"GetPSKByClientIdentity", 2002, [&](OEMDispatcher& d) {
             const WeXa_Ifc_ClientIdentity_t q{"client"};
             WeXa_Ifc_PSKData_t r{sizeof key, 0, key};
             d.callSyncRequestGetPSKByClientIdentity(&q, &r);
         }},
        {"GetClientData", 2003, [&](OEMDispatcher& d) {
             WeXa_Ifc_ClientData_t r{};
             d.callSyncRequestGetClientType(&port, &r);
         }},
        {"GetClientContext", 2004, [&](OEMDispatcher& d) {
             WeXa_Ifc_ClientContext_t r{};
             d.callSyncRequestGetClientContext(&port, &r);
         }},
        {"GetExternalClientDeviceIdentification", 2005, [&](OEMDispatcher& d) {
             WeXa_Ifc_ClientDeviceIdent_t r{sizeof buffer, buffer};
             d.callSyncRequestGetClientDeviceIdentification(&port, &r);
         }},
        {"SystemRequest_GetRandomBytes", 3000, [&](OEMDispatcher& d) {
             uint8_t count = 8;
             WeXa_Ifc_RandomBytes_t r{nullptr, 0};
             d.callSyncRequestSystemRequest_GetRandomBytes(&count, &r);
         }},
        {"SystemRequest_GetSystemUptime", 3001, [&](OEMDispatcher& d) {
             WeXa_Ifc_SystemUptime_t r{0};
             d.callSyncRequestSystemRequest_GetSystemUptime(&r);
         }},
        {"SystemRequest_GetVehicleTime", 3002, [&](OEMDispatcher& d) {
             WeXa_Ifc_SystemVehicleTime_t r{0, {nullptr}};
             d.callSyncRequestSystemRequest_GetVehicleTime(&r);
         }},
        {"SystemRequest_ReadFile", 3004, [&](OEMDispatcher& d) {
             const WeXa_Ifc_Filetype_t type = 7;
             WeXa_Ifc_File_t r{};
             d.callSyncRequestSystemRequest_ReadFile(&type, &r);
         }},
        {"SystemRequest_WriteFile", 3005, [&](OEMDispatcher& d) {
             const WeXa_Ifc_File_t file{7, key, sizeof key};
             WeXa_Ifc_Filestate_t r = Filestate_Fail;
             d.callSyncRequestSystemRequest_WriteFile(&file, &r);
         }},
        {"SystemRequest_GetExternalIP", 3006, [&](OEMDispatcher& d) {
             WeXa_Ifc_IPAddress_t r{sizeof buffer, buffer};
             d.callSyncRequestSystemRequest_GetExternalIP(&r);
         }},
    };
    for (const auto& c : cases) {
        c.call(*dispatcher);
    }
    ASSERT_EQ(sfwhost_sync_call_count(sync), cases.size());
    const auto seen = texts_until_marker();
    ASSERT_EQ(seen.size(), 2 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(sfwhost_sync_call_type(sync, i), cases[i].type) << cases[i].name;
        EXPECT_EQ(seen[2 * i], trace(cases[i].name));
        EXPECT_TRUE(isTiming(seen[2 * i + 1], "callSyncRequest - OEM callSyncRequest callback for type " +
                                                  std::to_string(cases[i].type)));
        EXPECT_EQ(recorded(log.get())[2 * i].level, WeXa_Log_Level_Trace);
        EXPECT_EQ(recorded(log.get())[2 * i + 1].level, WeXa_Log_Level_Info);
    }
    sfwhost_sync_destroy(sync);
}

TEST_F(SyncCalls, AnswersFromTheHostReachTheCallersRecords)
{
    static const uint8_t key_bytes[] = {0x11, 0x00, 0x22, 0x00};
    static const sfwhost_key key{key_bytes, sizeof key_bytes};
    static const WeXa_Ifc_ClientData_t client{ContainerAppClient, 17};
    const sfwhost_sync_entry table[] = {
        {GetPSKClientIdentity, &sfwhost_answer_client_identity, "framework-id"},
        {GetPSKByClientIdentity, &sfwhost_answer_psk, &key},
        {GetClientData, &sfwhost_answer_client_data, &client},
        {SystemRequest_GetExternalIP, &sfwhost_answer_external_ip, "2001:db8::7"},
        {GetPSKIdentityHint, &sfwhost_answer_identity_hint, "hint-of-a-length-beyond-the-buffer"},
        {GetExternalClientDeviceIdentification, &sfwhost_answer_device_ident, "device-7"},
    };
    sfwhost_sync* sync = sfwhost_sync_create(table, std::size(table));
    add(REQUEST_SyncRequest_Callback_ID, sync, &sfwhost_sync_request);

    char identity[1024] = {};
    WeXa_Ifc_ClientIdentity_RequestByClient_t identity_record{identity, sizeof identity};
    dispatcher->callSyncRequestGetPSKClientIdentity(&identity_record);
    EXPECT_STREQ(identity, "framework-id") << "the pointer comes before the capacity in this record";

    uint8_t psk[1024] = {};
    const WeXa_Ifc_ClientIdentity_t who{"client"};
    WeXa_Ifc_PSKData_t psk_record{sizeof psk, 0, psk};
    dispatcher->callSyncRequestGetPSKByClientIdentity(&who, &psk_record);
    ASSERT_EQ(psk_record.length, 4u) << "a key with zero bytes comes back in full";
    EXPECT_EQ(std::memcmp(psk, key_bytes, 4), 0);

    const WeXa_Ifc_PortTuple_t port{80, 1234, "10.0.0.1"};
    WeXa_Ifc_ClientData_t data{};
    dispatcher->callSyncRequestGetClientType(&port, &data);
    EXPECT_EQ(data.clientType, ContainerAppClient);
    EXPECT_EQ(data.internalClientId, 17u);

    char address[64] = {};
    WeXa_Ifc_IPAddress_t address_record{sizeof address, address};
    dispatcher->callSyncRequestSystemRequest_GetExternalIP(&address_record);
    EXPECT_STREQ(address, "2001:db8::7");

    // The capacity comes before the pointer in these two records; a longer
    // answer is cut to the capacity, its end marked.
    char hint[9] = {};
    WeXa_Ifc_IdentityHint_t hint_record{sizeof hint, hint};
    dispatcher->callSyncRequestGetPSKIdentityHint(&hint_record);
    EXPECT_STREQ(hint, "hint-of-");

    char device[64] = {};
    WeXa_Ifc_ClientDeviceIdent_t device_record{sizeof device, device};
    dispatcher->callSyncRequestGetClientDeviceIdentification(&port, &device_record);
    EXPECT_STREQ(device, "device-7");
    sfwhost_sync_destroy(sync);
}

TEST_F(SyncCalls, ARequestNobodyAnswersLeavesTheCallersDefaultsAndOnlyTheTrace)
{
    const WeXa_Ifc_PortTuple_t port{80, 1234, "10.0.0.1"};
    WeXa_Ifc_ClientData_t data{};
    dispatcher->callSyncRequestGetClientType(&port, &data);
    EXPECT_EQ(data.clientType, UnknownClient);
    EXPECT_EQ(texts_until_marker(), std::vector<std::string>{trace("GetClientData")});
}

void later_answer(const void*, uint32_t, const void*, void* response)
{
    static_cast<WeXa_Ifc_ClientData_t*>(response)->internalClientId += 100;
}

TEST_F(SyncCalls, SeveralFunctionsShareTheResponseAndTheLastWriteStands)
{
    static const WeXa_Ifc_ClientData_t client{InternalClient, 1};
    const sfwhost_sync_entry table[] = {{GetClientData, &sfwhost_answer_client_data, &client}};
    sfwhost_sync* sync = sfwhost_sync_create(table, 1);
    add(REQUEST_SyncRequest_Callback_ID, sync, &sfwhost_sync_request);
    add(REQUEST_SyncRequest_Callback_ID, sync, &later_answer);
    WeXa_Ifc_ClientData_t data{};
    dispatcher->callSyncRequestGetClientType(nullptr, &data);
    EXPECT_EQ(data.clientType, InternalClient);
    EXPECT_EQ(data.internalClientId, 101u) << "the second function saw what the first wrote";
    const auto seen = texts_until_marker();
    ASSERT_EQ(seen.size(), 3u) << "one trace, one timing line per function";
    sfwhost_sync_destroy(sync);
}

// Two framework threads call the same slot at once: the dispatcher adds no
// serialisation, so while the host holds the first caller's request the
// second one's is answered, each on its own thread with its own record.
TEST_F(SyncCalls, ASecondCallerOfTheSameSlotIsNotHeldBehindTheFirst)
{
    struct Host {
        nx::testing::Gate gate;
        std::atomic<pid_t> held_on{0};
        static void answer(const void* context, uint32_t, const void* requestData, void* responseData)
        {
            auto* host = static_cast<Host*>(const_cast<void*>(context));
            auto* data = static_cast<WeXa_Ifc_ClientData_t*>(responseData);
            const bool first = requestData != nullptr;
            data->clientType = InternalClient;
            data->internalClientId = first ? 1u : 2u;
            if (first) {
                host->held_on = gettid();
                host->gate.pass();
            }
        }
    } host;
    add(REQUEST_SyncRequest_Callback_ID, &host, &Host::answer);
    const WeXa_Ifc_PortTuple_t port{8080, 50000, "::1"};
    WeXa_Ifc_ClientData_t first{};
    std::atomic<pid_t> caller{0};
    auto held = std::async(std::launch::async, [&] {
        caller = gettid();
        dispatcher->callSyncRequestGetClientType(&port, &first);
    });
    const bool holding = host.gate.wait_held();
    WeXa_Ifc_ClientData_t second{};
    dispatcher->callSyncRequestGetClientType(nullptr, &second);
    const bool first_still_held = held.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    host.gate.open();
    ASSERT_EQ(held.wait_for(std::chrono::milliseconds(wait_ms)), std::future_status::ready);
    ASSERT_TRUE(holding);
    EXPECT_TRUE(first_still_held);
    EXPECT_EQ(second.internalClientId, 2u);
    EXPECT_EQ(first.internalClientId, 1u);
    EXPECT_EQ(host.held_on.load(), caller.load()) << "the host function runs on the caller's thread";
}

TEST_F(SyncCalls, EventsGoOutWithTheirNumberAndRecord)
{
    sfwhost_events* events = sfwhost_events_create();
    add(EVENT_SendEvent_Callback_ID, events, &sfwhost_events_send);
    dispatcher->callSendEventReadyForReceivingEvents();
    dispatcher->callSendEventServiceRunningState(WeXa_Ifc_ServiceRunningState_t{1});
    dispatcher->callSendEventPerformanceMarkerEvent(WeXa_Ifc_PerformanceMarkerEvent_t{"boot done"});
    dispatcher->callSendEvent(static_cast<SendEventType_t>(1234), nullptr);

    ASSERT_EQ(sfwhost_events_count(events), 4u);
    sfwhost_event_record record{};
    ASSERT_TRUE(sfwhost_events_get(events, 0, &record));
    EXPECT_EQ(record.evt, ReadyForReceivingEvents);
    EXPECT_FALSE(record.hadData);
    ASSERT_TRUE(sfwhost_events_get(events, 1, &record));
    EXPECT_EQ(record.evt, ServiceRunningState);
    EXPECT_EQ(record.state, 1);
    ASSERT_TRUE(sfwhost_events_get(events, 2, &record));
    EXPECT_EQ(record.evt, PerformanceMarkerEvent);
    EXPECT_STREQ(record.marker, "boot done");
    ASSERT_TRUE(sfwhost_events_get(events, 3, &record));
    EXPECT_EQ(static_cast<uint32_t>(record.evt), 1234u);

    const auto seen = texts_until_marker();
    ASSERT_EQ(seen.size(), 7u) << "three traces, four timing lines; the generic call writes no trace";
    EXPECT_EQ(seen[0], trace("EventReadyForReceivingEvents"));
    EXPECT_TRUE(isTiming(seen[1], "callSendEvent - OEM callSendEvent callback for eventType 1000"));
    EXPECT_EQ(seen[2], trace("EventServiceRunningState"));
    EXPECT_TRUE(isTiming(seen[3], "callSendEvent - OEM callSendEvent callback for eventType 1001"));
    EXPECT_EQ(seen[4], trace("PerformanceMarkerEvent"));
    EXPECT_TRUE(isTiming(seen[5], "callSendEvent - OEM callSendEvent callback for eventType 1002"));
    EXPECT_TRUE(isTiming(seen[6], "callSendEvent - OEM callSendEvent callback for eventType 1234"));
    sfwhost_events_destroy(events);
}

TEST_F(SyncCalls, NvmResultIsSuccessWhenAnyFunctionSucceeded)
{
    struct Case {
        std::vector<WeXa_NVM_Results_t> answers;
        WeXa_NVM_Results_t expected;
    };
    const std::vector<Case> cases = {
        {{}, NVM_Result_Fail},
        {{NVM_Result_Success}, NVM_Result_Success},
        {{NVM_Result_Fail, NVM_Result_Success}, NVM_Result_Success},
        {{NVM_Result_Success, NVM_Result_Fail}, NVM_Result_Success},
        {{NVM_Result_Empty}, NVM_Result_Fail},
        {{NVM_Result_Corrupted}, NVM_Result_Fail},
        {{NVM_Result_Empty, NVM_Result_Corrupted}, NVM_Result_Fail},
    };
    for (const auto& c : cases) {
        // Each case on a dispatcher of its own; the host's objects outlive it.
        sfwhost_log* local_log = sfwhost_log_create();
        std::vector<sfwhost_nvm*> stores;
        {
            OEMDispatcher local;
            ASSERT_EQ(local.registerCallback(LOG_Message_Callback_ID, local_log, fn(&sfwhost_log_message)), None);
            for (const auto answer : c.answers) {
                stores.push_back(sfwhost_nvm_create());
                sfwhost_nvm_script(stores.back(), &answer, 1);
                ASSERT_EQ(local.registerCallback(NVM_Command_Callback_ID, stores.back(), fn(&sfwhost_nvm_command)),
                          None);
            }
            uint8_t data[] = {1, 2, 3};
            EXPECT_EQ(local.callNVMCommand(NVMCmd_Write, 3, 9, sizeof data, data), c.expected);
            const std::size_t expected_texts = 1 + c.answers.size();
            ASSERT_TRUE(sfwhost_log_wait(local_log, expected_texts, wait_ms));
            const auto seen = texts(local_log);
            EXPECT_EQ(seen[0], trace("NVMCommand"));
            for (std::size_t i = 1; i < expected_texts; ++i) {
                EXPECT_TRUE(isTiming(seen[i], "callNVMCommand - OEM callNVMCommand callback"));
            }
        }
        for (auto* store : stores) {
            EXPECT_EQ(sfwhost_nvm_call_count(store), 1u) << "every function is called";
            sfwhost_nvm_call call{};
            ASSERT_TRUE(sfwhost_nvm_get_call(store, 0, &call));
            EXPECT_EQ(call.command, NVMCmd_Write);
            EXPECT_EQ(call.nameSpace, 3u);
            EXPECT_EQ(call.key, 9u);
            EXPECT_EQ(call.length, 3u);
            sfwhost_nvm_destroy(store);
        }
        sfwhost_log_destroy(local_log);
    }
}

TEST_F(SyncCalls, NvmStoreKeepsWhatWasWrittenAndSucceededOnly)
{
    sfwhost_nvm* nvm = sfwhost_nvm_create();
    add(NVM_Command_Callback_ID, nvm, &sfwhost_nvm_command);
    uint8_t data[] = {9, 8, 7};
    EXPECT_EQ(dispatcher->callNVMCommand(NVMCmd_Read, 1, 1, 0, nullptr), NVM_Result_Fail) << "Empty counts as Fail";
    EXPECT_EQ(dispatcher->callNVMCommand(NVMCmd_Write, 1, 1, sizeof data, data), NVM_Result_Success);
    EXPECT_EQ(dispatcher->callNVMCommand(NVMCmd_Read, 1, 1, 0, nullptr), NVM_Result_Success);
    uint8_t out[8] = {};
    std::size_t length = 0;
    ASSERT_TRUE(sfwhost_nvm_read(nvm, 1, 1, out, sizeof out, &length));
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(out, data, 3), 0);
    sfwhost_nvm_call call{};
    ASSERT_TRUE(sfwhost_nvm_get_call(nvm, 2, &call));
    EXPECT_FALSE(call.hadBuffer) << "a read may pass no buffer";
    EXPECT_EQ(dispatcher->callNVMCommand(NVMCmd_Erase, 1, 1, 0, nullptr), NVM_Result_Success);
    EXPECT_FALSE(sfwhost_nvm_read(nvm, 1, 1, out, sizeof out, &length));
    dispatcher.reset();
    sfwhost_nvm_destroy(nvm);
}

int context_tag = 0;
uint8_t first_buffer[16];
uint8_t second_buffer[32];

Wexa_IPC_Results_t acquire_first(const void*, uint32_t, uint8_t** message)
{
    *message = first_buffer;
    return Wexa_IPC_Result_Success;
}

Wexa_IPC_Results_t acquire_second(const void*, uint32_t minLength, uint8_t** message)
{
    *message = second_buffer;
    return minLength <= sizeof second_buffer ? Wexa_IPC_Result_Success : Wexa_IPC_Result_Fail;
}

Wexa_IPC_Results_t send_fail(const void*, uint32_t, uint32_t, uint32_t, const uint8_t*)
{
    return Wexa_IPC_Result_Fail;
}

TEST_F(SyncCalls, IpcCallsCombineResultsAndTheLastBufferStands)
{
    EXPECT_EQ(dispatcher->callIPCSendMessage(1, 2, 0, nullptr), Wexa_IPC_Result_Fail) << "nothing registered";
    EXPECT_EQ(texts_until_marker(), std::vector<std::string>{trace("IPCSendMessage")}) << "no timing line";

    add(IPC_AcquireMessageBuffer_Callback_ID, &context_tag, &acquire_first);
    add(IPC_AcquireMessageBuffer_Callback_ID, &context_tag, &acquire_second);
    uint8_t* buffer = nullptr;
    EXPECT_EQ(dispatcher->callIPCAcquireMessageBuffer(64, &buffer), Wexa_IPC_Result_Success) << "one succeeded";
    EXPECT_EQ(buffer, second_buffer);

    add(IPC_SendMessage_Callback_ID, &context_tag, &send_fail);
    EXPECT_EQ(dispatcher->callIPCSendMessage(1, 2, 3, first_buffer), Wexa_IPC_Result_Fail);
}

struct BinaryCall {
    uint32_t instance;
    WeXa_LOG_Levels_t level;
    const uint8_t* data;
    uint32_t length;
} binary_call;

void log_binary(const void*, uint32_t instance, WeXa_LOG_Levels_t level, const uint8_t* data, uint32_t length)
{
    binary_call = {instance, level, data, length};
}

std::string event_call;

void log_event(const void*, const char* service, const char* proto, const char* address, uint16_t port)
{
    event_call = std::string(service) + "|" + proto + "|" + address + "|" + std::to_string(port);
}

TEST_F(SyncCalls, BinaryAndEventRecordsPassTheirArgumentsUnchanged)
{
    add(LOG_Binary_Callback_ID, &context_tag, &log_binary);
    add(LOG_Event_Callback_ID, &context_tag, &log_event);
    const uint8_t bytes[] = {0, 1, 2};
    dispatcher->callLogBinary(WeXa_Log_Level_Warning, bytes, sizeof bytes);
    EXPECT_EQ(binary_call.instance, 0u);
    EXPECT_EQ(binary_call.level, WeXa_Log_Level_Warning);
    EXPECT_EQ(binary_call.data, bytes);
    EXPECT_EQ(binary_call.length, 3u);
    dispatcher->callLogEvent("svc", "tcp", "fd00::1", 443);
    EXPECT_EQ(event_call, "svc|tcp|fd00::1|443");
    EXPECT_EQ(texts_until_marker(), (std::vector<std::string>{trace("LogBinary"), trace("LogEvent")}));
}

} // namespace
