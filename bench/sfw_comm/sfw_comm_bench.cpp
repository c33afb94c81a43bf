// Framework HTTP and websocket paths against their plain references, in one
// binary so that the ratio lines compare like with like.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <Poco/Delegate.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/StreamCopier.h>

#include <sfw/util/ApplicationServices.h>

#include "GenericRequestHandlerFactory.h"
#include "Http/HTTPServerFactory.h"
#include "Websocket/WebsocketConnectionManager.h"
#include "latency.h"

namespace {

// Times four loopback exchanges: a keep-alive GET through the framework's server factory and
// through a bare Poco server, and a four-byte echo through the websocket manager and over raw TCP.
// Each benchmark starts its own server on ::1, opens one client connection and then times one
// request and answer per iteration, so start-up and connecting stay outside the laps. The two HTTP
// runs share the same handler and the same client function, which leaves the server around them as
// the difference. The main function runs everything under one reporter and then asks it for two
// ratios by benchmark name.
class HelloHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
    {
        static const std::string body = "hello";
        // The length has to be set before send(), which writes the headers. It tells the client
        // where the body ends without the connection being closed, and the next request needs that
        // same connection.
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body;
    }
};

class PlainFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new HelloHandler;
    }
};

// One request and its whole answer on an open session. The body is read to its end before
// returning, so that the next call starts on a connection with no bytes left over from this one.
void getHello(Poco::Net::HTTPClientSession& session, benchmark::State& state)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    if (body != "hello") {
        state.SkipWithError("wrong answer");
    }
}

void sfw_keepalive_request(benchmark::State& state)
{
    Wexa::Net::HTTPServerFactory::Parameter param;
    param.localhostOnly = true;
    Wexa::Net::HTTPServerFactory factory(param, new Wexa::Net::GenericRequestHandlerFactory<HelloHandler>);
    // After a failed start there is no port to connect to, so the run is marked with an error and
    // left before the timing loop.
    if (!factory.startup()) {
        state.SkipWithError("server did not start");
        return;
    }
    // The port is asked from the factory once it has started, instead of being fixed here.
    Poco::Net::HTTPClientSession session(Poco::Net::SocketAddress("::1", factory.boundPort("::1")));
    session.setKeepAlive(true);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        // The lap is not read again: it works through its lifetime, which is the loop body, so it
        // needs a name to last until the iteration ends.
        const auto lap = latencies.lap();
        getHello(session, state);
    }
    latencies.report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(sfw_keepalive_request)->Unit(benchmark::kMicrosecond);

void poco_keepalive_request(benchmark::State& state)
{
    Poco::Net::ServerSocket socket;
    // Port 0 lets the system pick a free port, which is read back below through socket.address().
    // The two flags ask for address reuse and for IPv6 only.
    socket.bind6(Poco::Net::SocketAddress("::1", 0), true, true);
    socket.listen(64);
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setKeepAliveTimeout(Poco::Timespan(60, 0));
    // Zero means no limit in Poco. All iterations go over one session, so a limit would make the
    // server close it in the middle of the measurement.
    params->setMaxKeepAliveRequests(0);
    Poco::Net::HTTPServer server(new PlainFactory, socket, params);
    server.start();
    Poco::Net::HTTPClientSession session(Poco::Net::SocketAddress("::1", socket.address().port()));
    session.setKeepAlive(true);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        getHello(session, state);
    }
    latencies.report(state);
    state.SetItemsProcessed(state.iterations());
    // The client session is still open at this point, so the server is told to abort current
    // connections and not to let them finish.
    server.stopAll(true);
}
BENCHMARK(poco_keepalive_request)->Unit(benchmark::kMicrosecond);

// Upgrades straight into the manager, without asking a host who the client is.
class UpgradeHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit UpgradeHandler(const Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager>& manager) : m_manager(manager)
    {
    }
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        // This constructor performs the server side of the websocket handshake and throws if the
        // request is no upgrade. The handler's own reference ends on return, so the connection
        // lives on through the manager.
        Poco::SharedPtr<Poco::Net::WebSocket> webSocket = new Poco::Net::WebSocket(request, response);
        m_manager->addConnection(webSocket, 0);
    }

private:
    Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager> m_manager;
};

