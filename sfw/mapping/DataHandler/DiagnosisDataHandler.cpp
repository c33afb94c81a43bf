#include "sfw/mapping/DataHandler/DiagnosisDataHandler.h"

#include "HandlerLog.h"

#include "sfw/util/ApplicationServices.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

namespace Wexa {
namespace Mapping {
namespace DataHandler {

namespace {

std::string diagHex(uint32_t value, bool prefix = true)
{
    std::ostringstream text;
    text << (prefix ? "0x" : "") << std::uppercase << std::hex << value;
    return text.str();
}

std::string diagAddress(uint32_t nameSpace, uint32_t key) { return diagHex(nameSpace) + ", " + diagHex(key); }

} // namespace

// Counts one host callback running inside the handler; refused once the
// destructor began.
class DiagnosisDataHandler::Activity {
public:
    explicit Activity(DiagnosisDataHandler& handler) : m_handler(handler)
    {
        std::lock_guard<std::mutex> lock(m_handler.m_mutex);
        m_entered = !m_handler.m_shutdown;
        if (m_entered) {
            ++m_handler.m_activities;
        }
    }
    ~Activity()
    {
        if (!m_entered) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_handler.m_mutex);
        if (--m_handler.m_activities == 0) {
            m_handler.m_idle.notify_all();
        }
    }
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    bool entered() const { return m_entered; }

private:
    DiagnosisDataHandler& m_handler;
    bool m_entered = false;
};

// Holds the dispatcher for one call into the host: the dispatcher's end
// waits in onDispatcherDestroyed until the call has returned.
class DiagnosisDataHandler::DispatcherUse {
public:
    explicit DispatcherUse(DiagnosisDataHandler& handler) : m_handler(handler)
    {
        std::lock_guard<std::mutex> lock(m_handler.m_mutex);
        m_dispatcher = m_handler.m_dispatcher;
        if (m_dispatcher != nullptr) {
            m_handler.m_dispatcherUsers.push_back(std::this_thread::get_id());
        }
    }
    ~DispatcherUse()
    {
        if (m_dispatcher == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_handler.m_mutex);
        auto& users = m_handler.m_dispatcherUsers;
        users.erase(std::find(users.begin(), users.end(), std::this_thread::get_id()));
        m_handler.m_idle.notify_all();
    }
    DispatcherUse(const DispatcherUse&) = delete;
    DispatcherUse& operator=(const DispatcherUse&) = delete;

    OEMInterface::OEMDispatcher* dispatcher() const { return m_dispatcher; }

private:
    DiagnosisDataHandler& m_handler;
    OEMInterface::OEMDispatcher* m_dispatcher = nullptr;
};

DiagnosisDataHandler::DiagnosisDataHandler()
    : DiagnosisDataHandler(ApplicationServices::getService<OEMInterface::OEMDispatcher>().get())
{}

DiagnosisDataHandler::DiagnosisDataHandler(OEMInterface::OEMDispatcher* dispatcher)
    : m_dispatcher(dispatcher), m_activities(0), m_shutdown(false)
{
    if (m_dispatcher == nullptr) {
        SFW_MAP_ERROR("Failed to get OEMDispatcher");
        return;
    }
    subscribe();
}

void DiagnosisDataHandler::subscribe()
{
    m_dispatcher->NVMResultReceived += Poco::delegate(this, &DiagnosisDataHandler::nvmResultReceived);
    m_dispatcher->NVMChangeReceived += Poco::delegate(this, &DiagnosisDataHandler::nvmChangeReceived);
    m_dispatcher->DispatcherDestroyed += Poco::delegate(this, &DiagnosisDataHandler::onDispatcherDestroyed);
}

void DiagnosisDataHandler::leave(OEMInterface::OEMDispatcher* dispatcher)
{
    // Each removal waits for a delivery through that delegate on another
    // thread, so nothing reaches this handler afterwards.
    dispatcher->NVMResultReceived -= Poco::delegate(this, &DiagnosisDataHandler::nvmResultReceived);
    dispatcher->NVMChangeReceived -= Poco::delegate(this, &DiagnosisDataHandler::nvmChangeReceived);
    dispatcher->DispatcherDestroyed -= Poco::delegate(this, &DiagnosisDataHandler::onDispatcherDestroyed);
}

DiagnosisDataHandler::~DiagnosisDataHandler()
{
    OEMInterface::OEMDispatcher* dispatcher = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_shutdown = true;
        // Host callbacks under way end once their host calls and the
        // subscribers they notify return (the link's only queue); new ones
        // are refused from here on.
        m_idle.wait(lock, [this] { return m_activities == 0; });
        dispatcher = m_dispatcher;
        m_dispatcher = nullptr;
    }
    // The dispatcher subscribed to, not whatever the locator holds now: a
    // delegate left on the first one would call into freed memory.
    if (dispatcher != nullptr) {
        leave(dispatcher);
    }
}

void DiagnosisDataHandler::onDispatcherDestroyed(OEMInterface::OEMDispatcher*& dispatcher)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_dispatcher != dispatcher) {
            return;
        }
        m_dispatcher = nullptr;
        // Calls into it under way on other threads return first; one on
        // this thread (the host ending its dispatcher from inside the call)
        // cannot be waited for.
        const std::thread::id self = std::this_thread::get_id();
        m_idle.wait(lock, [&] {
            return std::all_of(m_dispatcherUsers.begin(), m_dispatcherUsers.end(),
                               [&](std::thread::id user) { return user == self; });
        });
    }
    dispatcher->NVMResultReceived -= Poco::delegate(this, &DiagnosisDataHandler::nvmResultReceived);
    dispatcher->NVMChangeReceived -= Poco::delegate(this, &DiagnosisDataHandler::nvmChangeReceived);
    // The DispatcherDestroyed delegate goes with the dispatcher's events.
}

