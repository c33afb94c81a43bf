/*
 * Follows a method call from the handler at the port through the dispatcher to the registered
 * handler and back through its reply, in three modes: polled by the application, concurrent on a
 * pool, and one at a time on a pool. Tests build a dispatcher on the fixture's port, register
 * handlers, start it, send calls and compare a journal of what ran with the recorded replies. The
 * concurrent tests hold handlers at gates, so that a stop, restart or destruction meets them at a
 * known moment. Call handles are kept in variables because releasing one withdraws a call that
 * still waits.
 */
#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/cpp_binding/skeleton/method_impl_base.h"
#include "oz/com/cpp_binding/skeleton/method_processor.h"
#include "oz/com/cpp_binding/skeleton/pport.h"
#include "oz/com/cpp_binding/skeleton/service_port.h"
#include "test_rounds.h"
#include "oz/com/connector/caller.h"
#include "oz/com/exceptions.h"
#include "oz/com/runtime/thread_pool_factory.h"
#include "method_call_queue.h"
#include "test_support.h"
#include "nx/testing/gate.h"
#include "nx/testing/journal.h"
#include "nx/testing/thread_state.h"

namespace oz::com::cpp_binding::skeleton {
namespace {

using nx::com::runtime::Serialized_payload;

using test::default_timeout;
using test::payload_of;
using test::Reply_recorder;
using Mode = Method_call_processing_mode;

// A door that handlers wait at until the test opens it.
class Gate {
public:
    // Opens for good: nothing sets the flag back, so a handler that arrives later passes at once.
    // The flag changes under the mutex, so a waiter cannot miss the notification between testing
    // the flag and going to sleep.
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // Gives up after default_timeout and then returns false, so a test that fails before opening
    // the gate does not leave its handlers blocked forever. The handlers here ignore the result
    // and go on either way.
    bool wait() const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, default_timeout, [&] { return m_open; });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_open{false};
};

using nx::testing::Journal;

// Supplies the port, the reply recorder and the journal that tests share with their handlers.
// Dispatchers are locals of the test body, so they are destroyed before these members. Handlers
// often capture such locals by reference, so a test must have stopped or destroyed its dispatcher
// before anything its handlers use goes out of scope.
class Method_dispatcher_test : public test::Stub_runtime_test {
protected:
    // Three methods, no events.
    static constexpr std::uint32_t description = 0x00030000;

    oz::com::static_thread_pool& provider_pool()
    {
        return oz::com::runtime::Component_singleton::get_thread_pool_factory()->get_thread_pool(1);
    }

    std::shared_ptr<Method_dispatcher> make_dispatcher(Mode mode)
    {
        // Shared ownership is required, not a convenience: start calls shared_from_this, and the
        // handler it puts at the port keeps only a weak reference to the dispatcher.
        return std::make_shared<Method_dispatcher>(port, make_method_processor(mode, provider_pool()));
    }

    // A call as the client dispatcher makes it: through the port's handler.
    std::shared_ptr<nx::com::runtime::Method_call> call(std::uint16_t method_id, std::string tag = {},
                                                        std::vector<std::uint8_t> bytes = {7})
    {
        // Fetched anew for each call, so it reflects whether the port's dispatcher is started at
        // this moment. With none started the result is null, the same as for a refused call.
        auto handler = port.get_service_port()->get_method_call_handler();
        if (!handler) {
            return {};
        }
        return handler(method_id, payload_of(std::move(bytes)), replies.callback(std::move(tag)));
    }

    // Handler that journals "<call id>:<first payload byte>" and replies 0.
    Method_dispatcher::Handler journaling_handler(std::string name)
    {
        // An empty payload is journaled as -1, since there is no first byte to read. The handler
        // captures the fixture, whose journal it writes to from whichever thread runs it.
        return [this, name](std::uint16_t call_id, Method_dispatcher::Reply reply, Serialized_payload request) {
            journal.add(name + ":" + std::to_string(call_id) + ":" +
                        std::to_string(request.payload.empty() ? -1 : int(*request.payload.begin)));
            reply(0, Serialized_payload{});
        };
    }

    // The dispatcher keeps a reference to this port and sizes its method table from the
    // description, so the valid method ids here are 0 to 2.
    Pport port{"test.Dispatcher", "d1", description};
    Reply_recorder replies;
    Journal journal;
};

// Constructing a dispatcher leaves the port alone; start puts the handler there and stop takes it
// away. A connector that looks at the port can therefore tell whether calls are taken.
TEST_F(Method_dispatcher_test, HandlerAtThePortFollowsStartAndStop)
{
    auto dispatcher = make_dispatcher(Mode::poll);
    EXPECT_FALSE(port.get_service_port()->get_method_call_handler());
    dispatcher->start();
    EXPECT_TRUE(port.get_service_port()->get_method_call_handler());
    dispatcher->stop();
    EXPECT_FALSE(port.get_service_port()->get_method_call_handler());
}

TEST_F(Method_dispatcher_test, CallsOutsideStartAndStopAreDroppedSilently)
{
    auto dispatcher = make_dispatcher(Mode::event);
    dispatcher->register_method(0, journaling_handler("m0"));

    // Goes to the dispatcher directly, because the port has no handler before start or after stop.
    // The started flag is tested before anything is queued, traced or answered, which is why the
    // replies, the journal and the capture all stay empty.
    EXPECT_EQ(dispatcher->handle_method_call(0, payload_of({1}), replies.callback()), nullptr);
    dispatcher->start();
    dispatcher->stop();
    EXPECT_EQ(dispatcher->handle_method_call(0, payload_of({1}), replies.callback()), nullptr);

    EXPECT_TRUE(replies.replies().empty());
    EXPECT_TRUE(journal.lines().empty());
    EXPECT_TRUE(capture.containing("Method_call_request").empty());
}

TEST_F(Method_dispatcher_test, MethodIdAtTheBoundIsRejectedAndTraced)
{
    auto dispatcher = make_dispatcher(Mode::poll);
    dispatcher->start();
    // The table has three entries, so id 3 meets the test method_id >= size and is turned away
    // before it reaches the queue. It gets no call id, no reply and no "rx" record, and the poll
    // that follows finds nothing.
    EXPECT_EQ(call(3), nullptr);
    EXPECT_FALSE(dispatcher->process_next_method_call().get());

    const auto records = capture.containing("\"Method_call_request_invalid_id\"");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, ara::log::LogLevel::kError);
    EXPECT_EQ(records[0].text,
              R"({"1_incident":{"1_id":"Method_call_request_invalid_id",)"
              R"("2_service_id":{"1_id":"Service_id","string":"test.Dispatcher"},)"
              R"("3_instance_id":{"1_id":"Instance_id","2_string":"d1"},"4_method_id":3}})");
    EXPECT_TRUE(replies.replies().empty());
    EXPECT_TRUE(capture.containing("\"Method_call_request_rx\"").empty());
}

