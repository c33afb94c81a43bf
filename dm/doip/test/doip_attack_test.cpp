// One tester address against the whole DoIP stack over loopback, written as
// that tester would attack: a hostile peer (a process of its own) from
// 127.0.0.1, a well-behaved tester from 127.0.0.2 that must still be served
// while the attack runs and after it.

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "nx/testing/hostile_peer.h"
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

// One routing activation of tester 0x0E80 from 127.0.0.2: true when it is
// answered "routing activated".
bool activated_from_another_address(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000002);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Bytes request = routing_activation_request(0x0E80);
    Bytes answer(17);
    const bool served = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
        ::recv(fd, answer.data(), answer.size(), MSG_WAITALL) == 17 && answer[12] == 0x10;
    ::close(fd);
    return served;
}

// A tester that comes now and then: each of `attempts` activations, 100 ms
// apart, must be served; the slowest one's time, or nullopt when one was not.
std::optional<Clock::duration> slowest_of_served(std::uint16_t port, int attempts = 5)
{
    Clock::duration slowest{};
    for (int i = 0; i < attempts; ++i) {
        const auto start = Clock::now();
        if (!activated_from_another_address(port)) {
            return std::nullopt;
        }
        slowest = std::max(slowest, Clock::now() - start);
        std::this_thread::sleep_for(100ms);
    }
    return slowest;
}

struct Attack {
    const char* name;
    nx::testing::Hostile_attack attack;
};

TEST(Doip_attacks, one_address_leaves_room_for_every_other_tester)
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
            const auto served = slowest_of_served(doip.port);
            EXPECT_TRUE(served) << "not served while the attack runs";
            if (served) {
                std::printf("[ figures  ] %s: served, the slowest in %lld ms\n", row.name,
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*served).count()));
            }
            const auto during = nx::testing::process_usage(::getpid());
            ASSERT_TRUE(during);
            // One address's share of the table, beside the peer's pipes and
            // the tester's socket.
            EXPECT_LE(during->descriptors, before->descriptors + network::max_clients_per_address + 8);
            EXPECT_LE(during->threads, before->threads + 1) << "beyond the peer's output reader";
            std::printf("[ figures  ] %s: rss %lld -> %lld KiB, descriptors %d -> %d\n", row.name, before->rss_kib,
                        during->rss_kib, before->descriptors, during->descriptors);
            // One line per attacking address, not one per connection.
            EXPECT_LE(log.count("no connection free for 127.0.0.1"), 1U);
            EXPECT_LE(log.count("Too many connections"), 1U);
        }
        EXPECT_TRUE(slowest_of_served(doip.port)) << "not served after the attack";
        EXPECT_TRUE(nx::testing::eventually([&] {
            const auto after = nx::testing::process_usage(::getpid());
            return after && after->descriptors <= before->descriptors + 2;
        })) << "the attack's connections stay behind";
    }
}

} // namespace
} // namespace oz::dm::doip::test
