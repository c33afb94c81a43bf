#include "sfw/db/Mapping/MappingServiceSubscrTrigger.h"

#include "DbLog.h"
#include "WorkerCall.h"
#include "sfw/db/JSONDataCache/DBData/Endpoint.h"
#include "sfw/db/JSONDataCache/DBData/Resource.h"
#include "sfw/db/JSONDataCache/DBData/Service.h"
#include "sfw/db/JSONDataCache/DBData/XObject.h"
#include "sfw/db/JSONDataCache/JSONDataCache.h"
#include "sfw/rest/Command/UrlPath.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"
#include "sfw/service/SubscriptionHandling/SubscriptionRequest.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Thread.h>

namespace Wexa {
namespace Mapping {

using Command::UrlPath;

namespace subscr_trigger {

// A target nobody may read is no target for a subscription either: one of
// the resource's or its element definition's endpoints has to allow GET.
bool readAllowed(const DBData::Resource& resource)
{
    if (DBData::Endpoint::checkGetAllowed(resource.getEndpoints())) {
        return true;
    }
    const DBData::Element::Ptr& element = resource.getElement();
    return element && DBData::Endpoint::checkGetAllowed(element->getEndpoints());
}

bool onWorker(const Util::MessageSync& worker) { return Poco::Thread::currentTid() == worker.getWorkerTID(); }

} // namespace subscr_trigger

constexpr std::chrono::milliseconds MappingServiceSubscrTrigger::kDefaultWaitLimit;

MappingServiceSubscrTrigger::MappingServiceSubscrTrigger(Util::MessageSync& messageSync,
                                                         JSONDataCache::JSONDataCache* cache,
                                                         std::chrono::milliseconds waitLimit)
    : m_messageSync(messageSync), m_cache(cache), m_waitLimit(waitLimit)
{}

MappingServiceSubscrTrigger::~MappingServiceSubscrTrigger() = default;

JSONDataCache::JSONDataCache* MappingServiceSubscrTrigger::getDataCache() const { return m_cache; }

void MappingServiceSubscrTrigger::checkNewSubscription(Service::SubscriptionSubscribingEventPayload& payload)
{
    JSONDataCache::JSONDataCache* cache = getDataCache();
    if (cache == nullptr) {
        SFW_DB_ERROR("JSONDataCache subsystem not found.");
        payload.cancelSubscribing(Service::SubscriptionError::maximum_number_of_event_subscriptions_reached,
                                  "internal server error");
        return;
    }
    const UrlPath path(payload.request.getEvent());
    if (!verifySubscriptionDest(*cache, path)) {
        payload.cancelSubscribing(Service::SubscriptionError::event_name_unknown, "No such target for this port.");
    }
}

bool MappingServiceSubscrTrigger::verifySubscriptionDest(JSONDataCache::JSONDataCache& cache, const UrlPath& path) const
{
    if (subscr_trigger::onWorker(m_messageSync)) {
        SFW_DB_TRACE("verifyObjectExists with direct access");
        return verifySubscriptionDestSync(cache, path);
    }
    SFW_DB_TRACE("verifyObjectExists using EventQueue");
    JSONDataCache::JSONDataCache* target = &cache;
    const WorkerCallResult result = callOnWorker(
        m_messageSync, Util::MESSAGE_PRIO_HIGH, [target, path] { return verifySubscriptionDestSync(*target, path); },
        m_waitLimit);
    if (result.outcome == WorkerCallOutcome::refused) {
        SFW_DB_PACED(m_verifyPace, Poco::Message::PRIO_WARNING,
                     std::string("verifySubscriptionDest Could not enqueue message!"));
    } else if (result.outcome == WorkerCallOutcome::timedOut) {
        SFW_DB_PACED(m_verifyPace, Poco::Message::PRIO_WARNING,
                     std::string("verifySubscriptionDest: the worker did not take the message in time"));
    }
    return result.value;
}

bool MappingServiceSubscrTrigger::fetchData(const Service::SubscriptionRequest& request,
                                            Command::WebSocketResponseObject& response)
{
    JSONDataCache::JSONDataCache* cache = getDataCache();
    if (cache == nullptr) {
        SFW_DB_ERROR("JSONDataCache subsystem not found.");
        return false;
    }
    if (subscr_trigger::onWorker(m_messageSync)) {
        SFW_DB_TRACE("fetchData with direct access");
        return fetchDataSync(*cache, request, response);
    }
    SFW_DB_TRACE("fetchData using EventQueue");
    // Copies of the worker's own: a call still running at the wait limit
    // finishes on them after this thread has returned.
    const auto asked = std::make_shared<const Service::SubscriptionRequest>(request);
    const auto answer = std::make_shared<Command::WebSocketResponseObject>(response);
    const WorkerCallResult result = callOnWorker(
        m_messageSync, Util::MESSAGE_PRIO_NORMAL,
        [cache, asked, answer] { return fetchDataSync(*cache, *asked, *answer); }, m_waitLimit);
    if (result.outcome == WorkerCallOutcome::answered) {
        response = *answer;
    }
    if (result.outcome == WorkerCallOutcome::refused) {
        SFW_DB_PACED(m_fetchPace, Poco::Message::PRIO_WARNING, std::string("fetchData Could not enqueue message!"));
    } else if (result.outcome == WorkerCallOutcome::timedOut) {
        SFW_DB_PACED(m_fetchPace, Poco::Message::PRIO_WARNING,
                     std::string("fetchData: the worker did not take the message in time"));
    }
    return result.value;
}

bool MappingServiceSubscrTrigger::fetchDataSync(JSONDataCache::JSONDataCache& cache,
                                                const Service::SubscriptionRequest& request,
                                                Command::WebSocketResponseObject& response)
{
    const Poco::Net::HTTPResponse::HTTPStatus status = cache.queryCache(request, response, request.address().port());
    if (status == Poco::Net::HTTPResponse::HTTP_OK) {
        return true;
    }
    if (status == Poco::Net::HTTPResponse::HTTP_NOT_FOUND &&
        request.getUrlPath().getCharacteristic() == UrlPath::SERVICE_RESOURCE_ELEMENT) {
        // The subscriber learns that its element was deleted.
        response.setError(Poco::Net::HTTPResponse::HTTP_GONE, "element has gone");
        return true;
    }
    // What the client subscribed to (a query the cache refuses), as often as it likes.
    SFW_DB_DEBUG("Cache query returned: " + Poco::Net::HTTPResponse::getReasonForStatus(status));
    return false;
}

bool MappingServiceSubscrTrigger::verifySubscriptionDestSync(JSONDataCache::JSONDataCache& cache, const UrlPath& path)
{
    DBData::Service service;
    if (!cache.selectService(path.getService(), service)) {
        return false;
    }
    switch (path.getCharacteristic()) {
    case UrlPath::SERVICE:
        return true;
    case UrlPath::SERVICE_RESOURCE:
    case UrlPath::SERVICE_RESOURCE_ELEMENT: {
        DBData::Resource resource(service);
        if (!cache.selectResource(path.getService(), path.getResource(), resource, false) ||
            !subscr_trigger::readAllowed(resource)) {
            return false;
        }
        if (path.getCharacteristic() == UrlPath::SERVICE_RESOURCE) {
            return true;
        }
        DBData::XObject object(nullptr);
        return cache.selectXObjectByUUID(path.getService(), path.getResource(), path.getElement(), object, 0, false);
    }
    default:
        return false;
    }
}

} // namespace Mapping
} // namespace Wexa
