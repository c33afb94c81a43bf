// Round trip of one method call of the generated test interface Echo from
// its proxy in this process to its skeleton in a provider process, through
// two svcbrokerd on loopback: this process's daemon requires the service on
// SOME/IP, the provider's daemon offers it; the call crosses both gateways
// as a SOME/IP request over UDP. The reference is the same bytes sent to a
// second process as a UDP datagram and sent back. Payloads of 0 B, 64 B and
// 1 KiB; reports p50/p99 latency and the ratio of each size to its
// reference.
//
// A call wakes eight threads one after the other, six of them in other
// processes (both daemons' workers twice, the provider's I/O thread, and
// its pool thread that runs the handler and answers), the ping-pong two.
// The hop chain (hop_chain.h) makes the same hand-offs with raw sockets and
// a futex word and nothing else: the least such a call can cost here. Two
// more ratio lines set the call against the chain and the chain against the
// ping-pong. The event-loop chain makes them again with every read made as
// the runtime's event loop makes it (a wait for readiness on every reading
// thread, and a read that finds the socket empty after each message): the
// least they cost through asio, the floor of the call that the event loop
// sets. Two more lines set the call against that chain and that chain
// against the plain one.
//
// Each run is repeated in rounds, in a random order of all runs, and the
// ratio lines set the medians of the rounds against each other: the load of
// the machine changes within seconds, and runs measured one after the other
// would each see a different part of it. Each run also counts the CPU time
// of every thread of the processes it passes per round trip (`cpu_us`:
// both daemons, the provider and this process for the call; the relays, the
// provider and this process for the chain), so that the call's cost over
// the chain shows as work of its threads or as waiting, and split into the
// middle (`mid_cpu_us`: the daemons, the relays) and the ends (`end_cpu_us`:
// the provider and this process), so that it shows on which side it is.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/latency.h"
#include "../common/process.h"
#include "../common/run.h"
#include "hop_chain.h"
#include "own_network.h"
#include "ara/log/logging.h"
#include "nx/com/tests/Echo.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/runtime/component_singleton.h"

namespace {

using nx::com::tests::Echo;
using Echo_proxy = nx::com::tests::proxy::EchoProxy;
using Clock = std::chrono::steady_clock;

constexpr auto start_limit = std::chrono::milliseconds(30'000);
const std::vector<std::size_t> sizes{0, 64, 1024};
constexpr const char* reference_name = "udp_ping_pong";
constexpr const char* gateway_name = "someip_gateway_call";
constexpr const char* chain_name = "hop_chain";
constexpr const char* loop_chain_name = "event_loop_chain";
constexpr std::uint16_t sd_port = 30790;
// Each run in as many rounds of this length: about as long in all as one run
// of a second each.
constexpr int default_rounds = 7;
constexpr const char* round_time = "0.2";

std::string manifest(bool provider)
{
    const std::string methods = R"([
      {"internal_id": 0, "someip_id": 1, "transport_protocol": "udp"},
      {"internal_id": 1, "someip_id": 2, "transport_protocol": "udp"},
      {"internal_id": 2, "someip_id": 3, "transport_protocol": "udp"}])";
    const std::string events = R"([{"internal_id": 0, "someip_id": 32769, "transport_protocol": ["udp"]}])";
    const std::string common = R"("internal_service_id": "nx::com::tests::Echo", "internal_instance_id": "1",
      "someip_interface_id": 17476, "someip_interface_major_version": 1, "someip_instance_id": 1,
      "ip_address": "127.0.0.1", )";
    std::string text = R"({"generator_version": "bench", "manifest_version_major": 1, "manifest_version_minor": 0,
  "sd_multicast_ip_address": "239.255.79.1", "sd_unicast_ip_address": "127.0.0.1",
  "sd_multicast_port": )" +
        std::to_string(sd_port) + R"(, "sd_unicast_port": )" + std::to_string(provider ? sd_port : sd_port + 5) + ",\n";
    if (provider) {
        text += R"("required_service_instances": [], "provided_service_instances": [{)" + common +
            R"("udp_port": 30791, "someip_interface_minor_version": 0, "provided_method": )" + methods +
            R"(, "provided_event": )" + events +
            R"(, "provided_eventgroup": [{"handle_id": 0, "someip_id": 1, "events": [0]}],
      "sd_provided_service_timing": {"offer_cyclic_delay": 1000, "time_to_live": 5}}]})";
    } else {
        text += R"("provided_service_instances": [], "required_service_instances": [{)" + common +
            R"("udp_port": 30792, "required_method": )" + methods + R"(, "required_event": )" + events +
            R"(, "required_eventgroup": [{"handle_id": 0, "someip_id": 1, "events": [0]}],
      "sd_required_service_timing": {}}]})";
    }
    return text;
}

std::vector<std::uint8_t> payload_of(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return bytes;
}

