#pragma once

// The request side of a running registry, assembled the way the bootstrap
// does it but without it: a host, the store, a started discovery on the
// dummy link "ext0" (fd00::78), a scripted capability cache, the
// subscription trigger in its websocket subsystem and the HTTP server
// "serviceregistry" on [::1]:80 with the registry's handlers. Built on the
// calling thread, which must be inside the test's network namespace.

#include "RequestHandler.h"
#include "ServiceRegistryData/ServiceContainer.h"
#include "SubscrTriggerSR.h"
#include "WebSocketRequestHandler.h"

#include "registry_host.h"

#include "GenericRequestHandlerFactory.h"
#include "Http/HTTPServerFactory.h"
#include "ServiceDiscovery.h"
#include "sfw/capcache/CapabilityCache.h"
#include "sfw/service/WebsocketSubsystem.h"
#include "sfw/util/ApplicationServices.h"
#include "sfwhost/driver.h"

#include "nx/testing/netns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sfw_registry_test {

const char* const externalAddress = "fd00::78";
const char* const externalLink = "ext0";

// The test's network namespace with the external link the discovery
// announces on; empty when it cannot be made.
inline std::optional<nx::testing::Net_namespace> registry_namespace()
{
    auto space = nx::testing::Net_namespace::create();
    if (space && !(nx::testing::add_dummy_link(*space, externalLink, {std::string(externalAddress) + "/64"}) &&
                   space->ip({"link", "set", externalLink, "multicast", "on"}))) {
        space.reset();
    }
    return space;
}

// Client port ranges the host identifies (curl --local-port), below the
// system's ephemeral ports (32768 on): a request that names none gets an
// ephemeral port and so stays unidentified, as the tests mean it to.
struct Client {
    uint16_t first;
    uint16_t last;
};
const Client owner{21000, 21199};
const Client stranger{22000, 22199};
const Client superuser{23000, 23199};

// Answers capability checks as scripted and counts them.
class Scripted_cache : public Wexa::CapabilityCache::ICapabilityCache {
public:
    bool isLocalOfferAllowed(const Wexa::CapabilityCache::Offering& offering,
                             const Poco::Net::HTTPServerRequest&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++asked;
        m_last = offering;
        return allow;
    }
    bool isRemoteOfferAllowed(const Wexa::CapabilityCache::Offering&) override { return false; }

    // The offering asked for last.
    Wexa::CapabilityCache::Offering last() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

    std::atomic<bool> allow{true};
    std::atomic<int> asked{0};

private:
    mutable std::mutex m_mutex;
    Wexa::CapabilityCache::Offering m_last{"", 0};
};

class Registry_rig {
public:
    using Factory = Wexa::Net::GenericRequestHandlerFactory<Wexa::ServiceRegistry::RequestHandler,
                                                            Wexa::ServiceRegistry::WebSocketRequestHandler>;

    explicit Registry_rig(Poco::UInt16 port = 80) : host(externalAddress)
    {
        host.identify(owner.first, owner.last, InternalClient, 7);
        host.identify(stranger.first, stranger.last, InternalClient, 8);
        host.identify(superuser.first, superuser.last, InternalClientSuperuser, 9);

        store = new Wexa::ServiceRegistry::Data::ServiceContainer;
        store->setServiceRegistryID(Poco::UUID("3d4c6f5e-2b1a-5c3d-9e8f-00112233aabb"));
        ApplicationServices::registerService(store);
        cache = new Scripted_cache;
        ApplicationServices::registerService<Wexa::CapabilityCache::ICapabilityCache>(cache);

        discovery = new Wexa::ServiceDiscovery::ServiceDiscovery;
        ApplicationServices::registerService(discovery);
        discoveryStarted = discovery->startup(Poco::Net::IPAddress(externalAddress));
        sfwhost::Driver(*host.dispatcher).addServiceDiscoveryInterface(externalLink, externalAddress);

        trigger = new Wexa::ServiceRegistry::SubscrTriggerSR;
        ApplicationServices::registerService(trigger);
        websockets = Wexa::Service::WebsocketSubsystem::create(trigger, Poco::SharedPtr<Wexa::Service::ISubscriptionDelegateFactory>());
        websocketsReady = websockets && websockets->initializeSystem();

        Wexa::Net::HTTPServerFactory::Parameter parameter;
        parameter.name = "serviceregistry";
        parameter.port = port;
        parameter.localhostOnly = true;
        server = std::make_unique<Wexa::Net::HTTPServerFactory>(parameter, new Factory);
        serverStarted = server->startup();
    }
    ~Registry_rig()
    {
        server->shutdown();
        server.reset();
        if (websockets) {
            websockets->uninitializeSystem();
        }
        ApplicationServices::unregisterService(trigger);
        discovery->shutdown();
        ApplicationServices::unregisterService(discovery);
        ApplicationServices::unregisterService<Wexa::CapabilityCache::ICapabilityCache>();
        ApplicationServices::unregisterService(store);
    }
    Registry_rig(const Registry_rig&) = delete;
    Registry_rig& operator=(const Registry_rig&) = delete;

    bool ready() const { return discoveryStarted && websocketsReady && serverStarted; }

    Registry_host host;
    Poco::SharedPtr<Wexa::ServiceRegistry::Data::ServiceContainer> store;
    Poco::SharedPtr<Scripted_cache> cache;
    Poco::SharedPtr<Wexa::ServiceDiscovery::ServiceDiscovery> discovery;
    Poco::SharedPtr<Wexa::ServiceRegistry::SubscrTriggerSR> trigger;
    Poco::SharedPtr<Wexa::Service::WebsocketSubsystem> websockets;
    std::unique_ptr<Wexa::Net::HTTPServerFactory> server;
    bool discoveryStarted = false;
    bool websocketsReady = false;
    bool serverStarted = false;
};

}  // namespace sfw_registry_test
