// A server over the system's socket calls, steered by the test where the
// interleaving or the failure matters: a client that closes its
// connections and connects again at once, before the server's thread has
// read those closes (the places they held are asked for at the newcomer's
// request, not refused to it for holders that are gone), and answers that a
// full socket buffer drops.

#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/server.h"
#include "network/socket_if.h"
#include "nx/testing/child_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/net.h"
#include "nx/testing/wait.h"
#include "test/core_harness.h"
#include "test/doip_harness.h"

namespace oz::dm::doip::test {
namespace {

constexpr std::uint16_t unserved = 0xFFFF;

// The system's calls, with a poll that waits at a gate first when asked
// (the server's thread held between two turns while the test acts), and
// sends of datagrams that fail as a full socket buffer makes them fail.
class Steered_sockets final : public network::Socket_if {
public:
    explicit Steered_sockets(nx::testing::Gate& gate) : m_gate(gate) {}
    // The server's thread waits at the gate before the turn that follows
    // its next accepting one.
    void hold_after_accept() { m_armed = true; }

    int poll(pollfd* fds, nfds_t count, int timeout_ms) override
    {
        // A turn's poll, not the accept's own look (which does not wait).
        const bool turn = timeout_ms != 0;
        if (turn && m_hold.exchange(false)) {
            m_gate.pass();
        }
        const int ready = m_real.poll(fds, count, timeout_ms);
        // The listener is the second of a turn's descriptors.
        if (turn && ready > 0 && count > 1 && (fds[1].revents & POLLIN) != 0 && m_armed.exchange(false)) {
            m_hold = true;
        }
        return ready;
    }
    int socket(int family, int type, int protocol) override { return m_real.socket(family, type, protocol); }
    int setsockopt(int fd, int level, int name, const void* value, socklen_t length) override
    {
        return m_real.setsockopt(fd, level, name, value, length);
    }
    int bind(int fd, const sockaddr* address, socklen_t length) override { return m_real.bind(fd, address, length); }
    int listen(int fd, int backlog) override { return m_real.listen(fd, backlog); }
    int accept(int fd, sockaddr* address, socklen_t* length) override
    {
        const int accepted_socket = m_real.accept(fd, address, length);
        accepted += accepted_socket >= 0 ? 1 : 0;
        return accepted_socket;
    }
    int shutdown(int fd, int how) override { return m_real.shutdown(fd, how); }
    int close(int fd) override { return m_real.close(fd); }
    ssize_t sendto(int fd, const void* data, std::size_t length, int flags, const sockaddr* address,
                   socklen_t address_length) override
    {
        if (buffer_full) {
            errno = EAGAIN;
            return -1;
        }
        return m_real.sendto(fd, data, length, flags, address, address_length);
    }
    ssize_t send(int fd, const void* data, std::size_t length, int flags) override
    {
        return m_real.send(fd, data, length, flags);
    }
    ssize_t recvfrom(int fd, void* buffer, std::size_t length, int flags, sockaddr* address,
                     socklen_t* address_length) override
    {
        return m_real.recvfrom(fd, buffer, length, flags, address, address_length);
    }
    ssize_t recv(int fd, void* buffer, std::size_t length, int flags) override
    {
        return m_real.recv(fd, buffer, length, flags);
    }
    unsigned if_nametoindex(const char* name) override { return m_real.if_nametoindex(name); }
    int inet_pton(int family, const char* text, void* address) override
    {
        return m_real.inet_pton(family, text, address);
    }

    std::atomic<bool> buffer_full{false};
    std::atomic<int> accepted{0};

private:
    network::Socket_handler m_real;
    nx::testing::Gate& m_gate;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_hold{false};
};

// Gives every first message a connection of its own; counts them and the
// connections whose peers went.
struct Counting_receiver final : network::Network_receiver_if {
    void connection_closed(std::uint16_t) override
    {
        std::lock_guard lock(mutex);
        ++closed;
        changed.notify_all();
    }
    void receive_indication_udp(const network::Client_entry&, const std::vector<std::uint8_t>&) override {}
    void receive_indication_tcp(std::uint16_t, bool first, const std::vector<std::uint8_t>&) override
    {
        std::lock_guard lock(mutex);
        firsts += first ? 1 : 0;
        changed.notify_all();
    }
    network::Connection_grant get_connection_id(std::uint16_t, bool) override
    {
        std::lock_guard lock(mutex);
        return network::Connection_grant{next_id++};
    }
    std::uint16_t get_invalid_connection_id() override { return unserved; }
    std::uint32_t get_max_payload_length() override { return 0x100000; }
    bool accepts_more(std::uint16_t) override { return true; }

