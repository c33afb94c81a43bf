#ifndef SFW_REGISTRY_SERVICEDISCOVERYLINK_H
#define SFW_REGISTRY_SERVICEDISCOVERYLINK_H

// Keeps the registry's store in step with what the discovery finds on the
// network: a discovered service becomes a record of the service container
// (its id goes back to the discovery), a service gone takes its record out,
// and each change is pushed to the websocket subscribers of the list.
//
// The discovery delivers its notices while it holds its workload lock, and
// it needs the record's id before it goes on, so the store changes at once.
// The websocket push may wait on slow subscribers: it runs on the link's own
// worker, never under the discovery's lock, in the order of the notices.
// At most kMaxQueuedPushes wait or run: past that the store still
// changes and the push is dropped with a warning (said once until there is
// room again), so that offers coming and going while a subscriber reads
// slowly never grow the queue without end.

#include "ServiceDiscovery.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace Wexa {
namespace ServiceRegistry {

class ServiceDiscoveryLink {
public:
    using Payload = Wexa::ServiceDiscovery::ServiceDiscovery::ServiceListEventPayload;

    static constexpr std::size_t kMaxQueuedPushes = 256;

    // Subscribes to the discovery's changes; an empty pointer throws
    // Poco::Exception "ServiceDiscoveryLink: no ServiceDiscovery found!".
    explicit ServiceDiscoveryLink(const Poco::SharedPtr<Wexa::ServiceDiscovery::ServiceDiscovery>& serviceDiscovery);
    // Stops the discovery (no notice comes after), unsubscribes, then ends
    // the worker after the push under way; pushes still queued are dropped
    // (the registry's stop has closed the subscribers' servers by then).
    ~ServiceDiscoveryLink();

    ServiceDiscoveryLink(const ServiceDiscoveryLink&) = delete;
    ServiceDiscoveryLink& operator=(const ServiceDiscoveryLink&) = delete;

    void onSDChange(Payload& payload);
    // True once the store took the change, whether or not its push could
    // be queued.
    bool onServiceAdded(Payload& payload);
    bool onServiceRemoved(Payload& payload);

private:
    // Queues the push; one the stopped worker refuses or the bound drops is
    // said with a warning (the bound's once until there is room).
    void queueTrigger(Command::HttpRequest::RequestType type, const std::string& name, Poco::JSON::Object::Ptr object);

    Poco::SharedPtr<Wexa::ServiceDiscovery::ServiceDiscovery> m_serviceDiscovery;
    // Pushes queued and not yet ended: taken before a push is queued, given
    // back when its message goes (run, dropped at the stop, or refused).
    // Shared with the messages, which the worker may end after the link.
    const std::shared_ptr<std::atomic<std::size_t>> m_queuedPushes = std::make_shared<std::atomic<std::size_t>>(0);
    std::atomic<bool> m_dropping{false};  // the warning of dropped pushes was said
    Util::MessageSync m_triggerWorker;
};

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
