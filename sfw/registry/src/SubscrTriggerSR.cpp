#include "SubscrTriggerSR.h"

#include "RegistryComponents.h"
#include "RequestLog.h"

#include "sfw/rest/Command/UrlPath.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"
#include "sfw/service/SubscriptionHandling/SubscriptionRequest.h"

namespace Wexa {
namespace ServiceRegistry {

namespace {

const Poco::UInt16 subscriptionPort = 80;

}  // namespace

void SubscrTriggerSR::checkNewSubscription(Service::SubscriptionSubscribingEventPayload& payload)
{
    const Poco::UInt16 port = payload.request.address().port();
    if (port == subscriptionPort && payload.request.getUrlPath().getCharacteristic() == Command::UrlPath::ROOT) {
        return;
    }
    payload.request.cancel(Service::SubscriptionError::event_name_unknown,
                           "No such target for this port (" + std::to_string(port) + ").");
}

bool SubscrTriggerSR::fetchData(const Service::SubscriptionRequest& request, Command::WebSocketResponseObject& response)
{
    auto store = registryStore();
    if (store.isNull()) {
        SRH_ERROR("SubscrTriggerSR: ServiceContainer not available");
        return false;
    }
    Command::ResponseObject::Ptr list;
    try {
        list = store->selectServicesAsJson(request);
    } catch (const Poco::Exception& e) {
        SRH_ERROR("SubscrTriggerSR: " << e.displayText());
        return false;
    }
    if (list.isNull()) {
        return false;
    }
    response.setData(list.get());
    response.setPaging(list->getPaging());
    return true;
}

}  // namespace ServiceRegistry
}  // namespace Wexa
