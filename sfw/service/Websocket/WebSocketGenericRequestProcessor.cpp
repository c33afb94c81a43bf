#include "sfw/service/WebSocketGenericRequestProcessor.h"

#include "ServiceLog.h"
#include "sfw/rest/Command/WebSocketRequestObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"

#include <Poco/URI.h>

#include <algorithm>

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

// A closed connection's record stays this long, so that its messages the
// delivery thread still had are dropped instead of subscribing a
// connection that is gone.
constexpr auto CLOSED_LANE_KEPT = std::chrono::seconds(30);

}  // namespace

WebSocketGenericRequestProcessor::WebSocketGenericRequestProcessor(
    SubscriptionManager* manager, const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory, unsigned workers)
    : WebSocketGenericRequestProcessor(manager, factory, workers, Limits())
{
}

WebSocketGenericRequestProcessor::WebSocketGenericRequestProcessor(
    SubscriptionManager* manager, const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory, unsigned workers,
    const Limits& limits)
    : subscriptionHandler(manager), delegateFactory(factory), m_limits(limits)
{
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
        m_workers.emplace_back([this] { runWorker(); });
    }
}

WebSocketGenericRequestProcessor::~WebSocketGenericRequestProcessor()
{
    stop();
}

void WebSocketGenericRequestProcessor::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        m_stopping = true;
        m_ready.clear();
        for (auto& lane : m_lanes) {
            lane.second.messages.clear();
            lane.second.bytes = 0;
        }
        m_queuedBytes = 0;
        m_queuedMessages = 0;
    }
    m_workReady.notify_all();
    for (auto& worker : m_workers) {
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
            worker.join();
        }
    }
}

std::size_t WebSocketGenericRequestProcessor::queuedMessages() const
{
    std::lock_guard<std::mutex> lock(m_workMutex);
    return m_queuedMessages;
}

void WebSocketGenericRequestProcessor::webSocketRequestReceived(const Net::WebsocketDataEventPayload& payload)
{
    SFW_SERVICE_LOG(Poco::Message::PRIO_TRACE, "New Data from " + payload.webSocketProxy.peerAddress().toString() +
                                                   " to " + payload.webSocketProxy.address().toString());
    Message message;
    if (payload.data.size() > subscriptionHandler->limits().maxRequestBytes) {
        message.tooLong = payload.data.size();
    } else {
        message.text = payload.data;
    }
    const std::size_t size = message.text.size();
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        if (m_stopping) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        forgetClosedLanes(now);
        Lane& lane = m_lanes[payload.webSocketProxy];
        if (lane.closed) {
            return;  // delivered after its connection went
        }
        if (lane.messages.size() >= m_limits.messagesPerConnection ||
            lane.bytes + size > m_limits.bytesPerConnection || m_queuedBytes + size > m_limits.bytesTotal) {
            refused = true;
        } else {
            lane.messages.push_back(std::move(message));
            lane.bytes += size;
            m_queuedBytes += size;
            ++m_queuedMessages;
            if (!lane.running && lane.messages.size() == 1) {
                m_ready.push_back(payload.webSocketProxy);
            }
        }
        if (!refused) {
            m_workReady.notify_one();
        } else if (!lane.running && lane.messages.empty()) {
            m_lanes.erase(payload.webSocketProxy);
        }
    }
    if (refused) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_WARNING, "Too many requests pending from " +
                                                         payload.webSocketProxy.peerAddress().toString() +
                                                         "; request dropped");
        answer(payload, WebSocketResponseObject(WebSocketRequestObject(std::string()), 503, "Too many requests pending."));
    }
}

void WebSocketGenericRequestProcessor::forgetClosedLanes(std::chrono::steady_clock::time_point now)
{
    for (auto it = m_lanes.begin(); it != m_lanes.end();) {
        const Lane& lane = it->second;
        if (lane.closed && !lane.running && now - lane.closedAt > CLOSED_LANE_KEPT) {
            it = m_lanes.erase(it);
        } else {
            ++it;
        }
    }
}

void WebSocketGenericRequestProcessor::connectionClosed(const Net::WebSocketProxy& connection)
{
    std::lock_guard<std::mutex> lock(m_workMutex);
    Lane& lane = m_lanes[connection];
    lane.closed = true;
    lane.closedAt = std::chrono::steady_clock::now();
    m_queuedBytes -= lane.bytes;
    m_queuedMessages -= lane.messages.size();
    lane.messages.clear();
    lane.bytes = 0;
    // A ready entry of the lane finds it empty and is skipped.
}

bool WebSocketGenericRequestProcessor::isClosed(const Net::WebSocketProxy& connection)
{
    std::lock_guard<std::mutex> lock(m_workMutex);
    const auto lane = m_lanes.find(connection);
    return lane != m_lanes.end() && lane->second.closed;
}

void WebSocketGenericRequestProcessor::runWorker()
{
    std::unique_lock<std::mutex> lock(m_workMutex);
    while (true) {
        m_workReady.wait(lock, [this] { return m_stopping || !m_ready.empty(); });
        if (m_stopping) {
            return;
        }
        const Net::WebSocketProxy connection = m_ready.front();
        m_ready.pop_front();
        const auto found = m_lanes.find(connection);
        if (found == m_lanes.end() || found->second.running || found->second.messages.empty()) {
            continue;
        }
        const Message message = std::move(found->second.messages.front());
        found->second.messages.pop_front();
        found->second.bytes -= message.text.size();
        m_queuedBytes -= message.text.size();
        --m_queuedMessages;
        found->second.running = true;
        lock.unlock();
        try {
            handle(connection, message);
        } catch (const Poco::Exception& e) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, "Websocket request failed: " + e.displayText());
        } catch (const std::exception& e) {
            SFW_SERVICE_LOG(Poco::Message::PRIO_ERROR, std::string("Websocket request failed: ") + e.what());
        }
        lock.lock();
        // The lane may have been closed meanwhile, never erased while running.
        Lane& lane = m_lanes.at(connection);
        lane.running = false;
        if (!lane.messages.empty()) {
            m_ready.push_back(connection);
            m_workReady.notify_one();
        } else if (!lane.closed) {
            m_lanes.erase(connection);
        }
    }
}

void WebSocketGenericRequestProcessor::handle(const Net::WebSocketProxy& connection, const Message& message)
{
    const Net::WebsocketDataEventPayload payload(connection);
    if (message.tooLong != 0) {
        // Neither kept nor parsed: what a subscription keeps of it must
        // stay small.
        SFW_SERVICE_LOG(Poco::Message::PRIO_INFORMATION,
                        "Message too long from " + connection.peerAddress().toString() + ": " +
                            std::to_string(message.tooLong) + " bytes");
        answer(payload, WebSocketResponseObject(WebSocketRequestObject(std::string()), 400, "Message too long."));
        return;
    }
    WebSocketRequestObject request(message.text);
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
        firstData(connection, subscription);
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

void WebSocketGenericRequestProcessor::firstData(const Net::WebSocketProxy& connection,
                                                 const SubscriptionObjectPtr& subscription)
{
    if (isClosed(connection)) {
        // Closed while this message was handled: its subscriptions may have
        // been removed before this one was added.
        subscriptionHandler->removeAllSubscriptions(connection);
        return;
    }
    SubscriptionObjectPtr target = subscription;
    target->initialUpdate();
    subscriptionHandler->handleAutoSubscribe(*target);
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

}  // namespace Service
}  // namespace Wexa