// The polled value says whether calls are left, not whether one ran. Three waiting calls give
// true, true, false, and a fourth poll on the empty queue gives false as well.
TEST_F(Method_dispatcher_test, PollingRunsTheOldestCallAndReportsWhetherMoreWait)
{
    auto dispatcher = make_dispatcher(Mode::poll);
    dispatcher->register_method(0, journaling_handler("m0"));
    dispatcher->register_method(2, journaling_handler("m2"));
    dispatcher->start();

    auto a = call(2, "a", {10});
    auto b = call(0, "b", {11});
    auto c = call(2, "c", {12});
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(journal.lines().empty());

    auto more = dispatcher->process_next_method_call();
    // The handler runs inside process_next_method_call itself, on the polling thread, so the
    // future is ready as soon as it is returned.
    EXPECT_EQ(more.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(more.get());
    EXPECT_TRUE(dispatcher->process_next_method_call().get());
    EXPECT_FALSE(dispatcher->process_next_method_call().get());
    EXPECT_FALSE(dispatcher->process_next_method_call().get());

    // Each line reads name, call id, first payload byte: "m2:1:10" is the first call, made to
    // method 2 with byte 10.
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"m2:1:10", "m0:2:11", "m2:3:12"}));
    ASSERT_EQ(replies.replies().size(), 3u);
    EXPECT_EQ(replies.replies()[0].tag, "a");
    dispatcher->stop();
}

TEST_F(Method_dispatcher_test, PollingIsRefusedInEventModes)
{
    for (const auto mode : {Mode::event, Mode::event_single_thread}) {
        auto dispatcher = make_dispatcher(mode);
        dispatcher->start();
        try {
            // The mode is checked before the promise is made, so the exception comes out of the
            // call itself and not out of the future it would return.
            dispatcher->process_next_method_call();
            ADD_FAILURE() << "no exception in mode " << int(mode);
        } catch (const oz::com::Illegal_state_exception& e) {
            EXPECT_STREQ(e.what(), "incorrect method call processing mode");
        }
        dispatcher->stop();
    }
}

// In poll mode nothing but a poll runs a waiting call, so all three are still queued when stop
// clears the queue. Each gets code 255 and a default payload, which has no buffer. The tags "a",
// "b" and "c" are compared as 'a' + i, which proves the order.
TEST_F(Method_dispatcher_test, StopAnswersCallsStillWaitingWith255OldestFirst)
{
    auto dispatcher = make_dispatcher(Mode::poll);
    dispatcher->register_method(1, journaling_handler("m1"));
    dispatcher->start();
    auto a = call(1, "a");
    auto b = call(1, "b");
    auto c = call(1, "c");

    dispatcher->stop();

    EXPECT_TRUE(journal.lines().empty());
    const auto answered = replies.replies();
    ASSERT_EQ(answered.size(), 3u);
    for (std::size_t i = 0; i < answered.size(); ++i) {
        EXPECT_EQ(answered[i].code, 255);
        EXPECT_EQ(answered[i].serialization_type, 0u);
        EXPECT_FALSE(answered[i].has_buffer);
        EXPECT_EQ(answered[i].tag, std::string(1, char('a' + i)));
    }
}

TEST_F(Method_dispatcher_test, EleventhWaitingCallGets130UntilOneIsPolled)
{
    auto dispatcher = make_dispatcher(Mode::poll);
    dispatcher->register_method(0, journaling_handler("m0"));
    dispatcher->start();
    std::vector<std::shared_ptr<nx::com::runtime::Method_call>> calls;
    for (int i = 0; i < 10; ++i) {
        // The handles stay in the vector so that the ten calls keep their slots until one is
        // polled.
        calls.push_back(call(0));
        ASSERT_NE(calls.back(), nullptr);
    }

    // This refusal comes from the queue, not from the dispatcher: the reply has already been
    // called with 130 by the time the null handle is returned.
    EXPECT_EQ(call(0, "eleventh"), nullptr);
    ASSERT_EQ(replies.replies().size(), 1u);
    EXPECT_EQ(replies.replies()[0].code, 130);
    EXPECT_EQ(replies.replies()[0].tag, "eleventh");
    EXPECT_TRUE(replies.replies()[0].bytes.empty());
    EXPECT_EQ(capture.containing("\"Method_call_request_err\"").size(), 1u);

    // Takes the oldest call out, leaving nine. That makes room for the twelfth and also explains
    // the true result.
    EXPECT_TRUE(dispatcher->process_next_method_call().get());
    EXPECT_NE(call(0, "twelfth"), nullptr);
    dispatcher->stop();
}

// A valid method id without a registered handler is not refused: the empty handler is queued like
// any other and uses up call id 1. When its turn comes it is dropped without running and without a
// reply, so the next call shows up as id 2.
TEST_F(Method_dispatcher_test, CallOfAMethodWithoutHandlerTakesASlotThenVanishes)
{
    auto dispatcher = make_dispatcher(Mode::poll);
    dispatcher->register_method(0, journaling_handler("m0"));
    dispatcher->start();

    auto orphan = call(1, "orphan");
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(capture.containing("\"Method_call_request_rx\"").size(), 1u);
    auto next = call(0, "next");

    // True because "next" still waits; the journal stays empty because this poll took the orphan.
    EXPECT_TRUE(dispatcher->process_next_method_call().get());
    EXPECT_TRUE(journal.lines().empty());
    EXPECT_FALSE(dispatcher->process_next_method_call().get());
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"m0:2:7"}));

    dispatcher->stop();
    ASSERT_EQ(replies.replies().size(), 1u);
    EXPECT_EQ(replies.replies()[0].tag, "next");
}

