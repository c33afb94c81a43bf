// The real DCM in one process over a transport stand-in with real timers.

#include "dcm/dcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "dcm/test/fake_transport.h"
#include "dcm/test/test_applications.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/com/someip/serialization.h"
#include "oz/dm/diagnosticconversation/DiagnosticConversation.h"
#include "oz/dm/foundation/service_discovery.h"
#include "test_rounds.h"

namespace oz::dm::dcm {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using testing::Fake_transport;
namespace uds = ara::diag::udstransport;

// P2 is long unless a case is about response pending: a loaded machine
// must not turn a quick answer into a response pending.
nlohmann::json configuration(int conversations = 2, int p2 = 1000)
{
    nlohmann::json generic = nlohmann::json::array();
    nlohmann::json services = nlohmann::json::array();
    for (int sid : {0xBA, 0xBB, 0xBC, 0xBE, 0xBF}) {
        generic.push_back({{"service_identifier", sid},
                           {"class", "Service_handler_generic_uds"},
                           {"com", {{"service_instance_id", "application"}}}});
        services.push_back({{"service_identifier", sid},
                            {"allowed_sessions", nlohmann::json::array()},
                            {"allowed_security_levels", nlohmann::json::array()}});
    }
    // 0xBE with sub-functions, so that its suppress bit counts.
    services[3]["sub_services"] = {{{"sub_service_identifier", 1},
                                    {"allowed_sessions", nlohmann::json::array()},
                                    {"allowed_security_levels", nlohmann::json::array()}}};
    services.push_back({{"service_identifier", 0x10},
                        {"allowed_sessions", {1}},
                        {"allowed_security_levels", nlohmann::json::array()}});
    return {{"max_allowed_parallel_protocols", conversations},
            {"max_number_of_response_pending", 2},
            {"s3_timeout", 300},
            {"session_table",
             {{{"session_id", 1}, {"p2", p2}, {"p2_star", 30}, {"p2_adjust", 10}},
              {{"session_id", 3}, {"p2", p2}, {"p2_star", 30}, {"p2_adjust", 10}}}},
            {"security_delay_time_on_boot", 0},
            {"service_instances", generic},
            {"service_tables", {{{"service_table_id", 1}, {"services", services}}}},
            {"max_number_of_threads", 2}};
}

class Dcm_test : public ::testing::Test {
protected:
    void start(const nlohmann::json& config = configuration())
    {
        dcm.set_transport_protocol_handler(&transport);
        dcm.set_config(config);
    }
    void TearDown() override
    {
        application.release();
        dcm.shutdown();
    }

    uds::IndicationResult send(const Bytes& payload, std::uint16_t sa = 0x0E80, std::uint32_t channel = 0,
                               Target_address_type type = Target_address_type::physical)
    {
        auto [result, handle] =
            dcm.get_transport_protocol_mgr().IndicateMessage(sa, 0x1001, type, {channel, 1}, payload.size(), nullptr);
        if (handle) {
            handle->get_payload() = payload;
            dcm.get_transport_protocol_mgr().HandleMessage(std::move(handle));
        }
        return result;
    }
    Bytes response(std::size_t index)
    {
        EXPECT_TRUE(transport.wait_for_responses(index + 1));
        const auto sent = transport.responses();
        return index < sent.size() ? sent[index].payload : Bytes{};
    }
    conversation::Conversation_impl& conversation(std::size_t index)
    {
        return *dcm.get_conversation_manager().get_conversations().at(index);
    }
    bool idle(std::size_t index = 0)
    {
        return nx::testing::eventually([&] { return conversation(index).get_state() == conversation::State::idle; });
    }

