#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "fake_system_call.h"
#include "nx/testing/log_capture.h"
#include "observable.h"

namespace platwatch {
namespace {

using namespace std::chrono_literals;
using Clock = TimeDrivenObservable::Clock;

struct Recording_listener final : ObservableListener {
    std::vector<bool> reports;
    void on_observable_state(Observable&, const std::string&, bool alive) override { reports.push_back(alive); }
};

// A service whose answer the test sets; the observable runs on a clock the
// test moves.
class Scripted_observable final : public TimeDrivenObservable {
public:
    Scripted_observable(ObservableListener* listener, std::uint32_t interval, std::uint32_t retry,
                        std::shared_ptr<SystemCallAPI> system_call)
        : TimeDrivenObservable(listener, interval, retry, "unit_a", std::move(system_call))
    {
        set_clock([this] { return now; });
    }
    ~Scripted_observable() override { TimeDrivenObservable::stop(); }

    bool check_api() override { return answers.load(); }
    void init_api() override { ++inits; }

    Clock::time_point now{std::chrono::seconds(1000)};
    std::atomic<bool> answers{true};
    std::atomic<int> inits{0};
};

class TimeDrivenObservableTest : public ::testing::Test {
protected:
    // One period: the check runs, then the judgement.
    void cycle(std::chrono::milliseconds step)
    {
        observable.now += step;
        observable.run_api_check();
        observable.evaluate_api_check();
    }

    nx::testing::Log_capture log;
    std::shared_ptr<test::Fake_system_call> system = std::make_shared<test::Fake_system_call>();
    Recording_listener listener;
    // Interval 10 ms keeps the pause after a death short in real time.
    Scripted_observable observable{&listener, 10, 2, system};
};

TEST_F(TimeDrivenObservableTest, AnsweringServiceIsNeverReported)
{
    for (int i = 0; i < 5; ++i) {
        cycle(10ms);
    }
    EXPECT_TRUE(listener.reports.empty());
    EXPECT_EQ(log.count("API Check succeeded for unit_a"), 5u);
    EXPECT_EQ(log.count("Process unit_a alive: true"), 5u);
}

TEST_F(TimeDrivenObservableTest, DeathAfterRetriesThenAliveAgainOnce)
{
    cycle(10ms);
    observable.answers = false;
    // Failures while within 1.5 intervals of the last success do not count.
    cycle(10ms);
    EXPECT_EQ(observable.failure_count(), 0u);
    for (int i = 0; i < 2; ++i) {
        cycle(10ms);
    }
    EXPECT_TRUE(listener.reports.empty());
    EXPECT_EQ(observable.failure_count(), 2u);
    cycle(10ms); // the third failed judgement (retry count 2) declares the death
    EXPECT_EQ(listener.reports, std::vector<bool>{false});
    EXPECT_EQ(observable.inits.load(), 1);
    EXPECT_EQ(observable.failure_count(), 0u);
    EXPECT_EQ(log.count("unit_a not responding"), 3u);
    EXPECT_TRUE(log.contains_text("Retry count 2"));

    // Still dead: no second report.
    for (int i = 0; i < 3; ++i) {
        cycle(10ms);
    }
    EXPECT_EQ(listener.reports, std::vector<bool>{false});

    observable.answers = true;
    cycle(10ms);
    cycle(10ms);
    EXPECT_EQ(listener.reports, (std::vector<bool>{false, true}));
}

TEST_F(TimeDrivenObservableTest, InactiveUnitIsLeftToProcessSupervision)
{
    system->unit_active = false;
    observable.answers = false;
    for (int i = 0; i < 5; ++i) {
        cycle(10ms);
    }
    EXPECT_TRUE(listener.reports.empty());
    EXPECT_EQ(log.count("not responding"), 0u);
    EXPECT_TRUE(log.contains_text("unit_a died. Error reaction triggerd by PRM"));
    EXPECT_EQ(observable.inits.load(), 1);
}

TEST_F(TimeDrivenObservableTest, ClockJumpRestartsMeasurementButNeverProvesLife)
{
    observable.answers = false;
    for (int i = 0; i < 4; ++i) {
        cycle(10ms);
    }
    ASSERT_EQ(listener.reports, std::vector<bool>{false});
    // More than 100 intervals without an answer: a clock jump, not a failure.
    cycle(2000ms);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "Network time got changed from the last check"));
    // The service still does not answer: no judgement after the jump may
    // call it alive.
    for (int i = 0; i < 6; ++i) {
        cycle(10ms);
    }
    EXPECT_EQ(listener.reports, std::vector<bool>{false});
    // An answer after the jump counts again.
    observable.answers = true;
    cycle(10ms);
    EXPECT_EQ(listener.reports, (std::vector<bool>{false, true}));
}

TEST_F(TimeDrivenObservableTest, MutedObservableJudgesButDoesNotReport)
{
    observable.mute();
    observable.answers = false;
    for (int i = 0; i < 4; ++i) {
        cycle(10ms);
    }
    EXPECT_TRUE(listener.reports.empty());
    EXPECT_EQ(log.count("Process unit_a alive: false"), 1u);
    observable.unmute();
    for (int i = 0; i < 3; ++i) {
        cycle(10ms);
    }
    EXPECT_EQ(listener.reports, std::vector<bool>{false});
}

TEST(TimeDrivenObservableTimers, StartRunsBothTimersAndStopIsPromptDuringThePause)
{
    auto system = std::make_shared<test::Fake_system_call>();
    Recording_listener listener;
    // Real clock: a service that never answers, interval 100 ms, no retry,
    // so the death comes quickly and is followed by a 200 ms pause; a long
    // interval would make that pause long, which stop must cut short.
    auto observable = std::make_unique<Scripted_observable>(&listener, 100, 0, system);
    observable->set_clock([] { return Clock::now(); });
    observable->answers = false;
    observable->start();
    EXPECT_EQ(observable->inits.load(), 1);
    ASSERT_TRUE(nx::testing::eventually([&] { return observable->inits.load() >= 2; }));
    const auto before = Clock::now();
    observable->stop();
    EXPECT_LT(Clock::now() - before, 2s);
    EXPECT_EQ(listener.reports, std::vector<bool>{false});
}

} // namespace
} // namespace platwatch
