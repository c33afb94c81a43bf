// libwexasrv's change notifications: one change of an element seen by 1,
// 100 and 1,000 subscribers of its resource's list (one websocket each,
// subscribed through the published tree's server on loopback), timed from
// the application's Update until every subscriber has read its data message.
// The reference, in the same binary: the same message text sent as one text
// frame through librestbase's websocket to as many connections, read by the
// same clients in the same way.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <benchmark/benchmark.h>

#include "ara/rest/allocator.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/net/crypto_connection.h"
#include "ara/rest/net/websocket.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "latency.h"
#include "run.h"
#include "websocket_peer.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"

namespace {

using namespace ara::rest;
using Clock = std::chrono::steady_clock;

// The list with a field selection: an element's change reaches it (a list
// without "$fields" or "$expand" hears only of added and removed elements).
const std::string kEvent = "/vehicle/doors?$fields=position";
const std::string kInstance = "wexa_notify_bench";

using nx::bench::masked_frame;
using nx::bench::send_all;
using Peer = nx::bench::Websocket_peer;

using Peers = std::vector<std::unique_ptr<Peer>>;

Uri MakeUri(const std::string& text) { return Uri::Builder(text, GetDefaultAllocator()).ToUri(); }

Pointer<ogm::Object> Position(long value)
{
    auto data = MakePointer<ogm::Object>(GetDefaultAllocator());
    data->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "position",
                                         MakePointer<ogm::Int>(GetDefaultAllocator(), value)));
    return data;
}

// The instance file: every subscriber is 127.0.0.1, one client, so its
// subscriptions (256 per client by default) are allowed beyond the largest
// run.
std::string WriteInstanceFile()
{
    const std::string path = "/tmp/wexa_notify_bench_" + std::to_string(::getpid()) + ".json";
    std::ofstream(path) << R"([{"id":")" << kInstance << R"(","bindings":[{"host":"127.0.0.1","use_dynamic_port":true,)"
                        << R"("dynamic_port_min":40000,"dynamic_port_max":60000}],)"
                        << R"("max_client_subscriptions":2048,)"
                        << R"("max_total_subscriptions":4096}])";
    return path;
}