    nx::testing::Log_capture log;
    testing::Generic_application application;
    std::unique_ptr<testing::Test_factory> owned_factory = std::make_unique<testing::Test_factory>(application);
    testing::Test_factory& factory = *owned_factory;
    DCM dcm{std::move(owned_factory)};
    Fake_transport transport{dcm.get_transport_protocol_mgr()};
};

TEST_F(Dcm_test, round_trip_of_a_forwarded_and_an_unsupported_service)
{
    start();
    EXPECT_EQ(send({0xBA, 0x01, 0x02}), uds::IndicationResult::kIndicationOk);
    EXPECT_EQ(response(0), (Bytes{0xFA, 0x01, 0x02}));
    ASSERT_TRUE(idle());
    EXPECT_EQ(send({0x99, 0x00}), uds::IndicationResult::kIndicationOk);
    EXPECT_EQ(response(1), (Bytes{0x7F, 0x99, 0x11}));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(log.contains_text("Service_handler_generic_uds::run SID: 186"));
    // The refusal's steps, in this order.
    const std::vector<std::string> texts = log.texts();
    auto position = texts.begin();
    for (const char* step : {"Service_handler_service_not_supported::execute - Not supported",
                             "Service_handler_service_not_supported::verify - Not supported",
                             "Service_handler_service_not_supported::run - Not supported",
                             "Validation failed (not configured) with NRC 17"}) {
        position = std::find_if(position, texts.end(), [&](const std::string& text) { return text.starts_with(step); });
        EXPECT_NE(position, texts.end()) << step;
    }
    EXPECT_EQ(conversation(0).get_tester().source_address, 0) << "released in the default session";
    EXPECT_TRUE(log.contains_text("Conversation::update_state: Release conversation"));
    EXPECT_FALSE(conversation(0).is_active());
    const auto sent = transport.responses();
    EXPECT_EQ(sent[0].sa, 0x0E80);
    EXPECT_EQ(sent[0].ta, 0x1001);
}

TEST_F(Dcm_test, a_throwing_handler_step_is_answered_with_general_reject)
{
    start();
    send({0xBC});
    EXPECT_EQ(response(0), (Bytes{0x7F, 0xBC, 0x10}));
    ASSERT_TRUE(idle());
    send({0xBA});
    EXPECT_EQ(response(1), (Bytes{0xFA}));
}

// The service manager's 0x10 for a throwing step goes out like any refusal:
// the validating application hears of it as sent, not as a cancel.
TEST_F(Dcm_test, the_general_reject_of_a_throwing_step_is_confirmed_as_sent)
{
    auto config = configuration();
    config["service_tables"][0]["services"][2]["manufacturer_validation_id"] = "validator";
    start(config);
    send({0xBC});
    EXPECT_EQ(response(0), (Bytes{0x7F, 0xBC, 0x10}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(nx::testing::eventually([&] { return !factory.validations.confirmations().empty(); }));
    const auto confirmed = factory.validations.confirmations();
    EXPECT_EQ(factory.validations.validations, 1);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].first, types::ConfirmationStatusType::kResNegOk);
}

TEST_F(Dcm_test, response_pending_timeline_is_measured_from_the_confirmations)
{
    start(configuration(2, 50));
    const auto start_time = Clock::now();
    send({0xBB});
    ASSERT_TRUE(transport.wait_for_responses(3, 10s));
    ASSERT_TRUE(transport.wait_for_confirmed(3, 10s));
    const auto sent = transport.responses();
    EXPECT_EQ(sent[0].payload, (Bytes{0x7F, 0xBB, 0x78}));
    EXPECT_EQ(sent[1].payload, (Bytes{0x7F, 0xBB, 0x78}));
    EXPECT_EQ(sent[2].payload, (Bytes{0x7F, 0xBB, 0x10}));
    // P2 - adjust, then P2* - adjust after each confirmation.
    EXPECT_GE(sent[0].sent_at - start_time, 40ms);
    EXPECT_GE(sent[1].sent_at - sent[0].confirmed_at, 280ms);
    EXPECT_GE(sent[2].sent_at - sent[1].confirmed_at, 280ms);
    ASSERT_TRUE(idle());
    EXPECT_EQ(application.cancelled_calls, 1);
    EXPECT_FALSE(transport.wait_for_responses(4, 200ms)) << "nothing after the closing 0x10";
}

TEST_F(Dcm_test, a_late_answer_after_a_response_pending_is_never_suppressed)
{
    start(configuration(2, 50));
    // Well beyond P2 - adjust (40 ms) and below P2* - adjust (290 ms).
    application.slow_for = 200ms;
    send({0xBE, 0x81});
    EXPECT_EQ(response(0), (Bytes{0x7F, 0xBE, 0x78}));
    EXPECT_EQ(response(1), (Bytes{0xFE, 0x81}));
}

TEST_F(Dcm_test, suppression_table)
{
    start();
    struct Case {
        Bytes request;
        Target_address_type type;
        bool answered;
    };
    const Case cases[] = {
        {{0x3E, 0x80}, Target_address_type::physical, false},   {{0xBE, 0x81}, Target_address_type::physical, false},
        {{0xBA, 0x81}, Target_address_type::physical, true}, // no sub-functions configured
        {{0x99}, Target_address_type::functional, false},       {{0x99}, Target_address_type::physical, true},
        {{0x10, 0x03}, Target_address_type::functional, false}, // listed without a handler: 0x11
    };
    std::size_t expected = 0;
    for (const Case& c : cases) {
        send(c.request, 0x0E80, 0, c.type);
        ASSERT_TRUE(idle());
        if (c.answered) {
            ++expected;
        }
        EXPECT_FALSE(transport.wait_for_responses(expected + 1, 100ms)) << int(c.request[0]);
        EXPECT_EQ(transport.responses().size(), expected) << int(c.request[0]);
    }
    EXPECT_TRUE(log.contains_text("Conversation::send_positive_response: Response suppressed"));
    EXPECT_TRUE(log.contains_text("Conversation::send_negative_response: Response suppressed"));
}

TEST_F(Dcm_test, s3_expiry_returns_to_the_default_session)
{
    start();
    send({0xBA});
    ASSERT_TRUE(idle());
    // As the session control handler would: bind the tester in session 3.
    ASSERT_EQ(send({0xBB}), uds::IndicationResult::kIndicationOk);
    ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == 2; }));
    ASSERT_EQ(conversation(0).get_access_permission().set_session_id(3), 0);
    application.release();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(conversation(0).is_active());
    EXPECT_EQ(conversation(0).get_tester().source_address, 0x0E80);
    ASSERT_TRUE(log.wait_for("Conversation::s3_timeout_handler: S3 timeout, switch back to default session."));
    // The line is written before the switch.
    EXPECT_TRUE(nx::testing::eventually([&] { return conversation(0).get_access_permission().is_default_session(); }));
    EXPECT_TRUE(nx::testing::eventually([&] { return !conversation(0).is_active(); }));
}