TEST_F(Method_dispatcher_test, ReleasedCallIsWithdrawnBeforeItRuns)
{
    auto dispatcher = make_dispatcher(Mode::poll);
    dispatcher->register_method(0, journaling_handler("m0"));
    dispatcher->start();
    auto first = call(0, "first", {1});
    auto second = call(0, "second", {2});
    first.reset();

    // The first call is gone, so this single poll runs the second one and reports that nothing is
    // left. Its line says id 2: a withdrawn call does not give its id back.
    EXPECT_FALSE(dispatcher->process_next_method_call().get());
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"m0:2:2"}));
    // Released after its handler replied. Neither this nor the stop may add an answer, so exactly
    // one reply is expected below.
    second.reset();
    dispatcher->stop();
    ASSERT_EQ(replies.replies().size(), 1u);
    EXPECT_EQ(replies.replies()[0].tag, "second");
}

TEST_F(Method_dispatcher_test, SingleThreadModeRunsCallsOneAfterAnotherInArrivalOrder)
{
    auto dispatcher = make_dispatcher(Mode::event_single_thread);
    // Counts the handlers inside the section. fetch_add returns the value before the increment, so
    // anything but 0 means that another handler has not left yet.
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    dispatcher->register_method(0, [&](std::uint16_t call_id, Method_dispatcher::Reply reply, Serialized_payload) {
        if (running.fetch_add(1) != 0) {
            overlapped = true;
        }
        journal.add("start " + std::to_string(call_id));
        // Widens the window in which a second handler would be caught overlapping the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        journal.add("end " + std::to_string(call_id));
        running.fetch_sub(1);
        // Replying comes last, so once two replies have been seen both handlers have written their
        // "end" lines.
        reply(0, Serialized_payload{});
    });
    dispatcher->start();
    auto a = call(0);
    auto b = call(0);
    ASSERT_TRUE(replies.wait_for(2));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
    dispatcher->stop();
}

TEST_F(Method_dispatcher_test, ConcurrentModeStopWaitsForEveryAcceptedCall)
{
    auto dispatcher = make_dispatcher(Mode::event);
    Gate gate;
    dispatcher->register_method(0, [&](std::uint16_t call_id, Method_dispatcher::Reply reply, Serialized_payload) {
        journal.add("started " + std::to_string(call_id));
        gate.wait();
        reply(0, Serialized_payload{});
    });
    dispatcher->start();
    std::vector<std::shared_ptr<nx::com::runtime::Method_call>> calls;
    for (int i = 0; i < 5; ++i) {
        calls.push_back(call(0));
    }
    // Three started handlers are enough here. The other calls may still wait for a pool thread,
    // and the stop has to wait for those too.
    ASSERT_TRUE(journal.wait_for_size(3));

    auto stopped = std::async(std::launch::async, [&] { dispatcher->stop(); });
    // A timeout is the wanted result: the stop must still be waiting while the handlers are held
    // at the gate.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.open();
    ASSERT_EQ(stopped.wait_for(default_timeout), std::future_status::ready);

    const auto answered = replies.replies();
    ASSERT_EQ(answered.size(), 5u);
    // Code 0 for all five shows that each handler ran. The stop waits for the retired executor
    // before it clears the queue, so no accepted call is left over to be answered with 255.
    for (const auto& reply : answered) {
        EXPECT_EQ(reply.code, 0);
    }
}

// A handler that holds the thread copying it out of the method table, once
// armed: the copy is made while a call is being queued.
class Held_when_copied {
public:
    Held_when_copied(std::atomic<bool>& armed, nx::testing::Gate& gate) : m_armed(&armed), m_gate(&gate) {}
    // The exchange lets one copy alone take the hold, the first after arming; copies made while
    // registering pass freely. The dispatcher passes the table entry to the queue with its mutex
    // held, so a stop that arrives now cannot end the offer until the gate opens.
    Held_when_copied(const Held_when_copied& other) : m_armed(other.m_armed), m_gate(other.m_gate)
    {
        if (m_armed->exchange(false)) {
            m_gate->pass();
        }
    }
    // The copy constructor above suppresses the implicit move. Without this line a move would fall
    // back to copying and could use up the armed hold in the wrong place.
    Held_when_copied(Held_when_copied&&) = default;

    void operator()(std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) const
    {
        reply(0, Serialized_payload{});
    }

private:
    std::atomic<bool>* m_armed;
    nx::testing::Gate* m_gate;
};

// A stop that meets a call half queued waits for it, then runs or answers
// it: once stop has returned, no call of its time is left waiting or runs.
TEST_F(Method_dispatcher_test, StopMeetingACallBeingQueuedWaitsForItAndAnswersIt)
{
    struct Row {
        Mode mode;
        std::uint8_t code;
    };
    // The expected code depends on who is left to run the call. In poll mode nobody takes it, so
    // the stop answers 255. In the event modes its task was posted before the executor was
    // retired, and the stop waits for that executor, so the handler runs and replies 0.
    for (const Row row : {Row{Mode::poll, 255}, Row{Mode::event, 0}, Row{Mode::event_single_thread, 0}}) {
        auto dispatcher = make_dispatcher(row.mode);
        Reply_recorder answers;
        std::atomic<bool> armed{false};
        std::atomic<pid_t> stopper_id{0};
        std::atomic<bool> stopped{false};
        std::size_t answered_when_stopped = 0;
        std::shared_ptr<nx::com::runtime::Method_call> handle;
        {
            // Both threads are joined when this block ends. Only then are the plain variables they
            // write, handle and answered_when_stopped, read below.
            std::jthread caller;
            std::jthread stopper;
            nx::testing::Gate copying;
            dispatcher->register_method(0, Held_when_copied(armed, copying));
            dispatcher->start();
            // Armed only after registration, so that the copy which stops is the one made for the
            // call.
            armed = true;
            caller =
                std::jthread([&] { handle = dispatcher->handle_method_call(0, payload_of({1}), answers.callback()); });
            // Ensures that the stop begins while the call is half queued, with the dispatcher's
            // mutex taken.
            ASSERT_TRUE(copying.wait_held()) << int(row.mode);
            stopper = std::jthread([&] {
                // Published before the stop so that the main thread can look up whether this
                // thread has gone to sleep inside it.
                stopper_id = ::gettid();
                dispatcher->stop();
                // Counted right after stop returns: an answer that came any later would leave 0
                // here, even if the final count were right.
                answered_when_stopped = answers.replies().size();
                stopped = true;
            });
            // The stop either waits for the call being queued, or it is
            // over before that call is.
            ASSERT_TRUE(nx::testing::eventually(
                [&] { return stopped || (stopper_id != 0 && nx::testing::thread_sleeps(stopper_id)); }));
            copying.open();
        }
        EXPECT_NE(handle, nullptr) << int(row.mode);
        EXPECT_EQ(answered_when_stopped, 1u) << int(row.mode);
        const auto answered = answers.replies();
        EXPECT_EQ(answered.size(), 1u) << int(row.mode);
        if (!answered.empty()) {
            EXPECT_EQ(answered[0].code, row.code) << int(row.mode);
        }
        // Neither the release of a finished call's handle nor the dispatcher's destruction may
        // answer the call a second time, which the count below checks.
        handle.reset();
        dispatcher.reset();
        EXPECT_EQ(answers.replies().size(), 1u) << int(row.mode);
    }
}

