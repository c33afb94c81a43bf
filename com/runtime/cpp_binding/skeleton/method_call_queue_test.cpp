/*
 * Checks the bounded queue in which incoming method calls wait until something takes them out and
 * runs them. Tests queue calls through one fixture helper, whose handler notes the call id and
 * whose reply callback notes the answer, and take them out through another that runs the handler
 * on the test's own thread. What happened is then read from the ids that ran, the recorded replies
 * and the captured trace records. A call waits only as long as the handle returned for it is held,
 * so a test that needs waiting calls has to keep their handles in variables.
 */
#include "method_call_queue.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/log/logging.h"
#include "oz/com/cpp_binding/skeleton/pport.h"
#include "test_support.h"

namespace oz::com::cpp_binding::skeleton {
namespace {

using nx::com::runtime::Serialized_payload;

using test::payload_of;
using test::Reply_recorder;

class Method_call_queue_test : public test::Stub_runtime_test {
protected:
    // Records which call ids ran, in order.
    Method_dispatcher::Handler recording_handler()
    {
        // Drops the reply unused, so a call that runs leaves no trace in the reply recorder.
        // Whatever a test finds there was sent by the queue itself or by the action given to its
        // clear.
        return [this](std::uint16_t call_id, Method_dispatcher::Reply, Serialized_payload) { ran.push_back(call_id); };
    }

    std::shared_ptr<nx::com::runtime::Method_call> enqueue(std::uint16_t method_id = 0, std::string tag = {})
    {
        // Null when the queue refuses the call; the refusal then arrives through the reply
        // callback under the given tag.
        return queue->enqueue_method_call(recording_handler(), method_id, payload_of({1, 2}), replies.callback(tag));
    }

    // Takes the oldest call and runs its handler like a processor task would.
    std::uint16_t run_next()
    {
        // An empty queue yields an empty handler and id 0. Without the check below, calling that
        // handler would throw std::bad_function_call.
        auto [handler, call_id, reply, payload, origin] = queue->get_next_method_call();
        if (handler) {
            handler(call_id, std::move(reply), payload);
        }
        return call_id;
    }

    Pport port{"test.Queue", "q1", 0x00050000};
    // Held by shared_ptr so that a test can let the queue go while call handles still exist.
    std::shared_ptr<Method_call_queue> queue = std::make_shared<Method_call_queue>(port);
    Reply_recorder replies;
    std::vector<std::uint16_t> ran;
};

TEST_F(Method_call_queue_test, EleventhWaitingCallIsAnsweredWith130)
{
    // Keeps the handles alive: a dropped one would withdraw its call and the queue would never
    // fill up.
    std::vector<std::shared_ptr<nx::com::runtime::Method_call>> calls;
    for (int i = 0; i < 10; ++i) {
        calls.push_back(enqueue());
        ASSERT_NE(calls.back(), nullptr);
    }
    EXPECT_EQ(enqueue(4, "eleventh"), nullptr);

    ASSERT_EQ(replies.replies().size(), 1u);
    const auto reply = replies.replies()[0];
    EXPECT_EQ(reply.code, 130);
    EXPECT_EQ(reply.tag, "eleventh");
    EXPECT_EQ(reply.serialization_type, 0u);
    // The refusal carries a buffer with no bytes in it, so the two checks tell "empty buffer" from
    // "no buffer".
    EXPECT_TRUE(reply.has_buffer);
    EXPECT_TRUE(reply.bytes.empty());

    const auto records = capture.containing("\"Method_call_request_err\"");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, ara::log::LogLevel::kError);
    EXPECT_EQ(records[0].text,
              R"({"1_incident":{"1_id":"Method_call_request_err",)"
              R"("2_service_id":{"1_id":"Service_id","string":"test.Queue"},)"
              R"("3_instance_id":{"1_id":"Instance_id","2_string":"q1"},)"
              R"("4_method_id":4,"5_error_code":130}})");

    // Taking one call out frees its slot.
    run_next();
    // The handle is a temporary, so this call is withdrawn again at the end of the statement; only
    // its acceptance counts.
    EXPECT_NE(enqueue(), nullptr);
    EXPECT_EQ(replies.replies().size(), 1u);
}

TEST_F(Method_call_queue_test, QueuedCallIsTraced)
{
    // Method ids 3 and 2 differ from the call ids 1 and 2, so a record that mixed up the two
    // fields would not match.
    auto first = enqueue(3);
    auto second = enqueue(2);
    const auto records = capture.containing("\"Method_call_request_rx\"");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, ara::log::LogLevel::kDebug);
    EXPECT_EQ(records[0].text,
              R"({"1_incident":{"1_id":"Method_call_request_rx",)"
              R"("2_service_id":{"1_id":"Service_id","string":"test.Queue"},)"
              R"("3_instance_id":{"1_id":"Instance_id","2_string":"q1"},)"
              R"("4_method_id":3,"5_method_call_id":1}})");
    EXPECT_NE(records[1].text.find(R"("4_method_id":2,"5_method_call_id":2)"), std::string::npos);
}

TEST_F(Method_call_queue_test, ReleasingAWaitingCallWithdrawsIt)
{
    auto first = enqueue(0, "first");
    auto second = enqueue(0, "second");
    auto third = enqueue(0, "third");

    second.reset();
    EXPECT_EQ(run_next(), 1);
    EXPECT_EQ(run_next(), 3);
    EXPECT_TRUE(queue->empty());
    EXPECT_EQ(ran, (std::vector<std::uint16_t>{1, 3}));

    // Released after it ran: nothing changes, the slot is not touched.
    auto fourth = enqueue();
    // Calls 1 and 3 have left the queue and call 4 may sit in a slot that one of them used. Their
    // handles must not withdraw it.
    first.reset();
    third.reset();
    EXPECT_FALSE(queue->empty());
    EXPECT_EQ(run_next(), 4);
    EXPECT_TRUE(replies.replies().empty());
}