// An application's Cancel of an idle conversation in session 3 returns it
// to the default session and publishes it inactive.
TEST_F(Dcm_test, an_application_s_cancel_returns_to_the_default_session)
{
    start();
    ASSERT_EQ(send({0xBB}), uds::IndicationResult::kIndicationOk);
    ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == 1; }));
    ASSERT_EQ(conversation(0).get_access_permission().set_session_id(3), 0);
    application.release();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(conversation(0).is_active());
    ASSERT_TRUE(factory.statuses[0].cancel);
    factory.statuses[0].cancel();
    EXPECT_TRUE(conversation(0).get_access_permission().is_default_session());
    EXPECT_FALSE(conversation(0).is_active());
    EXPECT_TRUE(nx::testing::eventually([&] {
        return factory.statuses[0].session == 1 && factory.statuses[0].activity == 1;
    })) << "published inactive in the default session";
}

// A conversation's status is published once its state lock is let go: a
// lookup of the conversation from another thread meanwhile (any tester's
// lookup passes it) is not held up by the update. The updates arrive in the
// order they were decided: active for the request, inactive at its end.
TEST_F(Dcm_test, status_updates_hold_no_lookup_and_keep_their_order)
{
    std::mutex mutex;
    std::vector<std::uint8_t> seen;
    std::vector<bool> looked_up;
    std::vector<std::thread> lookups;
    factory.statuses[0].on_update = [&](std::uint8_t activity) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::thread lookup([this, done] {
            conversation(0).get_tester();
            done->set_value();
        });
        const bool in_time = finished.wait_for(5s) == std::future_status::ready;
        std::lock_guard lock(mutex);
        seen.push_back(activity);
        looked_up.push_back(in_time);
        lookups.push_back(std::move(lookup));
    };
    start();
    send({0xBA});
    EXPECT_TRUE(idle());
    EXPECT_TRUE(nx::testing::eventually([&] {
        std::lock_guard lock(mutex);
        return seen.size() >= 2;
    }));
    std::lock_guard lock(mutex);
    for (auto& lookup : lookups) {
        lookup.join();
    }
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(looked_up, (std::vector<bool>{true, true}));
}

TEST_F(Dcm_test, tester_present_keeps_the_session)
{
    start();
    ASSERT_EQ(conversation(0).get_access_permission().set_session_id(1), 0);
    send({0xBB});
    ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == 1; }));
    conversation(0).get_access_permission().set_session_id(3);
    application.release();
    ASSERT_TRUE(idle());
    // Twice the S3 time (300 ms) in steps of a third of it.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(send({0x3E, 0x80}), uds::IndicationResult::kIndicationOk);
    }
    EXPECT_FALSE(conversation(0).get_access_permission().is_default_session());
    EXPECT_EQ(log.count("Conversation::s3_timeout_handler"), 0U);
}

TEST_F(Dcm_test, capacity_and_one_buffered_request)
{
    start(configuration(1));
    transport.set_mode(Fake_transport::Mode::hold);
    ASSERT_EQ(send({0xBA, 0x01}), uds::IndicationResult::kIndicationOk);
    ASSERT_TRUE(transport.wait_for_responses(1));
    // Another tester finds no conversation.
    EXPECT_EQ(send({0xBA}, 0x0E81, 1), uds::IndicationResult::kIndicationBusy);
    // The same tester: one request waits behind the unconfirmed answer.
    ASSERT_EQ(send({0xBA, 0x02}), uds::IndicationResult::kIndicationOk);
    EXPECT_EQ(send({0xBA, 0x03}), uds::IndicationResult::kIndicationBusy);
    EXPECT_TRUE(
        log.contains_text("Conversation::schedule_pending_request: Request is buffered due to ongoing processing"));
    transport.set_mode(Fake_transport::Mode::confirm);
    transport.release();
    EXPECT_EQ(response(1), (Bytes{0xFA, 0x02}));
    ASSERT_TRUE(idle());
    EXPECT_EQ(send({0xBA}, 0x0E81, 1), uds::IndicationResult::kIndicationOk);
    EXPECT_EQ(response(2), (Bytes{0xFA}));
}

TEST_F(Dcm_test, lifecycle)
{
    EXPECT_EQ(send({0xBA}), uds::IndicationResult::kIndicationBusy);
    start();
    dcm.retention();
    dcm.retention();
    EXPECT_TRUE(log.contains_text("DM->DCM is already in retention state ..."));
    EXPECT_EQ(send({0xBA}), uds::IndicationResult::kIndicationBusy);
    dcm.resume();
    EXPECT_EQ(send({0xBA}), uds::IndicationResult::kIndicationOk);
    EXPECT_EQ(response(0), (Bytes{0xFA}));
    EXPECT_EQ(send(Bytes(0x100001, 0x22)), uds::IndicationResult::kIndicationOverflow);
    // The largest request is taken like any other.
    EXPECT_EQ(send(Bytes(0x100000, 0x22)), uds::IndicationResult::kIndicationOk);
    EXPECT_EQ(response(1), (Bytes{0x7F, 0x22, 0x11}));
}

TEST_F(Dcm_test, resume_and_shutdown_in_every_state)
{
    start();
    dcm.resume();
    EXPECT_TRUE(log.contains_text("DM->DCM is already in running state ..."));
    EXPECT_EQ(send({0xBA}), uds::IndicationResult::kIndicationOk);
    EXPECT_EQ(response(0), (Bytes{0xFA}));
    ASSERT_TRUE(idle());

    dcm.retention();
    // Refusal while retained comes before the size check.
    EXPECT_EQ(send(Bytes(0x200000, 0x22)), uds::IndicationResult::kIndicationBusy);
    dcm.shutdown();
    dcm.resume();
    EXPECT_EQ(send({0xBA}), uds::IndicationResult::kIndicationBusy) << "shut down from retention";
    dcm.shutdown();
    EXPECT_EQ(log.count("DM->DCM shutdown requested ..."), 2U);
    EXPECT_EQ(transport.responses().size(), 1U);
}

