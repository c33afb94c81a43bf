#include "peer_bytes.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "configuration_helper/json_socket.h"
#include "nx/testing/wait.h"

namespace persistency {
namespace {

using configuration_helper::JsonParser;
using configuration_helper::JsonSocket;
using configuration_helper::Socket;
using namespace std::chrono_literals;

using oz::plk::peers::Peer;

// The daemon's end of a connection of `peer`, under the table's budget, and
// the client's end for writing frames.
struct Connection {
    Connection(Peer_bytes& bytes, const Peer& peer)
    {
        int descriptors[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, descriptors) != 0) {
            throw std::system_error(errno, std::system_category(), "socketpair");
        }
        daemon = std::make_unique<JsonSocket>(std::make_unique<Socket>(descriptors[0]));
        daemon->set_receive_budget(bytes.budget_of(peer));
        client = std::make_unique<Socket>(descriptors[1]);
    }
    // A JSON string of `size` bytes of text.
    void send_request(std::uint32_t size) const
    {
        const std::string text = "\"" + std::string(size - 2, 'x') + "\"";
        client->sendl(&size, sizeof(size), 0);
        client->sendl(text.data(), text.size(), 0);
    }
    // A length and the first byte of its text: the rest is held back.
    void announce(std::uint32_t size) const
    {
        client->sendl(&size, sizeof(size), 0);
        client->sendl("\"", 1, 0);
    }
    std::future<JsonParser> receive() const
    {
        return std::async(std::launch::async, [this] { return daemon->recv(); });
    }
    std::unique_ptr<JsonSocket> daemon;
    std::unique_ptr<Socket> client;
};

bool ready(std::future<JsonParser>& reply) { return reply.wait_for(0s) == std::future_status::ready; }

// Whether `reply` comes, and is a request read whole; a wait that does not
// end is cut, so that a failing test leaves no receive behind.
bool read_in_time(std::future<JsonParser>& reply, Connection& connection)
{
    if (reply.wait_for(nx::testing::default_timeout) != std::future_status::ready) {
        connection.daemon->shutdown();
    }
    return reply.get().is_valid();
}

// Whatever fails, no receive is left waiting when the futures go.
struct Cut {
    std::vector<Connection*> connections;
    ~Cut()
    {
        for (auto* connection : connections) {
            if (connection->daemon) {
                connection->daemon->shutdown();
            }
        }
    }
};

TEST(Peer_bytes, AProcessRequestWaitsForItsEarlierOnesWhileOtherProcessesAreRead)
{
    Peer_bytes bytes(100, 1000);
    const Peer process{1000, 10};
    const Peer other{1000, 11};
    Connection first(bytes, process);
    Connection second(bytes, process);
    Connection third(bytes, other);
    Connection fourth(bytes, process);
    Connection fifth(bytes, process);
    const Cut cut_all{{&first, &second, &third, &fourth, &fifth}};

    first.send_request(80);
    ASSERT_TRUE(first.receive().get().is_valid());
    // Held while it is served, until the connection reads on.
    EXPECT_EQ(bytes.held(process), 80U);

    second.send_request(40);
    auto waiting = second.receive();
    ASSERT_TRUE(nx::testing::eventually([&] { return bytes.waiting() == 1; }));
    // Another process is not held back by it.
    third.send_request(90);
    EXPECT_TRUE(third.receive().get().is_valid());
    EXPECT_FALSE(ready(waiting));

    // The first request is done once its connection reads on: the second
    // gets room.
    auto next = first.receive();
    EXPECT_TRUE(waiting.get().is_valid());
    EXPECT_EQ(bytes.held(process), 40U);

    // A shut-down connection ends its wait without taking anything.
    fourth.send_request(200);
    auto cut = fourth.receive();
    ASSERT_TRUE(nx::testing::eventually([&] { return bytes.waiting() == 1; }));
    fourth.daemon->shutdown();
    EXPECT_FALSE(cut.get().is_valid());
    EXPECT_EQ(bytes.held(process), 40U);
    second.daemon.reset();
    EXPECT_EQ(bytes.held(process), 0U);
    // A request alone fits whatever its size.
    third.daemon.reset();
    fifth.send_request(200);
    EXPECT_TRUE(fifth.receive().get().is_valid());

    first.daemon->shutdown();
    EXPECT_FALSE(next.get().is_valid());
}

// A user's many processes share one budget: a process holding nothing waits
// for its siblings' requests, while another user's are read at once.
TEST(Peer_bytes, TheProcessesOfOneUserShareItsBudget)
{
    Peer_bytes bytes(100, 150);
    const uid_t many = 1000;
    Connection first(bytes, Peer{many, 10});
    Connection second(bytes, Peer{many, 11});
    Connection newcomer(bytes, Peer{many, 12});
    Connection stranger(bytes, Peer{2000, 10});
    const Cut cut_all{{&first, &second, &newcomer, &stranger}};

    first.send_request(80);
    ASSERT_TRUE(first.receive().get().is_valid());
    second.send_request(60);
    ASSERT_TRUE(second.receive().get().is_valid());
    EXPECT_EQ(bytes.held_by_user(many), 140U);

    newcomer.send_request(20);
    auto waiting = newcomer.receive();
    ASSERT_TRUE(nx::testing::eventually([&] { return bytes.waiting() == 1; }));
    stranger.send_request(90);
    EXPECT_TRUE(stranger.receive().get().is_valid());
    EXPECT_FALSE(ready(waiting));

    auto next = first.receive();
    EXPECT_TRUE(waiting.get().is_valid());
    EXPECT_EQ(bytes.held_by_user(many), 80U);
    first.daemon->shutdown();
    EXPECT_FALSE(next.get().is_valid());
}

// Room that comes goes to the waiting request of the process holding the
// fewest bytes, and of those to the one given room longest ago (or never):
// a process whose requests keep its share held, one after another, does
// not take the room its user's other process has waited for.
TEST(Peer_bytes, RoomGoesFirstToTheProcessGivenNoneAndNotToTheOneThatJustHeldIt)
{
    Peer_bytes bytes(100, 200);
    const Peer holder{1000, 10};
    Connection first(bytes, holder);
    Connection second(bytes, Peer{1000, 11});
    Connection next(bytes, holder);
    Connection other(bytes, Peer{1000, 12});
    const Cut cut_all{{&first, &second, &next, &other}};

    first.send_request(100);
    ASSERT_TRUE(first.receive().get().is_valid());
    second.send_request(100);
    ASSERT_TRUE(second.receive().get().is_valid());
    // The holder's next request waits first, the other process's after it.
    next.send_request(100);
    auto holders = next.receive();
    ASSERT_TRUE(nx::testing::eventually([&] { return bytes.waiting() == 1; }));
    other.send_request(10);
    auto others = other.receive();
    ASSERT_TRUE(nx::testing::eventually([&] { return bytes.waiting() == 2; }));

    // Both would fit the room the holder's first request leaves.
    auto after_first = first.receive();
    EXPECT_TRUE(read_in_time(others, other));
    EXPECT_FALSE(ready(holders));
    EXPECT_EQ(bytes.held_by_user(1000), 110U);
    auto after_second = second.receive();
    EXPECT_TRUE(read_in_time(holders, next));

    for (auto* connection : {&first, &second}) {
        connection->daemon->shutdown();
    }
    EXPECT_FALSE(after_first.get().is_valid());
    EXPECT_FALSE(after_second.get().is_valid());
}

// Processes of one user that announce requests and hold their texts back,
// announcing again at once whenever one of them ends (as at its deadline),
// hold their user's budget without a break; another process of that user
// still has each of its small requests read at once, while a larger one of
// it waits for room.
TEST(Peer_bytes, HoldersAnnouncingAgainNeverHoldTheSmallRequestsOfTheirUsersOtherProcesses)
{
    Peer_bytes bytes(100, 200, 10);
    const uid_t user = 1000;
    const std::vector<Peer> holders{{user, 10}, {user, 11}};
    // Promptly on a loaded machine; without room kept for it, the request
    // would wait until a holder ends.
    constexpr auto promptly = 2s;

    struct Holding {
        std::unique_ptr<Connection> connection;
        std::future<JsonParser> read;
    };
    std::vector<Holding> holding(holders.size());
    const auto announce_again = [&](std::size_t i) {
        auto& held = holding[i];
        if (held.connection) {
            // The holder goes; its read ends and its bytes come back with
            // its socket.
            ::shutdown(held.connection->client->get_raw(), SHUT_RDWR);
            EXPECT_FALSE(read_in_time(held.read, *held.connection));
            held.connection.reset();
        }
        held.connection = std::make_unique<Connection>(bytes, holders[i]);
        held.connection->announce(100);
        held.read = held.connection->receive();
    };
    Connection small(bytes, Peer{user, 12});
    Connection large(bytes, Peer{user, 12});
    std::future<JsonParser> read;
    std::future<JsonParser> waiting;
    // Whatever fails, no read is left waiting.
    struct Cut_holders {
        std::vector<Holding>& holding;
        ~Cut_holders()
        {
            for (auto& held : holding) {
                if (held.connection) {
                    held.connection->daemon->shutdown();
                }
                if (held.read.valid()) {
                    held.read.wait();
                }
            }
        }
    } cut_holders{holding};
    const Cut cut_all{{&small, &large}};

    for (std::size_t i = 0; i < holders.size(); ++i) {
        announce_again(i);
    }
    read = small.receive();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(
            nx::testing::eventually([&] { return bytes.held(holders[0]) == 100 && bytes.held(holders[1]) == 100; }));
        small.send_request(10);
        const bool prompt = read.wait_for(promptly) == std::future_status::ready;
        if (!prompt) {
            small.daemon->shutdown();
        }
        EXPECT_TRUE(prompt);
        ASSERT_TRUE(read.get().is_valid());
        EXPECT_EQ(bytes.held_by_user(user), 210U);
        // Served: its connection reads on. The holders take turns to end
        // and announce again at once.
        read = small.receive();
        announce_again(static_cast<std::size_t>(round) % holders.size());
    }
    ASSERT_TRUE(nx::testing::eventually([&] { return bytes.held_by_user(user) == 200; }));
    large.send_request(20);
    waiting = large.receive();
    EXPECT_TRUE(nx::testing::eventually([&] { return bytes.waiting() == 1; }));
    EXPECT_FALSE(ready(waiting));
    large.daemon->shutdown();
    EXPECT_FALSE(waiting.get().is_valid());
}

