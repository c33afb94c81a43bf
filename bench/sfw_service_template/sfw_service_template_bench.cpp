// libsfw_service against the plain form it stands in for: one subscription
// cycle over a websocket to a service on the start-up template (subscribe,
// "ok", first data, unsubscribe, "ok") against two echo round trips over a
// plain Poco websocket; then the resident size before and after 10000
// cycles, which must stay flat.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <Poco/JSON/Object.h>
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

#include "Websocket/WebsocketConnectionManager.h"
#include "sfw/rest/Command/ResponseObject.h"
#include "sfw/rest/Command/WebSocketResponseObject.h"
#include "sfw/service/GenericServiceBootstrap.h"
#include "sfw/util/ApplicationServices.h"
#include "sfw/util/Logging.h"

#include "../common/latency.h"
#include "../common/run.h"

namespace {

using namespace Wexa;

class ValueTrigger : public Service::SubscriptionTrigger {
public:
    bool fetchData(const Service::SubscriptionRequest&, Command::WebSocketResponseObject& response) override
    {
        Poco::JSON::Object::Ptr data = new Poco::JSON::Object();
        data->set("value", 42);
        const Command::ResponseObject page(data);
        response.setData(&page);
        return true;
    }
    void checkNewSubscription(Service::SubscriptionSubscribingEventPayload&) override {}
};

class Upgrade : public Poco::Net::HTTPRequestHandler {
public:
    explicit Upgrade(bool echo) : m_echo(echo) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        if (!m_echo) {
            auto manager = ApplicationServices::getService<Net::WebsocketConnectionManager>();
            Poco::SharedPtr<Poco::Net::WebSocket> socket = new Poco::Net::WebSocket(request, response);
            manager->addConnection(socket, Net::WebsocketConnectionManager::defaultPingTimeoutMs);
            return;
        }
        Poco::Net::WebSocket socket(request, response);
        char buffer[4096];
        int flags = 0;
        int n = 0;
        while ((n = socket.receiveFrame(buffer, sizeof(buffer), flags)) > 0) {
            socket.sendFrame(buffer, n, Poco::Net::WebSocket::FRAME_TEXT);
        }
    }

private:
    bool m_echo;
};

class UpgradeFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit UpgradeFactory(bool echo) : m_echo(echo) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new Upgrade(m_echo);
    }

private:
    bool m_echo;
};

class BenchService : public Service::GenericServiceBootstrap {
public:
    ~BenchService() override { shutdown(); }
    Poco::UInt16 port = 0;

protected:
    bool startupImpl() override
    {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("[::1]:0"));
        port = socket.address().port();
        m_server = std::make_unique<Poco::Net::HTTPServer>(new UpgradeFactory(false), socket,
                                                           new Poco::Net::HTTPServerParams());
        m_server->start();
        return true;
    }
    bool shutdownImpl() override
    {
        m_server->stopAll(true);
        return true;
    }
    Service::SubscriptionTrigger::Ptr createSubscriptionInterface() override { return new ValueTrigger(); }

private:
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

class Client {
public:
    explicit Client(Poco::UInt16 port) : m_session("::1", port)
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        m_socket = std::make_unique<Poco::Net::WebSocket>(m_session, request, response);
        m_socket->setReceiveTimeout(Poco::Timespan(10, 0));
    }
    void send(const std::string& text)
    {
        m_socket->sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
    }
    std::string receive()
    {
        int flags = 0;
        const int n = m_socket->receiveFrame(m_buffer, sizeof(m_buffer), flags);
        if (n <= 0) {
            throw std::runtime_error("the connection closed");
        }
        return std::string(m_buffer, static_cast<size_t>(n));
    }

private:
    Poco::Net::HTTPClientSession m_session;
    std::unique_ptr<Poco::Net::WebSocket> m_socket;
    char m_buffer[65536];
};

const std::string subscribe = R"({"type":"subscribe","event":"/bench/values"})";
const std::string unsubscribe = R"({"type":"unsubscribe","event":"/bench/values"})";

struct Peers {
    Peers()
    {
        if (!service.startup()) {
            throw std::runtime_error("the service did not start");
        }
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("[::1]:0"));
        echoPort = socket.address().port();
        echo = std::make_unique<Poco::Net::HTTPServer>(new UpgradeFactory(true), socket,
                                                       new Poco::Net::HTTPServerParams());
        echo->start();
    }
    ~Peers() { echo->stopAll(true); }

    BenchService service;
    std::unique_ptr<Poco::Net::HTTPServer> echo;
    Poco::UInt16 echoPort = 0;
};

Peers* peers = nullptr;

void cycle(Client& client)
{
    client.send(subscribe);
    if (client.receive().find("\"ok\"") == std::string::npos || client.receive().find("\"data\"") == std::string::npos) {
        throw std::runtime_error("no acknowledgement and data");
    }
    client.send(unsubscribe);
    if (client.receive().find("\"ok\"") == std::string::npos) {
        throw std::runtime_error("unsubscribe not acknowledged");
    }
}

void subscription_cycle(benchmark::State& state)
{
    Client client(peers->service.port);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        cycle(client);
    }
    latencies.report(state);
}
BENCHMARK(subscription_cycle)->UseRealTime();

void raw_websocket_two_round_trips(benchmark::State& state)
{
    Client client(peers->echoPort);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        for (int i = 0; i < 2; ++i) {
            client.send(subscribe);
            benchmark::DoNotOptimize(client.receive());
        }
    }
    latencies.report(state);
}
BENCHMARK(raw_websocket_two_round_trips)->UseRealTime();

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

int run(int argc, char** argv)
{
    Logging::Log::SetLogLevel(Poco::Message::PRIO_ERROR, "");
    Peers running;
    peers = &running;
    const int result = nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("subscription_cycle", "raw_websocket_two_round_trips");
    });
    // Warm up, then 10000 cycles: what a cycle leaves behind shows here.
    Client client(running.service.port);
    for (int i = 0; i < 1000; ++i) {
        cycle(client);
    }
    const long before = residentKiB();
    for (int i = 0; i < 10000; ++i) {
        cycle(client);
    }
    const long after = residentKiB();
    std::printf("resident KiB after warm-up %ld, after 10000 more cycles %ld (growth %ld)\n", before, after,
                after - before);
    peers = nullptr;
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SFWT", "libsfw_service template benchmark", &run);
}
