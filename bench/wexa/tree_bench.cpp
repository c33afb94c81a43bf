// libwexasrv's published tree: a GET of one element and of a 25-item page
// of a 30-element resource, each against a bare ara::rest route that sends
// the same JSON (one request per loopback connection on both sides); and
// adding the 10,000th element to a resource against a plain vector insert.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/router.h"
#include "ara/rest/serialize/json_serializer.h"
#include "ara/rest/server.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "latency.h"
#include "run.h"
#include "server/test/raw_http.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"

namespace {

using namespace ara::rest;

Uri MakeUri(const std::string& text)
{
    return Uri::Builder(text, GetDefaultAllocator()).ToUri();
}

// Takes over the value and wraps it in a named field, which the object then owns.
void AddValue(ogm::Object& object, const std::string& name, Pointer<ogm::Value> value)
{
    object.Append(MakePointer<ogm::Field>(GetDefaultAllocator(), name, std::move(value)));
}

// Makes a door whose URI is the resource's URI plus its own random id; n = 3 gives door-3 with
// position 3 and color red. The caller decides where the door goes: Tree adds it to the resource,
// while the vector benchmark keeps it in a list of its own.
std::shared_ptr<wexa::ServerElement> MakeDoor(wexa::ServerResource& doors, int n)
{
    const auto id = Uuid::MakeV4();
    auto door = doors.MakeElement(id, MakeUri(doors.GetUri().ToString(false) + "/" + id.ToString()),
                                  "door-" + std::to_string(n));
    auto data = MakePointer<ogm::Object>(GetDefaultAllocator());
    AddValue(*data, "position", MakePointer<ogm::Int>(GetDefaultAllocator(), static_cast<long>(n)));
    AddValue(*data, "color", MakePointer<ogm::String>(GetDefaultAllocator(), std::string(n % 2 ? "red" : "blue")));
    door->Update(*data);
    return door;
}

// The thirty doors below a running server.
struct Tree {
    Tree()
    {
        // Port 0 lets the system pick a free port, so the real number is known only once the
        // server runs.
        server = wexa::Server::Make("127.0.0.1", 0);
        auto service = MakeSharedPointer<wexa::ServerService>(Uuid::MakeV4(), MakeUri("/vehicle"), "vehicle");
        doors = MakeSharedPointer<wexa::ServerResource>(Uuid::MakeV4(), MakeUri("/vehicle/doors"), "doors");
        for (int n = 1; n <= 30; ++n) {
            doors->Add(MakeDoor(*doors, n));
        }
        service->Add(doors);
        server->Add(service);
        server->Start(false);
        // Start(false) is followed by polling, once a millisecond for up to 5,000 rounds, so a
        // server that doesn't come up ends in an exception after five seconds or a little more
        // instead of a hang.
        for (int i = 0; i < 5000 && !server->IsRunning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!server->IsRunning()) {
            throw std::runtime_error("the tree's server did not run");
        }
        // Read only after IsRunning has turned true, for the reason given at the port 0 above.
        port = server->GetPort();
        // The ids are random, so the path of the element to fetch has to be taken from the tree
        // itself. All requests for a single element use this first child.
        element = "/vehicle/doors/" + doors->GetChildren().at(0)->GetUuid().ToString();
    }
    ~Tree() { server->Stop(true); }

    std::shared_ptr<wexa::Server> server;
    std::shared_ptr<wexa::ServerResource> doors;
    std::uint16_t port = 0;
    std::string element;
};

Tree& Served()
{
    // Built on the first call and shared by the benchmarks after that. If the constructor throws,
    // the static stays unset and the next call tries again.
    static Tree tree;
    return tree;
}

// Opens a new connection for each call, so connecting is part of what the laps measure on both
// sides. Any status but 200 throws, which keeps a fast error answer from passing as a good time.
std::string Get(std::uint16_t port, const std::string& target)
{
    test::Raw_http http("127.0.0.1", port);
    http.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nConnection: close\r\n\r\n");
    auto reply = http.read_reply();
    if (reply.status() != 200) {
        throw std::runtime_error("GET " + target + ": " + reply.status_line);
    }
    return reply.body;
}

// A bare REST server whose two routes send copies of the answers the tree
// gave for the same two requests.
struct Bare {
    Bare()
    {
        // The tree has to be up and its two answers stored before the routes exist, since the
        // handlers dereference element and page without a check. This call also completes the
        // static Tree before the static Bare, so at exit Bare is destroyed first.
        Tree& tree = Served();
        element = ParseAnswer(Get(tree.port, tree.element));
        page = ParseAnswer(Get(tree.port, "/vehicle/doors"));
        // The process id in the name keeps two runs at the same time from sharing one file.
        const std::string path = "/tmp/wexa_tree_bench_" + std::to_string(::getpid()) + ".json";
        // The stream is a temporary, closed at the end of this statement, so the whole text is on
        // disk before the server gets the path.
        std::ofstream(path) << R"([{"id":"wexa_tree_bench","bindings":[{"host":"127.0.0.1","use_dynamic_port":true,)"
                            << R"("dynamic_port_min":40000,"dynamic_port_max":60000}]}])";
        // The handler captures this, so a Bare must stay where it was built; as a function's
        // static it does. The wildcard accepts whatever id the tree drew.
        router.Emplace(RequestMethod::kGet, Pattern("/vehicle/doors/*"),
                       [this](const ServerRequest&, ServerReply& reply, const Matches&) {
                           // Each request sends a fresh copy, so the stored answer is still there
                           // for the next one.
                           reply.Send(ogm::Copy(*element, GetDefaultAllocator()));
                           return Route::Upshot::Handled;
                       });
        router.Emplace(RequestMethod::kGet, Pattern("/vehicle/doors"),
                       [this](const ServerRequest&, ServerReply& reply, const Matches&) {
                           reply.Send(ogm::Copy(*page, GetDefaultAllocator()));
                           return Route::Upshot::Handled;
                       });
        // The name has to equal the id in the JSON above and the one passed to Get below, because
        // it ties the server to its bindings.
        server = std::make_unique<Server>("wexa_tree_bench", path, router);
        run = server->Start(StartupPolicy::kDetached);
        std::remove(path.c_str());
        // The port is drawn from the dynamic range in the file, so it is read back from the
        // configuration after Start.
        port = config::ConfigurationManagerType<config::Configuration>::Instance()
                   .Get("wexa_tree_bench")
                   .GetBindings()
                   .at(0)
                   .GetPort();
    }
    // Waits for the stop to finish before any member goes, as the handlers still refer to them
    // until then.
    ~Bare() { server->Stop(ShutdownPolicy::kForced).get(); }

