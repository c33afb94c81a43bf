// Local processes against the whole DoIP stack over loopback, written as
// they would attack: a hostile peer (processes of their own) and a
// well-behaved tester, another process, on the same address 127.0.0.1, who
// must still be served while the attack runs and after it. Local clients
// are told apart by their sockets' owners, each process and user holding
// only its share; other hosts' testers by their addresses.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/churn.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "network/server.h"
#include "nx/testing/log_capture.h"
#include "test/core_harness.h"
#include "test/doip_harness.h"

namespace oz::dm::doip::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string escaped(const Bytes& bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
        text += hex;
    }
    return text;
}

// One routing activation of tester 0x0E80 from `source` to `server`: true
// when it is answered "routing activated". A connect the server's full
// backlog left unanswered (a peer reconnecting as fast as it is refused
// takes every slot the server frees) is tried again, as a tester would,
// for 20 s; a connection that is accepted and closed is not.
bool activated(std::uint16_t port, std::uint32_t source = INADDR_LOOPBACK, std::uint32_t server = INADDR_LOOPBACK)
{
    const auto deadline = Clock::now() + 20s;
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The connect completes into the listener's queue at once; the
        // server reaches it after the connections queued before it, each
        // named by its process: under a flood of local processes on a small
        // loaded machine that can take seconds (over 10 s in the
        // ThreadSanitizer build on two loaded cores). Within the connect's
        // bound.
        timeval timeout{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(source);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(server);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            ::close(fd);
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
            ::close(fd);
            if (Clock::now() < deadline) {
                continue;
            }
            return false;
        }
        const Bytes request = routing_activation_request(0x0E80);
        Bytes answer(17);
        const bool served =
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
            ::recv(fd, answer.data(), answer.size(), MSG_WAITALL) == 17 && answer[12] == 0x10;
        ::close(fd);
        return served;
    }
}

// A tester that comes now and then: each of `attempts` activations, 100 ms
// apart, must be served; the slowest one's time, or nullopt when one was not.
template <typename Activation>
std::optional<Clock::duration> slowest_of_served(Activation&& activation, int attempts = 5)
{
    Clock::duration slowest{};
    for (int i = 0; i < attempts; ++i) {
        const auto start = Clock::now();
        if (!activation()) {
            return std::nullopt;
        }
        slowest = std::max(slowest, Clock::now() - start);
        std::this_thread::sleep_for(100ms);
    }
    return slowest;
}

// The sockets this process holds: the server's clients among them.
std::size_t sockets_open()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) {
            ++count;
        }
    }
    return count;
}

// What `ss` tells of the TCP listener on `port`: the depth of its queue of
// connections not yet accepted, and the connects the kernel dropped
// because that queue was full when they came (tried again only after 1 s,
// then 3 s, 7 s); nullopt when ss cannot tell.
struct Listener_figures {
    long long depth = 0;
    long long drops = 0;
};
std::optional<Listener_figures> listener_figures(std::uint16_t port)
{
    const std::string program = nx::testing::find_program("ss");
    if (program.empty()) {
        return std::nullopt;
    }
    nx::testing::Child_process ss({program, "-Htlmn", "sport = :" + std::to_string(port)});
    if (!ss.wait_for_exit() || !ss.exited_with(0)) {
        return std::nullopt;
    }
    // "LISTEN <queued> <depth> <local> <peer>" and "skmem:(...,d<drops>)".
    std::istringstream words(ss.output());
    std::string state;
    Listener_figures figures;
    long long queued = 0;
    words >> state >> queued >> figures.depth;
    const std::string output = ss.output();
    const auto memory = output.find("skmem:(");
    const auto drops = output.find(",d", memory);
    if (state != "LISTEN" || memory == std::string::npos || drops == std::string::npos) {
        return std::nullopt;
    }
    figures.drops = std::stoll(output.substr(drops + 2));
    return figures;
}

