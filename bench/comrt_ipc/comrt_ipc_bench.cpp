// Round trip of one method call of the generated test interface Echo (see
// com/tests) from its proxy in this process to its skeleton in another
// process, through the runtime in daemon mode: a registry daemon
// process, a provider process, and this process as the consumer. The
// reference is the same bytes sent to a second process over a plain UNIX
// stream socket and read back. Payloads of 0 B, 64 B, 4 KiB and 64 KiB;
// reports p50/p99 latency and the ratio of each size to its reference. Then
// 1, 8 and 64 callers at once (64 B) against as many raw socket pairs,
// with calls per second in the items_per_second column.
//
// A call wakes four sleeping threads (the provider's I/O thread, the pool
// thread that runs the handler, the consumer's I/O thread, the caller); the
// raw ping-pong wakes two. The other two are hand-offs inside a process,
// which the threading of the runtime requires: the hand-off round trip
// measures them alone, two threads of this process taking turns through a
// futex word, and two ratio lines set the 0 B and 4 KiB calls against the
// raw ping-pong plus that round trip, the least such a call can cost here.
//
// Many callers share the process's one connection, and one thread on each
// side reads all of its frames: the provider's hands each call to a pool
// thread, the consumer's completes each caller's future. The shared-socket
// hand-offs measure that threading alone (the same four wake-ups per call,
// one reading thread per side for all callers, no runtime), the least many
// callers on one connection can cost; its ratio lines set the callers
// against it, and it against the raw pairs. The runtime's reading thread on
// each side is its process's one I/O thread, an event loop (asio) that reads
// every connection of the process; the shared-socket event loops are the same
// hand-offs with each side's reading thread taking its frames from such an
// event loop (asynchronous reads, the frames of a read handed out in its
// completion), the least the threading costs with the event loop it
// prescribes; the callers get a ratio line against them as well.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/logging.h"
#include "nx/com/future.h"
#include "nx/com/futex.h"
#include "oz/com/exceptions.h"
#include "nx/com/tests/Echo.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/runtime/component_singleton.h"
#include "unix_echo.h"
#include "../common/latency.h"
#include "../common/process.h"
#include "../common/run.h"

namespace {

using nx::com::tests::Echo;
using Echo_proxy = nx::com::tests::proxy::EchoProxy;
using Clock = std::chrono::steady_clock;

constexpr auto start_limit = std::chrono::milliseconds(30'000);
constexpr auto call_limit = std::chrono::seconds(30);
const std::vector<std::size_t> sizes{0, 64, 4096, 65536};
constexpr const char* reference_name = "unix_stream_ping_pong";
constexpr const char* runtime_name = "comrt_ipc_call";

std::vector<std::uint8_t> payload_of(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return bytes;
}

bool echoed_right(const Echo_proxy& proxy, const std::vector<std::uint8_t>& request)
{
    auto reply = proxy.echo(request);
    return reply.wait_for(call_limit) == std::future_status::ready && reply.get().bytes == request;
}

void comrt_ipc_call(benchmark::State& state, const Echo_proxy* proxy, std::size_t size)
{
    const auto request = payload_of(size);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reply = proxy->echo(request);
        benchmark::DoNotOptimize(reply.get());
        latencies.add(Clock::now() - start);
    }
    latencies.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));
}

void unix_stream_ping_pong(benchmark::State& state, int fd, std::size_t size)
{
    const auto request = payload_of(size);
    std::vector<std::uint8_t> reply;
    reply.reserve(size);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!nx::bench::ipc::write_frame(fd, request) || !nx::bench::ipc::read_frame(fd, reply)) {
            state.SkipWithError("the echo server went away");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
        latencies.add(Clock::now() - start);
    }
    latencies.report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));
}

constexpr const char* handoff_name = "thread_handoff_round_trip";

// Each turn wakes the other thread from its sleep, as the runtime's hand-offs
// do when the thread they go to waits: no spinning before the sleep.
void thread_handoff_round_trip(benchmark::State& state)
{
    std::atomic<std::uint32_t> turn{0};
    constexpr std::uint32_t stop = 0xFFFF'FFFF;
    std::thread partner([&turn] {
        for (std::uint32_t seen = 0;;) {
            while (turn.load() == seen) {
                nx::com::futex::wait(turn, seen);
            }
            seen = turn.load();
            if (seen == stop) {
                return;
            }
            turn.store(++seen);
            nx::com::futex::wake(turn, 1);
        }
    });
    nx::bench::Latencies latencies(state);
    std::uint32_t next = 1;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        turn.store(next);
        nx::com::futex::wake(turn, 1);
        while (turn.load() == next) {
            nx::com::futex::wait(turn, next);
        }
        next += 2;
    }
    turn.store(stop);
    nx::com::futex::wake(turn, 1);
    partner.join();
    latencies.report(state);
}