// CPU time that every thread of some processes has run, from the
// scheduler's own account (nanoseconds, in /proc/<pid>/task/<tid>/schedstat).
// Counted apart for the two processes in the middle (the daemons, or the
// chain's relays) and for the two ends (the provider and this process), so
// that the call's cost over the chain shows on the side where it is spent.
class Cpu_meter {
public:
    Cpu_meter(std::vector<pid_t> middle, std::vector<pid_t> ends)
        : m_middle(std::move(middle)), m_ends(std::move(ends))
    {}

    static std::uint64_t run_ns(const std::vector<pid_t>& processes)
    {
        std::uint64_t sum = 0;
        for (const pid_t process : processes) {
            std::error_code error;
            const std::filesystem::path tasks = "/proc/" + std::to_string(process) + "/task";
            for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
                std::ifstream file(task.path() / "schedstat");
                std::uint64_t ran = 0;
                if (file >> ran) {
                    sum += ran;
                }
            }
        }
        return sum;
    }

    // Starts counting; `report` sets the run's `cpu_us` per iteration, and
    // its parts `mid_cpu_us` and `end_cpu_us`.
    void start()
    {
        m_middle_start = run_ns(m_middle);
        m_ends_start = run_ns(m_ends);
    }
    void report(benchmark::State& state) const
    {
        if (state.iterations() == 0) {
            return;
        }
        const auto per_iteration = [&](std::uint64_t ns) {
            return static_cast<double>(ns) / 1e3 / static_cast<double>(state.iterations());
        };
        const double middle = per_iteration(run_ns(m_middle) - m_middle_start);
        const double ends = per_iteration(run_ns(m_ends) - m_ends_start);
        state.counters["cpu_us"] = middle + ends;
        state.counters["mid_cpu_us"] = middle;
        state.counters["end_cpu_us"] = ends;
    }

private:
    std::vector<pid_t> m_middle;
    std::vector<pid_t> m_ends;
    std::uint64_t m_middle_start = 0;
    std::uint64_t m_ends_start = 0;
};

void someip_gateway_call(benchmark::State& state, const Echo_proxy* proxy, std::size_t size,
                         const std::vector<pid_t>* daemons, const std::vector<pid_t>* ends)
{
    const auto request = payload_of(size);
    nx::bench::Latencies latencies(state);
    Cpu_meter cpu(*daemons, *ends);
    cpu.start();
    for (auto _ : state) {
        const auto start = Clock::now();
        auto reply = proxy->echo(request);
        benchmark::DoNotOptimize(reply.get());
        latencies.add(Clock::now() - start);
    }
    cpu.report(state);
    latencies.report(state);
}

// A SOME/IP header's worth more than the payload, as the gateway sends.
void udp_ping_pong(benchmark::State& state, int fd, std::size_t size)
{
    std::vector<std::uint8_t> request(size + 16, 0x5A);
    std::vector<std::uint8_t> reply(size + 16);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (::send(fd, request.data(), request.size(), 0) < 0 || ::recv(fd, reply.data(), reply.size(), 0) < 0) {
            state.SkipWithError("the UDP echo went away");
            break;
        }
        latencies.add(Clock::now() - start);
    }
    latencies.report(state);
}

void hop_chain(benchmark::State& state, nx::bench::gateway::Hop_chain* chain, std::size_t size)
{
    std::vector<std::uint8_t> frame(size + 16, 0x5A);
    nx::bench::Latencies latencies(state);
    // The relays, then the provider.
    const auto& children = chain->processes();
    Cpu_meter cpu({children.begin(), children.end() - 1}, {children.back(), ::getpid()});
    cpu.start();
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!chain->round_trip(frame)) {
            state.SkipWithError("a hop of the chain went away");
            break;
        }
        latencies.add(Clock::now() - start);
    }
    cpu.report(state);
    latencies.report(state);
}

// The reference's far side: a child that sends every datagram back.
pid_t start_udp_echo(int& client_fd)
{
    const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            const ssize_t got =
                ::recvfrom(server, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
            if (got < 0) {
                ::_exit(0);
            }
            ::sendto(server, buffer.data(), static_cast<std::size_t>(got), 0, reinterpret_cast<sockaddr*>(&from),
                     from_length);
        }
    }
    ::close(server);
    client_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::connect(client_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return child;
}

