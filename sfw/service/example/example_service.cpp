// A framework service on the start-up template: websocket subscriptions to
// "/example/counter", whose value goes up once a second. Listens on
// 127.0.0.1 (port from the last argument, 8482 by default) until SIGINT or
// SIGTERM; with --tls FILE over TLS 1.2 with the pre-shared key the file
// holds as "IDENTITY:HEXKEY" (a file, so that the key never shows in the
// process list).

#include "example_tls.h"
#include "sfw/service/GenericServiceBootstrap.h"
#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"
#include "sfw/util/ApplicationServices.h"

#include "Http/HTTPServerFactory.h"
#include "SecureHttpServerFactory.h"
#include "Websocket/WebsocketConnectionManager.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/NumberParser.h>
#include <Poco/ThreadPool.h>

#include <csignal>
#include <fstream>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace Wexa;

// Supplies the counter to subscribers: tick() raises the value and announces the change,
// fetchData() delivers the current value.
class CounterTrigger : public Service::SubscriptionTrigger {
public:
    bool fetchData(const Service::SubscriptionRequest& request, Command::WebSocketResponseObject& response) override
    {
        // Only the path is compared, so a query on the event makes no difference. False tells the
        // caller that this trigger has no data for the event.
        if (request.getEvent().getPath() != "/example/counter") {
            return false;
        }
        Poco::JSON::Object::Ptr data = new Poco::JSON::Object();
        data->set("value", value.load());
        const Command::ResponseObject page(data);
        response.setData(&page);
        return true;
    }
    // Leaves the payload as it is, so this trigger raises no objection to a subscription, whatever
    // its path.
    void checkNewSubscription(Service::SubscriptionSubscribingEventPayload&) override {}

    // Atomic because fetchData() reads it without taking the mutex that tick() holds.
    std::atomic<long> value{0};
};

class Upgrade : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        // The connection manager WebsocketSubsystem attaches its listeners to, so messages on the
        // new socket reach the request processor.
        auto manager = ApplicationServices::getService<Net::WebsocketConnectionManager>();
        try {
            // The constructor performs the handshake and throws a WebSocketException for a request
            // that does not ask for an upgrade. Such a request gets the plain 400 answer below.
            Poco::SharedPtr<Poco::Net::WebSocket> socket = new Poco::Net::WebSocket(request, response);
            manager->addConnection(socket, Net::WebsocketConnectionManager::defaultPingTimeoutMs);
        } catch (const Poco::Net::WebSocketException&) {
            const std::string body = "websocket subscriptions only\n";
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            response.setKeepAlive(false);
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            response.send() << body;
        }
    }
};

class UpgradeFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // A new handler for each request; Poco's HTTP server deletes it after use.
        return new Upgrade();
    }
};