// Each stop retires the processor's executor, so the second start works only if later calls get a
// fresh one. The handler is fetched from the port in each round because stop removes it.
TEST_F(Method_dispatcher_test, RestartedDispatcherRunsCallsAgainInTheSameMode)
{
    for (const auto mode : {Mode::event, Mode::event_single_thread}) {
        auto dispatcher = make_dispatcher(mode);
        dispatcher->register_method(0, journaling_handler("m0"));
        Reply_recorder round_replies;
        for (int round = 0; round < 2; ++round) {
            dispatcher->start();
            auto handler = port.get_service_port()->get_method_call_handler();
            auto handle = handler(0, payload_of({1}), round_replies.callback());
            // The recorder spans both rounds, so the first waits for one reply and the second for
            // two. Waiting before the stop shows that the call ran without the stop's help.
            ASSERT_TRUE(round_replies.wait_for(round + 1)) << int(mode);
            dispatcher->stop();
        }
    }
}

TEST_F(Method_dispatcher_test, HandlerThatStopsItsOwnDispatcherDoesNotDeadlock)
{
    for (const auto mode : {Mode::event, Mode::event_single_thread}) {
        auto dispatcher = make_dispatcher(mode);
        std::promise<void> stopped;
        dispatcher->register_method(0, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
            // The stop finds that it runs inside a task of the executor it has just retired and
            // skips the waiting; otherwise the handler would wait for its own return.
            dispatcher->stop();
            reply(0, Serialized_payload{});
            stopped.set_value();
        });
        dispatcher->start();
        auto handle = call(0);
        ASSERT_EQ(stopped.get_future().wait_for(default_timeout), std::future_status::ready) << int(mode);
        EXPECT_FALSE(port.get_service_port()->get_method_call_handler());
        // Destroys the dispatcher from outside the handler, which waits for the retired executor
        // to finish. Without it the promise, which the handler uses by reference, could go out of
        // scope while the handler is still returning.
        dispatcher.reset();
    }
}

// The code each tag was answered with; 0xFFFF while unanswered.
std::map<std::string, int> codes_by_tag(const Reply_recorder& recorder)
{
    // A tag without an answer has no entry, so comparing the whole map also shows that nothing
    // else was answered. A tag answered twice keeps the later code.
    std::map<std::string, int> codes;
    for (const auto& reply : recorder.replies()) {
        codes[reply.tag] = reply.code;
    }
    return codes;
}

// A start while a stop waits for a handler of the offer before goes on at
// once, and the stop answers only the calls of its own offer: a call of the
// new offer that waits behind a running one is run, not answered with 255.
TEST_F(Method_dispatcher_test, StartDuringAStopsWaitIsNotHeldUpAndKeepsTheNewOffersCalls)
{
    auto dispatcher = make_dispatcher(Mode::event_single_thread);
    nx::testing::Gate old_call;
    nx::testing::Gate new_call;
    dispatcher->register_method(0, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
        // Held for longer than a single default_timeout, because the check that start goes on may
        // use up that much before this gate is opened.
        old_call.pass(2 * default_timeout);
        reply(0, Serialized_payload{});
    });
    dispatcher->register_method(1, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
        new_call.pass();
        reply(0, Serialized_payload{});
    });
    dispatcher->start();
    auto running = call(0, "old");
    ASSERT_TRUE(old_call.wait_held());
    auto stopped = std::async(std::launch::async, [&] { dispatcher->stop(); });
    // The missing handler shows that the stop is inside its locked part. It gives up the lifecycle
    // lock before it waits for handlers, so the start below gets its turn after the old offer has
    // been retired.
    ASSERT_TRUE(nx::testing::eventually([&] { return !port.get_service_port()->get_method_call_handler(); }));

    // Run on a thread of its own so that a start which blocks becomes a failed expectation while
    // the test goes on to open the gate.
    auto started = std::async(std::launch::async, [&] { dispatcher->start(); });
    const bool start_went_on = started.wait_for(default_timeout) == std::future_status::ready;
    EXPECT_TRUE(start_went_on) << "the start waited for the stop's handler";
    std::shared_ptr<nx::com::runtime::Method_call> first;
    std::shared_ptr<nx::com::runtime::Method_call> second;
    if (start_went_on) {
        first = call(1, "new first");
        ASSERT_TRUE(new_call.wait_held());
        // Waits behind the first on the new offer's strand.
        second = call(1, "new second");
        ASSERT_NE(second, nullptr);
    }
    // Lets the old handler return and with it the stop. The stop then clears the queue only up to
    // its own offer, so "new second", queued under the next offer, has to stay.
    old_call.open();
    ASSERT_EQ(stopped.wait_for(default_timeout), std::future_status::ready);
    // One entry only: the first new call is still held at its gate and the second waits behind it.
    // A stop that cleared everything would show "new second" with 255 here.
    EXPECT_EQ(codes_by_tag(replies), (std::map<std::string, int>{{"old", 0}}));

    new_call.open();
    ASSERT_TRUE(replies.wait_for(3));
    EXPECT_EQ(codes_by_tag(replies), (std::map<std::string, int>{{"old", 0}, {"new first", 0}, {"new second", 0}}));
    dispatcher->stop();
}