TEST_F(Dcm_test, a_configuration_without_conversations_starts_nothing)
{
    nlohmann::json config = configuration();
    config.erase("max_allowed_parallel_protocols");
    dcm.set_transport_protocol_handler(&transport);
    EXPECT_THROW(dcm.set_config(config), nlohmann::json::exception);
    EXPECT_EQ(send({0xBA}), uds::IndicationResult::kIndicationBusy);
    EXPECT_TRUE(dcm.get_conversation_manager().get_conversations().empty());
    dcm.shutdown();
    EXPECT_TRUE(log.contains_text("DM->DCM shutdown requested ..."));
}

// The transport never reports failures or re-established channels, and its
// stop changes nothing here: the three only log and the core keeps serving.
TEST_F(Dcm_test, the_unused_transport_notifications_only_log)
{
    start();
    auto& manager = dcm.get_transport_protocol_mgr();
    manager.NotifyMessageFailure(nullptr);
    manager.ChannelReestablished({0, 1});
    manager.HandlerStopped(0);
    using ara::log::LogLevel;
    EXPECT_TRUE(log.contains(LogLevel::kError, "Transmission_manager::NotifyMessageFailure: Is a unused function!"));
    EXPECT_TRUE(log.contains(LogLevel::kError, "Transmission_manager::ChannelReestablished: Is a unused function!"));
    EXPECT_TRUE(log.contains(LogLevel::kError, "Transmission_manager::HandlerStopped: Is a unused function!"));
    EXPECT_EQ(send({0xBA}), uds::IndicationResult::kIndicationOk);
    EXPECT_EQ(response(0), (Bytes{0xFA}));
}

// Every result other than success counts as a failed transmission.
TEST_F(Dcm_test, a_confirmation_that_is_not_success_reports_a_failure)
{
    start();
    using ara::log::LogLevel;
    for (auto result : {uds::TransmissionResult::kTransmitFailed, static_cast<uds::TransmissionResult>(255)}) {
        log.clear();
        auto message = std::make_shared<Uds_message>(0x0E80, 0x1001, Target_address_type::physical,
                                                     Bytes{0x7F, 0x22, 0x11}, Global_channel_id{5, 1});
        dcm.get_transport_protocol_mgr().TransmitConfirmation(std::make_unique<Uds_message_handle>(message), result);
        EXPECT_TRUE(log.contains(LogLevel::kError, "Transmission_manager::TransmitConfirmation: Connection id[5] Sending failed"));
        EXPECT_FALSE(log.contains_text("Sending succeeded"));
    }
}

TEST_F(Dcm_test, shutdown_is_bounded_with_a_hung_application_call)
{
    start();
    send({0xBB});
    ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == 1; }));
    const auto begin = Clock::now();
    dcm.shutdown();
    EXPECT_LT(Clock::now() - begin, 3s);
    EXPECT_EQ(application.cancelled_calls, 1);
    EXPECT_EQ(send({0xBA}), uds::IndicationResult::kIndicationBusy);
}

TEST_F(Dcm_test, a_transport_that_refuses_a_response_pending_at_once)
{
    start(configuration(2, 50));
    transport.refuse_response_pending();
    send({0xBB});
    ASSERT_TRUE(idle());
    EXPECT_EQ(application.cancelled_calls, 1);
    EXPECT_EQ(response(0), (Bytes{0x7F, 0xBB, 0x78}));
    EXPECT_FALSE(transport.wait_for_responses(2, 200ms)) << "the abandoned request is not answered";
    send({0xBA});
    EXPECT_EQ(response(1), (Bytes{0xFA}));
}

TEST_F(Dcm_test, retention_cancels_a_running_request)
{
    start();
    send({0xBB});
    ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == 1; }));
    dcm.retention();
    ASSERT_TRUE(idle());
    EXPECT_EQ(application.cancelled_calls, 1);
    EXPECT_TRUE(transport.responses().empty()) << "no response pending had been sent";
}

} // namespace
} // namespace oz::dm::dcm

namespace oz::dm::dcm {
namespace {

// A cancel (retention) meets the answer, the response pending and the
// confirmation at every point of a request; the conversation always ends
// idle and serves the next request.
TEST_F(Dcm_test, cancel_races_with_the_answer)
{
    start();
    for (int round = 0; round < ::nx::testing::rounds(20, 300); ++round) {
        application.slow_for = std::chrono::milliseconds(round % 60);
        const auto before = transport.responses().size();
        send({0xBE, 0x01});
        std::this_thread::sleep_for(std::chrono::milliseconds((round * 7) % 50));
        dcm.retention();
        dcm.resume();
        ASSERT_TRUE(idle()) << round;
        ASSERT_EQ(send({0xBA}), uds::IndicationResult::kIndicationOk) << round;
        ASSERT_TRUE(nx::testing::eventually([&] {
            const auto sent = transport.responses();
            return !sent.empty() && sent.size() > before && sent.back().payload == Bytes{0xFA};
        })) << round;
        ASSERT_TRUE(idle()) << round;
    }
}

} // namespace
} // namespace oz::dm::dcm

