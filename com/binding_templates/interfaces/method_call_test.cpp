// Typed method calls between a generated proxy and skeleton of one process,
// through the real runtime in stub mode.

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "oz/com/exceptions.h"
#include "oz/dm/diagnosticconversation/DiagnosticConversation.h"
#include "oz/dm/genericuds/GenericUDSService.h"
#include "oz/dm/servicevalidation/ServiceValidation.h"
#include "test_support.h"

namespace oz::com::binding_test {
namespace {

using oz::com::cpp_binding::Method_call_processing_mode;
using oz::dm::genericuds::GenericUDSService;
using oz::dm::genericuds::proxy::GenericUDSServiceProxy;
using Bytes = std::vector<std::uint8_t>;
using Meta = std::map<std::string, std::string>;

// Answers HandleMessage by what the request's service id asks for:
// 0x10 echo, 0x11 application error, 0x12 throw, 0x13 failed future with a
// plain exception, 0x14 completes later from another thread.
class Uds_service final : public oz::dm::genericuds::skeleton::GenericUDSServiceSkeleton {
public:
    using GenericUDSServiceSkeleton::GenericUDSServiceSkeleton;

    // A std::thread destroyed while still joinable ends the process, so each late thread is joined
    // here. The threads do not take the mutex themselves, so joining them while holding it cannot
    // block.
    ~Uds_service() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& thread : m_late) {
            thread.join();
        }
    }

    nx::com::Future<void> Cancel(const Meta& meta) override
    {
        last_meta = meta;
        ++cancels;
        return ready_future();
    }

    // Chooses the kind of outcome by sid and leaves the meta information unused. Each sid without
    // a case of its own, 0x10 among them, gets the echo.
    nx::com::Future<GenericUDSService::HandleMessage::Output> HandleMessage(const std::uint8_t& sid,
                                                                            const Bytes& request, const Meta&) override
    {
        using Output = GenericUDSService::HandleMessage::Output;
        // Recorded before the switch, so it is set even when the handler goes on to throw.
        handler_thread = std::this_thread::get_id();
        switch (sid) {
        case 0x11:
            return failed_future<Output>(std::make_exception_ptr(
                GenericUDSService::UDSServiceFailed(oz::dm::types::UDSResponseCodeType::kRequestOutOfRange)));
        case 0x12:
            // Leaves the handler before there is a future at all, unlike 0x13, where the handler
            // returns normally and its future carries the failure.
            throw std::runtime_error("handler failure");
        case 0x13:
            return failed_future<Output>(std::make_exception_ptr(std::runtime_error("future failure")));
        case 0x14: {
            // Shared with the thread's lambda, because the promise has to live on after this
            // handler has returned.
            auto promise = std::make_shared<nx::com::Promise<Output>>();
            auto future = promise->get_future();
            // Guards m_late against other late calls and against the destructor, which walks the
            // same list.
            std::lock_guard<std::mutex> lock(m_mutex);
            // The capture copies request. The parameter is a reference and need not be valid any
            // more when the thread wakes up.
            m_late.emplace_back([promise, request] {
                // Gives the handler time to return first, so that the value as a rule arrives when
                // the runtime already holds an unfinished future.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                promise->set_value(Output{request});
            });
            return future;
        }
        default: {
            // The answer is sid + 0x40 followed by the request: 0x22 with {0xF1, 0x90} gives
            // {0x62, 0xF1, 0x90}. The sum is an int, so the braces need the cast; from sid 0xC0 on
            // it wraps around to 0.
            Bytes response{static_cast<std::uint8_t>(sid + 0x40)};
            response.insert(response.end(), request.begin(), request.end());
            return ready_future(Output{response});
        }
        }
    }

    std::atomic<int> cancels{0};
    // Not protected by a lock: a test may read it only once the call that wrote it has been
    // answered.
    Meta last_meta;
    // Atomic because the handler may write it on a runtime thread while the test reads it on its
    // own.
    std::atomic<std::thread::id> handler_thread{};

private:
    std::mutex m_mutex;
    std::vector<std::thread> m_late;
};

class Method_call_test : public Stub_runtime_test {};

// Takes WithParamInterface, not TestWithParam: the gtest base class already comes in through
// Stub_runtime_test, and a second one would be ambiguous.
class Processing_mode_test :
    public Stub_runtime_test,
    public ::testing::WithParamInterface<Method_call_processing_mode> {};

