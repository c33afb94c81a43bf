// Notifications to an established UDP subscriber, which the server holds as
// a subscription does, while another process floods the service port with
// one-byte datagrams from 700 source ports (more than the peers an endpoint
// keeps), against the same without the flood. Each iteration sends one
// notification from the I/O thread and waits for it at the subscriber; an
// event that does not arrive within a second ends the run with an error.
// items_per_second is events per second; the ratio line compares the
// latencies during the flood with those without it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <benchmark/benchmark.h>

#include "../common/latency.h"
#include "io_thread.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/runtime/task_executor_asio.h"
#include "oz/com/service/net/socket_factory.h"

namespace {

namespace protocol = oz::com::bridge::someip::protocol;
using nx::bench::someip::Io_thread;
using nx::bench::someip::Quiet_log;
using oz::com::service::net::Endpoint;

constexpr std::uint16_t service_id = 0x1234;
constexpr std::size_t flood_sources = 700;

Endpoint udp(std::uint16_t port) { return {Endpoint::protocol_udp, "127.0.0.1", port, 0}; }

int bound_udp_socket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("UDP socket");
    }
    return fd;
}

std::uint16_t port_of(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The server and its established subscriber.
struct Subscribed_server {
    Io_thread loop;
    std::shared_ptr<protocol::Component> component;
    std::unique_ptr<protocol::Server> server;
    std::shared_ptr<protocol::Remote_client> subscriber_peer;
    int subscriber = bound_udp_socket();
    std::uint16_t port{0};

    Subscribed_server()
    {
        loop.run([&] {
            auto log = std::make_shared<Quiet_log>();
            component = protocol::create_component(
                oz::com::service::net::create_component(loop.io(), nullptr,
                                                        std::make_shared<oz::com::Payload_buffer_manager>(), log)
                    ->get_socket_factory(),
                std::make_shared<oz::com::runtime::Task_executor_asio>(loop.io()), log);
            server = component->create_server(service_id, 1, udp(0));
            if (!server->start_impl([](protocol::Message_rx&&, std::shared_ptr<protocol::Remote_client>) {})) {
                throw std::runtime_error("server does not listen");
            }
            port = server->local_endpoint().port();
            subscriber_peer = server->get_remote_client(udp(port_of(subscriber)));
        });
        if (!subscriber_peer) {
            throw std::runtime_error("no peer for the subscriber");
        }
    }
    ~Subscribed_server()
    {
        loop.run([&] {
            subscriber_peer.reset();
            server->stop();
            server.reset();
        });
        loop.drain();
        loop.run([&] { component.reset(); });
        ::close(subscriber);
    }
};

// One-byte datagrams from its sources in turn, as fast as they go, until it
// is destroyed.
class Flood {
public:
    explicit Flood(std::uint16_t port)
    {
        for (std::size_t at = 0; at < flood_sources; ++at) {
            m_sources.push_back(bound_udp_socket());
        }
        m_thread = std::thread([this, port] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(port);
            const std::uint8_t junk = 0xFF;
            for (std::size_t at = 0; !m_stop.load(std::memory_order_relaxed); at = (at + 1) % m_sources.size()) {
                ::sendto(m_sources[at], &junk, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            }
        });
    }
    ~Flood()
    {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_sources) {
            ::close(fd);
        }
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

private:
    std::vector<int> m_sources;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void run_events(benchmark::State& state, bool flooded)
{
    Subscribed_server rig;
    std::optional<Flood> flood;
    if (flooded) {
        flood.emplace(rig.port);
        // Past the peer cap before the first measured event.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    protocol::Message_tx notification;
    notification.header.set_method_id(0x8001);
    notification.header.set_message_type(protocol::message_type::notification);
    notification.header.set_payload_size(8);
    notification.payload.payload = nx::com::runtime::Payload_view(std::make_shared<std::vector<std::uint8_t>>(8, 0x5A));
    std::vector<std::uint8_t> received(2048);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        asio::post(*rig.loop.io(), [&rig, notification] { rig.server->send(notification, rig.subscriber_peer); });
        pollfd poll_for{rig.subscriber, POLLIN, 0};
        if (::poll(&poll_for, 1, 1000) != 1) {
            state.SkipWithError("event lost: the subscriber no longer receives");
            break;
        }
        (void)::recv(rig.subscriber, received.data(), received.size(), 0);
    }
    state.SetItemsProcessed(state.iterations());
    latencies.report(state);
}

void BM_events_to_a_subscriber(benchmark::State& state) { run_events(state, false); }
void BM_events_to_a_subscriber_during_a_flood(benchmark::State& state) { run_events(state, true); }

} // namespace

BENCHMARK(BM_events_to_a_subscriber)->UseRealTime();
BENCHMARK(BM_events_to_a_subscriber_during_a_flood)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios_replacing("_during_a_flood", "");
    benchmark::Shutdown();
    return 0;
}