namespace oz::dm::dcm {
namespace {

// Three testers on their own threads for two conversations: new testers
// select and bind conversations at the same time, requests are handed over
// from several transport threads and scheduled while the transmission
// thread schedules buffered ones, every other one for the handler of
// unsupported services. A request refused as busy is asked again;
// every accepted one is answered once, to its own tester, in its order.
// With a ServiceValidation on the service, one Service_validation serves
// the three conversations at once while confirmations arrive on the
// transport's thread: each request is validated once and confirmed once.
class Dcm_threads_test : public Dcm_test, public ::testing::WithParamInterface<bool> {};

TEST_P(Dcm_threads_test, testers_on_several_threads_are_each_answered_once_in_order)
{
    const bool validated = GetParam();
    auto config = configuration(2);
    if (validated) {
        config["service_tables"][0]["services"][0]["manufacturer_validation_id"] = "validator";
    }
    start(config);
    const int requests = ::nx::testing::rounds(30, 300);
    const std::uint16_t testers[] = {0x0E80, 0x0E81, 0x0E82};
    const auto answered = [&](std::uint16_t sa, std::size_t count) {
        std::size_t seen = 0;
        for (const auto& sent : transport.responses()) {
            seen += sent.sa == sa ? 1 : 0;
        }
        return seen >= count;
    };
    std::atomic<int> stuck{0};
    {
        std::vector<std::jthread> threads;
        for (std::uint32_t t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < requests; ++i) {
                    // Every other request is of a service nobody supports.
                    const Bytes request{i % 2 == 0 ? std::uint8_t{0xBA} : std::uint8_t{0x99},
                                        static_cast<std::uint8_t>(i)};
                    // Busy while the other two hold both conversations.
                    if (!nx::testing::eventually(
                            [&] { return send(request, testers[t], t) == uds::IndicationResult::kIndicationOk; })) {
                        ++stuck;
                        return;
                    }
                    if (!nx::testing::eventually([&] { return answered(testers[t], static_cast<std::size_t>(i) + 1); })) {
                        ++stuck;
                        return;
                    }
                }
            });
        }
    }
    ASSERT_EQ(stuck.load(), 0);
    for (const std::uint16_t sa : testers) {
        SCOPED_TRACE(sa);
        std::vector<Bytes> got;
        for (const auto& sent : transport.responses()) {
            if (sent.sa == sa) {
                got.push_back(sent.payload);
            }
        }
        ASSERT_EQ(got.size(), static_cast<std::size_t>(requests));
        for (int i = 0; i < requests; ++i) {
            const Bytes expected =
                i % 2 == 0 ? Bytes{0xFA, static_cast<std::uint8_t>(i)} : Bytes{0x7F, 0x99, 0x11};
            EXPECT_EQ(got[static_cast<std::size_t>(i)], expected) << i;
        }
    }
    if (validated) {
        const int validated_requests = 3 * ((requests + 1) / 2);
        EXPECT_EQ(factory.validations.validations, validated_requests);
        ASSERT_TRUE(nx::testing::eventually([&] {
            return factory.validations.confirmations().size() == static_cast<std::size_t>(validated_requests);
        }));
        for (const auto& [status, meta] : factory.validations.confirmations()) {
            EXPECT_EQ(status, types::ConfirmationStatusType::kResPosOk);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Service, Dcm_threads_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "validated" : "plain"; });

// Another tester whose indication selected this conversation while it was
// unused arrives when the first tester bound it and its answer is out: it
// is refused, and the bound tester's next request is served as before.
TEST_F(Dcm_test, a_conversation_bound_meanwhile_refuses_the_second_tester_that_selected_it)
{
    start(configuration(1));
    transport.set_mode(Fake_transport::Mode::hold);
    ASSERT_EQ(send({0xBA, 0x01}), uds::IndicationResult::kIndicationOk);
    ASSERT_TRUE(transport.wait_for_responses(1));
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return conversation(0).get_state() == conversation::State::final_response_given; }));
    // What the second tester's indication does after its selection.
    EXPECT_FALSE(conversation(0).request_indication({0x0E81, {1, 1}}, 0));
    EXPECT_EQ(conversation(0).get_state(), conversation::State::final_response_given);
    ASSERT_EQ(send({0xBA, 0x02}), uds::IndicationResult::kIndicationOk) << "the bound tester's next request";
    transport.set_mode(Fake_transport::Mode::confirm);
    transport.release();
    EXPECT_EQ(response(1), (Bytes{0xFA, 0x02}));
    ASSERT_TRUE(idle());
    EXPECT_EQ(send({0xBA, 0x03}, 0x0E81, 1), uds::IndicationResult::kIndicationOk);
    EXPECT_EQ(response(2), (Bytes{0xFA, 0x03}));
}

