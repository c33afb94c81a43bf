/*
 * Queues websocket messages in one lane per connection and works them off on a pool of threads, so
 * that one connection's messages are handled in order while others proceed beside them. The
 * receiving call stores the message and puts the connection in the ready queue; a worker takes it,
 * parses it and adds or removes a subscription through the manager. Lanes, ready queue, totals and
 * stop flag share m_workMutex, which is released while a message is handled. A closed connection
 * leaves a marked lane that turns late messages away until a sweep finds nobody else holding the
 * websocket.
 */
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

// Writes on the calling thread, so call it without m_workMutex. If the write throws on a worker,
// runWorker() logs it and goes on.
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
    : WebSocketGenericRequestProcessor(manager, factory, workers, Limits())
{
}

WebSocketGenericRequestProcessor::WebSocketGenericRequestProcessor(
    SubscriptionManager* manager, const Poco::SharedPtr<ISubscriptionDelegateFactory>& factory, unsigned workers,
    const Limits& limits)
    : subscriptionHandler(manager), delegateFactory(factory), m_limits(limits)
{
    // Zero workers still gives one thread; without it queued messages would never be handled.
    for (unsigned i = 0; i < std::max(1u, workers); ++i) {
        m_workers.emplace_back([this] { runWorker(); });
        // Kept apart from the threads because a joined std::thread no longer reports its id.
        // runsOnWorker() thus still knows the workers after stop().
        m_workerIds.push_back(m_workers.back().get_id());
    }
}

bool WebSocketGenericRequestProcessor::runsOnWorker() const
{
    return std::find(m_workerIds.begin(), m_workerIds.end(), std::this_thread::get_id()) != m_workerIds.end();
}

// Must not run on a worker: stop() leaves out the calling thread, and destroying a std::thread
// that is still joinable terminates the process.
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
        // The lanes themselves stay. A worker still busy with a message looks its lane up with
        // at() afterwards, which would throw if it were erased.
        for (auto& lane : m_lanes) {
            lane.second.messages.clear();
            lane.second.bytes = 0;
        }
        m_queuedBytes = 0;
        m_queuedMessages = 0;
    }
    m_workReady.notify_all();
    // Each worker ends once the message it handles is answered; the lock is
    // not held, so a handler that reaches back in is refused, not waited for.
    for (auto& worker : m_workers) {
        // A worker that stops the processor from inside a handler cannot join itself. It leaves
        // its loop after the handler returns and stays joinable for a later stop() from another
        // thread.
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
            worker.join();
        }
    }
}

// Counts waiting messages; one that a worker has taken is no longer included.
std::size_t WebSocketGenericRequestProcessor::queuedMessages() const
{
    std::lock_guard<std::mutex> lock(m_workMutex);
    return m_queuedMessages;
}

// Includes closed connections whose marks have not been swept yet.
std::size_t WebSocketGenericRequestProcessor::trackedConnections() const
{
    std::lock_guard<std::mutex> lock(m_workMutex);
    return m_lanes.size();
}

void WebSocketGenericRequestProcessor::webSocketRequestReceived(const Net::WebsocketDataEventPayload& payload)
{
    SFW_SERVICE_LOG(Poco::Message::PRIO_TRACE, "New Data from " + payload.webSocketProxy.peerAddress().toString() +
                                                   " to " + payload.webSocketProxy.address().toString());
    Message message;
    // Only the length of an overlong message is kept. With a limit of 1000, a message of 1500
    // bytes has tooLong 1500 and empty text: it takes a place in the lane but adds no bytes, and
    // handle() answers it in its turn.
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
        const auto found = m_lanes.find(payload.webSocketProxy);
        if (found != m_lanes.end() && found->second.closed) {
            return;  // delivered after its connection went
        }
        Lane& lane = found != m_lanes.end() ? found->second : m_lanes[payload.webSocketProxy];
        // Counts what is waiting, without the message being handled. With 80 bytes queued and a
        // limit of 100 per connection, 20 more are accepted and 21 are refused.
        if (lane.messages.size() >= m_limits.messagesPerConnection ||
            lane.bytes + size > m_limits.bytesPerConnection || m_queuedBytes + size > m_limits.bytesTotal) {
            refused = true;
        } else {
            lane.messages.push_back(std::move(message));
            lane.bytes += size;
            m_queuedBytes += size;
            ++m_queuedMessages;
            // A connection becomes ready when its idle, empty lane gets a message. Later messages
            // add no second entry, and while a worker has the lane that worker puts it back
            // itself. Otherwise two workers could handle one connection at once and mix up the
            // order.
            if (!lane.running && lane.messages.size() == 1) {
                m_ready.push_back(payload.webSocketProxy);
            }
        }
        if (!refused) {
            m_workReady.notify_one();
        } else if (!lane.running && lane.messages.empty()) {
            // The lane may have been created just for this refused message, for instance when the
            // total is used up; nothing else would remove it.
            m_lanes.erase(payload.webSocketProxy);
        }
    }
    if (refused) {
        SFW_SERVICE_LOG(Poco::Message::PRIO_WARNING, "Too many requests pending from " +
                                                         payload.webSocketProxy.peerAddress().toString() +
                                                         "; request dropped");
        // Sent on the delivering thread after the lock is released, so a slow peer does not hold
        // up the workers. The refused text is not parsed, hence the empty request.
        answer(payload, WebSocketResponseObject(WebSocketRequestObject(std::string()), 503, "Too many requests pending."));
    }
}

