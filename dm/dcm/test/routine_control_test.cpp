/*
 * Drives the RoutineControl handler (0x31) with a fake routine in place of a plug-in and checks
 * which requests reach it, with which bytes, and what the tester is sent. The fixture builds the
 * service table, the record lengths and the extension manager, and the handler works on them by
 * reference, so tests can change them afterwards. The later tests are about cancelling: the
 * routine's start blocks on one thread until it is cancelled or released, while the test thread
 * cancels or sends a second request. Promises and gates fix the order of these steps, so the
 * outcomes do not depend on how the threads are scheduled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "dcm/service_handler/routine_control/service_handler_0x31_routine_control_external.h"
#include "dcm/test/fake_conversation.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"

namespace oz::dm::dcm::service_handler {
namespace {

using testing::Fake_conversation;
using Bytes = std::vector<std::uint8_t>;

// A routine that answers what a case sets; `block` makes start wait until
// cancelled, as the plug-ins' objects do.
struct Routine final : foundation::extension::Extension_routine_control {
    void start_find_service(const std::string&) override {}
    void stop() override {}
    std::uint8_t start(Bytes& request, const Meta_info&, Bytes& response) override
    {
        // Keeps the bytes as the routine got them, so a test can see what the handler passed on
        // and whether it called at all.
        calls.push_back({0x01, request});
        if (block) {
            // A promise can be set only once and throws the second time, so block allows one start
            // per Routine; a test that needs another blocked start makes a new Fixture.
            started.set_value();
            while (!cancelled && !released) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // released wins over cancelled: with both set, the routine still gives its full
            // answer.
            if (!released) {
                return code; // cancelled: no result
            }
        }
        response = answer;
        return code;
    }
    std::uint8_t stop(Bytes& request, const Meta_info&, Bytes& response) override
    {
        calls.push_back({0x02, request});
        response = answer;
        return code;
    }
    std::uint8_t request_results(Bytes& request, const Meta_info&, Bytes& response) override
    {
        calls.push_back({0x03, request});
        response = answer;
        return code;
    }
    // Sets a flag that nothing resets and that names no caller: whichever start is blocked will
    // end. That is why the handler has to know whose call is running before it passes a cancel on.
    bool cancel(const Meta_info&) override
    {
        cancelled = true;
        return true;
    }
    Bytes answer{0xAA};
    std::uint8_t code = 0;
    // Not atomic, unlike the two flags below. Change it only while no start can be reading it,
    // that is, before the thread that will call start is created.
    bool block = false;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> released{false}; // a blocked start answers as usual
    std::promise<void> started;
    std::vector<std::pair<std::uint8_t, Bytes>> calls;
};

// Routines 0x1234 (plug-in loaded) and 0x5678 (none loaded) by RID.
struct Extensions final : foundation::extension::Extension_manager {
    // For 0x5678 both lookups give null. Its table and length entries exist, so the request passes
    // the checks and fails only here, which the tests expect as 0x10.
    foundation::extension::Extension_routine_control* find_extension(std::uint16_t rid) override
    {
        return rid == 0x1234 ? &routine : nullptr;
    }
    std::mutex* find_rid_mutex(std::uint16_t rid) override { return rid == 0x1234 ? &mutex : nullptr; }
    Routine routine;
    // Belongs to the routine, not to a request: a second request for 0x1234 finds it taken while a
    // call runs, and is then refused as busy.
    std::mutex mutex;
};

// lengths, extensions and table are declared before the handler that works on them, so they are
// built before it and destroyed after it. The constructor passes lengths while it is still empty
// and fills it in its body, which works because the handler refers to the map and does not copy
// it.
struct Fixture {
    explicit Fixture(std::optional<std::uint8_t> info = std::nullopt)
        : handler(std::make_unique<acceptance::Acceptance>(nlohmann::json::object(), 0x31), lengths, extensions)
    {
        using services::Rid_config;
        std::map<std::uint16_t, Rid_config> rids;
        // 0x1234: stop supported, results not; 0x5678 allowed in session 3
        // only; 0x9ABC needs level 1; 0x1111 has no length entry.
        rids.emplace(0x1234, Rid_config({}, {}, std::nullopt, true, false, info.has_value(), info.value_or(0)));
        rids.emplace(0x5678, Rid_config({3}, {}, std::nullopt, true, true, false, 0));
        rids.emplace(0x9ABC, Rid_config({}, {1}, std::nullopt, true, true, false, 0));
        rids.emplace(0x1111, Rid_config({}, {}, std::nullopt, true, true, false, 0));
        std::map<std::uint8_t, services::Service_config> services;
        // The service itself is allowed in session 3 only, except for
        // routine 0x5678's own list.
        services.emplace(0x31, services::Service_config({1, 3}, {}, std::nullopt, {}, {}, 0xFFFF, rids));
        table = services::Service_table(std::move(services));
        handler.set_service_table(&table);
        // Start takes 2 to 6 bytes in steps of 16 bits: 2, 4 and 6 fit, 3 and 5 fall between the
        // steps, 0 and 8 lie outside. The fields for stop keep their defaults, with which a stop
        // fits only without a record.
        services::Rid_length_properties start_only;
        start_only.rid = 0x1234;
        start_only.rid_min_length_start = 2;
        start_only.rid_max_length_start = 6;
        start_only.var_type_size_start = 16;
        lengths[0x1234] = start_only;
        // The three groups of 0, 0, 8 allow no record for any of the three subfunctions, so a bare
        // four-byte request has the right length.
        lengths[0x5678] = {0x5678, 0, 0, 8, 0, 0, 8, 0, 0, 8};
        lengths[0x9ABC] = {0x9ABC, 0, 0, 8, 0, 0, 8, 0, 0, 8};
    }
    // Returns nothing: the tests read positive and negative from the conversation, which lets them
    // check that the other list stayed empty.
    void run(Bytes request)
    {
        conversation.request->get_payload() = std::move(request);
        conversation.positive.clear();
        conversation.negative.clear();
        handler.prepare_context(conversation);
        handler.execute(conversation);
        handler.finish_request(conversation);
    }
    nx::testing::Log_capture log;
    std::map<std::uint16_t, services::Rid_length_properties> lengths;
    Extensions extensions;
    services::Service_table table;
    Service_handler_0x31_routine_control_external handler;
    Fake_conversation conversation{{}};
};

// Makes a start request for 0x1234 with that many record bytes of 0x07: start(2) is 0x31 0x01 0x12
// 0x34 0x07 0x07.
Bytes start(std::size_t record)
{
    Bytes request{0x31, 0x01, 0x12, 0x34};
    request.resize(4 + record, 0x07);
    return request;
}

TEST(Routine_control, checks_in_order_and_the_answer_of_the_routine)
{
    struct Case {
        Bytes request;
        Bytes positive; // empty: negative `code`
        Uds_response_code_type code;
    };
    // Each refused request fails one check, and the code tells which: 0x13 for the length, 0x12
    // for the subfunction, 0x31 for a routine that is unknown, has no length entry or is not
    // allowed in the session, and 0x33 for the security level. The start with 0x81 is answered as
    // 0x01, with its top bit removed.
    const std::vector<Case> cases{
        {{0x31, 0x01, 0x12}, {}, 0x13},
        {{0x31, 0x01, 0x99, 0x99}, {}, 0x31},       // not in the table
        {{0x31, 0x01, 0x56, 0x78}, {}, 0x31},       // not in this session
        {{0x31, 0x01, 0x9A, 0xBC}, {}, 0x33},
        {{0x31, 0x03, 0x12, 0x34}, {}, 0x12},       // results not supported
        {{0x31, 0x01, 0x11, 0x11}, {}, 0x31},       // no length entry
        {{0x31, 0x04, 0x12, 0x34}, {}, 0x12},
        {{0x31, 0x02, 0x12, 0x34}, {0x71, 0x02, 0x12, 0x34, 0xAA}, 0}, // stop: no record only
        {{0x31, 0x02, 0x12, 0x34, 0x00}, {}, 0x13},
        {start(2), {0x71, 0x01, 0x12, 0x34, 0xAA}, 0},
        {start(4), {0x71, 0x01, 0x12, 0x34, 0xAA}, 0},
        {start(6), {0x71, 0x01, 0x12, 0x34, 0xAA}, 0},
        {{0x31, 0x81, 0x12, 0x34, 0, 0, 0, 0, 0, 0}, {0x71, 0x01, 0x12, 0x34, 0xAA}, 0},
        {start(3), {}, 0x13},
        {start(5), {}, 0x13},
        {start(0), {}, 0x13},
        {start(8), {}, 0x13},
    };
    Fixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        f.run(c.request);
        if (c.positive.empty()) {
            EXPECT_TRUE(f.conversation.positive.empty());
            EXPECT_EQ(f.conversation.negative, std::vector<Uds_response_code_type>{c.code});
        } else {
            EXPECT_EQ(f.conversation.positive, std::vector<Bytes>{c.positive});
            EXPECT_TRUE(f.conversation.negative.empty());
        }
    }
    // The last request that gets through is the one with 0x81 and six zero bytes; the four after
    // it have wrong lengths. So the last call shows three things: those four never reached the
    // routine, the top bit was removed, and the four header bytes are not part of what the routine
    // gets.
    EXPECT_EQ(f.extensions.routine.calls.back(), (std::pair<std::uint8_t, Bytes>{0x01, Bytes(6, 0)}));

    // A code other than 0 from the routine goes to the tester unchanged; the log prints it in
    // decimal, so 0x22 reads 34.
    f.extensions.routine.code = 0x22;
    f.run(start(2));
    EXPECT_EQ(f.conversation.negative, std::vector<Uds_response_code_type>{0x22});
    EXPECT_TRUE(f.log.contains_text("Service_handler_0x31_routine_control_external: Run failed with NRC 34"));

    // The handler's own checks come before the acceptance: with the service
    // allowed only in session 3, a short request still gets 0x13 and an
    // unknown routine 0x31; a known one gets the acceptance's 0x7F.
    std::map<std::uint8_t, services::Service_config> services;
    services.emplace(0x31, services::Service_config({3}, {}, std::nullopt, {}, {}, 0xFFFF,
                                                    {{0x1234, services::Rid_config({}, {}, std::nullopt, true, false,
                                                                                   false, 0)}}));
    // Assigned into the same member, so the handler, which holds its address, sees the new table
    // at the next request.
    f.table = services::Service_table(std::move(services));
    for (const auto& [request, code] : std::vector<std::pair<Bytes, Uds_response_code_type>>{
             {{0x31, 0x01, 0x12}, 0x13}, {{0x31, 0x01, 0x99, 0x99}, 0x31}, {start(2), 0x7F}}) {
        f.run(request);
        EXPECT_EQ(f.conversation.negative, std::vector<Uds_response_code_type>{code});
    }
}

TEST(Routine_control, routine_info_a_missing_plug_in_and_the_session_of_the_service)
{
    // With an info byte configured, the answer carries it between the routine's number and its
    // data: 0x05, then 0xAA.
    Fixture f(0x05);
    f.run(start(2));
    EXPECT_EQ(f.conversation.positive, (std::vector<Bytes>{{0x71, 0x01, 0x12, 0x34, 0x05, 0xAA}}));

    // Session 3 is the only one that admits 0x5678. In session 1 the answer would be 0x31, as in
    // the table of cases, and the search for the plug-in would not be reached.
    f.conversation.permission.set_session_id(3);
    f.run({0x31, 0x01, 0x56, 0x78});
    EXPECT_EQ(f.conversation.negative, std::vector<Uds_response_code_type>{0x10}) << "no plug-in serves 0x5678";
}

// Items smaller than a byte cannot be left out: only the full record fits.
TEST(Routine_control, a_variable_part_of_items_under_a_byte_admits_only_the_maximum)
{
    // Sizes are in bits, and both of these come to zero whole bytes (7 / 8 is 0), so there is no
    // step that lengths could be measured in.
    for (const std::uint8_t var_type_size : {0, 7}) {
        Fixture f;
        services::Rid_length_properties lengths;
        lengths.rid = 0x1234;
        lengths.rid_min_length_start = 0;
        lengths.rid_max_length_start = 4;
        lengths.var_type_size_start = var_type_size;
        // Replaces the fixture's entry after the handler was built. A new Fixture for each size
        // keeps the two runs apart.
        f.lengths[0x1234] = lengths;
        // Runs from the minimum to one past the maximum. Even a record of 0 bytes, which equals
        // the configured minimum, is refused; only 4 is accepted.
        for (std::size_t record = 0; record <= 5; ++record) {
            SCOPED_TRACE(::testing::Message() << "var_type_size " << int{var_type_size} << ", record " << record);
            f.run(start(record));
            if (record == 4) {
                EXPECT_EQ(f.conversation.positive, (std::vector<Bytes>{{0x71, 0x01, 0x12, 0x34, 0xAA}}));
            } else {
                EXPECT_EQ(f.conversation.negative, std::vector<Uds_response_code_type>{0x13});
            }
        }
    }
}

// A routine that ends with a code after a cancel still has that code sent.
TEST(Routine_control, a_cancelled_routine_that_answers_a_code_has_it_sent)
{
    Fixture f;
    f.extensions.routine.block = true;
    // The code decides the outcome: a cancelled start that returns 0 is answered with nothing, as
    // the next test shows, while 0x22 still goes out.
    f.extensions.routine.code = 0x22;
    auto started = f.extensions.routine.started.get_future();
    f.conversation.request->get_payload() = start(2);
    f.handler.prepare_context(f.conversation);
    std::jthread worker([&] {
        f.handler.execute(f.conversation);
        f.handler.finish_request(f.conversation);
    });
    // Only once start is running is there a call for the cancel to end. The future was taken
    // before the worker started, so the signal cannot be missed.
    started.wait();
    auto done = f.handler.cancel(f.conversation);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    worker.join();
    EXPECT_TRUE(f.conversation.positive.empty());
    EXPECT_EQ(f.conversation.negative, std::vector<Uds_response_code_type>{0x22});
}

TEST(Routine_control, a_busy_routine_refuses_at_once_and_a_cancel_reaches_the_running_call)
{
    Fixture f;
    f.extensions.routine.block = true;
    auto started = f.extensions.routine.started.get_future();
    f.conversation.request->get_payload() = start(2);
    f.handler.prepare_context(f.conversation);
    std::jthread worker([&] {
        f.handler.execute(f.conversation);
        f.handler.finish_request(f.conversation);
    });
    started.wait();

    // A conversation of its own, served on the test thread while the first still occupies the
    // routine. Were the handler to wait for the routine, execute would not return here, since the
    // cancel that frees it comes later.
    Fake_conversation second(start(2), "conversation_1");
    f.handler.prepare_context(second);
    f.handler.execute(second);
    f.handler.finish_request(second);
    EXPECT_EQ(second.negative, std::vector<Uds_response_code_type>{0x10});
    EXPECT_TRUE(f.log.contains(ara::log::LogLevel::kWarn,
                               "Service_handler_0x31_routine_control_external::run: Extension busy processing another "
                               "request!"));

    auto done = f.handler.cancel(f.conversation);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    worker.join();
    EXPECT_TRUE(f.conversation.positive.empty());
    // The routine returned 0 without data after the cancel. That must not be taken for success, so
    // the tester gets neither a positive nor a negative answer.
    EXPECT_TRUE(f.conversation.negative.empty());
    EXPECT_TRUE(f.log.contains_text("Service_handler_0x31_routine_control_external::run: canceled"));

    // A cancel before the routine was named only logs.
    Fake_conversation third(start(2), "conversation_2");
    f.handler.prepare_context(third);
    f.handler.cancel(third);
    EXPECT_TRUE(f.log.contains(ara::log::LogLevel::kWarn,
                               "Service_handler_0x31_routine_control_external::cancel: no context details set"));
}

// The routine's cancel ends whichever call runs on it. A cancel of one
// tester's request that comes while another tester's call runs there (its
// own call had already returned, or it was refused as busy) must not reach
// the routine: that call would end without its result and its tester would
// get a positive response without the routine's data.
TEST(Routine_control, a_cancel_never_ends_the_call_of_another_conversation)
{
    // Both rounds bring about the same situation by different routes: the request to be cancelled
    // is still open, but the call running on the routine belongs to the other conversation.
    for (const bool refused_as_busy : {false, true}) {
        SCOPED_TRACE(refused_as_busy ? "the cancelled request was refused as busy" : "its own call had returned");
        Fixture f;
        auto& routine = f.extensions.routine;
        Fake_conversation& cancelled = f.conversation;
        Fake_conversation other(start(2), "conversation_1");
        nx::testing::Gate answering;
        // Holds the cancelled conversation just as it is being answered. Its request is past any
        // call of its own but not finished, so the cancel still finds it in progress.
        cancelled.on_answer = [&answering] { answering.pass(); };
        auto serve = [&f](Fake_conversation& conversation) {
            conversation.request->get_payload() = start(2);
            f.handler.prepare_context(conversation);
            f.handler.execute(conversation);
            f.handler.finish_request(conversation);
        };
        auto started = routine.started.get_future();
        std::optional<std::jthread> first;
        std::optional<std::jthread> second;
        struct Release {
            Routine& routine;
            nx::testing::Gate& gate;
            ~Release()
            {
                // The other call must return with its data, so it is ended through released;
                // ending it through cancelled would hide the very mistake the test looks for.
                routine.released = true;
                gate.open();
            }
        };
        std::optional<Release> release; // ends both requests before the threads are joined
        // The other conversation takes the routine first and blocks in it. Only after started has
        // fired may the first one be sent, or it could get the routine itself instead of being
        // refused.
        if (refused_as_busy) {
            routine.block = true;
            second.emplace([&] { serve(other); });
            release.emplace(routine, answering);
            ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            first.emplace([&] { serve(cancelled); });
        } else {
            first.emplace([&] { serve(cancelled); });
            release.emplace(routine, answering);
            ASSERT_TRUE(answering.wait_held());
            // The first call ran with block off and has returned, since its conversation is
            // already held at its answer. Setting block now affects only the second start and does
            // not race with the first.
            routine.block = true;
            second.emplace([&] { serve(other); });
            ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        }
        // Needed for the busy case, where the first thread may not have got as far as its refusal
        // yet. In the other case it is already held.
        ASSERT_TRUE(answering.wait_held());
        auto done = f.handler.cancel(cancelled);
        // Checked before the release, while the other call is still blocked in the routine and a
        // cancel passed on by mistake would have ended it.
        EXPECT_FALSE(routine.cancelled) << "the cancel reached the other conversation's call";
        // Runs the destructor of Release now, which lets both requests finish; without it the
        // joins below would wait forever.
        release.reset();
        first->join();
        second->join();
        EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // The data byte 0xAA is the proof: a call ended early would have left the response without
        // it, even if it still counted as positive.
        EXPECT_EQ(other.positive, (std::vector<Bytes>{{0x71, 0x01, 0x12, 0x34, 0xAA}}));
        if (refused_as_busy) {
            EXPECT_EQ(cancelled.negative, std::vector<Uds_response_code_type>{0x10});
        } else {
            EXPECT_EQ(cancelled.positive, (std::vector<Bytes>{{0x71, 0x01, 0x12, 0x34, 0xAA}}));
        }
    }
}

} // namespace
} // namespace oz::dm::dcm::service_handler