TEST_P(Processing_mode_test, typed_call_is_answered_with_the_decoded_output)
{
    Uds_service service("uds", GetParam());
    service.OfferService();
    auto handle = find_one<GenericUDSServiceProxy>("uds");
    ASSERT_TRUE(handle.get_handle());
    GenericUDSServiceProxy proxy(handle);

    auto answer = proxy.HandleMessage(0x22, Bytes{0xF1, 0x90}, Meta{{"DoIPRemoteIP", "10.0.0.1"}});
    // Counts each value other than the two event modes as polling, the 7 of the parameter list
    // included.
    const bool polled = GetParam() != Method_call_processing_mode::event &&
        GetParam() != Method_call_processing_mode::event_single_thread;
    if (polled) {
        // Polling: the call waits until the application asks for it.
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        // Polls repeatedly, since the request may not have reached the skeleton in the first
        // round. The wait of zero milliseconds only asks for the state and does not block.
        ASSERT_TRUE(eventually([&] {
            (void)service.impl().dispatcher->process_next_method_call();
            return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        }));
        // In polling mode the handler runs inside process_next_method_call, hence on the test's
        // own thread.
        EXPECT_EQ(service.handler_thread.load(), std::this_thread::get_id());
    }
    ASSERT_TRUE(ready(answer));
    EXPECT_EQ(answer.get().response_data, (Bytes{0x62, 0xF1, 0x90}));
    service.StopOfferService();
}

// The last value is a cast 7, and the test expects it to behave like poll: nothing is answered
// until the application asks.
INSTANTIATE_TEST_SUITE_P(Modes, Processing_mode_test,
                         ::testing::Values(Method_call_processing_mode::poll, Method_call_processing_mode::event,
                                           Method_call_processing_mode::event_single_thread,
                                           static_cast<Method_call_processing_mode>(7)),
                         [](const ::testing::TestParamInfo<Method_call_processing_mode>& info) {
                             // Uses the number because gtest allows only letters, digits and
                             // underscores in such names, and each name must be unique.
                             return "mode_" + std::to_string(static_cast<int>(info.param));
                         });

TEST_F(Method_call_test, application_error_reaches_the_caller_as_its_own_class)
{
    Uds_service service("uds", Method_call_processing_mode::event);
    service.OfferService();
    GenericUDSServiceProxy proxy(find_one<GenericUDSServiceProxy>("uds"));

    auto answer = proxy.HandleMessage(0x11, {}, {});
    ASSERT_TRUE(ready(answer));
    // Catches the declared class itself. Had the error arrived as a general transport error, it
    // would pass this handler by and fail the test.
    try {
        answer.get();
        FAIL() << "the call should fail";
    } catch (const GenericUDSService::UDSServiceFailed& error) {
        EXPECT_EQ(error.response_code, oz::dm::types::UDSResponseCodeType::kRequestOutOfRange);
        EXPECT_EQ(error.error_code(), 2);
    }
    service.StopOfferService();
}

TEST_F(Method_call_test, handler_failures_are_answered_with_a_transport_error)
{
    Uds_service service("uds", Method_call_processing_mode::event_single_thread);
    service.OfferService();
    GenericUDSServiceProxy proxy(find_one<GenericUDSServiceProxy>("uds"));

    // A throwing handler and a plain failure of its future: the caller gets
    // an answer either way, and the provider keeps serving.
    for (std::uint8_t sid : {0x12, 0x13}) {
        // The cast makes the trace show a number; a std::uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(sid));
        auto answer = proxy.HandleMessage(sid, {}, {});
        ASSERT_TRUE(ready(answer));
        try {
            answer.get();
            FAIL() << "the call should fail";
        } catch (const oz::com::Transport_exception& error) {
            // Both kinds of failure give the same code, so the caller cannot tell a throwing
            // handler from a failed future.
            EXPECT_EQ(error.code(), 0x8A);
        }
    }
    EXPECT_GE(capture.count("\"Method_call_request_exception\""), 1u);
    // Sent on the same proxy after both failures: 0x22 with {1} has to come back as {0x62, 1}.
    auto after = proxy.HandleMessage(0x22, {1}, {});
    ASSERT_TRUE(ready(after));
    EXPECT_EQ(after.get().response_data, (Bytes{0x62, 1}));
    service.StopOfferService();
}

