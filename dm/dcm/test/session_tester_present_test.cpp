#include <gtest/gtest.h>

#include "dcm/service_handler/session_control/service_handler_0x10_diagnostic_session_control_internal.h"
#include "dcm/service_handler/tester_present/service_handler_0x3E_tester_present_internal.h"
#include "dcm/test/fake_conversation.h"
#include "nx/testing/log_capture.h"

namespace oz::dm::dcm::service_handler {
namespace {

using testing::Fake_conversation;
using Bytes = std::vector<std::uint8_t>;

// 0x10 and 0x3E are allowed everywhere; `with_sub_functions` restricts both
// to the listed sub-functions (0x10: 01, 03 and the unconfigured 05; 0x3E:
// 00), with session 3 reachable only from the default session.
services::Service_table table(bool with_sub_functions, services::Byte_list tester_present_sessions = {})
{
    using services::Service_config;
    using services::Subservice_config;
    std::map<std::uint8_t, Subservice_config> sessions;
    std::map<std::uint8_t, Subservice_config> tester;
    if (with_sub_functions) {
        sessions = {{0x01, Subservice_config({}, {})}, {0x03, Subservice_config({1}, {})},
                    {0x05, Subservice_config({}, {})}};
        tester = {{0x00, Subservice_config({}, {})}};
    }
    std::map<std::uint8_t, Service_config> services;
    services.emplace(0x10, Service_config({}, {}, std::nullopt, sessions));
    services.emplace(0x3E, Service_config(tester_present_sessions, {}, std::nullopt, tester));
    return services::Service_table(std::move(services));
}

template <typename Handler>
struct Runner {
    explicit Runner(const services::Service_table& t) : handler(std::make_unique<acceptance::Acceptance>(nlohmann::json::object(), 0))
    {
        handler.set_service_table(&t);
    }
    void operator()(Fake_conversation& conversation, Bytes request)
    {
        conversation.request->get_payload() = std::move(request);
        conversation.positive.clear();
        conversation.negative.clear();
        handler.prepare_context(conversation);
        handler.execute(conversation);
        handler.finish_request(conversation);
    }
    Handler handler;
};

struct Case {
    bool sub_functions;
    Bytes request;
    Bytes positive;            // empty: a negative response is expected
    Uds_response_code_type code;
    std::uint8_t session_after;
};

TEST(Session_control, answers_with_the_new_session_timing_or_one_refusal)
{
    nx::testing::Log_capture log;
    const std::vector<Case> cases{
        {false, {0x10, 0x03}, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}, 0, 3},
        {false, {0x10, 0x83}, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}, 0, 3},
        {false, {0x10, 0x01}, {0x50, 0x01, 0x00, 0x32, 0x01, 0xF4}, 0, 1},
        {false, {0x10, 0x03, 0x00}, {}, 0x13, 1},
        {false, {0x10, 0x05}, {}, 0x12, 1}, // not in the session table
        {false, {0x10}, {}, 0x12, 1},       // asks for session 0
        {true, {0x10, 0x05}, {}, 0x12, 1},  // listed, but not a configured session
        {true, {0x10, 0x02}, {}, 0x12, 1},  // not listed for the service
        {true, {0x10}, {}, 0x13, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        const auto t = table(c.sub_functions);
        Runner<Service_handler_0x10_diagnostic_session_control_internal> run(t);
        Fake_conversation conversation({});
        run(conversation, c.request);
        if (c.positive.empty()) {
            EXPECT_TRUE(conversation.positive.empty());
            EXPECT_EQ(conversation.negative, std::vector<Uds_response_code_type>{c.code});
        } else {
            EXPECT_EQ(conversation.positive, std::vector<Bytes>{c.positive});
            EXPECT_TRUE(conversation.negative.empty());
        }
        EXPECT_EQ(conversation.permission.get_session_id(), c.session_after);
        EXPECT_EQ(conversation.stopped, 1);
    }
    EXPECT_TRUE(log.contains_text("Session is not configured, but subfunction is configured for 5"));
}

TEST(Session_control, a_switch_locks_the_level_except_default_to_default_and_drops_a_pending_seed)
{
    nx::testing::Log_capture log;
    const auto t = table(true);
    Runner<Service_handler_0x10_diagnostic_session_control_internal> run(t);
    Fake_conversation conversation({});
    conversation.permission.register_access_change_handler(&conversation.data, 0);

    conversation.permission.set_security_level(2);
    conversation.data.set_seed_sub_function(0x01);
    run(conversation, {0x10, 0x01});
    EXPECT_EQ(conversation.permission.get_security_level(), 2);
    EXPECT_EQ(conversation.data.get_seed_sub_function(), 0) << "observers are told of every switch";

    run(conversation, {0x10, 0x03});
    EXPECT_EQ(conversation.permission.get_security_level(), 0);
    conversation.permission.set_security_level(2);
    // Session 3 is allowed only from the default session: the acceptance
    // refuses, and nothing changes.
    run(conversation, {0x10, 0x03});
    EXPECT_EQ(conversation.negative, std::vector<Uds_response_code_type>{0x7E});
    EXPECT_EQ(conversation.permission.get_security_level(), 2);

    // Without the table's restriction, asking for the active session 3
    // again is a switch like any other: the level is locked.
    const auto open_table = table(false);
    Runner<Service_handler_0x10_diagnostic_session_control_internal> open_run(open_table);
    open_run(conversation, {0x10, 0x03});
    EXPECT_EQ(conversation.positive, (std::vector<Bytes>{{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}}));
    EXPECT_EQ(conversation.permission.get_session_id(), 3);
    EXPECT_EQ(conversation.permission.get_security_level(), 0);
}

TEST(Tester_present, echoes_the_sub_function_or_refuses_once)
{
    nx::testing::Log_capture log;
    struct Tp_case {
        bool sub_functions;
        services::Byte_list sessions;
        Bytes request;
        Bytes positive;
        Uds_response_code_type code;
    };
    const std::vector<Tp_case> cases{
        {false, {}, {0x3E, 0x00}, {0x7E, 0x00}, 0},
        {false, {}, {0x3E, 0x01}, {0x7E, 0x01}, 0},
        {false, {}, {0x3E, 0x81}, {0x7E, 0x01}, 0}, // the conversation decides on suppression
        {false, {}, {0x3E, 0x80, 0x00}, {}, 0x13},
        {false, {}, {0x3E}, {}, 0x13},
        {true, {}, {0x3E}, {}, 0x13},
        {true, {}, {0x3E, 0x01}, {}, 0x12},
        {true, {}, {0x3E, 0x00}, {0x7E, 0x00}, 0},
        {false, {3}, {0x3E, 0x00}, {}, 0x7F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        const auto t = table(c.sub_functions, c.sessions);
        Runner<Service_handler_0x3E_tester_present_internal> run(t);
        Fake_conversation conversation({});
        run(conversation, c.request);
        if (c.positive.empty()) {
            EXPECT_TRUE(conversation.positive.empty());
            EXPECT_EQ(conversation.negative, std::vector<Uds_response_code_type>{c.code});
        } else {
            EXPECT_EQ(conversation.positive, std::vector<Bytes>{c.positive});
            EXPECT_TRUE(conversation.negative.empty());
        }
    }
}

} // namespace
} // namespace oz::dm::dcm::service_handler