    std::mutex mutex;
    std::condition_variable changed;
    std::uint16_t next_id = 0;
    int firsts = 0;
    int closed = 0;
};

// A TCP server on loopback whose socket layer the test steers. Its gate is
// opened before the server goes, so a failed assertion never leaves the
// server's thread held.
struct Steered_server {
    explicit Steered_server(std::uint32_t max_clients)
        : sockets(gate), port(nx::testing::free_tcp_port()),
          server(network::server_kind_tcp, false, port, max_clients, receiver, sockets, entry,
                 std::make_unique<network::Client_manager>())
    {
    }
    ~Steered_server() { gate.open(); }
    Steered_server(const Steered_server&) = delete;
    Steered_server& operator=(const Steered_server&) = delete;
    // Whether `count` clients' first messages reached the receiver.
    bool firsts(int count)
    {
        return nx::testing::wait_until(receiver.mutex, receiver.changed, [&] { return receiver.firsts >= count; });
    }

    nx::testing::Gate gate;
    Steered_sockets sockets;
    Counting_receiver receiver;
    network::Interface_entry entry{"tcp", "127.0.0.1", "lo", "ipv4"};
    const std::uint16_t port;
    network::Server server;
};

// The share a local process holds (its process's, or the table's whole
// when that is smaller) taken by this process, which closes every one of
// them and at once connects again, while the server's thread is held
// before it reads the closes: the newcomer is served, and the connections
// that went are reported closed.
TEST(Doip_gone_holders, a_client_that_closes_its_share_and_connects_again_at_once_is_served)
{
    struct Row {
        const char* name;
        std::uint32_t max_clients;
        int share;
    };
    for (const Row& row : {
             Row{"its process's share", 255, static_cast<int>(network::max_clients_per_local_process)},
             Row{"every place of the table", 4, 4},
         }) {
        SCOPED_TRACE(row.name);
        Steered_server steered(row.max_clients);
        auto& [gate, sockets, receiver, entry, port, server] = steered;
        ASSERT_TRUE(server.start(2));
        const auto firsts = [&](int count) { return steered.firsts(count); };
        std::vector<std::unique_ptr<Tcp_tester>> share;
        for (int i = 0; i < row.share; ++i) {
            share.push_back(std::make_unique<Tcp_tester>(port));
            ASSERT_TRUE(share.back()->connected);
            ASSERT_TRUE(share.back()->send(routing_activation_request(static_cast<std::uint16_t>(0x0E00 + i))));
            ASSERT_TRUE(firsts(i + 1)) << i;
        }
        // One more is refused (every holder is there); the turn after its
        // refusal waits.
        sockets.hold_after_accept();
        Tcp_tester refused(port);
        EXPECT_TRUE(refused.closed_by_peer());
        ASSERT_TRUE(gate.wait_held());
        share.clear();
        Tcp_tester newcomer(port);
        ASSERT_TRUE(newcomer.connected);
        ASSERT_TRUE(newcomer.send(routing_activation_request(0x0E80)));
        gate.open();
        EXPECT_TRUE(firsts(row.share + 1)) << "the newcomer was refused for the holders that went";
        EXPECT_TRUE(nx::testing::wait_until(receiver.mutex, receiver.changed,
                                            [&] { return receiver.closed >= row.share; }));
        server.shutdown();
    }
}

// Bytes for bash's printf.
std::string printf_escaped(const Bytes& bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char escape[5];
        std::snprintf(escape, sizeof(escape), "\\x%02x", byte);
        text += escape;
    }
    return text;
}

// A process of this host (bash) that, once told on its standard input,
// opens `connections` connections to the server, sends `send` on each and
// says "connected"; it stays until its input ends.
std::unique_ptr<nx::testing::Child_process> bash_tester(std::uint16_t port, int connections, const Bytes& send)
{
    const std::string bash = nx::testing::find_program("bash");
    if (bash.empty()) {
        return nullptr;
    }
    const std::string script = "read go; for i in $(seq " + std::to_string(connections) +
        "); do exec {fd}<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " || exit 1; printf '" +
        printf_escaped(send) + "' >&$fd; done; echo connected; read end";
    return std::make_unique<nx::testing::Child_process>(std::vector<std::string>{bash, "-c", script});
}

// A user's share held by two of its processes: one whose connections the
// core serves, which then goes before the server's thread reads their
// ends, and one whose connections are new (nothing served on them yet).
// The user's next process takes the room of the one that went; no live
// connection is handed over to it.
TEST(Doip_gone_holders, a_newcomer_takes_the_room_of_a_process_that_went_not_a_live_connection)
{
    nx::testing::Log_capture log;
    Steered_server steered(255);
    auto& [gate, sockets, receiver, entry, port, server] = steered;
    ASSERT_TRUE(server.start(2));
    const auto firsts = [&](int count) { return steered.firsts(count); };
    const int share = static_cast<int>(network::max_clients_per_local_process);
    auto served = bash_tester(port, share, routing_activation_request(0x0E00));
    auto newcomer = bash_tester(port, 1, routing_activation_request(0x0E80));
    ASSERT_TRUE(served && newcomer) << "no bash";
    ASSERT_TRUE(served->write("go\n"));
    ASSERT_TRUE(served->wait_for_output("connected"));
    ASSERT_TRUE(firsts(share));
    // This process's own: not served yet, so each may be handed over.
    std::vector<std::unique_ptr<Tcp_tester>> fresh;
    for (int i = 0; i < share; ++i) {
        fresh.push_back(std::make_unique<Tcp_tester>(port));
        ASSERT_TRUE(fresh.back()->connected);
    }
    ASSERT_TRUE(nx::testing::eventually([&] { return sockets.accepted >= 2 * share; }));
    // One more of this process is refused (its share is full); the turn
    // after that waits.
    sockets.hold_after_accept();
    Tcp_tester refused(port);
    EXPECT_TRUE(refused.closed_by_peer());
    ASSERT_TRUE(gate.wait_held());
    served->kill(SIGKILL);
    ASSERT_TRUE(served->wait_for_exit());
    ASSERT_TRUE(newcomer->write("go\n"));
    ASSERT_TRUE(newcomer->wait_for_output("connected"));
    gate.open();
    EXPECT_TRUE(firsts(share + 1)) << "the newcomer was not served";
    EXPECT_TRUE(nx::testing::wait_until(receiver.mutex, receiver.changed, [&] { return receiver.closed >= share; }));
    int handed_over = 0;
    for (const auto& tester : fresh) {
        pollfd asked{tester->fd(), POLLRDHUP, 0};
        handed_over += ::poll(&asked, 1, 0) == 1 ? 1 : 0;
    }
    EXPECT_EQ(handed_over, 0) << "live connections closed for the newcomer";
    EXPECT_EQ(log.count("closing the longest-idle connection of local peer"), 0U);
    server.shutdown();
}

// A flood of UDP requests whose answers the socket's full buffer drops: a
// debug line each, not a warning each (the flood would fill the log).
TEST(Doip_steered_sockets, answers_a_full_socket_buffer_drops_fill_no_log)
{
    nx::testing::Log_capture log;
    nx::testing::Gate gate;
    Steered_sockets sockets(gate);
    Counting_receiver receiver;
    network::Interface_entry entry{"udp", "127.0.0.1", "lo", "ipv4"};
    const std::uint16_t port = nx::testing::free_udp_port();
    network::Server server(network::server_kind_udp, false, port, 255, receiver, sockets, entry,
                           std::make_unique<network::Client_manager>());
    ASSERT_TRUE(server.start(0));
    sockets.buffer_full = true;
    sockaddr_storage to{};
    auto& four = reinterpret_cast<sockaddr_in&>(to);
    four.sin_family = AF_INET;
    four.sin_port = htons(port);
    four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const network::Client_entry tester(to, 1, -1, 0);
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(server.response(tester, {0x02, 0xFD, 0x00, 0x00, 0, 0, 0, 0}));
    }
    server.shutdown();
    std::size_t warnings = 0;
    for (const auto& record : log.records()) {
        warnings += record.level <= ara::log::LogLevel::kWarn ? 1 : 0;
    }
    EXPECT_EQ(warnings, 0U);
    EXPECT_EQ(log.count("Server::response, sendto failed: "), 50U);
}

} // namespace
} // namespace oz::dm::doip::test
