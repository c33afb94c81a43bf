#pragma once

// The server side of the websocket event protocol: each state takes the
// messages of one kind, creates or changes event objects, asks the
// application's subscription observers and returns the reply. Whether a
// URI can be subscribed is the application's answer; the states check only
// the instance's subscription limits and, for an unsubscribe, that the
// channel holds the URI.
//
// The observers are copied out under the state's own lock before a call,
// so an observer may set them again (or stop the server) meanwhile.

#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "ara/rest/event/event_message.h"
#include "ara/rest/server_event.h"
#include "ara/rest/util/logger.h"
#include "event/event_object.h"
#include "event/event_types.h"

namespace ara::rest::event {

class EventChannel;

class DefaultState {
public:
    using ErrorHandler = std::function<void(std::error_code)>;

    DefaultState(const char* tag, ErrorHandler error_handler)
        : m_logger(tag), m_error_handler(std::move(error_handler))
    {
    }
    virtual ~DefaultState() = default;
    DefaultState(const DefaultState&) = delete;
    DefaultState& operator=(const DefaultState&) = delete;

    // A message a client should not send: logged, reported as 1008.
    virtual void OnResponse(Pointer<EventMessage> message);
    virtual Pointer<EventMessage> OnRequest(const std::shared_ptr<EventChannel>& channel,
                                            Pointer<EventMessage> message);
    void CallErrorHandler(const std::error_code& code) const;

protected:
    void LogMessage(const EventMessage& message) const;

    util::Logger m_logger;
    ErrorHandler m_error_handler;
};

class DefaultDataState : public DefaultState {
public:
    explicit DefaultDataState(ErrorHandler error_handler) : DefaultState("DEFAULT_STATE", std::move(error_handler)) {}
};

class DefaultErrorState : public DefaultState {
public:
    explicit DefaultErrorState(ErrorHandler error_handler) : DefaultState("DEFAULT_STATE", std::move(error_handler)) {}
};

class AwareState : public DefaultState {
public:
    AwareState(const char* tag, ErrorHandler error_handler) : DefaultState(tag, std::move(error_handler)) {}
    void SetSubscriptionStateHandler(const ServerEvent::StateHandler& handler);
    // True when the handler set the offered state on the event.
    bool OnSubscriptionState(ServerEvent& event, SubscriptionState state) const;

private:
    mutable std::mutex m_handler_lock;
    ServerEvent::StateHandler m_state_handler;
};

class SubscribeState : public AwareState {
public:
    using RequestHandler = EventObject::RequestHandler;

    SubscribeState(RequestHandler request_handler, ErrorHandler error_handler)
        : AwareState("SUBSCRIBE_STATE", error_handler), m_request_handler(std::move(request_handler)),
          m_event_error_handler(std::move(error_handler))
    {
    }
    void SetSubscriptionHandler(const ServerEvent::SubscriptionHandler& handler);
    bool OnSubscription(const std::shared_ptr<EventObject>& event) const;
    EventDescription MakeDescription(const SubscriptionRequest& request, const EventChannel& channel) const;
    // The policy and duration (ms) a subscription's interval and update
    // limit ask for, raised to the instance's minimums.
    static std::pair<EventPolicy, long> Pace(long interval, long update_limit, long min_interval,
                                             long min_update_limit);
    Pointer<EventMessage> OnRequest(const std::shared_ptr<EventChannel>& channel,
                                    Pointer<EventMessage> message) override;

private:
    mutable std::mutex m_subscription_lock;
    ServerEvent::SubscriptionHandler m_subscription_handler;
    RequestHandler m_request_handler;
    ErrorHandler m_event_error_handler;
};

class UnsubscribeState : public AwareState {
public:
    explicit UnsubscribeState(ErrorHandler error_handler) : AwareState("UNSUBSCRIBE_STATE", std::move(error_handler))
    {
    }
    void OnResponse(Pointer<EventMessage> message) override;
    Pointer<EventMessage> OnRequest(const std::shared_ptr<EventChannel>& channel,
                                    Pointer<EventMessage> message) override;
    Pointer<EventMessage> Unsubscribe(const std::shared_ptr<EventObject>& event);
    Pointer<EventMessage> OnError(const Uri& uri);
};

} // namespace ara::rest::event
