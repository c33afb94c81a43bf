#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONTRIGGER_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_SUBSCRIPTIONTRIGGER_H

// The base through which a service feeds the subscription engine: it
// supplies fetchData and checkNewSubscription and reports its changes
// through the inherited operations, which become a check of all
// subscriptions against the changed path.

#include "sfw/service/SubscriptionHandling/SubscriptionEventFilter.h"
#include "sfw/service/SubscriptionHandling/SubscriptionManager.h"
#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/UrlPath.h"

#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace Wexa {
namespace Service {

extern const std::string DEFAULT_URLPREFIX;

class ISubscriptionInterface : public ISubscriptionDataSource {
public:
    virtual void checkNewSubscription(SubscriptionSubscribingEventPayload& payload) = 0;
    virtual void sendUpdate(SubscriptionObjectPtr& subscription) = 0;
};

class SubscriptionTrigger : public ISubscriptionInterface, public SubscriptionEventFilter {
public:
    using Ptr = Poco::SharedPtr<SubscriptionTrigger>;

    SubscriptionTrigger();
    ~SubscriptionTrigger() override = default;
    SubscriptionTrigger(const SubscriptionTrigger&) = delete;
    SubscriptionTrigger& operator=(const SubscriptionTrigger&) = delete;

    void sendUpdate(SubscriptionObjectPtr& subscription) override;
    virtual bool byRequest(const Command::HttpRequest& request) const;
    virtual bool byDeleteRequest(const Command::HttpRequest& request, const Poco::JSON::Object* deletedObject) const;
    virtual bool manualTrigger(const Command::HttpRequest::RequestType type, const Command::UrlPath& path,
                               const Poco::JSON::Object* sourceObject);
    virtual bool changedResourceCollection(Command::HttpRequest::RequestType type, const std::string& service,
                                           const std::string& resource, const Poco::JSON::Object* sourceObject) const;
    virtual bool changedElement(Command::HttpRequest::RequestType type, const std::string& service,
                                const std::string& resource, const std::string& element,
                                const Poco::JSON::Object* sourceObject) const;

    void initialise(SubscriptionManager& manager);
    // Disconnects from the manager and waits for the changes and vettings
    // under way on other threads, except those of threads that disconnect
    // as well: theirs go on once their own disconnection has returned, as
    // this thread's own do. Also from inside a change or vetting.
    void deinitialise();
    // Whether this thread is inside a change, a vetting or an announcement
    // passed on by this trigger.
    bool callsUnderWayOnThisThread() const { return calls()->onThisThread(); }
    // Waits until `thread` is through with its changes, vettings and
    // announcements; not from that thread.
    void awaitCallsOf(std::thread::id thread) const { calls()->awaitThread(thread); }
    bool iterateAllSubscriptions(const Command::HttpRequest::RequestType type, const Command::UrlPath& path,
                                 const Poco::JSON::Object* sourceObject) const;

private:
    void vetSubscription(SubscriptionSubscribingEventPayload& payload) { checkNewSubscription(payload); }

    const std::string m_sDefaultUrlPrefix;
    // Read by a change as it is admitted and taken by deinitialise, both
    // under the mutex of the calls: a change either counts before the
    // disconnection waits, or finds no manager.
    std::atomic<SubscriptionManager*> m_subscriptionManager{nullptr};
};

}  // namespace Service
}  // namespace Wexa

#endif
