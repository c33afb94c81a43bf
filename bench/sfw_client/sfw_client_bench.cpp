// libsfw_client against the plain forms it stands in for: a GET through the
// registry (a 307 to the service, each leg on a connection of its own)
// against the same GET on one kept-alive Poco session to the service; the
// fan-out of one notification to 100 local subscribers of one wire
// subscription against 100 direct callbacks.

#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <Poco/Delegate.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include "sfw/client/ClientLib.h"
#include "sfw/client/ServiceHandler.h"
#include "sfw/util/Logging.h"

#include "../common/latency.h"
#include "../common/run.h"

namespace {

// Measures a client request that is redirected once and a notification handed to 100 subscribers,
// each next to a direct form. Two HTTP servers run in this process: the first answers with a
// redirect to the second, which returns a fixed JSON body. The handler class is the same for both
// and is told its role by a flag passed down from its factory. run prepares a network namespace,
// then starts the servers, then runs the benchmarks; that order is needed because the servers bind
// their ports as they are constructed.
constexpr Poco::UInt16 servicePort = 8090;
const std::string body = R"({"data":[{"name":"a","uri":"/svc/res/1","value":42}]})";

class Answer : public Poco::Net::HTTPRequestHandler {
public:
    explicit Answer(bool registry) : m_registry(registry) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        std::string ignored;
        // Reads the request to its end before answering; bytes left over on a kept-alive
        // connection would be taken for the start of the next request.
        Poco::StreamCopier::copyToString(request.stream(), ignored);
        if (m_registry) {
            response.setStatus(Poco::Net::HTTPResponse::HTTP_TEMPORARY_REDIRECT);
            // The target keeps the request's own path and changes just the port, so /svc/res/1 is
            // asked for again on 8090.
            response.set("Location", "http://[::1]:" + std::to_string(servicePort) + request.getURI());
            // An explicit length of zero tells the client that no body follows and the response is
            // complete.
            response.setContentLength(0);
            response.send();
            return;
        }
        response.setContentType("application/json");
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body;
    }

private:
    bool m_registry;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(bool registry) : m_registry(registry) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // The server takes ownership of the handler and deletes it after the request.
        return new Answer(m_registry);
    }

private:
    bool m_registry;
};

// Holds both servers for as long as the benchmarks run. Construction binds the ports and starts
// serving, and a port that cannot be bound ends in an exception.
struct Peers {
    Peers()
        : registry(new Factory(true), Poco::Net::ServerSocket(Poco::Net::SocketAddress("[::1]:80")),
                   new Poco::Net::HTTPServerParams),
          service(new Factory(false),
                  Poco::Net::ServerSocket(Poco::Net::SocketAddress("[::1]:" + std::to_string(servicePort))),
                  new Poco::Net::HTTPServerParams)
    {
        registry.start();
        service.start();
    }
    ~Peers()
    {
        // True aborts connections that are still open, so a kept-alive one cannot hold up the end
        // of the program.
        registry.stopAll(true);
        service.stopAll(true);
    }
    Poco::Net::HTTPServer registry;
    Poco::Net::HTTPServer service;
};

// Nothing takes messages from a queue here, so a message is released at once and false reports
// that it was not queued.
class No_queue : public Wexa::Client::IMessageSyncInterface {
public:
    bool enqueueDataMessage(Wexa::Util::DataMessageBase* message) override
    {
        message->release();
        return false;
    }
};

Wexa::Client::ClientLib::ClientLibParameters parameters()
{
    // The braces value-initialise the structure, so fields not set below do not hold leftover
    // memory.
    Wexa::Client::ClientLib::ClientLibParameters params{};
    params.useragent = "sfw-client-bench";
    return params;
}

void rest_through_registry(benchmark::State& state)
{
    No_queue queue;
    // Built once outside the timed loop, so setting up the client is not part of a request's time.
    Wexa::Client::ClientLib client(&queue, parameters());
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        Poco::Net::HTTPResponse response;
        std::string answer;
        if (!client.sendRequest(response, answer, "GET", "/svc/res/1", "")) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(answer.data());
    }
    latencies.report(state);
}
BENCHMARK(rest_through_registry)->UseRealTime();