// The answer meets the P2 expiry at every point around it: the response
// pending goes before the answer or not at all, the answer goes once, and
// the conversation is free for the next request.
TEST_F(Dcm_test, the_p2_expiry_meets_the_final_answer)
{
    start(configuration(2, 50));
    for (int round = 0; round < ::nx::testing::rounds(20, 200); ++round) {
        SCOPED_TRACE(round);
        // P2 - adjust is 40 ms: answers from 30 to 50 ms.
        application.slow_for = std::chrono::milliseconds(30 + round % 21);
        const std::size_t before = transport.responses().size();
        ASSERT_EQ(send({0xBE, 0x01}), uds::IndicationResult::kIndicationOk);
        ASSERT_TRUE(nx::testing::eventually([&] {
            const auto sent = transport.responses();
            return sent.size() > before && sent.back().payload == Bytes{0xFE, 0x01};
        }));
        ASSERT_TRUE(idle());
        const auto sent = transport.responses();
        std::vector<Bytes> of_round;
        for (std::size_t i = before; i < sent.size(); ++i) {
            of_round.push_back(sent[i].payload);
        }
        ASSERT_FALSE(of_round.empty());
        EXPECT_EQ(of_round.back(), (Bytes{0xFE, 0x01}));
        for (std::size_t i = 0; i + 1 < of_round.size(); ++i) {
            EXPECT_EQ(of_round[i], (Bytes{0x7F, 0xBE, 0x78})) << i;
        }
        EXPECT_LE(of_round.size(), 2u);
    }
    EXPECT_FALSE(transport.wait_for_responses(transport.responses().size() + 1, 100ms)) << "a response after the last answer";
}

TEST_F(Dcm_test, a_lost_confirmation_holds_the_tester_at_most_p2_star)
{
    start();
    transport.set_mode(Fake_transport::Mode::hold);
    send({0xBA, 0x01});
    ASSERT_TRUE(transport.wait_for_responses(1));
    transport.lose();
    const auto lost_at = Clock::now();
    ASSERT_TRUE(idle());
    EXPECT_GE(Clock::now() - lost_at, 250ms);
    EXPECT_TRUE(log.contains_text("Conversation::stop_request: no transmit confirmation for conversation_0"));
    transport.set_mode(Fake_transport::Mode::confirm);
    send({0xBA, 0x02});
    EXPECT_EQ(response(1), (Bytes{0xFA, 0x02}));
}

// A response abandoned past P2* is confirmed after all, as failed, while the
// tester's next response is held: that confirmation is no confirmation of
// the held response. The request stays in its conversation, its validating
// application hears nothing until its own confirmation, and then "sent".
TEST_F(Dcm_test, a_late_confirmation_of_an_abandoned_response_changes_nothing)
{
    auto config = configuration();
    config["service_tables"][0]["services"][0]["manufacturer_validation_id"] = "validator";
    // Long enough that the held response's own wait stays far off.
    config["session_table"][0]["p2_star"] = 150;
    start(config);
    transport.set_mode(Fake_transport::Mode::hold);
    send({0xBA, 0x01});
    ASSERT_TRUE(transport.wait_for_responses(1));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(log.contains_text("Conversation::stop_request: no transmit confirmation for conversation_0"));
    ASSERT_TRUE(nx::testing::eventually([&] { return factory.validations.confirmations().size() == 1; }));
    send({0xBA, 0x02});
    EXPECT_EQ(response(1), (Bytes{0xFA, 0x02}));

    transport.release_oldest(false);
    ASSERT_TRUE(transport.wait_for_confirmed(1));
    EXPECT_FALSE(nx::testing::eventually([&] { return conversation(0).get_state() == conversation::State::idle; },
                                         200ms))
        << "the held response counted as confirmed";
    EXPECT_EQ(factory.validations.confirmations().size(), 1u);

    transport.release_oldest();
    ASSERT_TRUE(transport.wait_for_confirmed(2));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(nx::testing::eventually([&] { return factory.validations.confirmations().size() == 2; }));
    EXPECT_EQ(factory.validations.confirmations()[1].first, types::ConfirmationStatusType::kResPosOk);
    EXPECT_EQ(log.count("Conversation::stop_request: no transmit confirmation for conversation_0"), 1u);
}

// The final response waits for the transport's one slot while the response
// pending before it is confirmed as failed on the transport's thread: the
// confirmation must get through, and the final response follows it.
TEST_F(Dcm_test, a_failed_response_pending_confirmed_while_the_final_response_waits)
{
    start(configuration(2, 50));
    transport.use_one_slot();
    transport.set_mode(Fake_transport::Mode::hold);
    application.slow_for = 200ms;
    send({0xBE, 0x01});
    EXPECT_EQ(response(0), (Bytes{0x7F, 0xBE, 0x78}));
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return conversation(0).get_state() == conversation::State::final_response_given; }));
    transport.release(false);
    ASSERT_TRUE(transport.wait_for_confirmed(1));
    EXPECT_EQ(response(1), (Bytes{0xFE, 0x01}));
    transport.set_mode(Fake_transport::Mode::confirm);
    transport.release();
    ASSERT_TRUE(idle());
    EXPECT_EQ(transport.slot_waits_timed_out(), 0);
    send({0xBA});
    EXPECT_EQ(response(2), (Bytes{0xFA}));
}

// The application answers a cancelled forwarded request with 0x10 long after
// the conversation gave it up and took the tester's next request: that reply
// is no answer, neither to the cancelled request nor to the next one.
TEST_F(Dcm_test, a_cancelled_forwarded_request_is_not_answered)
{
    start();
    // Beyond the conversation's wait for a cancelled handler.
    application.ignore_cancel_for = conversation::cancel_wait_limit + 500ms;
    send({0xBF});
    ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == 1; }));
    dcm.retention();
    dcm.resume();
    ASSERT_TRUE(idle());
    send({0xBB});
    ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == 2; }));
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return log.contains_text("Conversation::stop_request: stale request of conversation_0"); }));
    EXPECT_TRUE(transport.responses().empty());
    application.release();
    EXPECT_EQ(response(0), (Bytes{0xFB}));
}

