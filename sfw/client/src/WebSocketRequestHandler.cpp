/*
 * Runs one thread per websocket that works through a single queue: requests are written to the
 * socket, while received frames and the close are raised as events, in the order queued. push
 * keeps the queue bounded by pausing the socket for received data and by refusing requests.
 * _queueMutex guards the queue, its counters and _disposing, and _socketMutex guards _proxy; code
 * that holds both takes _socketMutex first. shutdown ends the thread, dropping what is still
 * queued, and closes the socket.
 */
#include "sfw/client/WebSocketRequestHandler.h"

#include "ClientLog.h"

#include "sfw/rest/Command/WebSocketRequestObject.h"

#include "Websocket/WebsocketConnectionManager.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Stringifier.h>

#include <sstream>

namespace Wexa::Client {

// One queue entry. _type tells which member is filled: _dataEventPayload for SocketEvent,
// _closeEventPayload for SocketClosedEvent, _request for Request. run dereferences the payloads
// unchecked, so they must be set before push.
struct WebSocketRequestHandler::WebsocketNotification {
    enum WebsocketNotificationType { SocketEvent = 0, Request = 1, SocketClosedEvent = 2 };

    explicit WebsocketNotification(WebsocketNotificationType type, const Wexa::Net::WebSocketProxy& proxy)
        : _type(type), _proxy(proxy)
    {
    }

    WebsocketNotificationType _type;
    // The payloads refer to this copy, which keeps the connection alive.
    Wexa::Net::WebSocketProxy _proxy;
    // Because the payloads refer to _proxy in the same object, entries are queued by unique_ptr:
    // the pointer moves and the object keeps its address.
    std::optional<Wexa::Net::WebsocketDataEventPayload> _dataEventPayload;
    std::optional<Wexa::Net::WebsocketEventPayload> _closeEventPayload;
    std::string _request; // compact JSON of the request
};

WebSocketRequestHandler::WebSocketRequestHandler(const Wexa::Net::WebSocketProxy& proxy)
    : _proxy(proxy), _socketImpl(proxy.webSocket.isNull() ? nullptr : proxy.webSocket->impl())
{
    _threadObject = std::thread([this] { run(); });
}

WebSocketRequestHandler::~WebSocketRequestHandler()
{
    shutdown();
    // Told to end, the thread finishes the notification it is raising (its
    // subscribers only queue for the application) and drops the rest.
    if (_threadObject.joinable()) {
        _threadObject.join();
    }
}

namespace {

// The overhead makes even an empty frame count towards the byte bound. push adds this cost and run
// subtracts it, so the text must not change while queued.
std::size_t costOf(const std::string& bytes) { return bytes.size() + Wexa::Net::WebsocketConnectionManager::frameOverheadBytes; }

} // namespace

// Returns false only for a request that exceeds a bound. During disposal the entry is dropped with
// true, so that operator<< does not take it for a full queue.
bool WebSocketRequestHandler::push(std::unique_ptr<WebsocketNotification> notification)
{
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        if (_disposing) {
            return true;
        }
        if (notification->_dataEventPayload) {
            // Never waits: the caller is the connection manager's one worker,
            // which every websocket of the process shares. Past the bound the
            // manager stops reading this socket instead (under this lock, so
            // that a hold and its release keep their order).
            _queuedDataBytes += costOf(notification->_dataEventPayload->data);
            ++_queuedDataFrames;
            // The frame that reaches the bound is still queued; only further reading stops.
            // _readingHeld makes sure that the hold is requested once.
            if (!_readingHeld && (_queuedDataBytes >= maxQueuedDataBytes || _queuedDataFrames >= maxQueuedDataFrames)) {
                _readingHeld = true;
                notification->_proxy.holdReading(true);
            }
        } else if (notification->_type == WebsocketNotification::Request) {
            const std::size_t cost = costOf(notification->_request);
            // Tested before adding, so the total may reach a bound exactly but not pass it. A
            // single request costing more than the byte bound is refused even on an empty queue.
            if (_queuedRequestBytes + cost > maxQueuedRequestBytes || _queuedRequests + 1 > maxQueuedRequests) {
                return false;
            }
            _queuedRequestBytes += cost;
            ++_queuedRequests;
        }
        _queue.push_back(std::move(notification));
    }
    _queueChanged.notify_one();
    return true;
}

void WebSocketRequestHandler::operator<<(const Wexa::Command::WebSocketRequestObject& request)
{
    Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
    if (!_proxy || request.getJson() == nullptr) {
        return;
    }
    auto notification = std::make_unique<WebsocketNotification>(WebsocketNotification::Request, *_proxy);
    std::ostringstream text;
    Poco::JSON::Stringifier::condense(*request.getJson(), text);
    notification->_request = text.str();
    if (!push(std::move(notification))) {
        SFW_CLIENT_ERROR("Request queue of websocket " << _proxy->peerAddress().toString()
                                                       << " is full; the websocket is shut down.");
        _proxy->shutdown();
    }
}

void WebSocketRequestHandler::enqueueSocketData(const Wexa::Net::WebsocketDataEventPayload& payload)
{
    auto notification = std::make_unique<WebsocketNotification>(WebsocketNotification::SocketEvent,
                                                                payload.webSocketProxy);
    // Built on the entry's own proxy and filled with copies, since the caller's payload need not
    // outlive this call.
    notification->_dataEventPayload.emplace(notification->_proxy, payload.Reason);
    notification->_dataEventPayload->data = payload.data;
    notification->_dataEventPayload->flags = payload.flags;
    push(std::move(notification));
}