// Cancel takes no arguments here, unlike the methods of the other interface, so this checks the
// same conversion of an exception for an empty argument list.
TEST_F(Method_call_test, handler_without_arguments_that_throws_is_answered_too)
{
    struct Throwing final : oz::dm::diagnosticconversation::skeleton::DiagnosticConversationSkeleton {
        using DiagnosticConversationSkeleton::DiagnosticConversationSkeleton;
        nx::com::Future<void> Cancel() override { throw std::logic_error("no cancel"); }
    };
    using oz::dm::diagnosticconversation::proxy::DiagnosticConversationProxy;
    Throwing service("conv", Method_call_processing_mode::event);
    // Both fields get a value before the offer, so that a consumer finds them set as soon as it
    // can connect. Keep this order.
    service.Identifier.Update({0, 1, 2});
    service.Status.Update({true, "1", "0"});
    service.OfferService();
    DiagnosticConversationProxy proxy(find_one<DiagnosticConversationProxy>("conv"));

    auto answer = proxy.Cancel();
    ASSERT_TRUE(ready(answer));
    EXPECT_THROW(answer.get(), oz::com::Transport_exception);
    service.StopOfferService();
}

TEST_F(Method_call_test, handler_completing_later_still_replies_after_the_caller_let_go)
{
    Uds_service service("uds", Method_call_processing_mode::event);
    service.OfferService();
    GenericUDSServiceProxy proxy(find_one<GenericUDSServiceProxy>("uds"));

    auto answer = proxy.HandleMessage(0x14, Bytes{9}, {});
    // The value is set by the late thread, so readiness here means that the reply was sent without
    // the handler still being on the stack.
    ASSERT_TRUE(ready(answer));
    EXPECT_EQ(answer.get().response_data, Bytes{9});

    // A caller that drops its future: the skeleton still answers and keeps
    // serving afterwards.
    (void)proxy.HandleMessage(0x14, Bytes{8}, {});
    // Does not wait for the dropped call, whose thread may still be sleeping. Uds_service's
    // destructor joins that thread at the end of the test.
    auto next = proxy.HandleMessage(0x20, {}, {});
    ASSERT_TRUE(ready(next));
    EXPECT_EQ(next.get().response_data, Bytes{0x60});
    service.StopOfferService();
}

TEST_F(Method_call_test, void_method_with_meta_information_arrives_decoded)
{
    Uds_service service("uds", Method_call_processing_mode::event);
    service.OfferService();
    GenericUDSServiceProxy proxy(find_one<GenericUDSServiceProxy>("uds"));

    // The second entry has an empty value, which must arrive as an entry and not be dropped on the
    // way.
    auto done = proxy.Cancel(Meta{{"a", "1"}, {"bb", ""}});
    ASSERT_TRUE(ready(done));
    // Has to come before the checks below: the answer is what guarantees that the handler has
    // finished writing last_meta.
    done.get();
    EXPECT_EQ(service.cancels.load(), 1);
    EXPECT_EQ(service.last_meta, (Meta{{"a", "1"}, {"bb", ""}}));
    service.StopOfferService();
}

TEST_F(Method_call_test, calls_fail_at_once_while_the_instance_is_gone_and_work_when_it_returns)
{
    Uds_service service("uds", Method_call_processing_mode::event);
    service.OfferService();
    // Created while the instance is offered and then used through the withdrawal and the new
    // offer, without a second search.
    GenericUDSServiceProxy proxy(find_one<GenericUDSServiceProxy>("uds"));
    service.StopOfferService();

    // Retries because the proxy may learn of the withdrawal only a little later. The exception
    // comes out of the call itself, not out of the future it would return.
    ASSERT_TRUE(eventually([&] {
        try {
            (void)proxy.Cancel({});
            return false;
        } catch (const oz::com::Service_not_available_exception& error) {
            EXPECT_STREQ(error.what(), "Service not available exception");
            return true;
        }
    }));
    // The same skeleton object is offered a second time, and the existing proxy has to find its
    // way back to it.
    service.OfferService();
    ASSERT_TRUE(eventually([&] {
        try {
            auto done = proxy.Cancel({});
            return ready(done);
        } catch (const oz::com::Service_not_available_exception&) {
            return false;
        }
    }));
    service.StopOfferService();
}

TEST_F(Method_call_test, polled_calls_left_at_stop_are_reported_as_service_not_available)
{
    Uds_service service("uds", Method_call_processing_mode::poll);
    service.OfferService();
    GenericUDSServiceProxy proxy(find_one<GenericUDSServiceProxy>("uds"));

    // Nobody polls in this test, so the request stays queued until the offer ends.
    auto waiting = proxy.HandleMessage(0x22, {}, {});
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    service.StopOfferService();
    ASSERT_TRUE(ready(waiting));
    // Here the exception arrives through the future, as the call had already been accepted; a call
    // made after the withdrawal throws at once.
    EXPECT_THROW(waiting.get(), oz::com::Service_not_available_exception);
}