struct Echo {
    // Sends the received data back unchanged through the connection it came from, which is why the
    // client expects four bytes for its "ping".
    void onData(const void*, const Wexa::Net::WebsocketDataEventPayload& payload)
    {
        payload.webSocketProxy.write(payload.data);
    }
};

void sfw_websocket_roundtrip(benchmark::State& state)
{
    Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager> manager = new Wexa::Net::WebsocketConnectionManager;
    // The manager is registered and has its delegate before the server starts, so both are in
    // place when the first connection arrives.
    ApplicationServices::registerService(manager);
    Echo echo;
    manager->DataAvailable += Poco::delegate(&echo, &Echo::onData);
    {
        // The inner block ends the client, the session and the factory before the delegate is
        // removed and the manager unregistered below.
        Wexa::Net::HTTPServerFactory::Parameter param;
        param.localhostOnly = true;
        Wexa::Net::HTTPServerFactory factory(
            param, new Wexa::Net::GenericRequestHandlerFactory<HelloHandler, UpgradeHandler>);
        factory.startup();
        Poco::Net::HTTPClientSession session(Poco::Net::SocketAddress("::1", factory.boundPort("::1")));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        // Building the client socket sends the upgrade request over the session and checks the
        // reply, so the handshake is done before the first lap.
        Poco::Net::WebSocket client(session, request, response);
        // Turns off Nagle's algorithm, so a small frame is sent at once and not held back to be
        // joined with later data. The TCP reference does the same on both of its ends.
        client.setNoDelay(true);
        char buffer[64];
        nx::bench::Latencies latencies(state);
        for (auto _ : state) {
            const auto lap = latencies.lap();
            client.sendFrame("ping", 4);
            int flags = 0;
            if (client.receiveFrame(buffer, sizeof buffer, flags) != 4) {
                state.SkipWithError("wrong answer");
                break;
            }
        }
        latencies.report(state);
        state.SetItemsProcessed(state.iterations());
    }
    // Poco compares delegates by target and method, so this newly made one removes the one added
    // above. Echo is a local object and must not stay subscribed after the function returns.
    manager->DataAvailable -= Poco::delegate(&echo, &Echo::onData);
    ApplicationServices::unregisterService<Wexa::Net::WebsocketConnectionManager>();
}
BENCHMARK(sfw_websocket_roundtrip)->Unit(benchmark::kMicrosecond);

void tcp_pingpong(benchmark::State& state)
{
    Poco::Net::ServerSocket listening;
    listening.bind6(Poco::Net::SocketAddress("::1", 0), true, true);
    listening.listen(1);
    // The thread uses the listening socket by reference, which holds because it is joined before
    // that socket goes out of scope.
    std::thread server([&] {
        Poco::Net::StreamSocket peer = listening.acceptConnection();
        peer.setNoDelay(true);
        char buffer[64];
        int n = 0;
        // A result of 0 means that the client has closed its sending side, which is how this loop
        // and the thread end.
        while ((n = peer.receiveBytes(buffer, sizeof buffer)) > 0) {
            peer.sendBytes(buffer, n);
        }
    });
    {
        Poco::Net::StreamSocket client(Poco::Net::SocketAddress("::1", listening.address().port()));
        client.setNoDelay(true);
        char buffer[64];
        nx::bench::Latencies latencies(state);
        for (auto _ : state) {
            const auto lap = latencies.lap();
            client.sendBytes("ping", 4);
            int got = 0;
            // TCP keeps no message borders, so the four bytes may arrive in pieces: after a first
            // read of 1, the next one asks for 3 and writes them behind it.
            while (got < 4) {
                const int n = client.receiveBytes(buffer + got, 4 - got);
                if (n <= 0) {
                    break;
                }
                got += n;
            }
        }
        latencies.report(state);
        state.SetItemsProcessed(state.iterations());
        // Closing the sending side makes the echo loop read 0 and finish. Without it, join() could
        // wait on a thread that is still blocked in a read.
        client.shutdownSend();
    }
    server.join();
}
BENCHMARK(tcp_pingpong)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so whatever is left is a mistyped
    // argument and ends the program with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions exactly, and the ratios can only be asked for
    // once the run has filled the reporter.
    reporter.print_ratio("sfw_keepalive_request", "poco_keepalive_request");
    reporter.print_ratio("sfw_websocket_roundtrip", "tcp_pingpong");
    benchmark::Shutdown();
    return 0;
}