TEST_F(Method_call_queue_test, WithdrawnSlotsAreReused)
{
    // Thirty calls pass through ten slots. If a withdrawal failed to free its slot, the second
    // round would already get a null handle.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::shared_ptr<nx::com::runtime::Method_call>> calls;
        for (int i = 0; i < 10; ++i) {
            calls.push_back(enqueue());
            ASSERT_NE(calls.back(), nullptr);
        }
        calls.clear();
        EXPECT_TRUE(queue->empty());
    }
    EXPECT_TRUE(replies.replies().empty());
}

// Call ids run 1, 2, ..., 65535, then 1 again. By then the new call with id 1
// sits in another slot than the first one did: releasing the first call's
// long-stale handle must not withdraw it.
TEST_F(Method_call_queue_test, CallIdsSkipZeroWhenWrappingAndStaleReleasesHitNothing)
{
    // 65536 calls: leave their debug records unbuilt.
    ara::log::InitLogging("TEST", "skeleton tests", ara::log::LogLevel::kInfo, static_cast<ara::log::LogMode>(0));
    auto stale = enqueue();
    std::vector<std::uint16_t> ids{run_next()};
    // The first call had id 1, so these 65534 calls take ids 2 to 65535: i = 0 gives 2 and i =
    // 65533 gives 65535. The call after the loop then gets 1, not 0.
    for (unsigned i = 0; i < 65534; ++i) {
        // Held until the call has run; as a temporary it would be withdrawn before run_next could
        // take it.
        auto call = enqueue();
        const std::uint16_t id = run_next();
        if (i == 0 || i == 65533) {
            ids.push_back(id);
        }
    }
    auto reused = enqueue();
    stale.reset();
    EXPECT_FALSE(queue->empty());
    ids.push_back(run_next());
    EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 2, 65535, 1}));
}

TEST_F(Method_call_queue_test, ClearHandsOverWaitingCallsOldestFirst)
{
    auto a = enqueue(0, "a");
    auto b = enqueue(0, "b");
    auto c = enqueue(0, "c");
    std::vector<std::uint16_t> cleared;
    queue->clear([&](Method_call_queue::Slot& slot) {
        cleared.push_back(std::get<1>(slot));
        // The action does the answering here: element 1 of a slot is the call id and element 2 the
        // reply. The ten-slot queue only passes the slots on.
        std::get<2>(slot)(255, Serialized_payload{});
    });
    EXPECT_EQ(cleared, (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_TRUE(queue->empty());
    EXPECT_TRUE(ran.empty());
    ASSERT_EQ(replies.replies().size(), 3u);
    EXPECT_EQ(replies.replies()[0].tag, "a");
    EXPECT_EQ(replies.replies()[2].tag, "c");

    // Their handles are stale now; the freed slots take new calls.
    a.reset();
    for (int i = 0; i < 10; ++i) {
        EXPECT_NE(enqueue(), nullptr);
    }
}

// Slots are taken and given back in many rounds, withdrawn in the middle and
// at both ends: the calls that wait still run in arrival order, and the queue
// keeps its full capacity.
TEST_F(Method_call_queue_test, WaitingCallsKeepArrivalOrderAcrossWithdrawalsAndReuse)
{
    std::vector<std::uint16_t> expected;
    // Predicts the ids: ten accepted calls a round, so the second round starts at 11. An id spent
    // on the refused call would shift every later comparison.
    std::uint16_t next_id = 1;
    for (int round = 0; round < 7; ++round) {
        std::vector<std::shared_ptr<nx::com::runtime::Method_call>> calls;
        std::vector<std::uint16_t> ids;
        for (std::size_t i = 0; i < Method_call_queue::capacity; ++i) {
            calls.push_back(enqueue());
            ASSERT_NE(calls.back(), nullptr);
            ids.push_back(next_id++);
        }
        // Full: the next one is refused and takes no call id.
        EXPECT_EQ(enqueue(), nullptr);
        // Takes out the first, a middle and the last call, which leaves seven to run in their old
        // order.
        for (const std::size_t withdrawn : {std::size_t{0}, std::size_t{4}, std::size_t{9}}) {
            calls[withdrawn].reset();
        }
        ran.clear();
        while (!queue->empty()) {
            run_next();
        }
        EXPECT_EQ(ran, (std::vector<std::uint16_t>{ids[1], ids[2], ids[3], ids[5], ids[6], ids[7], ids[8]}));
    }
}

TEST_F(Method_call_queue_test, ClearWithEmptyActionThrowsOnlyWhenCallsWait)
{
    // With nothing waiting the empty action is not invoked, so it cannot throw; one waiting call
    // is enough to make it throw.
    EXPECT_NO_THROW(queue->clear({}));
    auto call = enqueue();
    EXPECT_THROW(queue->clear({}), std::bad_function_call);
}

TEST_F(Method_call_queue_test, NextCallOfAnEmptyQueueHasNoHandler)
{
    const auto slot = queue->get_next_method_call();
    EXPECT_FALSE(std::get<0>(slot));
    // Call ids skip 0 when they wrap, so 0 cannot be mistaken for a real call.
    EXPECT_EQ(std::get<1>(slot), 0);
}

TEST_F(Method_call_queue_test, ReleaseAfterTheQueueIsGoneIsHarmless)
{
    auto call = enqueue();
    // The queue goes first on purpose: the handle released next must cope with a queue that no
    // longer exists.
    queue.reset();
    call.reset();
    EXPECT_TRUE(replies.replies().empty());
}

} // namespace
} // namespace oz::com::cpp_binding::skeleton
