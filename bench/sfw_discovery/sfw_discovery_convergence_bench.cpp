// libsfw_discovery's convergence between two nodes in two network
// namespaces joined by a veth pair: from the moment a node is asked to offer
// a new service until the other node's discovery lists it (its first offer
// goes out at once), against a raw UDP multicast datagram sent the same way
// from the same namespace to the same group on another port.
//
// This process is the listening node (namespace A); a child forked before
// any thread starts is the offering node (namespace B). Each run asks the
// child through a pipe, so both runs carry the same hand-over. Needs root
// (namespaces, veth): says so and ends otherwise.

#include <benchmark/benchmark.h>

#include "ServiceDiscovery.h"

#include "OEMDispatcher.h"
#include "sfw/util/ApplicationServices.h"
#include "sfwhost/driver.h"

#include <Poco/Delegate.h>
#include <Poco/Net/MulticastSocket.h>
#include <Poco/Net/NetworkInterface.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../common/process.h"
#include "../common/run.h"

namespace {

using namespace std::chrono_literals;
using Wexa::ServiceDiscovery::ServiceDiscovery;
using Wexa::ServiceDiscovery::WexaServiceDescription;
using Wexa::ServiceDiscovery::SOME_IP_SD_Types::OptionL4Protocol;

const uint16_t raw_port = 30492;

bool run_ip(std::vector<std::string> arguments)
{
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) {
            arguments.insert(arguments.begin(), path);
            const pid_t pid = nx::bench::spawn_quiet(arguments, {});
            int status = 0;
            return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    return false;
}

bool read_byte(int fd, char& c)
{
    return ::read(fd, &c, 1) == 1;
}

std::string read_line(int fd)
{
    std::string line;
    char c = 0;
    while (read_byte(fd, c) && c != '\n') {
        line += c;
    }
    return line;
}

WexaServiceDescription service(const std::string& name, const std::string& address)
{
    return WexaServiceDescription(name, {"1.0"}, {}, Poco::Net::IPAddress(address), 8080, OptionL4Protocol::TCP, name);
}

// A published dispatcher and a started discovery on `address`, announced on `link`.
struct Node {
    Node(const std::string& address, const std::string& link) : dispatcher(new OEMInterface::OEMDispatcher)
    {
        ApplicationServices::registerService(dispatcher);
        discovery.reset(new ServiceDiscovery);
        sfwhost::Driver(*dispatcher).addServiceDiscoveryInterface(link, address);
        discovery->setRemoteOfferCheck([](const WexaServiceDescription&) { return true; });
        started = discovery->startup(Poco::Net::IPAddress(address));
    }
    ~Node()
    {
        discovery.reset();
        ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
    }
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher;
    std::unique_ptr<ServiceDiscovery> discovery;
    bool started = false;
};

// The offering node: commands "O name" (offer) and "P" (one raw datagram)
// on `commands`; "ready" on `answers` once it runs.
int peer(int commands, int answers)
{
    if (read_line(commands) != "g" || !run_ip({"link", "set", "lo", "up"})
        || !run_ip({"-6", "addr", "add", "fd00::2/64", "dev", "veth1", "nodad"})
        || !run_ip({"link", "set", "veth1", "up", "multicast", "on"})) {
        return 1;
    }
    Node node("fd00::2", "veth1");
    Poco::Net::MulticastSocket raw(Poco::Net::SocketAddress::IPv6);
    raw.bind(Poco::Net::SocketAddress(Poco::Net::IPAddress("fd00::2"), 0));
    raw.setInterface(Poco::Net::NetworkInterface::forName("veth1", true));
    const Poco::Net::SocketAddress group(Poco::Net::IPAddress("ff14::4:0"), raw_port);
    if (!node.started || ::write(answers, "ready\n", 6) != 6) {
        return 1;
    }
    for (std::string line = read_line(commands); !line.empty(); line = read_line(commands)) {
        if (line[0] == 'O') {
            node.discovery->addService(service(line.substr(2), "fd00::2"));
        } else if (line[0] == 'P') {
            try {
                raw.sendTo(line.data(), static_cast<int>(line.size()), group);
            } catch (const Poco::Exception&) {
            }
        }
    }
    return 0;
}

struct Setup {
    int commands = -1;
    pid_t child = -1;
    std::unique_ptr<Node> node;
    std::unique_ptr<Poco::Net::MulticastSocket> raw;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, bool> listed;
    std::string problem;