void poco_keep_alive_direct(benchmark::State& state)
{
    Poco::Net::HTTPClientSession session("::1", servicePort);
    session.setKeepAlive(true);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        Poco::Net::HTTPRequest request("GET", "/svc/res/1", Poco::Net::HTTPMessage::HTTP_1_1);
        request.setKeepAlive(true);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::string answer;
        // The response must be read to its end before the session can carry the next request, so
        // this copy is needed for the connection's reuse as well as for the body.
        Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
        benchmark::DoNotOptimize(answer.data());
    }
    latencies.report(state);
}
BENCHMARK(poco_keep_alive_direct)->UseRealTime();

constexpr int subscriberCount = 100;

struct Counter {
    // Adding the length of the type gives both benchmarks a use for the data and fan_out_100 a
    // figure to check: "data" adds 4 per call.
    void onData(const void*, const Wexa::Client::ServiceHandlerNotificationData_t& data) { total += data.type.size(); }
    size_t total = 0;
};

void fan_out_100(benchmark::State& state)
{
    No_queue queue;
    Poco::SharedPtr<Wexa::Client::ServiceHandler> handler =
        new Wexa::Client::ServiceHandler("svc", nullptr, &queue, 60000);
    Counter counter;
    handler->SocketDataAvailable += Poco::delegate(&counter, &Counter::onData);
    std::string first;
    for (int i = 0; i < subscriberCount; ++i) {
        const std::string uri = handler->addSubscription("/svc/res/", "0x" + std::to_string(i), false);
        // The first returned address is enough to name the event. The subscriptions differ in
        // their fragment, 0x0 to 0x99, and one notification has to reach all of them.
        if (i == 0) {
            first = uri;
        }
    }
    Poco::JSON::Object::Ptr notification = new Poco::JSON::Object;
    notification->set("type", "data");
    notification->set("event", first);
    Poco::JSON::Object::Ptr data = new Poco::JSON::Object;
    data->set("value", 42);
    notification->set("data", data);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // The total is read after the loop without waiting, so the callbacks must have run by the
        // time this call returns.
        handler->WebSocketDataAvailableHandlerSync(notification);
    }
    latencies.report(state);
    // 100 calls of 4 characters per iteration: 10 iterations must give 4000. A missed subscriber
    // or a doubled call shows up here.
    if (counter.total != static_cast<size_t>(state.iterations()) * subscriberCount * 4) {
        state.SkipWithError("not every subscriber was called");
    }
    // The delegate points at counter, which is declared after handler and so destroyed before it.
    // Removing it keeps the handler from holding a pointer to a dead object.
    handler->SocketDataAvailable -= Poco::delegate(&counter, &Counter::onData);
}
BENCHMARK(fan_out_100);

void direct_callbacks_100(benchmark::State& state)
{
    Counter counter;
    Poco::JSON::Object::Ptr notification = new Poco::JSON::Object;
    notification->set("type", "data");
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        for (int i = 0; i < subscriberCount; ++i) {
            // Filled anew for every call, fragment string included, so the direct form also pays
            // for making each subscriber's data.
            Wexa::Client::ServiceHandlerNotificationData_t data;
            data.container = notification;
            data.type = "data";
            data.additionalFragment = "0x" + std::to_string(i);
            counter.onData(nullptr, data);
        }
    }
    latencies.report(state);
    benchmark::DoNotOptimize(counter.total);
}
BENCHMARK(direct_callbacks_100);

int run(int argc, char** argv)
{
    // The registry's port is fixed: a network namespace of our own keeps
    // it apart from the machine's.
    if (::unshare(CLONE_NEWNET) != 0) {
        throw std::runtime_error("a network namespace of its own is needed (run as root)");
    }
    // Loopback is down in a new namespace, and the servers' addresses cannot be used until it is
    // up.
    if (std::system("ip link set lo up") != 0) {
        throw std::runtime_error("could not set the namespace's loopback up (ip)");
    }
    // Framework log lines at the level a vehicle build runs with: errors.
    Logging::Log::SetLogLevel(Poco::Message::PRIO_ERROR, "");
    // Declared before the run and destroyed after it returns, so both servers answer throughout.
    Peers peers;
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("rest_through_registry", "poco_keep_alive_direct");
        reporter.print_ratio("fan_out_100", "direct_callbacks_100");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SFWC", "libsfw_client benchmark", &run);
}