long long milliseconds(Clock::duration duration)
{
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

struct Attack {
    const char* name;
    nx::testing::Hostile_attack attack;
};

TEST(Doip_attacks, one_local_process_leaves_room_for_every_other_tester)
{
    const Bytes unknown_activation = routing_activation_request(0x0D00);
    const Bytes tester_activation = routing_activation_request(0x0E81);
    auto attack = [](int connections, const Bytes& send) {
        nx::testing::Hostile_attack attack;
        attack.connections = connections;
        attack.send = escaped(send);
        attack.reopen = true;
        return attack;
    };
    Attack attacks[] = {
        {"hold every TCP place, idle, taken again as they are closed", attack(300, {})},
        {"unknown routing activations, again and again", attack(300, unknown_activation)},
        {"another tester's address claimed on every connection", attack(300, tester_activation)},
        {"first messages trickled a byte at a time", attack(300, tester_activation)},
        {"a tester flooding activations, never reading its answers", attack(1, tester_activation)},
    };
    attacks[3].attack.trickle_seconds = 0.5;
    attacks[4].attack.repeat = 0;
    attacks[4].attack.read = false;
    attacks[4].attack.reopen = false;
    for (const Attack& row : attacks) {
        SCOPED_TRACE(row.name);
        nx::testing::Log_capture log;
        Running_doip doip;
        // The kit's spawner thread is this process's, not the server's.
        nx::testing::start_child_spawner();
        const auto before = nx::testing::process_usage(::getpid());
        ASSERT_TRUE(before);
        auto hostile = row.attack;
        hostile.target = "tcp:127.0.0.1:" + std::to_string(doip.port);
        {
            nx::testing::Hostile_peer peer(hostile);
            // Every connection tried: its places are held or taken again.
            ASSERT_TRUE(peer.wait_for([&](const nx::testing::Hostile_figures& f) {
                return f.open + f.closed + f.refused >= hostile.connections;
            })) << "the attack never got going";
            const auto served = slowest_of_served([&] { return activated(doip.port); });
            EXPECT_TRUE(served) << "not served while the attack runs";
            if (served) {
                std::printf("[ figures  ] %s: served, the slowest in %lld ms\n", row.name, milliseconds(*served));
            }
            const auto during = nx::testing::process_usage(::getpid());
            ASSERT_TRUE(during);
            // One process's share of the table, beside the peer's pipes and
            // the tester's socket.
            EXPECT_LE(during->descriptors, before->descriptors + network::max_clients_per_local_process + 8);
            EXPECT_LE(during->threads, before->threads + 1) << "beyond the peer's output reader";
            std::printf("[ figures  ] %s: rss %lld -> %lld KiB, descriptors %d -> %d\n", row.name, before->rss_kib,
                        during->rss_kib, before->descriptors, during->descriptors);
            // One line per attacking process, not one per connection.
            EXPECT_LE(log.count("no connection free for 127.0.0.1"), 1U);
            EXPECT_LE(log.count("Too many connections"), 1U);
        }
        EXPECT_TRUE(slowest_of_served([&] { return activated(doip.port); })) << "not served after the attack";
        // Beside the netlink socket and the /proc folder the server keeps
        // for naming local testers.
        EXPECT_TRUE(nx::testing::eventually([&] {
            const auto after = nx::testing::process_usage(::getpid());
            return after && after->descriptors <= before->descriptors + 2 + 2;
        })) << "the attack's connections stay behind";
    }
}

struct Shares_row {
    const char* name;
    nx::testing::Hostile_attack attack;
    // What the server holds for the attack before the tester comes, and at
    // most (each place without a core connection is closed within 2 s and
    // taken again, so a share is full only now and then).
    std::size_t ready;
    std::size_t bound;
};

// Processes of this host filling what their user, or every local user,
// may hold: the tester, the next process of its user or of another, still
// gets a place, the longest-idle one of the process or user holding the
// most where nothing is free.
TEST(Doip_attacks, local_processes_filling_their_user_s_share_or_every_local_place_leave_the_next_tester_room)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(6);
    nx::testing::Hostile_attack idle;
    // All a process may hold, each one opened again as it is closed.
    idle.connections = static_cast<int>(network::max_clients_per_local_process);
    idle.reopen = true;
    const std::size_t per_user = 2 * network::max_clients_per_local_process;
    Shares_row rows[] = {
        {"two processes of the tester's own user hold all their user may", nx::testing::made_by(idle, 2, {}), per_user,
         per_user},
        {"two processes of another user hold all that user may", nx::testing::made_by(idle, 2, {users[0]}), per_user,
         per_user},
        {"six other users hold all they may, more than every local place", nx::testing::made_by(idle, 12, users),
         per_user + 1, network::max_local_clients},
    };
    for (Shares_row& row : rows) {
        SCOPED_TRACE(row.name);
        Running_doip doip;
        const std::size_t before = sockets_open();
        row.attack.target = "tcp:127.0.0.1:" + std::to_string(doip.port);
        nx::testing::Hostile_peer peer(row.attack);
        std::size_t most = 0;
        const auto held = [&] {
            const std::size_t now = sockets_open();
            const std::size_t attack = now - std::min(before, now);
            most = std::max(most, attack);
            return attack;
        };
        ASSERT_TRUE(nx::testing::eventually([&] { return held() >= row.ready; }))
            << "the attack holds " << held() << " places";
        std::atomic<bool> serving{true};
        std::thread watch([&] {
            while (serving) {
                held();
                std::this_thread::sleep_for(1ms);
            }
        });
        const auto served = slowest_of_served([&] { return activated(doip.port); });
        serving = false;
        watch.join();
        EXPECT_TRUE(served) << "not served while the attack holds every place it may";
        if (served) {
            std::printf("[ figures  ] %s: served, the slowest in %lld ms, the attack held up to %zu\n", row.name,
                        milliseconds(*served), most);
        }
        // Its share, beside the tester's socket, the server's netlink
        // socket, one refused and not closed yet and those a turn's
        // newcomers took the places of, closed at the next turn.
        EXPECT_LE(most, row.bound + 3 + network::accepts_per_turn);
    }
}

