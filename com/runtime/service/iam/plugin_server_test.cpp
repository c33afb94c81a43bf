// The runtime's access control with the real access-control plug-in and the
// access-management server stand-in at its fixed path: what the server is
// asked for each question of the dispatchers, and what they hear back. The
// program runs in a mount namespace of its own with an empty /run (see
// iam_server_fixture.h), so the machine's /run is never touched.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "iam_server_fixture.h"
#include "nx/testing/skip.h"
#include "oz/com/service/chrono/timer.h"
#include "decision_test_support.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/testing/test_support.h"

namespace oz::com::service::iam {
namespace {

using namespace std::chrono_literals;
using oz::com::service::testing::Io_thread;
using oz::com::service::testing::Log_record;

constexpr const char* plugin_path = ACCESSCTL_LIBRARY;

using test::Decisions;
using test::posix_identity;
using test::tcp_ip_identity;

oz::com::Identity loopback6_identity(std::uint16_t port)
{
    oz::com::Identity identity;
    identity.kind = oz::com::Identity::Kind::tcp_ip;
    identity.tcp_ip.ip_version = 6;
    identity.tcp_ip.address = {};
    identity.tcp_ip.address[15] = 1;
    identity.tcp_ip.port = port;
    return identity;
}

Service_table example_table()
{
    return {{"radio", {0x1234, {0x8001, 0x8002}, {0x0010, 0x0020, 0x0030}}}, {"seat", {0x00AB, {}, {0x0001}}}};
}

// One server for the whole program, as on a machine: the plug-in keeps its
// connection to it, and its decision cache, for the life of the process.
// Each test asks for peers (pids) of its own, so that neither the rules nor
// the cache mix the tests up; the catch-all rule at the end allows.
const char* const rules = R"(deny pid=201
2 pid=202
garbage pid=203
hangup pid=204
allow pid=300 uid=1000 operation=call_method operation_id=32
allow pid=300 uid=1000 operation=use_service
deny pid=300
allow type=TCPIP ip=::1 port=30501 operation=subscribe_event operation_id=32770
deny type=TCPIP ip=::1
silent pid=400
allow
)";

class Iam_with_server : public ::testing::Test {
protected:
    // Started on first use and kept until the program ends: a restarted
    // server would cost the plug-in's next request its connection.
    static void SetUpTestSuite()
    {
        if (nx::iam::testing::private_run_problem().empty() && !s_server) {
            s_server = std::make_unique<nx::iam::testing::Iam_server>(rules);
        }
    }

    void SetUp() override
    {
        NX_SKIP_IF_MISSING(nx::iam::testing::private_run_problem());
        ASSERT_TRUE(s_server && s_server->ready()) << (s_server ? s_server->output() : "");
        m_requests_before = s_server->requests();
        m_log = std::make_shared<Log_record>();
        m_logger = logging::create_logger_adapter_nx_com(m_log, logging::Context{0x400});
        m_timers = chrono::create_component(m_loop.io(), m_logger);
    }
    void TearDown() override
    {
        m_component.reset();
        m_loop.drain();
    }

    void start(std::chrono::milliseconds timeout = 10s)
    {
        m_component = create_component(m_loop.io(), m_timers->get_timer_factory(), m_logger, plugin_path, timeout);
        ASSERT_NE(m_component, nullptr);
        m_component->configure(example_table());
    }

    // Requests the server has read since the test began, once `expected` of
    // them were seen (or the wait ran out) and a moment passed for any more.
    std::size_t server_requests(std::size_t expected) const
    {
        return s_server->settled_requests(m_requests_before + expected) - m_requests_before;
    }
    static std::string server_output() { return s_server->output(); }

    // Asks on the I/O thread, like the dispatchers do.
    std::shared_ptr<Decisions> ask(const oz::com::Identity& identity, const std::string& service, Operation operation,
                                   std::uint16_t operation_id)
    {
        auto decisions = std::make_shared<Decisions>();
        m_loop.run([&] {
            m_component->check_policy(identity, service, operation, operation_id, decisions->callback(m_loop));
        });
        return decisions;
    }

