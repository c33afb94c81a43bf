// Notifications of one event that a skeleton in this process sends, through
// svcbrokerd's SOME/IP gateway, to 1, 10 and 100 remote subscribers: UDP
// sockets of this process that subscribed the event's eventgroup through
// SD. One iteration sends one sample and waits until every subscriber has
// it. The reference sends the same datagram from one UDP socket to as many
// sockets and waits the same way.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/latency.h"
#include "../common/process.h"
#include "../common/run.h"
#include "ara/log/logging.h"
#include "echo_service.h"
#include "own_network.h"
#include "oz/com/runtime/component_singleton.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bounds the wait for the daemon's path and the subscribe retries, and is handed to the daemon's
// stop at the end.
constexpr auto start_limit = std::chrono::milliseconds(30'000);
// Used twice: written into the manifest for the daemon, and the port that subscribe_first sends
// to. service_port appears in the manifest alone.
constexpr std::uint16_t sd_port = 30890;
constexpr std::uint16_t service_port = 30891;
// Keep these ascending. run() sizes the pool from the last entry and gives each set the first N
// sockets, so a larger count further forward would reach past the pool's end.
const std::vector<int> subscriber_counts{1, 10, 100};

// The ids here are repeated by hand in subscribe(): interface 17477, instance 1, major version 1
// and eventgroup 1. Change both together, or the subscriptions no longer name this service.
std::string manifest()
{
    return R"({"generator_version": "bench", "manifest_version_major": 1, "manifest_version_minor": 0,
  "sd_multicast_ip_address": "239.255.89.1", "sd_unicast_ip_address": "127.0.0.1",
  "sd_multicast_port": )" +
        std::to_string(sd_port) + R"(, "required_service_instances": [],
  "provided_service_instances": [{"internal_service_id": "nx::com::tests::Echo", "internal_instance_id": "1",
    "someip_interface_id": 17477, "someip_interface_major_version": 1, "someip_interface_minor_version": 0,
    "someip_instance_id": 1, "ip_address": "127.0.0.1", "udp_port": )" +
        std::to_string(service_port) + R"(,
    "provided_method": [{"internal_id": 0, "someip_id": 1, "transport_protocol": "udp"},
      {"internal_id": 1, "someip_id": 2, "transport_protocol": "udp"},
      {"internal_id": 2, "someip_id": 3, "transport_protocol": "udp"}],
    "provided_event": [{"internal_id": 0, "someip_id": 32769, "transport_protocol": ["udp"], "send_on_subscribe": false}],
    "provided_eventgroup": [{"handle_id": 0, "someip_id": 1, "events": [0], "multicast_threshold": 0}],
    "sd_provided_service_timing": {"offer_cyclic_delay": 1000, "time_to_live": 5}}]})";
}

// Takes the port in host order and converts it. Port 0, as bound_udp passes it, lets the kernel
// choose a free port at bind.
sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

