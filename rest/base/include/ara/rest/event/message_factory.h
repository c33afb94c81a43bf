#pragma once

// The one place where event messages come into being. Senders ask for a
// message built from values; receivers hand over the graph parsed from a
// websocket text message and get a message of the right class, or
// InvalidMessageError when it is no valid event message (never a
// DataModelException). Every message and its graph is made on the default
// allocator. The factory holds no state: any thread may use it.

#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/event/event_message.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/object.h"

namespace ara::rest::event {

class MessageFactory {
public:
    // The process-wide factory.
    static MessageFactory& Instance();

    constexpr MessageFactory() = default;
    virtual ~MessageFactory() = default;
    MessageFactory(const MessageFactory&) = delete;
    MessageFactory& operator=(const MessageFactory&) = delete;

    // From values. An empty uri is InvalidMessageError "Event URI is
    // invalid: the URI is empty".
    virtual Pointer<SubscriptionRequest> MakeSubscriptionRequest(std::string uri, long interval,
                                                                 long update_limit) const;
    virtual Pointer<SubscriptionResponse> MakeSubscriptionResponse(std::string uri) const;
    virtual Pointer<UnsubscriptionRequest> MakeUnsubscriptionRequest(std::string uri) const;
    virtual Pointer<UnsubscriptionResponse> MakeUnsubscriptionResponse(std::string uri) const;
    virtual Pointer<ErrorMessage> MakeErrorMessage(std::string uri, long code, std::string text) const;
    virtual Pointer<DataMessage> MakeDataMessage(const std::string& uri, Pointer<ogm::Object> payload) const;
    virtual Pointer<DataMessage> MakeDataMessage(const std::string& uri, Pointer<ogm::Array> payload) const;
    virtual Pointer<DataMessage> MakeDataMessage(const std::string& uri, const std::string& payload) const;

    // From a received graph, as the class named; MakeMessage picks one.
    virtual Pointer<EventMessage> MakeSubscriptionRequest(Pointer<ogm::Object> object) const;
    virtual Pointer<EventMessage> MakeSubscriptionResponse(Pointer<ogm::Object> object) const;
    virtual Pointer<EventMessage> MakeUnsubscriptionRequest(Pointer<ogm::Object> object) const;
    virtual Pointer<EventMessage> MakeUnsubscriptionResponse(Pointer<ogm::Object> object) const;
    virtual Pointer<EventMessage> MakeErrorMessage(Pointer<ogm::Object> object) const;
    virtual Pointer<EventMessage> MakeDataMessage(Pointer<ogm::Object> object) const;

    // Classifies by the text of "type" (exact): "subscribe" or
    // "resubscribe" with a "status" field gives a SubscriptionResponse,
    // without one a SubscriptionRequest; "unsubscribe" likewise; "error" an
    // ErrorMessage; "data" a DataMessage. An empty pointer (JSON null), a
    // missing or non-text "event" or "type", another type, or a graph the
    // class refuses throws InvalidMessageError.
    Pointer<EventMessage> MakeMessage(Pointer<ogm::Object> object) const;
};

} // namespace ara::rest::event
