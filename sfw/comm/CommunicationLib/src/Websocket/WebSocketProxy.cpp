#include "Websocket/WebSocketProxy.h"

#include <exception>

#include <Poco/Exception.h>

#include "CommLog.h"
#include "Websocket/WebsocketConnectionManager.h"

namespace Wexa::Net {

WebSocketProxy::WebSocketProxy(const Poco::SharedPtr<Poco::Net::WebSocket>& ws, WebsocketConnectionManager* mgr)
    : webSocket(ws), manager(mgr)
{
    if (webSocket.isNull()) {
        return;
    }
    try {
        m_address = webSocket->address();
        m_peerAddress = webSocket->peerAddress();
    } catch (const Poco::Exception& e) {
        SFW_COMM_WARNING("WebSocketProxy" << " failed to initialize members due to " << e.what());
    } catch (...) {
        SFW_COMM_WARNING("WebSocketProxy" << " failed to initialize members due to unknown exception");
    }
}

void WebSocketProxy::write(const std::string& text) const
{
    if (webSocket.isNull()) {
        throw Poco::NullPointerException("WebSocketProxy::write without websocket");
    }
    if (manager != nullptr) {
        manager->sendMessage(*webSocket, text);
    }
}

void WebSocketProxy::shutdown()
{
    if (manager != nullptr) {
        manager->shutdownConnection(*this);
    }
}

bool WebSocketProxy::operator==(const Poco::Net::WebSocket& other) const
{
    if (webSocket.isNull()) {
        throw Poco::NullPointerException("WebSocketProxy compared without websocket");
    }
    return webSocket->impl() == other.impl();
}

} // namespace Wexa::Net
