/*
 * Keeps the values of an event message in an ogm::Object graph, where a getter looks its field up
 * at the time of the call. A message starts from a received graph, which the constructors check,
 * or from plain values, which are first put into a graph. Both ways pass through the EventMessage
 * constructor before a derived class looks at its own fields. The derived checks ask whether a
 * field is there, not what kind it has, so a wrong kind shows up when a getter reads it.
 */
#include "ara/rest/event/event_message.h"

#include <cstring>
#include <utility>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/util/logger.h"

namespace ara::rest::event {
namespace {

// Asks at the time of the call, so new nodes follow a change of the default allocator.
Allocator* heap() { return GetDefaultAllocator(); }

Pointer<ogm::Field> text_field(const char* name, const std::string& text)
{
    return MakePointer<ogm::Field>(heap(), name, MakePointer<ogm::String>(heap(), text));
}

Pointer<ogm::Field> int_field(const char* name, long value)
{
    return MakePointer<ogm::Field>(heap(), name, MakePointer<ogm::Int>(heap(), value));
}

Pointer<ogm::Object> graph_of(Pointer<ogm::Field> a, Pointer<ogm::Field> b)
{
    return MakePointer<ogm::Object>(heap(), std::move(a), std::move(b));
}

Pointer<ogm::Object> graph_of(Pointer<ogm::Field> a, Pointer<ogm::Field> b, Pointer<ogm::Field> c)
{
    return MakePointer<ogm::Object>(heap(), std::move(a), std::move(b), std::move(c));
}

Pointer<ogm::Object> graph_of(Pointer<ogm::Field> a, Pointer<ogm::Field> b, Pointer<ogm::Field> c,
                              Pointer<ogm::Field> d)
{
    return MakePointer<ogm::Object>(heap(), std::move(a), std::move(b), std::move(c), std::move(d));
}

// A copy of the field's value from the default allocator; empty for a field
// without one.
Pointer<ogm::Value> copy_of(const ogm::Value& value)
{
    return ogm::Copy(value, heap());
}

bool is_header(const std::string& name)
{
    return name == EventMessage::sEvent || name == EventMessage::sType;
}

} // namespace

InvalidMessageError::InvalidMessageError(const std::string& text) : std::domain_error(text) {}

InvalidMessageError::InvalidMessageError(std::string uri, const std::string& text)
    : std::domain_error(text), m_uri(std::move(uri))
{
}

EventMessage::EventMessage(Pointer<ogm::Object>&& object) : m_object(std::move(object))
{
    if (!m_object) {
        throw InvalidMessageError("Event message is null");
    }
    // Get throws DataModelException when "event" is missing or is not text; received() in the
    // factory turns that into InvalidMessageError.
    if (ogm::Get<ogm::String>(*m_object, sEvent).GetValue().empty()) {
        throw InvalidMessageError("Event URI is invalid: the URI is empty");
    }
}

EventMessage::~EventMessage() = default;

const ogm::Object& EventMessage::GetOGM() const
{
    if (!m_object) {
        throw LogicException("EventMessage data is null");
    }
    return *m_object;
}

ogm::Object& EventMessage::graph()
{
    return const_cast<ogm::Object&>(GetOGM());
}

std::string EventMessage::GetURI() const
{
    return ogm::Get<ogm::String>(graph(), sEvent).GetValue();
}

// Copies the values instead of moving them, so the caller's graph stays as it was despite the
// rvalue reference.
void EventMessage::AddFields(Pointer<ogm::Object>&& fields)
{
    ogm::Object& target = graph();
    if (!fields) {
        return;
    }
    for (const auto& field : *fields) {
        // An empty slot or a field without a value, such as a JSON null, adds nothing.
        if (!field || field->GetValue() == nullptr) {
            continue;
        }
        if (is_header(field->GetName())) {
            util::Logger::GetDltLoggerInstance().LogWarn()
                << "EventMessage::AddFields: the added field '" << field->GetName()
                << "' is left out, the message keeps its own";
            continue;
        }
        // A failed copy or append costs just this field: fields added before it stay and the loop
        // goes on.
        try {
            target.Append(MakePointer<ogm::Field>(heap(), field->GetName(), copy_of(*field->GetValue())));
        } catch (const std::exception& failure) {
            util::Logger::GetDltLoggerInstance().LogError()
                << "Failed to call Visit. Visitor throws, details: " << failure.what();
        }
    }
}

DataMessage::DataMessage(Pointer<ogm::Object>&& object) : EventMessage(std::move(object))
{
    // The base is already built here, so GetURI() can name the event in the error. A "data" field
    // holding null passes.
    if (!graph().HasField(sData)) {
        throw InvalidMessageError(GetURI(), "Field 'data' missing from data message");
    }
}

DataMessage::DataMessage(const std::string& uri, Pointer<ogm::Array>&& payload)
    : EventMessage(graph_of(text_field(sType, sData), text_field(sEvent, uri),
                            MakePointer<ogm::Field>(heap(), sData, std::move(payload))))
{
}

// sData serves twice, as the text of "type" and as the name of the payload's field. The payload is
// stored as one string, even if it looks like JSON.
DataMessage::DataMessage(const std::string& uri, const std::string& payload)
    : EventMessage(graph_of(text_field(sType, sData), text_field(sEvent, uri), text_field(sData, payload)))
{
}

DataMessage::DataMessage(const std::string& uri, Pointer<ogm::Object>&& payload)
    : EventMessage(HandleDataField(std::move(payload), uri))
{
}

DataMessage::~DataMessage() = default;

const ogm::Value* DataMessage::GetPayload() const
{
    auto it = graph().Find(sData);
    return it == graph().end() ? nullptr : (*it)->GetValue();
}

// Gives the payload the form of a message. Without a "data" field it becomes the value of one:
// {"x":1} for "/u" turns into type "data", event "/u", data {"x":1}. With one, the payload itself
// becomes the message and its other fields stay. This runs before the EventMessage constructor, so
// a null payload is reported ahead of an empty URI.
Pointer<ogm::Object> DataMessage::HandleDataField(Pointer<ogm::Object>&& payload, const std::string& uri)
{
    if (!payload) {
        throw InvalidMessageError(uri, "Data message payload is null");
    }
    if (!payload->HasField(sData)) {
        return graph_of(text_field(sType, sData), text_field(sEvent, uri),
                        MakePointer<ogm::Field>(heap(), sData, std::move(payload)));
    }
    // Remove returns the iterator to go on from, so the loop must not step past it as well; end()
    // is asked again because a removal shortens the list. The new header is appended after the
    // loop, which would otherwise drop it too.
    for (auto it = payload->begin(); it != payload->end();) {
        it = (*it && is_header((*it)->GetName())) ? payload->Remove(it) : it + 1;
    }
    payload->Append(text_field(sEvent, uri));
    payload->Append(text_field(sType, sData));
    return std::move(payload);
}

ErrorMessage::ErrorMessage(Pointer<ogm::Object>&& object) : EventMessage(std::move(object))
{
    // With both fields missing the error names "data", as it is checked first.
    if (!graph().HasField(sData)) {
        throw InvalidMessageError(GetURI(), "Field 'data' missing from error message");
    }
    if (!graph().HasField(sCode)) {
        throw InvalidMessageError(GetURI(), "Field 'code' missing from error message");
    }
}

ErrorMessage::ErrorMessage(const std::string& uri, long code, const std::string& text)
    : EventMessage(graph_of(text_field(sType, sError), int_field(sCode, code), text_field(sEvent, uri),
                            text_field(sData, text)))
{
}

ErrorMessage::~ErrorMessage() = default;

// Throws DataModelException if "code" is not an Int, which the constructor lets through, as with
// "code":"x".
long ErrorMessage::GetCode() const
{
    return ogm::Get<ogm::Int>(graph(), sCode).GetValue();
}

std::string ErrorMessage::GetMessage() const
{
    return ogm::Get<ogm::String>(graph(), sData).GetValue();
}

SubscriptionRequest::SubscriptionRequest(Pointer<ogm::Object>&& object) : EventMessage(std::move(object))
{
    // A received request may leave these out; the appended 0 gives getters and setters a field to
    // find. One that is there with another kind, such as "interval":"10", is kept and makes them
    // throw DataModelException.
    if (!graph().HasField(sInterval)) {
        graph().Append(int_field(sInterval, 0));
    }
    if (!graph().HasField(sUpdateLimit)) {
        graph().Append(int_field(sUpdateLimit, 0));
    }
}

SubscriptionRequest::SubscriptionRequest(const std::string& uri, long interval, long update_limit)
    : EventMessage(graph_of(text_field(sType, sSubscribe), text_field(sEvent, uri), int_field(sInterval, interval),
                            int_field(sUpdateLimit, update_limit)))
{
}

SubscriptionRequest::~SubscriptionRequest() = default;

long SubscriptionRequest::GetInterval() const
{
    return ogm::Get<ogm::Int>(graph(), sInterval).GetValue();
}

long SubscriptionRequest::GetUpdateLimit() const
{
    return ogm::Get<ogm::Int>(graph(), sUpdateLimit).GetValue();
}

// Changes the Int inside the graph, so GetOGM() shows the new value; if the field is no Int, Get
// throws before anything is written.
void SubscriptionRequest::SetInterval(long interval)
{
    ogm::Get<ogm::Int>(graph(), sInterval).SetValue(interval);
}

void SubscriptionRequest::SetUpdateLimit(long update_limit)
{
    ogm::Get<ogm::Int>(graph(), sUpdateLimit).SetValue(update_limit);
}

SubscriptionResponse::SubscriptionResponse(Pointer<ogm::Object>&& object) : EventMessage(std::move(object)) {}

// The type is "subscribe", as in the request; the added "status" is what lets MakeMessage tell the
// two apart.
SubscriptionResponse::SubscriptionResponse(const std::string& uri)
    : EventMessage(graph_of(text_field(sType, sSubscribe), text_field(sEvent, uri), text_field(sStatus, "ok")))
{
}

SubscriptionResponse::~SubscriptionResponse() = default;

UnsubscriptionRequest::UnsubscriptionRequest(Pointer<ogm::Object>&& object) : EventMessage(std::move(object)) {}

UnsubscriptionRequest::UnsubscriptionRequest(const std::string& uri)
    : EventMessage(graph_of(text_field(sType, sUnsubscribe), text_field(sEvent, uri)))
{
}

UnsubscriptionRequest::~UnsubscriptionRequest() = default;

UnsubscriptionResponse::UnsubscriptionResponse(Pointer<ogm::Object>&& object) : EventMessage(std::move(object)) {}

UnsubscriptionResponse::UnsubscriptionResponse(const std::string& uri)
    : EventMessage(graph_of(text_field(sType, sUnsubscribe), text_field(sEvent, uri), text_field(sStatus, "ok")))
{
}

UnsubscriptionResponse::~UnsubscriptionResponse() = default;

} // namespace ara::rest::event
