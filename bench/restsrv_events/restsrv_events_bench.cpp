// Event notifications of ara::rest::Server against a raw asio broadcast: the
// same data frame to N websocket clients (raw sockets on 127.0.0.1, read in
// the same way), in one binary so that the ratio lines compare like with
// like. Ours: N subscriptions, one per websocket, each notified once per
// iteration (a triggered event without update limit is sent on the
// notifying thread). The reference: asio::write of the same frame to N
// accepted sockets. Counters: messages per second and notify-to-receive
// p50/p99 over all messages. A last run measures the CPU time the server
// spends per second on 1,000 periodic subscriptions of 100 ms.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <benchmark/benchmark.h>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/server.h"
#include "latency.h"
#include "run.h"
#include "websocket_peer.h"

namespace {

using namespace ara::rest;
using Clock = std::chrono::steady_clock;

const std::string kPayload = "21.5";
// What our server sends for Notify(kPayload) on /v: the same bytes go out
// from the reference.
const std::string kMessage = R"({"data":"21.5","event":"/v","type":"data"})";

std::string server_frame(const std::string& text)
{
    std::string frame(1, static_cast<char>(0x81));
    frame += static_cast<char>(text.size());
    return frame + text;
}

using nx::bench::masked_frame;
using nx::bench::send_all;
using Peer = nx::bench::Websocket_peer;

// Our server with N subscribers of /v.
class EventServer {
public:
    explicit EventServer(std::uint64_t loop_interval)
    {
        config::Configuration configuration("bench_events");
        configuration.SetEventLoopInterval(loop_interval);
        // All clients are one address: more than the built-in ceilings.
        configuration.SetMaxClientSubscriptions(4096);
        configuration.SetMaxTotalSubscriptions(4096);
        config::Binding binding("127.0.0.1");
        binding.SetDynamicPort(true);
        configuration.SetBindings(std::vector<config::Binding>{binding});
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
        m_server = std::make_unique<Server>("bench_events", [](const ServerRequest&, ServerReply& reply) {
            reply.Send(kPayload);
        });
        m_server->ObserveSubscriptions(
            [this](ServerEvent event) {
                std::lock_guard lock(m_lock);
                m_events.push_back(std::move(event));
            },
            [](ServerEvent& event, SubscriptionState state) { event.SetSubscriptionState(state); });
        m_port = config::ConfigurationManagerType<config::Configuration>::Instance()
                     .Get("bench_events")
                     .GetBindings()
                     .at(0)
                     .GetPort();
        m_running = m_server->Start(StartupPolicy::kDetached);
    }
    ~EventServer()
    {
        m_server->Stop(ShutdownPolicy::kForced).get();
        m_running.get();
    }

