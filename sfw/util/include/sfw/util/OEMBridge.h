#ifndef SFW_UTIL_OEMBRIDGE_H
#define SFW_UTIL_OEMBRIDGE_H

// The base of a framework component's bridge to the host process. It finds
// or creates the process's one host dispatcher, publishes it in the service
// locator so that every framework library of the process uses the same one,
// configures the framework log under the component's identifier, maps the
// host's log levels, and turns each inbound host call into a notification of
// the matching dispatcher event, synchronously on the host's calling thread.
// Pointers from the host are passed on unchanged and are valid only during
// the call; a subscriber that keeps data copies it, and one that does real
// work hands it to a worker queue instead of holding up the host.

#include "OEMDispatcher.h"
#include "OEMInterfaceTypes.h"

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

namespace Wexa {

class AbstractOEMBridge {
public:
    explicit AbstractOEMBridge(const std::string& identifier);
    virtual ~AbstractOEMBridge();

    AbstractOEMBridge(const AbstractOEMBridge&) = delete;
    AbstractOEMBridge& operator=(const AbstractOEMBridge&) = delete;

    virtual bool start() = 0;
    virtual bool stop() = 0;

    const std::string& getComponentIdentifier() const;

    // Throws Poco::BugcheckException "Failed to initialise OEM Dispatcher"
    // when no dispatcher is obtainable, Poco::AssertionViolationException
    // "Failed to register OEM Dispatcher" when another one is published.
    void init();
    void deinit();

    // A level outside the host's table changes nothing.
    void setLogLevel(WeXa_LOG_Levels_t level);
    CallbackRegistrationError_t registerCallback(const void* context, CallbackID_t id, const void* callback);

    void handleReceiveEvent(ReceiveEventType_t evt, const void* eventData);
    void handleNvmResult(WeXa_NVM_Command_t command, WeXa_NVM_Results_t result, uint32_t name_space, uint32_t key,
                         uint32_t length, uint8_t* buffer);
    void handleNvmChanged(uint32_t name_space, uint32_t key);
    void handleAsyncResponse(uint32_t req, uint32_t id, void* responseData, WeXa_AsyncResponseError_t error);
    void handleIPCMessage(uint32_t sender, uint32_t length, uint8_t* message);
    void handleIPCStatusChanged(uint32_t ownAddress, Wexa_IPC_States_t ownStatus);

    // The framework priority a host level selects; false for a value outside
    // the table.
    static bool priorityOf(uint32_t hostLevel, int& priority);

protected:
    virtual Poco::SharedPtr<OEMInterface::OEMDispatcher> getOEMDispatcher();

private:
    Poco::SharedPtr<OEMInterface::OEMDispatcher> requireDispatcher();

    std::string m_identifier;
    Poco::SharedPtr<OEMInterface::OEMDispatcher> m_dispatcher;
    Poco::FastMutex m_initMutex;
};

}  // namespace Wexa

#endif
