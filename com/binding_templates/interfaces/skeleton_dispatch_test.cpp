// The provider's method path and its events, driven through the skeleton's
// own dispatcher in polling mode, so each call runs on the test's thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "oz/com/exceptions.h"
#include "oz/dm/dem/DTCInformation.h"
#include "oz/dm/dem/DiagnosticEventMemory.h"
#include "oz/dm/diagnosticconversation/DiagnosticConversation.h"
#include "test_support.h"

namespace oz::com::binding_test {
namespace {

using oz::com::cpp_binding::Method_call_processing_mode;
using oz::dm::dem::DiagnosticEventMemory;
using Bytes = std::vector<std::uint8_t>;

// Provider whose Clear succeeds for every value but 0xFFFFFF, so that one handler serves both the
// success and the application error path.
struct Event_memory final : oz::dm::dem::skeleton::DiagnosticEventMemorySkeleton {
    using DiagnosticEventMemorySkeleton::DiagnosticEventMemorySkeleton;
    nx::com::Future<void> Clear(const std::uint32_t& dtc) override
    {
        // Noted before the decision, so refused calls are in the list as well; a call missing from
        // it never reached the handler.
        cleared.push_back(dtc);
        if (dtc == 0xFFFFFF) {
            // The error is carried by the returned future and not thrown. Its reason 5 is the one
            // payload byte of the reply.
            return failed_future<void>(
                std::make_exception_ptr(DiagnosticEventMemory::ClearFailedReason(std::uint8_t{5})));
        }
        return ready_future();
    }
    std::vector<std::uint32_t> cleared;
};

struct Reply_record {
    // Empty until the reply function runs, which tells a missing reply from one with code 0 and no
    // bytes. A second reply would replace the first.
    std::optional<std::pair<std::uint8_t, Bytes>> reply;

    // The returned function points to this record, so the record must neither move nor go while
    // the dispatcher can still call it.
    oz::com::cpp_binding::skeleton::Method_dispatcher::Reply function()
    {
        return [this](std::uint8_t code, nx::com::runtime::Serialized_payload payload) {
            // Copies the bytes out of the view, so the record stays valid after the payload is
            // released.
            reply.emplace(code, Bytes(payload.payload.begin, payload.payload.end));
        };
    }
};

nx::com::runtime::Serialized_payload payload_of(Bytes bytes)
{
    return {0, nx::com::runtime::Payload_view(std::make_shared<Bytes>(std::move(bytes)))};
}

class Skeleton_dispatch_test : public Stub_runtime_test {
protected:
    // Queues one call and runs it here.
    template <typename S>
    static void call(S& skeleton, std::uint16_t method_id, Bytes request,
                     oz::com::cpp_binding::skeleton::Method_dispatcher::Reply reply)
    {
        auto& dispatcher = *skeleton.impl().dispatcher;
        // The call stays queued only while its handle is held.
        const auto handle = dispatcher.handle_method_call(method_id, payload_of(std::move(request)), std::move(reply));
        // A failure here only leaves this helper and the test goes on, which is why the tests
        // check for the reply themselves before they read it.
        ASSERT_TRUE(handle);
        // Runs the queued call on this thread, so the handler has finished when call() returns.
        dispatcher.process_next_method_call_sync();
    }
};

TEST_F(Skeleton_dispatch_test, arguments_and_application_errors_travel_with_the_reply)
{
    Event_memory memory("mem", Method_call_processing_mode::poll);
    // The field gets its value before the offer, because ara::com expects a field of an offered
    // service to have one.
    memory.NumberOfStoredEventEntries.Update(0);
    memory.OfferService();

    Reply_record ok;
    // The argument is four bytes with the highest first, so 00 12 34 56 arrives as 0x123456. A
    // void result is answered with code 0 and no bytes.
    call(memory, DiagnosticEventMemory::Clear::id, {0x00, 0x12, 0x34, 0x56}, ok.function());
    ASSERT_TRUE(ok.reply);
    EXPECT_EQ(*ok.reply, (std::pair<std::uint8_t, Bytes>{0, {}}));
    EXPECT_EQ(memory.cleared, std::vector<std::uint32_t>{0x123456});

    Reply_record refused;
    // Reads as 0xFFFFFF, the value that the handler refuses: the reply has the error's code 2 and
    // its reason 5 as payload.
    call(memory, DiagnosticEventMemory::Clear::id, {0x00, 0xFF, 0xFF, 0xFF}, refused.function());
    ASSERT_TRUE(refused.reply);
    EXPECT_EQ(*refused.reply, (std::pair<std::uint8_t, Bytes>{2, {5}}));

    Reply_record unreadable;
    // No bytes to read the argument from, so the handler is not run and the list stays at two
    // entries. The reply code 128 is 0x80, which a proxy reports as transport code 0x8A.
    call(memory, DiagnosticEventMemory::Clear::id, {}, unreadable.function());
    ASSERT_TRUE(unreadable.reply);
    EXPECT_EQ(*unreadable.reply, (std::pair<std::uint8_t, Bytes>{128, {}}));
    EXPECT_EQ(memory.cleared.size(), 2u);
    EXPECT_GE(capture.count("Read beyond the end of the data buffer"), 1u);
    memory.StopOfferService();
}

TEST_F(Skeleton_dispatch_test, call_without_reply_function_never_reaches_the_handler)
{
    Event_memory memory("mem", Method_call_processing_mode::poll);
    memory.NumberOfStoredEventEntries.Update(0);
    memory.OfferService();
    // The request itself is readable and call() still gets a handle, so the empty reply function
    // is the only reason for the handler not to run.
    call(memory, DiagnosticEventMemory::Clear::id, {0, 0, 0, 1}, {});
    EXPECT_TRUE(memory.cleared.empty());
    const auto records = capture.containing("\"Method_call_request_err\"");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records.front().text.find("\"5_error_code\":10"), std::string::npos);
    memory.StopOfferService();
}

TEST_F(Skeleton_dispatch_test, ready_result_is_replied_before_the_call_returns)
{
    struct Conversation final : oz::dm::diagnosticconversation::skeleton::DiagnosticConversationSkeleton {
        using DiagnosticConversationSkeleton::DiagnosticConversationSkeleton;
        nx::com::Future<void> Cancel() override { return ready_future(); }
    };
    Conversation conversation("conv", Method_call_processing_mode::poll);
    // Both fields are filled before the offer; the Get call further down reads this identifier
    // back.
    conversation.Identifier.Update({5, 0x0E80, 0x1001});
    conversation.Status.Update({true, "1", "0"});
    conversation.OfferService();

    Reply_record cancel;
    call(conversation, oz::dm::diagnosticconversation::DiagnosticConversation::Cancel::id, {}, cancel.function());
    ASSERT_TRUE(cancel.reply);
    EXPECT_EQ(*cancel.reply, (std::pair<std::uint8_t, Bytes>{0, {}}));

    // A structure value keeps its length field.
    Reply_record identifier;
    // Reading a field takes the same method path under the id of its Get. No handler is written
    // for it here, as the value comes from the last Update.
    call(conversation, oz::dm::diagnosticconversation::DiagnosticConversation::Identifier::Get::id, {},
         identifier.function());
    ASSERT_TRUE(identifier.reply);
    // The length 5 counts what follows it: one byte 5, then 0x0E80 and 0x1001 with two bytes each,
    // highest first.
    EXPECT_EQ(*identifier.reply, (std::pair<std::uint8_t, Bytes>{0, {0, 0, 0, 5, 5, 0x0E, 0x80, 0x10, 0x01}}));
    conversation.StopOfferService();
}

TEST_F(Skeleton_dispatch_test, updates_go_out_only_for_negotiated_types)
{
    Event_memory memory("mem", Method_call_processing_mode::poll);
    memory.NumberOfStoredEventEntries.Update(1);
    memory.OfferService();
    auto& notifier = *memory.NumberOfStoredEventEntries.impl().notifier();
    // With nothing negotiated the list is not empty but holds this one marker value.
    EXPECT_EQ(notifier.serialization_types(), std::vector<std::uint32_t>{0xFFFFFFFF});

    memory.NumberOfStoredEventEntries.Update(2);
    // The closing quote in the search text keeps the unicast record, whose name begins the same,
    // out of this count.
    EXPECT_EQ(capture.count("\"Event_update_tx\""), 0u);

    // Type 0 makes updates go out. The marker next to it adds no record, as the two updates below
    // give two records and not four.
    notifier.set_serialization_types({0, 0xFFFFFFFF});
    memory.NumberOfStoredEventEntries.Update(2);
    // The same value again, which is sent again: an update is not dropped for being unchanged.
    memory.NumberOfStoredEventEntries.Update(2);
    const auto sent = capture.containing("\"Event_update_tx\"");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.front().text, R"({"1_incident":{"1_id":"Event_update_tx","2_Event_id":0},"2_data":{"1_uint32":2}})");

