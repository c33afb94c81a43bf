// GET of a resource's list on a kept-alive connection: through the request
// handler base (a copy of the request queued on the service's worker, the
// endpoint and version checks, the data cache's answer rendered there, the
// buffered answer sent by the connection thread), against a bare Poco
// handler on the same kind of server that sends the same JSON bytes. What
// the database's request path adds over serving the text.

#include <benchmark/benchmark.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/StreamCopier.h>

#include "request_server.h"
#include "shop_fixture.h"
#include "sfw/util/Logging.h"

#include "../common/latency.h"
#include "../common/run.h"

namespace {

// Measures what a list request costs through the shop service and its worker, compared with a
// plain handler that sends the same text. The shop is built once: it starts its worker and server,
// is filled over HTTP, and keeps its own list answer as a string. That string is both what the
// plain handler sends and what every timed answer must equal, so the two sides move identical
// bodies. One client function serves both benchmarks and differs only in the port it is given.
constexpr int kItems = 10;
const char* const kTarget = "/shop/items";

// The shop service with its list filled through POSTs, served on a worker.
struct Shop {
    Shop()
    {
        Logging::Log::Logger().setLevel(Poco::Message::PRIO_FATAL);
        // The order matters: the worker runs before there is a server whose handlers use it, and
        // the server must exist before the database, which is given its port.
        sync.start();
        // The lambda reads cachePtr when a handler is made and not here, so it may still be null
        // now. It is set before the first request is sent.
        server = std::make_unique<sfw_db_request_test::LoopbackServer>(
            [this] { return new sfw_db_shop_test::ShopHandler(sync, cachePtr); });
        db = std::make_unique<sfw_db_shop_test::ShopDb>(server->port(), &handler);
        cachePtr = db->cache.get();
        for (int i = 0; i < kItems; ++i) {
            // For i = 3 the body is {"title":"item 3","count":3,"tags":["a","b"]}.
            const std::string body = R"({"title":"item )" + std::to_string(i) + R"(","count":)" + std::to_string(i) +
                                     R"(,"tags":["a","b"]})";
            // Any status but 201 stops the set-up, as a list with fewer items would be measured as
            // if it were complete.
            if (sfw_db_request_test::call(server->port(), "POST", kTarget, body).status != 201) {
                throw std::runtime_error("the shop refused an item");
            }
        }
        const sfw_db_request_test::Answer answer = sfw_db_request_test::call(server->port(), "GET", kTarget);
        if (answer.status != 200) {
            throw std::runtime_error("the shop's list answered " + std::to_string(answer.status));
        }
        // Kept from a real answer, so the expected text needs no second description of the list's
        // format.
        json = answer.body;
    }
    ~Shop()
    {
        // The server goes first, so that no handler is left to use the worker when it stops. The
        // database goes later, with the members.
        server.reset();
        sync.stop();
    }

    Wexa::Util::MessageSync sync;
    // Declared before the database, which gets its address, and therefore destroyed after it.
    sfw_db_shop_test::RecordingDataHandler handler;
    std::unique_ptr<sfw_db_shop_test::ShopDb> db;
    // Points into the cache held by db and owns nothing.
    Wexa::Mapping::MappingServiceJSONDataCache* cachePtr = nullptr;
    std::unique_ptr<sfw_db_request_test::LoopbackServer> server;
    std::string json;
};

Shop& shop()
{
    static Shop instance;
    return instance;
}

class SameJsonHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit SameJsonHandler(const std::string& body) : m_body(body) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        // Reads any request body to its end, so nothing of it is left on the kept-alive connection
        // ahead of the next request. For a GET there is usually nothing to read.
        request.stream().ignore(std::numeric_limits<std::streamsize>::max());
        response.setContentType("application/json; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(m_body.size()));
        response.send() << m_body;
    }

private:
    // A reference, so the text must outlive the handler; the string passed in belongs to the
    // static shop.
    const std::string& m_body;
};

void get_list(benchmark::State& state, Poco::UInt16 port, const std::string& expected)
{
    // One session for the whole run, so connecting is not repeated in each lap.
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setKeepAlive(true);
    nx::bench::Latencies latencies(state);
    std::string body;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, kTarget, Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        // copyToString appends to the string, so without this the second answer would be joined to
        // the first and the comparison would fail.
        body.clear();
        Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
        if (body != expected) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
    latencies.report(state);
    state.SetItemsProcessed(state.iterations());
}

void worker_get(benchmark::State& state)
{
    // The first call to shop() builds and fills it, which happens here, before get_list starts its
    // laps.
    get_list(state, shop().server->port(), shop().json);
}
BENCHMARK(worker_get)->Unit(benchmark::kMicrosecond);

void poco_get(benchmark::State& state)
{
    // Taken from the shop even when this benchmark runs alone, so the shop is always set up first.
    const std::string& json = shop().json;
    // This server has its own port and lasts until the function returns, by which time get_list
    // has ended its session.
    sfw_db_request_test::LoopbackServer plain([&json] { return new SameJsonHandler(json); });
    get_list(state, plain.port(), json);
}
BENCHMARK(poco_get)->Unit(benchmark::kMicrosecond);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("worker_get", "poco_get");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SFWR", "libsfw_db request benchmark", &run);
}