TEST_F(Method_call_test, skeleton_destroyed_while_offered_leaves_no_call_behind)
{
    // Held by pointer so that the skeleton can be destroyed in the middle of the test while the
    // proxy lives on.
    auto service = std::make_unique<Uds_service>("uds", Method_call_processing_mode::event);
    service->OfferService();
    GenericUDSServiceProxy proxy(find_one<GenericUDSServiceProxy>("uds"));
    // Shows that the connection worked before, so that the failures further down come from the
    // destruction.
    auto before = proxy.HandleMessage(0x20, {}, {});
    ASSERT_TRUE(ready(before));

    service.reset();
    // Whatever reaches the gone instance now fails instead of running freed code.
    ASSERT_TRUE(eventually([&] {
        // Covers both ways to fail: the call may throw at once, or its future may carry the
        // exception. No answer in time, or a normal answer, counts as not yet and is tried again.
        try {
            auto late = proxy.HandleMessage(0x20, {}, {});
            if (!ready(late)) {
                return false;
            }
            late.get();
            return false;
        } catch (const oz::com::Infrastructure_exception&) {
            return true;
        }
    }));
}

TEST_F(Method_call_test, trace_lines_of_a_call_carry_typed_arguments)
{
    using oz::dm::servicevalidation::ServiceValidation;
    struct Validation final : oz::dm::servicevalidation::skeleton::ServiceValidationSkeleton {
        using ServiceValidationSkeleton::ServiceValidationSkeleton;
        nx::com::Future<void> Confirmation(const oz::dm::types::ConfirmationStatusType&, const Meta&) override
        {
            return ready_future();
        }
        nx::com::Future<void> Validate(const Bytes& request, const Meta&) override
        {
            // An empty request is refused with the declared error, which gives the trace a failed
            // call next to the answered Confirmation.
            if (request.empty()) {
                return failed_future<void>(std::make_exception_ptr(
                    ServiceValidation::UDSServiceFailed(oz::dm::types::UDSResponseCodeType::kConditionsNotCorrect)));
            }
            return ready_future();
        }
    };
    using oz::dm::servicevalidation::proxy::ServiceValidationProxy;
    Validation service("val", Method_call_processing_mode::event);
    service.OfferService();
    ServiceValidationProxy proxy(find_one<ServiceValidationProxy>("val"));

    // Passes a bare number as the enum so that the trace can be checked for it: the record has to
    // show 1_enum as 7 and the map as k with v.
    auto confirmed = proxy.Confirmation(static_cast<oz::dm::types::ConfirmationStatusType>(7), Meta{{"k", "v"}});
    ASSERT_TRUE(ready(confirmed));
    confirmed.get();
    auto refused = proxy.Validate({}, {});
    ASSERT_TRUE(ready(refused));
    EXPECT_THROW(refused.get(), ServiceValidation::UDSServiceFailed);

    // Compares the record as a whole, names and order of its keys included, so a change in the log
    // format shows up here.
    EXPECT_EQ(capture.count("{\"1_incident\":{\"1_id\":\"Service_skeleton_constructed\",\"2_service_id\":{\"1_id\":"
                            "\"Service_id\",\"string\":\"oz::dm::servicevalidation::ServiceValidation\"},"
                            "\"3_instance_id\":{\"1_id\":\"Instance_id\",\"2_string\":\"val\"},"
                            "\"4_struct4bytes\":\"1\",\"5_utf8simple\":\"1\"}}"),
              1u);
    EXPECT_EQ(capture.count("\"Offer_service\""), 1u);
    EXPECT_EQ(capture.count("\"Service_proxy_constructed\""), 1u);
    const auto sent = capture.containing("\"Method_call_request_tx\"");
    // Must stop the test when nothing was captured, because front() on an empty list is undefined.
    // The first record belongs to Confirmation, the first call made.
    ASSERT_GE(sent.size(), 1u);
    EXPECT_NE(sent.front().text.find("\"2_data\":{\"1_enum\":7,\"2_map\":{\"k\":\"v\"}}"), std::string::npos)
        << sent.front().text;
    EXPECT_NE(sent.front().text.find("\"4_method_id\":0"), std::string::npos);
    EXPECT_EQ(sent.front().level, ara::log::LogLevel::kDebug);
    // The answered Confirmation's record; the refused Validate writes one of its own.
    EXPECT_TRUE(capture.wait_for("\"4_method_id\":0,\"5_error_code\":0}"));
    // Waits for the record instead of counting at once, since the provider may write it after the
    // caller already has its answer.
    EXPECT_TRUE(capture.wait_for("\"Exception: ServiceValidation::UDSServiceFailed::2\""));
    service.StopOfferService();
}

} // namespace
} // namespace oz::com::binding_test
