#ifndef SFW_REGISTRY_SERVICEREGISTRYDATA_SERVICECONTAINER_H
#define SFW_REGISTRY_SERVICEREGISTRYDATA_SERVICECONTAINER_H

// The registry's store: the one list of services of a running registry,
// kept in ascending id order, with the registry's own identity ("id",
// "name", "uri") and the node's external IPv6 address, which it asks the
// host for once, while it is constructed. Published in the service locator
// by the bootstrap; everything else finds it there.
//
// Lock: one non-recursive mutex guards the list for each whole operation;
// the list query holds it only while it copies the list. Nothing that is
// called under it calls back into the container.

#include "ServiceRegistryData/ServiceRegistryMicroServiceInfo.h"

#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Data/GenericObject.h"
#include "sfw/util/RefusedPeers.h"

#include <Poco/JSON/Array.h>
#include <Poco/Mutex.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Nullable.h>
#include <Poco/SharedPtr.h>
#include <Poco/UUID.h>

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace Wexa {
namespace Command {
class RequestBase;
}
namespace ServiceDiscovery {
class WexaServiceDescription;
}

namespace ServiceRegistry {
namespace Data {

class ServiceContainer : public ::Wexa::Data::GenericObject<::Wexa::Data::XObjectBase> {
public:
    using Ptr = Poco::SharedPtr<ServiceContainer>;
    using RecordPtr = Poco::SharedPtr<ServiceRegistryMicroServiceInfo>;
    using servicesContainer = std::deque<RecordPtr>;

    enum AddServiceResult { OK = 0, DUPLICATE = 1, FAILED = 2, FULL = 3 };

    // What local clients may make the registry keep: registrations in all
    // and per peer (the client's ClientConnectionInformation::peerIdentity),
    // so that one peer registering name after name leaves room for the
    // others. A duplicate is the registration it repeats and takes nothing.
    // Services found by discovery are bounded by the discovery itself.
    struct Limits {
        std::size_t localTotal = 1024;
        std::size_t localPerPeer = 256;
    };

    // Asks the host (request 3006) for the external address: a global or
    // link-local IPv6 address is taken, anything else leaves it null (a
    // fatal line). Poco::Exception without a host dispatcher in the locator;
    // the parser's exception for an answer that is no IP address.
    ServiceContainer();
    ~ServiceContainer() override;
    ServiceContainer(const ServiceContainer&) = delete;
    ServiceContainer& operator=(const ServiceContainer&) = delete;

    void setServiceRegistryID(const Poco::UUID& id);
    const Poco::Nullable<Poco::Net::IPAddress>& getExternalIPAddress() const { return m_externalIP; }

    // A local registration, held by `peer`; FULL past either limit.
    AddServiceResult addService(const std::string& serviceJsonData, const std::string& serviceAddress,
                                const std::string& tlsIdentity, const std::string& peer,
                                RecordPtr& out_addedService);
    AddServiceResult addService(const ServiceDiscovery::WexaServiceDescription* description,
                                RecordPtr& out_addedService);

    bool containsService(const std::string& name) const;
    std::pair<RecordPtr, bool> getService(const std::string& uuid) const;
    // The redirect targets of a service name or id: objects with
    // "hostAddress" (and "description", "versions" when the record has
    // them); never null.
    Poco::JSON::Array::Ptr getServiceRedirect(const std::string& serviceName, const std::string& uriPath) const;
    bool deleteByAttributeValue(const std::string& attribute, const std::string& attributeValue);
    bool deleteByUUIDValue(const std::string& uuid);
    std::pair<RecordPtr, bool> extractByUUIDValue(const std::string& uuid);
    // The service list answer for a list request (searches, sort, page,
    // rendering); the query runs on a copy, outside the lock.
    Command::ResponseObject::Ptr selectServicesAsJson(const Command::RequestBase& reqCommand) const;
    // True only when the record with this id carries exactly this identity
    // and the identity is not empty: services found by discovery and
    // clients the host did not identify match nobody.
    bool checkIdentity(const std::string& uuid, const std::string& tlsIdentity) const;

    // The number of stored records.
    std::size_t count() const;
    // Local registrations held by `peer`.
    std::size_t countOfPeer(const std::string& peer) const;
    // The peers noted as refused (told once until they have room).
    std::size_t refusedPeerCount() const;
    void setLimits(const Limits& limits);

    // Requests a peer may not make (an offer the capability cache forbids,
    // the removal of a record it does not own), refused as often as the
    // peer sends them: each kind is said once per peer until one of that
    // peer's is let through. `tellRefusal` answers whether to say this one.
    enum class Refusal { forbiddenOffer, foreignRemoval };
    bool tellRefusal(Refusal kind, const std::string& peer);
    void letThrough(Refusal kind, const std::string& peer);

private:
    // `peer` empty: found by discovery, not counted.
    AddServiceResult internal_addService(const RecordPtr& newServiceInfo, const std::string& peer,
                                         RecordPtr& out_addedService);
    void requestExternalIP();
    // Under the mutex: a removed record's place goes back to its peer.
    void releaseLocked(const RecordPtr& record);

    servicesContainer services;
    mutable Poco::FastMutex mutex;
    Limits m_limits;
    std::map<std::string, std::string> m_peerOfRecord; // record id -> peer, local registrations only
    std::map<std::string, std::size_t> m_perPeer;
    Util::RefusedPeers m_refusedPeers; // told once until they have room
    Util::RefusedPeers m_forbiddenOffers;
    Util::RefusedPeers m_foreignRemovals;
    Poco::Nullable<Poco::Net::IPAddress> m_externalIP;
};

}  // namespace Data
}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
