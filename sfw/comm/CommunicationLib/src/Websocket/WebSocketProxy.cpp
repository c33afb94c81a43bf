/*
 * Gives subscribers a handle to one websocket whose calls go through the connection manager, and
 * keeps those calls from reaching a manager that has been destroyed. The proxy and the manager
 * share a small state with a mutex, a count of running calls and an end flag. Each forwarding call
 * counts itself in for its duration; the manager's side waits for the count to reach zero and then
 * sets the flag, after which calls do nothing.
 */
#include "Websocket/WebSocketProxy.h"

#include <exception>

#include <Poco/Exception.h>

#include "CommLog.h"
#include "Websocket/WebsocketConnectionManager.h"

namespace Wexa::Net {

namespace {

// Holds a use of the manager for one call; false when it is gone.
class ManagerUse {
public:
    // Keeps a bare pointer, so the shared_ptr passed in has to outlive this object.
    explicit ManagerUse(const std::shared_ptr<ProxyManagerLifetime::State>& state) : m_state(state.get())
    {
        if (m_state == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // Flag and count are handled under one lock: a call is either counted before the end, and
        // waited for, or sees the flag and stays out.
        if (m_state->ended) {
            m_state = nullptr;
        } else {
            ++m_state->uses;
        }
    }
    ~ManagerUse()
    {
        if (m_state == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (--m_state->uses == 0) {
            m_state->idle.notify_all();
        }
    }
    ManagerUse(const ManagerUse&) = delete;
    ManagerUse& operator=(const ManagerUse&) = delete;
    explicit operator bool() const { return m_state != nullptr; }

private:
    ProxyManagerLifetime::State* m_state;
};

} // namespace

// Must not run on a thread that is inside a ManagerUse of the same state: it would wait for its
// own call to end.
ProxyManagerLifetime::~ProxyManagerLifetime()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->idle.wait(lock, [this] { return m_state->uses == 0; });
    m_state->ended = true;
}

// Without a manager the state is null, and the forwarding calls have no effect. If reading the
// addresses fails, the proxy is still built, with whatever was set by then.
WebSocketProxy::WebSocketProxy(const Poco::SharedPtr<Poco::Net::WebSocket>& ws, WebsocketConnectionManager* mgr,
                               const std::string& peer)
    : webSocket(ws), manager(mgr), m_peer(peer),
      m_managerLifetime(mgr != nullptr ? mgr->proxyLifetime.state() : nullptr)
{
    if (webSocket.isNull()) {
        return;
    }
    try {
        m_address = webSocket->address();
        m_peerAddress = webSocket->peerAddress();
        if (m_peer.empty()) {
            m_peer = m_peerAddress.host().toString();
        }
    } catch (const Poco::Exception& e) {
        // The peer went before its addresses were read.
        SFW_COMM_DEBUG("WebSocketProxy"
                       << " failed to initialize members due to " << e.what());
    } catch (...) {
        SFW_COMM_DEBUG("WebSocketProxy"
                       << " failed to initialize members due to unknown exception");
    }
}

void WebSocketProxy::write(const std::string& text) const
{
    if (webSocket.isNull()) {
        throw Poco::NullPointerException("WebSocketProxy::write without websocket");
    }
    // The use lives until the end of the if statement, so the manager stays alive for the whole
    // call. With the manager gone, the text is dropped silently.
    if (const ManagerUse use{m_managerLifetime}) {
        manager->sendMessage(*webSocket, text);
    }
}

void WebSocketProxy::shutdown()
{
    if (const ManagerUse use{m_managerLifetime}) {
        // No null check is needed here: shutdownConnection returns false for a proxy without a
        // websocket.
        manager->shutdownConnection(*this);
    }
}

void WebSocketProxy::holdReading(bool held) const
{
    if (webSocket.isNull()) {
        return;
    }
    if (const ManagerUse use{m_managerLifetime}) {
        manager->holdReading(*webSocket, held);
    }
}

bool WebSocketProxy::operator==(const Poco::Net::WebSocket& other) const
{
    if (webSocket.isNull()) {
        throw Poco::NullPointerException("WebSocketProxy compared without websocket");
    }
    // Compares the underlying socket, which is also the manager's map key, so two WebSocket
    // objects sharing one socket count as equal.
    return webSocket->impl() == other.impl();
}

} // namespace Wexa::Net
