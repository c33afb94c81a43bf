#include "nx/testing/hostile_peer.h"

#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;

// A UNIX stream server on one thread that takes up to `limit` connections
// (closing the ones past it), keeps what each sent, and can answer every
// byte it reads with `answer_bytes` of its own or close them all.
class Small_server {
public:
    Small_server(const std::string& path, std::size_t limit, std::size_t answer_bytes = 0)
        : m_limit(limit), m_answer(answer_bytes, 'a')
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 64) != 0) {
            throw std::runtime_error("listen failed");
        }
        m_thread = std::thread([this] { run(); });
    }
    ~Small_server()
    {
        m_stop = true;
        m_thread.join();
        for (const auto& peer : m_peers) {
            ::close(peer.fd);
        }
        ::close(m_listener);
    }
    std::vector<std::string> received()
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> texts;
        for (const auto& peer : m_peers) {
            texts.push_back(peer.text);
        }
        return texts;
    }
    std::size_t unsent()
    {
        std::lock_guard lock(m_mutex);
        std::size_t bytes = 0;
        for (const auto& peer : m_peers) {
            bytes += peer.unsent;
        }
        return bytes;
    }
    void close_all() { m_close_all = true; }
    // Who connected, in the order accepted (also the connections closed at
    // the limit): the kernel's credentials and supplementary groups.
    struct Who {
        ucred credentials;
        std::vector<gid_t> groups;
    };
    std::vector<Who> accepted()
    {
        std::lock_guard lock(m_mutex);
        return m_accepted;
    }

private:
    struct Peer {
        int fd;
        std::string text;
        std::size_t unsent = 0;
    };

    static Who who(int fd)
    {
        Who who{};
        socklen_t length = sizeof who.credentials;
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who.credentials, &length);
        who.groups.resize(64);
        length = static_cast<socklen_t>(who.groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, who.groups.data(), &length) == 0) {
            who.groups.resize(length / sizeof(gid_t));
        } else {
            who.groups.clear();
        }
        return who;
    }

    void run()
    {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
            {
                std::lock_guard lock(m_mutex);
                if (m_close_all.exchange(false)) {
                    for (const auto& peer : m_peers) {
                        ::close(peer.fd);
                    }
                    m_peers.clear();
                }
                for (const auto& peer : m_peers) {
                    fds.push_back({peer.fd, static_cast<short>(POLLIN | (peer.unsent > 0 ? POLLOUT : 0)), 0});
                }
            }
            ::poll(fds.data(), fds.size(), 10);
            std::lock_guard lock(m_mutex);
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) {
                    m_accepted.push_back(who(fd));
                }
                if (fd >= 0 && m_peers.size() >= m_limit) {
                    ::close(fd);
                } else if (fd >= 0) {
                    m_peers.push_back({fd, {}});
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                auto& peer = m_peers[i - 1];
                if (fds[i].revents & POLLIN) {
                    char buffer[4096];
                    const auto count = ::read(peer.fd, buffer, sizeof buffer);
                    if (count > 0) {
                        peer.text.append(buffer, static_cast<std::size_t>(count));
                        peer.unsent += m_answer.size() * static_cast<std::size_t>(count);
                    }
                }
                while (peer.unsent > 0) {
                    const auto count = ::send(peer.fd, m_answer.data(), std::min(peer.unsent, m_answer.size()),
                                              MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (count <= 0) {
                        break;
                    }
                    peer.unsent -= static_cast<std::size_t>(count);
                }
            }
        }
    }

    std::size_t m_limit;
    std::string m_answer;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_close_all{false};
    std::mutex m_mutex;
    std::vector<Peer> m_peers;
    std::vector<Who> m_accepted;
    std::thread m_thread;
};

// Whether the server comes to have received exactly `expected`, in any
// order (the connections send side by side).
bool receives_in_any_order(Small_server& server, std::vector<std::string> expected)
{
    std::sort(expected.begin(), expected.end());
    return nx::testing::eventually([&] {
        auto texts = server.received();
        std::sort(texts.begin(), texts.end());
        return texts == expected;
    });
}

