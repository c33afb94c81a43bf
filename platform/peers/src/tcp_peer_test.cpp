#include "oz/plk/peers/tcp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/skip.h"

namespace oz::plk::peers {
namespace {

class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_fd, 8);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int connect() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return fd;
    }
    int accept() const { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

    std::uint16_t port = 0;

private:
    int m_fd = -1;
};

// The value of a "Name:" line of /proc/<pid>/status, up to its first blank.
std::string status_field(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(name + ":")) {
            const auto start = line.find_first_not_of(" \t", name.size() + 1);
            return line.substr(start, line.find_first_of(" \t", start) - start);
        }
    }
    return {};
}

sockaddr_storage end_of(const char* address, std::uint16_t port)
{
    sockaddr_storage end{};
    if (std::strchr(address, ':') != nullptr) {
        auto& six = reinterpret_cast<sockaddr_in6&>(end);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(port);
        EXPECT_EQ(::inet_pton(AF_INET6, address, &six.sin6_addr), 1) << address;
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(end);
        four.sin_family = AF_INET;
        four.sin_port = htons(port);
        EXPECT_EQ(::inet_pton(AF_INET, address, &four.sin_addr), 1) << address;
    }
    return end;
}

std::uint16_t local_port(int fd)
{
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    return ntohs(own.sin_port);
}

