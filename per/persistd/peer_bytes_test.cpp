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
    std::future<JsonParser> receive() const
    {
        return std::async(std::launch::async, [this] { return daemon->recv(); });
    }
    std::unique_ptr<JsonSocket> daemon;
    std::unique_ptr<Socket> client;
};

bool ready(std::future<JsonParser>& reply) { return reply.wait_for(0s) == std::future_status::ready; }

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

} // namespace
} // namespace persistency