// A handler that stops and starts its own dispatcher: the calls that waited
// behind it are answered with 255, and the tasks they leave behind on the
// old strand run no call of the new offer, which keeps running its calls one
// at a time.
TEST_F(Method_dispatcher_test, TasksOfAnsweredCallsRunNoCallOfTheNextOffer)
{
    // Every call carries a number as its payload byte: 0 for the two that wait during the restart,
    // 1 and 2 for the calls of the new offer. A "start 0" in the journal would mean that an
    // answered call was run after all.
    auto dispatcher = make_dispatcher(Mode::event_single_thread);
    nx::testing::Gate before_restart;
    nx::testing::Gate after_restart;
    nx::testing::Gate new_call;
    dispatcher->register_method(0, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
        // Holds the strand until both waiting calls are queued behind this one.
        before_restart.pass();
        // Running inside its own handler, this stop waits for nothing, but it still answers the
        // two waiting calls before it returns. Their tasks stay on the old strand and carry the
        // old offer's number.
        dispatcher->stop();
        dispatcher->start();
        after_restart.pass();
        reply(0, Serialized_payload{});
    });
    dispatcher->register_method(1, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload request) {
        const int tag = *request.payload.begin;
        journal.add("start " + std::to_string(tag));
        // Only the first new call is held, so a second one that starts meanwhile can only have
        // been started by something other than the new strand.
        if (tag == 1) {
            new_call.pass();
        }
        journal.add("end " + std::to_string(tag));
        reply(0, Serialized_payload{});
    });
    dispatcher->start();
    auto restarting = call(0, "restarting");
    ASSERT_TRUE(before_restart.wait_held());
    auto waiting_a = call(1, "waiting a", {0});
    auto waiting_b = call(1, "waiting b", {0});
    before_restart.open();
    ASSERT_TRUE(after_restart.wait_held());
    EXPECT_EQ(codes_by_tag(replies), (std::map<std::string, int>{{"waiting a", 255}, {"waiting b", 255}}));

    auto first = call(1, "new first", {1});
    ASSERT_TRUE(new_call.wait_held());
    auto second = call(1, "new second", {2});
    // The old strand's tasks run once the restarting handler returns.
    after_restart.open();
    // The three are the two answers with 255 and the restarting handler's own reply. Its strand is
    // now free to go through the tasks left behind.
    ASSERT_TRUE(replies.wait_for(3));
    // Watches for something that must not happen: the whole short_watch has to pass without "start
    // 2". A leftover task that ignored its offer number would take the second call from the queue
    // now.
    EXPECT_FALSE(nx::testing::eventually([&] { return journal.count("start 2") != 0; }, test::short_watch))
        << "a task of the old offer ran the new offer's second call beside its first";
    new_call.open();
    // Five in total: the three above and the two calls of the new offer.
    ASSERT_TRUE(replies.wait_for(5));
    EXPECT_EQ(journal.lines(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
    dispatcher->stop();
}

// The last owner lets go from inside one handler while another runs on
// another thread: the destruction waits for that one, not for itself.
TEST_F(Method_dispatcher_test, DispatcherReleasedByOneHandlerWaitsForTheOtherRunningHandler)
{
    auto dispatcher = make_dispatcher(Mode::event);
    nx::testing::Gate other;
    nx::testing::Gate last_owner;
    std::atomic<bool> released{false};
    std::atomic<bool> released_while_the_other_ran{false};
    dispatcher->register_method(0, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
        other.pass();
        // Read after the gate and before this handler returns. Were it true, the destruction in
        // the other handler would have finished without waiting for this one.
        released_while_the_other_ran = released.load();
        reply(0, Serialized_payload{});
    });
    dispatcher->register_method(1, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
        // Once the call that brought it has returned, which held the
        // dispatcher meanwhile, this is its last owner.
        last_owner.pass();
        // Runs the destructor on a pool thread, inside a handler. Its close waits for handlers on
        // other threads but leaves this thread's own out, or it would never end.
        dispatcher.reset();
        released = true;
        reply(1, Serialized_payload{});
    });
    dispatcher->start();
    // This copy of the port's handler holds the dispatcher weakly, so it does not keep it alive
    // once the local pointer is reset.
    auto handler = port.get_service_port()->get_method_call_handler();
    auto running = handler(0, payload_of({1}), replies.callback("other"));
    ASSERT_TRUE(other.wait_held());
    auto releasing = handler(1, payload_of({1}), replies.callback("releasing"));
    ASSERT_TRUE(last_owner.wait_held());
    last_owner.open();
    // The release must not complete during short_watch, because the other handler is still held at
    // its gate.
    EXPECT_FALSE(nx::testing::eventually([&] { return released.load(); }, test::short_watch));
    other.open();
    ASSERT_TRUE(replies.wait_for(2));
    EXPECT_FALSE(released_while_the_other_ran);
    EXPECT_EQ(codes_by_tag(replies), (std::map<std::string, int>{{"other", 0}, {"releasing", 1}}));
}

// An application handler that throws must not end the process, and its caller
// must not wait forever: the call is answered with 128.
TEST_F(Method_dispatcher_test, ThrowingHandlerIsLoggedAndAnsweredWith128)
{
    struct Case {
        Mode mode;
        bool std_exception;
    };
    const Case cases[] = {{Mode::poll, true},
                          {Mode::poll, false},
                          {Mode::event, true},
                          {Mode::event, false},
                          {Mode::event_single_thread, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << (c.std_exception ? " std" : " other"));
        Reply_recorder case_replies;
        auto dispatcher = make_dispatcher(c.mode);
        // Never calls its reply, so the 128 expected below has to come from the code that runs the
        // handler.
        dispatcher->register_method(0, [&](std::uint16_t, Method_dispatcher::Reply, Serialized_payload) {
            if (c.std_exception) {
                throw std::runtime_error("handler broke");
            }
            throw 42;
        });
        dispatcher->start();
        // The capture keeps the records of earlier cases, so the count before this one is the base
        // for "one more".
        const auto before = capture.containing("Method call handler failed").size();
        auto handler = port.get_service_port()->get_method_call_handler();
        auto handle = handler(0, payload_of({1}), case_replies.callback());
        // Only a poll has someone to hand the exception to: it is stored in the future and thrown
        // again by get with its type kept, also for a thrown int. In the event modes the posted
        // task swallows it, and the log and the reply are all that is left.
        if (c.mode == Mode::poll) {
            auto polled = dispatcher->process_next_method_call();
            if (c.std_exception) {
                EXPECT_THROW(polled.get(), std::runtime_error);
            } else {
                EXPECT_THROW(polled.get(), int);
            }
        }
        ASSERT_TRUE(case_replies.wait_for(1));
        dispatcher->stop();
        const auto answered = case_replies.replies();
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0].code, 128);
        EXPECT_TRUE(answered[0].bytes.empty());
        const auto logged = capture.containing("Method call handler failed");
        ASSERT_EQ(logged.size(), before + 1);
        EXPECT_EQ(logged.back().level, ara::log::LogLevel::kError);
        // An exception derived from std::exception is logged with its own text, anything else as
        // "unknown exception".
        EXPECT_NE(logged.back().text.find(c.std_exception ? "handler broke" : "unknown exception"), std::string::npos);
    }
}

