/*
 * Turns a change in a service's data into a check of the subscriptions that may depend on it. The
 * by..., changed... and manualTrigger calls end in iterateAllSubscriptions, which passes request
 * type, path and object to the SubscriptionManager set by initialise. That pointer is shared
 * between threads, so each pass is bracketed by enter and leave on calls(). deinitialise first
 * takes the pointer away, then detaches, then waits for the passes other threads still have under
 * way.
 */
#include "sfw/service/SubscriptionHandling/SubscriptionTrigger.h"

#include "SubscriptionLog.h"
#include "sfw/service/SubscriptionHandling/ConcurrentDelegate.h"

#include <Poco/URI.h>

namespace Wexa {
namespace Service {

// Ends in a slash because the service name is appended to it directly.
const std::string DEFAULT_URLPREFIX = "http://[::1]:443/";

namespace {

using VetDelegate = Detail::ConcurrentDelegate<SubscriptionTrigger, SubscriptionSubscribingEventPayload>;

}  // namespace

SubscriptionTrigger::SubscriptionTrigger() : m_sDefaultUrlPrefix(DEFAULT_URLPREFIX) {}

void SubscriptionTrigger::sendUpdate(SubscriptionObjectPtr& subscription)
{
    // A null subscription is ignored; a real one gets an empty notification, so no data travels
    // with the call.
    if (!subscription.isNull()) {
        subscription->subscribedDataChanged(SubscriptionObject::NotificationPtr());
    }
}

bool SubscriptionTrigger::byRequest(const Command::HttpRequest& request) const
{
    // Held in a local so that the raw pointer passed on stays valid for the whole call.
    const Poco::JSON::Object::Ptr body = request.asJson();
    return iterateAllSubscriptions(request.getType(), request.getUrlPath(), body.get());
}

bool SubscriptionTrigger::byDeleteRequest(const Command::HttpRequest& request,
                                          const Poco::JSON::Object* deletedObject) const
{
    return iterateAllSubscriptions(request.getType(), request.getUrlPath(), deletedObject);
}

bool SubscriptionTrigger::manualTrigger(const Command::HttpRequest::RequestType type, const Command::UrlPath& path,
                                        const Poco::JSON::Object* sourceObject)
{
    return iterateAllSubscriptions(type, path, sourceObject);
}

bool SubscriptionTrigger::changedResourceCollection(Command::HttpRequest::RequestType type, const std::string& service,
                                                    const std::string& resource,
                                                    const Poco::JSON::Object* sourceObject) const
{
    const Command::UrlPath path(Poco::URI(m_sDefaultUrlPrefix + service + "/" + resource));
    SUBSCR_TRACE("changedResourceCollection" << " " << SubscriptionManager::requestTypeName(type)
                                             << " on Resource: " << service << "." << resource);
    return iterateAllSubscriptions(type, path, sourceObject);
}

bool SubscriptionTrigger::changedElement(Command::HttpRequest::RequestType type, const std::string& service,
                                         const std::string& resource, const std::string& element,
                                         const Poco::JSON::Object* sourceObject) const
{
    const Command::UrlPath path(Poco::URI(m_sDefaultUrlPrefix + service + "/" + resource + "/" + element));
    SUBSCR_TRACE("changedElement" << " " << SubscriptionManager::requestTypeName(type) << " on Element: " << service
                                  << "." << resource << "." << element);
    return iterateAllSubscriptions(type, path, sourceObject);
}

void SubscriptionTrigger::initialise(SubscriptionManager& manager)
{
    SubscriptionManager* expected = nullptr;
    // Only the call that finds no manager set goes on; a repeated one returns without adding a
    // second delegate.
    if (!m_subscriptionManager.compare_exchange_strong(expected, &manager)) {
        return;
    }
    connect(manager);
    manager.SubscriptionSubscribing += VetDelegate(this, &SubscriptionTrigger::vetSubscription, calls());
}

void SubscriptionTrigger::deinitialise()
{
    // One disconnection takes the manager; one on another thread at the same
    // time (or from inside a change of its own) only waits.
    SubscriptionManager* manager = nullptr;
    calls()->locked([&] { manager = m_subscriptionManager.exchange(nullptr); });
    if (manager != nullptr) {
        detach(*manager);
        // Poco removes a delegate by comparing it, so this one is built from the same arguments as
        // in initialise.
        manager->SubscriptionSubscribing -= VetDelegate(this, &SubscriptionTrigger::vetSubscription, calls());
    }
    // The engine holds none of its locks while a data source loads or a
    // websocket is written, so a change waits for nothing this thread holds
    // here; one that disconnects too is not waited for (it waits here).
    calls()->awaitOthers();
}

bool SubscriptionTrigger::iterateAllSubscriptions(const Command::HttpRequest::RequestType type,
                                                  const Command::UrlPath& path,
                                                  const Poco::JSON::Object* sourceObject) const
{
    SubscriptionManager* manager = nullptr;
    // The manager is read inside enter, the counterpart of the exchange under locked in
    // deinitialise, and doubles as the tag that leave needs.
    const void* const tag = calls()->enter([&]() -> const void* {
        manager = m_subscriptionManager.load();
        return manager;
    });
    if (tag == nullptr) {
        SUBSCR_ERROR("SubscriptionManager not available.");
        return false;
    }
    // Leaves on every way out, an exception from the manager included; otherwise deinitialise
    // could wait for a call that is long over.
    struct Leave {
        const SubscriptionTrigger& trigger;
        const void* tag;
        ~Leave() { trigger.calls()->leave(tag); }
    } leave{*this, tag};
    const Command::RequestBase request(path);
    manager->updateSubscriptionsFromRequest(type, request, sourceObject);
    // True means that a manager was there to ask, not that some subscription matched.
    return true;
}

}  // namespace Service
}  // namespace Wexa