TEST(Hostile_peer, holds_its_places_with_an_identity_each_and_takes_them_again_when_closed)
{
    nx::testing::Temp_dir dir("hostile_peer_test_");
    const auto path = nx::testing::socket_path(dir, "server.sock");
    Small_server server(path, 8);

    nx::testing::Hostile_peer peer({.target = "unix:" + path, .connections = 12, .send = "id {i}\\n", .reopen = true});
    ASSERT_EQ(peer.wait_ready(), "");
    // Eight places held; the four the server closed are opened again and
    // closed again for as long as the attack lasts.
    ASSERT_TRUE(peer.wait_for([](const auto& now) { return now.open >= 8 && now.closed >= 8; }));
    const auto texts = server.received();
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_TRUE(nx::testing::eventually([&] {
        for (const auto& text : server.received()) {
            if (text.rfind("id ", 0) != 0 || text.back() != '\n') {
                return false;
            }
        }
        return true;
    }));

    server.close_all();
    EXPECT_TRUE(peer.wait_for([](const auto& now) { return now.open >= 8; }));
    peer.stop();
    EXPECT_FALSE(peer.figures(100ms));
}

// Processes that connect and go: each connection closes itself once its
// message is out, or at once with none, and another takes its place; the
// server counts none of them as its own closing.
TEST(Hostile_peer, a_churning_peer_connects_sends_and_closes_again_and_again)
{
    nx::testing::Temp_dir dir("hostile_peer_test_");
    for (const std::string send : {"c {i}\\n", ""}) {
        SCOPED_TRACE(send);
        const auto path = nx::testing::socket_path(dir, send.empty() ? "silent.sock" : "sending.sock");
        Small_server server(path, 64);
        nx::testing::Hostile_peer peer({.target = "unix:" + path, .connections = 2, .send = send, .churn = true});
        ASSERT_EQ(peer.wait_ready(), "");
        ASSERT_TRUE(peer.wait_for([](const auto& now) { return now.churned >= 100; }));
        // The server takes what waits in its backlog in its own time.
        EXPECT_TRUE(nx::testing::eventually([&] { return server.accepted().size() >= 100u; }))
            << server.accepted().size() << " accepted";
        const auto figures = peer.figures();
        ASSERT_TRUE(figures);
        EXPECT_LE(figures->open, 2);
        // Past its 64 the server closes what it accepts: a connection it
        // closed before the peer was done counts as closed, no other.
        const auto closed_by_the_server = static_cast<int>(server.accepted().size()) - 64;
        EXPECT_LE(figures->closed, closed_by_the_server);
        peer.stop();
        // Each kept connection sent its message whole before it went, read
        // by the server in its own time.
        const auto whole = [&](const std::string& text) {
            return send.empty() ? text.empty() : text.rfind("c ", 0) == 0 && text.back() == '\n';
        };
        EXPECT_TRUE(nx::testing::eventually([&] {
            const auto texts = server.received();
            return texts.size() == 64u && std::all_of(texts.begin(), texts.end(), whole);
        })) << ::testing::PrintToString(server.received());
    }
}

// Bytes escaped for the peer arrive as they are, whatever they are.
TEST(Hostile_peer, escaped_bytes_arrive_as_they_are)
{
    nx::testing::Temp_dir dir("hostile_peer_test_");
    const auto path = nx::testing::socket_path(dir, "server.sock");
    Small_server server(path, 1);
    // A NUL, a backslash and what would read as an escape after it, a byte
    // past ASCII, a line end and a quote.
    const std::string bytes("\x00\\x41\xff\n\"", 8);
    EXPECT_EQ(nx::testing::escaped(std::string("\x00\\\xff", 3)), "\\x00\\x5c\\xff");
    nx::testing::Hostile_peer peer({.target = "unix:" + path, .send = nx::testing::escaped(bytes)});
    ASSERT_EQ(peer.wait_ready(), "");
    EXPECT_TRUE(receives_in_any_order(server, {bytes}));
}

// A TCP server at its bound: it accepts nothing, so past its small backlog
// every connect stays in progress (the kernel drops the handshake) until
// the peer gives it up and opens a replacement. The peer is ready once each
// connection it was asked for had its first try, whatever its replacements
// are doing at that moment.
TEST(Hostile_peer, is_ready_once_each_connection_asked_for_was_tried_while_replacements_still_connect)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string target = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    nx::testing::Hostile_peer peer({.target = target, .connections = 8, .send = "x", .reopen = true});
    EXPECT_EQ(peer.wait_ready(), "");
    const auto figures = peer.figures();
    ASSERT_TRUE(figures);
    EXPECT_GE(figures->open, 1);
    EXPECT_GE(figures->refused, 8 - figures->open);
    peer.stop();
    ::close(listener);
}

