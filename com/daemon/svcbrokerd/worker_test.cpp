/*
 * Drives the worker's start functions against a real asio loop and fake components, and checks the
 * order of events, the thread they run on and the exit status of a loop that dies. Fixture tests
 * fill the repository, start the worker, then the registry or bridge, and release the stop actions
 * in reverse. The fakes write into one shared Journal from the worker thread while the test thread
 * reads it, so the expected vectors are the specification of the ordering. Death tests run the
 * failing loop in a child process and match its exit code and stderr.
 */
#include "worker.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "nx/testing/gate.h"
#include "nx/testing/wait.h"
#include "oz/com/bridge/ipc/component.h"
#include "oz/com/final_action.h"
#include "oz/com/registry/component.h"
#include "oz/com/service/net/endpoint.h"
#include "test_logger.h"

namespace oz::com::svcbrokerd {
namespace {

using testing::Test_logger;

// What happened, in order, and on which thread.
class Journal {
public:
    // Event and thread id go in under one lock, so index i of both vectors describes the same call
    // even when several threads record at once.
    void add(const std::string& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        m_threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(m_mutex);
        // The copy is made while the lock is held, so a caller can search or compare it while
        // other threads keep adding.
        return m_events;
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    // Mutable because the const getters have to lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::thread::id> m_threads;
};

// The value is set before the future is handed out, so a stop that returns this has nothing left
// to wait for.
nx::com::Future<void> ready_future()
{
    nx::com::Promise<void> promise;
    auto future = promise.get_future();
    promise.set_value();
    return future;
}

// The exception travels inside the future instead of being thrown by the call. In post_and_wait it
// reappears at result.get() and becomes the returned exception_ptr.
nx::com::Future<void> failed_future(const std::string& text)
{
    nx::com::Promise<void> promise;
    auto future = promise.get_future();
    promise.set_exception(std::make_exception_ptr(std::runtime_error(text)));
    return future;
}

// Stands in where only the presence of an IPC component matters: Fake_registry::start looks at
// whether the pointer is null and calls nothing on it.
class Fake_ipc final : public oz::com::bridge::ipc::Component {
public:
    void start(const oz::com::service::net::Endpoint&) override {}
    nx::com::Future<void> stop() override { return ready_future(); }
    void create_service_proxy(const oz::com::service::net::Endpoint&, const nx::com::runtime::Service_id&,
                              const nx::com::runtime::Instance_id&, std::uint16_t) override
    {}
};

// Completes its start from a later task on the worker, so that a caller that
// does not wait for the future would run ahead.
template <typename Base>
class Fake_registry final : public Base {
public:
    Fake_registry(Journal& journal, std::shared_ptr<asio::io_context> io, std::string name, bool fail_start = false)
        : m_journal(journal), m_io(std::move(io)), m_name(std::move(name)), m_fail_start(fail_start)
    {}

    // Records whether the IPC component arrived, then returns an incomplete future. The parameter
    // owns the component, so a passed Fake_ipc is destroyed when this call ends.
    nx::com::Future<void> start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc) override
    {
        m_journal.add(m_name + ".start" + (ipc ? " with ipc" : " without ipc"));
        auto promise = std::make_shared<nx::com::Promise<void>>();
        auto future = promise->get_future();
        // The task uses this, so the fake has to live until it has run; the start functions ensure
        // that by waiting for the future. The shared promise is kept alive by the task itself.
        asio::post(*m_io, [this, promise] {
            // Recorded before the promise is completed, so a caller that waited is certain to find
            // the event in the journal, for a failed start as well.
            m_journal.add(m_name + ".started");
            if (m_fail_start) {
                promise->set_exception(std::make_exception_ptr(std::runtime_error("cannot listen")));
            } else {
                promise->set_value();
            }
        });
        return future;
    }
    nx::com::Future<void> stop() override
    {
        m_journal.add(m_name + ".stop");
        return ready_future();
    }
    // Null is enough here, as none of the start and stop functions under test asks for the
    // registry.
    std::shared_ptr<oz::com::registry::Registry> get_registry() const override { return nullptr; }

private:
    Journal& m_journal;
    std::shared_ptr<asio::io_context> m_io;
    std::string m_name;
    bool m_fail_start;
};

// A bridge whose start and stop can be replaced by hooks. Without hooks, start only records its
// event and stop fails, so tests that use the default also cover a failing stop.
class Fake_bridge final : public oz::com::bridge::someip::Component {
public:
    explicit Fake_bridge(Journal& journal, std::function<void()> on_start = {},
                         std::function<nx::com::Future<void>()> on_stop = {})
        : m_journal(journal), m_on_start(std::move(on_start)), m_on_stop(std::move(on_stop))
    {}
    void update(const std::vector<Config_setting>&) override {}
    void add_manifest(std::istream&) override {}
    void start() override
    {
        // Recorded ahead of the hook, so the event is present even while a hook blocks or after it
        // throws.
        m_journal.add("bridge.start");
        if (m_on_start) {
            m_on_start();
        }
    }
    nx::com::Future<void> stop() override
    {
        m_journal.add("bridge.stop");
        // The failure ends up in the exception_ptr that the bridge's stop action ignores; if that
        // action rethrew it, the tests with a default bridge would break.
        return m_on_stop ? m_on_stop() : failed_future("a failed stop is not reported");
    }

private:
    Journal& m_journal;
    std::function<void()> m_on_start;
    std::function<nx::com::Future<void>()> m_on_stop;
};

// Supplies the loop and the logger but starts no worker, so that each test can place its fakes in
// the repository first.
struct Worker_fixture : ::testing::Test {
    Worker_fixture()
    {
        repository.io_service = std::make_shared<asio::io_context>();
        repository.logger = logger;
    }

