/*
 * Drives the handlers of the diagnostic services 0x85 and 0x14 against a fake conversation and a
 * fake event manager, with the 0x10 handler changing the session where a case needs it. A request
 * passes through prepare_context, execute and finish_request in that order: run() does so on the
 * calling thread, while cases that cancel or overlap requests put execute and finish_request on a
 * worker. The answers collect in the conversation, and the requests the handler made collect in
 * the event manager, so a case checks both ends. Worker cases call hold() first and poll calls()
 * until the handler has reached the event manager.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "dcm/service_handler/clear_diagnostic_information/service_handler_0x14_clear_diagnostic_information_internal.h"
#include "dcm/service_handler/control_dtc_setting/service_handler_0x85_control_dtc_setting_internal.h"
#include "dcm/service_handler/session_control/service_handler_0x10_diagnostic_session_control_internal.h"
#include "dcm/test/fake_conversation.h"
#include "dcm/test/fake_event_manager.h"
#include "nx/testing/log_capture.h"

namespace oz::dm::dcm::service_handler {
namespace {

using namespace std::chrono_literals;
using testing::Fake_conversation;
using testing::Fake_event_manager;
using Bytes = std::vector<std::uint8_t>;
using Clear = dem::Dem_clear_dtc_return_type;

// Only 0x85 gets the session list. With an empty list the tests below still get 0x85 answered
// positively in the default session, so empty means no restriction here, while {3} ties the
// service to session 3.
services::Service_table table_with(services::Byte_list dtc_sessions)
{
    // Handlers receive this table as a raw pointer, so a test keeps the returned table in a local
    // declared ahead of its handlers.
    std::map<std::uint8_t, services::Service_config> services;
    services.emplace(0x10, services::Service_config({}, {}));
    services.emplace(0x14, services::Service_config({}, {}));
    services.emplace(0x85, services::Service_config(std::move(dtc_sessions), {}));
    return services::Service_table(std::move(services));
}

// Returns the one answer as bytes: a positive response as it was sent, a negative one as 0x7F and
// the code, without the service id that a real negative response carries between them. A refused
// length thus reads {0x7F, 0x13}. An empty result means that nothing was answered.
template <typename Handler>
Bytes run(Handler& handler, Fake_conversation& conversation, Bytes request)
{
    conversation.request->get_payload() = std::move(request);
    // One conversation serves several requests in a test, so older answers have to go or
    // positive[0] would be a stale one.
    conversation.positive.clear();
    conversation.negative.clear();
    handler.prepare_context(conversation);
    handler.execute(conversation);
    handler.finish_request(conversation);
    // Two answers to one request fail here; without this check the return below would hide the
    // second one.
    EXPECT_LE(conversation.positive.size() + conversation.negative.size(), 1U);
    if (!conversation.positive.empty()) {
        return conversation.positive[0];
    }
    return conversation.negative.empty() ? Bytes{} : Bytes{0x7F, conversation.negative[0]};
}

std::unique_ptr<acceptance::Acceptance> acceptance_of(std::uint8_t sid)
{
    return std::make_unique<acceptance::Acceptance>(nlohmann::json::object(), sid);
}

// Mode 0 demands the three-byte option record, mode 1 forbids it and mode 2 takes the request with
// or without it; a mismatch answers 0x13. In mode 2 a record of 0xFFFFFF is accepted, 0x000001
// answers 0x31, and two record bytes instead of three are a length error.
TEST(Control_dtc_setting, lengths_by_option_record_mode)
{
    nx::testing::Log_capture log;
    struct Case {
        std::uint8_t mode;
        Bytes request;
        Bytes answer;
    };
    // The answer echoes the sub-function without its top bit: 0x81 comes back as 0x01. That row
    // also shows that the handler still hands its answer to the conversation when the suppress bit
    // is set.
    const std::vector<Case> cases{
        {2, {0x85, 0x02}, {0xC5, 0x02}},
        {2, {0x85, 0x02, 0xFF, 0xFF, 0xFF}, {0xC5, 0x02}},
        {2, {0x85, 0x02, 0x00, 0x00, 0x01}, {0x7F, 0x31}},
        {2, {0x85, 0x02, 0xFF, 0xFF}, {0x7F, 0x13}},
        {0, {0x85, 0x02}, {0x7F, 0x13}},
        {0, {0x85, 0x02, 0xFF, 0xFF, 0xFF}, {0xC5, 0x02}},
        {1, {0x85, 0x02, 0xFF, 0xFF, 0xFF}, {0x7F, 0x13}},
        {1, {0x85, 0x01}, {0xC5, 0x01}},
        {1, {0x85, 0x81}, {0xC5, 0x01}},
        {2, {0x85, 0x03}, {0x7F, 0x22}},
    };
    const auto table = table_with({});
    // Every row gets its own conversation, event manager and handler, so a setting switched off by
    // one row cannot influence the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        // Conversations outlive the handlers that watch them.
        Fake_conversation conversation({});
        Fake_event_manager dem;
        Service_handler_0x85_control_dtc_setting_internal handler(acceptance_of(0x85), dem, {{1, {}}}, c.mode);
        handler.set_service_table(&table);
        EXPECT_EQ(run(handler, conversation, c.request), c.answer);
    }
    Fake_conversation conversation({});
    Fake_event_manager dem;
    // The request itself is well formed; the event manager's future yields false, and the handler
    // turns that into 0x22.
    dem.control_result = false; // preparing for shutdown
    Service_handler_0x85_control_dtc_setting_internal handler(acceptance_of(0x85), dem, {{1, {}}}, 2);
    handler.set_service_table(&table);
    EXPECT_EQ(run(handler, conversation, {0x85, 0x02}), (Bytes{0x7F, 0x22}));
}

// Follows a single conversation through four ways in which a switched-off DTC setting can end: a
// session request, a reset to the default session, the tester's own request, and the end of the
// handler. dem.settings lists the event manager's calls in order, false for off and true for on.
TEST(Control_dtc_setting, comes_back_on_outside_its_sessions_and_in_the_default_session)
{
    nx::testing::Log_capture log;
    const auto table = table_with({3});
    Fake_conversation conversation({});
    Fake_event_manager dem;
    // Held by pointer so that the test can destroy the handler while the conversation it watches
    // lives on.
    auto handler = std::make_unique<Service_handler_0x85_control_dtc_setting_internal>(acceptance_of(0x85), dem,
                                                                                        Dtc_setting::Sessions_by_table{
                                                                                            {1, {3}}},
                                                                                        2);
    handler->set_service_table(&table);
    // Both handlers work on the same conversation: this one changes the session in its access
    // permission, and the DTC handler reacts to that change.
    Service_handler_0x10_diagnostic_session_control_internal sessions(acceptance_of(0x10));
    sessions.set_service_table(&table);

    run(sessions, conversation, {0x10, 0x03});
    EXPECT_EQ(run(*handler, conversation, {0x85, 0x02}), (Bytes{0xC5, 0x02}));
    // Entering session 3 again is a session change too, but to one that still allows the service,
    // so no request to switch on may follow.
    run(sessions, conversation, {0x10, 0x03});
    EXPECT_EQ(dem.settings, std::vector<bool>{false}) << "session 3 allows it: stays off";
    run(sessions, conversation, {0x10, 0x01});
    EXPECT_EQ(dem.settings, (std::vector<bool>{false, true}));

    // The session timer's return to the default session, too.
    run(sessions, conversation, {0x10, 0x03});
    run(*handler, conversation, {0x85, 0x02});
    // Forgets the earlier off and on calls, so that the check below sees just what the reset
    // causes.
    dem.settings.clear();
    conversation.permission.reset_to_default_session();
    EXPECT_EQ(dem.settings, std::vector<bool>{true});

    // Switched on by the tester: no longer watched.
    run(sessions, conversation, {0x10, 0x03});
    run(*handler, conversation, {0x85, 0x01});
    // Drops what the tester's own requests recorded; any later entry would come from a watch that
    // should have ended.
    dem.settings.clear();
    run(sessions, conversation, {0x10, 0x01});
    EXPECT_TRUE(dem.settings.empty());

    // A watched conversation outlives the handler without a dangling observer.
    run(sessions, conversation, {0x10, 0x03});
    run(*handler, conversation, {0x85, 0x02});
    // Destroyed while the setting is off, which is when the handler is watching. The session
    // change below would call into freed memory if the handler had not withdrawn its observer.
    handler.reset();
    dem.settings.clear();
    run(sessions, conversation, {0x10, 0x01});
    EXPECT_TRUE(dem.settings.empty());
}

// With no session restriction, 0x85 is accepted in the default session. A reset to that same
// session then leaves the service allowed, so the event manager sees the off call and nothing
// after it.
TEST(Control_dtc_setting, stays_off_through_the_release_of_its_default_session_request)
{
    const auto table = table_with({});
    Fake_conversation conversation({});
    Fake_event_manager dem;
    Service_handler_0x85_control_dtc_setting_internal handler(acceptance_of(0x85), dem, {{1, {}}}, 2);
    handler.set_service_table(&table);
    EXPECT_EQ(run(handler, conversation, {0x85, 0x02}), (Bytes{0xC5, 0x02}));
    conversation.permission.reset_to_default_session();
    EXPECT_EQ(dem.settings, std::vector<bool>{false});
}

// The off request has already reached the event manager when the cancel arrives, so the setting
// may be off although the tester gets no answer. The handler therefore has to keep watching the
// conversation, or nothing would switch the setting on again.
TEST(Control_dtc_setting, a_cancel_while_the_event_manager_works_answers_nothing_but_watches)
{
    nx::testing::Log_capture log;
    const auto table = table_with({});
    Fake_conversation conversation({0x85, 0x02});
    Fake_event_manager dem;
    Service_handler_0x85_control_dtc_setting_internal handler(acceptance_of(0x85), dem, {{1, {}}}, 2);
    handler.set_service_table(&table);
    // Must come before execute: otherwise the answer is delivered at once and there is no wait
    // left to cancel.
    dem.hold();
    handler.prepare_context(conversation);
    std::jthread worker([&] {
        handler.execute(conversation);
        handler.finish_request(conversation);
    });
    // Once the call is counted, the off request is recorded and its answer is held back, so the
    // cancel below meets a request in progress.
    while (dem.calls() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    auto done = handler.cancel(conversation);
    // The event manager's answer is still held here, so the cancel has to complete without it.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    // The answer vectors have no lock; they are read only after the worker has ended.
    worker.join();
    dem.release();
    EXPECT_TRUE(conversation.positive.empty());
    EXPECT_TRUE(conversation.negative.empty());
    EXPECT_TRUE(log.contains_text("Dtc_setting::disable: canceled"));
    // A change of the access permission shows that the watch is in place: it adds the true after
    // the canceled request's false.
    conversation.permission.set_security_level(1);
    EXPECT_EQ(dem.settings, (std::vector<bool>{false, true}));
}

// The session change that switches DTC setting on again runs with the
// access permission's lock held: it asks the event manager and never waits
// for its answer, so a busy event manager holds up no session change.
TEST(Control_dtc_setting, a_session_change_does_not_wait_for_the_event_manager)
{
    nx::testing::Log_capture log;
    const auto table = table_with({3});
    Fake_conversation conversation({});
    Fake_event_manager dem;
    Service_handler_0x85_control_dtc_setting_internal handler(acceptance_of(0x85), dem, {{1, {3}}}, 2);
    handler.set_service_table(&table);
    // Sets the session directly on the permission, without a 0x10 request, because the table
    // allows 0x85 in session 3 only.
    conversation.permission.set_session_id(3);
    ASSERT_EQ(run(handler, conversation, {0x85, 0x02}), (Bytes{0xC5, 0x02}));
    // Held only now, after the off request has been answered, so that just the request to switch
    // on stays open.
    dem.hold();
    // On a thread of its own, a session change that blocks shows up as a timeout below instead of
    // hanging the test.
    auto changed = std::async(std::launch::async, [&] { conversation.permission.set_session_id(1); });
    EXPECT_EQ(changed.wait_for(10s), std::future_status::ready) << "the session change waits for the event manager";
    EXPECT_EQ(dem.settings, (std::vector<bool>{false, true}));
    // Comes before get(): should the change be waiting for the event manager after all, this lets
    // it finish and the test can end.
    dem.release();
    changed.get();
}

// Pairs request forms with planted event manager results. A request refused for its length never
// reaches the event manager, which such rows state with an empty origin; their planted result
// plays no part.
TEST(Clear_diagnostic_information, request_forms_and_the_event_manager_answers)
{
    nx::testing::Log_capture log;
    const auto table = table_with({});
    struct Case {
        bool user_memory;
        Bytes request;
        Clear result;
        Bytes answer;
        std::optional<std::uint16_t> origin; // of the clear the event manager got
    };
    // Four bytes clear origin 1. A fifth byte selects a user memory, where 0x01 becomes origin
    // 0x0101, and is a length error when user_memory is false. A wrong DTC or origin answers 0x31,
    // a programming failure 0x72, and the other failures, including the bare value 9, answer 0x22.
    const std::vector<Case> cases{
        {true, {0x14, 0xFF, 0xFF, 0xFF}, Clear::success, {0x54}, 1},
        {true, {0x14, 0xFF, 0xFF}, Clear::success, {0x7F, 0x13}, std::nullopt},
        {true, {0x14, 0xFF, 0xFF, 0xFF, 0x01}, Clear::dem_wrong_dtcorigin, {0x7F, 0x31}, 0x0101},
        {false, {0x14, 0xFF, 0xFF, 0xFF, 0x01}, Clear::success, {0x7F, 0x13}, std::nullopt},
        {true, {0x14, 0xFF, 0xFF, 0xFF, 0x01, 0x02}, Clear::success, {0x7F, 0x13}, std::nullopt},
        {true, {0x14, 0x12, 0x34, 0x56}, Clear::dem_wrong_dtc, {0x7F, 0x31}, 1},
        {true, {0x14, 0xFF, 0xFF, 0xFF}, Clear::dem_not_ok, {0x7F, 0x22}, 1},
        {true, {0x14, 0xFF, 0xFF, 0xFF}, Clear::dem_invalid_dtc_format, {0x7F, 0x22}, 1},
        {true, {0x14, 0xFF, 0xFF, 0xFF}, Clear::dem_clear_failed, {0x7F, 0x22}, 1},
        {true, {0x14, 0xFF, 0xFF, 0xFF}, Clear::dem_busy, {0x7F, 0x22}, 1},
        {true, {0x14, 0xFF, 0xFF, 0xFF}, Clear::dem_general_programming_failure, {0x7F, 0x72}, 1},
        {true, {0x14, 0xFF, 0xFF, 0xFF}, Clear{9}, {0x7F, 0x22}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        Fake_event_manager dem;
        dem.clear_result = c.result;
        Service_handler_0x14_clear_diagnostic_information_internal handler(acceptance_of(0x14), dem, c.user_memory);
        handler.set_service_table(&table);
        Fake_conversation conversation({});
        EXPECT_EQ(run(handler, conversation, c.request), c.answer);
        // An assertion that ends the test, since clears[0] is read below.
        ASSERT_EQ(dem.clears.size(), c.origin ? 1U : 0U);
        if (c.origin) {
            EXPECT_EQ(dem.clears[0].dtc_origin, *c.origin);
            EXPECT_EQ(dem.clears[0].dtc_format, 1);
            // The three bytes after the service id form the DTC, high byte first: 0x12, 0x34, 0x56
            // give 0x123456.
            EXPECT_EQ(dem.clears[0].dtc, static_cast<std::uint32_t>(c.request[1] << 16 | c.request[2] << 8 | c.request[3]));
        }
    }
}

// The fake drops its promise unset, so the handler's wait ends in a broken_promise exception
// instead of a result. The handler has to catch it and still answer the tester; the log's NRC 16
// is the 0x10 of the answer.
TEST(Clear_diagnostic_information, an_abandoned_answer_is_a_general_reject)
{
    nx::testing::Log_capture log;
    const auto table = table_with({});
    Fake_event_manager dem;
    dem.abandon = true;
    Service_handler_0x14_clear_diagnostic_information_internal handler(acceptance_of(0x14), dem, true);
    handler.set_service_table(&table);
    Fake_conversation conversation({});
    EXPECT_EQ(run(handler, conversation, {0x14, 0xFF, 0xFF, 0xFF}), (Bytes{0x7F, 0x10}));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "Service_handler_0x14_clear_diagnostic_information_internal::run: Caught a \""));
    EXPECT_TRUE(log.contains_text("Service_handler_0x14_clear_diagnostic_information_internal: Run failed with NRC 16"));
}

// One clear at a time: a second tester's request reaches the event manager
// only once the first one has been answered.
TEST(Clear_diagnostic_information, clears_of_two_testers_run_one_after_the_other)
{
    nx::testing::Log_capture log;
    const auto table = table_with({});
    Fake_event_manager dem;
    Service_handler_0x14_clear_diagnostic_information_internal handler(acceptance_of(0x14), dem, true);
    handler.set_service_table(&table);
    // The payloads are given here because serve() does not set a request as run() does.
    Fake_conversation first({0x14, 0xFF, 0xFF, 0xFF}, "conversation_0");
    Fake_conversation second({0x14, 0xFF, 0xFF, 0xFF}, "conversation_1");
    dem.hold();
    auto serve = [&handler](Fake_conversation& conversation) {
        handler.prepare_context(conversation);
        handler.execute(conversation);
        handler.finish_request(conversation);
    };
    std::jthread one([&] { serve(first); });
    while (dem.calls() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    // Both requests go through the same handler object, which is where the second one has to wait.
    std::jthread two([&] { serve(second); });
    // A window only: an unserialised handler would reach the event manager in it.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(dem.calls(), 1U);
    EXPECT_TRUE(second.positive.empty());
    // Delivers the first answer and also ends the hold, so the second clear is answered as soon as
    // it arrives.
    dem.release();
    one.join();
    EXPECT_EQ(first.positive, std::vector<Bytes>{{0x54}});
    while (dem.calls() < 2) {
        std::this_thread::sleep_for(1ms);
    }
    dem.release();
    two.join();
    EXPECT_EQ(second.positive, std::vector<Bytes>{{0x54}});
}

// The cancel must affect the running request alone: the same handler and the same conversation
// serve a full clear afterwards.
TEST(Clear_diagnostic_information, a_cancel_drops_the_answer_and_the_next_request_runs)
{
    nx::testing::Log_capture log;
    const auto table = table_with({});
    Fake_event_manager dem;
    Service_handler_0x14_clear_diagnostic_information_internal handler(acceptance_of(0x14), dem, true);
    handler.set_service_table(&table);
    Fake_conversation conversation({0x14, 0xFF, 0xFF, 0xFF});
    dem.hold();
    handler.prepare_context(conversation);
    std::jthread worker([&] {
        handler.execute(conversation);
        handler.finish_request(conversation);
    });
    while (dem.calls() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    // Called from another thread than the one inside execute; the future becomes ready although
    // the event manager still holds its answer.
    auto done = handler.cancel(conversation);
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    worker.join();
    EXPECT_TRUE(conversation.positive.empty());
    EXPECT_TRUE(conversation.negative.empty());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "Service_handler_0x14_clear_diagnostic_information_internal::run: canceled"));
    // Ends the hold before the next request; run() would otherwise wait on this thread for an
    // answer that nobody releases.
    dem.release();
    EXPECT_EQ(run(handler, conversation, {0x14, 0xFF, 0xFF, 0xFF}), (Bytes{0x54}));
}

} // namespace
} // namespace oz::dm::dcm::service_handler