    // The answer's text as the tree sent it, read back into an object.
    static Pointer<ogm::Object> ParseAnswer(const std::string& text)
    {
        return serialize::JSONSerializer().Deserialize(text);
    }

    // Members are destroyed in reverse order, so the server goes before the router and the answers
    // it serves. Keep the answers declared ahead of it.
    Pointer<ogm::Object> element;
    Pointer<ogm::Object> page;
    Router router;
    std::unique_ptr<Server> server;
    std::future<void> run;
    std::uint16_t port = 0;
};

Bare& BareServer()
{
    static Bare bare;
    return bare;
}

void BM_Tree_get_element(benchmark::State& state)
{
    // Starting the server happens here, ahead of the first lap.
    Tree& tree = Served();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(Get(tree.port, tree.element));
    }
    latencies.report(state);
}

void BM_Bare_get_element(benchmark::State& state)
{
    Bare& bare = BareServer();
    // The same path as on the tree side, so the two requests differ only in their port.
    const std::string target = Served().element;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(Get(bare.port, target));
    }
    latencies.report(state);
}

void BM_Tree_get_page(benchmark::State& state)
{
    Tree& tree = Served();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(Get(tree.port, "/vehicle/doors"));
    }
    latencies.report(state);
}

void BM_Bare_get_page(benchmark::State& state)
{
    Bare& bare = BareServer();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(Get(bare.port, "/vehicle/doors"));
    }
    latencies.report(state);
}

// 9,999 elements; each iteration times (p50, p99) the Add of one more and
// then takes it away again.
void BM_Tree_add_10000th(benchmark::State& state)
{
    // This resource hangs below no service or server, so only the list operation itself is timed.
    auto doors = MakeSharedPointer<wexa::ServerResource>(Uuid::MakeV4(), MakeUri("/many"), "many");
    for (int n = 1; n < 10000; ++n) {
        doors->Add(MakeDoor(*doors, n));
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        // Made ahead of the inner block, which leaves the cost of building a door out of the lap.
        auto door = MakeDoor(*doors, 10000);
        {
            const auto lap = latencies.lap();
            doors->Add(door);
        }
        // The block above has ended the lap, so the removal isn't timed. It brings the count back
        // to 9,999, which makes every iteration add the 10,000th element again.
        doors->Remove(door->GetUuid());
    }
    latencies.report(state);
}

void BM_Vector_insert_10000th(benchmark::State& state)
{
    // Needed only to make the doors; none of them is added to it.
    auto doors = MakeSharedPointer<wexa::ServerResource>(Uuid::MakeV4(), MakeUri("/many"), "many");
    std::vector<std::shared_ptr<wexa::ServerElement>> list;
    for (int n = 1; n < 10000; ++n) {
        list.push_back(MakeDoor(*doors, n));
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        auto door = MakeDoor(*doors, 10000);
        {
            const auto lap = latencies.lap();
            // Copies the shared pointer, which raises its count. pop_back keeps the capacity, so
            // at most the first iteration can pay for a reallocation.
            list.push_back(door);
            // Keeps the compiler from dropping a write that pop_back would undo at once.
            benchmark::DoNotOptimize(list.data());
        }
        list.pop_back();
    }
    latencies.report(state);
}

BENCHMARK(BM_Tree_get_element)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_get_element)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tree_get_page)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_get_page)->Unit(benchmark::kMicrosecond);
// A fixed count: taking the element away again is a search of the whole list.
BENCHMARK(BM_Tree_add_10000th)->Iterations(300)->Unit(benchmark::kMicrosecond);
// The same fixed count as the tree's side, so both percentiles rest on 300 samples.
BENCHMARK(BM_Vector_insert_10000th)->Iterations(300)->Unit(benchmark::kMicrosecond);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.2", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Tree_get_element", "BM_Bare_get_element");
        reporter.print_ratio("BM_Tree_get_page", "BM_Bare_get_page");
        reporter.print_ratio("BM_Tree_add_10000th", "BM_Vector_insert_10000th");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "WTBN", "published tree benchmark", run);
}
