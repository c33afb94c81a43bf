#pragma once

// How the client library reaches the application's thread: the application
// implements IMessageSyncInterface (a queue with a worker of its own) and
// the service handlers put the three messages below on it.
//
// A message never holds its handler as a bare pointer alone: it holds a
// shared CallbackAnchor that the handler closes in its destructor, so a
// message processed after its handler went does nothing, and a handler's
// destructor waits (bounded) for a message that is running inside it.

#include "sfw/util/Message/DataMessageBase.h"

#include <Poco/JSON/Object.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Websocket/WebSocketProxy.h"

namespace Wexa::Client {

class IMessageSyncInterface {
public:
    virtual ~IMessageSyncInterface() = default;
    // Takes the message over whatever the result: on false it will not be
    // processed, and the implementation releases it. On true processData()
    // and destroyData() run later on the application's thread, one message at
    // a time, and the message is released afterwards.
    virtual bool enqueueDataMessage(Wexa::Util::DataMessageBase* message) = 0;
};

// Liveness of a message target. enter() succeeds while the target lives;
// close() (from the target's destructor) refuses further calls and waits for
// running ones, except those on the closing thread itself (a target destroyed
// from inside its own calls, however deeply nested). A call that outlasts
// closeWait is logged and waited for all the same: the target's members are
// never freed under it.
class CallbackAnchor {
public:
    static constexpr std::chrono::milliseconds closeWait{5000};

    bool enter();
    void leave();
    // False when a call was still running after closeWait (it has ended
    // when close() returns).
    bool close();

private:
    std::mutex m_mutex;
    std::condition_variable m_left;
    bool m_closed = false;
    std::multiset<std::thread::id> m_running;  // one entry per running call
};

using CallbackAnchorPtr = std::shared_ptr<CallbackAnchor>;

class IWebSocketOpenedHandlerImpl {
public:
    virtual void WebSocketOpenedHandlerSync() = 0;

protected:
    ~IWebSocketOpenedHandlerImpl() = default;
};

class IWebSocketDataAvailableImpl {
public:
    virtual void WebSocketDataAvailableHandlerSync(const Poco::JSON::Object::Ptr& data) = 0;

protected:
    ~IWebSocketDataAvailableImpl() = default;
};

class IWebSocketClosedHandlerImpl {
public:
    virtual void WebSocketClosedHandlerSync(const Wexa::Net::WebsocketEventPayload& payload) = 0;

protected:
    ~IWebSocketClosedHandlerImpl() = default;
};

class WebSocketOpenedMessage : public Wexa::Util::DataMessageBase {
public:
    WebSocketOpenedMessage(CallbackAnchorPtr anchor, IWebSocketOpenedHandlerImpl* handler)
        : m_anchor(std::move(anchor)), m_handler(handler)
    {
    }
    void processData() override;

protected:
    ~WebSocketOpenedMessage() override = default;

private:
    CallbackAnchorPtr m_anchor;
    IWebSocketOpenedHandlerImpl* m_handler;
};

class WebSocketDataAvailableMessage : public Wexa::Util::DataMessageBase {
public:
    WebSocketDataAvailableMessage(CallbackAnchorPtr anchor, IWebSocketDataAvailableImpl* handler,
                                  const Poco::JSON::Object::Ptr& data)
        : m_anchor(std::move(anchor)), m_handler(handler), m_data(data)
    {
    }
    void processData() override;

protected:
    ~WebSocketDataAvailableMessage() override = default;

private:
    CallbackAnchorPtr m_anchor;
    IWebSocketDataAvailableImpl* m_handler;
    const Poco::JSON::Object::Ptr m_data;
};

class WebSocketClosedMessage : public Wexa::Util::DataMessageBase {
public:
    // Copies the reason and the proxy: the payload exists only while its
    // event is raised.
    WebSocketClosedMessage(CallbackAnchorPtr anchor, IWebSocketClosedHandlerImpl* handler,
                           const Wexa::Net::WebsocketEventPayload& value)
        : m_anchor(std::move(anchor)), m_handler(handler), m_proxy(value.webSocketProxy), m_value(m_proxy, value.Reason)
    {
    }
    void processData() override;

protected:
    ~WebSocketClosedMessage() override = default;

private:
    CallbackAnchorPtr m_anchor;
    IWebSocketClosedHandlerImpl* m_handler;
    const Wexa::Net::WebSocketProxy m_proxy;
    const Wexa::Net::WebsocketEventPayload m_value;
};

} // namespace Wexa::Client