    // Sends the current value once more without a new Update, under a record name of its own.
    notifier.request_update();
    EXPECT_EQ(capture.count("\"Event_update_tx_unicast\""), 1u);

    // A new offer starts without a negotiated type again.
    memory.StopOfferService();
    // The stop itself resets the list, so this shows before any new offer.
    EXPECT_EQ(notifier.serialization_types(), std::vector<std::uint32_t>{0xFFFFFFFF});
}

TEST_F(Skeleton_dispatch_test, plain_event_has_no_current_value_to_give)
{
    struct Dtc final : oz::dm::dem::skeleton::DTCInformationSkeleton {
        using DTCInformationSkeleton::DTCInformationSkeleton;
        nx::com::Future<oz::dm::dem::DTCInformation::GetCurrentStatus::Output>
        GetCurrentStatus(const std::uint32_t&) override
        {
            return ready_future(oz::dm::dem::DTCInformation::GetCurrentStatus::Output{});
        }
    };
    Dtc dtc("dtc", Method_call_processing_mode::poll);
    // An event keeps no last value as a field does, so the request can only be logged as an error.
    // The service need not be offered for this.
    dtc.DTCStatusChanged.impl().request_update();
    const auto records = capture.containing("\"Event_request_update_err\"");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records.front().text.find("\"4_event_id\":0"), std::string::npos);
    EXPECT_EQ(records.front().context_id, "CMCP");
}

TEST_F(Skeleton_dispatch_test, unusable_instance_id_is_traced_and_refused)
{
    // The exception leaves the constructor, so no skeleton exists afterwards and the log record is
    // the only trace of the refused id.
    EXPECT_THROW(Event_memory("*", Method_call_processing_mode::event), oz::com::Invalid_argument_exception);
    const auto records = capture.containing("\"Service_instantiation_error\"");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().level, ara::log::LogLevel::kFatal);
    EXPECT_EQ(records.front().context_id, "CMAC");
    EXPECT_NE(records.front().text.find(R"("2_instance_id":{"1_id":"Instance_id","2_string":"*"})"), std::string::npos)
        << records.front().text;
}

} // namespace
} // namespace oz::com::binding_test