int bound_udp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto address = loopback(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Asks for 1 MiB (1 << 20). Datagrams wait in this buffer until all_received reads them, and
    // those that don't fit are dropped. Linux caps the request at the system's limit.
    int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

// Asks the kernel for the port it chose, so the socket must be bound already. The result is in
// host order, ready for loopback() or put16().
std::uint16_t port_of(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Appends the high byte first, as SOME/IP wants it: 0x8100 becomes 0x81, 0x00.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

// One SD message with one subscribe (TTL 0: stop subscribe) of eventgroup
// 1 for a UDP endpoint on loopback, with the reboot flag of a node that
// sends its first messages.
std::vector<std::uint8_t> subscribe(std::uint16_t session, std::uint16_t port, bool stop = false)
{
    std::vector<std::uint8_t> sd;
    sd.push_back(0xC0);
    sd.insert(sd.end(), 3, 0);
    // Byte length of the entries that follow: one entry of 4 + 2 + 2 + 1 + 3 + 2 + 2 = 16 bytes.
    // It must follow any change to the lines up to the eventgroup id.
    put32(sd, 16);
    sd.insert(sd.end(), {0x06, 0x00, 0x00, 0x10});
    put16(sd, 17477);
    put16(sd, 1);
    sd.push_back(1);
    // The TTL is three bytes wide. All ones keeps the subscription without expiry, so a long run
    // needs no renewal; zero ends it.
    sd.insert(sd.end(), 3, stop ? 0x00 : 0xFF);
    put16(sd, 0);
    put16(sd, 1);
    // Byte length of the options: one endpoint option of 2 + 8 + 2 = 12 bytes.
    put32(sd, 12);
    // The option's own length leaves out this field and the type byte after it: 12 - 2 - 1 = 9.
    put16(sd, 9);
    sd.insert(sd.end(), {0x04, 0x00, 127, 0, 0, 1, 0x00, 0x11});
    put16(sd, port);
    std::vector<std::uint8_t> message;
    put16(message, 0xFFFF);
    put16(message, 0x8100);
    // The SOME/IP length counts what comes after it: the 8 remaining header bytes and the payload.
    // Here sd holds 4 + 4 + 16 + 4 + 12 = 40 bytes, so the field says 48 and the whole message is
    // 56 bytes.
    put32(message, static_cast<std::uint32_t>(sd.size() + 8));
    put16(message, 0);
    put16(message, session);
    message.insert(message.end(), {1, 1, 2, 0});
    message.insert(message.end(), sd.begin(), sd.end());
    return message;
}

// Waits until every socket has one datagram, reading it.
bool all_received(const std::vector<int>& fds, std::vector<pollfd>& polls, std::chrono::milliseconds limit)
{
    // Counts sockets still without a datagram. `polls` must have as many entries as `fds`; it is
    // refilled on each call because the loop below overwrites its descriptors.
    std::size_t left = fds.size();
    for (std::size_t i = 0; i < fds.size(); ++i) {
        polls[i] = {fds[i], POLLIN, 0};
    }
    char buffer[2048];
    // One deadline for the whole call, so datagrams that trickle in don't extend the wait.
    const auto deadline = Clock::now() + limit;
    while (left > 0) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0 || ::poll(polls.data(), polls.size(), static_cast<int>(remaining)) <= 0) {
            return false;
        }
        for (auto& entry : polls) {
            if (entry.fd >= 0 && (entry.revents & POLLIN) != 0) {
                ::recv(entry.fd, buffer, sizeof buffer, 0);
                // poll skips negative descriptors, so each socket counts once. A second datagram
                // on the same socket stays queued and would satisfy the next call.
                entry.fd = -1;
                --left;
            }
        }
    }
    return true;
}

// Borrows its descriptors from the Pool, which run() closes. `polls` is kept here so that the
// timed loops allocate nothing for it.
struct Subscribers {
    std::vector<int> fds;
    std::vector<pollfd> polls;
};

void gateway_notifications(benchmark::State& state, nx::com::tests::Echo_service* skeleton, Subscribers* subscribers)
{
    nx::bench::Latencies latencies(state);
    std::uint32_t value = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Only arrival is checked, not the value: all_received discards what it reads. The
        // subscribers must therefore have empty queues when the loop starts.
        skeleton->send(++value);
        if (!all_received(subscribers->fds, subscribers->polls, std::chrono::seconds(5))) {
            state.SkipWithError("a subscriber missed a notification");
            break;
        }
        latencies.add(Clock::now() - start);
    }
    latencies.report(state);
    // An item is one delivery, not one sample: 200 iterations to 10 subscribers make 2000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(subscribers->fds.size()));
}

void udp_fan_out(benchmark::State& state, Subscribers* subscribers)
{
    const int sender = bound_udp();
    // The addresses are looked up before the loop, so that the measured time holds only the sends
    // and the receives.
    std::vector<sockaddr_in> targets;
    for (const int fd : subscribers->fds) {
        targets.push_back(loopback(port_of(fd)));
    }
    std::vector<std::uint8_t> datagram(16 + 4, 0x5A);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& target : targets) {
            ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                     sizeof target);
        }
        if (!all_received(subscribers->fds, subscribers->polls, std::chrono::seconds(5))) {
            state.SkipWithError("a datagram was lost");
            break;
        }
        latencies.add(Clock::now() - start);
    }
    latencies.report(state);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(subscribers->fds.size()));
    ::close(sender);
}

// Each subscriber is a remote node of its own: it subscribes from its own
// socket, naming that socket as its endpoint. The pool's other sockets stop
// their subscriptions first, so that exactly `count` are served; done once
// a sample reaches each of them.
struct Pool {
    // `fds` and `sessions` run in parallel by index. A session of 0 means that the socket has not
    // sent a subscribe yet.
    std::vector<int> fds;
    std::vector<std::uint16_t> sessions;
};

