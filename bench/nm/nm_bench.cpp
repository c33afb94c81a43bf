// netmgmtd's receive path against raw sockets, in a network namespace of
// this run's own (multicast over its loopback):
// - receive to indication: a PDU sent to a channel's multicast group until
//   the channel hands it on, read by the listener workloop as netmgmtd runs
//   it, against a raw multicast ping-pong to a thread that waits in epoll.
//   Both answer over the same unicast socket, so only the receive sides
//   differ.
// - idle CPU: the netmgmtd program with 1, 8 and 32 sleeping channels
//   against one thread that waits in epoll on as many sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../common/latency.h"
#include "../common/process.h"
#include "../common/run.h"
#include "channel.h"
#include "config.h"
#include "factory.h"
#include "workloop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* group = "239.77.0.1";
// The unicast port on which Pinger waits and to which Answerer sends.
constexpr std::uint16_t reply_port = 30600;
// As the sample configuration polls its channels.
constexpr std::uint32_t poll_period_ms = 5;

// Owns one file descriptor and closes it on destruction. A negative value throws, so a failed
// socket call can be passed in directly and an existing object holds a valid descriptor. Copying
// is disabled because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor)
    {
        if (descriptor < 0) {
            throw std::runtime_error("no socket");
        }
    }
    ~Descriptor() { ::close(m_descriptor); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// Takes the port in host byte order and converts it, so callers pass plain numbers such as 30600.
sockaddr_in address(const char* host, std::uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &result.sin_addr);
    return result;
}

int udp_socket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

void bind_to(int descriptor, const sockaddr_in& local)
{
    // The option must be set before bind to have an effect on it.
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        throw std::runtime_error("cannot bind a benchmark socket");
    }
}

