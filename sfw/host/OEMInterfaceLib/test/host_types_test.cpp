// The host boundary is a wire format: the record layout and enumerator
// values a host compiled in C sees must be the documented ones, and the
// framework's C++ view must be the same.

#include <cstddef>
#include <map>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "OEMInterfaceTypes.h"
#include "host_layout.h"

namespace {

// Holds the handwritten reference for the host header and compares two views with it: the tables
// built by the C file and the layout this C++ compiler produces. C and C++ are not compared with
// each other directly; they agree where both match the reference. Layout rows are joined by name
// through the map, enumerator values by index. The signedness and width of some enumerations are
// settled at compile time. The tests read constant data, so they can run in any order.
#define FIELD(rec, field) {#rec "." #field, offsetof(rec, field)}
// The macros must produce the same strings as their twins in the C file, since both sets of names
// are keys into `documented`.
#define SIZE(rec) {#rec, sizeof(rec)}

// The documented layout (LP64), written out by hand.
const std::map<std::string, std::size_t> documented = {
    {"CallbackID_t", 4}, {"CallbackRegistrationError_t", 4}, {"SendEventType_t", 4}, {"ReceiveEventType_t", 4},
    {"SecurityRequest_t", 4}, {"SystemRequest_t", 4}, {"WeXa_NVM_Command_t", 4}, {"WeXa_NVM_Results_t", 4},
    {"Wexa_IPC_Results_t", 4}, {"Wexa_IPC_States_t", 4}, {"WeXa_LOG_Levels_t", 4}, {"WeXa_Ifc_ClientType_t", 4},
    {"WeXa_Ifc_Filestate_t", 4}, {"WeXa_Ifc_Filetype_t", 4},
    {"WeXa_Ifc_PerformanceMarkerEvent_t", 8}, {"WeXa_Ifc_PerformanceMarkerEvent_t.event", 0},
    {"WeXa_Ifc_ServiceRunningState_t", 1}, {"WeXa_Ifc_ServiceRunningState_t.State", 0},
    {"WeXa_Ifc_PortTuple_t", 16}, {"WeXa_Ifc_PortTuple_t.hostPort", 0}, {"WeXa_Ifc_PortTuple_t.peerPort", 2},
    {"WeXa_Ifc_PortTuple_t.peerAddress", 8},
    {"WeXa_Ifc_ClientData_t", 8}, {"WeXa_Ifc_ClientData_t.clientType", 0},
    {"WeXa_Ifc_ClientData_t.internalClientId", 4},
    {"WeXa_Ifc_ClientContext_t", 12}, {"WeXa_Ifc_ClientContext_t.userID", 0}, {"WeXa_Ifc_ClientContext_t.groupID", 4},
    {"WeXa_Ifc_ClientContext_t.processID", 8},
    {"WeXa_Ifc_ClientDeviceIdent_t", 16}, {"WeXa_Ifc_ClientDeviceIdent_t.maxLength", 0},
    {"WeXa_Ifc_ClientDeviceIdent_t.ClientDeviceIdent", 8},
    {"WeXa_Ifc_IdentityHint_t", 16}, {"WeXa_Ifc_IdentityHint_t.maxLength", 0},
    {"WeXa_Ifc_IdentityHint_t.pIdentityHint", 8},
    {"WeXa_Ifc_ClientIdentity_RequestByClient_t", 16},
    {"WeXa_Ifc_ClientIdentity_RequestByClient_t.pClientIdentity", 0},
    {"WeXa_Ifc_ClientIdentity_RequestByClient_t.maxLength", 8},
    {"WeXa_Ifc_ClientIdentity_t", 8}, {"WeXa_Ifc_ClientIdentity_t.pClientIdentity", 0},
    {"WeXa_Ifc_PSKData_t", 16}, {"WeXa_Ifc_PSKData_t.maxLength", 0}, {"WeXa_Ifc_PSKData_t.length", 4},
    {"WeXa_Ifc_PSKData_t.pKey", 8},
    {"WeXa_Ifc_IPAddress_t", 16}, {"WeXa_Ifc_IPAddress_t.maxLength", 0}, {"WeXa_Ifc_IPAddress_t.pIpAddress", 8},
    {"WeXa_Ifc_RandomBytes_t", 16}, {"WeXa_Ifc_RandomBytes_t.pRandomBytes", 0},
    {"WeXa_Ifc_RandomBytes_t.numberOfRandomBytes", 8},
    {"WeXa_Ifc_SystemUptime_t", 8}, {"WeXa_Ifc_SystemUptime_t.Uptime", 0},
    {"WeXa_Ifc_SystemVehicleTime_t", 16}, {"WeXa_Ifc_SystemVehicleTime_t.type", 0},
    {"WeXa_Ifc_SystemVehicleTime_t.VehicleTime", 8}, {"WeXa_Ifc_SystemVehicleTime_t.VehicleTime.pDateTime", 8},
    {"WeXa_Ifc_SystemVehicleTime_t.VehicleTime.utc", 8},
    {"WeXa_Ifc_File_t", 24}, {"WeXa_Ifc_File_t.type", 0}, {"WeXa_Ifc_File_t.pData", 8},
    {"WeXa_Ifc_File_t.fileSize", 16},
    {"WeXa_Ifc_VIN_t", 16}, {"WeXa_Ifc_VIN_t.pVIN", 0}, {"WeXa_Ifc_VIN_t.length", 8},
    {"WeXa_Ifc_EarlyShutdownWarningData_t", 1}, {"WeXa_Ifc_EarlyShutdownWarningData_t.WarningState", 0},
    {"WeXa_Ifc_IPAdapter_t", 8}, {"WeXa_Ifc_IPAdapter_t.pIPAddressOfAdapter", 0},
    {"WeXa_Ifc_ServiceDiscoveryInterface_t", 16}, {"WeXa_Ifc_ServiceDiscoveryInterface_t.pInterfaceName", 0},
    {"WeXa_Ifc_ServiceDiscoveryInterface_t.pInterfaceIP", 8},
    {"WeXa_AsyncResponseError_t", 1}, {"WeXa_AsyncResponseError_t.errorCode", 0},
};

// Covers part of the C table, for most records the size together with a field behind the first
// one. A size alone can hide a moved field: WeXa_Ifc_VIN_t would still have 16 bytes with its two
// fields swapped, but `length` would no longer be at 8.
const host_layout_item cxx_layout[] = {
    SIZE(WeXa_Ifc_PortTuple_t), FIELD(WeXa_Ifc_PortTuple_t, peerAddress),
    SIZE(WeXa_Ifc_ClientIdentity_RequestByClient_t), FIELD(WeXa_Ifc_ClientIdentity_RequestByClient_t, maxLength),
    SIZE(WeXa_Ifc_PSKData_t), FIELD(WeXa_Ifc_PSKData_t, pKey),
    SIZE(WeXa_Ifc_File_t), FIELD(WeXa_Ifc_File_t, pData), FIELD(WeXa_Ifc_File_t, fileSize),
    SIZE(WeXa_Ifc_SystemVehicleTime_t), FIELD(WeXa_Ifc_SystemVehicleTime_t, VehicleTime),
    SIZE(WeXa_Ifc_VIN_t), FIELD(WeXa_Ifc_VIN_t, length),
    SIZE(WeXa_Ifc_RandomBytes_t), FIELD(WeXa_Ifc_RandomBytes_t, numberOfRandomBytes),
    SIZE(WeXa_Ifc_ServiceDiscoveryInterface_t), FIELD(WeXa_Ifc_ServiceDiscoveryInterface_t, pInterfaceIP),
    SIZE(CallbackID_t), SIZE(WeXa_LOG_Levels_t), SIZE(ReceiveEventType_t),
};

// The documented enumerator values, in the order the C side lists them.
const uint32_t documented_values[] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
    0, 1, 2,
    1000, 1001, 1002,
    500, 501, 502, 504, 505,
    2000, 2001, 2002, 2003, 2004, 2005,
    3000, 3001, 3002, 3003, 3004, 3005, 3006,
    0, 1, 2,
    0, 1, 2, 3,
    0, 1, 0, 1,
    0, 32, 64, 96, 128, 160, 192, 224,
    0, 1, 2, 3, 4, 5,
    0, 1,
};