    // Returns once every task posted before it has run on the worker.
    void drain()
    {
        // Relies on one thread running the loop's tasks in the order they were posted. Needs a
        // running worker: without one the wait would not end.
        std::promise<void> done;
        asio::post(*repository.io_service, [&done] { done.set_value(); });
        done.get_future().wait();
    }

    // Held by its concrete type as well as through the repository, because Worker_death calls
    // echo_to_stderr() on it.
    std::shared_ptr<Test_logger> logger = std::make_shared<Test_logger>();
    Component_repository repository;
    Journal journal;
};

TEST_F(Worker_fixture, runs_queued_tasks_on_its_own_thread_before_it_stops)
{
    auto worker = start_worker_thread(repository);
    std::atomic<int> ran{0};
    std::thread::id worker_thread;
    asio::post(*repository.io_service, [&] {
        worker_thread = std::this_thread::get_id();
        ++ran;
    });
    asio::post(*repository.io_service, [&] { ++ran; });
    // The stop is itself a posted task, so it runs behind both increments. The join that follows
    // makes the plain worker_thread variable readable here without a lock.
    worker.reset();
    EXPECT_EQ(ran, 2);
    EXPECT_NE(worker_thread, std::this_thread::get_id());

    // A stopped loop can be run again by a new worker.
    worker = start_worker_thread(repository);
    // Depends on the restart() at the beginning of the thread function: a stopped io_context makes
    // run() return at once, which would leave this task queued and ran at 2.
    asio::post(*repository.io_service, [&] { ++ran; });
    worker.reset();
    EXPECT_EQ(ran, 3);
}

TEST_F(Worker_fixture, registry_alone_starts_without_ipc_and_stops_before_the_worker)
{
    repository.registry_daemon =
        std::make_unique<Fake_registry<oz::com::daemon::Component>>(journal, repository.io_service, "registry");
    auto worker = start_worker_thread(repository);
    auto registry = start_registry_daemon(repository);
    // Returned only after the start's future completed.
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"registry.start without ipc", "registry.started"}));
    // The component was moved out of the repository; from here on the stop action alone keeps it
    // alive.
    EXPECT_FALSE(repository.registry_daemon);

    registry.reset();
    EXPECT_EQ(journal.events().back(), "registry.stop");
    worker.reset();
    // Start, the later completion and stop must each have run away from the test thread.
    for (const auto& thread : journal.threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
}

TEST_F(Worker_fixture, registry_takes_the_ipc_path_over)
{
    repository.registry_daemon =
        std::make_unique<Fake_registry<oz::com::daemon::Component>>(journal, repository.io_service, "registry");
    repository.bridge_ipc = std::make_unique<Fake_ipc>();
    auto worker = start_worker_thread(repository);
    // Declared after worker and therefore destroyed before it, which gives the registry's stop a
    // loop to run on when the test ends.
    auto registry = start_registry_daemon(repository);
    EXPECT_EQ(journal.events().front(), "registry.start with ipc");
    EXPECT_FALSE(repository.bridge_ipc);
}

