// The threads of the DoIP stack meeting its shutdown: testers sending on
// their own threads, the manager answering from its thread, the core thread
// cycling, the servers and the transmit thread in the middle of it.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/hostile_peer.h"
#include "nx/testing/wait.h"
#include "test/core_harness.h"
#include "test/doip_harness.h"

namespace oz::dm::doip::test {
namespace {

using namespace std::chrono_literals;

// Activates `source` and then asks round after round until the entity
// closes the connection; counts the answered rounds.
void ask_until_closed(std::uint16_t port, std::uint16_t source, std::atomic<int>& answered)
{
    Tcp_tester tester(port);
    if (!tester.connected || !tester.send(routing_activation_request(source)) || tester.read(17).size() != 17) {
        return;
    }
    for (;;) {
        // Two requests at a time: the second waits in the core while the
        // first's response leaves, so the shutdown finds both.
        if (!tester.send(diagnostic_message(source, 0x1001, {0x3E, 0x00})) ||
            !tester.send(diagnostic_message(source, 0x1001, {0x22, 0xF1, 0x90}))) {
            return;
        }
        for (int i = 0; i < 4; ++i) {
            if (tester.read_message().size() < 12) {
                return;
            }
        }
        ++answered;
    }
}

// Every response the manager handed over is confirmed once, sent or
// failed; no Transmit is left waiting for a slot whose confirmation the
// stopped stack would never give; every thread of the stack has ended.
TEST(Doip_threads, a_shutdown_meets_testers_and_responses_in_flight)
{
    // The first round also starts what lives as long as the process (the
    // log writer's thread): the rounds after it leave nothing more behind.
    std::optional<nx::testing::Process_usage> before;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        {
            Running_doip doip;
            std::atomic<int> answered{0};
            std::atomic<int> statuses{0};
            std::atomic<int> wrong_statuses{0};
            std::atomic<bool> asking{true};
            std::vector<std::jthread> testers;
            for (const std::uint16_t source : {0x0E80, 0x0E81}) {
                testers.emplace_back([&, source] { ask_until_closed(doip.port, source, answered); });
            }
            // Entity status over UDP meanwhile, answered on the server's
            // thread while the others enter the core.
            testers.emplace_back([&] {
                while (asking) {
                    const Bytes status = udp_exchange(doip.port, header(0x4001, 0));
                    if (status.size() >= 8 && status[2] == 0x40 && status[3] == 0x02) {
                        ++statuses;
                    } else if (!status.empty()) {
                        ++wrong_statuses;
                    }
                }
            });
            ASSERT_TRUE(nx::testing::eventually(
                [&] { return answered.load() >= 10 * (round + 1) && statuses.load() >= 5; }));
            doip.doip->shutdown();
            asking = false;
            // The manager's thread gets out of Transmit well before a
            // response would give up waiting for its channel's slot.
            const auto stopping = std::chrono::steady_clock::now();
            doip.manager.stop();
            EXPECT_LT(std::chrono::steady_clock::now() - stopping, wrapper::previous_confirmation_limit / 2);
            EXPECT_EQ(doip.manager.in_transmit.load(), 0);
            for (auto& tester : testers) {
                tester.join();
            }
            EXPECT_EQ(doip.manager.confirmations_ok + doip.manager.confirmations_failed,
                      doip.manager.transmits.load());
            EXPECT_EQ(wrong_statuses.load(), 0);
        }
        if (!before) {
            before = nx::testing::process_usage(::getpid());
            ASSERT_TRUE(before);
            continue;
        }
        EXPECT_TRUE(nx::testing::eventually([&] {
            const auto after = nx::testing::process_usage(::getpid());
            return after && after->threads <= before->threads && after->descriptors <= before->descriptors;
        })) << "a thread or a socket of the stack stays behind";
    }
}

} // namespace
} // namespace oz::dm::doip::test
