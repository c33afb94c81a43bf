// The policy stand-ins against one hostile local process, each started as a
// test or tools/run starts it: while the attack runs, a well-behaved client
// (a fresh connection, one request, its whole answer) is served within a
// bound, the stand-in's threads and memory stay bounded, and once the peer
// has gone everything it held is released.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nx/security/connect_within.h"
#include "nx/testing/child_process.h"
#include "nx/testing/churn.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;

struct Standin {
    const char* name;
    const char* script;
    std::string rules;
    // One request of a well-behaved client and the whole answer it gets.
    std::string request;
    std::string answer;
};

std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (const int value : values) {
        text.push_back(static_cast<char>(value));
    }
    return text;
}

const Standin standins[] = {
    {"iam", IAM_STANDIN, "allow\n", "POSIX22 serialization::archive 18 0 0 0 0 0 0 812 1000 1000 0 0 2 4660 1",
     std::string("22 serialization::archive 18 0 0 1\0", 35)},
    {"alias", ALIAS_STANDIN, "uid=0 -> infotainment\n",
     bytes({1, 1, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
     bytes({2, 0, 0, 7, 1, 12}) + "infotainment"},
    {"capability", CAPABILITY_STANDIN, "action -> allow\n",
     bytes({1, 1, 'd', 1, 'p', 0, 1, 's', 0, 1, 'r', 1, 'a'}), bytes({1})},
};

// A fresh connection, one request, its whole answer: how long it took, or
// nothing when it was not served right within `timeout`.
std::optional<std::chrono::milliseconds> ask(const std::string& path, const Standin& standin,
                                             std::chrono::milliseconds timeout)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    std::string received;
    if (nx::security::connect_within(fd, reinterpret_cast<sockaddr*>(&address), sizeof address, timeout) == 0 &&
        ::send(fd, standin.request.data(), standin.request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(standin.request.size())) {
        while (received.size() < standin.answer.size()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout - (std::chrono::steady_clock::now() - start));
            pollfd watched{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char chunk[256];
            const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
            if (count <= 0) {
                break;
            }
            received.append(chunk, static_cast<std::size_t>(count));
        }
    }
    ::close(fd);
    if (received != standin.answer) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A connection to the stand-in at `path` (-1 when it fails).
int connected(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (nx::security::connect_within(fd, reinterpret_cast<sockaddr*>(&address), sizeof address, 10s) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on `fd` and its whole answer, within 10 s.
bool answered(int fd, const Standin& standin)
{
    if (fd < 0 || ::send(fd, standin.request.data(), standin.request.size(), MSG_NOSIGNAL) !=
                      static_cast<ssize_t>(standin.request.size())) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string received;
    while (received.size() < standin.answer.size()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[256];
        const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count <= 0) {
            return false;
        }
        received.append(chunk, static_cast<std::size_t>(count));
    }
    return received == standin.answer;
}

// A stand-in of its own, started as a test or tools/run starts it, on a
// socket any user may use (others may pass through its folder).
class Standin_process {
public:
    explicit Standin_process(const Standin& standin)
        : m_standin(standin), m_reachable(::chmod(m_dir.path().c_str(), 0755) == 0)
    {
        m_server = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{nx::testing::find_program("python3"), standin.script, "--socket", m_path,
                                     "--rules", m_dir.write("rules", standin.rules)});
    }
    // Empty once it has served the client; else what went wrong.
    std::string serving()
    {
        if (!m_reachable) {
            return "its folder is not open to others";
        }
        if (!m_server->wait_for_output("ready\n")) {
            return "not ready: " + m_server->errors();
        }
        return ask(m_path, m_standin, 10s) ? "" : "not served: " + m_server->errors();
    }
    const std::string& path() const { return m_path; }
    nx::testing::Child_process& server() { return *m_server; }

private:
    const Standin& m_standin;
    nx::testing::Temp_dir m_dir{"policy_attack_"};
    bool m_reachable;
    std::string m_path = m_dir.file("server.sock");
    std::unique_ptr<nx::testing::Child_process> m_server;
};

struct Attack {
    const char* name;
    nx::testing::Hostile_attack (*make)(const std::string& target, const Standin& standin);
};

// The peer has taken what it can: nearly all its connections are open, or
// the server has turned away twice as many as it tried. A peer that never
// tries again is done once each of its connections is open or ended: the
// server may end the first ones before the last are open, so that nearly
// all are never open at once.
bool settled(const nx::testing::Hostile_figures& figures, int connections, bool reopen)
{
    if (!reopen && figures.open + figures.closed + figures.refused >= connections) {
        return true;
    }
    return figures.open >= connections * 9 / 10 || figures.closed + figures.refused >= 2 * connections;
}

const Attack attacks[] = {
    {"holds 1,500 connections, taking them again when closed",
     [](const std::string& target, const Standin&) {
         return nx::testing::Hostile_attack{.target = target, .connections = 1500, .reopen = true};
     }},
    {"floods requests on 32 connections and never reads",
     [](const std::string& target, const Standin& standin) {
         return nx::testing::Hostile_attack{.target = target,
                                            .connections = 32,
                                            .send = nx::testing::escaped(standin.request),
                                            .repeat = 0,
                                            .read = false};
     }},
    {"trickles a request a byte a second on 200 connections",
     [](const std::string& target, const Standin& standin) {
         return nx::testing::Hostile_attack{.target = target,
                                            .connections = 200,
                                            .send = nx::testing::escaped(standin.request),
                                            .trickle_seconds = 1,
                                            .reopen = true};
     }},
};

// One attack on a stand-in of its own, with the well-behaved client (the
// test, root) asking before, during and after it.
void run_attack(const Standin& standin, const char* name, nx::testing::Hostile_attack hostile)
{
    SCOPED_TRACE(std::string(standin.name) + ": " + name);
    Standin_process process(standin);
    ASSERT_EQ(process.serving(), "");
    const std::string& path = process.path();
    nx::testing::Child_process& server = process.server();
    const auto before = nx::testing::process_usage(server.pid());
    ASSERT_TRUE(before);

    hostile.target = "unix:" + path;
    const int asked = hostile.connections * hostile.processes;
    nx::testing::Hostile_peer peer(hostile);
    ASSERT_EQ(peer.wait_ready(60s), "");
    EXPECT_TRUE(peer.wait_for([&](const auto& figures) { return settled(figures, asked, hostile.reopen); }, 60s));
    const auto served = ask(path, standin, 10s);
    const auto during = nx::testing::process_usage(server.pid());
    const auto figures = peer.figures();
    ASSERT_TRUE(figures);
    EXPECT_TRUE(served) << server.errors().substr(0, 2000);
    ASSERT_TRUE(during) << "the stand-in ended: " << server.errors().substr(0, 2000);
    EXPECT_LT(during->threads, 200) << "threads";
    EXPECT_LT(during->descriptors, 300) << "descriptors";
    EXPECT_LT(during->rss_kib - before->rss_kib, 32 * 1024) << "KiB more";
    std::cout << standin.name << ", " << name << ": served "
              << (served ? std::to_string(served->count()) + " ms" : std::string("not")) << "; threads "
              << before->threads << " -> " << during->threads << ", descriptors " << before->descriptors << " -> "
              << during->descriptors << ", RSS " << before->rss_kib << " -> " << during->rss_kib
              << " KiB; peer open=" << figures->open << " refused=" << figures->refused
              << " closed=" << figures->closed << std::endl;

    // The peer goes: what it held is released, and clients are served.
    peer.stop();
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto after = nx::testing::process_usage(server.pid());
        return after && after->threads <= before->threads + 1 && after->descriptors <= before->descriptors + 1;
    }));
    EXPECT_TRUE(ask(path, standin, 10s)) << server.errors().substr(0, 2000);
}