TEST_F(Worker_fixture, failed_registry_start_is_stopped_and_reported)
{
    repository.registry_daemon =
        std::make_unique<Fake_registry<oz::com::daemon::Component>>(journal, repository.io_service, "registry", true);
    auto worker = start_worker_thread(repository);
    try {
        start_registry_daemon(repository);
        ADD_FAILURE() << "a failed start returned as if it had succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "cannot listen");
    }
    // The stop appears although no stop action was handed out: start_registry_daemon releases its
    // own before it rethrows, so a half-started registry is not left running.
    EXPECT_EQ(journal.events(),
              (std::vector<std::string>{"registry.start without ipc", "registry.started", "registry.stop"}));
}

// With a proxy present, start_bridge_someip waits for its start but discards the result, so
// "cannot listen" neither throws nor keeps the bridge from being queued.
TEST_F(Worker_fixture, someip_alone_starts_the_proxy_first_and_continues_after_its_failure)
{
    repository.registry_proxy =
        std::make_unique<Fake_registry<oz::com::registry::Component>>(journal, repository.io_service, "proxy", true);
    repository.bridge_ipc = std::make_unique<Fake_ipc>();
    repository.bridge_someip = std::make_unique<Fake_bridge>(journal);
    auto worker = start_worker_thread(repository);
    auto bridge = start_bridge_someip(repository);
    EXPECT_FALSE(repository.bridge_ipc);
    EXPECT_FALSE(repository.bridge_someip);
    // The bridge's start is only posted, so without this the journal might still end at
    // "proxy.started".
    drain();
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"proxy.start with ipc", "proxy.started", "bridge.start"}));
    bridge.reset(); // its stop fails: the stop action drops that
    EXPECT_EQ(journal.events().back(), "bridge.stop");
    worker.reset();
}

TEST_F(Worker_fixture, combined_role_stops_bridge_then_registry_then_worker)
{
    repository.registry_daemon =
        std::make_unique<Fake_registry<oz::com::daemon::Component>>(journal, repository.io_service, "registry");
    repository.bridge_ipc = std::make_unique<Fake_ipc>();
    repository.bridge_someip = std::make_unique<Fake_bridge>(journal);
    auto worker = start_worker_thread(repository);
    auto registry = start_registry_daemon(repository);
    // No registry_proxy is set, so this merely queues the bridge's start. No drain is needed
    // afterwards: the stop is posted behind the start on the same loop.
    auto bridge = start_bridge_someip(repository);
    // The worker has to go last. Both other stop actions post to its loop and block for an answer,
    // which would not come once the loop had ended.
    bridge.reset();
    registry.reset();
    worker.reset();
    EXPECT_EQ(journal.events(),
              (std::vector<std::string>{"registry.start with ipc", "registry.started", "bridge.start", "bridge.stop",
                                        "registry.stop"}));
}

// The main thread does not wait for the bridge's start: start_bridge_someip
// returns while the start is held on the worker. The bridge's stop action,
// run meanwhile on another thread, comes behind the start; the stop's future
// completes later, on a thread of its own, and the stop action returns only
// after that, before the registry's stop runs.
TEST_F(Worker_fixture, the_bridge_start_is_not_waited_for_and_a_late_stop_is)
{
    nx::testing::Gate start_gate;
    nx::testing::Gate stop_gate;
    // Assigned later, from the worker thread. Declared after the gates, so its joining destructor
    // runs before they are destroyed.
    std::jthread completer;
    repository.registry_daemon =
        std::make_unique<Fake_registry<oz::com::daemon::Component>>(journal, repository.io_service, "registry");
    repository.bridge_ipc = std::make_unique<Fake_ipc>();
    repository.bridge_someip = std::make_unique<Fake_bridge>(
        journal,
        [&] {
            start_gate.pass();
            journal.add("bridge.started");
        },
        [&] {
            auto promise = std::make_shared<nx::com::Promise<void>>();
            // Completing the promise off the worker separates the return of stop() from the end of
            // stopping; only a wait on the future itself covers both.
            completer = std::jthread([&, promise] {
                stop_gate.pass();
                // Written before set_value(), which fixes its place ahead of "bridge stop
                // returned".
                journal.add("bridge.stopped");
                promise->set_value();
            });
            return promise->get_future();
        });
    auto worker = start_worker_thread(repository);
    auto registry = start_registry_daemon(repository);
    auto bridge = start_bridge_someip(repository);
    // Getting here while the start is held shows that start_bridge_someip did not wait, since the
    // gate is opened only further down.
    ASSERT_TRUE(start_gate.wait_held());

    const auto returned = [&] {
        const auto events = journal.events();
        return std::find(events.begin(), events.end(), "bridge stop returned") != events.end();
    };
    // Needs its own thread: bridge.reset() blocks until stop_gate opens, and it is the test thread
    // that opens it.
    std::jthread stopper([&] {
        bridge.reset();
        journal.add("bridge stop returned");
        registry.reset();
    });
    start_gate.open();
    ASSERT_TRUE(stop_gate.wait_held());
    // A stop action that did not wait for the future would return now.
    EXPECT_FALSE(nx::testing::eventually(returned, std::chrono::milliseconds(100)));
    stop_gate.open();
    // Joined before the worker ends, because this thread still posts the registry's stop to the
    // loop and waits for it.
    stopper.join();
    worker.reset();
    EXPECT_EQ(journal.events(),
              (std::vector<std::string>{"registry.start with ipc", "registry.started", "bridge.start",
                                        "bridge.started", "bridge.stop", "bridge.stopped", "bridge stop returned",
                                        "registry.stop"}));
}

