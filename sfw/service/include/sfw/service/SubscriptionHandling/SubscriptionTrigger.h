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
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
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
    void deinitialise();
    bool iterateAllSubscriptions(const Command::HttpRequest::RequestType type, const Command::UrlPath& path,
                                 const Poco::JSON::Object* sourceObject) const;

private:
    void vetSubscription(SubscriptionSubscribingEventPayload& payload) { checkNewSubscription(payload); }

    const std::string m_sDefaultUrlPrefix;
    std::atomic<SubscriptionManager*> m_subscriptionManager{nullptr};
    // Change notifications under way, by their threads: deinitialise waits
    // for those of other threads, so that none reaches a manager that is
    // stopping (those of its own thread cannot end before it returns).
    mutable std::mutex m_useMutex;
    mutable std::condition_variable m_unused;
    mutable std::multiset<std::thread::id> m_users;
};

}  // namespace Service
}  // namespace Wexa

#endif