TEST(Policy_standin_attacks, AWellBehavedClientIsServedWhileOneProcessAttacks)
{
    for (const auto& standin : standins) {
        for (const auto& attack : attacks) {
            run_attack(standin, attack.name, attack.make("", standin));
        }
    }
}

// Processes of other users than the client's: one user's ten processes
// holding all they may hold at most its share; five users filling every
// place make room, from the longest idle of the user holding most, for the
// client.
TEST(Policy_standin_attacks, AClientOfAnotherUserIsServedWhileUsersHoldAllTheyMay)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(5);
    ASSERT_EQ(users.size(), 5U);
    for (const auto& standin : standins) {
        run_attack(standin, "ten processes of one user hold 16 connections each",
                   {.connections = 16, .reopen = true, .processes = 10, .users = {users[0]}});
        run_attack(standin, "five users of two such processes each",
                   {.connections = 16, .reopen = true, .processes = 10, .users = users});
    }
}

// The client (root) is a process of the attackers' own user: one process
// holding all it may leaves its user's other processes room, and where the
// user's four processes hold its whole share, the client takes the
// longest-idle connection of the one holding the most.
TEST(Policy_standin_attacks, AnotherProcessOfTheAttackersUserIsServedWhileItsProcessesHoldAllTheyMay)
{
    for (const auto& standin : standins) {
        run_attack(standin, "one process holds 16 connections, taking them again when closed",
                   {.connections = 16, .reopen = true});
        run_attack(standin, "four processes of the user hold 16 connections each",
                   {.connections = 16, .reopen = true, .processes = 4});
    }
}

