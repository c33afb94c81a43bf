/*
 * Lets a test drive the subscription engine over a live connection and read what a client would
 * receive. WsHub::connect opens a websocket and pairs it with the proxy that the server's handler
 * thread registered for it; both travel in one WsClient. A test passes that proxy and a
 * TestTrigger to subscribe, then reads frames with next or nextObject. The handler and the test
 * share the hub's list of proxies, guarded by its mutex.
 */
#pragma once

// Real websockets for the subscription engine's tests: an HTTP server on
// [::1] that hands every upgrade to a websocket connection manager, clients
// that read the frames the engine writes, and a data source whose answers
// and vetting each test sets.

#include "Websocket/WebsocketConnectionManager.h"
#include "sfw/service/SubscriptionHandling/SubscriptionManager.h"
#include "sfw/service/SubscriptionHandling/SubscriptionTrigger.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sfw_subscr_test {

using Wexa::Command::WebSocketRequestObject;
using Wexa::Command::WebSocketResponseObject;
using Wexa::Net::WebSocketProxy;
using Wexa::Service::SubscriptionManager;
using Wexa::Service::SubscriptionObjectPtr;

inline Poco::JSON::Object::Ptr parseObject(const std::string& text)
{
    // Throws when the text is not JSON, and also when it is JSON of another kind, such as an
    // array.
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// The client end of one websocket.
class WsClient {
public:
    // Does not connect. Either open or setSocket has to supply m_ws before next, send or close is
    // used.
    WsClient(uint16_t port, const WebSocketProxy& serverSide) : m_session("::1", port), m_proxy(serverSide) {}

    void open()
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPRequest::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        // The constructor performs the handshake and throws if it fails. m_proxy stays the one
        // given at construction, whatever connection is opened here.
        m_ws = std::make_unique<Poco::Net::WebSocket>(m_session, request, response);
    }

    // The next text frame, or nothing within the time.
    std::optional<std::string> next(std::chrono::milliseconds within = std::chrono::seconds(10))
    {
        // Timespan counts microseconds: 10 s arrive as 10000 ms and become 10000000.
        m_ws->setReceiveTimeout(Poco::Timespan(static_cast<long>(within.count()) * 1000));
        // Kept between frames: a megabyte cleared per frame would be most of
        // what the benchmarks built on this client measure.
        m_buffer.resize(1 << 20);
        int flags = 0;
        try {
            // A frame larger than the buffer's 1048576 bytes makes Poco throw, and that exception
            // reaches the test; only a timeout is turned into an empty result.
            const int n = m_ws->receiveFrame(m_buffer.data(), static_cast<int>(m_buffer.size()), flags);
            if (n <= 0) {
                return std::nullopt;
            }
            return std::string(m_buffer.data(), static_cast<size_t>(n));
        } catch (const Poco::TimeoutException&) {
            return std::nullopt;
        }
    }

    Poco::JSON::Object::Ptr nextObject(std::chrono::milliseconds within = std::chrono::seconds(10))
    {
        const auto text = next(within);
        // A null pointer stands for no frame; a frame that is not a JSON object throws instead.
        return text ? parseObject(*text) : Poco::JSON::Object::Ptr();
    }

    void send(const std::string& text)
    {
        m_ws->sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
    }

    // Sends the close frame that begins an orderly shutdown; the socket object itself remains
    // until it is replaced or the client is destroyed.
    void close() { m_ws->shutdown(); }

    WebSocketProxy& proxy() { return m_proxy; }
    Poco::Net::HTTPClientSession& session() { return m_session; }
    void setSocket(std::unique_ptr<Poco::Net::WebSocket> ws) { m_ws = std::move(ws); }

private:
    Poco::Net::HTTPClientSession m_session;
    std::unique_ptr<Poco::Net::WebSocket> m_ws;
    WebSocketProxy m_proxy;
    std::vector<char> m_buffer;
};