// The caller must hold m_workMutex and let the returned connections go after releasing it.
std::vector<Net::WebSocketProxy> WebSocketGenericRequestProcessor::forgetClosedLanes()
{
    m_lastSweep = std::chrono::steady_clock::now();
    std::vector<Net::WebSocketProxy> gone;
    if (m_closedLanes == 0) {
        return gone;
    }
    for (auto it = m_lanes.begin(); it != m_lanes.end();) {
        const Lane& lane = it->second;
        // The key is then the websocket's last holder: the delivery thread
        // has nothing of it left, and nobody can make a copy to deliver.
        if (lane.closed && !lane.running && it->first.webSocket.referenceCount() <= 1) {
            // Copied before the erase, which would otherwise end the websocket here, under the
            // lock. A websocket that somebody else still holds has a count of 2 or more and waits
            // for a later sweep.
            gone.push_back(it->first);
            it = m_lanes.erase(it);
            --m_closedLanes;
        } else {
            ++it;
        }
    }
    return gone;
}

void WebSocketGenericRequestProcessor::connectionClosed(const Net::WebSocketProxy& connection)
{
    std::vector<Net::WebSocketProxy> gone;  // the websockets end after the lock
    {
        std::lock_guard<std::mutex> lock(m_workMutex);
        if (m_stopping) {
            return;
        }
        // The mark also when nothing is queued: the delivery thread may
        // still have a message of the connection.
        Lane& lane = m_lanes[connection];
        // A repeated close must not count twice, since the sweep subtracts one per erased lane.
        if (!lane.closed) {
            lane.closed = true;
            ++m_closedLanes;
        }
        m_queuedBytes -= lane.bytes;
        m_queuedMessages -= lane.messages.size();
        lane.messages.clear();
        lane.bytes = 0;
        // Its ready entries would find it empty; they hold the websocket too.
        std::deque<Net::WebSocketProxy> ready;
        for (const auto& entry : m_ready) {
            if (!(entry == connection)) {
                ready.push_back(entry);
            }
        }
        m_ready.swap(ready);
        // Marks of connections closed before this one are mostly free by now.
        gone = forgetClosedLanes();
    }
    // A worker waits for SWEEP_PERIOD only while marks are left.
    m_workReady.notify_one();
}

// False also when the connection has no lane. During handle() the answer is reliable, because a
// running lane is not erased.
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
        if (m_stopping) {
            return;
        }
        if (m_closedLanes > 0 && std::chrono::steady_clock::now() - m_lastSweep >= SWEEP_PERIOD) {
            auto gone = forgetClosedLanes();
            if (!gone.empty()) {
                // A websocket's end closes its socket: not under the lock.
                lock.unlock();
                gone.clear();
                lock.lock();
                // Messages, a close or the stop may have come while the lock was free, so
                // everything is looked at again.
                continue;
            }
        }
        if (m_ready.empty()) {
            // While marks of closed connections are left they are looked at
            // again after a period, also when no message comes.
            // Otherwise woken by a queued message, a close or the stop.
            if (m_closedLanes > 0) {
                m_workReady.wait_for(lock, SWEEP_PERIOD);
            } else {
                m_workReady.wait(lock);
            }
            continue;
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
        // Set before the lock is released: it keeps other workers off this lane and the sweep from
        // erasing it.
        found->second.running = true;
        lock.unlock();
        // An exception leaving the thread function would terminate the process, and the lane would
        // stay marked as running.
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
        // The connection goes to the back of the queue, so connections take turns. With one
        // worker, A1, A2, A3 and then B1 waiting are handled as A1, B1, A2, A3.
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
        // Null means that subscribe() has already sent the error.
        if (subscription.isNull()) {
            return;
        }
        // The confirmation is written before firstData() starts the initial update.
        answer(payload, WebSocketResponseObject(request));
        firstData(connection, subscription);
    } else if (type == WebSocketRequestObject::TYPE_DATA) {
        answer(payload, WebSocketResponseObject(request, 400,
                                                "The service registry can emit 'data' events but does not receive "
                                                "those."));
    } else if (type == WebSocketRequestObject::TYPE_UNSUBSCRIBE) {
        Poco::URI event = request.getEvent();
        // The query plays no part in finding the subscription: an unsubscribe for
        // "/example/counter?x=1" looks for "/example/counter".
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
    // Works together with the order in WebsocketSubsystem::onSocketClosed(), which marks the lane
    // first and removes the subscriptions afterwards. Either the mark is seen here, or it is set
    // later and the removal that follows it finds the subscription already added. Checking before
    // the subscription is added would leave a gap.
    if (isClosed(connection)) {
        // Closed while this message was handled: its subscriptions may have
        // been removed before this one was added.
        subscriptionHandler->removeAllSubscriptions(connection);
        return;
    }
    SubscriptionObjectPtr target = subscription;
    target->initialUpdate();
    subscriptionHandler->handleAutoSubscribe(target);
}

// On failure the error is answered here and null is returned; on success the caller still has to
// send the confirmation.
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
        // A null subscription carries no result to ask, so it is reported as a syntax error; a
        // canceled one supplies its own code and text.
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