// A handler that ignores the cancel past the conversation's wait is
// abandoned while its worker still runs. Its late refusal is no answer to
// the tester's next request of the same service, which by then runs on the
// same handler with a fresh context.
TEST_F(Dcm_test, an_abandoned_request_never_answers_the_next_request_of_its_service)
{
    start();
    application.ignore_cancel_for = conversation::cancel_wait_limit + 500ms;
    send({0xBF});
    ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == 1; }));
    dcm.retention();
    dcm.resume();
    ASSERT_TRUE(idle());
    send({0xBF, 0x01});
    ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == 2; }));
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return log.contains_text("Conversation::stop_request: stale request of conversation_0"); }));
    EXPECT_TRUE(transport.responses().empty()) << "the abandoned request's refusal went out";
    application.release();
    EXPECT_EQ(response(0), (Bytes{0xFF, 0x01}));
    ASSERT_TRUE(idle());
    EXPECT_EQ(transport.responses().size(), 1u);
}

// The same with a ServiceValidation on the service, the next request coming
// while the abandoned worker still runs or after it ended: the abandoned
// request is confirmed to the application as cancelled (its worker reading
// no request it no longer has), and the next one is validated, answered and
// confirmed as its own.
class Dcm_validated_test : public Dcm_test, public ::testing::WithParamInterface<bool> {};

TEST_P(Dcm_validated_test, an_abandoned_validated_request_is_confirmed_cancelled_and_the_next_one_answered)
{
    const bool next_while_abandoned_runs = GetParam();
    auto config = configuration();
    config["service_tables"][0]["services"][4]["manufacturer_validation_id"] = "validator";
    start(config);
    application.ignore_cancel_for = conversation::cancel_wait_limit + 500ms;
    send({0xBF});
    ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == 1; }));
    dcm.retention();
    dcm.resume();
    ASSERT_TRUE(idle());
    const auto abandoned_ended = [&] {
        return nx::testing::eventually(
            [&] { return log.contains_text("Conversation::stop_request: stale request of conversation_0"); });
    };
    if (!next_while_abandoned_runs) {
        ASSERT_TRUE(abandoned_ended());
    }
    send({0xBF, 0x01});
    ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == 2; }));
    if (next_while_abandoned_runs) {
        ASSERT_TRUE(abandoned_ended());
    }
    EXPECT_TRUE(transport.responses().empty()) << "the abandoned request's refusal went out";
    application.release();
    EXPECT_EQ(response(0), (Bytes{0xFF, 0x01}));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(nx::testing::eventually([&] { return factory.validations.confirmations().size() == 2; }));
    const auto confirmed = factory.validations.confirmations();
    EXPECT_EQ(factory.validations.validations, 2);
    EXPECT_EQ(confirmed[0].first, types::ConfirmationStatusType::kCanceled);
    EXPECT_EQ(confirmed[1].first, types::ConfirmationStatusType::kResPosOk);
    EXPECT_EQ(transport.responses().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Next_request, Dcm_validated_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "while_abandoned_runs" : "after_it_ended"; });

// What an application reads of a conversation: the identifier's addresses
// target first, then source; the status says "inactive" while the
// conversation is idle in the default session.
TEST(Diagnostic_conversation, the_fields_read_target_then_source_and_inactive_while_idle)
{
    namespace ser = oz::com::someip::serialization;
    constexpr ser::Serialization_properties properties{};
    Bytes encoded;
    ser::serialize_members(encoded,
                           types::DiagnosticConversationIdentifierType{
                               .protocol_kind = 5, .target_address = 0x1001, .source_address = 0x0E80},
                           properties);
    EXPECT_EQ(encoded, (Bytes{0x05, 0x10, 0x01, 0x0E, 0x80}));

    oz::com::runtime::Component_singleton runtime{true, ""};
    app_interface::App_interface_factory factory;
    auto handler = factory.create_conversation_interface_handler("conversation_7");
    handler->offer_service();
    oz::dm::foundation::Service_discovery<oz::dm::diagnosticconversation::proxy::DiagnosticConversationProxy> found;
    found.start_find_service("conversation_7");
    ASSERT_TRUE(nx::testing::eventually([&] { return found.is_service_available(); }));
    auto status = [&] { return found.get_proxy()->Status.Get().get(); };
    EXPECT_TRUE(status().inactive) << "before the first request";
    handler->update_status(0, 3, 0x11);
    EXPECT_FALSE(status().inactive);
    EXPECT_EQ(status().session, "3");
    EXPECT_EQ(status().security_level, "17") << "decimal, as the session";
    handler->update_status(1, 1, 0);
    EXPECT_TRUE(status().inactive);
    auto identifier = [&] { return found.get_proxy()->Identifier.Get().get(); };
    EXPECT_EQ(identifier(), (types::DiagnosticConversationIdentifierType{}));
    handler->update_identifier({.protocol_kind = 5, .target_address = 0x1001, .source_address = 0x0E80});
    EXPECT_EQ(identifier(),
              (types::DiagnosticConversationIdentifierType{
                  .protocol_kind = 5, .target_address = 0x1001, .source_address = 0x0E80}));
    found.stop_find_service();
    handler->stop_offer_service();
}

