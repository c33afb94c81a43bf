// The identification of loopback websocket clients under a per-process
// websocket limit, as the event thread runs it when it admits a websocket:
// 1,000 loopback connections of this process to a listener of its own
// (2,000 sockets open at the end), each identified as soon as it is open,
// before the next one opens. Printed: the 1st (on a cold /proc: the
// machine's first look at every process), the median of the 2nd to 11th
// ("the first ones") and of the 991st to 1,000th, and, as the reference in
// the same run, a full scan of /proc for the 1,000th socket. Ratio lines:
// the last ones against the first ones (at most 2 wanted) and against the
// full scan; a cost that grows with the sockets open shows there.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "event/client_identity.h"
#include "event/event_info.h"
#include "run.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSockets = 1000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::uint16_t local_port(int fd)
{
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    return ntohs(own.sin_port);
}

int run(int, char**)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 3 * kSockets) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4 * kSockets);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 256) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen");
    }
    const std::uint16_t server_port = ntohs(address.sin_port);
    ara::rest::event::EventInfo info;
    info.SetWebsocketConnectionLimit(2 * kSockets);
    const std::string me = "pid:" + std::to_string(::getpid());
    // As websockets arrive: each connection is identified once it is open,
    // before the next one opens.
    std::vector<int> clients;
    std::vector<int> accepted;
    std::vector<double> micros;
    for (std::size_t i = 0; i < kSockets; ++i) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("connect failed (descriptor limit?)");
        }
        clients.push_back(client);
        accepted.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        const auto start = Clock::now();
        const std::string identity = info.Identify("127.0.0.1", local_port(client), server_port, "127.0.0.1");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (identity != me) {
            throw std::runtime_error("identified as " + identity + ", not " + me);
        }
    }
    // The reference: a scan of every process for the last socket, by an
    // identifier that has seen nothing yet.
    ara::rest::event::ClientIdentifier fresh;
    const auto start = Clock::now();
    const auto found = fresh.Find("127.0.0.1", local_port(clients.back()), server_port, "127.0.0.1");
    const double scan = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    const std::string pid = found ? std::to_string(found->peer.pid) : std::string("nothing");
    if ("pid:" + pid != me) {
        throw std::runtime_error("the full scan found " + pid);
    }
    const double first = micros.front();
    const double early = median(std::vector<double>(micros.begin() + 1, micros.begin() + 11));
    const double late = median(std::vector<double>(micros.end() - 10, micros.end()));
    const double last = micros.back();
    std::printf("identify websocket client: 1st %.0f us, 2nd-11th p50 %.0f us, 991st-1000th p50 %.0f us, "
                "1000th %.0f us\n",
                first, early, late, last);
    std::printf("full /proc scan for the 1000th socket (every admission before): %.0f us\n", scan);
    std::printf("ratio identify_991st_to_1000th_vs_identify_2nd_to_11th: %.2f (at most 2 wanted)%s\n", late / early,
                late / early <= 2 ? "" : ": ABOVE");
    std::printf("ratio identify_1000th_vs_full_scan: %.5f\n", late / scan);
    for (std::size_t i = 0; i < kSockets; ++i) {
        ::close(clients[i]);
        ::close(accepted[i]);
    }
    ::close(listener);
    return late / early <= 2 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "RSAD", "restsrv admission benchmark", run);
}
