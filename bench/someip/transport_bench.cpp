// One SOME/IP request and its response over UDP loopback through the
// transport's client and server, both on one I/O thread as in the daemon's
// worker; the caller posts each request to that thread and waits for the
// response. The reference is a raw UDP ping-pong of the same datagrams (the
// 16-byte header and the payload) between the caller and an echo thread.
// items_per_second is round trips per second.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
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
constexpr std::size_t header_size = 16;

// Port 0 leaves the choice of a free port to the kernel, so the real one must be read back from
// the bound side.
Endpoint udp(std::uint16_t port) { return {Endpoint::protocol_udp, "127.0.0.1", port, 0}; }

// A response already arrived counts up; the caller waits for its number.
class Arrivals {
public:
    // The release increment pairs with the acquire loads below, so what the I/O thread wrote
    // before counting is visible to the caller once it sees the number. One notify is enough
    // because only the benchmark's thread waits.
    void arrived()
    {
        m_count.fetch_add(1, std::memory_order_release);
        m_count.notify_one();
    }
    void wait_for(std::uint64_t count)
    {
        // Waiting on the value just read closes the gap between check and sleep. With 4 counted
        // and 5 wanted, wait(4) sleeps, but it returns at once if the fifth arrival came in
        // between. The loop then checks the count again.
        for (std::uint64_t now = m_count.load(std::memory_order_acquire); now < count;
             now = m_count.load(std::memory_order_acquire)) {
            m_count.wait(now, std::memory_order_acquire);
        }
    }
    std::uint64_t count() const { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> m_count{0};
};

// Client and server are created and destroyed inside loop.run, and requests are posted to the same
// io_context. Only the two atomics, the response count and the connected flag, are read directly
// from the caller's thread.
struct Someip_pair {
    Io_thread loop;
    std::shared_ptr<protocol::Component> component;
    std::unique_ptr<protocol::Server> server;
    std::unique_ptr<protocol::Client> client;
    std::shared_ptr<protocol::Server_connection> handle;
    Arrivals responses;
    // Written by the connection callback and polled by the constructor, hence atomic.
    std::atomic<bool> connected{false};

