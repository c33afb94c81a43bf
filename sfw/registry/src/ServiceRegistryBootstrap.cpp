#include "ServiceRegistryBootstrap.h"

#include "RegistryLog.h"
#include "RegistryVersion.h"
#include "RequestHandler.h"
#include "ServiceDiscovery.h"
#include "ServiceDiscoveryLink.h"
#include "ServiceRegistryData/ServiceContainer.h"
#include "SubscrTriggerSR.h"
#include "WebSocketRequestHandler.h"
#include "sfw/capcache/CapabilityCache.h"
#include "sfw/util/ApplicationServices.h"

#include "ClientConnectionManager.h"
#include "GenericRequestHandlerFactory.h"
#include "OEMDispatcher.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Nullable.h>
#include <Poco/SHA1Engine.h>
#include <Poco/UUIDGenerator.h>

#include <cstring>
#include <string>

namespace Wexa {
namespace ServiceRegistry {

const char* const SERVICE_REGISTRY_UUID_GENERATION_NAMESPACE = "686d99b6-50e9-4f48-9be6-e05a36df5abd";

namespace {

using RegistryRequestHandlerFactory = Wexa::Net::GenericRequestHandlerFactory<RequestHandler, WebSocketRequestHandler>;

constexpr Poco::UInt16 REGISTRY_PORT = 80;
constexpr uint32_t TOTAL_CONNECTION_LIMIT = 200;

const char* const START_FAILED = "Failure during to start of service registry - SHUTDOWN";

// Publishes `object` under T; false (the locator warns) when another object
// holds the entry.
template <class T>
bool publish(const Poco::SharedPtr<T>& object)
{
    return !object.isNull() && ApplicationServices::registerService<T>(object);
}

// Removes the entry of T only while it is `object`; clears `object`.
template <class T>
void withdraw(Poco::SharedPtr<T>& object)
{
    if (!object.isNull()) {
        ApplicationServices::unregisterService<T>(object);
        object = nullptr;
    }
}

// The check the discovery asks before it takes in another node's offer: the
// capability cache decides; without one nothing comes in.
bool remoteOfferAllowed(const Wexa::ServiceDiscovery::WexaServiceDescription& description)
{
    auto cache = ApplicationServices::getService<Wexa::CapabilityCache::ICapabilityCache>();
    if (cache.isNull()) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR,
                         "No CapabilityCache for the offer of \"" + description.getName() + "\"; refused.");
        return false;
    }
    return cache->isRemoteOfferAllowed(
        Wexa::CapabilityCache::Offering(description.getName(), description.getPort()));
}

// The interface that carries `address`. The interface list gives every IPv6
// address its interface's zone, global ones included, so addresses are
// compared by their bytes; a zone in `address` must match as well.
Poco::Net::NetworkInterface interfaceCarrying(const Poco::Net::IPAddress& address)
{
    for (const auto& entry : Poco::Net::NetworkInterface::map(true, false)) {
        const Poco::Net::NetworkInterface& candidate = entry.second;
        for (const auto& tuple : candidate.addressList()) {
            const Poco::Net::IPAddress& carried = tuple.get<Poco::Net::NetworkInterface::IP_ADDRESS>();
            if (carried.family() == address.family() && carried.length() == address.length() &&
                std::memcmp(carried.addr(), address.addr(), address.length()) == 0 &&
                (address.scope() == 0 || address.scope() == carried.scope())) {
                return candidate;
            }
        }
    }
    throw Poco::Net::InterfaceNotFoundException(address.toString());
}

}  // namespace

ServiceRegistryBootstrap::ServiceRegistryBootstrap() : m_isRunning(false) {}

ServiceRegistryBootstrap::~ServiceRegistryBootstrap()
{
    // A bootstrap destroyed without a shutdown still leaves nothing behind.
    try {
        dismantle();
    } catch (...) {
    }
    m_subservices.clear();
}

Wexa::Service::SubscriptionTrigger::Ptr ServiceRegistryBootstrap::createSubscriptionInterface()
{
    m_trigger = new SubscrTriggerSR();
    if (!publish(m_trigger)) {
        // Another trigger is published: this one is not ours to withdraw.
        Wexa::Service::SubscriptionTrigger::Ptr trigger = m_trigger;
        m_trigger = nullptr;
        return trigger;
    }
    return m_trigger;
}

Poco::SharedPtr<Wexa::Net::ClientConnectionManager> ServiceRegistryBootstrap::createClientConnectionManager()
{
    SFW_REGISTRY_LOG(Poco::Message::PRIO_DEBUG,
                     "Total connection limit is set to " + std::to_string(TOTAL_CONNECTION_LIMIT));
    Wexa::Net::ClientConnectionManager::ConnectionLimits limits;
    limits.maxConnectionCountTotal = TOTAL_CONNECTION_LIMIT;
    return new Wexa::Net::ClientConnectionManager(limits);
}

bool ServiceRegistryBootstrap::startupImpl()
{
    if (m_isRunning) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_WARNING, "ServiceRegistry is already running.");
        return true;
    }
    bool started = false;
    try {
        started = startParts();
    } catch (const Poco::Exception& e) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, "ServiceRegistry start failed: " + e.displayText());
    } catch (const std::exception& e) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, std::string("ServiceRegistry start failed: ") + e.what());
    }
    if (!started) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, START_FAILED);
        // A failed start leaves nothing of itself for the next one to trip on.
        dismantle();
        return false;
    }
    m_isRunning = true;
    return true;
}