    std::uint16_t port() const { return m_port; }
    std::vector<ServerEvent>& events() { return m_events; }
    std::size_t count()
    {
        std::lock_guard lock(m_lock);
        return m_events.size();
    }

private:
    std::unique_ptr<Server> m_server;
    std::future<void> m_running;
    std::mutex m_lock;
    std::vector<ServerEvent> m_events;
    std::uint16_t m_port = 0;
};

void subscribe_all(std::vector<std::unique_ptr<Peer>>& peers, std::uint16_t port, std::size_t count,
                   const std::string& message)
{
    for (std::size_t n = 0; n < count; ++n) {
        peers.push_back(std::make_unique<Peer>(port));
        peers.back()->upgrade("/v");
    }
    for (auto& peer : peers) {
        send_all(peer->fd(), masked_frame(message));
    }
    for (auto& peer : peers) {
        if (peer->next().find("\"ok\"") == std::string::npos) {
            throw std::runtime_error("subscription refused");
        }
    }
}

// Reads one frame from every peer; each receive time against `start`.
bool receive_all(std::vector<std::unique_ptr<Peer>>& peers, Clock::time_point start, std::vector<double>& delays)
{
    for (auto& peer : peers) {
        if (peer->next() != kMessage) {
            return false;
        }
        delays.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return true;
}

void report(benchmark::State& state, std::vector<double>& delays, std::size_t subscribers)
{
    if (!delays.empty()) {
        std::sort(delays.begin(), delays.end());
        state.counters["p50_us"] = delays[delays.size() / 2];
        state.counters["p99_us"] = delays[delays.size() * 99 / 100];
    }
    state.counters["msg_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * subscribers), benchmark::Counter::kIsRate);
}

void restsrv_notify_fanout(benchmark::State& state)
{
    const auto subscribers = static_cast<std::size_t>(state.range(0));
    EventServer server(5);
    std::vector<std::unique_ptr<Peer>> peers;
    subscribe_all(peers, server.port(), subscribers, R"({"event":"/v","type":"subscribe"})");
    while (server.count() < subscribers) {
        std::this_thread::yield();
    }
    std::vector<double> delays;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (auto& event : server.events()) {
            event.Notify(kPayload);
        }
        if (!receive_all(peers, start, delays)) {
            state.SkipWithError("unexpected notification");
            break;
        }
    }
    report(state, delays, subscribers);
}

// The reference: the same frame written to as many accepted asio sockets.
void asio_broadcast(benchmark::State& state)
{
    const auto subscribers = static_cast<std::size_t>(state.range(0));
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t port = acceptor.local_endpoint().port();
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<asio::ip::tcp::socket> sockets;
    for (std::size_t n = 0; n < subscribers; ++n) {
        peers.push_back(std::make_unique<Peer>(port));
        sockets.push_back(acceptor.accept());
        sockets.back().set_option(asio::ip::tcp::no_delay(true));
    }
    const std::string frame = server_frame(kMessage);
    std::vector<double> delays;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (auto& socket : sockets) {
            asio::write(socket, asio::buffer(frame));
        }
        if (!receive_all(peers, start, delays)) {
            state.SkipWithError("unexpected frame");
            break;
        }
    }
    report(state, delays, subscribers);
}

// CPU of this process (the server and the readers) per second of wall time while 1,000
// periodic subscriptions of 100 ms run (10 websockets of 100 each); the
// readers drain every socket.
void restsrv_periodic_cpu(benchmark::State& state)
{
    EventServer server(20);
    std::vector<std::unique_ptr<Peer>> peers;
    for (std::size_t n = 0; n < 10; ++n) {
        peers.push_back(std::make_unique<Peer>(server.port()));
        peers.back()->upgrade("/v");
        std::string burst;
        for (int s = 0; s < 100; ++s) {
            burst += masked_frame(R"({"event":"/v)" + std::to_string(s) + R"(","type":"subscribe","interval":100})");
        }
        send_all(peers.back()->fd(), burst);
    }
    std::atomic<bool> reading{true};
    std::atomic<std::uint64_t> received{0};
    std::vector<std::thread> readers;
    for (auto& peer : peers) {
        readers.emplace_back([&reading, &received, fd = peer->fd()] {
            char chunk[65536];
            while (reading.load()) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    break;
                }
                received.fetch_add(static_cast<std::uint64_t>(n));
            }
        });
    }
    while (server.count() < 1000) {
        std::this_thread::yield();
    }
    double cpu_per_s = 0;
    for (auto _ : state) {
        rusage before{};
        rusage after{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::getrusage(RUSAGE_SELF, &after);
        const auto cpu = [](const rusage& usage) {
            return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        cpu_per_s = (cpu(after) - cpu(before)) / std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["cpu_per_s"] = cpu_per_s;
    state.counters["bytes_received"] = static_cast<double>(received.load());
    reading.store(false);
    for (auto& peer : peers) {
        ::shutdown(peer->fd(), SHUT_RDWR);
    }
    for (auto& reader : readers) {
        reader.join();
    }
}

BENCHMARK(restsrv_notify_fanout)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(asio_broadcast)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(restsrv_periodic_cpu)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

int run(int argc, char** argv)
{
    // 1,000 clients and 1,000 accepted sockets at a time.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    return nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("restsrv_notify_fanout/100", "asio_broadcast/100");
        reporter.print_ratio("restsrv_notify_fanout/1000", "asio_broadcast/1000");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "RSEB", "restsrv events benchmark", run);
}