class WsHub {
public:
    WsHub() : m_manager(new Wexa::Net::WebsocketConnectionManager())
    {
        Poco::Net::ServerSocket socket;
        // Port 0 lets the system choose a free one, so tests running side by side do not collide;
        // the number is known only after the bind.
        socket.bind(Poco::Net::SocketAddress("::1", 0));
        socket.listen();
        m_port = socket.address().port();
        // Poco's server takes ownership of the factory and the parameters, so neither is deleted
        // here.
        m_server = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), socket, new Poco::Net::HTTPServerParams);
        m_server->start();
    }

    ~WsHub()
    {
        // The server goes first because its handlers add connections through m_manager.
        m_server->stopAll(true);
        m_manager = nullptr;
    }

    // Call it from one thread at a time: the client gets the newest proxy in the list, whichever
    // connection that belongs to.
    std::unique_ptr<WsClient> connect()
    {
        size_t before = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted before the handshake. Counted after it, the handler might already have added
            // its proxy, and the wait would look for one more that never comes.
            before = m_proxies.size();
        }
        // May be local: the websocket takes over the session's socket, so the connection outlives
        // it.
        Poco::Net::HTTPClientSession session("::1", m_port);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPRequest::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        auto ws = std::make_unique<Poco::Net::WebSocket>(session, request, response);
        std::unique_lock<std::mutex> lock(m_mutex);
        // The handshake can finish on this side before the handler has stored the proxy. The list
        // only grows, so with 2 before, a size of 3 means the new one is there.
        if (!m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_proxies.size() > before; })) {
            throw Poco::TimeoutException("websocket not registered");
        }
        auto client = std::make_unique<WsClient>(m_port, m_proxies.back());
        client->setSocket(std::move(ws));
        return client;
    }

    size_t connectionCount() const { return m_manager->connectionCount(); }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(WsHub& hub) : m_hub(hub) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
        {
            // This constructor sends the upgrade response, which releases the client's handshake;
            // registering comes after it, hence the wait in connect.
            Poco::SharedPtr<Poco::Net::WebSocket> ws = new Poco::Net::WebSocket(request, response);
            WebSocketProxy proxy = m_hub.m_manager->addConnection(ws, 60000);
            std::lock_guard<std::mutex> lock(m_hub.m_mutex);
            m_hub.m_proxies.push_back(proxy);
            m_hub.m_arrived.notify_all();
        }

    private:
        WsHub& m_hub;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(WsHub& hub) : m_hub(hub) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
        {
            // The server deletes the handler once the request is done.
            return new Handler(m_hub);
        }

    private:
        WsHub& m_hub;
    };

    Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager> m_manager;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    uint16_t m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<WebSocketProxy> m_proxies;
};

// A service's trigger whose data and vetting the test decides.
class TestTrigger : public Wexa::Service::SubscriptionTrigger {
public:
    using Fetch = std::function<bool(const Wexa::Service::SubscriptionRequest&, WebSocketResponseObject&)>;
    using Vet = std::function<void(Wexa::Service::SubscriptionSubscribingEventPayload&)>;

    bool fetchData(const Wexa::Service::SubscriptionRequest& request, WebSocketResponseObject& response) override
    {
        // Counts each call, also those that fail or find no function set.
        ++fetches;
        Fetch fetch;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Copied under the lock and run outside it, so the function may block or call setFetch
            // itself; std::mutex is not recursive, and holding it would deadlock. A call under way
            // finishes with the old function.
            fetch = m_fetch;
        }
        return fetch ? fetch(request, response) : false;
    }

    void checkNewSubscription(Wexa::Service::SubscriptionSubscribingEventPayload& payload) override
    {
        Vet vet;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            vet = m_vet;
        }
        // With no function set the payload is left as it came.
        if (vet) {
            vet(payload);
        }
    }

    void setFetch(Fetch fetch)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fetch = std::move(fetch);
    }
    void setVet(Vet vet)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vet = std::move(vet);
    }

    std::atomic<int> fetches{0};

private:
    std::mutex m_mutex;
    Fetch m_fetch;
    Vet m_vet;
};

// An element id the paths accept (32 hexadecimal digits) that ends in tag.
inline std::string hexId(const std::string& tag)
{
    // "ab" becomes 30 zeros and "ab". The tag must be hexadecimal and at most 32 characters:
    // beyond that the unsigned subtraction wraps and std::string throws.
    return std::string(32 - tag.size(), '0') + tag;
}

// An element's data: {"id": id, "value": value}.
inline Poco::JSON::Object::Ptr element(const std::string& id, int value)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
    object->set("id", id);
    object->set("value", value);
    return object;
}

// What the websocket request processor does for a subscribe message: admit,
// give the data source, acknowledge, send the first data.
inline SubscriptionObjectPtr subscribe(SubscriptionManager& manager, WebSocketProxy& proxy, const std::string& json,
                                       Wexa::Service::ISubscriptionDataSource& source)
{
    const WebSocketRequestObject request(json);
    SubscriptionObjectPtr subscription = manager.addSubscription(proxy, request);
    // A cancelled subscription gets no acknowledgement and no data but is still returned, so the
    // test can look at it.
    if (!subscription->isCanceled()) {
        subscription->registerDataSource(source);
        // Written before initialUpdate, so that the client reads the acknowledgement ahead of the
        // first data.
        proxy.write(WebSocketResponseObject(request).toJsonString());
        subscription->initialUpdate();
        manager.handleAutoSubscribe(subscription);
    }
    return subscription;
}

inline std::string subscribeJson(const std::string& event, const std::string& extra = "")
{
    // extra goes in as it stands before the closing brace, so it must begin with a comma: ,"a":1
    // yields {"type":"subscribe","event":"/svc/res","a":1} for the event /svc/res. Nothing is
    // escaped.
    return "{\"type\":\"subscribe\",\"event\":\"" + event + "\"" + extra + "}";
}

}  // namespace sfw_subscr_test
