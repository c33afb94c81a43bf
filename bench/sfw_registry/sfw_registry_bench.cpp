// The registry's list answer under load: wrk against the registry's server
// and handler, and against a plain Poco server that sends the very bytes
// the registry sent, with 25 and 500 registered services.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include <sfw/util/ApplicationServices.h>
#include <sfw/util/Logging.h>

#include "GenericRequestHandlerFactory.h"
#include "Http/HTTPServerFactory.h"
#include "RequestHandler.h"
#include "ServiceRegistryData/ServiceContainer.h"
#include "WebSocketRequestHandler.h"
#include "registry_host.h"
#include "run.h"

namespace {

using Store = Wexa::ServiceRegistry::Data::ServiceContainer;
using Factory = Wexa::Net::GenericRequestHandlerFactory<Wexa::ServiceRegistry::RequestHandler,
                                                        Wexa::ServiceRegistry::WebSocketRequestHandler>;

const Poco::UInt16 plainPort = 8081;

// Sends the same body with the same content type for every request.
class FixedHandler : public Poco::Net::HTTPRequestHandler {
public:
    FixedHandler(const std::string& body, const std::string& type) : m_body(body), m_type(type) {}
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
    {
        response.setContentType(m_type);
        response.sendBuffer(m_body.data(), m_body.size());
    }

private:
    const std::string& m_body;
    const std::string& m_type;
};

class FixedFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    FixedFactory(const std::string& body, const std::string& type) : m_body(body), m_type(type) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new FixedHandler(m_body, m_type);
    }

private:
    const std::string& m_body;
    const std::string& m_type;
};

// The registry's request side with `count` services, and the plain server
// with the list the registry answers.
class Peers {
public:
    explicit Peers(int count) : host("fd00::78")
    {
        store = new Store;
        store->setServiceRegistryID(Poco::UUID("3d4c6f5e-2b1a-5c3d-9e8f-00112233aabb"));
        ApplicationServices::registerService(store);
        for (int i = 0; i < count; ++i) {
            Store::RecordPtr record;
            const std::string name = "service" + std::to_string(i);
            // A peer of its own per service: the registry holds at most
            // 256 registrations of one peer, fewer than the larger list.
            const auto added =
                store->addService(R"({"name":")" + name + R"(","port":)" + std::to_string(10000 + i) +
                                      R"(,"description":"a benchmark service","versions":["1.0","2.3.1"],)"
                                      R"("serviceCategories":["comfort","body"]})",
                                  "::1", "", "bench peer " + std::to_string(i), record);
            if (added != Store::OK) {
                throw std::runtime_error("the registry refused " + name);
            }
        }
        Wexa::Net::HTTPServerFactory::Parameter parameter;
        parameter.name = "serviceregistry";
        parameter.port = 80;
        parameter.localhostOnly = true;
        registry = std::make_unique<Wexa::Net::HTTPServerFactory>(parameter, new Factory);
        if (!registry->startup()) {
            throw std::runtime_error("the registry's server did not start on [::1]:80");
        }
        // What the registry answers, byte for byte, for the reference.
        Poco::Net::HTTPClientSession session("::1", 80);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
        type = response.getContentType();
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK || body.empty()) {
            throw std::runtime_error("the registry did not answer its list");
        }
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("::1", plainPort));
        plain = std::make_unique<Poco::Net::HTTPServer>(new FixedFactory(body, type), socket,
                                                        new Poco::Net::HTTPServerParams);
        plain->start();
    }
    ~Peers()
    {
        plain->stopAll(true);
        registry->shutdown();
        registry.reset();
        ApplicationServices::unregisterService(store);
    }

    sfw_registry_test::Registry_host host;
    Poco::SharedPtr<Store> store;
    std::unique_ptr<Wexa::Net::HTTPServerFactory> registry;
    std::string body;
    std::string type;
    std::unique_ptr<Poco::Net::HTTPServer> plain;
};

// Microseconds of a wrk latency figure such as "812.00us", "1.20ms", "2.00s".
double microseconds(const std::string& figure)
{
    const double value = std::atof(figure.c_str());
    if (figure.find("us") != std::string::npos) {
        return value;
    }
    if (figure.find("ms") != std::string::npos) {
        return value * 1000.0;
    }
    return value * 1000000.0;
}

struct Load {
    double p50 = 0;
    double p99 = 0;
    double requestsPerSecond = 0;
};

// Two seconds of wrk (2 threads, 16 connections) against `url`.
Load runWrk(const std::string& url)
{
    const std::string command = "wrk -t2 -c16 -d2s --latency " + url + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        throw std::runtime_error("wrk could not be started");
    }
    Load load;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
        char figure[64] = {};
        double number = 0;
        if (std::sscanf(line.data(), " 50%% %63s", figure) == 1) {
            load.p50 = microseconds(figure);
        } else if (std::sscanf(line.data(), " 99%% %63s", figure) == 1) {
            load.p99 = microseconds(figure);
        } else if (std::sscanf(line.data(), "Requests/sec: %lf", &number) == 1) {
            load.requestsPerSecond = number;
        }
    }
    if (load.p50 <= 0 || load.requestsPerSecond <= 0) {
        throw std::runtime_error("no wrk figures for " + url + " (is wrk installed?)");
    }
    return load;
}

std::unique_ptr<Peers> peers;
int peersFor = 0;

void measure(benchmark::State& state, int services, bool throughRegistry)
{
    if (!peers || peersFor != services) {
        peers.reset();
        peers = std::make_unique<Peers>(services);
        peersFor = services;
    }
    Load load;
    for (auto _ : state) {
        load = runWrk(throughRegistry ? "http://[::1]:80/" : "http://[::1]:" + std::to_string(plainPort) + "/");
    }
    state.counters["p50_us"] = load.p50;
    state.counters["p99_us"] = load.p99;
    state.counters["requests_per_s"] = load.requestsPerSecond;
    state.counters["body_bytes"] = static_cast<double>(peers->body.size());
}

void registry_list_25(benchmark::State& state) { measure(state, 25, true); }
void poco_same_json_25(benchmark::State& state) { measure(state, 25, false); }
void registry_list_500(benchmark::State& state) { measure(state, 500, true); }
void poco_same_json_500(benchmark::State& state) { measure(state, 500, false); }
BENCHMARK(registry_list_25)->Iterations(1)->UseRealTime();
BENCHMARK(poco_same_json_25)->Iterations(1)->UseRealTime();
BENCHMARK(registry_list_500)->Iterations(1)->UseRealTime();
BENCHMARK(poco_same_json_500)->Iterations(1)->UseRealTime();

int run(int argc, char** argv)
{
    // The registry's port is fixed: a network namespace of our own keeps
    // it apart from the machine's.
    if (::unshare(CLONE_NEWNET) != 0) {
        throw std::runtime_error("a network namespace of its own is needed (run as root)");
    }
    if (std::system("ip link set lo up") != 0) {
        throw std::runtime_error("could not set the namespace's loopback up (ip)");
    }
    Logging::Log::SetLogLevel(Poco::Message::PRIO_ERROR, "");
    const int result = nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("registry_list_25", "poco_same_json_25");
        reporter.print_ratio("registry_list_500", "poco_same_json_500");
    });
    peers.reset();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SFWR", "libsfw_registry benchmark", &run);
}
