#pragma once

// The host side of the request tests: a dispatcher in the service locator
// whose synchronous requests answer the external address (3006) with a
// given text and the client data (2003) by the client's port, and which
// records the event-memory entries and performance markers it is sent.

#include "OEMDispatcher.h"
#include "sfw/util/ApplicationServices.h"

#include <Poco/SharedPtr.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace sfw_registry_test {

class Registry_host {
public:
    struct Event_log {
        std::string service;
        std::string protocol;
        std::string address;
        uint16_t port;
    };

    // `external` is written into the host's buffer as it stands, cut at its
    // capacity; with `terminate` false not even a terminating zero follows.
    explicit Registry_host(std::string external, bool terminate = true)
        : m_external(std::move(external)), m_terminate(terminate)
    {
        dispatcher = new OEMInterface::OEMDispatcher;
        dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, this,
                                     reinterpret_cast<const void*>(&Registry_host::syncRequest));
        dispatcher->registerCallback(LOG_Event_Callback_ID, this, reinterpret_cast<const void*>(&Registry_host::logEvent));
        dispatcher->registerCallback(EVENT_SendEvent_Callback_ID, this,
                                     reinterpret_cast<const void*>(&Registry_host::sendEvent));
        ApplicationServices::registerService(dispatcher);
    }
    ~Registry_host()
    {
        ApplicationServices::unregisterService(dispatcher);
        dispatcher->clearCallbacks();
    }
    Registry_host(const Registry_host&) = delete;
    Registry_host& operator=(const Registry_host&) = delete;

    // Clients that connect from a port in [first, last] are of `type` with
    // id `id`; other ports are unknown clients.
    void identify(uint16_t first, uint16_t last, WeXa_Ifc_ClientType_t type, uint32_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.push_back({first, last, WeXa_Ifc_ClientData_t{type, id}});
    }

    // While set, every question about a client runs `hold` (not holding the
    // host's lock) before it is answered: a registration or a removal asks
    // it as its last step before the store, so requests held there and let
    // go together meet in the store. Empty: answered at once.
    void holdClientQuestions(std::function<void()> hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdClient = std::move(hold);
    }

    // While set, every performance marker runs `hold` (not holding the
    // host's lock) before it is recorded: a registration sends its marker
    // once its record is stored and before the discovery offers it.
    void holdMarkers(std::function<void()> hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdMarker = std::move(hold);
    }

    std::vector<Event_log> eventLogs() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_eventLogs;
    }
    std::vector<std::string> markers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_markers;
    }
    std::size_t externalAddressRequests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_externalRequests;
    }

    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher;

private:
    struct Client_range {
        uint16_t first;
        uint16_t last;
        WeXa_Ifc_ClientData_t data;
    };

    static void syncRequest(const void* context, uint32_t type, const void* request, void* response)
    {
        auto* self = const_cast<Registry_host*>(static_cast<const Registry_host*>(context));
        if (type == GetClientData) {
            self->answerClient(*static_cast<const WeXa_Ifc_PortTuple_t*>(request),
                               *static_cast<WeXa_Ifc_ClientData_t*>(response));
            return;
        }
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (type == SystemRequest_GetExternalIP) {
            ++self->m_externalRequests;
            auto* buffer = static_cast<WeXa_Ifc_IPAddress_t*>(response);
            const std::size_t room = self->m_terminate ? buffer->maxLength - 1 : buffer->maxLength;
            const std::size_t n = std::min(room, self->m_external.size());
            std::memcpy(buffer->pIpAddress, self->m_external.data(), n);
            if (self->m_terminate) {
                buffer->pIpAddress[n] = '\0';
            }
        }
    }
    void answerClient(const WeXa_Ifc_PortTuple_t& tuple, WeXa_Ifc_ClientData_t& answer)
    {
        WeXa_Ifc_ClientData_t data{UnknownClient, 0};
        std::function<void()> hold;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const Client_range& range : m_clients) {
                if (tuple.peerPort >= range.first && tuple.peerPort <= range.last) {
                    data = range.data;
                }
            }
            hold = m_holdClient;
        }
        if (hold) {
            hold();
        }
        answer = data;
    }
    static void logEvent(const void* context, const char* service, const char* protocol, const char* address,
                         uint16_t port)
    {
        auto* self = const_cast<Registry_host*>(static_cast<const Registry_host*>(context));
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_eventLogs.push_back({service, protocol, address, port});
    }
    static void sendEvent(const void* context, SendEventType_t type, const void* data)
    {
        auto* self = const_cast<Registry_host*>(static_cast<const Registry_host*>(context));
        if (type != PerformanceMarkerEvent || data == nullptr) {
            return;
        }
        std::function<void()> hold;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            hold = self->m_holdMarker;
        }
        if (hold) {
            hold();
        }
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_markers.emplace_back(static_cast<const WeXa_Ifc_PerformanceMarkerEvent_t*>(data)->event);
    }

    const std::string m_external;
    const bool m_terminate;
    mutable std::mutex m_mutex;
    std::vector<Client_range> m_clients;
    std::vector<Event_log> m_eventLogs;
    std::vector<std::string> m_markers;
    std::size_t m_externalRequests = 0;
    std::function<void()> m_holdClient;
    std::function<void()> m_holdMarker;
};

}  // namespace sfw_registry_test
