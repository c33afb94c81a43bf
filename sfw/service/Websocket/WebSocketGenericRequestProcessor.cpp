#include "sfw/service/WebSocketGenericRequestProcessor.h"

#include "ServiceLog.h"
#include "sfw/rest/Command/WebSocketRequestObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"

#include <Poco/URI.h>

namespace Wexa {
namespace Service {

namespace {

using Command::WebSocketRequestObject;
using Command::WebSocketResponseObject;

void answer(const Net::WebsocketDataEventPayload& payload, const WebSocketResponseObject& response)
{
    payload.webSocketProxy.write(response.toJsonString());
}

// The connection and the event, never the message's text.
std::string describe(const Net::WebsocketDataEventPayload& payload, const WebSocketRequestObject& request)
{
    return payload.webSocketProxy.address().toString() + " " + request.getType() + " " + request.getEvent().toString();
}

}  // namespace

WebSocketGenericRequestProcessor::WebSocketGenericRequestProcessor(
    SubscriptionManager* manager, const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory, unsigned workers)
    : subscriptionHandler(manager), delegateFactory(factory)
{
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
        m_workers.emplace_back([this] { runWorker(); });
    }
}

WebSocketGenericRequestProcessor::~WebSocketGenericRequestProcessor()
{
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_stopping = true;
        m_work.clear();
    }
    m_workReady.notify_all();
    for (auto& worker : m_workers) {
        worker.join();
    }
}

void WebSocketGenericRequestProcessor::webSocketRequestReceived(const Net::WebsocketDataEventPayload& payload)
{
    SFW_SERVICE_LOG(Poco::Message::PRIO_TRACE, "New Data from " + payload.webSocketProxy.peerAddress().toString() +
                                                   " to " + payload.webSocketProxy.address().toString());
    WebSocketRequestObject request(payload.data);
    if (!request.isValid()) {
        answer(payload, WebSocketResponseObject(request, WebSocketResponseObject::badData, ""));
        return;
    }
    const auto& type = request.getType();
    if (type == WebSocketRequestObject::TYPE_SUBSCRIBE) {
        const auto subscription = subscribe(payload, request);
        if (subscription.isNull()) {
            return;
        }
        answer(payload, WebSocketResponseObject(request));
        deliverFirstData(subscription);
    } else if (type == WebSocketRequestObject::TYPE_DATA) {
        answer(payload, WebSocketResponseObject(request, 400,
                                                "The service registry can emit 'data' events but does not receive "
                                                "those."));
    } else if (type == WebSocketRequestObject::TYPE_UNSUBSCRIBE) {
        Poco::URI event = request.getEvent();
        event.setRawQuery("");
        request.setEvent(event);
        if (subscriptionHandler->removeSubscription(payload.webSocketProxy, request) > 0) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_INFORMATION, "Subscription removed: " + describe(payload, request));
            answer(payload, WebSocketResponseObject(request));
        } else {
            SFW_SERVICE_LOG(Poco::Message::PRIO_INFORMATION,
                            "Unable to remove subscription (not found): " + describe(payload, request));
            answer(payload, WebSocketResponseObject(request, WebSocketResponseObject::unableToUnsubscribe, ""));
        }
    } else {
        SFW_SERVICE_LOG(Poco::Message::PRIO_INFORMATION, "Bad data received: " + describe(payload, request));
        answer(payload, WebSocketResponseObject(request, WebSocketResponseObject::badData, ""));
    }
}

SubscriptionObjectPtr WebSocketGenericRequestProcessor::subscribe(const Net::WebsocketDataEventPayload& payload,
                                                                  WebSocketRequestObject& request)
{
    if (!subscriptionHandler->hasValidSubscriptionExpansionLevel(request)) {
        answer(payload,
               WebSocketResponseObject(request, WebSocketResponseObject::invalideSubscriptionExpansionLevel, ""));
        return {};
    }
    Net::WebSocketProxy connection = payload.webSocketProxy;
    auto subscription = subscriptionHandler->addSubscription(connection, request);
    if (subscription.isNull() || subscription->isCanceled()) {
        const auto code = subscription.isNull() ? SubscriptionError::syntax_error
                                                : subscription->result().getSubscriptionError();
        const std::string message = subscription.isNull() ? std::string("Bad subscription.")
                                                          : subscription->result().getErrorMsg();
        SFW_SERVICE_LOG(Poco::Message::PRIO_INFORMATION,
                        "Unable to add subscription: " + describe(payload, request) + " (" + message + ")");
        answer(payload, WebSocketResponseObject(request, static_cast<Poco::UInt16>(code), message));
        return {};
    }
    SFW_SERVICE_LOG(Poco::Message::PRIO_INFORMATION, "New subscription: " + describe(payload, request));
    subscription->registerDataSource(*delegateFactory->getSource());
    return subscription;
}

void WebSocketGenericRequestProcessor::deliverFirstData(const SubscriptionObjectPtr& subscription)
{
    post([this, target = SubscriptionObjectPtr(subscription)]() mutable {
        target->initialUpdate();
        subscriptionHandler->handleAutoSubscribe(*target);
    });
}

void WebSocketGenericRequestProcessor::post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        if (m_stopping) {
            return;
        }
        m_work.push_back(std::move(work));
    }
    m_workReady.notify_one();
}

void WebSocketGenericRequestProcessor::runWorker()
{
    while (true) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(m_workMutex);
            m_workReady.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            if (m_stopping) {
                return;
            }
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        try {
            work();
        } catch (const std::exception& e) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, std::string("First data of a subscription failed: ") + e.what());
        }
    }
}

}  // namespace Service
}  // namespace Wexa