bool ServiceRegistryBootstrap::startParts()
{
    const ServiceRegistryVersionInfo version;
    SFW_REGISTRY_LOG(Poco::Message::PRIO_NOTICE, version.asString());
    SFW_REGISTRY_LOG(Poco::Message::PRIO_TRACE, version.getGitBranch() + "\n" + version.getGitTag() + "\n" +
                                                    version.getBuildParameters() + "\n");

    // Each part is published before the next is made; an entry that another
    // object holds ends the start (the locator has logged why).
    m_container = new Data::ServiceContainer();
    if (!publish(m_container)) {
        m_container = nullptr;
        return false;
    }
    m_discovery = new Wexa::ServiceDiscovery::ServiceDiscovery();
    // The discovery asks with its workload lock held: the gate answers from
    // the verdicts it has and fetches the others on its own thread.
    m_offerGate = std::make_shared<RemoteOfferGate>(remoteOfferAllowed);
    m_discovery->setRemoteOfferCheck(
        [gate = m_offerGate](const Wexa::ServiceDiscovery::WexaServiceDescription& description) {
            return gate->allowed(description);
        });
    if (!publish(m_discovery)) {
        m_discovery->shutdown();
        m_discovery = nullptr;
        return false;
    }
    m_link = new ServiceDiscoveryLink(m_discovery);
    if (!publish(m_link)) {
        m_link = nullptr;
        return false;
    }
    m_capabilityCache = new Wexa::CapabilityCache::CapabilityCache();
    if (!publish(m_capabilityCache)) {
        m_capabilityCache = nullptr;
        return false;
    }

    Wexa::Net::HTTPServerFactory::Parameter parameter;
    parameter.name = "serviceregistry";
    parameter.initIpAdapter = "";
    parameter.port = REGISTRY_PORT;
    parameter.keepAliveTimeout = 60;
    parameter.localhostOnly = true;
    parameter.serverThreadPoolMinThreads = 2;
    parameter.serverThreadPoolMaxThreads = 0;
    const Poco::Net::HTTPRequestHandlerFactory::Ptr handlers(new RegistryRequestHandlerFactory());
    m_subservices.push_back(Poco::SharedPtr<Wexa::Net::HTTPServerFactory>(new Wexa::Net::HTTPServerFactory(parameter, handlers)));

    bool ok = true;
    for (auto& factory : m_subservices) {
        if (!factory->startup()) {
            ok = false;
            break;
        }
    }

    auto dispatcher = ApplicationServices::getService<OEMInterface::OEMDispatcher>();
    if (dispatcher.isNull()) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, "OEM Interface is not available!");
    }
    if (!ok || dispatcher.isNull()) {
        return false;
    }

    dispatcher->callSendEventReadyForReceivingEvents();
    const Poco::Nullable<Poco::Net::IPAddress>& external = m_container->getExternalIPAddress();
    if (external.isNull()) {
        return false;
    }
    // A discovery that cannot bind its sockets would leave the registry deaf
    // to the network while it reports itself running.
    if (!m_discovery->startup(external.value())) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR,
                         "ServiceDiscovery failed to start on " + external.value().toString() + ".");
        return false;
    }
    m_container->setServiceRegistryID(createServiceUUID(external.value()));

    WeXa_Ifc_ServiceRunningState_t running{};
    running.State = 1;
    dispatcher->callSendEventServiceRunningState(running);
    SFW_REGISTRY_LOG(Poco::Message::PRIO_INFORMATION, " --- ServiceRegistry is fully started. ---");
    return true;
}

bool ServiceRegistryBootstrap::shutdownImpl()
{
    if (!m_isRunning) {
        return true;
    }
    const bool stopped = dismantle();
    m_isRunning = false;
    return stopped;
}

bool ServiceRegistryBootstrap::dismantle()
{
    if (!m_discovery.isNull()) {
        m_discovery->shutdown();
    }
    // After the discovery: nothing asks the gate any more, and its check in
    // flight ends within the capability client's time-out.
    if (m_offerGate) {
        m_offerGate->stop();
        m_offerGate.reset();
    }
    // Every server is asked to stop, also after one failed: a server left
    // listening would keep the port from the next start.
    bool stopped = true;
    for (auto& factory : m_subservices) {
        try {
            stopped = factory->shutdown() && stopped;
        } catch (const std::exception& e) {
            SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, std::string("HTTP server shutdown failed: ") + e.what());
            stopped = false;
        }
    }
    m_subservices.clear();
    // The link goes first: its destructor stops the discovery again and
    // unsubscribes before the store it writes into is withdrawn.
    withdraw(m_link);
    withdraw(m_discovery);
    withdraw(m_capabilityCache);
    withdraw(m_container);
    withdraw(m_trigger);
    return stopped;
}

Poco::UUID ServiceRegistryBootstrap::createServiceUUID(const Poco::Net::IPAddress& address)
{
    static const char* const HEX = "0123456789ABCDEF";
    try {
        const Poco::Net::NetworkInterface::MACAddress mac = interfaceCarrying(address).macAddress();
        std::string name;
        for (const unsigned char byte : mac) {
            name += HEX[byte >> 4];
            name += HEX[byte & 0x0F];
        }
        Poco::SHA1Engine sha1;
        return Poco::UUIDGenerator::defaultGenerator().createFromName(
            Poco::UUID(SERVICE_REGISTRY_UUID_GENERATION_NAMESPACE), name, sha1);
    } catch (const Poco::Net::InterfaceNotFoundException&) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_WARNING,
                         "ServiceRegistry could not create system specific UUID, switching to randomly generated UUID.");
        return Poco::UUIDGenerator::defaultGenerator().createRandom();
    }
}

}  // namespace ServiceRegistry
}  // namespace Wexa
