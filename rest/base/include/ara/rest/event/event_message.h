#pragma once

// The messages of the websocket event protocol: one JSON object per
// websocket text message. A message class wraps the object graph of the
// message and adds typed construction, the checks made on a received graph,
// typed accessors and the kind; all content lives in the graph, so the graph
// the serializer writes is the message. Messages come into being through the
// MessageFactory (message_factory.h).
//
// A message belongs to one thread at a time.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"

namespace ara::rest::event {

enum class MessageType : std::uint8_t {
    Data = 0,
    Error = 1,
    SubscriptionRequest = 2,
    SubscriptionResponse = 3,
    UnsubscriptionRequest = 4,
    UnsubscriptionResponse = 5,
};

// A received object that is no valid event message. Carries the message's
// event URI (empty when it gave none), to which a receiver addresses its
// error reply.
class InvalidMessageError : public std::domain_error {
public:
    explicit InvalidMessageError(const std::string& text);
    InvalidMessageError(std::string uri, const std::string& text);
    const std::string& GetURI() const { return m_uri; }

private:
    std::string m_uri;
};

class EventMessage {
public:
    static constexpr const char* sEvent = "event";
    static constexpr const char* sType = "type";
    static constexpr const char* sStatus = "status";
    static constexpr const char* sData = "data";
    static constexpr const char* sError = "error";
    static constexpr const char* sSubscribe = "subscribe";
    static constexpr const char* sResubscribe = "resubscribe";
    static constexpr const char* sUnsubscribe = "unsubscribe";

    // Takes the graph and checks its "event": a missing or non-text one is
    // the DataModelException of ogm::Get, an empty one InvalidMessageError
    // "Event URI is invalid: the URI is empty"; an empty pointer is
    // InvalidMessageError "Event message is null".
    explicit EventMessage(Pointer<ogm::Object>&& object);
    virtual ~EventMessage();
    EventMessage(const EventMessage&) = delete;
    EventMessage& operator=(const EventMessage&) = delete;

    virtual MessageType GetMessageType() const = 0;
    // The same kind under the names the REST server and client use.
    MessageType GetKind() const { return GetMessageType(); }
    MessageType GetType() const { return GetMessageType(); }

    // LogicException "EventMessage data is null" when there is no graph.
    const ogm::Object& GetOGM() const;
    // The text of the first "event" field.
    std::string GetURI() const;
    // Appends a copy of every field of `fields` that holds a value (the
    // argument stays unchanged). Fields named "event" or "type" are left
    // out: what a caller adds never readdresses or retypes the message.
    void AddFields(Pointer<ogm::Object>&& fields);

protected:
    ogm::Object& graph();
    const ogm::Object& graph() const { return GetOGM(); }

private:
    Pointer<ogm::Object> m_object;
};

class DataMessage : public EventMessage {
public:
    // A received graph; it must have a "data" field.
    explicit DataMessage(Pointer<ogm::Object>&& object);
    DataMessage(const std::string& uri, Pointer<ogm::Array>&& payload);
    // The text is the payload, as a JSON string.
    DataMessage(const std::string& uri, const std::string& payload);
    // The object is the payload, or, when it has a "data" field, already a
    // whole data message (see HandleDataField).
    DataMessage(const std::string& uri, Pointer<ogm::Object>&& payload);
    ~DataMessage() override;

    MessageType GetMessageType() const override { return MessageType::Data; }
    // The value of "data"; null when the field holds none.
    const ogm::Value* GetPayload() const;

    // An object with a "data" field becomes the message itself: its own
    // "event" and "type" fields give way to `uri` and "data", so a payload
    // never readdresses the message. Any other object is wrapped as "data".
    static Pointer<ogm::Object> HandleDataField(Pointer<ogm::Object>&& payload, const std::string& uri);
};

class ErrorMessage : public EventMessage {
public:
    static constexpr const char* sCode = "code";

    // A received graph; it must have "data" and "code" fields (of any kind).
    explicit ErrorMessage(Pointer<ogm::Object>&& object);
    ErrorMessage(const std::string& uri, long code, const std::string& text);
    ~ErrorMessage() override;

    MessageType GetMessageType() const override { return MessageType::Error; }
    // DataModelException when "code" is no integer or "data" no text.
    long GetCode() const;
    std::string GetMessage() const;
};

class SubscriptionRequest : public EventMessage {
public:
    static constexpr const char* sInterval = "interval";
    static constexpr const char* sUpdateLimit = "updatelimit";

    // A received graph; a missing "interval" or "updatelimit" is added as 0.
    explicit SubscriptionRequest(Pointer<ogm::Object>&& object);
    // Both in milliseconds, 0 for none.
    SubscriptionRequest(const std::string& uri, long interval, long update_limit);
    ~SubscriptionRequest() override;

    MessageType GetMessageType() const override { return MessageType::SubscriptionRequest; }
    // DataModelException when the field holds no integer.
    long GetInterval() const;
    long GetUpdateLimit() const;
    void SetInterval(long interval);
    void SetUpdateLimit(long update_limit);
};

class SubscriptionResponse : public EventMessage {
public:
    explicit SubscriptionResponse(Pointer<ogm::Object>&& object);
    explicit SubscriptionResponse(const std::string& uri);
    ~SubscriptionResponse() override;
    MessageType GetMessageType() const override { return MessageType::SubscriptionResponse; }
};

class UnsubscriptionRequest : public EventMessage {
public:
    explicit UnsubscriptionRequest(Pointer<ogm::Object>&& object);
    explicit UnsubscriptionRequest(const std::string& uri);
    ~UnsubscriptionRequest() override;
    MessageType GetMessageType() const override { return MessageType::UnsubscriptionRequest; }
};

class UnsubscriptionResponse : public EventMessage {
public:
    explicit UnsubscriptionResponse(Pointer<ogm::Object>&& object);
    explicit UnsubscriptionResponse(const std::string& uri);
    ~UnsubscriptionResponse() override;
    MessageType GetMessageType() const override { return MessageType::UnsubscriptionResponse; }
};

} // namespace ara::rest::event
