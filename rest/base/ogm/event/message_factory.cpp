/*
 * Makes event messages from plain values or from a received graph, through one shared factory
 * object. MakeMessage is the way in for a graph whose class is not known yet: it reads "event" and
 * "type", looks for "status" and passes the graph on to the maker for that class. Those makers go
 * through received(), so a malformed message reaches the caller as InvalidMessageError and not as
 * the DataModelException of the graph lookup.
 */
#include "ara/rest/event/message_factory.h"

#include <utility>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"

namespace ara::rest::event {
namespace {

template <typename T, typename... Args>
Pointer<T> make(Args&&... args)
{
    return MakePointer<T>(GetDefaultAllocator(), std::forward<Args>(args)...);
}

// The received graph as the class T; the class's DataModelException (a
// missing or non-text "event") becomes InvalidMessageError.
template <typename T>
Pointer<EventMessage> received(Pointer<ogm::Object> object)
{
    // An InvalidMessageError from the constructor passes through unchanged and keeps its URI; one
    // made here has none, as "event" itself could not be read.
    try {
        return make<T>(std::move(object));
    } catch (const DataModelException& failure) {
        throw InvalidMessageError(failure.what());
    }
}

// MakeMessage's classification uses nothing else, so a "type" that is not
// text cannot pass as one.
std::string text_of(const ogm::Object& object, const char* name, const std::string& uri)
{
    // The uri serves the error alone: it is empty while "event" is being read and holds that
    // event's text while "type" is.
    try {
        return ogm::Get<ogm::String>(object, name).GetValue();
    } catch (const DataModelException& failure) {
        throw InvalidMessageError(uri, failure.what());
    }
}

// constinit has the object ready before dynamic initialisation, so Instance() can be called from
// static initialisers in other source files.
constinit MessageFactory factory;

} // namespace

MessageFactory& MessageFactory::Instance()
{
    return factory;
}

Pointer<SubscriptionRequest> MessageFactory::MakeSubscriptionRequest(std::string uri, long interval,
                                                                     long update_limit) const
{
    return make<SubscriptionRequest>(uri, interval, update_limit);
}

Pointer<SubscriptionResponse> MessageFactory::MakeSubscriptionResponse(std::string uri) const
{
    return make<SubscriptionResponse>(uri);
}

Pointer<UnsubscriptionRequest> MessageFactory::MakeUnsubscriptionRequest(std::string uri) const
{
    return make<UnsubscriptionRequest>(uri);
}

Pointer<UnsubscriptionResponse> MessageFactory::MakeUnsubscriptionResponse(std::string uri) const
{
    return make<UnsubscriptionResponse>(uri);
}

Pointer<ErrorMessage> MessageFactory::MakeErrorMessage(std::string uri, long code, std::string text) const
{
    return make<ErrorMessage>(uri, code, text);
}

// The payload is wrapped as "data" unless it has a field of that name; the overload without a URI
// takes a whole message instead.
Pointer<DataMessage> MessageFactory::MakeDataMessage(const std::string& uri, Pointer<ogm::Object> payload) const
{
    return make<DataMessage>(uri, std::move(payload));
}

Pointer<DataMessage> MessageFactory::MakeDataMessage(const std::string& uri, Pointer<ogm::Array> payload) const
{
    return make<DataMessage>(uri, std::move(payload));
}

Pointer<DataMessage> MessageFactory::MakeDataMessage(const std::string& uri, const std::string& payload) const
{
    return make<DataMessage>(uri, payload);
}

// Does not compare "type" or "status" with the class: a direct caller has chosen it, and
// MakeMessage has tested for it.
Pointer<EventMessage> MessageFactory::MakeSubscriptionRequest(Pointer<ogm::Object> object) const
{
    return received<SubscriptionRequest>(std::move(object));
}

Pointer<EventMessage> MessageFactory::MakeSubscriptionResponse(Pointer<ogm::Object> object) const
{
    return received<SubscriptionResponse>(std::move(object));
}

Pointer<EventMessage> MessageFactory::MakeUnsubscriptionRequest(Pointer<ogm::Object> object) const
{
    return received<UnsubscriptionRequest>(std::move(object));
}

Pointer<EventMessage> MessageFactory::MakeUnsubscriptionResponse(Pointer<ogm::Object> object) const
{
    return received<UnsubscriptionResponse>(std::move(object));
}

Pointer<EventMessage> MessageFactory::MakeErrorMessage(Pointer<ogm::Object> object) const
{
    return received<ErrorMessage>(std::move(object));
}

Pointer<EventMessage> MessageFactory::MakeDataMessage(Pointer<ogm::Object> object) const
{
    return received<DataMessage>(std::move(object));
}

Pointer<EventMessage> MessageFactory::MakeMessage(Pointer<ogm::Object> object) const
{
    if (!object) {
        throw InvalidMessageError("Event message is null");
    }
    // Read ahead of "type" so that later refusals can name the event. Both strings are copies and
    // the status is noted now, because the graph is moved away below.
    const std::string uri = text_of(*object, EventMessage::sEvent, "");
    const std::string type = text_of(*object, EventMessage::sType, uri);
    // Presence decides, whatever the value: "subscribe" with "status":false is a response.
    const bool has_status = object->HasField(EventMessage::sStatus);
    if (type == EventMessage::sSubscribe || type == EventMessage::sResubscribe) {
        return has_status ? MakeSubscriptionResponse(std::move(object)) : MakeSubscriptionRequest(std::move(object));
    }
    if (type == EventMessage::sUnsubscribe) {
        return has_status ? MakeUnsubscriptionResponse(std::move(object))
                          : MakeUnsubscriptionRequest(std::move(object));
    }
    if (type == EventMessage::sError) {
        return MakeErrorMessage(std::move(object));
    }
    if (type == EventMessage::sData) {
        return MakeDataMessage(std::move(object));
    }
    // The comparisons are exact, so "Subscribe" ends here.
    throw InvalidMessageError(uri, "Event message type field value '" + type + "' was not recognized");
}

} // namespace ara::rest::event
