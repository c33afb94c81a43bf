// The subscription engine of the service handler: one wire subscription per
// normalized resource URL, fanned out to every local subscriber, the last
// value replayed to a late one.

#include "sfw/client/ServiceHandler.h"

#include "ClientLog.h"

#include "sfw/rest/Command/RequestBase.h"
#include "sfw/rest/Command/UrlPath.h"
#include "sfw/rest/Command/WebSocketRequestObject.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/NumberParser.h>
#include <Poco/URI.h>

#include <algorithm>
#include <sstream>

namespace Wexa::Client {

// These counters are static, so all ServiceHandler instances share them, and they are read and
// changed only under _mutexSubscriptioncounter. They count wire subscriptions, not local
// subscribers: joining an existing subscription changes nothing. The map splits the count by the
// fragment passed to addSubscription.
ServiceHandler::SubscCounterMapType ServiceHandler::_subscrCounter;
std::mutex ServiceHandler::_mutexSubscriptioncounter;
uint16_t ServiceHandler::_subscriptioncounter = 0;

namespace {

// Makes a deep copy by writing the object to text and parsing it again, so nested objects are not
// shared either. A null pointer stays null.
Poco::JSON::Object::Ptr cloneJsonObject(const Poco::JSON::Object::Ptr& object)
{
    if (object.isNull()) {
        return nullptr;
    }
    std::ostringstream text;
    Poco::JSON::Stringifier::condense(*object, text);
    Poco::JSON::Parser parser;
    return parser.parse(text.str()).extract<Poco::JSON::Object::Ptr>();
}

// The path and query of a normalized URL: the key of its wire subscription.
std::string withoutFragment(const std::string& normalized)
{
    // Without a "#", find returns npos and substr keeps the whole string.
    return normalized.substr(0, normalized.find('#'));
}

const char* const fanOutSignature =
    "virtual void Wexa::Client::ServiceHandler::WebSocketDataAvailableHandlerSync(const Ptr&)";

} // namespace

// True only for an "error" notification whose code is 410, the HTTP status Gone. The code may be a
// number or numeric text; one that cannot be converted throws, and the catch turns that into
// false.
bool ServiceHandlerNotificationData_t::hasElementGone() const
{
    if (type != "error" || container.isNull() || !container->has("code")) {
        return false;
    }
    try {
        const Poco::Dynamic::Var code = container->get("code");
        if (code.isEmpty()) {
            return false;
        }
        return code.convert<int>() == 410;
    } catch (...) {
        return false;
    }
}

std::string ServiceHandler::normalizeUrl(const std::string& url)
{
    const Poco::URI uri(url);
    std::string path = uri.getPath();
    if (!path.empty()) {
        const Wexa::Command::UrlPath urlPath(uri);
        if (!urlPath.getElement().empty()) {
            // The size check keeps a bare "/" from becoming an empty path.
            if (path.size() > 1 && path.back() == '/') {
                path.pop_back();
            }
        } else if (path.back() != '/') {
            path += '/';
        }
    }
    // The query stays as it was encoded: decoding it here would turn an
    // encoded "&" or "#" in a value into a separator.
    if (!uri.getRawQuery().empty()) {
        path += "?" + uri.getRawQuery();
    }
    if (!uri.getFragment().empty()) {
        std::string fragment;
        Poco::URI::encode(uri.getFragment(), "", fragment);
        path += "#" + fragment;
    }
    return path;
}

// Splits "id-handler-additional" at the first two dashes. For "/a#7-svc-x-y" the handler fragment
// is "svc" and the additional one "x-y", so only the last part may contain dashes. Both outputs
// are cleared first, so a caller can reuse its strings without seeing old values.
void ServiceHandler::parseUriFragments(const std::string& eventUri, std::string& handlerFragment,
                                       std::string& additionalFragment)
{
    handlerFragment.clear();
    additionalFragment.clear();
    // The fragment is everything after the first "#", percent-decoded, as a
    // URI parse would give it; found directly, since the fan-out splits one
    // subscriber URI per local subscriber.
    const auto hash = eventUri.find('#');
    if (hash == std::string::npos) {
        return;
    }
    std::string fragment;
    Poco::URI::decode(eventUri.substr(hash + 1), fragment);
    const auto first = fragment.find('-');
    if (first == std::string::npos) {
        return;
    }
    const auto second = fragment.find('-', first + 1);
    if (second == std::string::npos) {
        handlerFragment = fragment.substr(first + 1);
        return;
    }
    handlerFragment = fragment.substr(first + 1, second - first - 1);
    additionalFragment = fragment.substr(second + 1);
}

// Returns the subscriber URI that identifies this subscriber in later events and in
// removeSubscription, or an empty string on failure. The url must carry no fragment of its own,
// because removal and fan-out look up the key with everything from "#" on cut off.
std::string ServiceHandler::addSubscription(const std::string& url, const std::string& fragment, bool autosubscribe)
{
    try {
        const std::string normalized = normalizeUrl(url);
        const Poco::URI uri(normalized);
        const Wexa::Command::UrlPath urlPath(uri);
        const Wexa::Command::RequestBase request(uri);
        const unsigned level = request.getExpansionLevel();
        // Levels 1 to 3 need an element in the path, while level 0 fits any URL. A bad level is
        // only logged; the subscription still goes ahead.
        if ((level != 0 && urlPath.getElement().empty()) || level > 3) {
            SFW_CLIENT_ERROR("ServiceHandler::addSubscription" << ": expansion level not valid for URI " << normalized);
        }
        std::string subscriberUri = normalized + "#" + getUniqueId() + "-" + _serviceName;
        if (!fragment.empty()) {
            subscriberUri += "-" + fragment;
        }
        const auto entry = _subscrUriValueMap.find(normalized);
        if (entry == _subscrUriValueMap.end()) {
            // The first subscriber's URI becomes the name of the wire subscription and the key of
            // the subscriber list, which also contains that URI itself. The entry must exist
            // before the send below, which is given the address of its sentOnSocket.
            _subscrUriValueMap[normalized] = SubscriptionUriValue_t{subscriberUri, nullptr, autosubscribe};
            _subscrMapSubscribers[subscriberUri] = {subscriberUri};
            uint16_t counter = 0;
            {
                std::lock_guard<std::mutex> lock(_mutexSubscriptioncounter);
                ++_subscrCounter[fragment];
                counter = ++_subscriptioncounter;
            }
            SFW_CLIENT_INFO("ServiceHandler::addSubscription" << ": subscriptionUri=" << subscriberUri
                                                              << ", counter=" << counter);
            // Without a socket now, it goes out once the next one is up.
            sendOnServiceSocket(Wexa::Command::WebSocketRequestObject(
                                    Wexa::Command::WebSocketRequestObject::TYPE_SUBSCRIBE, subscriberUri,
                                    Poco::Optional<long>(0), Poco::Optional<long>(subscriptionUpdateLimitMs), nullptr,
                                    autosubscribe),
                                &_subscrUriValueMap[normalized].sentOnSocket);
            return subscriberUri;
        }
        // A later subscriber only joins the list. Its autosubscribe argument has no effect, since
        // the first subscriber's setting is already stored.
        _subscrMapSubscribers.at(entry->second.subscrUri).push_back(subscriberUri);
        // The value is null until fanOut has stored a first event, so there may be nothing to
        // replay yet.
        if (!entry->second.Value.isNull()) {
            SFW_CLIENT_INFO("ServiceHandler::addSubscription and notify with current data"
                            << ": subscriptionUri (virtual)=" << subscriberUri);
            // The copy lets the event be renamed without changing the stored value. The new URI is
            // not a key of _subscrMapSubscribers, so fanOut, given this event, notifies this one
            // subscriber and not the whole list.
            Poco::JSON::Object::Ptr replay = cloneJsonObject(entry->second.Value);
            replay->set("event", subscriberUri);
            queueMessage(new WebSocketDataAvailableMessage(_anchor, this, replay),
                         "ServiceHandler::WebSocketDataAvailableHandler", false);
        } else {
            SFW_CLIENT_INFO("ServiceHandler::addSubscription" << ": subscriptionUri (virtual)=" << subscriberUri);
        }
        return subscriberUri;
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceHandler::addSubscription" << " - exception: " << e.displayText());
    } catch (...) {
    }
    return {};
}

// Removes one local subscriber and ends the wire subscription only when the last one leaves. If A
// and then B subscribed and A leaves, the list stays under A's URI with only B in it, and events
// named after A still reach B.
void ServiceHandler::removeSubscription(const std::string& subscriberUri)
{
    try {
        const std::string normalized = normalizeUrl(subscriberUri);
        const auto entry = _subscrUriValueMap.find(withoutFragment(normalized));
        if (entry == _subscrUriValueMap.end()) {
            return;
        }
        // This must be a copy, because it is still needed for logging after the entry is erased.
        const std::string first = entry->second.subscrUri;
        SFW_CLIENT_INFO("ServiceHandler::removeSubscription" << ": uri=" << normalized << ", firstSubscrUri=" << first);
        const auto list = _subscrMapSubscribers.find(first);
        if (list != _subscrMapSubscribers.end()) {
            auto& subscribers = list->second;
            const auto found = std::find(subscribers.begin(), subscribers.end(), normalized);
            // An unknown subscriber stops here, so a repeated removal cannot end a subscription
            // that others still use.
            if (found == subscribers.end()) {
                SFW_CLIENT_ERROR("ServiceHandler::removeSubscription"
                                 << " - cannot remove subscription, not found: " << normalized);
                return;
            }
            subscribers.erase(found);
            SFW_CLIENT_INFO("ServiceHandler::removeSubscription" << ": subscriptionUri (virtual)=" << normalized
                                                                 << ", subscribers left:" << subscribers.size());
            if (!subscribers.empty()) {
                return;
            }
            _subscrMapSubscribers.erase(list);
        }
        // The request is built before the erase because it reads autosubscribe from the entry.
        const Wexa::Command::WebSocketRequestObject request(Wexa::Command::WebSocketRequestObject::TYPE_UNSUBSCRIBE,
                                                            first, Poco::Optional<long>(0),
                                                            Poco::Optional<long>(subscriptionUpdateLimitMs),
                                                            nullptr, entry->second.autosubscribe);
        _subscrUriValueMap.erase(entry);
        *this << request;
        std::string handlerFragment;
        std::string additionalFragment;
        parseUriFragments(normalized, handlerFragment, additionalFragment);
        unsigned fragmentCounter = 0;
        uint16_t total = 0;
        {
            std::lock_guard<std::mutex> lock(_mutexSubscriptioncounter);
            const auto counter = _subscrCounter.find(additionalFragment);
            // The counters are unsigned, so these checks keep them from wrapping below zero.
            if (counter != _subscrCounter.end() && counter->second > 0) {
                fragmentCounter = --counter->second;
            }
            if (_subscriptioncounter > 0) {
                --_subscriptioncounter;
            }
            total = _subscriptioncounter;
        }
        SFW_CLIENT_INFO("ServiceHandler::removeSubscription" << ": subscriptionUri=" << first << ", fragment="
                                                             << additionalFragment << ", fragmentCounter="
                                                             << fragmentCounter << ", total counter=" << total);
    } catch (const Poco::Exception& e) {
        SFW_CLIENT_ERROR("ServiceHandler::removeSubscription" << " - exception: " << e.displayText());
    } catch (...) {
    }
}

// Moves a subscriber to another URL, updating both url and subscriberUri for the caller. An empty
// newUrl just unsubscribes. An unchanged URL does nothing, even if subscriberUri is empty after a
// failed attempt.
void ServiceHandler::RefreshSubscription(std::string& url, std::string& subscriberUri, const std::string& newUrl)
{
    if (newUrl == url) {
        return;
    }
    if (!subscriberUri.empty()) {
        removeSubscription(subscriberUri);
        subscriberUri.clear();
    }
    url = newUrl;
    if (!newUrl.empty()) {
        subscriberUri = addSubscription(newUrl, std::string(), false);
    }
}

// Exceptions from handlers end here, so the loop in fanOut goes on to the remaining subscribers.
void ServiceHandler::RaiseSocketDataAvailable(const ServiceHandlerNotificationData_t& data)
{
    try {
        SocketDataAvailable.notify(this, data);
    } catch (...) {
    }
}

// Stores the event as the latest value, then notifies each local subscriber under its own URI. If
// the wire subscription is already gone, nothing is stored, but the event is still raised once
// under its own name.
void ServiceHandler::fanOut(const Poco::JSON::Object::Ptr& data, const std::string& event, const std::string& type)
{
    const auto entry = _subscrUriValueMap.find(withoutFragment(normalizeUrl(event)));
    if (entry != _subscrUriValueMap.end()) {
        // A copy is stored because the handlers receive data itself, and their changes must not
        // show up in later replays.
        entry->second.Value = cloneJsonObject(data);
    }
    ServiceHandlerNotificationData_t notification;
    notification.handler = this;
    notification.container = data;
    notification.type = type;
    std::string handlerFragment;
    const auto list = _subscrMapSubscribers.find(event);
    // The list is copied because a handler may add or remove subscriptions while the loop runs,
    // which would invalidate iterators into the original.
    const std::vector<std::string> subscribers =
        list == _subscrMapSubscribers.end() ? std::vector<std::string>{event} : list->second;
    for (const std::string& subscriber : subscribers) {
        SFW_CLIENT_INFO(fanOutSignature << " notify subscriber " << subscriber);
        notification.event = subscriber;
        // Only the additional fragment is passed on; the handler fragment is parsed but not used
        // here.
        parseUriFragments(subscriber, handlerFragment, notification.additionalFragment);
        RaiseSocketDataAvailable(notification);
    }
}

} // namespace Wexa::Client
