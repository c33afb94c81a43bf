#ifndef SFW_DISCOVERY_SERVICEDISCOVERY_H
#define SFW_DISCOVERY_SERVICEDISCOVERY_H

// The one class through which the registry uses the framework's SOME/IP-SD
// discovery: offer a service of this node, withdraw it, search another
// node's service by name, start and stop. Each request runs synchronously on
// the caller's thread as one event of the discovery state machine; the
// discovery reports services of other nodes through `ServiceListChanged`.
//
// `ServiceListChanged` subscribers run while the discovery holds its
// workload lock: a subscriber must not call addService, findService or
// removeService of the same facade from inside the notification.
//
// An offer of another node enters the list only when the check installed
// with `setRemoteOfferCheck` allows it; until one is installed every such
// offer is refused.

#include "DataLayer/WexaServiceDescription.h"

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <functional>
#include <string>

namespace Wexa {
namespace ServiceDiscovery {

class SDCommunicationHub;

class ServiceDiscovery {
public:
    class ServiceListEventPayload {
    public:
        // A fixed underlying type: a subscriber meets kinds it does not
        // know as values, never as undefined behaviour.
        enum EventType : int { SERVICE_DISCOVERED = 0, SERVICE_GONE = 1 };

        ServiceListEventPayload(EventType type, const WexaServiceDescription* service)
            : m_eventType(type), m_service(service)
        {
        }
        ServiceListEventPayload(EventType type, const std::string& localUuid)
            : m_eventType(type), m_service(nullptr), m_localUuid(localUuid)
        {
        }

        EventType getEventType() const { return m_eventType; }
        // Valid only during the notification; null for SERVICE_GONE.
        const WexaServiceDescription* getServiceDescription() const { return m_service; }
        const std::string& getLocalUuid() const { return m_localUuid; }
        // A subscriber that takes a discovered service writes its id here;
        // an empty id makes the discovery drop the service.
        void setLocalUuid(const std::string& uuid) { m_localUuid = uuid; }

    private:
        EventType m_eventType;
        const WexaServiceDescription* m_service;
        std::string m_localUuid;
    };

    using RemoteOfferCheck = std::function<bool(const WexaServiceDescription&)>;

    Poco::BasicEvent<ServiceListEventPayload, Poco::FastMutex> ServiceListChanged;

    // Needs the host dispatcher in the service locator (Poco::Exception otherwise).
    ServiceDiscovery();
    virtual ~ServiceDiscovery();
    ServiceDiscovery(const ServiceDiscovery&) = delete;
    ServiceDiscovery& operator=(const ServiceDiscovery&) = delete;

    bool startup(const Poco::Net::IPAddress& externalIP);
    bool shutdown();
    // May be asked from any thread, also while another one starts or stops.
    bool running() const { return m_isRunning; }

    bool addService(const WexaServiceDescription& serviceDescription);
    // Only the description's name is used.
    bool findService(const WexaServiceDescription& serviceDescription);
    bool removeService(const std::string& uuid);

    // Decides whether a service offered by another node may enter this
    // node's list; asked on every path that would store such a record,
    // with the workload lock held on the thread that answers finds: it has
    // to answer at once, never wait for another process (a refused offer
    // comes again with the other node's next repetition).
    void setRemoteOfferCheck(RemoteOfferCheck check);

private:
    std::atomic<bool> m_isRunning;
    Poco::SharedPtr<SDCommunicationHub> m_sdHub;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