// Processes of another user that connect and go, half sending a request
// and half nothing, while the client (root) is served: each stand-in, with
// a thread per connection, runs at most that user's share of threads and
// descriptors while they churn (and a share of connections found gone that
// its threads have yet to read), and both come back once they have gone.
TEST(Policy_standin_attacks, AClientOfAnotherUserIsServedWhileOneUsersProcessesConnectAndGo)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(1);
    ASSERT_EQ(users.size(), 1U);
    for (const auto& standin : standins) {
        SCOPED_TRACE(standin.name);
        Standin_process process(standin);
        ASSERT_EQ(process.serving(), "");
        const std::string& path = process.path();
        nx::testing::Child_process& server = process.server();
        const nx::testing::Churn churn{.target = "unix:" + path,
                                       .first_message = nx::testing::escaped(standin.request),
                                       .user = users[0],
                                       .duration = 3s};
        // The user's 64, a share more of connections found gone whose
        // threads have yet to read their ends (the places' own bound), and
        // one accepted past it.
        const nx::testing::Churn_bounds bounds{.threads = 64 + 64 + 1, .descriptors = 64 + 64 + 1};
        const auto outcome = nx::testing::churn_beside(server.pid(), churn, bounds, [&]() -> std::string {
            return ask(path, standin, 10s) ? "" : "not served: " + server.errors().substr(0, 2000);
        });
        std::cout << standin.name << ", churn: " << outcome.figures << std::endl;
        EXPECT_EQ(outcome.problems, "");
    }
}

// A client that closes all its process may hold and connects again at
// once, before the stand-in's threads have read those closes (the stand-in
// stopped meanwhile, and continued with the closes and the newcomer both
// waiting): the newcomer is served, not refused for holders that are gone.
TEST(Policy_standin_attacks, AClientThatClosesItsShareAndConnectsAgainAtOnceIsServed)
{
    for (const auto& standin : standins) {
        SCOPED_TRACE(standin.name);
        Standin_process process(standin);
        ASSERT_EQ(process.serving(), "");
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            std::vector<int> share;
            for (int i = 0; i < 16; ++i) {
                share.push_back(connected(process.path()));
                ASSERT_TRUE(answered(share.back(), standin));
            }
            ASSERT_EQ(::kill(process.server().pid(), SIGSTOP), 0);
            for (const int fd : share) {
                ::close(fd);
            }
            const int newcomer = connected(process.path());
            ASSERT_EQ(::kill(process.server().pid(), SIGCONT), 0);
            EXPECT_TRUE(answered(newcomer, standin)) << process.server().errors().substr(0, 2000);
            ::close(newcomer);
        }
    }
}

} // namespace
