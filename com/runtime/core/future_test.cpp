/*
 * Checks the Promise and Future pair of nx::com through its public calls: completion, waiting,
 * continuations, cleanup handlers and the freeing of shared state. A Promise hands out its Future,
 * set_value or set_exception completes the pair, and then takes over the Future it is called on
 * and returns a new one for the continuation's result. Continuations run inside the completing
 * call, so two tests with a producer thread are enough to show where they run. Captured counters,
 * flags and weak pointers tell when handlers and continuations run and when they are destroyed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "nx/com/future.h"
#include "nx/com/runtime/futures.h"

namespace {

using nx::com::Future;
using nx::com::Promise;
using namespace std::chrono_literals;

// Runs the call and returns the code of the std::future_error it throws, so that a test can
// compare the exact reason and not just the type. An exception of another type passes through to
// the test.
template <typename Call>
std::future_errc future_errc_of(Call&& call)
{
    try {
        call();
    } catch (const std::future_error& e) {
        return static_cast<std::future_errc>(e.code().value());
    }
    // Records the failure but lets the test go on. The zero code returned next equals no
    // enumerator of std::future_errc, so the caller's comparison fails as well.
    ADD_FAILURE() << "no std::future_error thrown";
    return {};
}

TEST(Future_test, GetReturnsValueOrRethrows)
{
    Promise<int> promise;
    Future<int> future = promise.get_future();
    promise.set_value(42);
    EXPECT_EQ(future.get(), 42);

    Promise<void> failing;
    Future<void> failed = failing.get_future();
    // The exception is stored with its own type, and get rethrows it as std::runtime_error, not
    // wrapped in a future_error.
    failing.set_exception(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST(Future_test, WaitFunctionsReportPendingAndReady)
{
    Promise<std::string> promise;
    Future<std::string> future = promise.get_future();
    EXPECT_TRUE(future.valid());
    // A zero timeout polls: a pending pair answers timeout without blocking.
    EXPECT_EQ(future.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(future.wait_until(std::chrono::steady_clock::now() + 1ms), std::future_status::timeout);
    promise.set_value("done");
    future.wait();
    EXPECT_EQ(future.wait_for(0ms), std::future_status::ready);
    // This deadline has passed by the time it is checked, yet a ready pair reports ready and not
    // timeout. It also uses the system clock, where the pending check above used the steady one.
    EXPECT_EQ(future.wait_until(std::chrono::system_clock::now()), std::future_status::ready);
    EXPECT_EQ(future.get(), "done");
    // The standard future inside is consumed by get.
    EXPECT_FALSE(future.valid());
    EXPECT_EQ(future_errc_of([&] { future.get(); }), std::future_errc::no_state);
}

// A future made ready holds its value from the start, as one whose promise
// was set, and a continuation attached to it runs at once.
TEST(Future_test, ReadyFutureHoldsItsValueFromTheStart)
{
    // The arguments go to the constructor of the value, here a count and a character, so 3 and 'x'
    // build "xxx".
    Future<std::string> text = nx::com::make_ready_future<std::string>(3, 'x');
    EXPECT_TRUE(text.valid());
    EXPECT_EQ(text.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(text.get(), "xxx");
    EXPECT_FALSE(text.valid());

    Future<void> done = nx::com::make_ready_future<void>();
    done.wait();
    EXPECT_NO_THROW(done.get());

    bool ran = false;
    // A move-only value shows that it reaches the continuation without a copy. The held 20 comes
    // out through source.get() and gives 20 + 1 = 21.
    Future<int> next = nx::com::make_ready_future<std::unique_ptr<int>>(std::make_unique<int>(20))
                           .then([&](Future<std::unique_ptr<int>> source) {
                               ran = true;
                               return *source.get() + 1;
                           });
    // Checked before next.get(), so the flag proves that then itself ran the continuation and that
    // reading the result did not trigger it.
    EXPECT_TRUE(ran);
    EXPECT_EQ(next.get(), 21);
}

TEST(Future_test, OperationsWithoutStateThrowNoState)
{
    Future<int> empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(future_errc_of([&] { empty.get(); }), std::future_errc::no_state);
    EXPECT_EQ(future_errc_of([&] { empty.wait(); }), std::future_errc::no_state);
    EXPECT_EQ(future_errc_of([&] { (void)empty.wait_for(1ms); }), std::future_errc::no_state);
    EXPECT_EQ(future_errc_of([&] { (void)empty.wait_until(std::chrono::steady_clock::now()); }),
              std::future_errc::no_state);
    // The error comes out of then directly; it is not delivered through a returned future.
    EXPECT_EQ(future_errc_of([&] { (void)empty.then([](Future<int>) {}); }), std::future_errc::no_state);

    Promise<int> source;
    // The state moves into moved_from_promise, and source is the one left empty. The four calls on
    // source below must all report no_state.
    Promise<int> moved_from_promise = std::move(source);
    EXPECT_EQ(future_errc_of([&] { source.set_value(1); }), std::future_errc::no_state);
    EXPECT_EQ(future_errc_of([&] { source.set_exception(std::make_exception_ptr(1)); }), std::future_errc::no_state);
    EXPECT_EQ(future_errc_of([&] { source.set_cleanup([] {}); }), std::future_errc::no_state);
    EXPECT_EQ(future_errc_of([&] { (void)source.get_future(); }), std::future_errc::no_state);
}

TEST(Future_test, SecondCompletionAndSecondGetFutureThrow)
{
    Promise<int> promise;
    Future<int> future = promise.get_future();
    // The second request is refused although the pair is still pending: what counts is that the
    // future was handed out, not whether it was completed.
    EXPECT_EQ(future_errc_of([&] { (void)promise.get_future(); }), std::future_errc::future_already_retrieved);
    promise.set_value(1);
    EXPECT_EQ(future_errc_of([&] { promise.set_value(2); }), std::future_errc::promise_already_satisfied);
    // A refused completion must not touch the first result, so get below still returns 1 and
    // neither 2 nor the exception.
    EXPECT_EQ(future_errc_of([&] { promise.set_exception(std::make_exception_ptr(std::runtime_error("x"))); }),
              std::future_errc::promise_already_satisfied);
    EXPECT_EQ(future.get(), 1);

    Promise<void> void_promise;
    // Completed without a future ever being retrieved; the second completion is refused all the
    // same.
    void_promise.set_value();
    EXPECT_EQ(future_errc_of([&] { void_promise.set_value(); }), std::future_errc::promise_already_satisfied);
}

// A null exception would leave the future with neither value nor error; the
// pair stays pending and can still be completed.
TEST(Future_test, NullExceptionIsRefusedAndLeavesThePairPending)
{
    Promise<int> promise;
    Future<int> future = promise.get_future();
    // Refused as a bad argument, not as a future_error. The checks below show that the refusal
    // does not count as a completion.
    EXPECT_THROW(promise.set_exception(nullptr), std::invalid_argument);
    EXPECT_EQ(future.wait_for(0ms), std::future_status::timeout);
    promise.set_value(3);
    EXPECT_EQ(future.get(), 3);
}

TEST(Future_test, BrokenPromiseReachesGet)
{
    Future<int> future;
    {
        Promise<int> promise;
        // The future moves to the outer scope and outlives its promise, whose destructor at the
        // closing brace completes the pair with broken_promise.
        future = promise.get_future();
    }
    EXPECT_EQ(future_errc_of([&] { future.get(); }), std::future_errc::broken_promise);
}

TEST(Future_then_test, RunsAtOnceWhenAlreadyCompleted)
{
    Promise<int> promise;
    Future<int> future = promise.get_future();
    promise.set_value(20);
    bool ran = false;
    Future<int> next = future.then([&](Future<int> source) {
        ran = true;
        return source.get() + 1;
    });
    EXPECT_TRUE(ran);
    // then took the state away from future, although the continuation has already finished.
    EXPECT_FALSE(future.valid());
    EXPECT_EQ(next.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(next.get(), 21);
}

// On a completed future the continuation runs at once, and the rules of a
// stored one hold: failures reach the result, the cleanup handler moves to
// it, and the source is handed on, leaving the future `then` was called on.
TEST(Future_then_test, OnACompletedFutureKeepsTheRulesOfAStoredOne)
{
    Promise<int> failed;
    Future<int> failed_source = failed.get_future();
    failed.set_exception(std::make_exception_ptr(std::runtime_error("source failed")));
    // f.get() rethrows inside the continuation. The exception is caught there and kept for
    // passed_on, so then returns normally.
    Future<int> passed_on = failed_source.then([](Future<int> f) { return f.get(); });
    EXPECT_EQ(passed_on.wait_for(0ms), std::future_status::ready);
    EXPECT_THROW(passed_on.get(), std::runtime_error);

    Future<int> thrown = nx::com::make_ready_future<int>(3).then(
        [](Future<int> f) -> int { throw std::out_of_range(std::to_string(f.get())); });
    EXPECT_THROW(thrown.get(), std::out_of_range);

    Promise<void> cleaned;
    int runs = 0;
    cleaned.set_cleanup([&] { ++runs; });
    Future<void> source = cleaned.get_future();
    cleaned.set_value();
    bool handed_on = false;
    // The parameter is an rvalue reference and nothing is moved out of it, so left.valid() looks
    // at the source exactly as then passes it on.
    Future<void> next = source.then([&](Future<void>&& left) { handed_on = left.valid(); });
    EXPECT_FALSE(source.valid());
    EXPECT_TRUE(handed_on);
    // source is empty by now, but the handler has moved on to next, so emptying source must not
    // run it.
    EXPECT_EQ(runs, 0);
    EXPECT_NO_THROW(next.get());
    // Assigning an empty future drops whatever next still held. By then the handler has run
    // exactly once.
    next = Future<void>{};
    EXPECT_EQ(runs, 1);
}

TEST(Future_then_test, RunsInsideTheLaterCompletionOnTheCompletingThread)
{
    Promise<int> promise;
    // Written by the producer thread and read after join, which orders the two accesses without a
    // lock.
    std::thread::id ran_on;
    Future<void> next = promise.get_future().then([&](Future<int> source) {
        ran_on = std::this_thread::get_id();
        EXPECT_EQ(source.get(), 5);
    });
    EXPECT_EQ(next.wait_for(0ms), std::future_status::timeout);

    std::thread producer([&] { promise.set_value(5); });
    // Taken before join, because a joined std::thread no longer reports the id of the thread it
    // ran.
    const std::thread::id producer_id = producer.get_id();
    producer.join();
    EXPECT_EQ(ran_on, producer_id);
    EXPECT_EQ(next.wait_for(0ms), std::future_status::ready);
    next.get();
}

TEST(Future_then_test, ChainsRunInTurnOnTheSameThread)
{
    Promise<int> promise;
    std::thread::id first;
    std::thread::id second;
    // Completing the first stage completes the second from within: 21 * 2 = 42 goes on to the next
    // continuation, which turns it into "42".
    Future<std::string> last = promise.get_future()
                                   .then([&](Future<int> f) {
                                       first = std::this_thread::get_id();
                                       return f.get() * 2;
                                   })
                                   .then([&](Future<int> f) {
                                       second = std::this_thread::get_id();
                                       return std::to_string(f.get());
                                   });
    std::thread producer([&] { promise.set_value(21); });
    producer.join();
    EXPECT_EQ(first, second);
    // Two ids that were never set would also compare equal, so this check is needed to show that
    // the stages ran, and not on the test's thread.
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_EQ(last.get(), "42");
}

TEST(Future_then_test, ExceptionsTravelDownTheChain)
{
    Promise<int> promise;
    // The first stage rethrows the source's failure from get. In the second, f.get() is evaluated
    // before the out_of_range can be built, so the original runtime_error travels on.
    Future<int> last = promise.get_future().then([](Future<int> f) { return f.get(); }).then([](Future<int> f) -> int {
        throw std::out_of_range(std::to_string(f.get()));
    });
    promise.set_exception(std::make_exception_ptr(std::runtime_error("source failed")));
    try {
        last.get();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "source failed");
    }

    Promise<int> ok;
    // Here f.get() succeeds with 3, so the exception that reaches the result is the continuation's
    // own.
    Future<int> thrown =
        ok.get_future().then([](Future<int> f) -> int { throw std::out_of_range(std::to_string(f.get())); });
    ok.set_value(3);
    EXPECT_THROW(thrown.get(), std::out_of_range);
}

TEST(Future_then_test, ContinuationIgnoringTheSourceIgnoresItsFailure)
{
    Promise<void> promise;
    // The failure surfaces only where get is called on the source. This continuation never does
    // so, and its 7 becomes an ordinary result.
    Future<int> next = promise.get_future().then([](auto&&) { return 7; });
    promise.set_exception(std::make_exception_ptr(std::runtime_error("ignored")));
    EXPECT_EQ(next.get(), 7);
}

TEST(Future_then_test, AcceptsMoveOnlyCallablesAndResults)
{
    Promise<std::unique_ptr<int>> promise;
    auto captured = std::make_unique<int>(4);
    Future<std::unique_ptr<int>> next =
        promise.get_future().then([owned = std::move(captured)](Future<std::unique_ptr<int>> f) mutable {
            auto value = f.get();
            *value += *owned;
            return value;
        });
    promise.set_value(std::make_unique<int>(3));
    EXPECT_EQ(*next.get(), 7);
}

TEST(Future_then_test, ResultOfAFutureReturningContinuationIsNotUnwrapped)
{
    Promise<int> promise;
    // The continuation returns its source unread, so the outer get yields a future that still
    // holds the 9, and a second get is needed to reach it.
    Future<Future<int>> nested = promise.get_future().then([](Future<int> f) { return f; });
    promise.set_value(9);
    Future<int> inner = nested.get();
    EXPECT_EQ(inner.get(), 9);
}

TEST(Future_then_test, BrokenPromiseRunsStoredContinuation)
{
    bool ran = false;
    // next and ran are declared outside the promise's scope because the promise's destructor runs
    // the continuation, which writes to ran and completes next.
    Future<void> next;
    {
        Promise<int> promise;
        next = promise.get_future().then([&](Future<int> source) {
            ran = true;
            EXPECT_EQ(future_errc_of([&] { source.get(); }), std::future_errc::broken_promise);
        });
        EXPECT_FALSE(ran);
    }
    EXPECT_TRUE(ran);
    next.get();
}

TEST(Future_then_test, ContinuationRunsEvenWhenItsResultFutureIsGone)
{
    Promise<int> promise;
    int seen = 0;
    // The returned future is a temporary that dies at the end of this statement. The continuation
    // stays stored with the pair and must still run on completion.
    promise.get_future().then([&](Future<int> f) { seen = f.get(); });
    promise.set_value(11);
    EXPECT_EQ(seen, 11);
}

TEST(Future_then_test, ContinuationMayReenterTheSameState)
{
    auto promise = std::make_shared<Promise<int>>();
    bool cleanup_installed = false;
    Future<void> next = promise->get_future().then([&, promise](Future<int> f) {
        // Takes the state lock of the pair that is completing right now.
        promise->set_cleanup([] {});
        cleanup_installed = true;
        EXPECT_EQ(f.get(), 1);
    });
    // If set_value held the state lock while it ran the continuation, the nested set_cleanup would
    // wait for the same thread and this call would not return.
    promise->set_value(1);
    EXPECT_TRUE(cleanup_installed);
    next.get();
}

TEST(Future_cleanup_test, ReleaseRunsHandlerOnceWithOrWithoutResult)
{
    // The two passes swap the order: the first releases the future and then completes with 2, the
    // second completes with 1 and then releases.
    for (bool complete_first : {false, true}) {
        SCOPED_TRACE(complete_first ? "completed before release" : "released while pending");
        Promise<int> promise;
        int runs = 0;
        promise.set_cleanup([&] { ++runs; });
        {
            Future<int> future = promise.get_future();
            if (complete_first) {
                promise.set_value(1);
            }
            // Completion alone does not run the handler; releasing the future at the closing brace
            // does.
            EXPECT_EQ(runs, 0);
        }
        EXPECT_EQ(runs, 1);
        if (!complete_first) {
            // A promise whose future is gone still accepts its first completion.
            EXPECT_NO_THROW(promise.set_value(2));
        }
        EXPECT_EQ(runs, 1);
    }
}

TEST(Future_cleanup_test, CompletionAfterReleaseSucceedsAndRunsNothing)
{
    Promise<void> promise;
    bool cleaned = false;
    promise.set_cleanup([&] { cleaned = true; });
    {
        Future<void> future = promise.get_future();
    }
    EXPECT_TRUE(cleaned);
    promise.set_value();
}

TEST(Future_cleanup_test, ThenMovesTheHandlerToTheNewFuture)
{
    Promise<int> promise;
    int runs = 0;
    promise.set_cleanup([&] { ++runs; });
    // The handler was installed before the future was retrieved. It belongs to first until then
    // hands it to second.
    Future<int> first = promise.get_future();
    Future<int> second = first.then([](Future<int> f) { return f.get(); });
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(future_errc_of([&] { first.get(); }), std::future_errc::no_state);
    promise.set_value(1);
    EXPECT_EQ(runs, 0);
    second = Future<int>{};
    EXPECT_EQ(runs, 1);
}

TEST(Future_cleanup_test, ThenOnPendingFutureStillMovesTheHandler)
{
    Promise<int> promise;
    int runs = 0;
    promise.set_cleanup([&] { ++runs; });
    Future<int> second = promise.get_future().then([](Future<int> f) { return f.get(); });
    EXPECT_EQ(runs, 0);
    second = Future<int>{};
    EXPECT_EQ(runs, 1);
    // The stored continuation still gets its completion, but the handler was used up by the
    // release and must not run again.
    promise.set_value(3);
    EXPECT_EQ(runs, 1);
}

TEST(Future_cleanup_test, ThrowingHandlerDoesNotDisturbRelease)
{
    Promise<int> promise;
    // The handler throws while a future is being destroyed. An exception leaving that destructor
    // would end the process, so the release has to swallow it.
    promise.set_cleanup([] { throw std::runtime_error("cleanup failed"); });
    {
        Future<int> future = promise.get_future();
    }
    EXPECT_NO_THROW(promise.set_value(1));
}

TEST(Future_cleanup_test, ReplacedHandlerIsDroppedWithoutRunning)
{
    Promise<int> promise;
    bool first_ran = false;
    int second_runs = 0;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    promise.set_cleanup([&, token] { first_ran = true; });
    // Leaves the copy captured by the first handler as the last owner, so watch expires when that
    // handler is destroyed.
    token.reset();
    promise.set_cleanup([&] { ++second_runs; });
    // Checked before the future exists, so the old handler must go at the replacement and not at
    // the later release.
    EXPECT_TRUE(watch.expired());
    {
        Future<int> future = promise.get_future();
    }
    EXPECT_FALSE(first_ran);
    EXPECT_EQ(second_runs, 1);
}

TEST(Future_cleanup_test, HandlerOfANeverRetrievedFutureIsDestroyedNotRun)
{
    bool ran = false;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    {
        Promise<int> promise;
        // No future is retrieved, so there is no release to run the handler; destroying the
        // promise just frees it with its captures.
        promise.set_cleanup([&ran, token] { ran = true; });
        token.reset();
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(ran);
}

TEST(Future_cleanup_test, MoveAssignmentReleasesThePreviousPair)
{
    Promise<int> first;
    int runs = 0;
    first.set_cleanup([&] { ++runs; });
    Future<int> future = first.get_future();
    Promise<int> second;
    // Overwriting a future releases its pair just as destroying it does, so the first promise's
    // handler runs here while that pair is still pending.
    future = second.get_future();
    EXPECT_EQ(runs, 1);
    second.set_value(5);
    EXPECT_EQ(future.get(), 5);
}

TEST(Promise_test, MoveAssignmentBreaksThePreviousPair)
{
    Promise<int> promise;
    Future<int> abandoned = promise.get_future();
    // The old state loses its promise, so abandoned gets broken_promise. The new state has not
    // handed out a future yet, which is why get_future works again below.
    promise = Promise<int>{};
    EXPECT_EQ(future_errc_of([&] { abandoned.get(); }), std::future_errc::broken_promise);
    Future<int> fresh = promise.get_future();
    promise.set_value(2);
    EXPECT_EQ(fresh.get(), 2);
}

TEST(Promise_test, DestroyedPromiseWhoseFutureWasReleasedRunsNothing)
{
    bool cleaned = false;
    {
        Promise<int> promise;
        promise.set_cleanup([&] { cleaned = true; });
        {
            Future<int> future = promise.get_future();
        }
        EXPECT_TRUE(cleaned);
        // Cleared so that a second run of the handler, from the promise's destructor, would show
        // up after the scope.
        cleaned = false;
    }
    EXPECT_FALSE(cleaned);
}

// A stored continuation owns its source future, which owns the shared state
// that stores the continuation. Every way out of that loop must free it.
class Lifetime_probe {
public:
    std::shared_ptr<int> token = std::make_shared<int>(0);
    // Must stay below token: members are initialised in the order of declaration, and watch is
    // taken from token.
    std::weak_ptr<int> watch = token;
    // Tests move token into a continuation, so this turns true when that continuation, its last
    // owner, has been destroyed.
    bool freed() const { return watch.expired(); }
};

TEST(Future_lifetime_test, BrokenPromiseFreesContinuationHoldingItsSource)
{
    Lifetime_probe probe;
    {
        Promise<int> promise;
        promise.get_future().then(
            [token = std::move(probe.token)](Future<int> source) { EXPECT_THROW(source.get(), std::future_error); });
        // The result future is already gone, but the pending pair still keeps the continuation.
        EXPECT_FALSE(probe.freed());
    }
    EXPECT_TRUE(probe.freed());
}

TEST(Future_lifetime_test, ContinuationKeepingTheSourceUnmovedIsFreedAfterRunning)
{
    Lifetime_probe probe;
    auto promise = std::make_unique<Promise<int>>();
    int value = 0;
    promise->get_future().then([&, token = std::move(probe.token)](Future<int>&& source) { value = source.get(); });
    promise->set_value(8);
    EXPECT_EQ(value, 8);
    // Checked while the promise is still alive, so it is the completion that frees the
    // continuation and not the promise's destructor.
    EXPECT_TRUE(probe.freed());
    promise.reset();
}

TEST(Future_lifetime_test, ReleasedResultWithPendingContinuationIsFreedOnCompletion)
{
    Lifetime_probe probe;
    Promise<int> promise;
    int cleanup_runs = 0;
    promise.set_cleanup([&] { ++cleanup_runs; });
    {
        Future<int> result =
            promise.get_future().then([token = std::move(probe.token)](Future<int> f) { return f.get(); });
    }
    // The handler had moved to result and ran when that was released. The continuation is kept
    // until set_value has run it.
    EXPECT_EQ(cleanup_runs, 1);
    EXPECT_FALSE(probe.freed());
    promise.set_value(1);
    EXPECT_TRUE(probe.freed());
}

TEST(Future_lifetime_test, BrokenChainFreesEveryStage)
{
    Lifetime_probe first;
    Lifetime_probe second;
    Future<int> last;
    {
        Promise<int> promise;
        // When the promise dies, the first stage rethrows broken_promise and so completes the
        // second, whose f.get() throws before the + 1. Both captured tokens must be gone by then,
        // although last still holds the final result.
        last = promise.get_future()
                   .then([token = std::move(first.token)](Future<int> f) { return f.get(); })
                   .then([token = std::move(second.token)](Future<int> f) { return f.get() + 1; });
    }
    EXPECT_TRUE(first.freed());
    EXPECT_TRUE(second.freed());
    EXPECT_EQ(future_errc_of([&] { last.get(); }), std::future_errc::broken_promise);
}

TEST(Future_instances_test, RuntimeResultTypesWork)
{
    Promise<nx::com::runtime::Method_result> promise;
    auto future = promise.get_future();
    promise.set_value(nx::com::runtime::Method_result{nx::com::runtime::Return_code::call_rejected, 0x82, {}});
    EXPECT_EQ(future.get().reply_code, 0x82);

    Promise<std::shared_ptr<nx::com::runtime::Method_call>> call;
    auto call_future = call.get_future();
    // A null pointer is an ordinary value here, unlike the null exception pointer that
    // set_exception refuses.
    call.set_value(nullptr);
    EXPECT_EQ(call_future.get(), nullptr);
}

} // namespace