// Many processes of one user, and several users at once: each process makes
// the whole attack as its user, in its groups, and the figures are summed.
TEST(Hostile_peer, processes_of_other_users_each_make_the_attack)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    nx::testing::Temp_dir dir("hostile_peer_test_");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto path = nx::testing::socket_path(dir, "server.sock");
    Small_server server(path, 64);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const auto users = nx::testing::free_user_ids(2);
    ASSERT_EQ(users.size(), 2U);
    const gid_t group = 4242;

    nx::testing::Hostile_peer peer({.target = "unix:" + path,
                                    .connections = 3,
                                    .send = "{pid}",
                                    .processes = 4,
                                    .users = users,
                                    .groups = {group}});
    ASSERT_EQ(peer.wait_ready(), "");
    ASSERT_TRUE(peer.wait_for([](const auto& now) { return now.open == 12; }));
    // Open for the peer once in the backlog: the server takes them in its
    // own time.
    ASSERT_TRUE(nx::testing::eventually([&] { return server.accepted().size() == 12U; }))
        << server.accepted().size() << " accepted";
    const auto accepted = server.accepted();
    std::map<pid_t, int> per_process;
    std::map<uid_t, std::set<pid_t>> processes_of_user;
    for (const auto& who : accepted) {
        ++per_process[who.credentials.pid];
        processes_of_user[who.credentials.uid].insert(who.credentials.pid);
        EXPECT_EQ(who.credentials.gid, static_cast<gid_t>(who.credentials.uid));
        EXPECT_EQ(who.groups, std::vector<gid_t>{group});
    }
    EXPECT_EQ(per_process.size(), 4U);
    for (const auto& [pid, count] : per_process) {
        EXPECT_EQ(count, 3) << "process " << pid;
    }
    ASSERT_EQ(processes_of_user.size(), 2U);
    for (const auto& user : users) {
        EXPECT_EQ(processes_of_user[user.uid].size(), 2U) << "user " << user.uid;
    }
    EXPECT_TRUE(receives_in_any_order(server, [&] {
        std::vector<std::string> texts;
        for (const auto& [pid, count] : per_process) {
            texts.insert(texts.end(), 3, std::to_string(pid));
        }
        return texts;
    }()));
    peer.stop();
    EXPECT_FALSE(peer.figures(std::chrono::milliseconds(100)));
}

// Processes of the test's own user, as the rows where the test is that
// user's next process run them: each a process of its own (not the test),
// all of the test's user.
TEST(Hostile_peer, processes_of_the_tests_own_user_are_each_a_process_of_that_user)
{
    nx::testing::Temp_dir dir("hostile_peer_test_");
    const auto path = nx::testing::socket_path(dir, "server.sock");
    Small_server server(path, 64);
    nx::testing::Hostile_peer peer(nx::testing::made_by({.target = "unix:" + path, .connections = 2}, 3, {}));
    ASSERT_EQ(peer.wait_ready(), "");
    ASSERT_TRUE(peer.wait_for([](const auto& now) { return now.open == 6; }));
    ASSERT_TRUE(nx::testing::eventually([&] { return server.accepted().size() == 6U; }))
        << server.accepted().size() << " accepted";
    std::map<pid_t, int> per_process;
    for (const auto& who : server.accepted()) {
        ++per_process[who.credentials.pid];
        EXPECT_EQ(who.credentials.uid, ::getuid());
        EXPECT_NE(who.credentials.pid, ::getpid());
    }
    EXPECT_EQ(per_process.size(), 3U);
    for (const auto& [pid, count] : per_process) {
        EXPECT_EQ(count, 2) << "process " << pid;
    }
}

// A length before each message, counted after the identity is put in: the
// frames of a length-prefixed protocol stay whole whatever the number.
TEST(Hostile_peer, each_repetition_of_a_message_carries_its_own_frame)
{
    nx::testing::Temp_dir dir("hostile_peer_test_");
    const auto path = nx::testing::socket_path(dir, "server.sock");
    Small_server server(path, 16);
    nx::testing::Hostile_peer peer(
        {.target = "unix:" + path, .connections = 11, .send = "id {i}", .repeat = 2, .frame = "u16le"});
    ASSERT_EQ(peer.wait_ready(), "");
    std::vector<std::string> expected;
    for (int i = 0; i < 11; ++i) {
        const std::string text = "id " + std::to_string(i);
        const std::string one = std::string(1, static_cast<char>(text.size())) + '\0' + text;
        expected.push_back(one + one);
    }
    EXPECT_TRUE(receives_in_any_order(server, expected));
}

