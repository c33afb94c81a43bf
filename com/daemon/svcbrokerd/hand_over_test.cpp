// A full socket of svcbrokerd or of a provider, the programs started as a
// user starts them, hands a newcomer of another user only a connection that
// holds nothing: one holding registrations (closing it ends its process) or
// subscriptions is never closed for it; with none left the newcomer is
// refused.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "attack_rig.h"
#include "nx/testing/reach.h"
#include "nx/testing/skip.h"

namespace oz::com::svcbrokerd::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t registry_interface = 16;
constexpr std::uint16_t ipc_interface = 17;
const std::vector<unsigned> other_users{4201, 4202, 4203, 4204};

std::vector<std::uint8_t> bytes_of(const Wire& wire)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at + 4 <= wire.escaped.size(); at += 4) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(wire.escaped.substr(at + 2, 2), nullptr, 16)));
    }
    return bytes;
}

// One client of a UNIX socket that says `hello` and waits for what comes
// back: the server's close, or an answer.
class Newcomer {
public:

    Newcomer(const std::string& path, const Wire& hello) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        const auto bytes = bytes_of(hello);
        // The server may have closed it already: that is an outcome too.
        static_cast<void>(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    ~Newcomer() { ::close(m_fd); }
    Newcomer(const Newcomer&) = delete;
    Newcomer& operator=(const Newcomer&) = delete;

    // "closed", "answered" or "silent" (nothing within `bound`).
    std::string outcome(std::chrono::milliseconds bound = 20s)
    {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(bound.count())) != 1) {
            return "silent";
        }
        std::uint8_t byte = 0;
        return ::recv(m_fd, &byte, 1, MSG_PEEK) > 0 ? "answered" : "closed";
    }

private:
    int m_fd;
};

class Hand_over : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || nx::testing::find_program("setpriv").empty()) {
            NX_SKIP_MISSING("root and setpriv, to run the hostile peers as other users");
        }
        ASSERT_EQ(rig.start(), "");
        rig.open_to_other_users();
    }

    // `count` peers of `connections` each, given to `users` in turn
    // (numbered from `first`); each connection sends `send` once and holds
    // it. Returns once every one of them has had `answered` bytes back.
    void hold(const std::string& socket, int first, int count, int connections, const Wire& send, const Wire& then,
              long long answered, const std::vector<unsigned>& of_users)
    {
        const auto reach = nx::testing::reachable_by_every_user({HOSTILE_PEER_SCRIPT, socket});
        auto attack = oz::com::svcbrokerd::test::attack(connections, send, 1, true, false);
        attack.target = "unix:" + socket;
        attack.then = then.escaped;
        const std::size_t from = peers.size();
        for (int peer = first; peer < first + count; ++peer) {
            peers.push_back(std::make_unique<nx::testing::Hostile_peer>(
                attack_of_peer(Row_peers{of_users, 0}, attack, peer, reach)));
        }
        for (std::size_t i = from; i < peers.size(); ++i) {
            ASSERT_EQ(peers[i]->wait_ready(60s), "");
            ASSERT_TRUE(peers[i]->wait_for(
                [&](const auto& f) {
                    return f.open + f.closed >= connections && f.received >= answered * f.open;
                },
                60s))
                << "peer " << i << " not answered";
        }
    }

    // Connections of the peers from `first` on the server closed so far.
    int closed(std::size_t first = 0, std::size_t last = static_cast<std::size_t>(-1))
    {
        int sum = 0;
        for (std::size_t i = first; i < peers.size() && i <= last; ++i) {
            if (const auto gone = left.find(i); gone != left.end()) {
                sum += gone->second;
                continue;
            }
            const auto figures = peers[i]->figures();
            EXPECT_TRUE(figures);
            sum += figures ? figures->closed : 0;
        }
        return sum;
    }

    // The first peer that holds all its connections.
    std::size_t whole_peer(int connections)
    {
        for (std::size_t i = 0; i < peers.size(); ++i) {
            const auto figures = peers[i]->figures();
            if (figures && figures->open == connections) {
                return i;
            }
        }
        ADD_FAILURE() << "every peer lost a connection";
        return 0;
    }

    // Ends peer `index`, whose `connections` the server `pid` held, and
    // waits until the server has let go of them.
    void leave(std::size_t index, pid_t pid, int connections)
    {
        const auto before = nx::testing::process_usage(pid);
        ASSERT_TRUE(before);
        const auto figures = peers[index]->figures();
        ASSERT_TRUE(figures);
        left[index] = figures->closed;
        peers[index]->stop();
        ASSERT_TRUE(nx::testing::eventually([&] {
            const auto now = nx::testing::process_usage(pid);
            return now && now->descriptors <= before->descriptors - connections;
        })) << "the server kept the connections of the peer that left";
    }

    Broker_rig rig;
    std::vector<std::unique_ptr<nx::testing::Hostile_peer>> peers;
    // The peers that left, with what the server had closed of theirs.
    std::map<std::size_t, int> left;
};

