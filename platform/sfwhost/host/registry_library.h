#pragma once

// The service registry as the host sees it: a shared library loaded by path,
// reached only through its nine entry points, resolved by name (the two
// storage entries under their C++ names).

#include <string>

#include "sfw/registry/OEMInterfaceConnection.h"

namespace sfwhost {

class Registry_library {
public:
    // Throws std::runtime_error naming the library or the missing entry.
    explicit Registry_library(const std::string& path);
    ~Registry_library();
    Registry_library(const Registry_library&) = delete;
    Registry_library& operator=(const Registry_library&) = delete;

    decltype(&WeXa_SR_Get_Version) getVersion = nullptr;
    decltype(&WeXa_SR_Set_LogLevel) setLogLevel = nullptr;
    decltype(&WeXa_SR_Register_Callback) registerCallback = nullptr;
    decltype(&WeXa_SR_EVENT_ReceiveEvent) receiveEvent = nullptr;
    decltype(&WeXa_SR_REQUEST_AsyncResponse) asyncResponse = nullptr;
    decltype(&WeXa_SR_NVM_Result) nvmResult = nullptr;
    decltype(&WeXa_SR_NVM_Change) nvmChange = nullptr;
    decltype(&WeXa_SR_Start) start = nullptr;
    decltype(&WeXa_SR_Stop) stop = nullptr;

    // The names the two storage entries are exported under.
    static const char* const nvm_result_symbol;
    static const char* const nvm_change_symbol;

private:
    void* m_handle = nullptr;
};

} // namespace sfwhost
