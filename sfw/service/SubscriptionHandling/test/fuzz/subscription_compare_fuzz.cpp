// Two notifications' data and a subscription's event from arbitrary bytes
// (three lines): the change tests never fail other than by a Poco exception
// of a mistyped value, data always equals a copy of itself, and matching a
// change against the subscription never throws.

#include "sfw/service/SubscriptionHandling/SubscriptionMatching.h"
#include "sfw/service/SubscriptionHandling/SubscriptionObject.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using Wexa::Command::HttpRequest;
using Wexa::Command::WebSocketRequestObject;
using Wexa::Command::WebSocketResponseObject;
using Wexa::Service::SubscriptionObject;

SubscriptionObject::NotificationPtr notificationFrom(const std::string& text, const WebSocketRequestObject& request)
{
    const Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(text);
    SubscriptionObject::NotificationPtr n(new WebSocketResponseObject(request));
    if (parsed.type() == typeid(Poco::JSON::Array::Ptr)) {
        n->setData(parsed.extract<Poco::JSON::Array::Ptr>());
    } else if (parsed.type() == typeid(Poco::JSON::Object::Ptr)) {
        Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
        object->remove("paging");  // paging always counts as a change
        n->setData(object);
    } else {
        return {};
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    std::string first;
    std::string second;
    std::string event;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, event);
    const WebSocketRequestObject base("{\"type\":\"subscribe\",\"event\":\"/svc/res\"}");
    SubscriptionObject::NotificationPtr a;
    SubscriptionObject::NotificationPtr b;
    SubscriptionObject::NotificationPtr aAgain;
    try {
        a = notificationFrom(first, base);
        aAgain = notificationFrom(first, base);
        b = notificationFrom(second, base);
    } catch (const Poco::Exception&) {
        return 0;
    }
    try {
        SubscriptionObject::isEqualData(a, b);
        SubscriptionObject::isEqualDataList(a, b);
        if (a && aAgain && a->getPaging().isNull() && !SubscriptionObject::isEqualData(a, aAgain)) {
            std::abort();
        }
    } catch (const Poco::Exception&) {
        // a value of another kind than the other side's: documented
    }
    try {
        const WebSocketRequestObject request("{\"type\":\"subscribe\",\"event\":\"" + event + "\"}");
        if (request.isValid()) {
            const Wexa::Service::SubscriptionRequest subscription(request);
            const Poco::JSON::Object::Ptr changed = a ? a->getDataAsJsonObject() : Poco::JSON::Object::Ptr();
            for (auto type : {HttpRequest::GET, HttpRequest::POST, HttpRequest::PUT, HttpRequest::DELETE}) {
                Wexa::Service::subscriptionApplies(type, subscription, changed.get(), &subscription);
            }
        }
    } catch (const Poco::SyntaxException&) {
        // an event the URI parser refuses
    }
    return 0;
}