// Four users hold every place of the registry socket but the provider's,
// each connection with a registration of its own: the test's newcomer is
// refused and nobody closed. One process of those users that holds nothing
// then gives its place to a newcomer, and a consumer is served.
TEST_F(Hand_over, registry_connections_holding_registrations_are_never_handed_over)
{
    const Wire register_one = frame(registry_interface, 2, text("h{peer}c{i}") + text("1"));
    // register_service_result: header, the two names, id and flag.
    constexpr long long result_bytes = 10 + (4 + 5) + (4 + 1) + 2 + 1;
    hold(rig.registry_socket(), 0, 64, 8, register_one, {}, result_bytes, other_users);
    const int closed_before = closed();
    ASSERT_LE(closed_before, 1) << "only the 513th place is missing";

    Newcomer refused(rig.registry_socket(), frame(registry_interface, 0));
    EXPECT_EQ(refused.outcome(), "closed");
    EXPECT_EQ(closed(), closed_before) << "a connection holding a registration was closed";

    // One process of user 4201 gives way to one of the same user that holds
    // nothing, the newest of all.
    const std::size_t leaving = whole_peer(8);
    leave(leaving, rig.daemon_pid(), 8);
    const int closed_then = closed();
    const std::size_t idle = peers.size();
    hold(rig.registry_socket(), static_cast<int>(leaving), 1, 8, frame(registry_interface, 0), {}, 1, other_users);
    Newcomer served(rig.registry_socket(), frame(registry_interface, 0));
    EXPECT_EQ(served.outcome(), "answered");
    // Closed on the daemon's worker, after the newcomer was taken in.
    EXPECT_TRUE(peers[idle]->wait_for([](const auto& f) { return f.closed >= 1; }))
        << "the connection that held nothing did not give way";
    EXPECT_EQ(closed(idle, idle), 1);
    EXPECT_EQ(closed(0, idle - 1), closed_then) << "a connection holding a registration was closed";
    std::chrono::milliseconds took{};
    EXPECT_EQ(rig.consumer_round(round_bound, took), "");
}

// Four users hold every place of a provider's inter-process socket, each
// connection subscribed to the provider's event: the newcomer is refused and
// nobody closed. One process of theirs that holds the service without a
// subscription then gives its place to a consumer, which is served.
TEST_F(Hand_over, provider_connections_holding_subscriptions_are_never_handed_over)
{
    const Wire echo_connect = frame(ipc_interface, 0,
                               u16(0xFFFF) + u16(0) + text("nx::com::tests::Echo") + text("1") + u16(0) + u32(1) +
                                   u32(0));
    const Wire subscribe = frame(ipc_interface, 3, u16(0) + u16(0) + u8(0));
    // connect_result, start_offer, and the subscription's state.
    constexpr long long answered = (10 + 12) + (10 + 4) + (10 + 5);
    hold(rig.provider_socket(), 0, 64, 4, echo_connect, subscribe, answered, other_users);
    const int closed_before = closed();
    ASSERT_EQ(closed_before, 0);

    Newcomer refused(rig.provider_socket(), echo_connect);
    EXPECT_EQ(refused.outcome(), "closed");
    EXPECT_EQ(closed(), 0) << "a subscribed connection was closed";

    const std::size_t leaving = whole_peer(4);
    leave(leaving, rig.provider_pid(), 4);
    const std::size_t idle = peers.size();
    hold(rig.provider_socket(), static_cast<int>(leaving), 1, 4, echo_connect, {}, (10 + 12) + (10 + 4), other_users);
    std::chrono::milliseconds took{};
    EXPECT_EQ(rig.consumer_round(round_bound, took), "");
    EXPECT_TRUE(peers[idle]->wait_for([](const auto& f) { return f.closed >= 1; }))
        << "the connection without a subscription did not give way";
    EXPECT_EQ(closed(idle, idle), 1);
    EXPECT_EQ(closed(0, idle - 1), 0) << "a subscribed connection was closed";
}

} // namespace
} // namespace oz::com::svcbrokerd::test
