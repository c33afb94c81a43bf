#include <gtest/gtest.h>

#include <thread>

#include "fake_system_call.h"
#include "overlap_probe.h"
#include "nx/testing/log_capture.h"
#include "oz/com/exceptions.h"
#include "service_observables.h"

namespace platwatch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Null_listener final : ObservableListener {
    void on_observable_state(Observable&, const std::string&, bool) override {}
};

// The diagnostic manager as the test wants it: found or not, answering at
// once, late, or failing.
struct Scripted_dm final : ARA_DM_API_Interface {
    std::atomic<bool> offered{true};
    std::chrono::milliseconds delay{0};
    bool unavailable = false;
    bool proxy = false;
    std::vector<std::thread> late_answers;

    ~Scripted_dm() override
    {
        for (auto& thread : late_answers) {
            thread.join();
        }
    }
    nx::com::Future<std::uint8_t> get_state() override
    {
        if (unavailable) {
            throw oz::com::Service_not_available_exception("gone");
        }
        auto promise = std::make_shared<nx::com::Promise<std::uint8_t>>();
        auto future = promise->get_future();
        if (delay.count() == 0) {
            promise->set_value(1);
        } else {
            late_answers.emplace_back([promise, delay = delay] {
                std::this_thread::sleep_for(delay);
                promise->set_value(1);
            });
        }
        return future;
    }
    std::vector<Handle> find_service() override { return offered ? std::vector<Handle>(1) : std::vector<Handle>{}; }
    void create_proxy(const std::vector<Handle>&) override { proxy = true; }
    bool is_proxy_available() override { return proxy; }
};

// Found and answering at once, noting whether two of its calls ever ran at
// the same time.
struct Probed_dm final : test::Probed_access<ARA_DM_API_Interface> {
    nx::com::Future<std::uint8_t> get_state() override
    {
        const Call call(*this);
        nx::com::Promise<std::uint8_t> promise;
        promise.set_value(1);
        return promise.get_future();
    }
};

// A reconnect (init_api, from the evaluating timer after failures) and the
// check (from the checking timer) on two threads share one access.
TEST(DmObservableThreads, AReconnectAndTheCheckNeverUseTheProxyAtOnce)
{
    Null_listener listener;
    auto dm = std::make_shared<Probed_dm>();
    DMObservable observable(&listener, 100, 1, "diagmand", std::make_shared<test::Fake_system_call>(),
                            [&] { return dm; });
    const int answered = test::reconnect_while_checking(observable, 100);
    EXPECT_FALSE(dm->overlapped);
    EXPECT_EQ(answered, 100);
}

class DmObservableTest : public ::testing::Test {
protected:
    DMObservable make()
    {
        return DMObservable(&listener, 100, 1, "diagmand", system, [this] { return dm; });
    }

    nx::testing::Log_capture log;
    std::shared_ptr<test::Fake_system_call> system = std::make_shared<test::Fake_system_call>();
    Null_listener listener;
    std::shared_ptr<Scripted_dm> dm = std::make_shared<Scripted_dm>();
};

TEST_F(DmObservableTest, AnswerNowOrLateCountsFailureDoesNot)
{
    auto observable = make();
    observable.init_api();
    EXPECT_TRUE(log.contains_text("connected to DM daemon"));
    EXPECT_TRUE(observable.check_api());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "Some message from DM: 1"));

    // Later than the nominal second, yet an answer: still a success.
    dm->delay = 1500ms;
    EXPECT_TRUE(observable.check_api());

    dm->unavailable = true;
    const auto start = Clock::now();
    EXPECT_FALSE(observable.check_api());
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "DM: Service is not available!"));
    EXPECT_TRUE(log.contains_prefix(ara::log::LogLevel::kError, "Did not receive a response from DM:"));
}

// An absent service does not hold start up for ever; the check connects
// once the service is there.
TEST_F(DmObservableTest, AbsentServiceIsLookedForBoundedlyThenByTheCheck)
{
    dm->offered = false;
    auto observable = make();
    const auto start = Clock::now();
    observable.init_api();
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_GE(log.count("DM Proxy not available..."), 2u);
    EXPECT_FALSE(observable.check_api());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "DM: service is not available!"));

    dm->offered = true;
    EXPECT_TRUE(observable.check_api());
    EXPECT_TRUE(log.contains_text("connected to DM daemon"));
}

} // namespace
} // namespace platwatch