// Equal counts and a successful lookup for each C row together mean that no documented entry is
// left out, provided the C table holds no name twice.
TEST(HostTypes, CHostSeesTheDocumentedLayout)
{
    std::size_t count = 0;
    const host_layout_item* items = host_layout_c11(&count);
    ASSERT_EQ(count, documented.size()) << "every documented size and offset is checked from C";
    for (std::size_t i = 0; i < count; ++i) {
        const auto expected = documented.find(items[i].name);
        // This has to be an ASSERT: the next line dereferences the iterator, which is not allowed
        // for end().
        ASSERT_NE(expected, documented.end()) << items[i].name;
        EXPECT_EQ(items[i].value, expected->second) << items[i].name;
    }
}

// The C rows are checked against the same map, so a match here means that both languages agree,
// for example on fileSize at offset 16.
TEST(HostTypes, CxxSeesTheSameLayoutAsC)
{
    for (const auto& item : cxx_layout) {
        // at() throws for a name missing from the map, which gtest reports as a failure, so a new
        // row in cxx_layout needs a documented value too.
        EXPECT_EQ(item.value, documented.at(item.name)) << item.name;
    }
}

// Matching goes by position. Index 20, for example, is AddServiceDiscoveryInterface on the C side
// and 504 here; 503 does not occur in the list.
TEST(HostTypes, EnumeratorValuesAreTheDocumentedOnes)
{
    std::size_t count = 0;
    const uint32_t* values = host_values_c11(&count);
    // The loop runs to the C side's count, so a longer C table would read past the end of
    // documented_values if the test went on.
    ASSERT_EQ(count, std::size(documented_values));
    for (std::size_t i = 0; i < count; ++i) {
        // The values have no names, so the printed index has to be counted off in c_values to find
        // the enumerator.
        EXPECT_EQ(values[i], documented_values[i]) << "enumerator " << i;
    }
}

// The checks are made by the compiler: a mismatch breaks the build, and at run time nothing is
// left but to report success.
TEST(HostTypes, CxxEnumerationsAreUnsigned32Bit)
{
    // Comparing the type and not just its size matters, since a signed int also has four bytes.
    static_assert(std::is_same_v<std::underlying_type_t<CallbackID_t>, uint32_t>);
    static_assert(std::is_same_v<std::underlying_type_t<WeXa_LOG_Levels_t>, uint32_t>);
    static_assert(std::is_same_v<std::underlying_type_t<WeXa_NVM_Results_t>, uint32_t>);
    static_assert(std::is_same_v<std::underlying_type_t<ReceiveEventType_t>, uint32_t>);
    static_assert(std::is_same_v<std::underlying_type_t<SystemRequest_t>, uint32_t>);
    // "No slot" is a value of the slot type, not an out-of-range one.
    constexpr auto none = static_cast<CallbackID_t>(0xFFFFFFFFu);
    // The round trip through the enumeration must keep all 32 bits. A default CallbackEntry_t
    // holds this same value as its slot.
    static_assert(static_cast<uint32_t>(none) == 0xFFFFFFFFu);
    SUCCEED();
}

} // namespace