// Processes of another local user that connect and go, half activating
// routing for a tester address of their own and half saying nothing, while
// the tester (root) is served: the server holds at most that user's share
// of local places while they churn, runs no thread for them, and keeps
// nothing once they have gone.
TEST(Doip_attacks, local_processes_that_connect_and_go_leave_the_next_tester_room_and_nothing_behind)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(1);
    ASSERT_EQ(users.size(), 1U);
    nx::testing::Log_capture log;
    Running_doip doip;
    // Once, so that what naming a local tester opens is in the idle figure.
    ASSERT_TRUE(activated(doip.port));
    const auto before = listener_figures(doip.port);
    if (!before) {
        NX_SKIP_MISSING("ss, for the figures of a listener");
    }
    // The one queue every peer shares before the server can tell them
    // apart is as deep as the system allows: one process's burst of
    // connects past a shallow one makes the kernel drop every other
    // tester's, each tried again only a second later.
    const long long allowed = std::stoll(nx::testing::read_file("/proc/sys/net/core/somaxconn"));
    EXPECT_EQ(before->depth, std::min<long long>(SOMAXCONN, allowed));
    const nx::testing::Churn churn{.target = "tcp:127.0.0.1:" + std::to_string(doip.port),
                                   .first_message = escaped(routing_activation_request(0x0E81)),
                                   .connections = static_cast<int>(network::max_clients_per_local_process),
                                   .user = users[0],
                                   .duration = 3s};
    // The user's share, the places a turn's newcomers of that user took
    // (closed at the next turn), one refused and not closed yet, the
    // tester's socket and the server's netlink socket; the churn's own
    // pipes, reader threads and watcher in this process.
    const auto user_share = static_cast<int>(2 * network::max_clients_per_local_process);
    const nx::testing::Churn_bounds bounds{.threads = 3,
                                           .descriptors = user_share + network::accepts_per_turn + 3 + 6};
    const auto outcome = nx::testing::churn_beside(
        ::getpid(), churn, bounds, [&]() -> std::string { return activated(doip.port) ? "" : "not activated"; });
    const auto after = listener_figures(doip.port);
    std::printf("[ figures  ] churn: %s; %lld connects dropped at the listener\n", outcome.figures.c_str(),
                after ? after->drops - before->drops : -1);
    EXPECT_EQ(outcome.problems, "");
    // Testers that go are no incident: the churn leaves the log's warnings
    // to what is wrong (a few refusals at the user's share).
    std::size_t warnings = 0;
    for (const auto& record : log.records()) {
        warnings += record.level <= ara::log::LogLevel::kWarn ? 1 : 0;
    }
    EXPECT_LE(warnings, 20U);
}

