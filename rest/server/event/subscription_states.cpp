// Subscribe, unsubscribe, and the messages a client should not send.

#include "event/subscription_states.h"

#include "ara/log/hex.h"
#include "ara/rest/error_code.h"
#include "ara/rest/event/message_factory.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/serialize/json_serializer.h"
#include "event/event_channel.h"
#include "event/event_info.h"

namespace ara::rest::event {
namespace {

// The widest period a subscriber may ask for: the range of the instance
// file's own minimums (32 bits of milliseconds, about 49 days). Checked
// before the value becomes a duration, so no conversion can overflow.
constexpr long kMaxPeriod = 4294967295L;

// Reads one period through the given getter and turns both kinds of bad value into
// InvalidMessageError, naming the key so the client learns which one was wrong.
long period_of(const SubscriptionRequest& request, const char* key, long (SubscriptionRequest::*read)() const)
{
    long value;
    try {
        // The getter may throw on a value it cannot read; that exception is replaced here by the
        // one for malformed messages.
        value = (request.*read)();
    } catch (const std::exception&) {
        throw InvalidMessageError(request.GetURI(), std::string("'") + key + "' is no whole number");
    }
    // Both ends are allowed: 0 and 4294967295 pass, -1 and 4294967296 throw.
    if (value < 0 || value > kMaxPeriod) {
        throw InvalidMessageError(request.GetURI(), std::string("'") + key + "' is out of range 0 to " +
                                                        std::to_string(kMaxPeriod) + " ms");
    }
    return value;
}

// An event URI the client sent; one that does not parse is the client's
// fault and gets 400, like any malformed message.
Uri event_uri(const std::string& text)
{
    try {
        return Uri::Builder(text, GetDefaultAllocator()).ToUri();
    } catch (const std::exception& failure) {
        throw InvalidMessageError(text, std::string("Event URI is invalid: ") + failure.what());
    }
}

} // namespace

// The handler is optional; without one the code is dropped and the caller carries on.
void DefaultState::CallErrorHandler(const std::error_code& code) const
{
    if (m_error_handler) {
        m_error_handler(code);
    }
}

void DefaultState::LogMessage(const EventMessage& message) const
{
    m_logger.LogError() << "Unexpected message payload: ";
    m_logger.LogError() << serialize::JSONSerializer().Serialize(message.GetOGM());
}

// A response gets no reply, so the log and the error handler are the only places where it shows.
void DefaultState::OnResponse(Pointer<EventMessage> message)
{
    m_logger.LogError() << "Unexpected response received";
    LogMessage(*message);
    CallErrorHandler(make_error_code(NetworkErrorCode::kMethodNotAllowed));
}

// Unlike a stray response, a request is answered: the client gets a 405 for the URI it named, and
// no event is created or changed.
Pointer<EventMessage> DefaultState::OnRequest(const std::shared_ptr<EventChannel>& channel,
                                              Pointer<EventMessage> message)
{
    m_logger.LogError() << "Unexpected request received from channel"
                        << ara::log::HexFormat(reinterpret_cast<std::uintptr_t>(channel.get()));
    LogMessage(*message);
    CallErrorHandler(make_error_code(NetworkErrorCode::kMethodNotAllowed));
    return MessageFactory::Instance().MakeErrorMessage(message->GetURI(), 405, "Not Supported");
}

// Takes effect from the next call on; a call that has already copied the old handler finishes with
// it. An empty handler makes OnSubscriptionState return false, so subscriptions are then refused.
void AwareState::SetSubscriptionStateHandler(const ServerEvent::StateHandler& handler)
{
    std::lock_guard lock(m_handler_lock);
    m_state_handler = handler;
}

// The handler returns nothing; its answer is the state it leaves on the event. Offered
// kSubscribed, a handler that sets kCanceled gives false, and so does one that throws or is not
// set.
bool AwareState::OnSubscriptionState(ServerEvent& event, SubscriptionState state) const
{
    ServerEvent::StateHandler handler;
    {
        // Held for the copy only. The mutex is not recursive, so a handler that called
        // SetSubscriptionStateHandler under it would block itself.
        std::lock_guard lock(m_handler_lock);
        handler = m_state_handler;
    }
    if (!handler) {
        m_logger.LogError() << "SubscriptionStateHandler has not been defined";
        return false;
    }
    try {
        handler(event, state);
    } catch (const std::exception& e) {
        m_logger.LogError() << "SubscriptionStateHandler throws:" << e.what();
        return false;
    } catch (...) {
        m_logger.LogError() << "SubscriptionStateHandler throws: unknown exception";
        return false;
    }
    return event.GetSubscriptionState() == state;
}

void SubscribeState::SetSubscriptionHandler(const ServerEvent::SubscriptionHandler& handler)
{
    std::lock_guard lock(m_subscription_lock);
    m_subscription_handler = handler;
}

// True means only that the handler ran without throwing. Whether the subscription is accepted is
// decided later by OnSubscriptionState, so without a subscription handler no subscription gets
// that far.
bool SubscribeState::OnSubscription(const std::shared_ptr<EventObject>& event) const
{
    ServerEvent::SubscriptionHandler handler;
    {
        std::lock_guard lock(m_subscription_lock);
        handler = m_subscription_handler;
    }
    if (!handler) {
        m_logger.LogError() << "SubscriptionHandler has not been defined";
        return false;
    }
    try {
        handler(ServerEvent(event, false));
    } catch (const std::exception& e) {
        m_logger.LogError() << "SubscriptionHandler throws:" << e.what();
        return false;
    } catch (...) {
        m_logger.LogError() << "SubscriptionHandler throws: unknown exception";
        return false;
    }
    return true;
}

// Turns the request into a description whose pace respects the instance's minimums. Throws
// InvalidMessageError for a bad period or URI, before any event object exists.
EventDescription SubscribeState::MakeDescription(const SubscriptionRequest& request, const EventChannel& channel) const
{
    const EventInfo& info = EventInfo::ForInstance(channel.GetInstanceId());
    const long min_interval = static_cast<long>(info.GetMinEventInterval());
    const long min_update_limit = static_cast<long>(info.GetMinEventUpdateLimit());
    const long interval = period_of(request, "interval", &SubscriptionRequest::GetInterval);
    const long update_limit = period_of(request, "updatelimit", &SubscriptionRequest::GetUpdateLimit);
    Uri uri = event_uri(request.GetURI());
    // With minimums of 20 and 100 ms, interval 10 gives periodic at 20 and a warning; interval 0
    // with update limit 250 gives triggered at 250 and none.
    const auto [policy, milliseconds] = Pace(interval, update_limit, min_interval, min_update_limit);
    // A periodic pace differs from the interval asked for only when it was raised, so the value
    // logged is the minimum.
    if (policy == EventPolicy::kPeriodic && milliseconds != interval) {
        m_logger.LogWarn() << "Forcing interval to" << min_interval << "ms";
    } else if (interval == 0 && update_limit > 0 && milliseconds != update_limit) {
        m_logger.LogWarn() << "Forcing update limit to" << min_update_limit << "ms";
    }
    return EventDescription(std::move(uri), std::chrono::milliseconds(milliseconds), policy);
}

// A positive interval wins and the update limit is then ignored: Pace(50, 400, 20, 100) is
// periodic at 50. Without an interval the event is triggered, with the limit raised to its
// minimum: Pace(0, 60, 20, 100) gives 100.
std::pair<EventPolicy, long> SubscribeState::Pace(long interval, long update_limit, long min_interval,
                                                  long min_update_limit)
{
    if (interval > 0) {
        return {EventPolicy::kPeriodic, interval < min_interval ? min_interval : interval};
    }
    if (interval == 0 && update_limit > 0) {
        return {EventPolicy::kTriggered, update_limit < min_update_limit ? min_update_limit : update_limit};
    }
    // No limit asked for still means the instance's minimum: Pace(0, 0, 20, 100) is triggered at
    // 100.
    return {EventPolicy::kTriggered, min_update_limit};
}

// Makes the event, shows it to the subscription handler, books a place, offers the state and adds
// the event to the channel. Each step that fails falls through to the error reply at the end; only
// a successful Add returns the subscription response.
Pointer<EventMessage> SubscribeState::OnRequest(const std::shared_ptr<EventChannel>& channel,
                                                Pointer<EventMessage> message)
{
    // The cast is unchecked: the caller must pass only subscription requests to this state.
    auto& request = static_cast<SubscriptionRequest&>(*message);
    const std::string uri = request.GetURI();
    m_logger.LogInfo() << "Subscribe request received, uri:" << uri;
    EventDescription description = MakeDescription(request, *channel);
    // The event gets its own copy of the request's object, because the message ends with this call
    // while the event may live on in the channel.
    auto event = std::make_shared<EventObject>(std::move(description), channel,
                                               ogm::Copy(request.GetOGM(), GetDefaultAllocator()), m_request_handler,
                                               m_event_error_handler);
    const auto& factory = MessageFactory::Instance();
    if (OnSubscription(event)) {
        event->SetPhase(EventPhase::kSubscribing);
        ServerEvent handle(event, true);
        SubscriptionState offered = SubscriptionState::kSubscribed;
        // The place is booked as the limit is tested, before the observer
        // runs: it goes back unless the subscription is added.
        struct Reservation {
            const std::shared_ptr<EventChannel>& channel;
            bool held;
            ~Reservation()
            {
                if (held) {
                    channel->CancelReservation();
                }
            }
        } reservation{channel, channel->ReserveSubscription()};
        if (!reservation.held) {
            m_logger.LogWarn() << "Subscription limit reached, invalidating the subscription";
            // Set before the observer is asked, so that the error is already on the event while it
            // runs and the reply below can carry it.
            event->SetError(503, "Subscription limit reached");
            CallErrorHandler(make_error_code(GenericErrorCode::kConfigurationError));
            // With kInvalid offered the event cannot go live: the condition below also demands the
            // state kSubscribed. The observer is still called, so the application learns of the
            // refusal.
            offered = SubscriptionState::kInvalid;
        }
        // Live only if no cancel of the application came meanwhile (from
        // another thread that holds the subscribe handler's handle).
        if (OnSubscriptionState(handle, offered) && event->GetSubscriptionState() == SubscriptionState::kSubscribed &&
            event->Activate()) {
            // A periodic event is notified once right away. A triggered one is not notified here.
            if (event->GetDescription().GetPolicy() == EventPolicy::kPeriodic) {
                event->Notify();
            }
            if (channel->Add(event, true)) {
                // The channel holds the event now, so the destructor must not give its place back.
                reservation.held = false;
                return factory.MakeSubscriptionResponse(uri);
            }
            // The channel closed while the subscription was being made: its
            // closer did not see it, so it is offered Invalid here.
            OnSubscriptionState(handle, SubscriptionState::kInvalid);
        }
    }
    // Reached by each refusal. The reservation's scope has ended by now, so a booked place is
    // already free again when the error reply is made.
    event->SetPhase(EventPhase::kIdle);
    const auto error = event->GetError();
    return factory.MakeErrorMessage(uri, error.first, error.second);
}

// Only logged. Unlike the inherited version it does not call the error handler, so an unsubscribe
// response is not reported as an error.
void UnsubscribeState::OnResponse(Pointer<EventMessage> message)
{
    m_logger.LogInfo() << "Unsubscribe response received for Uri:" << message->GetURI();
    LogMessage(*message);
}

// A URI that does not parse throws before the channel is searched; one the channel does not hold
// goes to OnError.
Pointer<EventMessage> UnsubscribeState::OnRequest(const std::shared_ptr<EventChannel>& channel,
                                                  Pointer<EventMessage> message)
{
    const std::string text = message->GetURI();
    const Uri uri = event_uri(text);
    m_logger.LogInfo() << "Unsubscribe request received to Uri:" << text;
    const auto event = channel->FindWithPathAndFragment(uri);
    if (!event) {
        return OnError(uri);
    }
    // Stored before the observer is asked, so the request's data is on the event when the
    // application decides. It is a copy, as the message does not outlive this call.
    event->SetUnsubscriptionRequest(ogm::Copy(message->GetOGM(), GetDefaultAllocator()));
    return Unsubscribe(event);
}

// Offers kCanceled to the application, which may refuse by leaving another state on the event. The
// phase is kUnsubscribing meanwhile and is settled according to the answer.
Pointer<EventMessage> UnsubscribeState::Unsubscribe(const std::shared_ptr<EventObject>& event)
{
    event->SetPhase(EventPhase::kUnsubscribing);
    ServerEvent handle(event, true);
    const std::string uri = event->GetDescription().GetUri().ToString(false);
    const auto& factory = MessageFactory::Instance();
    // The handler must have set kCanceled itself; a missing or throwing handler counts as a
    // refusal, and the client gets an error.
    if (OnSubscriptionState(handle, SubscriptionState::kCanceled)) {
        event->SetPhase(EventPhase::kUnsubscribed);
        return factory.MakeUnsubscriptionResponse(uri);
    }
    // Refused: active again in one step, or, when the application cancelled
    // the subscription meanwhile, the client gets that cancel after this
    // error (a state read apart from the phase's change lost it).
    switch (event->ResumeAfterRefusedUnsubscribe()) {
    // The subscription simply goes on; the error reply below tells the client that its unsubscribe
    // was refused.
    case RefusedUnsubscribe::kActive:
        break;
    case RefusedUnsubscribe::kCanceled:
        m_logger.LogInfo() << "Event" << uri << "was cancelled while its unsubscribe was refused";
        break;
    case RefusedUnsubscribe::kEnded:
        // The subscription ended while the observer was being asked. An invalid one becomes idle;
        // for another end the phase is left alone and only a warning is logged.
        if (event->GetSubscriptionState() == SubscriptionState::kInvalid) {
            event->SetPhase(EventPhase::kIdle);
        } else {
            m_logger.LogWarn() << "Event" << uri << "already unsubscribed";
        }
        break;
    }
    // All three outcomes of a refusal share this reply, with whatever error the event carries by
    // now.
    const auto error = event->GetError();
    return factory.MakeErrorMessage(uri, error.first, error.second);
}

// Answers an unsubscribe for a URI the channel does not hold. The application's observer is still
// told, and the client gets an error whatever the observer does.
Pointer<EventMessage> UnsubscribeState::OnError(const Uri& uri)
{
    const std::string text = uri.ToString(false);
    m_logger.LogWarn() << "Unexpected unsubscribe received, no subscription exists with Uri:" << text;
    CallErrorHandler(make_error_code(static_cast<NetworkErrorCode>(1012)));
    // A stand-alone event just for the observer call: it has no channel, no request data and empty
    // handlers, is never added anywhere, and this function keeps no reference to it after
    // returning.
    auto event = std::make_shared<EventObject>(EventDescription(uri, std::chrono::microseconds(0), EventPolicy::kTriggered),
                                               std::weak_ptr<EventChannel>(), Pointer<ogm::Object>(),
                                               EventObject::RequestHandler(), EventObject::ErrorHandler());
    ServerEvent handle(event, true);
    // The result is ignored, as there is no subscription to keep or end. The call comes before
    // GetError, so an error set on the event by the observer can still reach the reply.
    OnSubscriptionState(handle, SubscriptionState::kCanceled);
    const auto error = event->GetError();
    return MessageFactory::Instance().MakeErrorMessage(text, error.first, error.second);
}

} // namespace ara::rest::event
