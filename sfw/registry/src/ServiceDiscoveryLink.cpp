#include "ServiceDiscoveryLink.h"

#include "RegistryLog.h"
#include "ServiceRegistryData/ServiceContainer.h"
#include "SubscrTriggerSR.h"
#include "sfw/rest/Command/UrlPath.h"
#include "sfw/util/ApplicationServices.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <cstdio>

namespace Wexa {
namespace ServiceRegistry {

namespace {

// One push of a change to the list's subscribers, on the link's worker.
class TriggerMessage final : public Util::DataMessageBase {
public:
    // `queued` already counts this push; the message gives it back when it goes.
    TriggerMessage(Command::HttpRequest::RequestType type, std::string name, Poco::JSON::Object::Ptr object,
                   std::shared_ptr<std::atomic<std::size_t>> queued)
        : m_type(type), m_name(std::move(name)), m_object(std::move(object)), m_queued(std::move(queued))
    {
    }

    void processData() override
    {
        try {
            Poco::SharedPtr<SubscrTriggerSR> trigger = ApplicationServices::getService<SubscrTriggerSR>();
            if (trigger.isNull()) {
                SFW_REGISTRY_LOG(Poco::Message::PRIO_FATAL, "SubscrTriggerSR not found.");
                return;
            }
            const Command::UrlPath path{Poco::URI("/" + m_name)};
            if (!trigger->manualTrigger(m_type, path, m_object.get())) {
                SFW_REGISTRY_LOG(Poco::Message::PRIO_WARNING,
                                 m_type == Command::HttpRequest::PUT
                                     ? "Failed to trigger Subscriptions after adding Offered Service."
                                     : "Failed to trigger Subscriptions after removing Offered Service.");
            }
        } catch (const Poco::Exception& e) {
            SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, "Subscription update for \"" + m_name +
                                                            "\" failed: " + e.displayText());
        } catch (const std::exception& e) {
            SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR,
                             "Subscription update for \"" + m_name + "\" failed: " + e.what());
        }
    }

private:
    ~TriggerMessage() override { m_queued->fetch_sub(1, std::memory_order_acq_rel); }

    Command::HttpRequest::RequestType m_type;
    std::string m_name;
    Poco::JSON::Object::Ptr m_object;
    const std::shared_ptr<std::atomic<std::size_t>> m_queued;
};

std::string hexOf(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

}  // namespace

ServiceDiscoveryLink::ServiceDiscoveryLink(
    const Poco::SharedPtr<Wexa::ServiceDiscovery::ServiceDiscovery>& serviceDiscovery)
    : m_serviceDiscovery(serviceDiscovery)
{
    if (m_serviceDiscovery.isNull()) {
        throw Poco::Exception("ServiceDiscoveryLink: no ServiceDiscovery found!");
    }
    m_triggerWorker.start();
    m_serviceDiscovery->ServiceListChanged += Poco::delegate(this, &ServiceDiscoveryLink::onSDChange);
}

ServiceDiscoveryLink::~ServiceDiscoveryLink()
{
    try {
        m_serviceDiscovery->shutdown();
        m_serviceDiscovery->ServiceListChanged -= Poco::delegate(this, &ServiceDiscoveryLink::onSDChange);
    } catch (const std::exception& e) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, std::string("ServiceDiscoveryLink: ") + e.what());
    }
    // The worker's destructor closes its queue and joins it.
}

