#include "RemoteOfferGate.h"

#include <gtest/gtest.h>

#include "nx/testing/wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Wexa::ServiceDiscovery::WexaServiceDescription;
using Wexa::ServiceRegistry::RemoteOfferGate;

WexaServiceDescription offering(const std::string& name, uint16_t port, const std::string& node = "fd00:58::2")
{
    WexaServiceDescription description;
    description.setName(name);
    description.setPort(port);
    description.setIpAddress(Poco::Net::IPAddress(node));
    return description;
}

// A check that holds every caller until the test lets it go, as a
// capability server that does not answer.
class Held_check {
public:
    bool operator()(const WexaServiceDescription& description)
    {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        return description.getPort() != 9999;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int entered()
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_released = false;
};

// While the check hangs the gate answers at once (refused for now) and asks
// once per offering; the verdicts that come are answered from then on.
TEST(RemoteOfferGate, AnswersAtOnceWhileTheCheckHangsAndKeepsTheVerdicts)
{
    Held_check held;
    RemoteOfferGate gate([&held](const WexaServiceDescription& d) { return held(d); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.allowed(offering("svc", 8080)));
    ASSERT_TRUE(nx::testing::eventually([&] { return held.entered() == 1; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(gate.allowed(offering("svc", 8080)));
        EXPECT_FALSE(gate.allowed(offering("svc", 9999)));
    }
    // Not a timing goal: the bound only shows that nothing waited for the
    // check, which still hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(held.entered(), 1);
    held.release();
    ASSERT_TRUE(nx::testing::eventually([&] { return gate.allowed(offering("svc", 8080)); }));
    ASSERT_TRUE(nx::testing::eventually([&] { return gate.checksRun() == 2; }));
    EXPECT_FALSE(gate.allowed(offering("svc", 9999)));
    EXPECT_TRUE(gate.allowed(offering("svc", 8080)));
    EXPECT_EQ(gate.checksRun(), 2U);
}

TEST(RemoteOfferGate, AFailingCheckRefusesAndStopEndsTheThread)
{
    std::atomic<int> calls{0};
    RemoteOfferGate gate([&calls](const WexaServiceDescription&) -> bool {
        ++calls;
        throw std::runtime_error("capability server down");
    });
    EXPECT_FALSE(gate.allowed(offering("svc", 8080)));
    ASSERT_TRUE(nx::testing::eventually([&] { return gate.checksRun() == 1; }));
    EXPECT_FALSE(gate.allowed(offering("svc", 8080)));
    EXPECT_EQ(calls, 1);
    gate.stop();
    EXPECT_FALSE(gate.allowed(offering("other", 1)));
    EXPECT_EQ(gate.checksRun(), 1U);
}

// A stop while the check hangs returns once the check does; nothing is
// asked after it.
TEST(RemoteOfferGate, StopWaitsOnlyForTheCheckInFlight)
{
    Held_check held;
    RemoteOfferGate gate([&held](const WexaServiceDescription& d) { return held(d); });
    EXPECT_FALSE(gate.allowed(offering("a", 1)));
    EXPECT_FALSE(gate.allowed(offering("b", 2)));
    ASSERT_TRUE(nx::testing::eventually([&] { return held.entered() == 1; }));
    std::jthread stopper([&] { gate.stop(); });
    held.release();
    stopper.join();
    // "b" ran only when the release came before the stop had begun.
    const int ran = held.entered();
    EXPECT_LE(ran, 2);
    EXPECT_EQ(gate.checksRun(), static_cast<std::size_t>(ran));
    EXPECT_FALSE(gate.allowed(offering("a", 1)));
    EXPECT_FALSE(gate.allowed(offering("c", 3)));
    EXPECT_EQ(held.entered(), ran);
}

// One node offers name after name, far more than the table holds, and would
// keep every verdict fresh by repeating its offers: it is remembered up to
// its share, and another node's new offering still gets its check.
TEST(RemoteOfferGate, OneNodeHoldsAtMostItsShareOfTheOfferings)
{
    std::mutex mutex;
    std::map<std::string, int> checkedPerNode;
    RemoteOfferGate gate([&](const WexaServiceDescription& d) {
        std::lock_guard lock(mutex);
        ++checkedPerNode[d.getIpAddress().toString()];
        return true;
    });
    const std::size_t flood = RemoteOfferGate::kMaxKeys + 100;
    for (std::size_t i = 0; i < flood; ++i) {
        gate.allowed(offering("flood" + std::to_string(i), 7000, "fd00:58::66"));
    }
    EXPECT_FALSE(gate.allowed(offering("wanted", 8000, "fd00:58::2")));  // queued for its check
    ASSERT_TRUE(nx::testing::eventually([&] { return gate.checksRun() == RemoteOfferGate::kMaxKeysPerNode + 1; }));
    EXPECT_TRUE(gate.allowed(offering("wanted", 8000, "fd00:58::2")));
    std::lock_guard lock(mutex);
    EXPECT_EQ(checkedPerNode["fd00:58::66"], static_cast<int>(RemoteOfferGate::kMaxKeysPerNode));
    EXPECT_EQ(checkedPerNode["fd00:58::2"], 1);
}

}  // namespace