bool DiagnosisDataHandler::getValue(uint32_t nameSpace, uint32_t key, DiagnosticDataValue& value) const
{
    return getValue(DiagnosticDataKey_t{nameSpace, key}, value);
}

bool DiagnosisDataHandler::getValue(const DiagnosticDataKey_t& key, DiagnosticDataValue& value) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_diagnosisCache.find(key.getKey());
    if (it == m_diagnosisCache.end()) {
        return false;
    }
    it->second.copyTo(value);
    return true;
}

void DiagnosisDataHandler::requestValue(uint32_t nameSpace, uint32_t key, uint32_t length)
{
    requestValue(DiagnosticDataKey_t{nameSpace, key}, length);
}

void DiagnosisDataHandler::requestValue(const DiagnosticDataKey_t& key, uint32_t length)
{
    const DispatcherUse use(*this);
    if (use.dispatcher() == nullptr) {
        SFW_MAP_ERROR("requestValue"
                      << " has no OEMDispatcher");
        return;
    }
    SFW_MAP_DEBUG("NVM data requested: " << diagAddress(key.diagNamespace, key.diagKey));
    use.dispatcher()->callNVMCommand(NVMCmd_Read, key.diagNamespace, key.diagKey, length, nullptr);
}

WeXa_NVM_Results_t DiagnosisDataHandler::submitValue(uint32_t nameSpace, uint32_t key, uint32_t length, uint8_t* buffer)
{
    return submitValue(DiagnosticDataKey_t{nameSpace, key}, length, buffer);
}

WeXa_NVM_Results_t DiagnosisDataHandler::submitValue(const DiagnosticDataKey_t& key, uint32_t length, uint8_t* buffer)
{
    const DispatcherUse use(*this);
    if (use.dispatcher() == nullptr) {
        SFW_MAP_ERROR("submitValue"
                      << " has no OEMDispatcher");
        return NVM_Result_Fail;
    }
    SFW_MAP_DEBUG("Submitting NVM data: " << diagAddress(key.diagNamespace, key.diagKey));
    return use.dispatcher()->callNVMCommand(NVMCmd_Write, key.diagNamespace, key.diagKey, length, buffer);
}

void DiagnosisDataHandler::nvmResultReceived(OEMInterface::NVMResultPayload& payload)
{
    Activity activity(*this);
    if (!activity.entered()) {
        return;
    }
    DiagnosticDataKey_t key{payload.name_space, payload.key};
    switch (payload.command) {
    case NVMCmd_Read:
        if (payload.result == NVM_Result_Success && payload.length > 0 && payload.buffer != nullptr) {
            DiagnosticDataValue bytes;
            uint8_t* copy = new uint8_t[payload.length];
            std::memcpy(copy, payload.buffer, payload.length);
            bytes.setDataAndLength(copy, payload.length);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_diagnosisCache[key.getKey()] = std::move(bytes);
            }
            SFW_MAP_DEBUG("NVM data received: " << diagHex(key.diagNamespace) << ", " << diagHex(key.diagKey, false));
        } else {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_diagnosisCache.erase(key.getKey());
            }
            SFW_MAP_ERROR("NVM read failed: (Result) " << static_cast<uint32_t>(payload.result) << " for "
                                                       << diagAddress(key.diagNamespace, key.diagKey));
        }
        NVMDataRead.notify(this, key);
        break;
    case NVMCmd_Write:
        if (payload.result == NVM_Result_Success) {
            SFW_MAP_DEBUG("NVM data written: " << diagAddress(key.diagNamespace, key.diagKey));
        } else {
            SFW_MAP_ERROR("NVM write failed: (Result) " << static_cast<uint32_t>(payload.result) << " for "
                                                        << diagAddress(key.diagNamespace, key.diagKey));
        }
        NVMDataWritten.notify(this, payload);
        break;
    case NVMCmd_Erase:
        break;
    default:
        SFW_MAP_ERROR("Unknown NVM result received: (Command) " << static_cast<uint32_t>(payload.command) << " from "
                                                                << diagAddress(key.diagNamespace, key.diagKey));
        break;
    }
}

void DiagnosisDataHandler::nvmChangeReceived(OEMInterface::NVMChangePayload& payload)
{
    Activity activity(*this);
    if (!activity.entered()) {
        return;
    }
    const DispatcherUse use(*this);
    if (use.dispatcher() == nullptr) {
        return;
    }
    const DiagnosticDataKey_t key{payload.name_space, payload.key};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_diagnosisCache.erase(key.getKey());
    }
    SFW_MAP_DEBUG("NVM data changed: " << diagAddress(key.diagNamespace, key.diagKey));
    use.dispatcher()->callNVMCommand(NVMCmd_Read, key.diagNamespace, key.diagKey, 0, nullptr);
}

bool DiagnosisDataHandler::getDiagValue(uint32_t nameSpace, uint32_t key, uint8_t byteNo, uint32_t bitNo, bool& value)
{
    Poco::SharedPtr<DiagnosisDataHandler> handler = ApplicationServices::getService<DiagnosisDataHandler>();
    if (handler.isNull()) {
        return false;
    }
    DiagnosticDataValue bytes;
    if (!handler->getValue(nameSpace, key, bytes)) {
        return false;
    }
    const uint64_t position = static_cast<uint64_t>(byteNo) * 8u + bitNo;
    if (position >= static_cast<uint64_t>(bytes.getLength()) * 8u) {
        return false;
    }
    value = ((bytes.getData()[position / 8u] >> (position % 8u)) & 1u) != 0;
    return true;
}

} // namespace DataHandler
} // namespace Mapping
} // namespace Wexa
