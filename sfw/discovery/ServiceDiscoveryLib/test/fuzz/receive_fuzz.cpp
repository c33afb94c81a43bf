// The whole receive path with arbitrary datagrams from one source: the
// request handler's splitting and entry checks, the hub's option and
// configuration checks with the source check, and the state machine with a
// registry that takes every service. Nothing throws out of it and every
// record it keeps is one the registry was told of.

#include "LogicLayer/SDCommunicationHub.h"
#include "LogicLayer/SDRequestHandler.h"
#include "ServiceDiscovery.h"

#include "OEMDispatcher.h"
#include "sfw/util/ApplicationServices.h"

#include <Poco/Delegate.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Wexa::ServiceDiscovery;

namespace {

struct Registry {
    void onChanged(const void*, ServiceDiscovery::ServiceListEventPayload& payload)
    {
        if (payload.getEventType() == ServiceDiscovery::ServiceListEventPayload::SERVICE_DISCOVERED) {
            payload.setLocalUuid("id-" + std::to_string(++told));
        } else {
            ++gone;
        }
    }
    int told = 0;
    int gone = 0;
};

struct Hub : SDCommunicationHub {
    using SDCommunicationHub::SDCommunicationHub;
    using SDCommunicationHub::stateMachine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = [] {
        Poco::SharedPtr<OEMInterface::OEMDispatcher> d = new OEMInterface::OEMDispatcher;
        ApplicationServices::registerService(d);
        return d;
    }();
    ServiceDiscovery facade;
    Hub hub(facade);
    SDCommunicationHub* base = &hub;
    Registry registry;
    facade.ServiceListChanged += Poco::delegate(&registry, &Registry::onChanged);
    hub.setRemoteOfferCheck([](const WexaServiceDescription&) { return true; });
    Poco::NotificationQueue queue;
    SDRequestHandler handler(queue);
    handler.OfferService += Poco::delegate(base, &SDCommunicationHub::onOfferServiceReceived);
    handler.FindService += Poco::delegate(base, &SDCommunicationHub::onFindServiceReceived);

    char* raw = static_cast<char*>(std::malloc(size + 1));
    if (size > 0) {
        std::memcpy(raw, data, size);
    }
    SDRequestHandler::MulticastDataPtr datagram =
        new Multicast::MulticastReceiver::MulticastData(raw, uint32_t(size), Poco::Net::SocketAddress("fd00::2", 30491));
    handler.processDatagram(datagram);

    SDStateMachine::ServicesContainer aperiodic, periodic;
    hub.stateMachine().snapshot(aperiodic, periodic);
    for (const auto& record : periodic) {
        if (record->getType() == SDService::Type::DISCOVERED && record->getWexaDescription().getLocalUuid().empty()) {
            std::abort();
        }
    }
    if (static_cast<int>(periodic.size()) > registry.told - registry.gone) {
        std::abort();
    }
    handler.OfferService -= Poco::delegate(base, &SDCommunicationHub::onOfferServiceReceived);
    handler.FindService -= Poco::delegate(base, &SDCommunicationHub::onFindServiceReceived);
    facade.ServiceListChanged -= Poco::delegate(&registry, &Registry::onChanged);
    return 0;
}
