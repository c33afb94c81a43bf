#pragma once

// The client side of the REST event protocol, one per client: it makes the
// events, keeps a registry of the live ones keyed by URI text (with an
// optional limit), owns the one event websocket (made on the first send),
// turns the events' requests into JSON event messages, routes every
// received message to the event it names or to the unknown-event handler,
// and invalidates every event when the websocket closes.
//
// An event's own operation (subscribe, resubscribe, unsubscribe) uses the
// client's connections from the event's thread: it holds a use of the
// manager for that time, and the client, going, detaches the manager and
// waits for the uses other threads hold; once detached, no use begins.
//
// Locks: the websocket mutex for each whole send. The I/O thread never
// waits for it: a message it sends while another thread holds it is queued
// and sent by whoever lets the mutex go next (in order, after the holder's
// own), at most kMaxPendingMessages, or fails with 1004 when the holder is
// opening the websocket or that many wait. The registry mutex only to read
// or change the registry, never while an event
// or a user handler runs (events are copied out first), so handlers may
// call back into the manager; the unknown-event handler runs on a copy,
// without its mutex.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "ara/rest/config/configuration.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/uri.h"
#include "ara/rest/util/logger.h"
#include "http/client_websocket.h"
#include "http/event_impl.h"

namespace ara::rest::impl {

// The code reported for a message an event did not expect.
inline constexpr int kUnexpectedEventMessage = 1012;

class EventManager : public std::enable_shared_from_this<EventManager> {
public:
    using ErrorHandler = std::function<void(std::error_code)>;
    using UnknownEventHandler = std::function<void(const std::string&, const ogm::Object&)>;
    using WebsocketMaker = std::function<std::shared_ptr<ClientWebsocket>(
        Uri, ClientWebsocket::MessageHandler, ClientWebsocket::CloseHandler, ClientWebsocket::ErrorHandler,
        net::ConnectionManager&)>;

    // Messages the I/O thread hands to the holder of the websocket mutex,
    // at most: past them its sends fail as when the holder opens it.
    static constexpr std::size_t kMaxPendingMessages = 256;

    EventManager(ErrorHandler error_handler, net::ConnectionManager& manager);
    virtual ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    void Configure(const config::Configuration& configuration);
    void SetMaxSubscriptions(std::size_t limit) { m_max_subscriptions = limit; }
    const Uri& GetWebsocketUri() const { return m_websocket_uri; }
    std::chrono::seconds GetTimeout() const;
    // True on the thread that runs the client's I/O.
    bool OnIoThread() const;

    // A use of the client's connections by an event's operation; false (and
    // nothing to end) once the manager is detached.
    bool BeginUse();
    void EndUse();
    // No use begins any more; returns once the uses held by other threads
    // have ended (the calling thread's own, if it destroys the client from
    // inside an event's operation, cannot end first).
    void Detach();

    void SetUnknownEventNotificationHandler(const UnknownEventHandler& handler);
    bool IsUnknownEventNotificationHandlerSet() const;

    // Makes an event in Initial; the caller wraps it in its public Event
    // (which becomes its parent) and then calls SubscribeEvent.
    std::shared_ptr<EventImpl> MakeEvent(const Uri& uri, EventPolicy policy, std::chrono::microseconds duration,
                                         EventImpl::NotificationHandler on_notification,
                                         EventImpl::StateHandler on_state, Pointer<ogm::Object> additional_fields);
    // Subscribes; a failure is reported to the error handler and leaves
    // the event Invalid, nothing is thrown.
    void SubscribeEvent(const std::shared_ptr<EventImpl>& event);

    // Registers the event: false for a URI another live event holds, or
    // when the limit of live events is reached. The event itself, already
    // registered, is accepted again (a resubscription).
    bool Add(const std::shared_ptr<EventImpl>& event);
    bool Remove(const EventImpl& event);
    std::shared_ptr<EventImpl> GetEventFor(const std::string& uri_text);

    bool SendSubscribeRequest(const EventImpl& event);
    bool SendUnsubscribeRequest(const EventImpl& event, Pointer<ogm::Object> payload);
    bool SendUnsubscribeResponse(const EventImpl& event);
    bool ErrorResponse(const EventImpl& event, const std::string& text, long code);

    std::string CreateSubscribeMessage(const EventImpl& event) const;
    std::string CreateUnsubscribeMessage(const EventImpl& event, Pointer<ogm::Object> payload) const;
    std::string CreateUnsubscribeResponseMessage(const std::string& uri_text) const;
    std::string CreateErrorResponseMessage(const std::string& uri_text, long code, const std::string& text) const;

    // One received text; nothing it contains can throw out of here.
    void HandleWebsocketMessage(const std::string& text);
    virtual bool HandleEventMessage(const event::EventMessage& message);

    void InvalidateSubscribedEvents() const;
    void CloseConnection();
    void AbortConnection();
    void ResetEventHandlers();

    void CallErrorHandler(std::error_code code) const;
    void CallUnknownEventHandler(const std::string& uri_text, const ogm::Object& object) const;

    void SetWebsocketMaker(WebsocketMaker maker) { m_websocket_maker = std::move(maker); }

private:
    bool SendMessage(const char* what, const std::string& uri_text, const std::function<std::string()>& build,
                     bool serialization_apart);
    std::shared_ptr<ClientWebsocket> CreateWebsocket(Uri uri);
    std::vector<std::shared_ptr<EventImpl>> LiveEvents() const;
    void ReportSendFailure(const char* what, const std::exception& error, bool serialization_apart) const;
    // With the websocket mutex held: sends what the I/O thread queued.
    void SendQueuedLocked();
    // Takes the websocket mutex if it is free and sends what is queued,
    // until nothing is.
    void SendPending();
    // Sends what is queued, lets the mutex go, and looks again.
    void ReleaseWebsocket(std::unique_lock<std::mutex>& lock);

    struct PendingMessage {
        const char* what;
        std::string uri_text;
        std::string text;
    };

    util::Logger m_logger;
    config::Configuration m_configuration{""};
    Uri m_websocket_uri;
    std::mutex m_websocket_mutex;
    std::shared_ptr<ClientWebsocket> m_websocket;
    // The holder of the websocket mutex is opening the websocket.
    std::atomic<bool> m_opening{false};
    std::mutex m_pending_mutex;
    std::deque<PendingMessage> m_pending;
    ErrorHandler m_error_handler;
    mutable std::mutex m_registry_mutex;
    std::vector<std::weak_ptr<EventImpl>> m_registry;
    mutable std::mutex m_unknown_mutex;
    UnknownEventHandler m_unknown_handler;
    WebsocketMaker m_websocket_maker;
    net::ConnectionManager& m_manager;
    std::atomic<std::size_t> m_max_subscriptions{0};
    std::mutex m_use_mutex;
    std::condition_variable m_use_ended;
    std::size_t m_users = 0;
    bool m_detached = false;
};

} // namespace ara::rest::impl