    void onChanged(const void*, ServiceDiscovery::ServiceListEventPayload& payload)
    {
        if (payload.getEventType() != ServiceDiscovery::ServiceListEventPayload::SERVICE_DISCOVERED) {
            return;
        }
        payload.setLocalUuid(payload.getServiceDescription()->getName());
        std::lock_guard<std::mutex> lock(mutex);
        listed[payload.getServiceDescription()->getName()] = true;
        changed.notify_all();
    }
    bool wait_listed(const std::string& name)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return listed.count(name) != 0; });
    }
    void command(const std::string& line) const
    {
        const std::string text = line + "\n";
        if (::write(commands, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            std::perror("write");
        }
    }
};

Setup* setup = nullptr;

void discovery_convergence(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    static int next = 0;
    for (auto _ : state) {
        const std::string name = "svc-" + std::to_string(next++);
        const auto lap = latencies.lap();
        setup->command("O " + name);
        if (!setup->wait_listed(name)) {
            state.SkipWithError("the offer was not listed within 5 s");
            break;
        }
    }
    latencies.report(state);
}
// A fixed count: every service offered stays offered for the rest of the run.
BENCHMARK(discovery_convergence)->Iterations(200);

void raw_multicast(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    char buffer[256];
    Poco::Net::SocketAddress from;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        setup->command("P");
        if (!setup->raw->poll(Poco::Timespan(5, 0), Poco::Net::Socket::SELECT_READ)) {
            state.SkipWithError("the raw datagram did not arrive within 5 s");
            break;
        }
        setup->raw->receiveFrom(buffer, sizeof(buffer), from);
    }
    latencies.report(state);
}
BENCHMARK(raw_multicast)->Iterations(200);

int run(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "sfw_discovery_convergence_bench needs root (network namespaces and a veth pair)\n");
        return 1;
    }
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
        return 1;
    }
    Setup local;
    setup = &local;
    local.commands = toChild[1];
    // The child is forked first, before this process starts a thread.
    local.child = ::fork();
    if (local.child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        if (::unshare(CLONE_NEWNET) != 0 || ::write(fromChild[1], "n\n", 2) != 2) {
            ::_exit(1);
        }
        ::_exit(peer(toChild[0], fromChild[1]));
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "sfw_discovery_convergence_bench: %s\n", what);
        ::close(local.commands);
        ::kill(local.child, SIGKILL);
        ::waitpid(local.child, nullptr, 0);
        return 1;
    };
    if (read_line(fromChild[0]) != "n" || ::unshare(CLONE_NEWNET) != 0 || !run_ip({"link", "set", "lo", "up"})
        || !run_ip({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns",
            std::to_string(local.child)})
        || !run_ip({"-6", "addr", "add", "fd00::1/64", "dev", "veth0", "nodad"})
        || !run_ip({"link", "set", "veth0", "up", "multicast", "on"})) {
        return fail("could not make the namespaces and the veth pair");
    }
    local.command("g");
    if (read_line(fromChild[0]) != "ready") {
        return fail("the offering node did not start");
    }
    local.raw = std::make_unique<Poco::Net::MulticastSocket>(Poco::Net::SocketAddress::IPv6);
    local.raw->bind(Poco::Net::SocketAddress(Poco::Net::IPAddress("ff14::4:0"), raw_port), true);
    local.raw->joinGroup(Poco::Net::IPAddress("ff14::4:0"), Poco::Net::NetworkInterface::forName("veth0", true));
    local.node = std::make_unique<Node>("fd00::1", "veth0");
    local.node->discovery->ServiceListChanged += Poco::delegate(&local, &Setup::onChanged);
    if (!local.node->started) {
        return fail("the listening node did not start");
    }
    // The link carries multicast once both ends are up: wait for the first
    // raw datagram before timing anything.
    bool through = false;
    for (int i = 0; i < 100 && !through; ++i) {
        local.command("P");
        through = local.raw->poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ);
    }
    if (!through) {
        return fail("no multicast over the veth pair");
    }
    while (local.raw->poll(Poco::Timespan(0, 200000), Poco::Net::Socket::SELECT_READ)) {
        char buffer[256];
        Poco::Net::SocketAddress from;
        local.raw->receiveFrom(buffer, sizeof(buffer), from);
    }
    const int result = nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("discovery_convergence", "raw_multicast");
    });
    local.node->discovery->ServiceListChanged -= Poco::delegate(&local, &Setup::onChanged);
    local.node.reset();
    ::close(local.commands);
    int status = 0;
    ::waitpid(local.child, &status, 0);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SDCV", "libsfw_discovery convergence benchmark", &run);
}
