#pragma once

// The handle of one websocket and the websocket events. A proxy keeps the
// websocket object alive; writing through it after the connection was
// removed queues nothing that is ever sent.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/SharedPtr.h>

namespace Wexa::Net {

class WebsocketConnectionManager;

// Whether the manager behind a proxy still exists. A proxy outlives its
// manager easily (a subscription, a queued job): the manager ends its
// lifetime as it goes, after every write under way has returned, and a
// write through a proxy after that reaches nothing.
class ProxyManagerLifetime {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        std::size_t uses = 0;
        bool ended = false;
    };
    ProxyManagerLifetime() : m_state(std::make_shared<State>()) {}
    ~ProxyManagerLifetime(); // waits for the uses under way, then ends
    ProxyManagerLifetime(const ProxyManagerLifetime&) = delete;
    ProxyManagerLifetime& operator=(const ProxyManagerLifetime&) = delete;
    std::shared_ptr<State> state() const { return m_state; }

private:
    const std::shared_ptr<State> m_state;
};

class WebSocketProxy {
public:
    // `peer`: who holds the websocket's places (ClientConnectionInformation::
    // peerIdentity); empty: its peer's address.
    WebSocketProxy(const Poco::SharedPtr<Poco::Net::WebSocket>& webSocket, WebsocketConnectionManager* manager,
                   const std::string& peer = std::string());
    WebSocketProxy(const WebSocketProxy& other) = default;
    ~WebSocketProxy() = default;

    Poco::Net::SocketAddress address() const { return m_address; }
    Poco::Net::SocketAddress peerAddress() const { return m_peerAddress; }
    // Who holds this websocket's places in the tables all clients share:
    // a local client the host identified by its user (and process), a
    // program of this host at another of its addresses by the user the
    // kernel named, any other by its address.
    const std::string& peer() const { return m_peer; }

    // One text frame, queued; Poco::NullPointerException without websocket.
    void write(const std::string& text) const;
    // Closes the connection from this side.
    void shutdown();
    // While held the manager reads nothing more from this websocket.
    void holdReading(bool held) const;

    bool operator<(const WebSocketProxy& other) const { return webSocket.get() < other.webSocket.get(); }
    bool operator==(const WebSocketProxy& other) const { return webSocket.get() == other.webSocket.get(); }
    bool operator==(const Poco::Net::WebSocket& other) const;

    const Poco::SharedPtr<Poco::Net::WebSocket> webSocket;
    WebsocketConnectionManager* const manager;

private:
    Poco::Net::SocketAddress m_address;
    Poco::Net::SocketAddress m_peerAddress;
    std::string m_peer;
    // Shared by every proxy of the manager; empty without a manager.
    std::shared_ptr<ProxyManagerLifetime::State> m_managerLifetime;
};

struct WebsocketEventPayload {
    WebsocketEventPayload(const WebSocketProxy& proxy, const std::string& reason = std::string())
        : webSocketProxy(proxy), Reason(reason)
    {
    }
    // Exists only while the event is raised: a subscriber that keeps the
    // connection copies the proxy.
    const WebSocketProxy& webSocketProxy;
    const std::string Reason; // "normal shutdown", "cycle timeout", "PONG timeout", "protocol error" or empty
};

struct WebsocketDataEventPayload : WebsocketEventPayload {
    explicit WebsocketDataEventPayload(const WebSocketProxy& proxy) : WebsocketEventPayload(proxy) {}
    WebsocketDataEventPayload(const WebSocketProxy& proxy, const std::string& reason)
        : WebsocketEventPayload(proxy, reason)
    {
    }
    std::string data;
    int flags = 0; // FIN bit 0x80 and the opcode, as received
};

class IWebsocketDataEventDispatcher {
public:
    virtual ~IWebsocketDataEventDispatcher() = default;
    Poco::BasicEvent<const WebsocketDataEventPayload, Poco::FastMutex> DataAvailable;
};

} // namespace Wexa::Net
