// One diagnostic request (0x3E 0x00) and its acknowledgement and response
// through the DoIP transport on loopback, with the echo harness answering in
// place of the diagnostic communication core; the reference is a raw TCP
// ping-pong that moves the same bytes (a 14-byte request, a 15-byte
// acknowledgement and a 14-byte response). A response leaves at once, and
// the transport has one transmission slot per tester: the runs with 1, 4 and
// 15 testers show how the responses per second (items_per_second, all
// testers together) grow with the testers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "doip.h"
#include "oz/dm/foundation/configuration/configuration.h"
#include "test/core_harness.h"
#include "test/echo_manager.h"

#include "../common/latency.h"

namespace {

using oz::dm::doip::test::Bytes;
// The fixture configures this many testers, with source addresses 0x0E80 to 0x0E8E. A run with
// more threads than this would use addresses that have no configuration.
constexpr int max_testers = 15;

// Binds a socket to port 0, so that the kernel picks an unused port, reads the number back with
// getsockname and closes the socket so that the transport can bind the port itself.
std::uint16_t free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

int connect_to(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Without TCP_NODELAY the kernel may hold back a small segment until earlier data is
    // acknowledged, and that delay would end up in the measured latency.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("connect");
    }
    return fd;
}

// TCP keeps no message boundaries, so one recv may return part of an answer. With n = 29 and
// pieces of 15 and 14 bytes, `at` goes 0, 15, 29. A closed connection (0) and an error (-1) both
// give false.
bool read_exact(int fd, std::uint8_t* data, std::size_t n)
{
    std::size_t at = 0;
    while (at < n) {
        const ssize_t r = ::recv(fd, data + at, n - at, 0);
        if (r <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(r);
    }
    return true;
}

// The DoIP transport with 15 testers 0x0E80.. configured, on its own port.
struct Doip_fixture {
    std::uint16_t port = free_port();
    // The process id in the name keeps the folders of two simultaneous runs apart.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("doip_bench_" + std::to_string(::getpid()));
    // Declared before doip, so it is destroyed after it: the transport is created with a reference
    // to this manager.
    oz::dm::doip::test::Echo_manager manager;
    std::unique_ptr<oz::dm::doip::DOIP> doip;

    Doip_fixture()
    {
        nlohmann::json testers = nlohmann::json::array();
        for (int i = 0; i < max_testers; ++i) {
            testers.push_back(
                {{"source", 0x0E80 + i}, {"nack_bytes", 2}, {"routing", {{{"target", 0x1001}, {"activation", 0}}}}});
        }
        const nlohmann::json lo = {{"address", "127.0.0.1"}, {"interface", "lo"}, {"version", "ipv4"}};
        nlohmann::json tcp = lo;
        tcp["protocol"] = "tcp";
        nlohmann::json udp = lo;
        udp["protocol"] = "udp";
        // 0x1001 appears here as the physical address, above as each tester's routing target and
        // in the benchmark as the target of the request. Change them together.
        const nlohmann::json document = {{"common", nlohmann::json::object()},
                                         {"dcm", nlohmann::json::object()},
                                         {"dem", nlohmann::json::object()},
                                         {"doip",
                                          {{"network", {tcp, udp}},
                                           {"tester", testers},
                                           {"EntityId", {0, 1, 2, 3, 4, 5}},
                                           {"GroupId", {0, 1, 2, 3, 4, 5}},
                                           {"LogicalAddr", {0x01, 0x10}},
                                           {"FurtherActionReq", 0}}},
                                         {"sw_cluster", {{"addresses", {{"physical", 0x1001}}}}}};
        std::filesystem::create_directories(folder);
        const auto path = folder / "dm.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Configuration reads it.
        std::ofstream(path) << document.dump();
        oz::dm::foundation::configuration::Configuration configuration(path.string());
        configuration.parse_cfg();
        doip = oz::dm::doip::create_component(0, manager, port);
        // The two objects refer to each other: the transport got the manager at creation, and the
        // manager now gets a plain pointer back, while doip keeps the ownership.
        manager.handler = doip.get();
        doip->set_config(configuration);
    }
    ~Doip_fixture()
    {
        // The transport is shut down before the manager loses its handler; the object itself is
        // destroyed after this body has run.
        doip->shutdown();
        manager.handler = nullptr;
        std::filesystem::remove_all(folder);
    }
};

// Built on the first call and shared by the runs with 1, 4 and 15 testers. Initialisation of a
// local static is thread-safe, so when several benchmark threads arrive together, one builds it
// and the others wait.
Doip_fixture& doip_fixture()
{
    static Doip_fixture fixture;
    return fixture;
}

// A tester with routing activated.
int activated_tester(std::uint16_t port, std::uint16_t source)
{
    const int fd = connect_to(port);
    const Bytes request = oz::dm::doip::test::routing_activation_request(source);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The answer is an 8-byte header and 9 bytes of payload. Two 2-byte addresses come before the
    // response code, which puts it at index 8 + 4 = 12; 0x10 means that routing is activated.
    std::uint8_t answer[17];
    if (!read_exact(fd, answer, sizeof(answer)) || answer[12] != 0x10) {
        throw std::runtime_error("routing activation refused");
    }
    return fd;
}

bool doip_round_trip(int fd, const Bytes& request)
{
    std::uint8_t answer[15 + 14];
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Acknowledgement and response are read as one block of 29 bytes. Index 27 skips the 15-byte
    // acknowledgement, the response's 8-byte header and its two addresses; 0x7E is the positive
    // response to service 0x3E (0x3E + 0x40).
    return read_exact(fd, answer, sizeof(answer)) && answer[8 + 15 + 4] == 0x7E;
}

void bm_doip_round_trip(benchmark::State& state)
{
    Doip_fixture& fixture = doip_fixture();
    // Each benchmark thread is a tester of its own: thread 3 uses 0x0E83. Connecting and
    // activating happen before the loop and are not timed.
    const auto source = static_cast<std::uint16_t>(0x0E80 + state.thread_index());
    const int fd = activated_tester(fixture.port, source);
    const Bytes request = oz::dm::doip::test::diagnostic_message(source, 0x1001, {0x3E, 0x00});
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!doip_round_trip(fd, request)) {
            // SkipWithError does not leave the loop by itself, hence the break; the code after the
            // loop still runs and closes the socket.
            state.SkipWithError("round trip failed");
            break;
        }
        latencies.add(std::chrono::steady_clock::now() - start);
    }
    latencies.report(state);
    // Each tester's own percentiles, averaged over the testers (not summed).
    for (const char* key : {"p50_us", "p99_us"}) {
        // find is used because operator[] would insert an empty counter when there is none.
        if (const auto found = state.counters.find(key); found != state.counters.end()) {
            // Counters of several threads are added up by default. Four testers with a p99 of 40,
            // 50, 60 and 70 us would show 220; kAvgThreads makes it 55.
            found->second = benchmark::Counter(found->second.value, benchmark::Counter::kAvgThreads);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    ::close(fd);
}

// The same bytes over a plain TCP connection to a thread that answers each
// 14-byte request with 15 + 14 bytes.
void bm_raw_tcp_ping_pong(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);
    // getsockname overwrites the zero port in `address` with the one the kernel chose, which the
    // client below connects to.
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket is already listening when this thread starts, so the client can connect before
    // accept is reached. One connection is served, until the client closes it.
    std::thread server([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::uint8_t request[14];
        std::uint8_t ack[15] = {};
        std::uint8_t response[14] = {};
        while (read_exact(fd, request, sizeof(request))) {
            ::send(fd, ack, sizeof(ack), MSG_NOSIGNAL);
            // Index 12 is where the client looks for 0x7E, after 8 header and 4 address bytes as
            // in a real response.
            response[8 + 4] = 0x7E;
            ::send(fd, response, sizeof(response), MSG_NOSIGNAL);
        }
        ::close(fd);
    });
    const int fd = connect_to(ntohs(address.sin_port));
    const Bytes request = oz::dm::doip::test::diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00});
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::uint8_t answer[15];
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // The second read overwrites the start of the acknowledgement in the same buffer, so
        // answer[12] belongs to the response.
        if (!read_exact(fd, answer, 15) || !read_exact(fd, answer, 14) || answer[12] != 0x7E) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        latencies.add(std::chrono::steady_clock::now() - start);
    }
    latencies.report(state);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    ::close(fd);
    // The close just before this ends the server's read loop; joining first would block forever.
    server.join();
    ::close(listener);
}

// Wall time is what counts here, since the calling thread mostly sleeps in recv while the other
// side works.
BENCHMARK(bm_raw_tcp_ping_pong)->UseRealTime();
BENCHMARK(bm_doip_round_trip)->UseRealTime()->Threads(1)->Threads(4)->Threads(15);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // One tester against the ping-pong; more testers share the transport.
    reporter.print_ratio("bm_doip_round_trip/threads:1", "bm_raw_tcp_ping_pong");
    benchmark::Shutdown();
    return 0;
}