// A request waiting for room whose client went leaves at once (within the
// period its wait looks again) without taking any; one whose client only
// shut its sending side after the whole text stays, and is read.
TEST(Peer_bytes, AWaitingRequestWhoseClientWentLeavesUnlessItsTextIsThereWhole)
{
    struct Row {
        const char* name;
        int how;
        bool leaves;
    };
    for (const Row& row : {Row{"closed", SHUT_RDWR, true}, Row{"sending side shut", SHUT_WR, false}}) {
        SCOPED_TRACE(row.name);
        Peer_bytes bytes(100, 1000);
        const Peer process{1000, 10};
        Connection first(bytes, process);
        Connection second(bytes, process);
        const Cut cut_all{{&first, &second}};
        first.send_request(80);
        ASSERT_TRUE(first.receive().get().is_valid());
        second.send_request(40);
        auto waiting = second.receive();
        ASSERT_TRUE(nx::testing::eventually([&] { return bytes.waiting() == 1; }));
        const auto went = std::chrono::steady_clock::now();
        ::shutdown(second.client->get_raw(), row.how);
        if (row.leaves) {
            EXPECT_TRUE(nx::testing::eventually([&] { return bytes.waiting() == 0; }));
            EXPECT_FALSE(read_in_time(waiting, second));
            EXPECT_EQ(bytes.held(process), 80U);
        } else {
            ASSERT_TRUE(nx::testing::eventually(
                [&] { return std::chrono::steady_clock::now() > went + 3 * Peer_bytes::check_period; }));
            EXPECT_EQ(bytes.waiting(), 1U);
            auto after_first = first.receive();
            EXPECT_TRUE(read_in_time(waiting, second));
            EXPECT_EQ(bytes.held(process), 40U);
            first.daemon->shutdown();
            EXPECT_FALSE(after_first.get().is_valid());
        }
    }
}

} // namespace
} // namespace persistency
