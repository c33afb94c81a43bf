#ifndef SFW_MAPPING_DATAHANDLER_DIAGNOSISDATAHANDLER_H
#define SFW_MAPPING_DATAHANDLER_DIAGNOSISDATAHANDLER_H

// Mapping services' access to diagnostic values in the host's non-volatile
// storage (NVM). Reads and writes go to the host as NVM commands through the
// host dispatcher; the host answers later through the dispatcher's
// NVMResultReceived event and announces changed values through
// NVMChangeReceived. The bytes of every successful read are cached; a change
// notice drops them and reads the value again. NVMDataRead follows every
// read result, NVMDataWritten every write result; both are raised on the
// host's thread without the handler's lock, so a subscriber may call back.
//
// One handler serves a process; it is found in the process-wide service
// locator under its own type. Host callbacks that arrive after destruction
// began return at once; the destructor waits for those still running, then
// leaves the dispatcher it subscribed to (also when the locator holds
// another one by then). When that dispatcher goes first, the handler lets go
// of it and works on without the host; its end waits for the handler's
// calls into it under way on other threads, so that none returns into a
// freed dispatcher.

#include "sfw/mapping/DataHandler/DiagnosticData.h"

#include "OEMDispatcher.h"

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Wexa {
namespace Mapping {
namespace DataHandler {

using Diagnosis::DiagnosticDataKey_t;
using Diagnosis::DiagnosticDataValue;

class DiagnosisDataHandler {
public:
    // Takes the dispatcher the service locator holds; without one it logs
    // "Failed to get OEMDispatcher" and refuses reads and writes.
    DiagnosisDataHandler();
    explicit DiagnosisDataHandler(OEMInterface::OEMDispatcher* dispatcher);
    DiagnosisDataHandler(const DiagnosisDataHandler&) = delete;
    DiagnosisDataHandler& operator=(const DiagnosisDataHandler&) = delete;
    virtual ~DiagnosisDataHandler();

    // True and a fresh copy of the cached bytes; false with `value` as it was.
    virtual bool getValue(uint32_t nameSpace, uint32_t key, DiagnosticDataValue& value) const;
    virtual bool getValue(const DiagnosticDataKey_t& key, DiagnosticDataValue& value) const;
    // Asks the host to read; the bytes arrive through nvmResultReceived.
    virtual void requestValue(uint32_t nameSpace, uint32_t key, uint32_t length);
    virtual void requestValue(const DiagnosticDataKey_t& key, uint32_t length);
    // Hands the host the bytes to write (no copy kept; valid for the call)
    // and answers what the host's command returned; NVM_Result_Fail
    // without a host.
    virtual WeXa_NVM_Results_t submitValue(uint32_t nameSpace, uint32_t key, uint32_t length, uint8_t* buffer);
    virtual WeXa_NVM_Results_t submitValue(const DiagnosticDataKey_t& key, uint32_t length, uint8_t* buffer);
    virtual void nvmResultReceived(OEMInterface::NVMResultPayload& payload);
    virtual void nvmChangeReceived(OEMInterface::NVMChangePayload& payload);

    // Bit `bitNo` (may exceed 7 and reach into later bytes) counted from
    // byte `byteNo` of the cached value of the process's handler, bit 0 the
    // least significant; false without a handler, a cached value or such a
    // bit, `value` then unchanged.
    static bool getDiagValue(uint32_t nameSpace, uint32_t key, uint8_t byteNo, uint32_t bitNo, bool& value);

    Poco::BasicEvent<DiagnosticDataKey_t, Poco::FastMutex> NVMDataRead;
    Poco::BasicEvent<OEMInterface::NVMResultPayload, Poco::FastMutex> NVMDataWritten;

private:
    class Activity;
    class DispatcherUse;

    void subscribe();
    void leave(OEMInterface::OEMDispatcher* dispatcher);
    void onDispatcherDestroyed(OEMInterface::OEMDispatcher*& dispatcher);

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::map<uint64_t, DiagnosticDataValue> m_diagnosisCache;
    OEMInterface::OEMDispatcher* m_dispatcher; // not owned
    uint32_t m_activities;
    std::vector<std::thread::id> m_dispatcherUsers; // threads inside a call into m_dispatcher
    bool m_shutdown;
};

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa

#endif