// Many callers at once: every thread of the run calls through the one proxy
// (the calls share the process's connection), against as many threads each
// with a socket pair of its own to the raw echo server.
constexpr std::size_t concurrent_size = 64;
const std::vector<int> caller_counts{1, 8, 64};
constexpr const char* raw_pairs_name = "unix_stream_pairs";
constexpr const char* callers_name = "comrt_ipc_callers";

void comrt_ipc_callers(benchmark::State& state, const Echo_proxy* proxy)
{
    const auto request = payload_of(concurrent_size);
    nx::bench::Latencies latencies(state);
    // The provider may refuse calls beyond what it queues; a refusal is an
    // answer too, counted apart. It comes back at once, so only answered
    // calls count for the latencies: refusals would bring down their p50.
    std::int64_t refused = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto reply = proxy->echo(request);
        try {
            benchmark::DoNotOptimize(reply.get());
            latencies.add(std::chrono::steady_clock::now() - start);
        } catch (const oz::com::Transport_exception&) {
            ++refused;
        }
    }
    latencies.report(state);
    state.SetItemsProcessed(state.iterations() - refused);
    state.counters["refused"] = static_cast<double>(refused);
}

void unix_stream_pairs(benchmark::State& state, const std::vector<int>* fds)
{
    const int fd = (*fds)[static_cast<std::size_t>(state.thread_index())];
    const auto request = payload_of(concurrent_size);
    std::vector<std::uint8_t> reply;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (!nx::bench::ipc::write_frame(fd, request) || !nx::bench::ipc::read_frame(fd, reply)) {
            state.SkipWithError("the echo server went away");
            break;
        }
    }
    latencies.report(state);
    state.SetItemsProcessed(state.iterations());
}

// The consumer's side of the shared-socket hand-offs: callers write their
// frames to the one socket (a frame this small leaves in one piece, so
// writers need no lock) and sleep; one thread reads every reply and wakes
// the caller it names in its first byte.
constexpr const char* relay_name = "shared_socket_handoffs";
constexpr const char* relay_loop_name = "shared_socket_event_loops";

class Relay_client {
public:
    Relay_client(int fd, nx::bench::ipc::Reading reading)
        : m_fd(fd), m_reading(reading), m_reader([this] { read_replies(); })
    {}
    ~Relay_client()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_reader.join();
    }
    Relay_client(const Relay_client&) = delete;
    Relay_client& operator=(const Relay_client&) = delete;

    // One round trip of caller `index`; false once the far side has gone.
    bool call(std::size_t index, std::vector<std::uint8_t>& request)
    {
        auto& slot = m_slots[index];
        request[0] = static_cast<std::uint8_t>(index);
        const auto seen = slot.turn.load(std::memory_order_acquire);
        if (!nx::bench::ipc::write_frame_at_once(m_fd, request.data(), request.size())) {
            return false;
        }
        while (slot.turn.load(std::memory_order_acquire) == seen) {
            nx::com::futex::wait(slot.turn, seen);
        }
        return !m_ended.load();
    }

private:
    void read_replies()
    {
        nx::bench::ipc::read_frames(m_fd, m_reading, [this](const std::uint8_t* data, std::size_t size) {
            if (size == 0 || data[0] >= m_slots.size()) {
                return false;
            }
            auto& slot = m_slots[data[0]];
            slot.reply.assign(data, data + size);
            slot.turn.fetch_add(1, std::memory_order_release);
            nx::com::futex::wake(slot.turn, 1);
            return true;
        });
        m_ended.store(true);
        for (auto& slot : m_slots) {
            slot.turn.fetch_add(1);
            nx::com::futex::wake_all(slot.turn);
        }
    }

    struct Slot {
        std::atomic<std::uint32_t> turn{0};
        std::vector<std::uint8_t> reply;
    };
    int m_fd;
    nx::bench::ipc::Reading m_reading;
    std::array<Slot, nx::bench::ipc::relay_callers> m_slots;
    std::atomic<bool> m_ended{false};
    // Last: it reads the members above.
    std::thread m_reader;
};

