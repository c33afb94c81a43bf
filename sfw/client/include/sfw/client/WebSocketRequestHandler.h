#pragma once

// One client websocket with a thread of its own. The connection manager of
// libsfw_comm reads and writes the socket; the client library routes each
// received JSON object and the close of this websocket here, and the thread
// raises them to the subscribers in arrival order. Requests are rendered as
// compact JSON on the thread and handed to the manager's send queue (one
// masked text frame with FIN), so no caller ever waits for a peer that does
// not read.

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Websocket/WebSocketProxy.h"

namespace Wexa::Command {
class WebSocketRequestObject;
}

namespace Wexa::Client {

class ClientLib;

class WebSocketRequestHandler {
public:
    using Ptr = Poco::SharedPtr<WebSocketRequestHandler>;
    // How long shutdown() waits for the thread.
    static constexpr std::chrono::milliseconds joinWait{1000};
    // Received frames queued for the thread, in bytes (each frame costs at
    // least the manager's frame overhead) and in frames. At either bound the
    // connection manager reads nothing more from this websocket until the
    // thread has worked the queue down to half of both; no other websocket
    // of the process waits meanwhile (frames the manager had read already
    // are still queued, nothing is dropped).
    static constexpr std::size_t maxQueuedDataBytes = 4 * 1024 * 1024;
    static constexpr std::size_t maxQueuedDataFrames = 16384;
    // Requests queued for the thread; past either bound the websocket is
    // shut down, as the manager does with a send queue that is full.
    static constexpr std::size_t maxQueuedRequestBytes = 4 * 1024 * 1024;
    static constexpr std::size_t maxQueuedRequests = 16384;

    Poco::BasicEvent<const Wexa::Net::WebsocketDataEventPayload, Poco::FastMutex> SocketDataAvailable;
    Poco::BasicEvent<const Wexa::Net::WebsocketEventPayload, Poco::FastMutex> SocketClosed;

    // `proxy` is what the connection manager's addConnection returned.
    explicit WebSocketRequestHandler(const Wexa::Net::WebSocketProxy& proxy);
    virtual ~WebSocketRequestHandler();
    WebSocketRequestHandler(const WebSocketRequestHandler&) = delete;
    WebSocketRequestHandler& operator=(const WebSocketRequestHandler&) = delete;

    void operator<<(const Wexa::Command::WebSocketRequestObject& request);
    // Stops the thread (waiting at most joinWait) and closes the websocket
    // once, holding no lock while it closes; true when the thread has
    // finished.
    bool shutdown();
    Poco::Net::SocketAddress address() const;
    Poco::Net::SocketAddress peerAddress() const;
    Poco::Mutex& getSocketMutex() { return _socketMutex; }
    // Whether this handler still holds `socket`.
    bool holds(const Poco::Net::WebSocket& socket) const;

private:
    friend class ClientLib;
    struct WebsocketNotification;

    void enqueueSocketData(const Wexa::Net::WebsocketDataEventPayload& payload);
    void socketClosedHandler(const Wexa::Net::WebsocketEventPayload& payload);
    // False: a request found the queue full (nothing was queued).
    bool push(std::unique_ptr<WebsocketNotification> notification);
    void run();

    std::optional<Wexa::Net::WebSocketProxy> _proxy; // under _socketMutex
    // The socket's identity, fixed at construction, so that finding a
    // handler by its socket takes no lock of the handler.
    const Poco::Net::SocketImpl* const _socketImpl;
    std::atomic<bool> _closed{false};
    mutable Poco::Mutex _socketMutex;                // recursive
    std::mutex _queueMutex;
    std::condition_variable _queueChanged;
    // Under _queueMutex.
    std::size_t _queuedDataBytes = 0;
    std::size_t _queuedDataFrames = 0;
    std::size_t _queuedRequestBytes = 0;
    std::size_t _queuedRequests = 0;
    bool _readingHeld = false;
    std::deque<std::unique_ptr<WebsocketNotification>> _queue;
    bool _disposing = false; // under _queueMutex
    bool _finishedThread = false;
    std::thread _threadObject;
};

} // namespace Wexa::Client