// The answer for a failed handler must be given only if the handler has not replied yet. The first
// reply, code 0, stands, and the exception adds no 128.
TEST_F(Method_dispatcher_test, HandlerThatRepliedBeforeThrowingIsNotAnsweredTwice)
{
    auto dispatcher = make_dispatcher(Mode::event);
    dispatcher->register_method(0, [](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
        reply(0, Serialized_payload{});
        throw std::runtime_error("after the reply");
    });
    dispatcher->start();
    auto handle = call(0);
    ASSERT_TRUE(replies.wait_for(1));
    // Waits until the handler has finished, including what follows its exception. A second answer
    // would have arrived by now and would be counted below.
    dispatcher->stop();
    ASSERT_EQ(replies.replies().size(), 1u);
    EXPECT_EQ(replies.replies()[0].code, 0);
}

// A caller may pass no reply at all. The handler must be able to see that, so whatever wraps the
// reply on its way has to stay empty when the original is.
TEST_F(Method_dispatcher_test, EmptyReplyReachesTheHandlerEmpty)
{
    auto dispatcher = make_dispatcher(Mode::poll);
    std::atomic<bool> reply_was_empty{false};
    dispatcher->register_method(
        0, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) { reply_was_empty = !reply; });
    dispatcher->start();
    auto handle = port.get_service_port()->get_method_call_handler()(0, payload_of({1}), {});
    ASSERT_NE(handle, nullptr);
    dispatcher->process_next_method_call().get();
    EXPECT_TRUE(reply_was_empty);
    dispatcher->stop();
}

TEST_F(Method_dispatcher_test, StartNeedsSharedOwnership)
{
    // On the stack there is no shared owner. start asks for one in its first statement, so it
    // throws before it touches the port, and no handler is left there.
    Method_dispatcher dispatcher(port, make_method_processor(Mode::poll, provider_pool()));
    EXPECT_THROW(dispatcher.start(), std::bad_weak_ptr);
    EXPECT_FALSE(port.get_service_port()->get_method_call_handler());
}

// reply_method passes on a view of the caller's vector: the same buffer pointer, beginning at its
// data, with all three bytes. As nothing is copied, a change to the vector after the reply would
// be visible to the receiver.
TEST_F(Method_dispatcher_test, ReplyMethodSharesTheWholeBufferAsType0)
{
    auto dispatcher = make_dispatcher(Mode::poll);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
    std::shared_ptr<std::vector<std::uint8_t>> seen;
    Serialized_payload received;
    std::uint8_t code = 0;
    Method_dispatcher::Reply reply = [&](std::uint8_t c, Serialized_payload p) {
        code = c;
        received = std::move(p);
    };
    dispatcher->reply_method(reply, bytes, 2);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(received.serialization_type, 0u);
    EXPECT_EQ(received.payload.buffer, bytes);
    EXPECT_EQ(received.payload.begin, bytes->data());
    EXPECT_EQ(received.payload.size(), 3u);

    // An empty reply is refused with an exception instead of being ignored, and the payload is not
    // sent anywhere.
    Method_dispatcher::Reply empty;
    EXPECT_THROW(dispatcher->reply_method(empty, bytes, 0), std::bad_function_call);
}

TEST_F(Method_dispatcher_test, MethodImplBaseRegistersAndForwardsReplies)
{
    struct Echo final : Method_impl_base {
        explicit Echo(Method_dispatcher& dispatcher)
            : Method_impl_base(
                  1,
                  [this](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload request) {
                      // Copies the request's bytes into a new vector, as reply_method takes a
                      // shared vector and not a view.
                      auto buffer =
                          std::make_shared<std::vector<std::uint8_t>>(request.payload.begin, request.payload.end);
                      reply_method(reply, buffer, 0);
                  },
                  dispatcher)
        {}
    };
    auto dispatcher = make_dispatcher(Mode::poll);
    {
        // The handler captures this object, so the call is made and polled before the block ends
        // and echo is destroyed.
        Echo echo(*dispatcher);
        dispatcher->start();
        auto handle = call(1, "echo", {4, 5});
        dispatcher->process_next_method_call().get();
    }
    ASSERT_EQ(replies.replies().size(), 1u);
    EXPECT_EQ(replies.replies()[0].code, 0);
    EXPECT_EQ(replies.replies()[0].bytes, (std::vector<std::uint8_t>{4, 5}));
    dispatcher->stop();
}

// A skeleton torn down while offered: its dispatcher stops itself, and what
// the connector still holds of it (a copy of the port's handler, call
// handles) points at nothing freed.
TEST_F(Method_dispatcher_test, DestroyedDispatcherLeavesNoDanglingClosures)
{
    auto dispatcher = make_dispatcher(Mode::poll);
    dispatcher->register_method(0, journaling_handler("m0"));
    dispatcher->start();
    // Stands for a connector that fetched the handler earlier and still uses it after the
    // dispatcher has gone.
    auto kept_handler = port.get_service_port()->get_method_call_handler();
    auto a = call(0, "a");
    auto b = call(0, "b");

    // The destructor closes the dispatcher first, which answers both waiting calls with 255 and
    // clears the port's handler.
    dispatcher.reset();
    ASSERT_EQ(replies.replies().size(), 2u);
    EXPECT_EQ(replies.replies()[0].code, 255);
    EXPECT_FALSE(port.get_service_port()->get_method_call_handler());

    // The weak reference inside the handler no longer locks, so it returns null and drops the
    // reply without calling it; the count stays at 2.
    EXPECT_EQ(kept_handler(0, payload_of({1}), replies.callback("late")), nullptr);
    // The queue died with the dispatcher, so these releases find nothing to withdraw and must not
    // touch its memory.
    a.reset();
    b.reset();
    EXPECT_EQ(replies.replies().size(), 2u);
    EXPECT_TRUE(journal.lines().empty());
}