TEST(Worker_exit_status, maps_exceptions_to_failure_statuses)
{
    // Takes the exception by its own type, so make_exception_ptr stores a system_error, a
    // runtime_error or an int, and each reaches the matching handler.
    const auto status = [](auto exception) { return worker_exit_status(std::make_exception_ptr(exception)); };
    EXPECT_EQ(status(std::system_error(9, std::generic_category())), 9);
    EXPECT_EQ(status(std::system_error(255, std::generic_category())), 255);
    EXPECT_EQ(status(std::system_error(0, std::generic_category())), 1);
    // A process status keeps only the low 8 bits, so 256 passed on unchanged would read as 0,
    // success. 255 is the last value let through.
    EXPECT_EQ(status(std::system_error(256, std::generic_category())), 1);
    EXPECT_EQ(status(std::system_error(-3, std::generic_category())), 1);
    EXPECT_EQ(status(std::runtime_error("x")), 1);
    EXPECT_EQ(status(42), 1);
}

struct Worker_death : Worker_fixture {
    Worker_death()
    {
        // This style runs the binary anew for each death test, so the child does not inherit a
        // fork of a process with threads. The worker is started inside the tested statement, hence
        // only in the child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // EXPECT_EXIT matches its pattern against the child's stderr, so the log line has to be
        // written there.
        logger->echo_to_stderr();
    }

    // An escaping exception ends the process while the main thread waits.
    template <typename Throw>
    [[noreturn]] void run_throwing_task(Throw throw_it)
    {
        auto worker = start_worker_thread(repository);
        asio::post(*repository.io_service, throw_it);
        std::this_thread::sleep_for(std::chrono::hours(1));
        // Reached only if the process survives the hour. Ending by a signal cannot satisfy
        // ExitedWithCode, so that counts as a failure.
        std::abort();
    }
};

TEST_F(Worker_death, system_error_exits_with_its_code)
{
    // The detail is what(), then category and value: "loop failed: ", the system's message, ":
    // generic:9". The message differs between platforms, so the pattern leaves it open.
    EXPECT_EXIT(run_throwing_task([] { throw std::system_error(9, std::generic_category(), "loop failed"); }),
                ::testing::ExitedWithCode(9), "50000004 terminated with exception \\(loop failed: .*: generic:9\\)");
}

TEST_F(Worker_death, system_error_with_code_zero_still_fails)
{
    // The log keeps the true code, generic:0, while the exit status becomes 1, since 0 would
    // report success.
    EXPECT_EXIT(run_throwing_task([] { throw std::system_error(0, std::generic_category(), "odd"); }),
                ::testing::ExitedWithCode(1), "terminated with exception \\(odd: .*generic:0\\)");
}

TEST_F(Worker_death, bridge_start_throwing_exits_with_one)
{
    // The bridge's start is a bare posted task with no future to carry the error, so the exception
    // leaves run() and ends the process.
    repository.bridge_someip =
        std::make_unique<Fake_bridge>(journal, [] { throw std::runtime_error("manifest gone"); });
    EXPECT_EXIT(
        {
            auto worker = start_worker_thread(repository);
            auto bridge = start_bridge_someip(repository);
            std::this_thread::sleep_for(std::chrono::hours(1));
            std::abort();
        },
        ::testing::ExitedWithCode(1), "terminated with exception \\(manifest gone\\)");
}

TEST_F(Worker_death, unknown_exception_has_no_detail)
{
    // An int has no text, so describe() returns an empty string; the newline right after
    // "exception" in the pattern demands that no bracketed detail follows.
    EXPECT_EXIT(run_throwing_task([] { throw 5; }), ::testing::ExitedWithCode(1), "terminated with exception\n");
}

} // namespace
} // namespace oz::com::svcbrokerd