// Needs `count` to be no larger than the pool. Sets `served` to the first `count` sockets and
// returns false when no sample reached them all within start_limit.
bool subscribe_first(nx::com::tests::Echo_service& skeleton, Pool& pool, std::size_t count, Subscribers& served)
{
    const auto daemon = loopback(sd_port);
    const auto send = [&](std::size_t index, bool stop) {
        // The increment comes first, so a socket's first message carries session 1 and each later
        // one, stop or subscribe, the next number.
        const auto message = subscribe(++pool.sessions[index], port_of(pool.fds[index]), stop);
        ::sendto(pool.fds[index], message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&daemon),
                 sizeof daemon);
    };
    // Only sockets that subscribed earlier need a stop. Going from 1 to 10 subscribers sends none,
    // as sockets 10 to 99 still have session 0; going from 100 to 10 would stop those 90.
    for (std::size_t index = count; index < pool.fds.size(); ++index) {
        if (pool.sessions[index] != 0) {
            send(index, true);
        }
    }
    served.fds.assign(pool.fds.begin(), pool.fds.begin() + static_cast<std::ptrdiff_t>(count));
    served.polls.resize(count);
    const auto deadline = Clock::now() + start_limit;
    // UDP reports no loss, and a subscribe may arrive before the daemon can serve it, so each pass
    // subscribes anew and then probes with a sample. A failing pass takes about 600 ms.
    while (Clock::now() < deadline) {
        for (std::size_t index = 0; index < count; ++index) {
            send(index, false);
        }
        ::usleep(100'000);
        // Acknowledgements and earlier samples go first.
        char buffer[2048];
        // Empties the whole pool without blocking. A datagram left over would be taken by
        // all_received for the probe sample.
        for (const int fd : pool.fds) {
            while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {}
        }
        skeleton.send(0);
        if (all_received(served.fds, served.polls, std::chrono::milliseconds(500))) {
            return true;
        }
    }
    return false;
}

int run(int argc, char** argv)
{
    nx::bench::Work_dir dir("someip_notify_bench_");
    std::filesystem::create_directory(dir.file("dlt"));
    const std::vector<std::string> quiet{"DLT_PIPE_DIR=" + dir.file("dlt")};
    // The temporary stream closes at the end of this statement, so the manifest is complete on
    // disk before the daemon starts.
    std::ofstream(dir.file("a.json")) << manifest();
    nx::bench::Process daemon({SVCBROKERD_BINARY, "-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "-m",
                               dir.file("a.json"), "--log_mode", "console"},
                              dir.file("daemon.err"), quiet, false);
    if (!nx::bench::wait_for_path(dir.file("sm"), start_limit)) {
        std::fprintf(stderr, "svcbrokerd did not start\n");
        return 1;
    }
    int result = 0;
    {
        // The inner scope destroys the skeleton and then the runtime while the daemon still runs;
        // it is stopped only afterwards.
        oz::com::runtime::Component_singleton runtime(dir.file("sm"), false);
        nx::com::tests::Echo_service skeleton("1");
        skeleton.offer();
        Pool pool;
        for (int n = 0; n < subscriber_counts.back(); ++n) {
            pool.fds.push_back(bound_udp());
        }
        pool.sessions.assign(pool.fds.size(), 0);
        // Sized once and never grown: the registered benchmarks keep pointers to its elements,
        // which a reallocation would leave dangling.
        std::vector<Subscribers> sets(subscriber_counts.size());
        for (std::size_t i = 0; i < subscriber_counts.size(); ++i) {
            const std::string suffix = "/subscribers:" + std::to_string(subscriber_counts[i]);
            sets[i].fds.assign(pool.fds.begin(), pool.fds.begin() + subscriber_counts[i]);
            sets[i].polls.resize(sets[i].fds.size());
            benchmark::RegisterBenchmark(("udp_fan_out" + suffix).c_str(), udp_fan_out, &sets[i])->UseRealTime();
            // Captures the skeleton, the pool and the sets by reference, so the benchmarks must
            // run inside this scope; `i` is copied because the loop variable is gone by then.
            // Subscribing happens before the state loop and is not timed.
            benchmark::RegisterBenchmark(
                ("gateway_notifications" + suffix).c_str(),
                [&, i](benchmark::State& state) {
                    if (!subscribe_first(skeleton, pool, static_cast<std::size_t>(subscriber_counts[i]), sets[i])) {
                        state.SkipWithError("the subscribers were not all served");
                        return;
                    }
                    gateway_notifications(state, &skeleton, &sets[i]);
                })
                ->UseRealTime()
                ->Iterations(200);
        }
        result = nx::bench::run_registered(argc, argv, "0.5", [&](const nx::bench::Ratio_reporter& reporter) {
            for (const int subscribers : subscriber_counts) {
                const std::string suffix = "/subscribers:" + std::to_string(subscribers);
                reporter.print_ratio("gateway_notifications" + suffix, "udp_fan_out" + suffix);
            }
        });
        skeleton.stop();
        for (const int fd : pool.fds) {
            ::close(fd);
        }
    }
    daemon.stop(SIGTERM, start_limit);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    nx::bench::gateway::enter_own_network("someip_notify_bench");
    return nx::bench::quiet_main(argc, argv, "NTBE", "gateway notification benchmark", run);
}