// The close takes the same queue as the data, so subscribers see it after the frames queued before
// it. It counts towards no bound.
void WebSocketRequestHandler::socketClosedHandler(const Wexa::Net::WebsocketEventPayload& payload)
{
    auto notification = std::make_unique<WebsocketNotification>(WebsocketNotification::SocketClosedEvent,
                                                                payload.webSocketProxy);
    notification->_closeEventPayload.emplace(notification->_proxy, payload.Reason);
    push(std::move(notification));
}

void WebSocketRequestHandler::run()
{
    for (;;) {
        std::unique_ptr<WebsocketNotification> notification;
        {
            std::unique_lock<std::mutex> lock(_queueMutex);
            // Woken by the next frame, request or close, or by the shutdown.
            _queueChanged.wait(lock, [this] { return _disposing || !_queue.empty(); });
            if (_disposing) {
                // What is still queued is dropped unprocessed.
                _queue.clear();
                _queuedDataBytes = 0;
                _queuedDataFrames = 0;
                _queuedRequestBytes = 0;
                _queuedRequests = 0;
                _finishedThread = true;
                _queueChanged.notify_all();
                return;
            }
            notification = std::move(_queue.front());
            _queue.pop_front();
            if (notification->_dataEventPayload) {
                _queuedDataBytes -= costOf(notification->_dataEventPayload->data);
                --_queuedDataFrames;
                // Reading resumes only when both counters are down to half, so that it does not
                // toggle with each frame. Were the frame bound 8, the eighth frame would hold
                // reading and it would resume with 4 left.
                if (_readingHeld && _queuedDataBytes <= maxQueuedDataBytes / 2 &&
                    _queuedDataFrames <= maxQueuedDataFrames / 2) {
                    _readingHeld = false;
                    notification->_proxy.holdReading(false);
                }
            } else if (notification->_type == WebsocketNotification::Request) {
                _queuedRequestBytes -= costOf(notification->_request);
                --_queuedRequests;
            }
        }
        try {
            switch (notification->_type) {
            case WebsocketNotification::Request: {
                Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
                // shutdown resets _proxy even if its wait for this thread timed out, so it can be
                // gone by now.
                if (_proxy) {
                    _proxy->write(notification->_request);
                }
                break;
            }
            case WebsocketNotification::SocketEvent: SocketDataAvailable.notify(this, *notification->_dataEventPayload); break;
            case WebsocketNotification::SocketClosedEvent: SocketClosed.notify(this, *notification->_closeEventPayload); break;
            }
        } catch (const Poco::Exception& e) {
            SFW_CLIENT_WARNING("void Wexa::Client::WebSocketRequestHandler::run(): A socket is may going down. Exp: "
                               << e.displayText());
        } catch (...) {
        }
    }
}

// Returns whether the thread has finished. The first call waits up to joinWait and closes the
// socket; a later one just reports the current state. Called by a subscriber on the handler's own
// thread, the first call waits the full time and returns false, as run cannot finish meanwhile.
bool WebSocketRequestHandler::shutdown()
{
    std::optional<Wexa::Net::WebSocketProxy> proxy;
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(_queueMutex);
        if (!_disposing) {
            _disposing = true;
            _queueChanged.notify_all();
            _queueChanged.wait_for(lock, joinWait, [this] { return _finishedThread; });
            // Released before _socketMutex is taken, because operator<< locks the two in the
            // opposite order and both threads could otherwise block each other.
            lock.unlock();
            Poco::ScopedLock<Poco::Mutex> socketLock(_socketMutex);
            if (_proxy) {
                proxy.emplace(*_proxy);
                _proxy.reset();
            }
            _closed = true;
            lock.lock();
        }
        finished = _finishedThread;
    }
    // Closed with no lock of ours held, as every call out. The manager only
    // takes the request here; its reactor closes the socket, and its worker
    // raises the close later, behind the websocket's last frame, into the
    // client library, which takes its connection list's lock and, after it,
    // our queue's.
    if (proxy) {
        try {
            proxy->shutdown();
        } catch (const Poco::Exception& e) {
            SFW_CLIENT_WARNING("bool Wexa::Client::WebSocketRequestHandler::shutdown(): " << e.displayText());
        } catch (...) {
        }
    }
    return finished;
}

// After shutdown there is no proxy left, and a default-constructed address is returned.
Poco::Net::SocketAddress WebSocketRequestHandler::address() const
{
    Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
    return _proxy ? _proxy->address() : Poco::Net::SocketAddress();
}

Poco::Net::SocketAddress WebSocketRequestHandler::peerAddress() const
{
    Poco::ScopedLock<Poco::Mutex> lock(_socketMutex);
    return _proxy ? _proxy->peerAddress() : Poco::Net::SocketAddress();
}

// Compares the identity of the socket implementation, not addresses. A closed handler matches
// nothing, since a later socket's implementation could be placed at the same memory address.
bool WebSocketRequestHandler::holds(const Poco::Net::WebSocket& socket) const
{
    return !_closed && _socketImpl != nullptr && _socketImpl == socket.impl();
}

} // namespace Wexa::Client
