// The subscription engine's paths against their plain references, in one
// binary so that the ratio lines compare like with like.

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include <Poco/Delegate.h>

#include "latency.h"
#include "subscription_fixture.h"

namespace {

using namespace sfw_subscr_test;

const std::string elementId = hexId("e1");

struct Engine {
    Engine()
    {
        trigger.setFetch([this](const Wexa::Service::SubscriptionRequest&, WebSocketResponseObject& response) {
            response.setData(element(elementId, value.load()));
            return true;
        });
        trigger.initialise(manager);
    }
    ~Engine() { trigger.deinitialise(); }

    void change() { trigger.changedElement(Wexa::Command::HttpRequest::POST, "svc", "res", elementId, nullptr); }

    WsHub hub;
    TestTrigger trigger;
    SubscriptionManager manager;
    std::atomic<int> value{0};
};

const std::string eventPath = "/svc/res/" + elementId;

void subscription_change_to_frame(benchmark::State& state)
{
    Engine engine;
    auto client = engine.hub.connect();
    subscribe(engine.manager, client->proxy(), subscribeJson(eventPath, ",\"updatelimit\":0"), engine.trigger);
    client->next();
    client->next();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        ++engine.value;
        engine.change();
        if (!client->next()) {
            state.SkipWithError("no frame");
            break;
        }
    }
    latencies.report(state);
}
BENCHMARK(subscription_change_to_frame)->Unit(benchmark::kMicrosecond);

// The websocket manager's own round trip: the client's frame echoed by a
// DataAvailable subscriber.
struct Echo {
    void onData(const void*, const Wexa::Net::WebsocketDataEventPayload& payload)
    {
        Wexa::Net::WebSocketProxy proxy = payload.webSocketProxy;
        proxy.write(payload.data);
    }
};

void websocket_pingpong(benchmark::State& state)
{
    WsHub hub;
    auto client = hub.connect();
    Echo echo;
    auto* manager = client->proxy().manager;
    manager->DataAvailable += Poco::delegate(&echo, &Echo::onData);
    const std::string frame = WebSocketResponseObject(WebSocketRequestObject(subscribeJson(eventPath))).toJsonString();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        client->send(frame);
        if (!client->next()) {
            state.SkipWithError("no echo");
            break;
        }
    }
    manager->DataAvailable -= Poco::delegate(&echo, &Echo::onData);
    latencies.report(state);
}
BENCHMARK(websocket_pingpong)->Unit(benchmark::kMicrosecond);

constexpr int fanOutConnections = 5;
constexpr int perConnection = 200;

void subscription_fanout_1000(benchmark::State& state)
{
    Engine engine;
    // Every client is on [::1], whose share of the service's subscriptions
    // is half of them by default.
    auto limits = engine.manager.limits();
    limits.perPeerAddress = limits.total;
    engine.manager.setLimits(limits);
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int c = 0; c < fanOutConnections; ++c) {
        clients.push_back(engine.hub.connect());
        for (int i = 0; i < perConnection; ++i) {
            // One path, 200 fragments per connection: one group, one load.
            subscribe(engine.manager, clients.back()->proxy(),
                      subscribeJson(eventPath + "#f" + std::to_string(i), ",\"updatelimit\":0"), engine.trigger);
            const auto accepted = clients.back()->nextObject();
            if (!accepted || accepted->optValue<std::string>("status", "") != "ok" || !clients.back()->next()) {
                state.SkipWithError("subscription not accepted");
                return;
            }
        }
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        ++engine.value;
        engine.change();
        for (auto& client : clients) {
            for (int i = 0; i < perConnection; ++i) {
                if (!client->next()) {
                    state.SkipWithError("frame missing");
                    return;
                }
            }
        }
    }
    latencies.report(state);
}
BENCHMARK(subscription_fanout_1000)->Unit(benchmark::kMicrosecond);

void raw_writes_1000(benchmark::State& state)
{
    WsHub hub;
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int c = 0; c < fanOutConnections; ++c) {
        clients.push_back(hub.connect());
    }
    Poco::JSON::Object::Ptr data = element(elementId, 1);
    WebSocketResponseObject message(WebSocketRequestObject(subscribeJson(eventPath)));
    message.setType(WebSocketResponseObject::TYPE_DATA);
    message.setData(data);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        for (auto& client : clients) {
            for (int i = 0; i < perConnection; ++i) {
                client->proxy().write(message.toJsonString());
            }
        }
        for (auto& client : clients) {
            for (int i = 0; i < perConnection; ++i) {
                if (!client->next()) {
                    state.SkipWithError("frame missing");
                    return;
                }
            }
        }
    }
    latencies.report(state);
}
BENCHMARK(raw_writes_1000)->Unit(benchmark::kMicrosecond);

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

// Subscribe, change, unsubscribe, 10k times: what stays behind.
void rssOverCycles()
{
    Engine engine;
    auto client = engine.hub.connect();
    const WebSocketRequestObject unsubscribe("{\"type\":\"unsubscribe\",\"event\":\"" + eventPath + "\"}");
    auto cycle = [&](int n) {
        for (int i = 0; i < n; ++i) {
            subscribe(engine.manager, client->proxy(), subscribeJson(eventPath, ",\"updatelimit\":0"), engine.trigger);
            ++engine.value;
            engine.change();
            engine.manager.removeSubscription(client->proxy(), unsubscribe);
            for (int f = 0; f < 3; ++f) {
                client->next();
            }
        }
    };
    cycle(1000);
    const long before = residentKiB();
    cycle(10000);
    const long after = residentKiB();
    std::printf("rss subscription_cycles_10k: before %ld KiB after %ld KiB growth %ld KiB\n", before, after,
                after - before);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("subscription_change_to_frame", "websocket_pingpong");
    reporter.print_ratio("subscription_fanout_1000", "raw_writes_1000");
    rssOverCycles();
    benchmark::Shutdown();
    return 0;
}
