// A tester's reserved connection lent for an unknown client's refusal: the
// tester waits for it instead of being turned away, nobody borrows it again
// meanwhile, and the server holds the tester's first message until it is
// taken (at most the initial inactivity time).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "network/network.h"
#include "network/server.h"
#include "network/socket_if.h"
#include "nx/testing/net.h"
#include "nx/testing/wait.h"
#include "test/core_harness.h"
#include "test/doip_harness.h"
#include "wrapper/lower_layer_wrapper.h"

namespace oz::dm::doip::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t tester_a = 0x0E80;
constexpr std::uint16_t tester_b = 0x0E81;
constexpr std::uint16_t none = 3; // the invalid connection id of these tables

// Knows the two testers; the rest of the core is not asked.
struct Tester_core final : Quiet_core {
    bool is_tester(std::uint16_t address) override { return address == tester_a || address == tester_b; }
};

struct Step {
    const char* what;
    std::uint16_t source = 0; // a new client's first message from this address ...
    bool routing_activation = true;
    std::uint16_t id = none; // ... is given this connection
    bool wait = false;
    int closed = -1; // or: the client of this connection goes (the core then closes it)
};

// Connections 0 and 1 reserved for the two testers, 2 for anyone. Unknown
// clients coming again and again used to keep the reserved ones lent and
// turned their testers away.
TEST(Doip_lent_connection, a_tester_waits_for_its_lent_connection_and_nobody_borrows_it_meanwhile)
{
    network::Network network(std::make_unique<network::Socket_handler>(), nullptr);
    wrapper::Lower_layer_wrapper lower(network, nx::testing::free_tcp_port());
    Tester_core core;
    lower.set_doip_core(&core);
    lower.add_socket_connection(2, 0, 0, tester_a, 1, true);
    lower.add_socket_connection(3, 0, 1, tester_b, 1, true);
    lower.add_socket_connection(4, 0, 2, 0, 1, false);
    lower.set_invalid_connection_id(none);
    const Step steps[] = {
        {"an unknown client gets the connection of nobody's", 0x0D00, true, 2},
        {"the next borrows tester A's for its refusal", 0x0D01, true, 0},
        {"tester A waits for it", tester_a, true, none, true},
        {"the next unknown one borrows tester B's", 0x0D02, true, 1},
        {"a client without routing activation borrows nothing", 0x0D03, false, none},
        {"the refused client of A's connection goes", 0, true, none, false, 0},
        {"A's connection is lent to nobody else now", 0x0D04, true, none},
        {"tester A gets its own", tester_a, true, 0},
        {"the refused client of B's connection goes", 0, true, none, false, 1},
        {"B's was not asked for: it is lent again", 0x0D05, true, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.closed >= 0) {
            const auto id = static_cast<std::uint16_t>(step.closed);
            lower.connection_closed(id);
            EXPECT_EQ(lower.soad_close_socon(static_cast<std::uint8_t>(id + 2), false), core::e_ok);
            continue;
        }
        const network::Connection_grant grant = lower.get_connection_id(step.source, step.routing_activation);
        EXPECT_EQ(grant.id, step.id);
        EXPECT_EQ(grant.wait, step.wait);
    }
    lower.set_doip_core(nullptr);
    lower.shutdown();
}

// Answers `wait` until granted; records what it is handed.
struct Scripted_receiver final : network::Network_receiver_if {
    void connection_closed(std::uint16_t) override {}
    void receive_indication_udp(const network::Client_entry&, const std::vector<std::uint8_t>&) override {}
    void receive_indication_tcp(std::uint16_t connection_id, bool first, const std::vector<std::uint8_t>& message) override
    {
        std::lock_guard lock(mutex);
        received.push_back({connection_id, first, message});
        changed.notify_all();
    }
    network::Connection_grant get_connection_id(std::uint16_t, bool) override
    {
        std::lock_guard lock(mutex);
        ++asked;
        changed.notify_all();
        return granted ? network::Connection_grant{5} : network::Connection_grant{none, true};
    }
    std::uint16_t get_invalid_connection_id() override { return none; }
    std::uint32_t get_max_payload_length() override { return 0x100000; }
    bool accepts_more(std::uint16_t) override { return true; }

    struct Received {
        std::uint16_t connection_id;
        bool first;
        Bytes message;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Received> received;
    int asked = 0;
    bool granted = false;
};

// A tester whose first message (a routing activation, a diagnostic message
// right behind it) waits for its connection: taken once the connection is
// free, in order and whole; never taken, the client is closed at its
// initial inactivity time.
TEST(Doip_lent_connection, the_server_holds_a_waiting_first_message_and_what_follows_stays_behind_it)
{
    const Bytes first = routing_activation_request(tester_a);
    const Bytes second = diagnostic_message(tester_a, 0x1001, {0x3E, 0x00});
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "granted" : "never granted");
        network::Interface_entry entry{"tcp", "127.0.0.1", "lo", "ipv4"};
        network::Socket_handler sockets;
        Scripted_receiver receiver;
        const std::uint16_t port = nx::testing::free_tcp_port();
        network::Server server(network::server_kind_tcp, false, port, 255, receiver, sockets, entry,
                               std::make_unique<network::Client_manager>());
        ASSERT_TRUE(server.start(2));
        Tcp_tester tester(port);
        ASSERT_TRUE(tester.connected);
        Bytes both = first;
        both.insert(both.end(), second.begin(), second.end());
        ASSERT_TRUE(tester.send(both));
        // Offered again while it waits, and nothing of it handed on.
        ASSERT_TRUE(nx::testing::wait_until(receiver.mutex, receiver.changed, [&] { return receiver.asked >= 3; }));
        {
            std::lock_guard lock(receiver.mutex);
            EXPECT_TRUE(receiver.received.empty());
            receiver.granted = granted;
        }
        if (granted) {
            ASSERT_TRUE(
                nx::testing::wait_until(receiver.mutex, receiver.changed, [&] { return receiver.received.size() == 2; }));
            std::lock_guard lock(receiver.mutex);
            EXPECT_EQ(receiver.received[0].connection_id, 5);
            EXPECT_TRUE(receiver.received[0].first);
            EXPECT_EQ(receiver.received[0].message, first);
            EXPECT_FALSE(receiver.received[1].first);
            EXPECT_EQ(receiver.received[1].message, second);
        } else {
            EXPECT_TRUE(nx::testing::eventually([&] { return tester.closed_by_peer(); }));
            std::lock_guard lock(receiver.mutex);
            EXPECT_TRUE(receiver.received.empty());
        }
        server.shutdown();
    }
}

} // namespace
} // namespace oz::dm::doip::test