// An application's Cancel runs the conversation's cancel handler on a thread
// of its own and completes once it has run. The handler publishes through
// the interface handler, as the conversation's return to its default
// session does, also while the conversation stops the offer.
TEST(Diagnostic_conversation, cancel_runs_on_its_own_thread_and_a_stop_waits_for_it)
{
    oz::com::runtime::Component_singleton runtime{true, ""};
    app_interface::App_interface_factory factory;
    auto handler = factory.create_conversation_interface_handler("conversation_8");
    std::atomic<int> cancels{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> released{false};
    std::atomic<bool> on_own_thread{false};
    const auto test_thread = std::this_thread::get_id();
    handler->set_cancel_handler([&] {
        on_own_thread = std::this_thread::get_id() != test_thread;
        ++cancels;
        if (hold) {
            // Bounded, so that a broken stop fails the case instead of hanging it.
            nx::testing::eventually([&] { return released.load(); }, 10s);
        }
        handler->update_status(1, 1, 0);
    });
    handler->offer_service();
    oz::dm::foundation::Service_discovery<oz::dm::diagnosticconversation::proxy::DiagnosticConversationProxy> found;
    found.start_find_service("conversation_8");
    ASSERT_TRUE(nx::testing::eventually([&] { return found.is_service_available(); }));
    auto status = [&] { return found.get_proxy()->Status.Get().get(); };

    handler->update_status(0, 3, 0);
    auto cancelled = found.get_proxy()->Cancel();
    ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
    cancelled.get();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(on_own_thread);
    EXPECT_TRUE(status().inactive);
    EXPECT_EQ(status().session, "1");

    // The conversation stops while an application's Cancel still runs.
    hold = true;
    handler->update_status(0, 3, 0);
    auto running = found.get_proxy()->Cancel();
    ASSERT_TRUE(nx::testing::eventually([&] { return cancels == 2; }));
    auto stopped = std::async(std::launch::async, [&] { handler->stop_offer_service(); });
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout) << "the stop waits for the running Cancel";
    released = true;
    if (stopped.wait_for(10s) != std::future_status::ready) {
        // A deadlock cannot be undone from here: end the program rather than
        // hang it.
        ADD_FAILURE() << "stop_offer_service and the running Cancel wait for each other";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(cancels, 2);
    found.stop_find_service();
}

TEST_F(Dcm_test, the_application_sees_the_request_s_own_suppress_bit)
{
    start();
    const struct {
        Bytes request;
        const char* meta;
    } cases[] = {{{0xBE, 0x81}, "TRUE"}, {{0xBE, 0x01}, "FALSE"}, {{0xBA}, "FALSE"}};
    int calls = 0;
    for (const auto& c : cases) {
        send(c.request);
        ++calls;
        ASSERT_TRUE(nx::testing::eventually([&] { return application.calls == calls; }));
        ASSERT_TRUE(idle());
        EXPECT_EQ(application.meta().at("SuppPosResponse"), c.meta) << int{c.request.back()};
    }
}

// "service_instances" picks each SID's handler: the generic class wins over
// a built-in one, a class without a built-in handler gets a handler of its
// own that refuses the service, the later of two entries for a SID counts,
// and SID 255 stays the service-not-supported handler.
TEST_F(Dcm_test, service_instances_choose_each_sid_s_handler)
{
    auto config = configuration();
    auto& instances = config["service_instances"];
    instances.push_back({{"service_identifier", 0x22},
                         {"class", "Service_handler_generic_uds"},
                         {"com", {{"service_instance_id", "application"}}}});
    instances.push_back({{"service_identifier", 0x11}, {"class", "Service_handler_0x11_ecu_reset"}});
    instances.push_back({{"service_identifier", 0xBC}, {"class", "Service_handler_0x11_ecu_reset"}});
    instances.push_back({{"service_identifier", 0xFF},
                         {"class", "Service_handler_generic_uds"},
                         {"com", {{"service_instance_id", "application"}}}});
    auto& services = config["service_tables"][0]["services"];
    for (int sid : {0x22, 0x11, 0xFF}) {
        services.push_back({{"service_identifier", sid},
                            {"allowed_sessions", nlohmann::json::array()},
                            {"allowed_security_levels", nlohmann::json::array()}});
    }
    start(config);
    EXPECT_TRUE(log.contains_text("Service_manager::register_service_handler: Service already registered SID 255"));
    const struct {
        Bytes request;
        Bytes answer;
    } cases[] = {
        {{0x22, 0xF1, 0x90}, {0x62, 0xF1, 0x90}}, // forwarded, not the built-in handler
        {{0x11, 0x01}, {0x7F, 0x11, 0x11}},
        {{0xBC}, {0x7F, 0xBC, 0x11}}, // the later entry of the SID
        {{0xFF}, {0x7F, 0xFF, 0x11}},
        {{0xBA}, {0xFA}},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(send(c.request), uds::IndicationResult::kIndicationOk) << int{c.request[0]};
        EXPECT_EQ(response(index++), c.answer) << int{c.request[0]};
        ASSERT_TRUE(idle());
    }
    EXPECT_EQ(application.calls, 2) << "only 0x22 and 0xBA reach the application";
}

TEST_F(Dcm_test, a_configuration_without_workers_still_gets_one)
{
    auto config = configuration();
    config["max_number_of_threads"] = 0;
    start(config);
    send({0xBA});
    EXPECT_EQ(response(0), (Bytes{0xFA}));
}

} // namespace
} // namespace oz::dm::dcm