// The last owner lets go from inside a handler while more calls wait for
// their turn on the processor: those are answered, the tasks left behind find
// nothing, and nothing touches the freed dispatcher.
TEST_F(Method_dispatcher_test, DispatcherReleasedByItsOwnHandler)
{
    // The modes differ in what the three other calls meet. On the single strand they cannot run
    // beside the releasing handler and are still waiting when it lets go; in the concurrent mode
    // other pool threads may have run them by then. Hence either code is accepted for them.
    for (const auto mode : {Mode::event_single_thread, Mode::event}) {
        SCOPED_TRACE(int(mode));
        Reply_recorder case_replies;
        auto dispatcher = make_dispatcher(mode);
        Gate gate;
        std::promise<void> released;
        dispatcher->register_method(0, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
            // Keeps the dispatcher alive until all four calls are in. Each call into the port's
            // handler holds a temporary owner, and once those have returned the reset below drops
            // the last one.
            gate.wait();
            dispatcher.reset();
            // Still works after the dispatcher has been destroyed, because the handler owns its
            // reply.
            reply(0, Serialized_payload{});
            released.set_value();
        });
        dispatcher->register_method(1, [](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
            reply(1, Serialized_payload{});
        });
        dispatcher->start();
        auto handler = port.get_service_port()->get_method_call_handler();
        std::vector<std::shared_ptr<nx::com::runtime::Method_call>> handles;
        handles.push_back(handler(0, payload_of({1}), case_replies.callback("releasing")));
        for (int i = 0; i < 3; ++i) {
            handles.push_back(handler(1, payload_of({1}), case_replies.callback("other")));
        }
        gate.open();
        ASSERT_EQ(released.get_future().wait_for(default_timeout), std::future_status::ready);
        ASSERT_TRUE(case_replies.wait_for(4));
        handles.clear();
        // Every call got exactly one answer: run (1) or answered at the stop (255).
        for (const auto& reply : case_replies.replies()) {
            if (reply.tag == "other") {
                EXPECT_TRUE(reply.code == 1 || reply.code == 255) << int(reply.code);
            } else {
                EXPECT_EQ(reply.code, 0);
            }
        }
        // Let stale tasks of the released processor run before the next case.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Counted again after the leftover tasks had time to run: an answer from one of them would
        // make it more than four.
        EXPECT_EQ(case_replies.replies().size(), 4u);
    }
}

// Calls of one consumer connection, released on one thread while another
// runs them (the pool, or the application polling), and the connection's end
// told from a third thread meanwhile. Each call ends one way only: run once,
// or withdrawn without an answer; the end is told once, after every handler
// of the connection returned.
TEST_F(Method_dispatcher_test, CallsReleasedWhileTheyRunEndOnceAndTheConnectionEndFollowsThem)
{
    const int rounds = nx::testing::rounds(40, 400);
    for (const auto mode : {Mode::poll, Mode::event, Mode::event_single_thread}) {
        SCOPED_TRACE(int(mode));
        for (int round = 0; round < rounds; ++round) {
            // New in each round and declared before the dispatcher, so it outlives every handler
            // that writes to it.
            Journal lines;
            auto dispatcher = make_dispatcher(mode);
            dispatcher->register_method(0,
                                        [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload request) {
                                            lines.add("ran " + std::to_string(*request.payload.begin));
                                            reply(0, Serialized_payload{});
                                        });
            dispatcher->set_consumer_end_handler([&](const oz::com::connector::Caller& caller) {
                lines.add("ended " + std::to_string(caller.connection));
            });
            dispatcher->start();
            // The connection number must not be 0: calls from such a caller are not counted, and
            // the end of a connection could then be told before its handlers are done.
            const oz::com::connector::Caller consumer{{}, 7};
            std::vector<std::shared_ptr<nx::com::runtime::Method_call>> handles;
            {
                // Makes this consumer the current caller while the calls are made, so each is
                // counted for connection 7. The count is what delays news of the end until the
                // last call has left.
                const oz::com::connector::Current_caller_scope scope(&consumer);
                for (std::uint8_t i = 0; i < static_cast<std::uint8_t>(Method_call_queue::capacity); ++i) {
                    handles.push_back(call(0, std::to_string(i), {i}));
                    ASSERT_NE(handles.back(), nullptr);
                }
            }
            // Even calls are let go of, odd ones kept.
            std::jthread releaser([&] {
                // Touches elements 0, 2, 4 and so on, while no other thread uses the vector. Each
                // release races with the thread that may be running the same call.
                for (std::size_t i = 0; i < handles.size(); i += 2) {
                    handles[i].reset();
                }
            });
            std::jthread poller([&] {
                if (mode == Mode::poll) {
                    // Stops when nothing is left waiting. Each handler runs inside the poll, so
                    // the handlers this thread took have returned when it is joined.
                    while (dispatcher->process_next_method_call_sync()) {}
                }
            });
            // If calls of the connection are still counted, the end is only noted and the last
            // call to leave posts it; otherwise it is posted at once. The race covers both ways.
            std::jthread ender([&] { dispatcher->consumer_disconnected(consumer); });
            releaser.join();
            poller.join();
            ender.join();
            // Has to come before the stop, because a stopped dispatcher posts no notice of a
            // consumer's end any more.
            ASSERT_TRUE(lines.wait_for("ended 7"));
            dispatcher->stop();

            const auto journal = lines.lines();
            // Being the last line, the end came after every "ran" line; the count after it shows
            // that it was told only once.
            EXPECT_EQ(journal.back(), "ended 7") << ::testing::PrintToString(journal);
            EXPECT_EQ(lines.count("ended 7"), 1u);
            const auto answered = this->replies.replies();
            for (std::uint8_t i = 0; i < static_cast<std::uint8_t>(Method_call_queue::capacity); ++i) {
                const auto ran = lines.count("ran " + std::to_string(i));
                const auto tag = std::to_string(i);
                const auto replies_of =
                    std::count_if(answered.begin(), answered.end(), [&](const auto& r) { return r.tag == tag; });
                EXPECT_LE(ran, 1u) << "call " << int(i);
                // Ties answers to runs: a call that ran has one reply, and a withdrawn one has
                // neither a run nor a reply.
                EXPECT_EQ(replies_of, static_cast<long>(ran)) << "call " << int(i);
                // Odd calls were never released, so withdrawal is no excuse for them: each must
                // have run. Even ones may have gone either way.
                if (i % 2 == 1) {
                    EXPECT_EQ(ran, 1u) << "kept call " << int(i) << " never ran";
                }
            }
            handles.clear();
            // The recorder belongs to the fixture and the tags repeat in every round, so old
            // answers would be counted as new ones.
            this->replies.clear();
        }
    }
}

