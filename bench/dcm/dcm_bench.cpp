// One UDS request and its response through the real UDS server (DCM):
//
// - in process: IndicateMessage + HandleMessage into the DCM, a worker runs
//   the forwarding handler against an application stand-in, the response
//   leaves through a transport stand-in; the reference hands a request to a
//   second thread and waits for its reply (the two thread hops the DCM's
//   path cannot avoid);
// - over DoIP: a tester on loopback TCP sends 0xBA 0x00 to the DoIP
//   transport in front of the DCM and reads the acknowledgement and the
//   response 0xFA 0x00; the reference is a raw TCP ping-pong of the same
//   frame sizes (14-byte request, 15-byte acknowledgement, 14-byte
//   response). The DoIP transport sends a response as soon as it is given.
//
// Logging is set to fatal only: no sink costs enter the numbers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../common/latency.h"
#include "ara/log/logging.h"
#include "dcm/dcm.h"
#include "dcm/test/fake_transport.h"
#include "dcm/test/test_applications.h"
#include "doip.h"
#include "oz/dm/foundation/configuration/configuration.h"
#include "test/core_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace uds = ara::diag::udstransport;

// Both DCM benchmarks use this section: bm_dcm_in_process passes it bare to set_config, and
// Doip_dcm nests it under "dcm" in a whole document, so an edit here shifts both results. The
// identifier 0xBA stands in the instance list and in the service table, and has to stay equal to
// the first byte of the requests sent below.
nlohmann::json dcm_section()
{
    // The brace depth matters: nlohmann::json builds an object from a list of pairs that start
    // with a string, so the extra level around a single entry is what makes a table an array of
    // one object. The empty lists are spelt json::array() because empty braces would give null.
    return {{"max_allowed_parallel_protocols", 2},
            {"max_number_of_response_pending", 2},
            {"session_table", {{{"session_id", 1}, {"p2", 5000}, {"p2_star", 500}, {"p2_adjust", 10}}}},
            {"security_delay_time_on_boot", 0},
            {"max_number_of_threads", 2},
            {"service_instances",
             {{{"service_identifier", 0xBA},
               {"class", "Service_handler_generic_uds"},
               {"com", {{"service_instance_id", "application"}}}}}},
            {"service_tables",
             {{{"service_table_id", 1},
               {"services",
                {{{"service_identifier", 0xBA},
                  {"allowed_sessions", nlohmann::json::array()},
                  {"allowed_security_levels", nlohmann::json::array()}}}}}}}};
}

void bm_dcm_in_process(benchmark::State& state)
{
    // Declared before the DCM whose factory is built from it, so it is destroyed after the DCM.
    oz::dm::dcm::testing::Generic_application application;
    oz::dm::dcm::DCM dcm(std::make_unique<oz::dm::dcm::testing::Test_factory>(application));
    oz::dm::dcm::testing::Fake_transport transport(dcm.get_transport_protocol_mgr());
    dcm.set_transport_protocol_handler(&transport);
    dcm.set_config(dcm_section());
    auto& manager = dcm.get_transport_protocol_mgr();
    nx::bench::Latencies latencies(state);
    std::size_t answered = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto [result, handle] =
            manager.IndicateMessage(0x0E80, 0x1001, oz::dm::dcm::Target_address_type::physical, {0, 1}, 2, nullptr);
        // Checked before the handle is dereferenced. Leaving with break, not return, still reaches
        // the report and the shutdown after the loop.
        if (!handle) {
            state.SkipWithError("request refused");
            break;
        }
        // The payload has to be filled in before the next line, which moves ownership of the
        // handle away.
        handle->get_payload() = {0xBA, 0x00};
        manager.HandleMessage(std::move(handle));
        // The argument is the running total, not 1: the third iteration waits for 3, so
        // confirmations of earlier requests cannot satisfy it.
        if (!transport.wait_for_confirmed(++answered)) {
            state.SkipWithError("no response");
            break;
        }
        latencies.add(std::chrono::steady_clock::now() - start);
    }
    latencies.report(state);
    // Called explicitly while the transport still exists: being declared after the DCM, the
    // transport is destroyed before it.
    dcm.shutdown();
}