void ServiceDiscoveryLink::onSDChange(Payload& payload)
{
    // Runs on a discovery thread under the discovery's lock; nothing may
    // escape into the discovery's loop.
    try {
        switch (payload.getEventType()) {
        case Payload::SERVICE_DISCOVERED:
            if (payload.getServiceDescription() == nullptr) {
                SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR,
                                 "AddService notification without valid ServiceDescription received.");
            } else if (!onServiceAdded(payload)) {
                SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, "Failed to add SD Service to ServiceRegistry.");
            }
            break;
        case Payload::SERVICE_GONE:
            if (payload.getLocalUuid().empty()) {
                SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, "RemoveService notification without valid UUID received.");
            } else if (!onServiceRemoved(payload)) {
                SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, "Failed to remove SD Service from ServiceRegistry.");
            }
            break;
        default:
            SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR,
                             "Failed to handle Service Discovery Event: Type 0x" +
                                 hexOf(static_cast<unsigned>(payload.getEventType())) + " is unknown.");
            break;
        }
    } catch (const Poco::Exception& e) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, "ServiceDiscoveryLink::onSDChange: " + e.displayText());
    } catch (const std::exception& e) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, std::string("ServiceDiscoveryLink::onSDChange: ") + e.what());
    }
}

bool ServiceDiscoveryLink::onServiceAdded(Payload& payload)
{
    Poco::SharedPtr<Data::ServiceContainer> container = ApplicationServices::getService<Data::ServiceContainer>();
    if (container.isNull()) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_FATAL, "serviceContainer was not found.");
        return false;
    }
    const Wexa::ServiceDiscovery::WexaServiceDescription* description = payload.getServiceDescription();
    Poco::SharedPtr<Data::ServiceRegistryMicroServiceInfo> added;
    if (container->addService(description, added) != Data::ServiceContainer::OK || added.isNull()) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR,
                         "Failed to add Offered Service \"" + description->getName() + "\".");
        return false;
    }
    payload.setLocalUuid(added->getIdString());
    // Stored: a push the bound drops is said by queueTrigger, not a failure.
    queueTrigger(Command::HttpRequest::PUT, description->getName(), added->toJSON(0));
    return true;
}

bool ServiceDiscoveryLink::onServiceRemoved(Payload& payload)
{
    Poco::SharedPtr<Data::ServiceContainer> container = ApplicationServices::getService<Data::ServiceContainer>();
    if (container.isNull()) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_FATAL, "serviceContainer was not found.");
        return false;
    }
    const auto removed = container->extractByUUIDValue(payload.getLocalUuid());
    if (!removed.second || removed.first.isNull()) {
        SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, "Failed to remove Offered Service with UUID \"" +
                                                        payload.getLocalUuid() + "\": not found.");
        return false;
    }
    queueTrigger(Command::HttpRequest::DELETE, removed.first->getName(), nullptr);
    return true;
}

void ServiceDiscoveryLink::queueTrigger(Command::HttpRequest::RequestType type, const std::string& name,
                                        Poco::JSON::Object::Ptr object)
{
    // Counted and taken in one step: notices of two discovery threads at
    // the bound never both pass.
    const std::size_t waiting = m_queuedPushes->fetch_add(1, std::memory_order_acq_rel);
    if (waiting >= kMaxQueuedPushes) {
        m_queuedPushes->fetch_sub(1, std::memory_order_acq_rel);
        if (!m_dropping.exchange(true)) {
            SFW_REGISTRY_LOG(Poco::Message::PRIO_WARNING,
                             "Subscriptions of the service list are not told of \"" + name + "\" and of the changes "
                             "after it while " + std::to_string(waiting) + " pushes wait (said once until there "
                             "is room).");
        }
        return;
    }
    m_dropping.store(false);
    auto* message = new TriggerMessage(type, name, std::move(object), m_queuedPushes);
    if (!m_triggerWorker.enqueueDataMessage(message, Util::MESSAGE_PRIO_NORMAL)) {
        // Refused: the message is still ours.
        message->release();
        SFW_REGISTRY_LOG(Poco::Message::PRIO_WARNING,
                         type == Command::HttpRequest::PUT
                             ? "Failed to trigger Subscriptions after adding Offered Service."
                             : "Failed to trigger Subscriptions after removing Offered Service.");
    }
}

}  // namespace ServiceRegistry
}  // namespace Wexa