TEST(Hostile_peer, a_peer_that_never_reads_backs_the_answers_up_and_a_trickle_sends_a_byte_at_a_time)
{
    nx::testing::Temp_dir dir("hostile_peer_test_");
    const auto path = nx::testing::socket_path(dir, "server.sock");
    Small_server server(path, 8, 1024);

    nx::testing::Hostile_peer flood({.target = "unix:" + path, .send = "x", .repeat = 0, .read = false});
    ASSERT_EQ(flood.wait_ready(), "");
    // Every byte asks for a kilobyte the peer never takes.
    EXPECT_TRUE(nx::testing::eventually([&] { return server.unsent() > 1'000'000; }));
    flood.stop();

    nx::testing::Hostile_peer trickle({.target = "unix:" + path, .send = "abc", .trickle_seconds = 0.05});
    ASSERT_EQ(trickle.wait_ready(), "");
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto texts = server.received();
        return !texts.empty() && texts.back() == "abc";
    }));
    const auto figures = trickle.figures();
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->sent, 3);
    EXPECT_GT(figures->received, 0);
}

TEST(Hostile_peer, frames_each_message_with_the_length_of_its_own_identity)
{
    nx::testing::Temp_dir dir("hostile_peer_test_");
    const auto path = nx::testing::socket_path(dir, "server.sock");
    Small_server server(path, 16);

    nx::testing::Hostile_peer peer({.target = "unix:" + path, .connections = 11, .send = "id{i}", .frame = "u32le"});
    ASSERT_EQ(peer.wait_ready(), "");
    ASSERT_TRUE(nx::testing::eventually([&] { return server.received().size() == 11u; }));
    std::vector<std::string> expected;
    for (int i = 0; i < 11; ++i) {
        const std::string text = "id" + std::to_string(i);
        expected.push_back(std::string(1, static_cast<char>(text.size())) + std::string(3, '\0') + text);
    }
    EXPECT_TRUE(receives_in_any_order(server, expected));

    nx::testing::Hostile_peer big_endian({.target = "unix:" + path, .send = "abc", .frame = "u32be"});
    ASSERT_EQ(big_endian.wait_ready(), "");
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto texts = server.received();
        return texts.size() == 12u && std::count(texts.begin(), texts.end(), std::string("\0\0\0\3abc", 7)) == 1;
    }));

    // A message begun after the first and never finished: its length says
    // 100000 bytes (0x000186a0), all but the last of them come.
    nx::testing::Hostile_peer unfinished(
        {.target = "unix:" + path, .send = "abc", .frame = "u32le", .unfinished = 100000});
    ASSERT_EQ(unfinished.wait_ready(), "");
    const std::string begun =
        std::string("\3\0\0\0abc", 7) + std::string("\xa0\x86\x01\x00", 4) + std::string(99999, 'x');
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto texts = server.received();
        return texts.size() == 13u && std::count(texts.begin(), texts.end(), begun) == 1;
    }));
}

TEST(Hostile_peer, repeated_messages_are_numbered_within_their_connection)
{
    nx::testing::Temp_dir dir("hostile_peer_test_");
    const auto path = nx::testing::socket_path(dir, "server.sock");
    Small_server server(path, 8);

    nx::testing::Hostile_peer peer({.target = "unix:" + path, .connections = 2, .send = "{i}:{n};", .repeat = 3});
    ASSERT_EQ(peer.wait_ready(), "");
    EXPECT_TRUE(nx::testing::eventually([&] {
        auto texts = server.received();
        std::sort(texts.begin(), texts.end());
        return texts == std::vector<std::string>{"0:00000000;0:00000001;0:00000002;",
                                                 "1:00000000;1:00000001;1:00000002;"};
    }));
}

TEST(Hostile_peer, figures_and_process_usage)
{
    const auto parsed = nx::testing::parse_hostile_figures("status open=3 refused=1 closed=2 sent=10 received=7");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->open, 3);
    EXPECT_EQ(parsed->refused, 1);
    EXPECT_EQ(parsed->closed, 2);
    EXPECT_EQ(parsed->sent, 10);
    EXPECT_EQ(parsed->received, 7);
    EXPECT_EQ(parsed->churned, 0);
    EXPECT_EQ(nx::testing::parse_hostile_figures("status open=0 refused=0 closed=0 sent=0 received=0 churned=9")
                  .value_or(nx::testing::Hostile_figures{})
                  .churned,
              9);
    EXPECT_FALSE(nx::testing::parse_hostile_figures("status open=3"));
    EXPECT_FALSE(nx::testing::parse_hostile_figures("other open=3 refused=1 closed=2 sent=10 received=7"));

    const auto mine = nx::testing::process_usage(::getpid());
    ASSERT_TRUE(mine);
    EXPECT_GT(mine->rss_kib, 0);
    EXPECT_GE(mine->threads, 1);
    EXPECT_GE(mine->descriptors, 3);
    EXPECT_FALSE(nx::testing::process_usage(0x7ffffff0));
}

} // namespace