// A request handed to another thread and its reply handed back.
void bm_thread_hand_over(benchmark::State& state)
{
    std::mutex mutex;
    std::condition_variable changed;
    // Both counters are guarded by the mutex. A request is open while requests exceeds replies,
    // and the client waits for equality before the next increment, so they differ by at most one:
    // 1/0 after the first request, 1/1 after its reply.
    std::uint64_t requests = 0;
    std::uint64_t replies = 0;
    bool stop = false;
    std::thread server([&] {
        std::unique_lock lock(mutex);
        while (true) {
            // One condition variable carries both directions; the predicates tell a request from a
            // reply and absorb spurious wake-ups. Waiting releases the mutex, which lets the
            // client in.
            changed.wait(lock, [&] { return stop || requests > replies; });
            if (stop) {
                return;
            }
            replies = requests;
            changed.notify_all();
        }
    });
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        ++requests;
        changed.notify_all();
        // The server can take the mutex only once this wait releases it, so the notification above
        // does not let it run ahead.
        changed.wait(lock, [&] { return replies == requests; });
        lock.unlock();
        latencies.add(std::chrono::steady_clock::now() - start);
    }
    latencies.report(state);
    {
        // Set under the mutex so that the change cannot fall between the server's predicate check
        // and its sleep, which would leave join waiting forever.
        std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
    server.join();
}

// Binding with port 0 makes the kernel pick an unused port, which getsockname then reads back. The
// socket is closed so that the DoIP transport can bind the number itself; it is returned in host
// order, as connect_to expects it.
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
    // Turns off Nagle's algorithm, so a small frame is not held back until earlier data has been
    // acknowledged.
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

// TCP keeps no message boundaries, so one recv may return only part of the bytes: a 29-byte answer
// may come as 15 and then 14. On false the buffer may be partly filled.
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

// The DoIP transport (tester 0x0E80, entity 0x1001) in front of the DCM.
struct Doip_dcm {
    // Members are built in this order and destroyed in reverse, so the transport goes before the
    // DCM whose protocol manager it was given.
    std::uint16_t port = free_port();
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("dcm_bench_" + std::to_string(::getpid()));
    oz::dm::dcm::testing::Generic_application application;
    oz::dm::dcm::DCM dcm{std::make_unique<oz::dm::dcm::testing::Test_factory>(application)};
    std::unique_ptr<oz::dm::doip::DOIP> doip;

    Doip_dcm()
    {
        const nlohmann::json lo = {{"address", "127.0.0.1"}, {"interface", "lo"}, {"version", "ipv4"}};
        nlohmann::json tcp = lo;
        tcp["protocol"] = "tcp";
        nlohmann::json udp = lo;
        udp["protocol"] = "udp";
        const nlohmann::json document = {
            {"common", nlohmann::json::object()},
            {"dcm", dcm_section()},
            {"dem", nlohmann::json::object()},
            {"doip",
             {{"network", {tcp, udp}},
              {"tester",
               {{{"source", 0x0E80}, {"nack_bytes", 2}, {"routing", {{{"target", 0x1001}, {"activation", 0}}}}}}},
              {"EntityId", {0, 1, 2, 3, 4, 5}},
              {"GroupId", {0, 1, 2, 3, 4, 5}},
              {"LogicalAddr", {0x01, 0x10}},
              {"FurtherActionReq", 0}}},
            {"sw_cluster", {{"addresses", {{"physical", 0x1001}}}}}};
        std::filesystem::create_directories(folder);
        const auto path = folder / "dm.json";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the configuration reads it.
        std::ofstream(path) << document.dump();
        oz::dm::foundation::configuration::Configuration configuration(path.string());
        configuration.parse_cfg();
        doip = oz::dm::doip::create_component(0, dcm.get_transport_protocol_mgr(), port);
        // The link runs both ways: the transport was created on the DCM's manager, and the DCM now
        // gets a plain pointer to it, while `doip` keeps ownership.
        dcm.set_transport_protocol_handler(doip.get());
        doip->set_config(configuration);
        dcm.set_config(configuration);
    }
    ~Doip_dcm()
    {
        dcm.shutdown();
        doip->shutdown();
        std::filesystem::remove_all(folder);
    }
};