    static inline std::unique_ptr<nx::iam::testing::Iam_server> s_server;
    std::size_t m_requests_before = 0;
    Io_thread m_loop;
    std::shared_ptr<Log_record> m_log;
    std::shared_ptr<logging::Logger> m_logger;
    std::unique_ptr<chrono::Component> m_timers;
    std::shared_ptr<Component> m_component;
};

// ---------------------------------------------------------------------------
// What the server is asked.

struct Question_case {
    const char* name;
    oz::com::Identity identity;
    std::string service;
    Operation operation;
    std::uint16_t operation_id;
    std::string server_line; // the stand-in's line for the request it read
};

class Iam_questions : public Iam_with_server, public ::testing::WithParamInterface<Question_case> {};

TEST_P(Iam_questions, the_server_gets_the_mapped_question)
{
    const auto& param = GetParam();
    start();
    auto decisions = ask(param.identity, param.service, param.operation, param.operation_id);
    ASSERT_TRUE(decisions->wait_for(1));
    EXPECT_EQ(decisions->seen(), std::vector<Policy_decision>{Policy_decision::allowed});
    EXPECT_EQ(decisions->on_io_thread(), std::vector<bool>{true});
    ASSERT_EQ(server_requests(1), 1u) << server_output();
    EXPECT_NE(server_output().find("request " + param.server_line + " -> allow\n"), std::string::npos)
        << server_output();
}

INSTANTIATE_TEST_SUITE_P(
    Questions, Iam_questions,
    ::testing::Values(
        Question_case{"provide_posix", posix_identity(100, 200, 300), "radio", Operation::provide_service, 7,
                      "type=POSIX pid=100 uid=200 gid=300 resource=4660 operation_id=0 operation=provide_service"},
        Question_case{"use_tcp_v4", tcp_ip_identity(4, 30501), "seat", Operation::use_service, 0,
                      "type=TCPIP port=30501 ip=160.161.162.163 resource=171 operation_id=0 operation=use_service"},
        Question_case{"call_tcp_v6", tcp_ip_identity(6, 40000), "radio", Operation::call_method, 2,
                      "type=TCPIP port=40000 ip=a0a1:a2a3:a4a5:a6a7:a8a9:aaab:acad:aeaf resource=4660 "
                      "operation_id=48 operation=call_method"},
        Question_case{"subscribe_posix", posix_identity(101, 0, 0), "radio", Operation::subscribe_event, 1,
                      "type=POSIX pid=101 uid=0 gid=0 resource=4660 operation_id=32770 operation=subscribe_event"}),
    [](const ::testing::TestParamInfo<Question_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// What the dispatchers hear back.

struct Answer_case {
    const char* name;
    std::uint32_t pid; // the server's rule for this peer gives the answer
    Policy_decision expected;
};

class Iam_server_answers : public Iam_with_server, public ::testing::WithParamInterface<Answer_case> {};

TEST_P(Iam_server_answers, only_an_allowing_server_allows)
{
    const auto& param = GetParam();
    start();
    auto decisions = ask(posix_identity(param.pid, 1000, 1000), "radio", Operation::call_method, 0);
    ASSERT_TRUE(decisions->wait_for(1));
    m_loop.drain();
    EXPECT_EQ(decisions->seen(), std::vector<Policy_decision>{param.expected});
    EXPECT_EQ(decisions->on_io_thread(), std::vector<bool>{true});
    EXPECT_EQ(m_log->count("Request Timeout."), 0u);
}

INSTANTIATE_TEST_SUITE_P(Decisions, Iam_server_answers,
                         ::testing::Values(Answer_case{"allowed", 200, Policy_decision::allowed},
                                           Answer_case{"denied", 201, Policy_decision::denied},
                                           Answer_case{"error_value", 202, Policy_decision::denied},
                                           Answer_case{"not_an_archive", 203, Policy_decision::denied},
                                           Answer_case{"cut_off", 204, Policy_decision::denied}),
                         [](const ::testing::TestParamInfo<Answer_case>& info) { return info.param.name; });

TEST_F(Iam_with_server, decisions_come_in_queue_order_and_repeats_stay_with_the_plug_in)
{
    start();
    auto decisions = std::make_shared<Decisions>();
    m_loop.run([&] {
        const auto ask_one = [&](const oz::com::Identity& identity, Operation operation, std::uint16_t id) {
            m_component->check_policy(identity, "radio", operation, id, decisions->callback(m_loop));
        };
        ask_one(posix_identity(300, 1000, 100), Operation::call_method, 1);
        ask_one(posix_identity(300, 1000, 100), Operation::call_method, 0);
        ask_one(loopback6_identity(30501), Operation::subscribe_event, 1);
        ask_one(posix_identity(300, 1000, 100), Operation::use_service, 0);
        ask_one(posix_identity(300, 1001, 100), Operation::use_service, 0);
        // The same question again: the plug-in's cache answers it.
        ask_one(posix_identity(300, 1000, 100), Operation::call_method, 1);
    });
    ASSERT_TRUE(decisions->wait_for(6));
    const std::vector<Policy_decision> expected{Policy_decision::allowed, Policy_decision::denied,
                                                Policy_decision::allowed, Policy_decision::allowed,
                                                Policy_decision::denied, Policy_decision::allowed};
    EXPECT_EQ(decisions->seen(), expected);
    EXPECT_EQ(decisions->on_io_thread(), std::vector<bool>(6, true));
    EXPECT_EQ(server_requests(5), 5u) << server_output();
}

TEST_F(Iam_with_server, an_identity_the_plug_in_refuses_is_denied_after_the_call_without_the_server)
{
    start();
    auto decisions = std::make_shared<Decisions>();
    // An IP version the runtime cannot map goes out as version 0, which the
    // plug-in refuses inside the call.
    const bool before_return = m_loop.run([&] {
        m_component->check_policy(tcp_ip_identity(5, 1), "seat", Operation::use_service, 0,
                                  decisions->callback(m_loop));
        return !decisions->seen().empty();
    });
    EXPECT_FALSE(before_return);
    ASSERT_TRUE(decisions->wait_for(1));
    EXPECT_EQ(decisions->seen(), std::vector<Policy_decision>{Policy_decision::denied});
    EXPECT_EQ(decisions->on_io_thread(), std::vector<bool>{true});
    EXPECT_EQ(server_requests(0), 0u) << server_output();
}

TEST_F(Iam_with_server, a_silent_server_is_denied_after_the_time_out_and_the_late_answer_is_dropped)
{
    start(200ms);
    auto decisions = ask(posix_identity(400, 1000, 1000), "radio", Operation::use_service, 0);
    ASSERT_TRUE(decisions->wait_for(1));
    EXPECT_EQ(decisions->seen(), std::vector<Policy_decision>{Policy_decision::denied});
    EXPECT_EQ(decisions->on_io_thread(), std::vector<bool>{true});
    EXPECT_TRUE(m_log->contains("Request Timeout. (Request id: 0)"));

    // The plug-in gives up on the server in its own time and answers then;
    // the runtime has already answered that request.
    ASSERT_TRUE(m_log->wait_for("Request not found. (Request id: 0)"));
    m_loop.drain();
    EXPECT_EQ(decisions->seen().size(), 1u);
}

TEST_F(Iam_with_server, checks_from_many_threads_each_get_one_answer)
{
    start();
    constexpr int threads = 4;
    constexpr int per_thread = 25;
    auto decisions = std::make_shared<Decisions>();
    std::vector<std::thread> askers;
    for (int t = 0; t < threads; ++t) {
        askers.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                m_component->check_policy(posix_identity(500, 2, 3), "radio", Operation::call_method, 1,
                                          decisions->callback(m_loop));
            }
        });
    }
    for (auto& asker : askers) {
        asker.join();
    }
    ASSERT_TRUE(decisions->wait_for(threads * per_thread));
    m_loop.drain();
    EXPECT_EQ(decisions->seen(), std::vector<Policy_decision>(threads * per_thread, Policy_decision::allowed));
    EXPECT_EQ(decisions->on_io_thread(), std::vector<bool>(threads * per_thread, true));
    // One question, asked a hundred times: the server hears it once.
    EXPECT_EQ(server_requests(1), 1u) << server_output();
}

} // namespace
} // namespace oz::com::service::iam
