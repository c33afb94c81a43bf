// Service discovery convergence: the time from starting an SD component that
// offers N services (1 and 200) to a second SD component, already listening
// on the same loopback group, having received an offer of each. Both run on
// I/O threads of their own with real timers, the initial wait fixed at its
// minimum. The reference is a timer of that initial wait on such a thread:
// the floor no offer can beat.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../common/latency.h"
#include "io_thread.h"
#include "oz/com/bridge/someip/protocol/transport.h"
#include "oz/com/bridge/someip/sd/component.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/runtime/task_executor_asio.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/net/socket_factory.h"

namespace {

namespace protocol = oz::com::bridge::someip::protocol;
namespace sd = oz::com::bridge::someip::sd;
using nx::bench::someip::Io_thread;
using nx::bench::someip::Quiet_log;
using oz::com::service::net::Endpoint;

constexpr std::uint32_t initial_wait_ms = 10;

std::uint16_t free_udp_port()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

Endpoint random_group()
{
    std::random_device seed;
    std::uniform_int_distribution<int> octet(1, 254);
    return {Endpoint::protocol_udp, "239.255." + std::to_string(octet(seed)) + "." + std::to_string(octet(seed)),
            free_udp_port(), 0};
}

class Ignoring_registry : public sd::Registry {
public:
    void on_find(const sd::Find_entry&) override {}
    void on_offer(const sd::Offer_entry&) override {}
    void on_subscribe(const sd::Subscribe_entry&) override {}
    void on_subscribe_ack(const sd::Subscribe_ack_entry&) override {}
};

// Counts the distinct services offered; flags when all `wanted` were.
class Offer_registry final : public Ignoring_registry {
public:
    explicit Offer_registry(std::size_t wanted) : m_wanted(wanted) {}
    void on_offer(const sd::Offer_entry& entry) override
    {
        if (!entry.is_stop() && m_seen.insert(entry.service_id()).second && m_seen.size() == m_wanted) {
            m_complete.store(true, std::memory_order_release);
            m_complete.notify_one();
        }
    }
    void wait() { m_complete.wait(false, std::memory_order_acquire); }

private:
    std::size_t m_wanted;
    std::set<std::uint16_t> m_seen;
    std::atomic<bool> m_complete{false};
};

// One SD node: transport, timers and the SD component on an I/O thread.
class Sd_node {
public:
    Sd_node(const Endpoint& group, sd::Registry& registry)
    {
        m_loop.run([&] {
            auto log = std::make_shared<Quiet_log>();
            auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();
            m_transport = protocol::create_component(
                oz::com::service::net::create_component(m_loop.io(), nullptr, buffers, log)->get_socket_factory(),
                std::make_shared<oz::com::runtime::Task_executor_asio>(m_loop.io()), log);
            m_component = sd::create_component(
                m_transport, oz::com::service::chrono::create_component(m_loop.io(), log)->get_timer_factory(), buffers,
                [](std::uint32_t minimum, std::uint32_t) { return minimum; }, group,
                Endpoint(Endpoint::protocol_udp, "127.0.0.1", free_udp_port(), 0), log);
            m_component->start(registry);
        });
    }
    ~Sd_node()
    {
        m_loop.run([&] {
            m_offers.clear();
            m_component->stop();
            m_component.reset();
        });
        m_loop.drain();
        m_loop.run([&] { m_transport.reset(); });
    }
    Sd_node(const Sd_node&) = delete;
    Sd_node& operator=(const Sd_node&) = delete;

    void offer(std::size_t count)
    {
        m_loop.run([&] {
            for (std::size_t i = 0; i < count; ++i) {
                sd::Provided_service_config config;
                config.service_id = static_cast<std::uint16_t>(0x1000 + i);
                config.major_version = 1;
                config.instance_id = 1;
                config.ttl = 3;
                config.initial_delay_min = initial_wait_ms;
                config.initial_delay_max = initial_wait_ms * 5;
                config.repetitions_base_delay = initial_wait_ms * 3;
                config.repetitions_max = 3;
                config.offer_cyclic_delay = 1000;
                m_offers.push_back(m_component->get_provided_service_factory()->create_provided_service(config));
                m_offers.back()->start_offer(
                    {}, Endpoint(Endpoint::protocol_udp, "127.0.0.1", static_cast<std::uint16_t>(30000 + i), 0));
            }
        });
    }

private:
    Io_thread m_loop;
    std::shared_ptr<protocol::Component> m_transport;
    std::shared_ptr<sd::Component> m_component;
    std::vector<std::unique_ptr<sd::Provided_service>> m_offers;
};

void BM_sd_convergence(benchmark::State& state)
{
    const auto services = static_cast<std::size_t>(state.range(0));
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const Endpoint group = random_group();
        Offer_registry found(services);
        Sd_node consumer(group, found);
        Ignoring_registry ignored;
        const auto start = std::chrono::steady_clock::now();
        {
            Sd_node provider(group, ignored);
            provider.offer(services);
            found.wait();
            const auto elapsed = std::chrono::steady_clock::now() - start;
            latencies.add(elapsed);
            state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        }
    }
    latencies.report(state);
}

void BM_sd_initial_wait_timer(benchmark::State& state)
{
    Io_thread loop;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::atomic<bool> expired{false};
        asio::steady_timer timer(*loop.io());
        timer.expires_after(std::chrono::milliseconds(initial_wait_ms));
        timer.async_wait([&](const std::error_code&) {
            expired.store(true, std::memory_order_release);
            expired.notify_one();
        });
        expired.wait(false, std::memory_order_acquire);
    }
    latencies.report(state);
}

} // namespace

BENCHMARK(BM_sd_convergence)->Arg(1)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sd_initial_wait_timer)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("BM_sd_convergence/1", "BM_sd_initial_wait_timer");
    reporter.print_ratio("BM_sd_convergence/200", "BM_sd_initial_wait_timer");
    benchmark::Shutdown();
    return 0;
}