void bm_doip_dcm_round_trip(benchmark::State& state)
{
    Doip_dcm entity;
    const int fd = connect_to(entity.port);
    const Bytes activation = oz::dm::doip::test::routing_activation_request(0x0E80);
    ::send(fd, activation.data(), activation.size(), MSG_NOSIGNAL);
    // The routing activation response is an 8-byte DoIP header and 9 payload bytes. Two addresses
    // of 2 bytes precede the code, which puts it at 8 + 4 = 12; 0x10 means accepted.
    std::uint8_t activated[17];
    if (!read_exact(fd, activated, sizeof(activated)) || activated[12] != 0x10) {
        state.SkipWithError("routing activation refused");
        return;
    }
    const Bytes request = oz::dm::doip::test::diagnostic_message(0x0E80, 0x1001, {0xBA, 0x00});
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Acknowledgement and response are read as one block. The response starts at 15, and its
        // first UDS byte follows 8 header and 4 address bytes, at 15 + 12 = 27: 0xFA, which is
        // 0xBA + 0x40.
        std::uint8_t answer[15 + 14];
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (!read_exact(fd, answer, sizeof(answer)) || answer[15 + 12] != 0xFA) {
            state.SkipWithError("round trip failed");
            break;
        }
        latencies.add(std::chrono::steady_clock::now() - start);
    }
    latencies.report(state);
    ::close(fd);
}

void bm_raw_tcp_ping_pong(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread server([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::uint8_t request[14];
        std::uint8_t ack[15] = {};
        std::uint8_t response[14] = {};
        // Ends when the client closes its socket and read_exact returns false. The two answers go
        // out in separate sends, and only the byte the client checks is filled in.
        while (read_exact(fd, request, sizeof(request))) {
            ::send(fd, ack, sizeof(ack), MSG_NOSIGNAL);
            response[12] = 0xFA;
            ::send(fd, response, sizeof(response), MSG_NOSIGNAL);
        }
        ::close(fd);
    });
    // The socket already listens, so the connection can complete even before the server thread
    // reaches accept.
    const int fd = connect_to(ntohs(address.sin_port));
    const Bytes request = oz::dm::doip::test::diagnostic_message(0x0E80, 0x1001, {0xBA, 0x00});
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::uint8_t answer[15 + 14];
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (!read_exact(fd, answer, sizeof(answer)) || answer[15 + 12] != 0xFA) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        latencies.add(std::chrono::steady_clock::now() - start);
    }
    latencies.report(state);
    ::close(fd);
    // Joined only after the client socket is closed; with it open, the server would stay blocked
    // in recv.
    server.join();
    ::close(listener);
}

// Wall time is needed because most of the work happens on other threads while the measuring thread
// sleeps, which its own CPU time would not show.
BENCHMARK(bm_thread_hand_over)->UseRealTime();
BENCHMARK(bm_dcm_in_process)->UseRealTime();
BENCHMARK(bm_raw_tcp_ping_pong)->UseRealTime();
BENCHMARK(bm_doip_dcm_round_trip)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    ara::log::InitLogging("BNCH", "UDS server benchmark", ara::log::LogLevel::kFatal,
                          static_cast<ara::log::LogMode>(0));
    benchmark::Initialize(&argc, argv);
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need the finished runs, and the names have to match the registered functions:
    // measured path first, its reference second.
    reporter.print_ratio("bm_dcm_in_process", "bm_thread_hand_over");
    reporter.print_ratio("bm_doip_dcm_round_trip", "bm_raw_tcp_ping_pong");
    benchmark::Shutdown();
    return 0;
}