int run(int argc, char** argv)
{
    nx::bench::Work_dir dir("someip_gateway_bench_");
    std::filesystem::create_directory(dir.file("dlt"));
    const std::vector<std::string> quiet{"DLT_PIPE_DIR=" + dir.file("dlt")};
    std::ofstream(dir.file("a.json")) << manifest(true);
    std::ofstream(dir.file("b.json")) << manifest(false);
    nx::bench::Process daemon_a({SVCBROKERD_BINARY, "-d", "-e", dir.file("a_sm"), "-g", dir.file("a_gw_"), "-m",
                                 dir.file("a.json"), "--log_mode", "console"},
                                dir.file("a.err"), quiet, false);
    nx::bench::Process daemon_b({SVCBROKERD_BINARY, "-d", "-e", dir.file("b_sm"), "-g", dir.file("b_gw_"), "-m",
                                 dir.file("b.json"), "--log_mode", "console"},
                                dir.file("b.err"), quiet, false);
    if (!nx::bench::wait_for_path(dir.file("a_sm"), start_limit) ||
        !nx::bench::wait_for_path(dir.file("b_sm"), start_limit)) {
        std::fprintf(stderr, "svcbrokerd did not start; see %s\n", dir.path().c_str());
        return 1;
    }
    nx::bench::Process provider({NX_IPC_BENCH_PEER, "runtime", dir.file("a_sm")}, dir.file("provider.err"), quiet);
    if (!provider.said("offered", start_limit)) {
        std::fprintf(stderr, "the provider did not start; see %s\n", dir.file("provider.err").c_str());
        return 1;
    }
    int udp_fd = -1;
    const pid_t echo = start_udp_echo(udp_fd);
    auto chain = std::make_unique<nx::bench::gateway::Hop_chain>();
    auto loop_chain = std::make_unique<nx::bench::gateway::Hop_chain>(nx::bench::gateway::Reads::event_loop);

    int result = 0;
    {
        oz::com::runtime::Component_singleton runtime(dir.file("b_sm"), false);
        std::unique_ptr<Echo_proxy> proxy;
        const auto deadline = Clock::now() + start_limit;
        while (!proxy && Clock::now() < deadline) {
            auto found =
                oz::com::runtime::Component_singleton::get_service_finder()->find_service(Echo::service_id, "1");
            if (!found.empty()) {
                proxy = std::make_unique<Echo_proxy>(Echo_proxy::Handle_type(found.front()));
            }
        }
        if (!proxy) {
            std::fprintf(stderr, "the remote echo instance was not found through the gateways\n");
            result = 1;
        } else {
            const std::vector<pid_t> daemons{daemon_a.pid(), daemon_b.pid()};
            const std::vector<pid_t> ends{provider.pid(), ::getpid()};
            for (std::size_t size : sizes) {
                const auto suffix = "/" + std::to_string(size);
                benchmark::RegisterBenchmark((reference_name + suffix).c_str(), udp_ping_pong, udp_fd, size)
                    ->UseRealTime();
                benchmark::RegisterBenchmark((gateway_name + suffix).c_str(), someip_gateway_call, proxy.get(), size,
                                             &daemons, &ends)
                    ->UseRealTime();
                benchmark::RegisterBenchmark((chain_name + suffix).c_str(), hop_chain, chain.get(), size)
                    ->UseRealTime();
                benchmark::RegisterBenchmark((loop_chain_name + suffix).c_str(), hop_chain, loop_chain.get(), size)
                    ->UseRealTime();
            }
            // Rounds in a random order of all runs, unless the command line
            // says otherwise (a later flag wins).
            std::vector<char*> arguments{argv[0]};
            std::string rounds = "--benchmark_repetitions=" + std::to_string(default_rounds);
            std::string interleaving = "--benchmark_enable_random_interleaving=true";
            std::string medians_only = "--benchmark_display_aggregates_only=true";
            arguments.insert(arguments.end(), {rounds.data(), interleaving.data(), medians_only.data()});
            arguments.insert(arguments.end(), argv + 1, argv + argc);
            result = nx::bench::run_registered(static_cast<int>(arguments.size()), arguments.data(), round_time,
                                               [&](const nx::bench::Ratio_reporter& reporter) {
                for (std::size_t size : sizes) {
                    const auto suffix = "/" + std::to_string(size);
                    reporter.print_ratio(gateway_name + suffix, reference_name + suffix);
                }
                for (std::size_t size : sizes) {
                    const auto suffix = "/" + std::to_string(size);
                    reporter.print_ratio(gateway_name + suffix, chain_name + suffix);
                    reporter.print_ratio(chain_name + suffix, reference_name + suffix);
                }
                for (std::size_t size : sizes) {
                    const auto suffix = "/" + std::to_string(size);
                    reporter.print_ratio(gateway_name + suffix, loop_chain_name + suffix);
                    reporter.print_ratio(loop_chain_name + suffix, chain_name + suffix);
                }
                // What the largest payload costs over 64 B, for the call and
                // for both chains: the call's growth beyond the chains' is
                // work per byte that the hand-offs themselves do not need.
                for (const char* name : {gateway_name, chain_name, loop_chain_name}) {
                    reporter.print_ratio(name + ("/" + std::to_string(sizes.back())), name + std::string("/64"));
                }
            });
        }
        proxy.reset();
    }
    loop_chain.reset();
    chain.reset();
    ::close(udp_fd);
    ::kill(echo, SIGKILL);
    ::waitpid(echo, nullptr, 0);
    provider.stop(0, start_limit);
    daemon_b.stop(SIGTERM, start_limit);
    daemon_a.stop(SIGTERM, start_limit);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    int status = 0;
    if (nx::bench::gateway::run_hop_role(argc, argv, status)) {
        return status;
    }
    nx::bench::gateway::enter_own_network("someip_gateway_bench");
    return nx::bench::quiet_main(argc, argv, "GWBE", "gateway call benchmark", run);
}