// A running server with /vehicle/doors (twenty doors with a position and a
// colour: all on the list's first page) and `subscribers` websockets
// subscribed to kEvent, each past its "ok" and its initial data.
class Published {
public:
    explicit Published(std::size_t subscribers)
    {
        const std::string file = WriteInstanceFile();
        m_server = wexa::Server::Make(kInstance, file);
        // Every subscriber is this one process: a websocket limit per client
        // process would only refuse them, and holding one to it would
        // identify each new loopback websocket's process on the event
        // thread (a scan of /proc, about 10-20 ms with 2,000 sockets open).
        m_server->SetWebsocketConnectionLimit(0);
        std::remove(file.c_str());
        auto service = MakeSharedPointer<wexa::ServerService>(Uuid::MakeV4(), MakeUri("/vehicle"), "vehicle");
        auto doors = MakeSharedPointer<wexa::ServerResource>(Uuid::MakeV4(), MakeUri("/vehicle/doors"), "doors");
        for (long n = 1; n <= 20; ++n) {
            const auto id = Uuid::MakeV4();
            auto door = doors->MakeElement(id, MakeUri("/vehicle/doors/" + id.ToString()), "door-" + std::to_string(n));
            auto data = Position(n);
            data->Append(MakePointer<ogm::Field>(
                GetDefaultAllocator(), "color",
                MakePointer<ogm::String>(GetDefaultAllocator(), std::string(n % 2 ? "red" : "blue"))));
            door->Update(*data);
            doors->Add(door);
            if (n == 1) {
                m_door = door;
            }
        }
        service->Add(doors);
        m_server->Add(service);
        m_server->Start(false);
        for (int i = 0; i < 5000 && !m_server->IsRunning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!m_server->IsRunning()) {
            throw std::runtime_error("the published tree's server did not run");
        }
        for (std::size_t n = 0; n < subscribers; ++n) {
            m_peers.push_back(std::make_unique<Peer>(m_server->GetPort()));
            m_peers.back()->upgrade();
        }
        const std::string subscribe = masked_frame(R"({"event":")" + kEvent + R"(","type":"subscribe"})");
        for (auto& peer : m_peers) {
            send_all(peer->fd(), subscribe);
        }
        // The answer and the initial data, in either order.
        for (auto& peer : m_peers) {
            bool ok = false;
            bool data = false;
            while (!ok || !data) {
                const std::string message = peer->next();
                if (message.find(R"("type":"data")") != std::string::npos) {
                    data = true;
                } else if (message.find(R"("ok")") != std::string::npos) {
                    ok = true;
                } else {
                    throw std::runtime_error("subscription refused: " + message);
                }
            }
        }
    }
    ~Published() { m_server->Stop(true); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // The application's change: the first door's position, new every time.
    void Change() { m_door->Update(*Position(++m_value)); }
    long Value() const { return m_value; }
    Peers& peers() { return m_peers; }

private:
    std::shared_ptr<wexa::Server> m_server;
    std::shared_ptr<wexa::ServerElement> m_door;
    Peers m_peers;
    long m_value = 1000;
};

// One data message read from every peer; false (and the message) when one
// is not the change's data.
bool ReadAll(Peers& peers, const std::string& expected_part, std::string& seen)
{
    for (auto& peer : peers) {
        seen = peer->next();
        if (seen.find(expected_part) == std::string::npos) {
            return false;
        }
    }
    return true;
}

// The message a subscriber of kEvent reads after a change, as the reference
// sends it.
const std::string& Message()
{
    static const std::string message = [] {
        Published published(1);
        published.Change();
        return published.peers().front()->next();
    }();
    return message;
}

void BM_Wexa_list_change(benchmark::State& state)
{
    Published published(static_cast<std::size_t>(state.range(0)));
    nx::bench::Latencies latencies(state);
    std::string seen;
    for (auto _ : state) {
        bool complete = false;
        {
            const auto lap = latencies.lap();
            published.Change();
            complete = ReadAll(published.peers(), "\"position\":" + std::to_string(published.Value()), seen);
        }
        if (!complete) {
            state.SkipWithError(("not the change's data: " + seen.substr(0, 200)).c_str());
            break;
        }
    }
    latencies.report(state);
}

class Plain_connection : public net::CryptoConnection {
public:
    using CryptoConnection::CryptoConnection;
    void NotifyErrorHandler(const std::error_code&) override {}
    config::Binding GetBinding() const override { return config::Binding("127.0.0.1", 0); }
    crypto::ChannelPointer MakeChannel(const crypto::ChannelFactory&) override { return {}; }
};

// The reference: as many accepted connections, each a librestbase websocket
// (no upgrade: the connection starts as one), on an I/O thread of their own.
class RawWebsockets {
public:
    explicit RawWebsockets(std::size_t count)
        : m_acceptor(m_io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          m_manager(m_io, nullptr, GetDefaultAllocator())
    {
        const std::uint16_t port = m_acceptor.local_endpoint().port();
        for (std::size_t n = 0; n < count; ++n) {
            m_peers.push_back(std::make_unique<Peer>(port));
            auto connection = MakeSharedPointer<Plain_connection>(m_manager);
            m_acceptor.accept(connection->GetSocket());
            m_manager.Add(connection);
            m_websockets.push_back(net::Websocket::Make(connection, {}));
        }
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~RawWebsockets()
    {
        for (auto& websocket : m_websockets) {
            websocket->Close();
        }
        m_manager.CloseAll();
        m_work.reset();
        m_io.stop();
        m_thread.join();
    }
    RawWebsockets(const RawWebsockets&) = delete;
    RawWebsockets& operator=(const RawWebsockets&) = delete;

    void Send(const std::string& message)
    {
        for (auto& websocket : m_websockets) {
            websocket->SendMessage(message);
        }
    }
    Peers& peers() { return m_peers; }

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    asio::ip::tcp::acceptor m_acceptor;
    net::ConnectionManager m_manager;
    Peers m_peers;
    std::vector<std::shared_ptr<net::Websocket>> m_websockets;
    std::thread m_thread;
};

void BM_Raw_websocket_send(benchmark::State& state)
{
    const std::string& message = Message();
    RawWebsockets raw(static_cast<std::size_t>(state.range(0)));
    nx::bench::Latencies latencies(state);
    std::string seen;
    for (auto _ : state) {
        bool complete = false;
        {
            const auto lap = latencies.lap();
            raw.Send(message);
            complete = ReadAll(raw.peers(), message, seen);
        }
        if (!complete) {
            state.SkipWithError("not the message sent");
            break;
        }
    }
    latencies.report(state);
}

// A change seen by 1,000 takes about 15-25 ms: fixed counts keep the runs
// with many subscribers to a few seconds, with enough changes for a p50
// that a loaded machine moves little.
BENCHMARK(BM_Wexa_list_change)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Wexa_list_change)->Arg(100)->Iterations(400)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Wexa_list_change)->Arg(1000)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Raw_websocket_send)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

int run(int argc, char** argv)
{
    // 1,000 clients and 1,000 accepted sockets at a time.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        for (const char* count : {"1", "100", "1000"}) {
            reporter.print_ratio(std::string("BM_Wexa_list_change/") + count,
                                 std::string("BM_Raw_websocket_send/") + count);
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "WNBN", "list notification benchmark", run);
}