class ExampleService : public Service::GenericServiceBootstrap {
public:
    // tls is not owned and must outlive the service; null means plain HTTP. main() declares the
    // host before the service, so it is destroyed after it.
    ExampleService(Poco::UInt16 port, sfw_service_example::TlsHost* tls) : m_port(port), m_tls(tls) {}

protected:
    bool startupImpl() override
    {
        // The framework's server: connections that send nothing never take
        // its threads, and requests are framed strictly.
        Net::HTTPServerFactory::Parameter parameter;
        parameter.name = "example";
        parameter.initIpAdapter = "127.0.0.1";
        parameter.port = m_port;
        parameter.localhostOnly = true;
        // Over TLS the same server listens on the framework's TLS sockets;
        // the host stand-in answers their key requests.
        if (m_tls != nullptr) {
            m_server = std::make_unique<Wexa::Sec::SecureHttpServerFactory>(parameter, new UpgradeFactory());
        } else {
            m_server = std::make_unique<Net::HTTPServerFactory>(parameter, new UpgradeFactory());
        }
        if (!m_server->startup()) {
            std::cerr << "example service: cannot listen on 127.0.0.1:" << m_port << ": " << m_server->lastSocketError()
                      << "\n";
            // With the pointer empty, shutdownImpl() does not try to shut down a server that never
            // listened.
            m_server.reset();
            return false;
        }
        // Started last, so a failed start leaves no thread to join.
        m_ticker = std::thread([this] { tick(); });
        return true;
    }
    // Copes with a failed start and with a second call: a ticker that is not running and a missing
    // server are passed over.
    bool shutdownImpl() override
    {
        {
            // The flag changes under the mutex so that tick() cannot miss the wake-up between
            // checking it and going to sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_ticker.joinable()) {
            m_ticker.join();
        }
        if (m_server) {
            // Waits for its connection threads: the process's exit must not
            // run while they use the server.
            m_server->shutdown();
            m_server.reset();
        }
        return true;
    }
    // Returns the very object tick() works on; with a separate one, subscribers would not see the
    // value change.
    Service::SubscriptionTrigger::Ptr createSubscriptionInterface() override { return m_trigger; }

private:
    void tick()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // wait_for returns the flag: false after a second without a stop, which runs one step, and
        // true as soon as the stop wakes it, which ends the loop without another step. The mutex
        // is held during the step, so shutdownImpl() waits for a running notification.
        while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; })) {
            // Raised before the change is announced, so that data fetched because of the
            // announcement already has the new value.
            ++m_trigger->value;
            m_trigger->changedResourceCollection(Command::HttpRequest::POST, "example", "counter", nullptr);
        }
    }

    const Poco::UInt16 m_port;
    sfw_service_example::TlsHost* const m_tls;
    Poco::SharedPtr<CounterTrigger> m_trigger = new CounterTrigger();
    std::unique_ptr<Net::HTTPServerFactory> m_server;
    std::thread m_ticker;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

}  // namespace

// Returns 0 after an orderly stop, 1 when the start or the stop fails and 2 for bad arguments.
int main(int argc, char** argv)
{
    unsigned port = 8482;
    std::unique_ptr<sfw_service_example::PskSetting> psk;
    // Index of the first argument not yet used. With "--tls FILE 9000" it moves from 1 to 3, where
    // the port stands.
    int next = 1;
    if (next < argc && std::string(argv[next]) == "--tls") {
        if (next + 1 >= argc) {
            std::cerr << argv[0] << ": --tls needs a file with IDENTITY:HEXKEY\n";
            return 2;
        }
        std::ifstream file(argv[next + 1]);
        std::string text;
        std::getline(file, text);
        std::string error = "cannot read " + std::string(argv[next + 1]);
        psk = std::make_unique<sfw_service_example::PskSetting>();
        // A failed read skips the parser, so the text set above stays. An empty file counts as a
        // failed read too; a single line without a line break does not.
        if (!file || !sfw_service_example::parsePskSetting(text, *psk, error)) {
            std::cerr << argv[0] << ": --tls " << argv[next + 1] << ": " << error << "\n";
            return 2;
        }
        next += 2;
    }
    // Checked before the cast to 16 bits, which would turn 70000 into 4464. Without an argument
    // the default stays.
    if (next < argc && (!Poco::NumberParser::tryParseUnsigned(argv[next], port) || port == 0 || port > 65535)) {
        std::cerr << "usage: " << argv[0] << " [--tls PSK-FILE] [port]\n";
        return 2;
    }
    if (next + 1 < argc) {
        std::cerr << "usage: " << argv[0] << " [--tls PSK-FILE] [port]\n";
        return 2;
    }
    // Threads started later inherit this mask, so the signals interrupt none of them and stay
    // pending for sigwait(), even when one arrives during the start.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

    std::unique_ptr<sfw_service_example::TlsHost> tls;
    if (psk) {
        tls = std::make_unique<sfw_service_example::TlsHost>(*psk);
    }
    ExampleService service(static_cast<Poco::UInt16>(port), tls.get());
    if (!service.startup()) {
        std::cerr << "example service: start failed\n";
        return 1;
    }
    // Prints the identity of the pre-shared key, not the key itself.
    std::cout << "example service: " << (tls ? "wss" : "ws") << "://127.0.0.1:" << port
              << "/ (subscribe to /example/counter)" << (tls ? " over TLS with the pre-shared key of \"" + psk->identity + "\"" : "")
              << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    // Runs as ordinary code on the main thread, not in a signal handler, and may therefore lock
    // and join.
    const bool stopped = service.shutdown();
    return stopped ? 0 : 1;
}
