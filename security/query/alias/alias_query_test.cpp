// The alias query client: its bytes, and against the alias manager stand-in
// at the fixed path.

#include "alias_query.h"
#include "buffer_communicator.h"
#include "configuration.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ara/log/logging.h"
#include "iam_server_fixture.h"
#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "pair_connector.h"
#include "qlt_logging.h"
#include "slow_peer.h"
#include "test_rounds.h"

namespace alias_manager {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Alias_protocol, golden_bytes)
{
    EXPECT_EQ(AliasQueryProtocol::BuildQueryReq(1, 1000, 42, 1000),
              (Bytes{0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x03, 0xE8}));
    EXPECT_EQ(AliasQueryProtocol::BuildQueryReq(0xBEEF, 0xFFFFFFFF, -1, 0),
              (Bytes{0x01, 0x01, 0xBE, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(AliasQueryProtocol::BuildQueryResp(AliasQueryProtocolIf::OK, 1, {"a", "bc"}),
              (Bytes{0x02, 0x00, 0x00, 0x01, 0x02, 0x01, 0x61, 0x02, 0x62, 0x63}));
    EXPECT_EQ(AliasQueryProtocol::BuildQueryResp(AliasQueryProtocolIf::OK, 1, {}), (Bytes{0x02, 0x03, 0x00, 0x01}));
    EXPECT_EQ(AliasQueryProtocol::BuildQueryResp(AliasQueryProtocolIf::WRONG_REQUEST_FORMAT, 7, {"x"}),
              (Bytes{0x02, 0x04, 0x00, 0x07}));
    // A name the format cannot carry is left out, not sent with a false length.
    const auto answer = AliasQueryProtocol::BuildQueryResp(AliasQueryProtocolIf::OK, 1, {std::string(256, 'x'), "y"});
    EXPECT_EQ(answer, (Bytes{0x02, 0x00, 0x00, 0x01, 0x01, 0x01, 'y'}));
    EXPECT_EQ(AliasQueryProtocol::BinaryVectorToPid({0xFF, 0xFF, 0xFF, 0xFE}), -2);
}

// The server half: a request read, and the answer written in one piece.
TEST(Alias_protocol, the_server_half_reads_requests_and_writes_answers)
{
    struct Case {
        Bytes input;
        AliasQueryProtocolIf::EReceiveQueryReqRet result;
        std::uint16_t id;
    };
    const Bytes good{0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x03, 0xE9};
    const Case cases[] = {
        {good, AliasQueryProtocolIf::OK, 1},
        {{}, AliasQueryProtocolIf::READ_ERROR, 65535},
        {{0x01}, AliasQueryProtocolIf::READ_ERROR, 65535},
        {{0x01, 0x02, 0x00, 0x05}, AliasQueryProtocolIf::WRONG_REQUEST_FORMAT, 65535},
        {{0x01, 0x01, 0x00}, AliasQueryProtocolIf::READ_ERROR, 65535},
        // The id is known before the type is judged, so the answer can carry it.
        {{0x07, 0x01, 0x12, 0x34}, AliasQueryProtocolIf::WRONG_MESSAGE_TYPE, 0x1234},
        {Bytes(good.begin(), good.end() - 1), AliasQueryProtocolIf::READ_ERROR, 1},
    };
    const AliasQueryProtocol protocol;
    for (const auto& c : cases) {
        mbrt_socket::testing::Buffer_communicator request(c.input);
        std::int32_t pid = 0;
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        std::uint16_t id = 0;
        EXPECT_EQ(protocol.ReceiveQueryReq(request, pid, uid, gid, id), c.result) << c.input.size();
        EXPECT_EQ(id, c.id) << c.input.size();
        if (c.result == AliasQueryProtocolIf::OK) {
            EXPECT_EQ(pid, 42);
            EXPECT_EQ(uid, 1000u);
            EXPECT_EQ(gid, 1001u);
        }
    }

    mbrt_socket::testing::Buffer_communicator answer;
    EXPECT_TRUE(protocol.WriteQueryRespMsg(answer, AliasQueryProtocolIf::OK, 1, {"a", "bc"}));
    EXPECT_TRUE(protocol.WriteQueryRespMsg(answer, AliasQueryProtocolIf::READ_ERROR, 65535, {"a"}));
    EXPECT_TRUE(protocol.WriteQueryRespMsg(answer, AliasQueryProtocolIf::WRONG_MESSAGE_TYPE, 0x1234, {}));
    EXPECT_EQ(answer.written, (Bytes{0x02, 0x00, 0x00, 0x01, 0x02, 0x01, 0x61, 0x02, 0x62, 0x63, //
                                     0x02, 0x01, 0xFF, 0xFF,                                     //
                                     0x02, 0x02, 0x12, 0x34}));
    // And the client half reads what the server half wrote.
    mbrt_socket::testing::Buffer_communicator reply(Bytes(answer.written.begin(), answer.written.begin() + 10));
    std::vector<std::string> names;
    EXPECT_EQ(protocol.ReceiveResponse(reply, 1, names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "bc"}));
}

using mbrt_socket::testing::Pair_connector;

// An alias manager that answers one byte every 100 ms: the client's read
// time-out (300 ms) bounds the whole answer, not the wait for each byte,
// so the query fails long before the last byte would have come.
TEST(Alias_query_client, an_answer_trickled_byte_by_byte_ends_at_the_read_time_out)
{
    qlt_logging::QLTLogging::CreateLogger("QLTT");
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int manager = pair[1];
    std::atomic<bool> trickling{true};
    std::jthread peer([&] {
        std::uint8_t request[16];
        if (::recv(manager, request, sizeof request, MSG_WAITALL) != static_cast<ssize_t>(sizeof request)) {
            trickling = false;
            return;
        }
        const auto answer = AliasQueryProtocol::BuildQueryResp(
            AliasQueryProtocolIf::OK, static_cast<std::uint16_t>(request[2] << 8 | request[3]),
            {"one", "two", "six", "ten", "sun"});
        for (const std::uint8_t byte : answer) {
            if (::send(manager, &byte, 1, MSG_NOSIGNAL) != 1) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        trickling = false;
    });
    AliasQueryClientImpl client(std::make_shared<Pair_connector>(pair[0], 300), std::make_shared<AliasQueryProtocol>());
    std::vector<std::string> aliases;
    const auto result = client.AliasQuery(1000, 42, 1000, aliases);
    const bool while_trickling = trickling.load();
    EXPECT_EQ(result, ALIAS_QUERY_FAILED);
    EXPECT_TRUE(while_trickling) << "the answer was read to its last byte";
    ::shutdown(manager, SHUT_RDWR);
    peer.join();
    ::close(manager);
}

// Three queries of one client behind an alias manager that takes 90 % of
// the read time-out for each answer: the first is answered; the others,
// queued behind it, each return within one time-out from their own call
// (failed), instead of waiting one more answer for every query ahead.
TEST(Alias_query_client, queries_queued_behind_a_slow_manager_each_end_within_one_time_out)
{
    qlt_logging::QLTLogging::CreateLogger("QLTT");
    constexpr auto timeout = std::chrono::milliseconds(1000);
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    mbrt_socket::testing::Slow_peer manager(pair[1], timeout * 9 / 10, [](const Bytes& request) {
        return AliasQueryProtocol::BuildQueryResp(AliasQueryProtocolIf::OK,
                                                  static_cast<std::uint16_t>(request.at(2) << 8 | request.at(3)),
                                                  {"slow"});
    });
    AliasQueryClientImpl client(std::make_shared<Pair_connector>(pair[0], static_cast<int>(timeout.count())),
                                std::make_shared<AliasQueryProtocol>());
    EAliasQueryRet results[3] = {ALIAS_QUERY_OK, ALIAS_QUERY_OK, ALIAS_QUERY_OK};
    const auto took = mbrt_socket::testing::three_callers_behind(manager, [&](int caller) {
        std::vector<std::string> aliases;
        results[caller] = client.AliasQuery(1000, caller, 1000, aliases);
    });
    EXPECT_EQ(results[0], ALIAS_QUERY_OK);
    for (int caller = 0; caller < 3; ++caller) {
        EXPECT_LT(took[static_cast<std::size_t>(caller)], timeout + std::chrono::milliseconds(400)) << caller;
    }
    EXPECT_EQ(results[1], ALIAS_QUERY_FAILED);
    EXPECT_EQ(results[2], ALIAS_QUERY_FAILED);
}

class Alias_client : public ::testing::Test {
protected:
    void SetUp() override
    {
        NX_SKIP_IF_MISSING(nx::iam::testing::private_run_problem());
        qlt_logging::QLTLogging::CreateLogger("QLTT");
    }

    static std::unique_ptr<nx::iam::testing::Standin_server> server(const std::string& rules,
                                                                    const std::string& user = "")
    {
        auto started = std::make_unique<nx::iam::testing::Standin_server>(
            ALIAS_STANDIN, nx::iam::testing::alias_server_path, rules, user, "query ");
        EXPECT_TRUE(started->ready());
        return started;
    }

    nx::testing::Log_capture m_log;
};

TEST_F(Alias_client, answers_of_the_alias_manager)
{
    auto manager = server("uid=1000 pid=42 -> a bc\n"
                          "uid=1001 -> reject\n"
                          "uid=1002 -> wrong_id\n"
                          "uid=1003 -> cut\n");
    AliasQueryClient client;

    std::vector<std::string> aliases{"kept"};
    EXPECT_EQ(client.AliasQuery(1000, 42, 1000, aliases), ALIAS_QUERY_OK);
    EXPECT_EQ(aliases, (std::vector<std::string>{"kept", "a", "bc"}));

    EXPECT_EQ(client.AliasQuery(999, 1, 1, aliases), ALIAS_QUERY_OK); // none: cleared
    EXPECT_TRUE(aliases.empty());

    EXPECT_EQ(client.AliasQuery(1001, 1, 1, aliases), ALIAS_QUERY_REJECTED);
    // The refusal's unread rest does not spill into the next answer.
    EXPECT_EQ(client.AliasQuery(1000, 42, 1000, aliases), ALIAS_QUERY_OK);
    EXPECT_EQ(aliases, (std::vector<std::string>{"a", "bc"}));

    EXPECT_EQ(client.AliasQuery(1002, 1, 1, aliases), ALIAS_QUERY_FAILED);
    EXPECT_EQ(client.AliasQuery(1003, 1, 1, aliases), ALIAS_QUERY_FAILED);
    aliases.clear();
    EXPECT_EQ(client.AliasQuery(1000, 42, 1000, aliases), ALIAS_QUERY_OK);
    EXPECT_EQ(aliases.size(), 2u);

    client.CloseConnection();
    EXPECT_EQ(client.AliasQuery(999, 1, 1, aliases), ALIAS_QUERY_OK);
    EXPECT_EQ(manager->settled_requests(8), 8u);
    // Request ids run on per process.
    EXPECT_NE(manager->output().find("id=2\n"), std::string::npos) << manager->output();
}

TEST_F(Alias_client, no_server_restarted_server_and_wrong_user)
{
    std::vector<std::string> aliases;
    {
        AliasQueryClient client;
        EXPECT_EQ(client.AliasQuery(1, 1, 1, aliases), ALIAS_QUERY_FAILED);
        EXPECT_TRUE(m_log.contains_text("AliasQuery failed, no connection to Alias Manager"));

        auto manager = server("-> x\n");
        EXPECT_EQ(client.AliasQuery(1, 1, 1, aliases), ALIAS_QUERY_OK);
        manager.reset();
        manager = server("-> y\n");
        // The dead connection is noticed and the query is sent again once.
        aliases.clear();
        EXPECT_EQ(client.AliasQuery(1, 1, 1, aliases) == ALIAS_QUERY_OK ||
                      client.AliasQuery(1, 1, 1, aliases) == ALIAS_QUERY_OK,
                  true);
        EXPECT_EQ(aliases.back(), "y");
    }
    {
        auto manager = server("-> x\n", "nobody");
        AliasQueryClient client;
        EXPECT_EQ(client.AliasQuery(1, 1, 1, aliases), ALIAS_QUERY_FAILED);
        EXPECT_TRUE(m_log.contains_text("AliasQueryClientConnector: Server refused, it runs as uid 65534 instead of 0"));
        EXPECT_EQ(manager->settled_requests(0), 0u);
    }
}

// Queries of one client from several threads, with its connection closed
// from yet another thread meanwhile, and a second client beside it: each
// query gets its own process's aliases (a close waits for the query in
// progress, the next one connects again), and the two clients' request ids
// never meet.
TEST_F(Alias_client, queries_and_closes_of_several_threads_and_clients_meet)
{
    auto manager = server("uid=1000 -> first\n"
                          "uid=1001 -> second\n"
                          "uid=1002 -> third\n");
    const int rounds = nx::testing::rounds(40, 400);
    AliasQueryClient client;
    AliasQueryClient other;
    std::atomic<int> wrong{0};
    std::atomic<int> queries{0};
    {
        std::vector<std::jthread> threads;
        for (std::uint32_t t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                const std::vector<std::string> expected{t == 0 ? "first" : t == 1 ? "second" : "third"};
                for (int i = 0; i < rounds; ++i) {
                    std::vector<std::string> aliases;
                    auto& asked = t == 2 ? other : client;
                    wrong += asked.AliasQuery(1000 + t, static_cast<std::int32_t>(i), 1, aliases) == ALIAS_QUERY_OK &&
                                     aliases == expected
                                 ? 0
                                 : 1;
                    ++queries;
                }
            });
        }
        threads.emplace_back([&] {
            while (queries < 3 * rounds) {
                client.CloseConnection();
                std::this_thread::yield();
            }
        });
    }
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(manager->settled_requests(static_cast<std::size_t>(3 * rounds)), static_cast<std::size_t>(3 * rounds));
    std::set<std::string> ids;
    for (const auto& line : nx::testing::split(manager->output())) {
        if (const auto at = line.find(" id="); at != std::string::npos) {
            ids.insert(line.substr(at));
        }
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(3 * rounds));
}

TEST_F(Alias_client, the_delivered_library_logs_its_failures_in_an_application_of_its_own)
{
    nx::testing::Child_process host({QUERY_HOST, "alias"});
    ASSERT_TRUE(host.wait_for_exit());
    const std::string output = host.output() + host.errors();
    EXPECT_NE(output.find("result 2"), std::string::npos) << output;
    EXPECT_NE(output.find("AliasQuery failed, no connection to Alias Manager"), std::string::npos) << output;
}

// An application that calls exit() while its other threads still make
// query clients and query: the socket path, the INI reader's pattern and the
// logging back-end are never destroyed, so none of those threads reaches
// freed memory while the statics go.
TEST(Query_libraries, threads_still_querying_while_exit_runs_reach_no_freed_static)
{
    nx::testing::Temp_dir dir("query_exit_");
    const std::string settings = dir.write("settings.ini", "[client]\nsocket_timeout = 500\n");
    for (int round = 0; round < nx::testing::rounds(10, 100); ++round) {
        nx::testing::Child_process::Options options;
        options.add_environment = {"QUERY_EXIT_INI=" + settings};
        const auto child =
            nx::testing::start_test_case("Query_libraries.DISABLED_child_exits_while_its_threads_query", options);
        ASSERT_TRUE(child->wait_for_exit()) << child->output();
        ASSERT_TRUE(child->exited_with(5)) << "round " << round << ", exit code " << child->exit_code() << "\n"
                                           << child->output();
    }
}

TEST(Query_libraries, DISABLED_child_exits_while_its_threads_query)
{
    const char* settings = std::getenv("QUERY_EXIT_INI");
    ASSERT_NE(settings, nullptr);
    // Errors only and no sink: the failed queries log, unprinted.
    ara::log::InitLogging("QLTX", "exit while querying", ara::log::LogLevel::kError, static_cast<ara::log::LogMode>(0));
    qlt_logging::QLTLogging::CreateLogger("QLTX");
    static std::atomic<int> started{0};
    constexpr int threads = 4;
    for (int t = 0; t < threads; ++t) {
        std::thread([path = std::string(settings)] {
            for (int i = 0;; ++i) {
                // No alias manager in this fresh run: each query fails and logs.
                AliasQueryClient client;
                std::vector<std::string> aliases;
                const bool failed = client.AliasQuery(1000, 42, 1000, aliases) == ALIAS_QUERY_FAILED;
                ini_file_reader::IniFileReader reader;
                const bool read = reader.ReadIniFile(path, std::make_shared<ini_file_reader::Settings>()) > 0;
                if (!failed || !read) {
                    std::_Exit(3);
                }
                if (i == 0) {
                    ++started;
                }
            }
        }).detach();
    }
    ASSERT_TRUE(nx::testing::eventually([] { return started.load() == threads; }));
    std::exit(5);
}

} // namespace
} // namespace alias_manager
