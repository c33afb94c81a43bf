#include "ServiceRegistryData/ServiceContainer.h"

#include "RequestLog.h"
#include "ServiceRegistryData/ServiceListQuery.h"

#include "DataLayer/WexaServiceDescription.h"
#include "OEMDispatcher.h"
#include "sfw/rest/Data/AttributeValue.h"
#include "sfw/util/ApplicationServices.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/String.h>

#include <array>
#include <cstring>

namespace Wexa {
namespace ServiceRegistry {
namespace Data {

using ::Wexa::Data::AttributeValueStringable;
using ::Wexa::Data::XObjectBase;
using sfw_registry_requests::quoted;

namespace {

constexpr uint32_t externalAddressCapacity = 64;

bool sameSocketAddress(const Poco::Net::SocketAddress& stored, const Poco::Net::SocketAddress& added)
{
    if (added.family() == Poco::Net::SocketAddress::UNIX_LOCAL) {
        return stored.toString() == added.toString();
    }
    return stored.host() == added.host() && stored.port() == added.port();
}

bool isDuplicate(const ServiceRegistryMicroServiceInfo& stored, const ServiceRegistryMicroServiceInfo& added)
{
    return stored.getPort() == added.getPort() && sameSocketAddress(stored.getAddress(), added.getAddress()) &&
           Poco::toLower(stored.getName()) == Poco::toLower(added.getName());
}

// "http://" + address + "/" + the path without its leading slash.
std::string hostAddressOf(const ServiceRegistryMicroServiceInfo& record, const std::string& uriPath)
{
    const std::string rest = !uriPath.empty() && uriPath[0] == '/' ? uriPath.substr(1) : uriPath;
    return "http://" + record.getAddress().toString() + "/" + rest;
}

}  // namespace

ServiceContainer::ServiceContainer() : GenericObject<XObjectBase>(XObjectBase::selectNextId())
{
    setUri(Poco::URI("/"));
    setName("/");
    requestExternalIP();
}

ServiceContainer::~ServiceContainer() = default;

void ServiceContainer::requestExternalIP()
{
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher =
        ApplicationServices::getService<OEMInterface::OEMDispatcher>();
    if (dispatcher.isNull()) {
        throw Poco::Exception("Can not start ClientConnectionManager, OEM-Dispatcher is not available!");
    }
    std::array<char, externalAddressCapacity> buffer{};
    WeXa_Ifc_IPAddress_t request{externalAddressCapacity, buffer.data()};
    dispatcher->callSyncRequestSystemRequest_GetExternalIP(&request);
    // The host may fill every byte without a terminating zero: the text ends
    // at the buffer's end at the latest.
    const std::string text(buffer.data(), strnlen(buffer.data(), buffer.size()));
    const Poco::Net::IPAddress address = text.empty() ? Poco::Net::IPAddress() : Poco::Net::IPAddress(text);
    if (address.family() == Poco::Net::IPAddress::IPv6 && !address.isLoopback() && !address.isWildcard()) {
        m_externalIP = address;
        SRH_NOTICE("Set externally used IP-Address to: " << quoted(address.toString()) << ".");
        return;
    }
    SRH_FATAL("Failed to get a valid external IPv6 Address. Got " << quoted(text) << ".");
}

void ServiceContainer::setServiceRegistryID(const Poco::UUID& id)
{
    setId(id);
    SRH_DEBUG("SR UUID\t" << id.toString());
}

ServiceContainer::AddServiceResult ServiceContainer::addService(const std::string& serviceJsonData,
                                                                const std::string& serviceAddress,
                                                                const std::string& tlsIdentity,
                                                                const std::string& peer,
                                                                RecordPtr& out_addedService)
{
    return internal_addService(
        ServiceRegistryMicroServiceInfo::FromJsonAndAddress(serviceJsonData, serviceAddress, tlsIdentity),
        peer.empty() ? std::string("unknown") : peer, out_addedService);
}

ServiceContainer::AddServiceResult ServiceContainer::addService(
    const ServiceDiscovery::WexaServiceDescription* description, RecordPtr& out_addedService)
{
    if (description == nullptr) {
        return FAILED;
    }
    return internal_addService(ServiceRegistryMicroServiceInfo::FromWexaServiceDescription(description),
                               std::string(), out_addedService);
}

ServiceContainer::AddServiceResult ServiceContainer::internal_addService(const RecordPtr& newServiceInfo,
                                                                         const std::string& peer,
                                                                         RecordPtr& out_addedService)
{
    if (newServiceInfo.isNull() || !newServiceInfo->isValid()) {
        return FAILED;
    }
    const Poco::UUID newId = newServiceInfo->getId();
    Poco::FastMutex::ScopedLock lock(mutex);
    auto position = services.end();
    for (auto it = services.begin(); it != services.end(); ++it) {
        if (isDuplicate(**it, *newServiceInfo)) {
            SRH_TRACE("Addition of duplicate Service: " << quoted(newServiceInfo->getName()) << " @ "
                                                        << newServiceInfo->getAddress().toString() << "!");
            out_addedService = *it;
            return DUPLICATE;
        }
        if (position == services.end() && newId < (*it)->getId()) {
            position = it;
        }
    }
    if (!peer.empty()) {
        const auto held = m_perPeer.find(peer);
        const std::size_t heldByPeer = held == m_perPeer.end() ? 0 : held->second;
        if (m_peerOfRecord.size() >= m_limits.localTotal || heldByPeer >= m_limits.localPerPeer) {
            const auto registered = [this](const std::string& noted) { return m_perPeer.count(noted) != 0; };
            if (m_refusedPeers.refused(peer, registered)) {
                SRH_WARNING("Registration of " << quoted(newServiceInfo->getName()) << " by " << peer
                                               << " refused: " << m_peerOfRecord.size() << " local registrations, "
                                               << heldByPeer << " of them its own (said once until it has room).");
            }
            return FULL;
        }
        m_refusedPeers.admitted(peer);
        m_peerOfRecord.emplace(newServiceInfo->getIdString(), peer);
        ++m_perPeer[peer];
    }
    services.insert(position, newServiceInfo);
    out_addedService = newServiceInfo;
    return OK;
}

void ServiceContainer::releaseLocked(const RecordPtr& record)
{
    const auto held = m_peerOfRecord.find(record->getIdString());
    if (held == m_peerOfRecord.end()) {
        return;
    }
    const auto count = m_perPeer.find(held->second);
    if (count != m_perPeer.end() && --count->second == 0) {
        m_perPeer.erase(count);
    }
    m_peerOfRecord.erase(held);
}

void ServiceContainer::setLimits(const Limits& limits)
{
    Poco::FastMutex::ScopedLock lock(mutex);
    m_limits = limits;
}

std::size_t ServiceContainer::countOfPeer(const std::string& peer) const
{
    Poco::FastMutex::ScopedLock lock(mutex);
    const auto held = m_perPeer.find(peer);
    return held == m_perPeer.end() ? 0 : held->second;
}

bool ServiceContainer::tellRefusal(Refusal kind, const std::string& peer)
{
    Poco::FastMutex::ScopedLock lock(mutex);
    const auto registered = [this](const std::string& noted) { return m_perPeer.count(noted) != 0; };
    return (kind == Refusal::forbiddenOffer ? m_forbiddenOffers : m_foreignRemovals).refused(peer, registered);
}

void ServiceContainer::letThrough(Refusal kind, const std::string& peer)
{
    Poco::FastMutex::ScopedLock lock(mutex);
    (kind == Refusal::forbiddenOffer ? m_forbiddenOffers : m_foreignRemovals).admitted(peer);
}

std::size_t ServiceContainer::refusedPeerCount() const
{
    Poco::FastMutex::ScopedLock lock(mutex);
    return m_refusedPeers.size();
}

bool ServiceContainer::containsService(const std::string& name) const
{
    const std::string wanted = Poco::toLower(name);
    Poco::FastMutex::ScopedLock lock(mutex);
    for (const RecordPtr& record : services) {
        if (Poco::toLower(record->getName()) == wanted) {
            return true;
        }
    }
    return false;
}

std::pair<ServiceContainer::RecordPtr, bool> ServiceContainer::getService(const std::string& uuid) const
{
    Poco::FastMutex::ScopedLock lock(mutex);
    for (const RecordPtr& record : services) {
        if (record->getIdString() == uuid) {
            return {record, true};
        }
    }
    return {RecordPtr(), false};
}

Poco::JSON::Array::Ptr ServiceContainer::getServiceRedirect(const std::string& serviceName,
                                                            const std::string& uriPath) const
{
    Poco::JSON::Array::Ptr targets = new Poco::JSON::Array;
    const std::string wanted = Poco::toLower(serviceName);
    Poco::FastMutex::ScopedLock lock(mutex);
    for (const RecordPtr& record : services) {
        if (Poco::toLower(record->getName()) != wanted && record->getIdString() != serviceName) {
            continue;
        }
        Poco::JSON::Object::Ptr target = new Poco::JSON::Object;
        const std::string description = record->getDescription();
        if (!description.empty()) {
            target->set("description", description);
        }
        const std::vector<std::string> versions = record->getVersions();
        if (!versions.empty()) {
            Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
            for (const std::string& version : versions) {
                list->add(version);
            }
            target->set("versions", list);
        }
        target->set("hostAddress", hostAddressOf(*record, uriPath));
        targets->add(target);
    }
    return targets;
}

bool ServiceContainer::deleteByAttributeValue(const std::string& attribute, const std::string& attributeValue)
{
    Poco::FastMutex::ScopedLock lock(mutex);
    for (auto it = services.begin(); it != services.end(); ++it) {
        const Poco::JSON::Object::Ptr json = (*it)->toJSON(0);
        if (!json || !json->has(attribute)) {
            continue;
        }
        const Poco::Dynamic::Var value = json->get(attribute);
        if (value.convert<std::string>() == attributeValue) {
            releaseLocked(*it);
            services.erase(it);
            return true;
        }
    }
    return false;
}

bool ServiceContainer::deleteByUUIDValue(const std::string& uuid)
{
    return extractByUUIDValue(uuid).second;
}

std::pair<ServiceContainer::RecordPtr, bool> ServiceContainer::extractByUUIDValue(const std::string& uuid)
{
    RecordPtr removed;
    {
        Poco::FastMutex::ScopedLock lock(mutex);
        for (auto it = services.begin(); it != services.end(); ++it) {
            if ((*it)->getIdString() == uuid) {
                removed = *it;
                releaseLocked(removed);
                services.erase(it);
                break;
            }
        }
    }
    const bool found = !removed.isNull();
    return {removed, found};
}

Command::ResponseObject::Ptr ServiceContainer::selectServicesAsJson(const Command::RequestBase& reqCommand) const
{
    servicesContainer copy;
    {
        Poco::FastMutex::ScopedLock lock(mutex);
        copy = services;
    }
    return ServiceListQuery::run(copy, reqCommand);
}

bool ServiceContainer::checkIdentity(const std::string& uuid, const std::string& tlsIdentity) const
{
    if (tlsIdentity.empty()) {
        return false;
    }
    Poco::FastMutex::ScopedLock lock(mutex);
    for (const RecordPtr& record : services) {
        if (record->getIdString() == uuid) {
            const std::string owner = record->GetTLSIdentity();
            return !owner.empty() && owner == tlsIdentity;
        }
    }
    return false;
}

std::size_t ServiceContainer::count() const
{
    Poco::FastMutex::ScopedLock lock(mutex);
    return services.size();
}

}  // namespace Data
}  // namespace ServiceRegistry
}  // namespace Wexa