void shared_socket_handoffs(benchmark::State& state, Relay_client* relay)
{
    auto request = payload_of(concurrent_size);
    const auto index = static_cast<std::size_t>(state.thread_index());
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (!relay->call(index, request)) {
            state.SkipWithError("the relay went away");
            break;
        }
    }
    latencies.report(state);
    state.SetItemsProcessed(state.iterations());
}

// Waits for the child's start line; otherwise shows its error output.
bool said(nx::bench::Process& child, const std::string& line, const std::string& name, const std::string& errors)
{
    if (child.said(line, start_limit)) {
        return true;
    }
    std::fprintf(stderr, "%s did not start; its error output:\n", name.c_str());
    if (FILE* file = std::fopen(errors.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            std::fwrite(buffer, 1, n, stderr);
        }
        std::fclose(file);
    }
    return false;
}

Echo_proxy* find_echo(std::unique_ptr<Echo_proxy>& proxy)
{
    // Each one-shot find waits up to 100 ms; the provider registers first.
    for (int attempt = 0; attempt < 300 && !proxy; ++attempt) {
        auto found = oz::com::runtime::Component_singleton::get_service_finder()->find_service(Echo::service_id, "1");
        if (!found.empty()) {
            proxy = std::make_unique<Echo_proxy>(Echo_proxy::Handle_type(found.front()));
        }
    }
    return proxy.get();
}

