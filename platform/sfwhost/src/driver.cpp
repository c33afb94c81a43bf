#include "sfwhost/driver.h"

#include <cstring>
#include <memory>

namespace sfwhost {
namespace {

// Bytes the host owns for one call: scrubbed before they are freed.
class HostBytes {
public:
    explicit HostBytes(std::size_t size) : m_size(size), m_bytes(new uint8_t[size == 0 ? 1 : size]()) {}
    HostBytes(const void* data, std::size_t size) : HostBytes(size)
    {
        if (size != 0) {
            std::memcpy(m_bytes.get(), data, size);
        }
    }
    explicit HostBytes(const std::string& text) : HostBytes(text.c_str(), text.size() + 1) {}
    ~HostBytes() { std::memset(m_bytes.get(), 0xA5, m_size == 0 ? 1 : m_size); }
    HostBytes(const HostBytes&) = delete;
    HostBytes& operator=(const HostBytes&) = delete;

    uint8_t* get() { return m_bytes.get(); }
    char* text() { return reinterpret_cast<char*>(m_bytes.get()); }

private:
    std::size_t m_size;
    std::unique_ptr<uint8_t[]> m_bytes;
};

template <typename Raise>
bool guarded(Raise&& raise)
{
    try {
        raise();
        return true;
    } catch (...) {
        return false;
    }
}

bool raiseEvent(OEMInterface::OEMDispatcher& dispatcher, uint32_t evt, const void* record)
{
    return guarded([&] {
        OEMInterface::ReceiveEventPayload<void> payload{static_cast<ReceiveEventType_t>(evt), record};
        dispatcher.ReceiveEventReceived.notify(&dispatcher, payload);
    });
}

bool raiseAdapter(OEMInterface::OEMDispatcher& dispatcher, ReceiveEventType_t evt, const std::string& address)
{
    HostBytes text(address);
    auto record = std::make_unique<WeXa_Ifc_IPAdapter_t>();
    record->pIPAddressOfAdapter = text.text();
    const bool raised = raiseEvent(dispatcher, evt, record.get());
    std::memset(record.get(), 0xA5, sizeof *record);
    return raised;
}

bool raiseInterface(OEMInterface::OEMDispatcher& dispatcher, ReceiveEventType_t evt, const std::string& name,
                    const std::string& address)
{
    HostBytes name_text(name);
    HostBytes address_text(address);
    auto record = std::make_unique<WeXa_Ifc_ServiceDiscoveryInterface_t>();
    record->pInterfaceName = name_text.text();
    record->pInterfaceIP = address_text.text();
    const bool raised = raiseEvent(dispatcher, evt, record.get());
    std::memset(record.get(), 0xA5, sizeof *record);
    return raised;
}

} // namespace

bool Driver::addIPAdapter(const std::string& address)
{
    return raiseAdapter(m_dispatcher, AddIPAdapter, address);
}

bool Driver::removeIPAdapter(const std::string& address)
{
    return raiseAdapter(m_dispatcher, RemoveIPAdapter, address);
}

bool Driver::addServiceDiscoveryInterface(const std::string& name, const std::string& address)
{
    return raiseInterface(m_dispatcher, AddServiceDiscoveryInterface, name, address);
}

bool Driver::removeServiceDiscoveryInterface(const std::string& name, const std::string& address)
{
    return raiseInterface(m_dispatcher, RemoveServiceDiscoveryInterface, name, address);
}

bool Driver::earlyShutdownWarning(uint8_t state)
{
    const WeXa_Ifc_EarlyShutdownWarningData_t data{state};
    HostBytes record(&data, sizeof data);
    return raiseEvent(m_dispatcher, EarlyShutdownWarning, record.get());
}

bool Driver::receiveEvent(uint32_t evt, const std::vector<uint8_t>& record)
{
    if (record.empty()) {
        return raiseEvent(m_dispatcher, evt, nullptr);
    }
    HostBytes bytes(record.data(), record.size());
    return raiseEvent(m_dispatcher, evt, bytes.get());
}

bool Driver::nvmResult(WeXa_NVM_Command_t command, WeXa_NVM_Results_t result, uint32_t nameSpace, uint32_t key,
                       const std::vector<uint8_t>& data)
{
    HostBytes bytes(data.data(), data.size());
    return guarded([&] {
        OEMInterface::NVMResultPayload payload{command,
                                               result,
                                               nameSpace,
                                               key,
                                               static_cast<uint32_t>(data.size()),
                                               data.empty() ? nullptr : bytes.get()};
        m_dispatcher.NVMResultReceived.notify(&m_dispatcher, payload);
    });
}

bool Driver::nvmChange(uint32_t nameSpace, uint32_t key)
{
    return guarded([&] {
        OEMInterface::NVMChangePayload payload{nameSpace, key};
        m_dispatcher.NVMChangeReceived.notify(&m_dispatcher, payload);
    });
}

bool Driver::ipcMessage(uint32_t sender, const std::vector<uint8_t>& message)
{
    HostBytes bytes(message.data(), message.size());
    return guarded([&] {
        OEMInterface::IPCReceiveMessagePayload payload{sender, static_cast<uint32_t>(message.size()), bytes.get()};
        m_dispatcher.IPCMessageReceived.notify(&m_dispatcher, payload);
    });
}

bool Driver::ipcStatus(uint32_t moduleAddress, Wexa_IPC_States_t state)
{
    return guarded([&] {
        OEMInterface::IPCStatusPayload payload{moduleAddress, state == Wexa_IPC_State_Available};
        m_dispatcher.IPCStatusChanged.notify(&m_dispatcher, payload);
    });
}

bool Driver::asyncResponse(uint32_t requestType, uint32_t id, const std::vector<uint8_t>& record, uint8_t errorCode)
{
    HostBytes bytes(record.data(), record.size());
    return guarded([&] {
        OEMInterface::AsyncResponsePayload<void> payload{requestType, id, record.empty() ? nullptr : bytes.get(),
                                                         WeXa_AsyncResponseError_t{errorCode}};
        m_dispatcher.AsyncResponseReceived.notify(&m_dispatcher, payload);
    });
}

bool Driver::vinResponse(uint32_t id, const std::string& vin, uint8_t errorCode)
{
    HostBytes text(vin);
    const WeXa_Ifc_VIN_t answer{text.text(), static_cast<uint8_t>(vin.size())};
    HostBytes record(&answer, sizeof answer);
    return guarded([&] {
        OEMInterface::AsyncResponsePayload<void> payload{SystemRequest_GetVIN, id, record.get(),
                                                         WeXa_AsyncResponseError_t{errorCode}};
        m_dispatcher.AsyncResponseReceived.notify(&m_dispatcher, payload);
    });
}

} // namespace sfwhost