    Someip_pair()
    {
        loop.run([&] {
            auto log = std::make_shared<Quiet_log>();
            component = protocol::create_component(
                oz::com::service::net::create_component(loop.io(), nullptr,
                                                        std::make_shared<oz::com::Payload_buffer_manager>(), log)
                    ->get_socket_factory(),
                std::make_shared<oz::com::runtime::Task_executor_asio>(loop.io()), log);
            server = component->create_server(service_id, 1, udp(0));
            // The answer repeats the request's method, client and session ids, which tie a SOME/IP
            // response to its request.
            server->start_impl([this](protocol::Message_rx&& message, std::shared_ptr<protocol::Remote_client> peer) {
                protocol::Message_tx answer;
                answer.header.set_method_id(message.header.method_id());
                answer.header.set_client_id(message.header.client_id());
                answer.header.set_session_id(message.header.session_id());
                answer.header.set_message_type(protocol::message_type::response);
                // The size has to be taken before the next line moves the payload out of the
                // message.
                answer.header.set_payload_size(message.payload.payload.size());
                answer.payload = std::move(message.payload);
                server->send(answer, peer);
            });
            client = component->get_client_factory()->create_client(service_id, 1, udp(0));
            // The server was created with port 0, so the client can learn its address only from
            // the started server.
            client->set_remote_endpoint(server->local_endpoint());
            // Responses are only counted, not compared with the request. That is enough while one
            // request is under way at a time.
            client->set_message_handler([this](protocol::Message_rx&&) { responses.arrived(); });
            // Any state other than connected sets the flag back to false.
            handle = client->connect([this](protocol::Client::Connection_state state) {
                connected = state == protocol::Client::Connection_state::connected;
            });
        });
        // Polls up to 5000 times with 1 ms sleeps, so a connection that never comes up ends in the
        // exception below after about five seconds instead of hanging the benchmark.
        for (int i = 0; i < 5000 && !connected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!connected) {
            throw std::runtime_error("SOME/IP client did not connect");
        }
    }
    // Takes things down in reverse order of use: the connection handle, the client, then the
    // stopped server. The component they were made from goes in a separate step, after the loop
    // has been drained.
    ~Someip_pair()
    {
        loop.run([&] {
            handle.reset();
            client.reset();
            server->stop();
            server.reset();
        });
        loop.drain();
        loop.run([&] { component.reset(); });
    }
};

void BM_someip_request_response(benchmark::State& state)
{
    Someip_pair pair;
    const auto size = static_cast<std::size_t>(state.range(0));
    // Built once outside the timed loop; only the session id changes from one request to the next.
    protocol::Message_tx request;
    request.header.set_method_id(0x0001);
    request.header.set_client_id(0x0042);
    request.header.set_message_type(protocol::message_type::request);
    request.header.set_payload_size(size);
    request.payload.payload = nx::com::runtime::Payload_view(std::make_shared<std::vector<std::uint8_t>>(size, 0x5A));
    nx::bench::Latencies latencies(state);
    // Starts from the responses counted so far, so the first iteration waits for exactly one more.
    std::uint64_t expected = pair.responses.count();
    std::uint16_t session = 0;
    for (auto _ : state) {
        // Stays in scope across both the post to the I/O thread and the wait for the response.
        const auto lap = latencies.lap();
        // Session id 0 is skipped when the 16-bit counter wraps: after 65535 the first increment
        // gives 0 and the second gives 1.
        request.header.set_session_id(++session == 0 ? ++session : session);
        // The request is captured by value because the response may wake the caller before the
        // posted handler has finished, and the caller then changes the session id.
        asio::post(*pair.loop.io(), [&pair, request] { pair.client->send(request); });
        pair.responses.wait_for(++expected);
    }
    state.SetItemsProcessed(state.iterations());
    latencies.report(state);
}

// The zeroed address leaves the port at 0, so the kernel picks a free one, and the socket is
// reachable on loopback only. The caller owns the descriptor.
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

// Reads back the port the kernel chose at bind, which each side needs in order to send to the
// other.
sockaddr_in address_of(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

void BM_raw_udp_ping_pong(benchmark::State& state)
{
    const int caller = bound_udp_socket();
    const int echo = bound_udp_socket();
    const sockaddr_in caller_address = address_of(caller);
    const sockaddr_in echo_address = address_of(echo);
    // An empty datagram from the caller's own socket ends the echo thread.
    std::thread echo_thread([echo, caller_address] {
        // Larger than any UDP payload over IPv4, so no datagram is cut short.
        std::vector<std::uint8_t> datagram(65536);
        for (;;) {
            const ssize_t got = ::recv(echo, datagram.data(), datagram.size(), 0);
            // Requests carry at least the 16 header bytes, so a length of 0 can only be the end
            // signal; a receive error ends the thread as well.
            if (got <= 0) {
                return;
            }
            ::sendto(echo, datagram.data(), static_cast<std::size_t>(got), 0,
                     reinterpret_cast<const sockaddr*>(&caller_address), sizeof(caller_address));
        }
    });
    std::vector<std::uint8_t> request(header_size + static_cast<std::size_t>(state.range(0)), 0x5A);
    std::vector<std::uint8_t> response(65536);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        ::sendto(caller, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&echo_address),
                 sizeof(echo_address));
        // The echo must come back whole: for a 64-byte payload both lengths are 80.
        if (::recv(caller, response.data(), response.size(), 0) != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("echo lost");
            // Leaves only the loop, so the echo thread is still told to end and joined below.
            break;
        }
    }
    ::sendto(caller, nullptr, 0, 0, reinterpret_cast<const sockaddr*>(&echo_address), sizeof(echo_address));
    // Joined before the sockets are closed, since the thread receives and sends on one of them.
    echo_thread.join();
    ::close(caller);
    ::close(echo);
    state.SetItemsProcessed(state.iterations());
    latencies.report(state);
}

} // namespace

// Real time is used because most of a round trip passes on other threads or in waiting, which the
// caller's CPU time would not show. Both benchmarks take the same sizes, so each result has its
// counterpart for the ratios.
BENCHMARK(BM_someip_request_response)->Arg(0)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK(BM_raw_udp_ping_pong)->Arg(0)->Arg(64)->Arg(1024)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios_replacing("BM_someip_request_response", "BM_raw_udp_ping_pong");
    benchmark::Shutdown();
    return 0;
}
