#include "sfw/util/OEMBridge.h"

#include "sfw/util/ApplicationServices.h"
#include "sfw/util/Logging.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>

namespace Wexa {

AbstractOEMBridge::AbstractOEMBridge(const std::string& identifier) : m_identifier(identifier) {}

AbstractOEMBridge::~AbstractOEMBridge()
{
    Poco::FastMutex::ScopedLock lock(m_initMutex);
    m_dispatcher = nullptr;
}

const std::string& AbstractOEMBridge::getComponentIdentifier() const
{
    return m_identifier;
}

Poco::SharedPtr<OEMInterface::OEMDispatcher> AbstractOEMBridge::getOEMDispatcher()
{
    Poco::FastMutex::ScopedLock lock(m_initMutex);
    if (m_dispatcher.isNull()) {
        m_dispatcher = ApplicationServices::getService<OEMInterface::OEMDispatcher>();
    }
    if (m_dispatcher.isNull()) {
        m_dispatcher = new OEMInterface::OEMDispatcher;
    }
    return m_dispatcher;
}

Poco::SharedPtr<OEMInterface::OEMDispatcher> AbstractOEMBridge::requireDispatcher()
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = getOEMDispatcher();
    if (dispatcher.isNull()) {
        throw Poco::NullPointerException("no OEM Dispatcher");
    }
    return dispatcher;
}

void AbstractOEMBridge::init()
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = getOEMDispatcher();
    if (dispatcher.isNull()) {
        Poco::Bugcheck::bugcheck("Failed to initialise OEM Dispatcher", __FILE__, __LINE__);
    }
    if (!ApplicationServices::registerService<OEMInterface::OEMDispatcher>(dispatcher)) {
        throw Poco::AssertionViolationException("Failed to register OEM Dispatcher");
    }
    Logging::Log::ConfigureLogging(getComponentIdentifier());
}

void AbstractOEMBridge::deinit()
{
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
}

bool AbstractOEMBridge::priorityOf(uint32_t hostLevel, int& priority)
{
    switch (hostLevel) {
    case WeXa_Log_Level_All:
    case WeXa_Log_Level_Trace: priority = Poco::Message::PRIO_TRACE; return true;
    case WeXa_Log_Level_Debug: priority = Poco::Message::PRIO_DEBUG; return true;
    case WeXa_Log_Level_Normal:
    case WeXa_Log_Level_Info: priority = Poco::Message::PRIO_INFORMATION; return true;
    case WeXa_Log_Level_Warning: priority = Poco::Message::PRIO_WARNING; return true;
    case WeXa_Log_Level_Error: priority = Poco::Message::PRIO_ERROR; return true;
    case WeXa_Log_Level_Fatal: priority = Poco::Message::PRIO_FATAL; return true;
    default: return false;
    }
}

void AbstractOEMBridge::setLogLevel(WeXa_LOG_Levels_t level)
{
    int priority = 0;
    if (priorityOf(static_cast<uint32_t>(level), priority)) {
        Logging::Log::SetLogLevel(static_cast<Poco::Message::Priority>(priority), getComponentIdentifier());
    }
}

CallbackRegistrationError_t AbstractOEMBridge::registerCallback(const void* context, CallbackID_t id, const void* callback)
{
    return requireDispatcher()->registerCallback(id, context, callback);
}

void AbstractOEMBridge::handleReceiveEvent(ReceiveEventType_t evt, const void* eventData)
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = requireDispatcher();
    OEMInterface::ReceiveEventPayload<void> payload{evt, eventData};
    dispatcher->ReceiveEventReceived.notify(dispatcher.get(), payload);
}

void AbstractOEMBridge::handleNvmResult(WeXa_NVM_Command_t command, WeXa_NVM_Results_t result, uint32_t name_space,
                                        uint32_t key, uint32_t length, uint8_t* buffer)
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = requireDispatcher();
    OEMInterface::NVMResultPayload payload{command, result, name_space, key, length, buffer};
    dispatcher->NVMResultReceived.notify(dispatcher.get(), payload);
}

void AbstractOEMBridge::handleNvmChanged(uint32_t name_space, uint32_t key)
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = requireDispatcher();
    OEMInterface::NVMChangePayload payload{name_space, key};
    dispatcher->NVMChangeReceived.notify(dispatcher.get(), payload);
}

void AbstractOEMBridge::handleAsyncResponse(uint32_t req, uint32_t id, void* responseData, WeXa_AsyncResponseError_t error)
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = requireDispatcher();
    OEMInterface::AsyncResponsePayload<void> payload;
    payload.requestType = req;
    payload.id = id;
    payload.responseData = responseData;
    payload.error = error;
    dispatcher->AsyncResponseReceived.notify(dispatcher.get(), payload);
}

void AbstractOEMBridge::handleIPCMessage(uint32_t sender, uint32_t length, uint8_t* message)
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = requireDispatcher();
    OEMInterface::IPCReceiveMessagePayload payload{sender, length, message};
    dispatcher->IPCMessageReceived.notify(dispatcher.get(), payload);
}

void AbstractOEMBridge::handleIPCStatusChanged(uint32_t ownAddress, Wexa_IPC_States_t ownStatus)
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = requireDispatcher();
    OEMInterface::IPCStatusPayload payload{ownAddress, ownStatus == Wexa_IPC_State_Available};
    dispatcher->IPCStatusChanged.notify(dispatcher.get(), payload);
}

}  // namespace Wexa