// A process of `user`, forked from this one, holding `descriptors` more
// descriptors (copies of one) and a connection to `port` when one is given,
// until the object goes. It stays dumpable after it dropped root, as a
// program started as that user is, so that its /proc folder is the user's.
class Process_of {
public:
    Process_of(const nx::testing::Hostile_attack::User& user, int descriptors, std::uint16_t port = 0)
    {
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const rlimit limit{static_cast<rlim_t>(descriptors) + 256, static_cast<rlim_t>(descriptors) + 256};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 ||
                ::setuid(user.uid) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0) {
                ::_exit(2);
            }
            const int null = ::open("/dev/null", O_RDONLY);
            for (int i = 0; i < descriptors; ++i) {
                if (::dup(null) < 0) {
                    ::_exit(3);
                }
            }
            if (port != 0) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(port);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                    ::_exit(4);
                }
            }
            [[maybe_unused]] const auto told = ::write(ready[1], "r", 1);
            // Until this process closes its end (or ends).
            char byte = 0;
            [[maybe_unused]] const auto read = ::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        // Bounded by the child's life: its end closes when it ends.
        char byte = 0;
        m_ready = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~Process_of()
    {
        ::close(m_hold);
        if (m_pid > 0) {
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Process_of(const Process_of&) = delete;
    Process_of& operator=(const Process_of&) = delete;

    pid_t pid() const { return m_pid; }
    bool ready() const { return m_ready; }
    std::size_t descriptors() const
    {
        std::error_code error;
        const std::filesystem::directory_iterator folder("/proc/" + std::to_string(m_pid) + "/fd", error);
        return error ? 0 : static_cast<std::size_t>(std::distance(folder, std::filesystem::directory_iterator()));
    }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    bool m_ready = false;
};

// The kernel names exactly the client's socket of the connection asked
// for: by the accepted socket, by both ends (also written as IPv4-mapped
// ends, as a server on IPv6's wildcard address sees an IPv4 client), and
// nothing for other ends or a socket that is no TCP connection. Tcp_peers
// asked by the same ends (a server that holds them rather than the socket)
// names the same socket's process, and so it does for the socket learnt
// elsewhere (the kernel's tables); an inode no process holds as a socket
// names its user alone.
TEST(Socket_owners, the_client_s_socket_of_exactly_the_connection_asked_for)
{
    Listener listener;
    const int client = listener.connect();
    const int accepted = listener.accept();
    struct stat own {};
    ASSERT_EQ(::fstat(client, &own), 0);
    const std::uint16_t port = local_port(client);
    const Tcp_peer me{Peer{::geteuid(), ::getpid()}, own.st_ino};
    Socket_owners owners;
    Tcp_peers peers;
    Socket_owner owner;
    ASSERT_EQ(owners.client_of(accepted, owner), Socket_owners::Answer::found) << "sock_diag named no loopback client";
    EXPECT_EQ(owner.uid, ::geteuid());
    EXPECT_EQ(owner.inode, own.st_ino);
    struct Row {
        const char* client;
        std::uint16_t client_port;
        const char* server;
        std::uint16_t server_port;
        bool found;
    };
    for (const Row& row : {
             Row{"127.0.0.1", port, "127.0.0.1", listener.port, true},
             Row{"::ffff:127.0.0.1", port, "::ffff:127.0.0.1", listener.port, true},
             Row{"127.0.0.1", port, "127.0.0.2", listener.port, false},
             Row{"127.0.0.2", port, "127.0.0.1", listener.port, false},
             Row{"::1", port, "::1", listener.port, false},
         }) {
        SCOPED_TRACE(std::string(row.client) + " to " + row.server + " from " + std::to_string(row.client_port));
        Socket_owner named;
        const auto answer =
            owners.client_of(end_of(row.client, row.client_port), end_of(row.server, row.server_port), named);
        EXPECT_EQ(answer, row.found ? Socket_owners::Answer::found : Socket_owners::Answer::none);
        if (row.found) {
            EXPECT_EQ(named.inode, own.st_ino);
        }
        Tcp_peer peer;
        EXPECT_EQ(peers.of(end_of(row.client, row.client_port), end_of(row.server, row.server_port), peer), answer);
        const Tcp_peer expected = row.found ? me : Tcp_peer{};
        EXPECT_EQ(peer.peer, expected.peer);
        EXPECT_EQ(peer.inode, expected.inode);
    }
    const Tcp_peer elsewhere = peers.of(Socket_owner{::geteuid(), own.st_ino});
    EXPECT_EQ(elsewhere.peer, me.peer);
    EXPECT_EQ(elsewhere.inode, me.inode);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(owners.client_of(pair[0], owner), Socket_owners::Answer::none);
    // A pipe's inode is no socket's: no descriptor link names it as one.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    struct stat unheld {};
    ASSERT_EQ(::fstat(pipe[0], &unheld), 0);
    EXPECT_EQ(peers.of(Socket_owner{::geteuid(), unheld.st_ino}).peer, (Peer{::geteuid(), 0}));
    for (const int fd : {pair[0], pair[1], pipe[0], pipe[1], accepted, client}) {
        ::close(fd);
    }
}

TEST(Tcp_peer, the_client_s_own_process_and_user_are_named_and_a_socket_nobody_owns_is_not)
{
    Listener listener;
    Tcp_peers peers;
    {
        const int client = listener.connect();
        const int accepted = listener.accept();
        const auto peer = peers.of(accepted);
        ASSERT_TRUE(peer) << "sock_diag did not name a loopback client";
        EXPECT_EQ(peer->peer, (Peer{::geteuid(), ::getpid()}));
        ::close(accepted);
        ::close(client);
    }
    // A client that reconnects on the number it just left, told (as the
    // server closes its end) or not (it closed first): found again each time.
    for (int round = 0; round < 20; ++round) {
        const int client = listener.connect();
        const int accepted = listener.accept();
        const auto peer = peers.of(accepted);
        ASSERT_TRUE(peer) << round;
        EXPECT_EQ(peer->peer, (Peer{::geteuid(), ::getpid()})) << round;
        ::close(accepted);
        if (round % 2 == 0) {
            peers.forget(peer->inode);
        }
        ::close(client);
    }
    {
        // Closed by its owner before the server looked: a socket of nobody.
        const int client = listener.connect();
        ::close(client);
        const int accepted = listener.accept();
        EXPECT_FALSE(peers.of(accepted));
        ::close(accepted);
    }
}

// A server that is its own clients' process (its tests, its benchmarks)
// opens descriptors of its own as it reads its links: a client socket after
// another still costs a few links, not a listing of the whole process.
TEST(Tcp_peer, this_process_s_next_sockets_are_found_where_they_land)
{
    Listener listener;
    Tcp_peers peers;
    std::vector<int> open;
    for (int round = 0; round < 64; ++round) {
        open.push_back(listener.connect());
        open.push_back(listener.accept());
        const auto peer = peers.of(open.back());
        ASSERT_TRUE(peer) << round;
        EXPECT_EQ(peer->peer, (Peer{::geteuid(), ::getpid()})) << round;
        // The first lookup scans; the one after it may list this process
        // once, as the scan's own folder left a number free unnoticed.
        if (round >= 2) {
            EXPECT_LE(peers.links_read(), Tcp_peers::probes) << round;
        }
    }
    for (const int fd : open) {
        ::close(fd);
    }
}

TEST(Tcp_peer, a_client_of_another_user_is_named_by_its_process_or_counts_as_that_user_s_process_0)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    Listener listener;
    const auto user = nx::testing::free_user_ids(1).front();
    nx::testing::Hostile_attack attack;
    attack.target = "tcp:127.0.0.1:" + std::to_string(listener.port);
    attack.users = {user};
    nx::testing::Hostile_peer client(attack);
    ASSERT_EQ(client.wait_ready(), "");
    const int accepted = listener.accept();
    Tcp_peers peers;
    const auto found = peers.of(accepted);
    ASSERT_TRUE(found);
    const Peer& peer = found->peer;
    EXPECT_EQ(peer.uid, user.uid);
    EXPECT_EQ(status_field(peer.pid, "Uid"), std::to_string(user.uid));
    EXPECT_NE(peer.pid, client.pid()) << "the peer's own process holds no connection";
    EXPECT_EQ(status_field(peer.pid, "PPid"), std::to_string(client.pid()));
    // A server that may not read the client's descriptors learns its user
    // alone.
    EXPECT_EQ(nx::testing::run_as_nobody([&] {
                  Tcp_peers unprivileged;
                  const auto seen = unprivileged.of(accepted);
                  return seen && seen->peer == Peer{user.uid, 0} && seen->lookup == Lookup::not_found;
              }),
              0);
    ::close(accepted);
}