// A local process whose connections end as a peer may end them: reset
// once the answer came, reset right after the request, or refused for a
// malformed header. Each round is what load makes of a churn now and then;
// a process doing it on every connection must not fill the log at its own
// pace: what it does is said at debug level, or once per address.
TEST(Doip_attacks, a_local_process_that_resets_or_garbles_each_connection_fills_no_log)
{
    const Bytes activation = routing_activation_request(0x0E81);
    Bytes garbled = activation;
    garbled[1] = garbled[0];
    struct Row {
        const char* name;
        const Bytes& request;
        // Reset once the answer is there, rather than at once.
        bool after_answer;
        // The lines told for the address in all.
        std::size_t told;
    };
    for (const Row& row : {
             Row{"reset once the answer came", activation, true, 0},
             Row{"reset right after the request", activation, false, 1},
             Row{"a header whose first byte is not the inverse of the second", garbled, true, 1},
         }) {
        SCOPED_TRACE(row.name);
        nx::testing::Log_capture log;
        Running_doip doip;
        // Once, so that the socket the server keeps for naming local
        // testers is in the figure.
        ASSERT_TRUE(activated(doip.port));
        const std::size_t before = sockets_open();
        for (int round = 0; round < 50; ++round) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(doip.port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0) << round;
            ASSERT_EQ(::send(fd, row.request.data(), row.request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(row.request.size()));
            if (row.after_answer) {
                // The connect's bound: the server reaches it behind others.
                pollfd answer{fd, POLLIN, 0};
                EXPECT_EQ(::poll(&answer, 1, 10000), 1) << round;
            }
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
            ::close(fd);
        }
        // Every connection closed at the server too.
        EXPECT_TRUE(nx::testing::eventually([&] { return sockets_open() <= before; }));
        std::size_t warnings = 0;
        std::string told;
        for (const auto& record : log.records()) {
            if (record.level <= ara::log::LogLevel::kWarn) {
                ++warnings;
                told += record.text + "\n";
            }
        }
        EXPECT_LE(warnings, row.told) << told;
    }
}

// Another host's peer on one address: its address holds its share, and a
// tester of another address is served.
TEST(Doip_attacks, one_host_address_leaves_room_for_the_testers_of_every_other)
{
    auto entity_host = nx::testing::Net_namespace::create();
    auto tester_host = nx::testing::Net_namespace::create();
    if (!entity_host || !tester_host) {
        NX_SKIP_MISSING("network namespaces of its own");
    }
    ASSERT_TRUE(nx::testing::join_veth(*entity_host, "10.77.1.1/24", *tester_host, "10.77.1.2/24"));
    ASSERT_TRUE(tester_host->ip({"address", "add", "10.77.1.3/24", "dev", "veth1"}));
    nx::testing::Temp_dir folder{"doip_"};
    const std::uint16_t port = nx::testing::free_tcp_port();
    Echo_manager manager;
    auto doip = create_component(0, manager, port);
    manager.handler = doip.get();
    // The stack's sockets are made by the thread that configures it.
    std::thread([&] {
        entity_host->enter_this_thread();
        doip->set_config(load(folder, test_configuration("veth0", "10.77.1.1")));
    }).join();
    const std::size_t before = sockets_open();
    {
        nx::testing::Hostile_attack attack;
        attack.target = "tcp:10.77.1.1:" + std::to_string(port);
        attack.connections = 300;
        attack.reopen = true;
        attack.prefix = tester_host->exec_prefix();
        nx::testing::Hostile_peer peer(attack);
        ASSERT_TRUE(peer.wait_for([&](const nx::testing::Hostile_figures& f) {
            return f.open + f.closed + f.refused >= attack.connections;
        })) << "the attack never got going";
        std::optional<Clock::duration> served;
        std::thread([&] {
            tester_host->enter_this_thread();
            served = slowest_of_served([&] { return activated(port, 0x0A4D0103, 0x0A4D0101); });
        }).join();
        EXPECT_TRUE(served) << "a tester of another address is not served while the attack runs";
        // Its address's share, beside one refused and not closed yet and
        // the server's netlink socket.
        EXPECT_LE(sockets_open(), before + network::max_clients_per_address + 2);
    }
    doip->shutdown();
    manager.stop();
    manager.handler = nullptr;
}

} // namespace
} // namespace oz::dm::doip::test
