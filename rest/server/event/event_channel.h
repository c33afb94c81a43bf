#pragma once

// The server's end of one event websocket: parses what the client sends
// into event messages, sends what the server has to say, keeps the client's
// live subscriptions and books the client in the instance's event limits.
//
// Admission (identifying the client, booking its websocket, enforcing the
// per-client websocket limit) runs on the registry's thread when the
// channel joins, never on the server's I/O thread. A channel books and
// releases only its own websocket and subscriptions, so another socket of
// the same client coming and going changes no count of this one.
//
// Locks: the subscription lock guards the list and its bookings; the
// websocket lock serialises sends, receives and the close frame. No
// operation holds both.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "ara/rest/event/event_message.h"
#include "ara/rest/net/websocket.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/serialize/serializer.h"
#include "ara/rest/util/logger.h"

namespace ara::rest::event {

class EventObject;
class EventInfo;

class NullWebsocket : public std::runtime_error {
public:
    NullWebsocket() : std::runtime_error("Websocket is null") {}
};

class UnsupportedContentType : public std::domain_error {
public:
    explicit UnsupportedContentType(const std::string& type)
        : std::domain_error("No serializer found for content type: " + type)
    {
    }
};

class EventChannel : public std::enable_shared_from_this<EventChannel> {
public:
    using ErrorHandler = std::function<void(std::error_code)>;
    using Subscriptions = std::vector<std::shared_ptr<EventObject>>;

    EventChannel(std::string content_type, std::string client_address, std::string instance_id,
                 ErrorHandler error_handler, std::shared_ptr<net::Websocket> websocket, std::uint16_t client_port);
    virtual ~EventChannel();
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    // Identifies the client and books its websocket; over the client's
    // limit it sends the configured error and closes. False when closed.
    bool Admit();
    // 1 while the websocket is open, 0 once closed.
    std::uint8_t GetState() const;
    // Takes at most one message; true with none waiting. Parse failures
    // propagate.
    virtual bool Receive(Pointer<EventMessage>& message);
    bool Send(const std::string& text);
    virtual bool Send(const EventMessage& message);
    bool Send(const ogm::Object& object);
    const serialize::Serializer& GetSerializer() const;

    // False once the channel is closing: a subscription made meanwhile (a
    // child the application adds on another thread) would never be offered
    // Invalid, so its maker must offer it instead. `reserved`: its place was
    // booked by ReserveSubscription (else Add books one).
    bool Add(std::shared_ptr<EventObject> event, bool reserved = false);
    // The finds see live subscriptions only: one that has ended (canceled,
    // invalid) is no longer meant by its Uri, though Clean drops it later.
    std::shared_ptr<EventObject> Find(const Uri& uri) const;
    std::shared_ptr<EventObject> FindWithPathAndFragment(const Uri& uri) const;
    Subscriptions GetSubscriptions() const;
    // Marks the channel closing, so that Add refuses from now on, and
    // returns the subscriptions it has: each of them, and no other, is the
    // closer's to offer Invalid.
    Subscriptions CloseSubscriptions();
    bool IsSubscriptionLimitReached() const;
    // The limit's test and the booking of a place for one more subscription
    // of this client in one step: false at the limit. Two servers of one
    // instance (their event threads share its counts) that test at once
    // would both pass a test made apart from the booking. A place reserved
    // goes to Add, or back with CancelReservation.
    bool ReserveSubscription();
    void CancelReservation();
    // Drops the ended subscriptions (Clean) or all of them (Clear); the
    // schedulers of those it drops are ended.
    void Clean();
    void Clear();
    void CloseSocket();

    std::uint64_t GetAndResetMessageCount() { return m_message_count.exchange(0); }
    std::uint64_t GetAndResetMessageTraffic() { return m_message_traffic.exchange(0); }
    const std::string& GetInstanceId() const { return m_instance_id; }
    const std::string& GetClientLabel() const { return m_client_label; }
    std::string GetIdentity() const;

private:
    EventInfo& Info() const;
    void ReportError(std::error_code code) const;
    void ReleaseBookings();
    Subscriptions CleanLocked();

    util::Logger m_logger;
    std::string m_content_type;
    std::shared_ptr<net::Websocket> m_websocket;
    std::string m_client_address;
    std::string m_server_address;
    std::string m_instance_id;
    ErrorHandler m_error_handler;
    std::uint16_t m_client_port = 0;
    std::uint16_t m_server_port = 0;
    std::string m_server_label;
    std::string m_client_label;

    mutable std::mutex m_subscription_lock;
    Subscriptions m_subscriptions;
    std::string m_identity;
    bool m_websocket_booked = false;
    std::uint64_t m_booked_subscriptions = 0;
    bool m_released = false;
    bool m_closing = false;

    mutable std::mutex m_websocket_lock;
    std::atomic<std::uint64_t> m_message_count{0};
    std::atomic<std::uint64_t> m_message_traffic{0};
};

} // namespace ara::rest::event