int run(int argc, char** argv)
{
    nx::bench::Work_dir dir("comrt_ipc_bench_");
    const std::string daemon_path = dir.file("sm");
    // An empty log daemon folder: no log daemon of this machine slows the
    // programs down or holds their exit.
    std::filesystem::create_directory(dir.file("dlt"));
    const std::vector<std::string> quiet{"DLT_PIPE_DIR=" + dir.file("dlt")};
    nx::bench::Process daemon(
        {SVCBROKERD_BINARY, "-d", "-e", daemon_path, "-g", dir.file("gw_"), "--log_mode", "console"},
        dir.file("daemon.err"), quiet, false);
    if (!nx::bench::wait_for_path(daemon_path, start_limit)) {
        std::fprintf(stderr, "svcbrokerd did not start; see %s\n", dir.file("daemon.err").c_str());
        return 1;
    }
    nx::bench::Process provider({NX_IPC_BENCH_PEER, "runtime", daemon_path}, dir.file("provider.err"), quiet);
    if (!said(provider, "offered", "provider", dir.path() + "/provider.err")) {
        return 1;
    }
    const std::string raw_path = dir.path() + "/raw";
    nx::bench::Process raw({NX_IPC_BENCH_PEER, "raw", raw_path}, dir.file("raw.err"));
    if (!said(raw, "ready", "raw echo server", dir.path() + "/raw.err")) {
        return 1;
    }
    const int raw_fd = nx::bench::ipc::connect_unix(raw_path);
    if (raw_fd < 0) {
        std::fprintf(stderr, "cannot connect to the raw echo server\n");
        return 1;
    }
    const std::string pairs_path = dir.file("pairs");
    nx::bench::Process pairs({NX_IPC_BENCH_PEER, "raw_many", pairs_path}, dir.file("pairs.err"));
    if (!said(pairs, "ready", "raw echo server of many pairs", dir.file("pairs.err"))) {
        return 1;
    }
    std::vector<int> pair_fds;
    for (int i = 0; i < caller_counts.back(); ++i) {
        pair_fds.push_back(nx::bench::ipc::connect_unix(pairs_path));
        if (pair_fds.back() < 0) {
            std::fprintf(stderr, "cannot connect to the raw echo server of many pairs\n");
            return 1;
        }
    }

    // The relay peers by role: their start line, then one connection each.
    const auto connect_relay = [&](nx::bench::Process& peer, const std::string& role, const std::string& name) {
        if (!said(peer, "ready", name, dir.file(role + ".err"))) {
            return -1;
        }
        const int fd = nx::bench::ipc::connect_unix(dir.file(role));
        if (fd < 0) {
            std::fprintf(stderr, "cannot connect to the %s\n", name.c_str());
        }
        return fd;
    };
    nx::bench::Process relay_peer({NX_IPC_BENCH_PEER, "relay", dir.file("relay")}, dir.file("relay.err"));
    const int relay_fd = connect_relay(relay_peer, "relay", "relay");
    if (relay_fd < 0) {
        return 1;
    }
    nx::bench::Process relay_loop_peer({NX_IPC_BENCH_PEER, "relay_loop", dir.file("relay_loop")},
                                       dir.file("relay_loop.err"));
    const int relay_loop_fd = connect_relay(relay_loop_peer, "relay_loop", "relay with an event loop");
    if (relay_loop_fd < 0) {
        return 1;
    }

    int result = 0;
    {
        Relay_client relay(relay_fd, nx::bench::ipc::Reading::blocking);
        Relay_client relay_loop(relay_loop_fd, nx::bench::ipc::Reading::event_loop);
        oz::com::runtime::Component_singleton runtime(daemon_path, false);
        std::unique_ptr<Echo_proxy> proxy;
        if (find_echo(proxy) == nullptr) {
            std::fprintf(stderr, "the echo instance of the provider process was not found\n");
            result = 1;
        }
        for (std::size_t size : sizes) {
            if (result == 0 && !echoed_right(*proxy, payload_of(size))) {
                std::fprintf(stderr, "the %zu byte echo came back wrong\n", size);
                result = 1;
            }
        }
        if (result == 0) {
            for (std::size_t size : sizes) {
                const auto suffix = "/" + std::to_string(size);
                benchmark::RegisterBenchmark((reference_name + suffix).c_str(), unix_stream_ping_pong, raw_fd, size)
                    ->UseRealTime();
                benchmark::RegisterBenchmark((runtime_name + suffix).c_str(), comrt_ipc_call, proxy.get(), size)
                    ->UseRealTime();
            }
            benchmark::RegisterBenchmark(handoff_name, thread_handoff_round_trip)->UseRealTime();
            for (int callers : caller_counts) {
                benchmark::RegisterBenchmark(raw_pairs_name, unix_stream_pairs, &pair_fds)
                    ->Threads(callers)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(callers_name, comrt_ipc_callers, proxy.get())
                    ->Threads(callers)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(relay_name, shared_socket_handoffs, &relay)
                    ->Threads(callers)
                    ->UseRealTime();
                benchmark::RegisterBenchmark(relay_loop_name, shared_socket_handoffs, &relay_loop)
                    ->Threads(callers)
                    ->UseRealTime();
            }
            result = nx::bench::run_registered(argc, argv, "1", [&](const nx::bench::Ratio_reporter& reporter) {
                // Each runtime size against the reference of the same size.
                for (std::size_t size : sizes) {
                    const auto suffix = "/" + std::to_string(size);
                    reporter.print_ratio(runtime_name + suffix, reference_name + suffix);
                }
                for (int callers : caller_counts) {
                    const auto suffix = "/threads:" + std::to_string(callers);
                    reporter.print_ratio(callers_name + suffix, raw_pairs_name + suffix);
                }
                for (const char* size : {"/0", "/4096"}) {
                    reporter.print_ratio_to_sum(runtime_name + std::string(size),
                                                {reference_name + std::string(size), handoff_name});
                }
                for (int callers : caller_counts) {
                    const auto suffix = "/threads:" + std::to_string(callers);
                    reporter.print_ratio(callers_name + suffix, relay_name + suffix);
                    reporter.print_ratio(relay_name + suffix, raw_pairs_name + suffix);
                }
                for (int callers : caller_counts) {
                    const auto suffix = "/threads:" + std::to_string(callers);
                    reporter.print_ratio(callers_name + suffix, relay_loop_name + suffix);
                    reporter.print_ratio(relay_loop_name + suffix, raw_pairs_name + suffix);
                }
            });
        }
        proxy.reset();
    }
    ::close(relay_loop_fd);
    ::close(relay_fd);
    ::close(raw_fd);
    for (const int fd : pair_fds) {
        ::close(fd);
    }
    relay_loop_peer.stop(0, start_limit);
    relay_peer.stop(0, start_limit);
    pairs.stop(0, start_limit);
    provider.stop(0, start_limit);
    raw.stop(0, start_limit);
    daemon.stop(SIGTERM, start_limit);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "BNCH", "cross-process call benchmark", run);
}
