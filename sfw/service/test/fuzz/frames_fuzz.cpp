// Text frames of arbitrary bytes handed to the request processor of a live
// websocket: nothing of a client's message may throw out of it, and the
// connection stays usable (its answers are drained by a reader thread).

#include "sfw/service/WebSocketGenericRequestProcessor.h"

#include "Websocket/WebsocketConnectionManager.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace Wexa;

// Reports success for every fetch and leaves the response object untouched, so no input depends on
// real data behind a subscription.
class QuietSource : public Service::SubscriptionTrigger {
public:
    bool fetchData(const Service::SubscriptionRequest&, Command::WebSocketResponseObject&) override { return true; }
    void checkNewSubscription(Service::SubscriptionSubscribingEventPayload&) override {}
};

// Upgrades the one client's request and hands its websocket to the rig.
class FrameRig;
class UpgradeFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit UpgradeFactory(FrameRig& rig) : m_rig(rig) {}
    // Defined below UpgradeHandler, whose complete type it needs. The server owns the handler it
    // returns.
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override;

private:
    FrameRig& m_rig;
};

// One websocket between a Poco client and the process's connection manager,
// made once for all inputs.
class FrameRig {
public:
    FrameRig()
        : m_socket(Poco::Net::SocketAddress("[::1]:0")),
          m_server(new UpgradeFactory(*this), m_socket, new Poco::Net::HTTPServerParams()),
          m_factory(new Service::DefaultSubscriptionDelegateFactory(&m_source)),
          m_processor(&m_subscriptions, m_factory, 1)
    {
        // The server starts only here in the body, when every member is constructed. A handler
        // thread can therefore use m_mutex and m_proxy although they are declared after m_server.
        m_source.initialise(m_subscriptions);
        m_server.start();
        Poco::Net::HTTPClientSession session("::1", m_socket.address().port());
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        m_client = std::make_unique<Poco::Net::WebSocket>(session, request, response);
        std::unique_lock<std::mutex> lock(m_mutex);
        // The client's constructor returns once the upgrade is answered, which happens before the
        // handler calls accepted(), so the proxy may not be there yet. The predicate is tested
        // before the first wait, so a notification that came early is not lost.
        if (!m_ready.wait_for(lock, std::chrono::seconds(30), [this] { return m_proxy.has_value(); })) {
            std::abort();
        }
        // 200,000 microseconds, or 0.2 s: drain() gets back to its check of m_stop about five
        // times a second. Without a time-out the join in the destructor could wait for a frame
        // that never comes.
        m_client->setReceiveTimeout(Poco::Timespan(0, 200000));
        m_reader = std::thread([this] { drain(); });
    }

    // In order, before the process's static objects (the loggers) go.
    ~FrameRig()
    {
        // Needs the proxy, so it comes while the connection still exists. The reader is then
        // stopped and joined, because destroying a joinable std::thread ends the process.
        m_subscriptions.removeAllSubscriptions(*m_proxy);
        m_stop = true;
        m_reader.join();
        m_server.stopAll(true);
        m_source.deinitialise();
    }

    // Runs on a server thread while the constructor waits; the lock makes the proxy visible to it.
    void accepted(const Net::WebSocketProxy& proxy)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_proxy.emplace(proxy);
        m_ready.notify_all();
    }

    Net::WebsocketConnectionManager& connections() { return m_connections; }

    // Hands the text straight to the processor instead of sending it through the client. An
    // exception that leaves the processor leaves the fuzz target too and ends the run as a
    // finding.
    void feed(const std::string& text)
    {
        Net::WebsocketDataEventPayload payload(*m_proxy);
        payload.data = text;
        payload.flags = Net::WebsocketConnectionManager::FRAME_TEXT;
        m_processor.webSocketRequestReceived(payload);
        // Stay below the connection's limit, so every input meets the same
        // admission.
        if (++m_fed % 64 == 0) {
            // Happens after inputs 64, 128, 192 and so on. The rhythm survives a wrap of the
            // unsigned counter, since 64 divides its range.
            m_subscriptions.removeAllSubscriptions(*m_proxy);
        }
    }

private:
    void drain()
    {
        char buffer[65536];
        int flags = 0;
        while (!m_stop) {
            try {
                // Zero or less means that the connection has ended. A time-out only leads back to
                // the check of m_stop, and its handler must come first because TimeoutException is
                // itself a Poco::Exception.
                if (m_client->receiveFrame(buffer, sizeof(buffer), flags) <= 0) {
                    return;
                }
            } catch (const Poco::TimeoutException&) {
            } catch (const Poco::Exception&) {
                return;
            }
        }
    }

    Net::WebsocketConnectionManager m_connections;
    Poco::Net::ServerSocket m_socket;
    Poco::Net::HTTPServer m_server;
    // The source, the subscriptions, the factory and the processor are declared in order of use:
    // each refers to those before it and is destroyed before them.
    QuietSource m_source;
    Service::SubscriptionManager m_subscriptions;
    Poco::SharedPtr<Service::ISubscriptionDelegateFactory> m_factory;
    Service::WebSocketGenericRequestProcessor m_processor;
    std::unique_ptr<Poco::Net::WebSocket> m_client;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<Net::WebSocketProxy> m_proxy;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
    unsigned m_fed = 0;
};

class UpgradeHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit UpgradeHandler(FrameRig& rig) : m_rig(rig) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        Poco::SharedPtr<Poco::Net::WebSocket> socket = new Poco::Net::WebSocket(request, response);
        // The connection manager gives back the proxy under which the rig feeds its inputs; the
        // handler itself keeps nothing of the connection.
        m_rig.accepted(m_rig.connections().addConnection(socket, 60000));
    }

private:
    FrameRig& m_rig;
};

Poco::Net::HTTPRequestHandler* UpgradeFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&)
{
    return new UpgradeHandler(m_rig);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once; taken down at exit, before the static objects it uses.
    static FrameRig* rig = [] {
        auto* made = new FrameRig();
        // The lambda needs no capture, as `rig` is static, and it runs long after the initialiser
        // has stored the pointer. Registering it after the construction matters: exit handlers run
        // in reverse, so static objects completed while the rig was built outlive it.
        std::atexit([] { delete rig; });
        return made;
    }();
    rig->feed(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