// A process that holds more descriptors than one lookup reads, before the
// client's in the order of /proc: another user's costs the client's user
// nothing, and one of the client's own user is passed over where the kernel
// counts a process's descriptors. A client in such a process is not read:
// the lookup says it gave up, not that nobody holds the socket.
TEST(Tcp_peer, a_busy_process_before_the_client_s_hides_it_not_and_one_left_unread_is_no_verdict)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(2);
    const auto& client_user = users[0];
    const auto& other_user = users[1];
    const int busy = static_cast<int>(Tcp_peers::links_per_lookup) + 2000;
    struct stat own_folder {};
    ASSERT_EQ(::stat("/proc/self/fd", &own_folder), 0);
    const bool counted = own_folder.st_size > 0;
    struct Row {
        const char* name;
        nx::testing::Hostile_attack::User busy_user;
        // The client is the busy process itself.
        bool client_busy;
        Lookup lookup;
    };
    for (const Row& row : {
             Row{"another user's busy process", other_user, false, Lookup::found},
             Row{"a busy process of the client's user", client_user, false,
                 counted ? Lookup::found : Lookup::gave_up},
             Row{"the client's own process busy", client_user, true, Lookup::gave_up},
         }) {
        SCOPED_TRACE(row.name);
        Listener listener;
        // The busy one first in the order of /proc, the order of the process
        // ids: made again should the ids have wrapped between the two.
        std::unique_ptr<Process_of> before;
        std::unique_ptr<Process_of> client;
        for (int attempt = 0; attempt < 3 && (!client || client->pid() < before->pid()); ++attempt) {
            client.reset();
            before = std::make_unique<Process_of>(row.busy_user, busy, row.client_busy ? listener.port : 0);
            client = row.client_busy ? nullptr : std::make_unique<Process_of>(client_user, 0, listener.port);
            if (row.client_busy) {
                break;
            }
        }
        ASSERT_TRUE(before->ready());
        const Process_of& holder = row.client_busy ? *before : *client;
        ASSERT_TRUE(holder.ready());
        ASSERT_GT(holder.pid(), 0);
        const int accepted = listener.accept();
        Tcp_peers peers;
        const auto found = peers.of(accepted);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->lookup, row.lookup) << static_cast<int>(found->lookup);
        EXPECT_EQ(found->peer, (Peer{client_user.uid, row.lookup == Lookup::found ? holder.pid() : 0}))
            << found->peer.text() << ", the client's process " << holder.pid();
        if (row.lookup == Lookup::found) {
            // Nothing of the busy one read (other processes of the client's
            // user, other tests' among them, may come before the client's).
            EXPECT_LT(peers.links_read(), static_cast<std::size_t>(busy));
        }
        ::close(accepted);
    }
}

} // namespace
} // namespace oz::plk::peers
