/*
 * Feeds deaths and state announcements to the reaction handler and checks which commands come out,
 * without starting processes. ReactionHandlerTest builds a handler from JSON text and plays the
 * observable itself by calling on_observable_state(), while a fake system-call layer records
 * restarts and resets. Announcements travel through the test hook to StateManagerARA and from
 * there to its listeners on another thread, so the tests wait for the confirmation before they
 * read counters. Further tests cover the reaction factory, the listener list and the job queue by
 * themselves.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ara/stm/test_hook.h"
#include "config.h"
#include "fake_system_call.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "reaction_handler.h"
#include "reactions.h"
#include "state_manager.h"
#include "test_rounds.h"

namespace platwatch {
namespace {

using namespace std::chrono_literals;

// An observable that only counts starts and stops; the test reports its
// deaths to the handler directly.
class Counting_observable final : public Observable {
public:
    void mute() override {}
    void unmute() override {}
    void start() override
    {
        // Counted before the possible throw, so a start that fails still shows as one attempt.
        ++starts;
        if (start_fails) {
            throw std::runtime_error("no skeleton");
        }
    }
    void stop() override { ++stops; }
    bool check_api() override { return true; }
    void init_api() override {}
    // Atomic because the handler starts and stops observables from the thread that delivers the
    // state, while the test reads the counters from its own.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> start_fails{false};
};

// Builds the handler's map from a configuration text with counting
// observables, keeping them for the test.
class ReactionHandlerTest : public ::testing::Test {
protected:
    // Has to be in place before make_handler(), which is where the configuration becomes
    // observables. The configured type, interval and retry are ignored here: each pair gets a
    // counting observable.
    void SetUp() override
    {
        set_observable_maker([this](ObservableListener&, std::uint8_t, std::uint32_t, std::uint32_t,
                                    const std::string& name, std::shared_ptr<SystemCallAPI>) {
            auto observable = std::make_shared<Counting_observable>();
            // Shared with the handler and found by service name. Names must differ within one
            // configuration, or the later observable replaces the earlier one in this map.
            observables[name] = observable;
            return observable;
        });
    }
    // The maker holds a pointer to this fixture; left in place, it would write into a destroyed
    // map when a later test builds a handler.
    void TearDown() override { set_observable_maker(nullptr); }

    std::shared_ptr<ReactionHandlerImpl> make_handler(const std::string& text)
    {
        std::istringstream input(text);
        return ReactionHandlerImpl::create(TimeDrivenConfigHandler::from_stream(input, "/reset/RebootKick", system));
    }

    // One mapping entry with fixed type and timing, which have no effect on counting observables.
    // The reactions are ready JSON, joined by commas.
    static std::string pair(const std::string& service, const std::string& reactions)
    {
        return R"({"observable": {"type": "PM", "interval": 100, "retry": 1, "service": ")" + service +
            R"("}, "reactions": [)" + reactions + "]}";
    }

    nx::testing::Log_capture log;
    std::shared_ptr<test::Fake_system_call> system = std::make_shared<test::Fake_system_call>();
    std::map<std::string, std::shared_ptr<Counting_observable>> observables;
};

// The reset stands before the restart in the configuration, so the expected order cannot come from
// the numbering of the types. Types are given both as a number and as a name.
TEST_F(ReactionHandlerTest, DeathRunsConfiguredReactionsInFileOrder)
{
    auto handler =
        make_handler(R"({"ObservableReactionMapping": [)" +
                     pair("unit_a", R"({"type": "2"}, {"type": "RESTART_PROCESS"}, {"type": "LOG_ONLY"})") + "]}");
    ASSERT_EQ(handler->observable_count(), 1u);
    EXPECT_TRUE(log.contains_text("Created 1 observables from config file"));
    handler->on_observable_state(*observables["unit_a"], "unit_a", false);
    // Three reactions, but two commands: the log-only one leaves nothing with the system-call
    // layer.
    EXPECT_EQ(system->commands(),
              (std::vector<std::string>{"spawn /reset/RebootKick RebootKick", "systemctl restart -- unit_a"}));
    EXPECT_EQ(log.count("Process unit_a: not working as expected."), 1u);
    EXPECT_TRUE(log.contains_text("Process unit_a just died! Executing reaction right now."));

    // Alive reports only log.
    handler->on_observable_state(*observables["unit_a"], "unit_a", true);
    EXPECT_TRUE(log.contains_text("Process unit_a is alive again!"));
    EXPECT_EQ(system->commands().size(), 2u);
}

// A reaction that fails must not keep the next from running: the restart returns status 1, and the
// reset is still tried and logs its own error.
TEST_F(ReactionHandlerTest, FailedRestartAndMissingResetProgramAreLogged)
{
    auto handler = make_handler(R"({"ObservableReactionMapping": [)" +
                                pair("unit_a", R"({"type": "RESTART_PROCESS"}, {"type": "RESET_ECU"})") + "]}");
    system->command_status = 1;
    system->reset_program_exists = false;
    handler->on_observable_state(*observables["unit_a"], "unit_a", false);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Couldn't restart process \"unit_a\""));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Could not find file 'RebootKick'"));
    // The missing reset program is noticed before anything is spawned, so only the restart is
    // recorded.
    EXPECT_EQ(system->commands(), std::vector<std::string>{"systemctl restart -- unit_a"});

    // The second death comes without an alive report in between and is handled again; the handler
    // does not filter repeated reports.
    system->reset_program_exists = true;
    // The layer returns a negative errno value; -ENOEXEC has to appear in the log as its text,
    // "Exec format error".
    system->spawn_result = -ENOEXEC;
    handler->on_observable_state(*observables["unit_a"], "unit_a", false);
    EXPECT_TRUE(log.contains_text("Unable to execute 'RebootKick': Exec format error"));
}

// The reaction factory: one reaction per type, none for any other value.
// Without a system-call layer the restart and the reset do nothing.
TEST(ReactionFactoryTest, EachTypeMakesItsReaction)
{
    auto system = std::make_shared<test::Fake_system_call>();
    // The cast gives null for a reaction of another class, so each line checks the kind and not
    // just that something was made.
    EXPECT_NE(std::dynamic_pointer_cast<LoggingReaction>(create_reaction(0, system, "/x")), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<KillProcessReaction>(create_reaction(1, system, "/x")), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<ResetECUReaction>(create_reaction(2, system, "/x")), nullptr);
    EXPECT_EQ(create_reaction(3, system, "/x"), nullptr);

    nx::testing::Log_capture log;
    create_reaction(1, nullptr, "/x")->execute("unit_a");
    create_reaction(2, nullptr, "/x")->execute("unit_a");
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(system->commands().empty());
}

TEST_F(ReactionHandlerTest, DisabledProcessIsIgnoredAndUnknownObservableIsAnInternalError)
{
    auto handler = make_handler(R"({"ObservableReactionMapping": [)" + pair("unit_a", R"({"type": "1"})") + "]}");
    // Disabling twice must leave a single entry. With two, the one enabling call below would
    // remove only the first and the process would still be ignored.
    handler->enable_process("unit_a", false);
    handler->enable_process("unit_a", false);
    handler->on_observable_state(*observables["unit_a"], "unit_a", false);
    EXPECT_TRUE(log.contains_text("Process unit_a died but is ignored!"));
    EXPECT_TRUE(system->commands().empty());
    handler->enable_process("unit_a", true); // one entry only: enabling once is enough
    handler->on_observable_state(*observables["unit_a"], "unit_a", false);
    EXPECT_EQ(system->commands(), std::vector<std::string>{"systemctl restart -- unit_a"});

    // Not made from the configuration, so the handler knows no reactions for it. The report ends
    // in an error entry instead of an exception.
    Counting_observable stranger;
    handler->on_observable_state(stranger, "stranger", false);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Did not find a reaction for observable! Internal error!"));
}

// The whole path from state management: "kPrepSD" stops the observables and
// holds the reactions back; "kOn" runs them in report order, before the
// observables start again; each announcement is confirmed with its own
// sequence number.
TEST_F(ReactionHandlerTest, FastShutdownDefersReactionsUntilKOn)
{
    auto handler = make_handler(R"({"ObservableReactionMapping": [)" + pair("unit_a", R"({"type": "1"})") + "," +
                                pair("unit_b", R"({"type": "1"})") + "]}");
    auto state = StateManagerARA::create("platwatchd");
    ASSERT_TRUE(state->add_fast_shutdown_listener(handler));
    // A second registration is refused and logged; were it accepted, the handler would be told of
    // each change twice.
    EXPECT_FALSE(state->add_fast_shutdown_listener(handler));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Listener NOT added to fast shutdown"));
    // The first of the two starts counted at the end; the second comes with kOn.
    handler->start_monitoring();

    const auto prepare = ara::stm::test::announce("kPrepSD");
    // The confirmation is sent after the listeners have returned, so the counters below are final
    // and need no further waiting.
    ASSERT_TRUE(ara::stm::test::wait_confirmed(prepare, 10s));
    EXPECT_EQ(observables["unit_a"]->stops.load(), 1);
    EXPECT_EQ(observables["unit_b"]->stops.load(), 1);

    // Reported in the opposite order to the configuration, so that the commands after kOn show
    // whether the queue keeps the order of the reports.
    handler->on_observable_state(*observables["unit_b"], "unit_b", false);
    handler->on_observable_state(*observables["unit_a"], "unit_a", false);
    EXPECT_TRUE(system->commands().empty());
    EXPECT_EQ(log.count("just died! Queuing reaction for later execution."), 2u);

    // A repeated kPrepSD changes nothing.
    const auto again = ara::stm::test::announce("kPrepSD");
    ASSERT_TRUE(ara::stm::test::wait_confirmed(again, 10s));
    EXPECT_EQ(observables["unit_a"]->stops.load(), 1);

    const auto on = ara::stm::test::announce("kOn");
    ASSERT_TRUE(ara::stm::test::wait_confirmed(on, 10s));
    EXPECT_EQ(system->commands(),
              (std::vector<std::string>{"systemctl restart -- unit_b", "systemctl restart -- unit_a"}));
    EXPECT_EQ(observables["unit_a"]->starts.load(), 2);
    EXPECT_EQ(observables["unit_b"]->starts.load(), 2);

    // Confirmations of earlier tests in the same process may still be listed. Sequence numbers
    // grow, so those from this test's first announcement onwards are its own.
    std::vector<ara::stm::test::Confirmation> ours;
    for (const auto& confirmation : ara::stm::test::confirmations()) {
        if (confirmation.sequence >= prepare) {
            ours.push_back(confirmation);
        }
    }
    EXPECT_EQ(ours,
              (std::vector<ara::stm::test::Confirmation>{{"platwatchd", prepare, "kPrepSD", 0},
                                                         {"platwatchd", again, "kPrepSD", 0},
                                                         {"platwatchd", on, "kOn", 0}}));
    EXPECT_EQ(log.count("ComponentClient-callback called with sequence " + std::to_string(on) + " and state kOn"), 1u);

    // After kOn deaths react at once again.
    handler->on_observable_state(*observables["unit_a"], "unit_a", false);
    EXPECT_EQ(system->commands().size(), 3u);
    EXPECT_TRUE(state->remove_fast_shutdown_listener(handler));
    EXPECT_FALSE(state->remove_fast_shutdown_listener(handler));
}

// An observable whose start throws at kOn leaves the others starting and
// the state acknowledged.
TEST_F(ReactionHandlerTest, AFailingStartAtKOnLeavesTheOthersMonitored)
{
    auto handler = make_handler(R"({"ObservableReactionMapping": [)" + pair("unit_a", R"({"type": "1"})") + "," +
                                pair("unit_b", R"({"type": "1"})") + "]}");
    auto state = StateManagerARA::create("platwatchd");
    ASSERT_TRUE(state->add_fast_shutdown_listener(handler));
    const auto prepare = ara::stm::test::announce("kPrepSD");
    ASSERT_TRUE(ara::stm::test::wait_confirmed(prepare, 10s));
    // Set while monitoring is stopped, so the start at kOn is the one that fails. unit_a comes
    // first in the configuration, so unit_b's start shows that the failure was passed over.
    observables["unit_a"]->start_fails = true;

    const auto on = ara::stm::test::announce("kOn");
    ASSERT_TRUE(ara::stm::test::wait_confirmed(on, 10s));
    // The failed attempt counts as well. start_monitoring() was not called in this test, so both
    // starts come from kOn alone.
    EXPECT_EQ(observables["unit_a"]->starts.load(), 1);
    EXPECT_EQ(observables["unit_b"]->starts.load(), 1);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "did not start: no skeleton"));
    bool acknowledged = false;
    for (const auto& confirmation : ara::stm::test::confirmations()) {
        acknowledged = acknowledged || (confirmation.sequence == on && confirmation.state == "kOn");
    }
    EXPECT_TRUE(acknowledged);
    EXPECT_TRUE(state->remove_fast_shutdown_listener(handler));
}

// Started while a fast shutdown is being prepared: no checks until kOn, and
// one start then, also when the start-up's call comes after it.
TEST_F(ReactionHandlerTest, MonitoringWaitsForKOnWhenAShutdownIsPreparedAtStartUp)
{
    auto handler = make_handler(R"({"ObservableReactionMapping": [)" + pair("unit_a", R"({"type": "1"})") + "]}");
    auto state = StateManagerARA::create("platwatchd");
    const auto prepare = ara::stm::test::announce("kPrepSD");
    ASSERT_TRUE(ara::stm::test::wait_confirmed(prepare, 10s));
    // Added after the announcement, so the handler learns of the shutdown from the registration
    // itself and not from a change of state.
    ASSERT_TRUE(state->add_fast_shutdown_listener(handler));
    // Held back by the prepared shutdown: nothing starts, and since nothing was running the notice
    // caused no stop either.
    handler->start_monitoring_unless_shutting_down();
    EXPECT_EQ(observables["unit_a"]->starts.load(), 0);
    EXPECT_EQ(observables["unit_a"]->stops.load(), 0);

    const auto on = ara::stm::test::announce("kOn");
    ASSERT_TRUE(ara::stm::test::wait_confirmed(on, 10s));
    // Monitoring already runs since kOn, so this call must not start the observables a second
    // time. The repeated stop below is counted only once in the same way.
    handler->start_monitoring_unless_shutting_down();
    EXPECT_EQ(observables["unit_a"]->starts.load(), 1);
    handler->stop_monitoring();
    handler->stop_monitoring();
    EXPECT_EQ(observables["unit_a"]->stops.load(), 1);
    EXPECT_TRUE(state->remove_fast_shutdown_listener(handler));
}

TEST_F(ReactionHandlerTest, ListenerAddedDuringPrepSDIsToldAtOnce)
{
    // No pairs are needed: what is checked is the notice, which the handler logs.
    auto handler = make_handler("{}");
    auto state = StateManagerARA::create("platwatchd");
    const auto prepare = ara::stm::test::announce("kPrepSD");
    ASSERT_TRUE(ara::stm::test::wait_confirmed(prepare, 10s));
    ASSERT_TRUE(state->add_fast_shutdown_listener(handler));
    // Checked without waiting, because the listener is told before add_fast_shutdown_listener()
    // returns.
    EXPECT_TRUE(log.contains_text("Received fast shutdown state true"));
    // Lower case is not the shutdown state.
    const auto lower = ara::stm::test::announce("kprepsd");
    ASSERT_TRUE(ara::stm::test::wait_confirmed(lower, 10s));
    EXPECT_TRUE(log.contains_text("Received fast shutdown state false"));
}

// Only changes of the fast-shutdown state reach a listener; each
// announcement is confirmed with its own number. A listener is registered
// once.
TEST_F(ReactionHandlerTest, ListenersHearChangesOnlyAndAreRegisteredOnce)
{
    struct Recorder final : FastShutDownListener {
        void on_fast_shutdown(bool active) override
        {
            // Calls come from the state manager's thread while the test reads the list from its
            // own, and std::vector<bool> gives no protection between threads.
            std::lock_guard lock(mutex);
            calls.push_back(active);
        }
        std::vector<bool> seen()
        {
            std::lock_guard lock(mutex);
            return calls;
        }
        std::mutex mutex;
        std::vector<bool> calls;
    };
    auto state = StateManagerARA::create("platwatchd");
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(state->add_fast_shutdown_listener(recorder));
    EXPECT_TRUE(recorder->seen().empty()) << "added under kOn: nothing to tell";
    EXPECT_FALSE(state->add_fast_shutdown_listener(recorder));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Listener NOT added to fast shutdown"));

    // Begins under kOn, so the first announcement changes nothing, the second changes to true, the
    // third repeats it and the fourth changes back: four confirmations, but only true and false
    // are heard.
    for (const char* announced : {"kOn", "kPrepSD", "kPrepSD", "kOn"}) {
        const auto sequence = ara::stm::test::announce(announced);
        ASSERT_TRUE(ara::stm::test::wait_confirmed(sequence, 10s)) << announced;
        EXPECT_EQ(log.count("ComponentClient-callback called with sequence " + std::to_string(sequence) +
                            " and state " + announced),
                  1u);
        // Logged after the confirmation.
        EXPECT_TRUE(log.wait_for("ComponentClient-callback finished with sequence " + std::to_string(sequence) +
                                 " and state " + announced));
    }
    EXPECT_EQ(recorder->seen(), (std::vector<bool>{true, false}));

    EXPECT_TRUE(state->remove_fast_shutdown_listener(recorder));
    EXPECT_FALSE(state->remove_fast_shutdown_listener(recorder));
}

// A listener added while "kPrepSD" holds is told so; a "kOn" announced
// while it is still being told reaches it after that, so it ends knowing
// the latest state. The listener holds its first call until the "kOn" came.
TEST_F(ReactionHandlerTest, AKOnWhileANewListenerIsToldKPrepSDReachesItLast)
{
    struct Held final : FastShutDownListener {
        void on_fast_shutdown(bool active) override
        {
            // Only the first call, the notice of kPrepSD, stops at the gate. A later call passes
            // freely, so if it did not wait for the first it would be recorded before it.
            if (++calls == 1) {
                gate.pass();
            }
            // Recorded on the way out: what the listener acts on last.
            std::lock_guard lock(mutex);
            finished.push_back(active);
            changed.notify_all();
        }
        std::vector<bool> seen()
        {
            std::lock_guard lock(mutex);
            return finished;
        }
        nx::testing::Gate gate;
        std::atomic<int> calls{0};
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<bool> finished;
    };
    auto state = StateManagerARA::create("platwatchd");
    const auto prepare = ara::stm::test::announce("kPrepSD");
    ASSERT_TRUE(ara::stm::test::wait_confirmed(prepare, 10s));
    auto held = std::make_shared<Held>();
    // Registration blocks inside the held listener until the gate opens, so it needs a thread of
    // its own while the test announces kOn.
    std::thread adder([&] { EXPECT_TRUE(state->add_fast_shutdown_listener(held)); });
    // If the listener was not reached, the thread still has to be released and joined before
    // leaving, since destroying a joinable std::thread ends the program.
    if (!held->gate.wait_held()) {
        held->gate.open();
        adder.join();
        FAIL() << "the listener was not told of kPrepSD";
    }
    const auto on = ara::stm::test::announce("kOn");
    // The kOn must have arrived at the state manager before the gate opens; otherwise the right
    // order would prove nothing.
    EXPECT_TRUE(log.wait_for("ComponentClient-callback called with sequence " + std::to_string(on) + " and state kOn"));
    // A "kOn" that does not wait for the telling finishes here.
    nx::testing::wait_until(held->mutex, held->changed, [&] { return !held->finished.empty(); }, 300ms);
    // In the right order nothing has finished by now and the wait above used up its 300 ms.
    // Opening the gate lets the first notice end, and the kOn follows.
    held->gate.open();
    adder.join();
    ASSERT_TRUE(ara::stm::test::wait_confirmed(on, 10s));
    EXPECT_EQ(held->seen(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(state->remove_fast_shutdown_listener(held));
}

// Deaths reported by two observables' threads at once while "kPrepSD" and
// "kOn" come and go on a third: every death gets its reaction exactly once,
// at once or at the next "kOn".
TEST_F(ReactionHandlerTest, DeathsFromTwoThreadsMeetFastShutdownsAndEachReactsOnce)
{
    auto handler = make_handler(R"({"ObservableReactionMapping": [)" + pair("unit_a", R"({"type": "1"})") + "," +
                                pair("unit_b", R"({"type": "1"})") + "]}");
    const int rounds = nx::testing::rounds(300, 3000);
    std::atomic<bool> go{false};
    // Both reporters and the state thread spin on the flag, so they begin together and overlap as
    // much as possible.
    auto reporter = [&](const std::string& name) {
        while (!go) {
            std::this_thread::yield();
        }
        for (int i = 0; i < rounds; ++i) {
            handler->on_observable_state(*observables[name], name, false);
        }
    };
    std::thread a(reporter, "unit_a");
    std::thread b(reporter, "unit_b");
    std::thread state_management([&] {
        while (!go) {
            std::this_thread::yield();
        }
        // Each round ends with false, so after the last one nothing stays queued, and deaths
        // reported later react at once. With 300 rounds there are 30 shutdowns among 600 deaths.
        for (int i = 0; i < rounds / 10; ++i) {
            handler->on_fast_shutdown(true);
            handler->on_fast_shutdown(false);
        }
    });
    go = true;
    a.join();
    b.join();
    state_management.join();
    // Counted per unit after all threads have ended. Too few means that a death was lost between
    // queue and direct reaction, too many that one was handled twice.
    std::size_t restarts_a = 0;
    std::size_t restarts_b = 0;
    for (const auto& command : system->commands()) {
        restarts_a += command == "systemctl restart -- unit_a" ? 1 : 0;
        restarts_b += command == "systemctl restart -- unit_b" ? 1 : 0;
    }
    EXPECT_EQ(restarts_a, static_cast<std::size_t>(rounds));
    EXPECT_EQ(restarts_b, static_cast<std::size_t>(rounds));
    // Ended at "kOn": monitoring runs once more, however often it was stopped.
    EXPECT_EQ(observables["unit_a"]->starts.load(), observables["unit_a"]->stops.load() + 1);
    handler->stop_monitoring();
}

TEST(JobQueue, FifoOrderAndEmptyQueue)
{
    struct Marker final : Job {
        explicit Marker(int n) : number(n) {}
        void execute() override {}
        int number;
    };
    FIFOJobQueue queue;
    // An empty queue gives a null pointer and ignores pop(), so a caller can drain it by testing
    // front() alone.
    EXPECT_EQ(queue.front(), nullptr);
    queue.pop();
    EXPECT_EQ(queue.size(), 0u);
    // Watches the first job without keeping it alive. Once the block below ends, the queue is its
    // only owner.
    std::weak_ptr<Job> first;
    {
        auto job = std::make_shared<Marker>(1);
        first = job;
        queue.push(job);
    }
    queue.push(std::make_shared<Marker>(2));
    queue.push(std::make_shared<Marker>(3));
    EXPECT_FALSE(first.expired());
    // front() leaves the job in place and pop() removes it, so each step needs both. The cast may
    // be static because only markers were pushed.
    for (int expected = 1; expected <= 3; ++expected) {
        EXPECT_EQ(std::static_pointer_cast<Marker>(queue.front())->number, expected);
        queue.pop();
    }
    // The queue must give up its reference on pop(); a finished job that stayed alive would keep
    // whatever it holds.
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(queue.empty());
}

} // namespace
} // namespace platwatch
