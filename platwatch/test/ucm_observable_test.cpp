/*
 * Checks an observable of the update manager by running it against scripted access objects and
 * reading what it returns, what it logs and how long it takes. The scripted object reaches the
 * observable through the factory lambda given to its constructor. Each test calls `init_api` to
 * connect and then `check_api`, which asks for the versions and waits on the future it gets. The
 * calls are made both one after the other and from separate threads, since a check may be running
 * while a reconnect or a stop arrives. The last test covers the factory that picks the
 * observable's class by number.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_system_call.h"
#include "overlap_probe.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "observable_factory.h"
#include "oz/com/exceptions.h"
#include "service_observables.h"

namespace platwatch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Drops every state report, as the tests read results from the log and from return values.
struct Null_listener final : ObservableListener {
    void on_observable_state(Observable&, const std::string&, bool) override {}
};

// The update manager, found and answering at once, which notes whether two
// of its calls ever ran at the same time.
struct Scripted_ucm final : test::Probed_access<ARA_UCM_API_Interface> {
    nx::com::Future<Versions> get_versions() override
    {
        const Call call(*this);
        nx::com::Promise<Versions> promise;
        // The value is set before the future is handed out, so a check never has to wait here.
        promise.set_value(Versions{});
        return promise.get_future();
    }
};

// A reconnect (init_api, from the evaluating timer after failures) and the
// check (from the checking timer) run on two threads and share one access.
TEST(UcmObservableTest, AReconnectAndTheCheckNeverUseTheProxyAtOnce)
{
    nx::testing::Log_capture log;
    Null_listener listener;
    auto system = std::make_shared<test::Fake_system_call>();
    auto ucm = std::make_shared<Scripted_ucm>();
    // The factory returns the same object on each call. A new one per reconnect would split the
    // calls between two probes and hide an overlap.
    UCMObservable observable(&listener, 100, 1, "pkgmand", system, [&] { return ucm; });
    const int answered = test::reconnect_while_checking(observable, 100);
    EXPECT_FALSE(ucm->overlapped);
    // All 100 checks must have been answered. Otherwise the lack of an overlap could simply mean
    // that few calls got through.
    EXPECT_EQ(answered, 100);
    EXPECT_TRUE(log.contains_text("connected to UCM daemon"));
}

// The update manager, connected, answering with its clusters, failing the
// call, or never answering.
struct Answering_ucm final : ARA_UCM_API_Interface {
    enum class Answer { clusters, unavailable, transport, other, never };
    Answer answer = Answer::clusters;
    // A member, so that it outlives the call and its future stays unanswered while the check
    // waits.
    nx::com::Promise<Versions> pending;
    // Atomic because the checking thread sets it while the test thread polls it.
    std::atomic<bool> asked{false};

    nx::com::Future<Versions> get_versions() override
    {
        // Set before the answer is chosen, so that a call which throws counts as asked too.
        asked = true;
        if (answer == Answer::unavailable) {
            throw oz::com::Service_not_available_exception("gone");
        }
        if (answer == Answer::other) {
            throw std::runtime_error("no route");
        }
        if (answer == Answer::never) {
            return pending.get_future();
        }
        if (answer == Answer::transport) {
            // Transport failures come through the future.
            nx::com::Promise<Versions> failed;
            failed.set_exception(std::make_exception_ptr(oz::com::Transport_exception("lost", 1)));
            return failed.get_future();
        }
        nx::com::Promise<Versions> promise;
        Versions versions;
        // The second cluster has an empty last list, yet its heading line is still expected in the
        // log.
        versions.versions = {{"base", "1.2", {1, 2}}, {"maps", "7", {}}};
        promise.set_value(std::move(versions));
        return promise.get_future();
    }
    std::vector<Handle> find_service() override { return std::vector<Handle>(1); }
    void create_proxy(const std::vector<Handle>&) override {}
    bool is_proxy_available() override { return true; }
};

// The order of the members matters: `observable` is built from `listener` and `ucm`, so it comes
// last and is destroyed first.
class UcmCheckTest : public ::testing::Test {
protected:
    nx::testing::Log_capture log;
    Null_listener listener;
    std::shared_ptr<Answering_ucm> ucm = std::make_shared<Answering_ucm>();
    UCMObservable observable{&listener, 100, 1, "pkgmand", std::make_shared<test::Fake_system_call>(),
                             [this] { return ucm; }};
};

TEST_F(UcmCheckTest, EachClusterOfTheAnswerIsLogged)
{
    observable.init_api();
    EXPECT_TRUE(observable.check_api());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug,
                             "Cluster name: base; Cluster version: 1.2. This cluster includes following executable/s:"));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug,
                             "Cluster name: maps; Cluster version: 7. This cluster includes following executable/s:"));
}

// A failed call is logged by its kind, then the check waits its 2 s before
// it gives up.
TEST_F(UcmCheckTest, AFailedCallFailsTheCheckAfterTwoSeconds)
{
    observable.init_api();
    for (const auto& [answer, line] : std::vector<std::pair<Answering_ucm::Answer, std::string>>{
             {Answering_ucm::Answer::unavailable, "UCM: Service is not available!"},
             {Answering_ucm::Answer::transport, "UCM: Getting Transport_exception!"},
             {Answering_ucm::Answer::other, "UCM: no route"}}) {
        SCOPED_TRACE(line);
        // Without this, the "gave up" line of the previous round could still be in the log.
        log.clear();
        ucm->answer = answer;
        const auto start = Clock::now();
        EXPECT_FALSE(observable.check_api());
        // The bound lies 100 ms below the 2 s wait, leaving room for timer inaccuracy.
        EXPECT_GE(Clock::now() - start, 1900ms);
        const auto texts = log.texts();
        const auto failed = std::find(texts.begin(), texts.end(), line);
        ASSERT_NE(failed, texts.end());
        // The search starts at the failure line, so the order of the two lines is checked as well.
        const auto gave_up = std::find_if(failed, texts.end(), [](const std::string& text) {
            return text.starts_with("Did not receive a response from UCM:");
        });
        EXPECT_NE(gave_up, texts.end());
    }
}

// A check waiting for an answer that never comes ends when monitoring stops,
// not only at its deadline.
TEST_F(UcmCheckTest, AStopEndsAWaitingCheck)
{
    observable.init_api();
    ucm->answer = Answering_ucm::Answer::never;
    std::atomic<bool> done{false};
    // Starts as true, so that only the check itself can make it false. It is read after the join
    // and needs no atomic.
    bool result = true;
    std::thread checking([&] {
        result = observable.check_api();
        done = true;
    });
    // Makes sure the stop meets a check already under way. An ASSERT would return here with the
    // thread unjoined, and its destructor would end the process.
    EXPECT_TRUE(nx::testing::eventually([&] { return ucm->asked.load(); }));
    const auto start = Clock::now();
    observable.stop();
    checking.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(result);
    // Half the deadline tells an end caused by the stop from one caused by the timeout.
    EXPECT_LT(Clock::now() - start, reply_deadline / 2);
}

TEST(ObservableFactoryTest, EachTypeMakesItsObservable)
{
    Null_listener listener;
    auto system = std::make_shared<test::Fake_system_call>();
    const auto make = [&](std::uint8_t type) { return make_observable(listener, type, 100, 1, "unit", system); };
    EXPECT_NE(std::dynamic_pointer_cast<UCMObservable>(make(1)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<DMObservable>(make(2)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<PMObservable>(make(3)), nullptr);
    // A number without a class gives a null pointer, not an exception: 4 is the first past the
    // known ones, 255 the largest the type holds.
    EXPECT_EQ(make(4), nullptr);
    EXPECT_EQ(make(255), nullptr);
}

} // namespace
} // namespace platwatch
