#pragma once

// The host's side of the inputs: raises host events, NVM results and
// changes, IPC messages and status, and asynchronous responses on a
// dispatcher, synchronously, the way the host's calls into the framework's
// entry points do. Every record and buffer is the host's only for the call:
// the driver builds it on the heap, overwrites it after the call and frees
// it, so a framework object that kept a pointer instead of copying reads
// freed memory, which the sanitizers report.
//
// No exception leaves a driver call (the host's side is C): one is caught,
// and the call answers false.

#include <cstdint>
#include <string>
#include <vector>

#include "OEMDispatcher.h"

namespace sfwhost {

class Driver {
public:
    explicit Driver(OEMInterface::OEMDispatcher& dispatcher) : m_dispatcher(dispatcher) {}

    bool addIPAdapter(const std::string& address);
    bool removeIPAdapter(const std::string& address);
    bool addServiceDiscoveryInterface(const std::string& name, const std::string& address);
    bool removeServiceDiscoveryInterface(const std::string& name, const std::string& address);
    bool earlyShutdownWarning(uint8_t state);
    // Any event number, with `record` as its bytes (none: a null pointer).
    bool receiveEvent(uint32_t evt, const std::vector<uint8_t>& record);

    bool nvmResult(WeXa_NVM_Command_t command, WeXa_NVM_Results_t result, uint32_t nameSpace, uint32_t key,
                   const std::vector<uint8_t>& data);
    bool nvmChange(uint32_t nameSpace, uint32_t key);
    bool ipcMessage(uint32_t sender, const std::vector<uint8_t>& message);
    bool ipcStatus(uint32_t moduleAddress, Wexa_IPC_States_t state);

    bool asyncResponse(uint32_t requestType, uint32_t id, const std::vector<uint8_t>& record, uint8_t errorCode);
    bool vinResponse(uint32_t id, const std::string& vin, uint8_t errorCode);

private:
    OEMInterface::OEMDispatcher& m_dispatcher;
};

} // namespace sfwhost