// A member of the group on the loopback interface.
int group_receiver(std::uint16_t port)
{
    const int descriptor = udp_socket();
    ip_mreqn request{};
    ::inet_pton(AF_INET, group, &request.imr_multiaddr);
    // The membership is tied to the loopback by its index, so the join does not depend on which
    // interface the routing table would pick.
    request.imr_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (::setsockopt(descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        ::close(descriptor);
        throw std::runtime_error("cannot join the multicast group");
    }
    // Binding to the group address instead of to any address makes Linux deliver only datagrams
    // sent to that group. The caller owns the descriptor returned.
    bind_to(descriptor, address(group, port));
    return descriptor;
}

// Runs `ip` inside this process's network namespace and waits for it.
bool run_ip(std::vector<std::string> arguments)
{
    // Tries fixed locations and uses the first executable one; if that command fails, the others
    // are not tried. The path is put in front as the program name, in this function's own copy of
    // the arguments.
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) {
            arguments.insert(arguments.begin(), path);
            const pid_t pid = nx::bench::spawn_quiet(arguments, {});
            int status = 0;
            // True only for a child that started, was reaped and exited by itself with status 0.
            // Testing pid first matters, since waitpid with -1 would wait for any child.
            return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    return false;
}

// A network namespace of this run: nothing reaches the machine's interfaces,
// and multicast goes over the namespace's loopback.
bool enter_private_network()
{
    // The order is essential. Unsharing comes first, so that the two ip commands, which inherit
    // the namespace, change the new network and not the machine's. The loopback of a new namespace
    // starts out down and must be up before a route can go through it. A failure skips the
    // remaining steps.
    return ::unshare(CLONE_NEWNET) == 0 && run_ip({"link", "set", "lo", "up"}) &&
        run_ip({"route", "add", "224.0.0.0/4", "dev", "lo"});
}

// The side that times: sends a PDU to the group and waits for the answer on
// its unicast port.
class Pinger {
public:
    Pinger() : m_sender(udp_socket()), m_answers(udp_socket())
    {
        // Sends multicast out through the loopback, where group_receiver has joined the group.
        const in_addr loopback{htonl(INADDR_LOOPBACK)};
        ::setsockopt(m_sender.get(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
        bind_to(m_answers.get(), address("127.0.0.1", reply_port));
        // Bounds the wait to two seconds, so a lost datagram makes round_trip return false instead
        // of blocking the benchmark for good.
        timeval limit{2, 0};
        ::setsockopt(m_answers.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    // One datagram out and one answer back. Calls must not overlap, because the answer carries
    // nothing that ties it to a particular request.
    bool round_trip(std::uint16_t port, const std::uint8_t* pdu, std::size_t length)
    {
        const auto destination = address(group, port);
        if (::sendto(m_sender.get(), pdu, length, 0, reinterpret_cast<const sockaddr*>(&destination),
                     sizeof destination) != static_cast<ssize_t>(length)) {
            return false;
        }
        std::uint8_t answer[64];
        return ::recv(m_answers.get(), answer, sizeof answer, 0) > 0;
    }

private:
    Descriptor m_sender;
    Descriptor m_answers;
};

// Answers every datagram it is handed with one byte to the pinger.
class Answerer {
public:
    // The destination is prepared once, and the socket is left unbound: the kernel gives it a port
    // on the first send.
    Answerer() : m_socket(udp_socket()), m_pinger(address("127.0.0.1", reply_port)) {}
    void answer()
    {
        const std::uint8_t byte = 1;
        ::sendto(m_socket.get(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&m_pinger), sizeof m_pinger);
    }

private:
    Descriptor m_socket;
    sockaddr_in m_pinger;
};

// Its size also sets RxPduLength of the benchmarked channel, so the two stay equal if the PDU
// changes.
constexpr std::uint8_t nm_pdu[8] = {0x00, 0x42, 0, 0, 0, 0, 0, 0};

void raw_multicast_ping_pong(benchmark::State& state)
{
    constexpr std::uint16_t port = 30601;
    Descriptor receiver(group_receiver(port));
    // A second descriptor in the same epoll set, there to end the thread, which otherwise waits
    // without a timeout.
    Descriptor wakeups(::eventfd(0, EFD_CLOEXEC));
    Answerer answerer;
    std::thread echo([&] {
        const int poller = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event interest{EPOLLIN, {}};
        interest.data.fd = receiver.get();
        ::epoll_ctl(poller, EPOLL_CTL_ADD, receiver.get(), &interest);
        interest.data.fd = wakeups.get();
        ::epoll_ctl(poller, EPOLL_CTL_ADD, wakeups.get(), &interest);
        for (;;) {
            epoll_event ready{};
            // An interrupted wait returns -1 and is simply repeated.
            if (::epoll_wait(poller, &ready, 1, -1) != 1) {
                continue;
            }
            // The counter need not be read, as its becoming readable is the whole message.
            if (ready.data.fd == wakeups.get()) {
                break;
            }
            std::uint8_t buffer[64];
            if (::recv(receiver.get(), buffer, sizeof buffer, 0) > 0) {
                answerer.answer();
            }
        }
        ::close(poller);
    });
    Pinger pinger;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (!pinger.round_trip(port, nm_pdu, sizeof nm_pdu)) {
            state.SkipWithError("a datagram was lost");
            break;
        }
    }
    // Reached after a lost datagram too, since the loop breaks instead of returning. An eventfd
    // takes a write of eight bytes, and a nonzero value makes it readable.
    const std::uint64_t one = 1;
    (void)::write(wakeups.get(), &one, sizeof one);
    // The thread refers to the sockets and the answerer above by reference, so it has to end
    // before they are destroyed; destroying a std::thread that is still joinable would terminate
    // the program.
    echo.join();
    latencies.report(state);
}
// Most of the time passes waiting for another thread, which the CPU time of this one would not
// show, so wall-clock time is used.
BENCHMARK(raw_multicast_ping_pong)->UseRealTime();

void netmgmtd_receive_to_indication(benchmark::State& state)
{
    constexpr std::uint16_t port = 30602;
    oz::udpnm::NmChannelConfig config;
    config.ChannelId = 0;
    config.RxPduLength = sizeof nm_pdu;
    config.rx_socket.MulticastGroup = group;
    config.rx_socket.Device = "lo";
    config.rx_socket.Port = port;
    config.rx_socket.Direction = 0;
    // The sending side uses the same group, device and port and differs only in its direction, 1
    // instead of 0.
    config.tx_socket = config.rx_socket;
    config.tx_socket.Direction = 1;

    oz::udpnm::NmFactory factory;
    Answerer answerer;
    // The callback answers from within the indication, so the round trip ends when the channel
    // hands the PDU on. It holds a reference to the answerer, which is therefore declared before
    // the channel.
    auto channel = factory.create_channel([&](oz::udpnm::NmBuffer<std::uint8_t>&) { answerer.answer(); });
    if (!channel->open(factory, config, false)) {
        state.SkipWithError("the channel did not open");
        return;
    }
    auto listener = factory.create_workloop(1, poll_period_ms);
    // The task refers to the channel by reference, so the channel has to outlive the workloop.
    listener->add_task([&channel] { channel->listen(); }, true);
    listener->start();
    Pinger pinger;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (!pinger.round_trip(port, nm_pdu, sizeof nm_pdu)) {
            state.SkipWithError("a PDU was not indicated");
            break;
        }
    }
    // The listener is stopped before the channel is closed, so that no listening task is started
    // on a closed channel. This also runs after a failed round trip.
    listener->stop();
    channel->close();
    latencies.report(state);
}
BENCHMARK(netmgmtd_receive_to_indication)->UseRealTime();

// --- idle CPU -----------------------------------------------------------------

json channel_json(int id)
{
    // The PDU ids, the channel id and the handle index all take the channel's number, which keeps
    // them distinct between channels; everything else is the same for each.
    return {{"UdpNmCarWakeUpBytePosition", 0},
            {"UdpNmTimeoutTime", 30},
            {"RMSTime", 20},
            {"WBSTime", 20},
            {"MsgCycleTime", 10},
            {"MsgCycleOffset", 5},
            {"TxConfPduId", id},
            {"RxPduId", id},
            {"UserTxPduId", id},
            {"UserRxPduId", id},
            {"NidPos", 1},
            {"CbvPos", 0},
            {"UDFBPos", 2},
            {"ChannelId", id},
            {"NodeId", 0x21},
            {"UserRxPduEnabled", true},
            {"AllNmMessagesKeepAwake", true},
            {"UdpNmRepeatMsgIndEnabled", false},
            {"UdpNmNodeDetectionEnabled", true},
            {"UdpNmNodeIdEnabled", true},
            {"TxPduId", id},
            {"RxPduLength", 8},
            {"PnEnabled", false},
            {"UdpNmIndexFromNmChannelHandle", id}};
}

std::string daemon_configuration(int channels)
{
    json channel_list = json::array();
    json sockets = json::array();
    for (int id = 0; id < channels; ++id) {
        channel_list.push_back(channel_json(id));
        // Each channel needs a socket entry per direction, both on the same port. Two channels
        // give four entries: 30700 twice and 30701 twice.
        for (int direction : {0, 1}) {
            sockets.push_back(
                {{"MulticastGroup", group}, {"Port", 30700 + id}, {"Direction", direction}, {"Device", "lo"}});
        }
    }
    // NumberOfChannels comes from the same argument as the channel list, so the two agree. The
    // polling period is the one used in the receive benchmark.
    const json root = {{"udpnm",
                        {{"IPV", 4},
                         {"NetworkManagementComIdentifier", 1},
                         {"NmMessageFilter", true},
                         {"PnInfoOffset", 6},
                         {"PnInfoLength", 2},
                         {"NumberOfChannels", channels},
                         {"PnResetTime", 50},
                         {"ChannelThreadsMax", 0},
                         {"StateMachineThreadsMax", 0},
                         {"MainThreadFuncSleep", 10},
                         {"ChannelMessagePollsSleep", poll_period_ms},
                         {"NetworkModeExitNotification", "BusSleepMode"},
                         {"AdaptiveUdpNmChanConfig", channel_list},
                         {"SOCKET_WRAPPER_CONFIG", sockets},
                         {"PnConfiguration", json::array()},
                         {"PnFilterMask", json::array()}}}};
    return root.dump();
}

// CPU time of all threads of a process, from the scheduler's own account
// (nanoseconds; the tick-based figures of /proc/<pid>/stat are too coarse
// for a sleeping daemon).
double cpu_seconds(pid_t pid)
{
    // Adds up the threads alive at the moment of the call; the time of one that has ended is no
    // longer listed. The caller therefore takes a difference between two readings.
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        // The first field is the time spent running, in nanoseconds. A thread that ends between
        // the listing and the read makes the extraction fail and is left out.
        if (schedstat >> nanoseconds) {
            total += nanoseconds / 1e9;
        }
    }
    return total;
}

// Shared by the daemon and the epoll reference, so both are observed for equally long; results are
// divided by it to give a rate per second.
constexpr auto idle_window = 2s;

// Milliseconds of CPU per second of netmgmtd with `channels` channels,
// asleep or requested (awake: listening and sending its own PDUs, with no
// other node on the link); negative when it did not keep running.
double netmgmtd_idle(int channels, bool awake)
{
    const auto folder = std::filesystem::temp_directory_path() / ("nm_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto path = (folder / "nm.json").string();
    // The unnamed stream is closed at the end of this statement, so the configuration is
    // completely written before the daemon starts.
    std::ofstream(path) << daemon_configuration(channels);
    std::vector<std::string> command{NETMGMTD_BINARY, "-nocom", "-noem", "-nodlt", "-c", path};
    if (awake) {
        // One '1' per channel: eight channels give "11111111".
        command.insert(command.end(), {"-request", std::string(static_cast<std::size_t>(channels), '1')});
    }
    const pid_t pid = nx::bench::spawn_quiet(command, {});
    // Stays negative if the process cannot be started or has exited within its first second; the
    // caller tests for that.
    double result = -1;
    if (pid > 0) {
        // Leaves the start-up cost outside the measured window.
        std::this_thread::sleep_for(1s);
        int status = 0;
        // With WNOHANG, 0 means the child is still running. Any other result means there is
        // nothing to measure; if the child was reaped here, the second waitpid finds no child and
        // returns at once.
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            const double before = cpu_seconds(pid);
            std::this_thread::sleep_for(idle_window);
            const double after = cpu_seconds(pid);
            // A difference of 0.004 s over the 2 s window gives 4 ms / 2 s = 2 ms per second.
            result = (after - before) * 1000 / std::chrono::duration<double>(idle_window).count();
            ::kill(pid, SIGTERM);
        }
        ::waitpid(pid, &status, 0);
    }
    // Done after the child has been waited for, so its configuration does not vanish while it is
    // running.
    std::filesystem::remove_all(folder);
    return result;
}

// The same for one thread that waits in epoll on as many sockets.
double epoll_idle(int channels)
{
    // Held through unique_ptr because Descriptor can be neither copied nor moved, which a growing
    // vector would require.
    std::vector<std::unique_ptr<Descriptor>> sockets;
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    for (int id = 0; id < channels; ++id) {
        // Ports start at 30800, above the 30700 to 30731 that 32 daemon channels take.
        sockets.push_back(std::make_unique<Descriptor>(group_receiver(static_cast<std::uint16_t>(30800 + id))));
        epoll_event interest{EPOLLIN, {}};
        interest.data.fd = sockets.back()->get();
        ::epoll_ctl(poller, EPOLL_CTL_ADD, sockets.back()->get(), &interest);
    }
    double milliseconds = -1;
    // The thread clock counts only the thread that reads it, so both readings are taken inside the
    // waiter. The result is written through a reference and read after the join, which orders the
    // two accesses.
    std::thread waiter([&] {
        const auto end = std::chrono::steady_clock::now() + idle_window;
        timespec start{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        while (std::chrono::steady_clock::now() < end) {
            epoll_event ready{};
            // The remaining time is cut to whole milliseconds and raised to at least 1. With 0.4
            // ms left it would be 0 and the loop would spin; just past the end it could be
            // negative, which epoll_wait takes as no timeout at all.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            ::epoll_wait(poller, &ready, 1, static_cast<int>(std::max<long>(left.count(), 1)));
        }
        timespec stop{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &stop);
        // The nanosecond difference may be negative and still adds up: from 1.9 s to 2.0 s it is 1
        // - 0.9 = 0.1 s.
        const double used =
            static_cast<double>(stop.tv_sec - start.tv_sec) + static_cast<double>(stop.tv_nsec - start.tv_nsec) / 1e9;
        milliseconds = used * 1000 / std::chrono::duration<double>(idle_window).count();
    });
    waiter.join();
    ::close(poller);
    return milliseconds;
}

// Enters the namespace before any socket, thread or daemon exists, since those created afterwards
// belong to it. The timed benchmarks come next and the idle measurements last, one process or
// thread at a time so that they do not disturb each other.
int run(int argc, char** argv)
{
    if (!enter_private_network()) {
        std::printf("nm_bench: skipped, it needs root for a network namespace of its own\n");
        // Lacking the privilege counts as a skip and not as a failure, hence the zero.
        return 0;
    }
    const int result = nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("netmgmtd_receive_to_indication", "raw_multicast_ping_pong");
    });
    // A failed benchmark run ends here with its own code, without the idle measurements.
    if (result != 0) {
        return result;
    }
    std::printf("\nIdle CPU, milliseconds per second (%lld s each):\n",
                static_cast<long long>(std::chrono::seconds(idle_window).count()));
    for (int channels : {1, 8, 32}) {
        const double asleep = netmgmtd_idle(channels, false);
        const double awake = netmgmtd_idle(channels, true);
        const double reference = epoll_idle(channels);
        // Compared with zero because a real measurement can be very small, while failure is
        // reported as -1.
        if (asleep < 0 || awake < 0) {
            std::printf("idle %d channels: netmgmtd did not keep running\n", channels);
            return 1;
        }
        std::printf("idle %2d channels: netmgmtd asleep %.3f ms/s, awake %.3f ms/s; epoll receiver %.3f ms/s\n",
                    channels, asleep, awake, reference);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) { return nx::bench::quiet_main(argc, argv, "NMB", "nm benchmark", run); }