// A poll of the application runs a handler on its own thread while the
// dispatcher is stopped or closed (a skeleton's StopOfferService and its
// destructor). A stop or close from another thread waits for that handler;
// from inside another polled handler a close still waits for it (not for
// its own), and a stop waits for nothing.
TEST_F(Method_dispatcher_test, StopWaitsForTheHandlerThatAPollRunsOnAnotherThread)
{
    struct Row {
        const char* name;
        bool close;
        bool inside;
        bool waits;
    };
    // The columns are close, inside and waits. A stop waits for polls on other threads unless it
    // runs inside a handler itself, and a close waits in either case, so only the last row expects
    // no waiting.
    const Row rows[] = {{"stop from another thread", false, false, true},
                        {"close from another thread", true, false, true},
                        {"close from inside another polled handler", true, true, true},
                        {"stop from inside another polled handler", false, true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto dispatcher = make_dispatcher(Mode::poll);
        Reply_recorder answers;
        std::atomic<bool> held_returned{false};
        std::atomic<bool> stopped{false};
        std::atomic<bool> stopped_after_the_held_handler{false};
        std::atomic<pid_t> stopper_id{0};
        // Publishes its thread id first, so the test can see it fall asleep. After the stop it
        // notes whether the held handler had returned by then, which is the value compared with
        // the row.
        const auto stop = [&] {
            stopper_id = ::gettid();
            if (row.close) {
                dispatcher->close();
            } else {
                dispatcher->stop();
            }
            stopped_after_the_held_handler = held_returned.load();
            stopped = true;
        };
        std::shared_ptr<nx::com::runtime::Method_call> held_call;
        std::shared_ptr<nx::com::runtime::Method_call> stopping_call;
        {
            std::jthread poller;
            std::jthread stopper;
            nx::testing::Gate held;
            dispatcher->register_method(0, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
                held.pass();
                // Set after the gate and before the reply, so a stop that waited for this handler
                // is bound to find it true.
                held_returned = true;
                reply(0, Serialized_payload{});
            });
            dispatcher->register_method(1, [&](std::uint16_t, Method_dispatcher::Reply reply, Serialized_payload) {
                // Used by the "inside" rows: the stop then runs on a thread that is itself in the
                // middle of a poll.
                stop();
                reply(1, Serialized_payload{});
            });
            dispatcher->start();
            auto handler = port.get_service_port()->get_method_call_handler();
            // Queued first on purpose. Polls take the oldest call, so the poller gets this one and
            // the later poll gets the stopping call.
            held_call = handler(0, payload_of({1}), answers.callback("held"));
            if (row.inside) {
                stopping_call = handler(1, payload_of({1}), answers.callback("stopping"));
            }
            poller = std::jthread([&] { (void)dispatcher->process_next_method_call().get(); });
            // The second poll may start only once the first has taken its call and is inside the
            // handler.
            ASSERT_TRUE(held.wait_held());
            stopper = std::jthread([&] {
                if (row.inside) {
                    (void)dispatcher->process_next_method_call().get();
                } else {
                    stop();
                }
            });
            // The stop is over, or waits.
            ASSERT_TRUE(nx::testing::eventually(
                [&] { return stopped || (stopper_id != 0 && nx::testing::thread_sleeps(stopper_id)); }));
            // In the rows that wait, the stop is asleep until this lets the held handler return.
            // In the last row it is already over, with held_returned still false.
            held.open();
        }
        EXPECT_TRUE(stopped);
        EXPECT_EQ(stopped_after_the_held_handler, row.waits);
        const auto codes = codes_by_tag(answers);
        // A call whose handler is already running is no longer in the queue, so the stop leaves it
        // alone and its own code 0 arrives.
        EXPECT_EQ(codes.at("held"), 0);
        if (row.inside) {
            EXPECT_EQ(codes.at("stopping"), 1);
        }
        held_call.reset();
        stopping_call.reset();
        dispatcher.reset();
    }
}

// The application polls while another thread stops the dispatcher: every
// waiting call is answered once, by its handler or with 255.
TEST_F(Method_dispatcher_test, StopWhilePollingAnswersEveryCallOnce)
{
    const int rounds = nx::testing::rounds(40, 400);
    for (int round = 0; round < rounds; ++round) {
        auto dispatcher = make_dispatcher(Mode::poll);
        dispatcher->register_method(0, journaling_handler("m0"));
        dispatcher->start();
        std::vector<std::shared_ptr<nx::com::runtime::Method_call>> handles;
        for (std::uint8_t i = 0; i < static_cast<std::uint8_t>(Method_call_queue::capacity); ++i) {
            handles.push_back(call(0, std::to_string(i), {i}));
        }
        // Races with the stop below: every call goes either to a poll or to the stop's clearing of
        // the queue, and which one gets it changes from round to round.
        std::jthread poller([&] {
            while (dispatcher->process_next_method_call_sync()) {}
        });
        // Also waits for a handler that the poller is running, so the calls taken by polls are
        // answered as well when it returns.
        dispatcher->stop();
        poller.join();
        const auto answered = replies.replies();
        // As many answers as calls, and below each of the tags is found at least once; together
        // this rules out a call that was answered twice.
        ASSERT_EQ(answered.size(), handles.size());
        for (std::uint8_t i = 0; i < static_cast<std::uint8_t>(Method_call_queue::capacity); ++i) {
            const auto tag = std::to_string(i);
            const auto found =
                std::find_if(answered.begin(), answered.end(), [&](const auto& r) { return r.tag == tag; });
            ASSERT_NE(found, answered.end()) << "call " << int(i) << " never answered";
            EXPECT_TRUE(found->code == 0 || found->code == 255) << int(found->code);
        }
        // Tags and recorder are reused by the next round, so everything is emptied here to keep
        // its counts exact.
        handles.clear();
        replies.clear();
        journal.clear();
    }
}

} // namespace
} // namespace oz::com::cpp_binding::skeleton
