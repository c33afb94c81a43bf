// The capability query client against the capability cache stand-in at its
// fixed path.

#include "capability_query.h"
#include "engine.h"
#include "policy_decision_point.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "iam_server_fixture.h"
#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "pair_connector.h"
#include "qlt_logging.h"
#include "slow_peer.h"
#include "test_rounds.h"

namespace capability_query_if {
namespace {

using namespace std::chrono_literals;

const std::string socket_path = nx::iam::testing::capability_server_directory + "ManMgrCapabilityQueryIf";

class Answers final : public IResponseCallback {
public:
    void IsAllowed(bool allowed) override { record(allowed ? 1 : 0); }
    void ServiceSecurityLevel(SecurityLevel level) override { record(100 + level); }

    // The answers, once `count` have come.
    std::vector<int> wait(std::size_t count)
    {
        nx::testing::wait_until(m_mutex, m_changed, [&] { return m_seen.size() >= count; });
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::thread::id thread()
    {
        std::lock_guard lock(m_mutex);
        return m_thread;
    }

private:
    void record(int value)
    {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(value);
        m_thread = std::this_thread::get_id();
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_seen;
    std::thread::id m_thread;
};

// An answer that holds the worker in its callback until `hold` returns.
class Holding final : public IResponseCallback {
public:
    explicit Holding(std::function<void()> hold) : m_hold(std::move(hold)) {}
    void IsAllowed(bool allowed) override
    {
        m_hold();
        answer = allowed ? 1 : 0;
    }
    void ServiceSecurityLevel(SecurityLevel) override {}
    std::atomic<int> answer{-1};

private:
    std::function<void()> m_hold;
};

// The protocol with a pause after each verdict is read: the dialog has its
// answer and has not stored it yet.
class Pausing_protocol final : public CapabilityQueryProtocolIf {
public:
    std::function<void()> after_verdict;

    int ReadQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator, bool& verdict) const override
    {
        const int result = m_real.ReadQueryResponse(communicator, verdict);
        if (after_verdict) {
            after_verdict();
        }
        return result;
    }

    std::vector<std::uint8_t> ConstructActionQueryMsg(const QueryAction& query) const override
    {
        return m_real.ConstructActionQueryMsg(query);
    }
    std::vector<std::uint8_t> ConstructServiceOfferingQueryMsg(const QueryService& query) const override
    {
        return m_real.ConstructServiceOfferingQueryMsg(query);
    }
    std::vector<std::uint8_t> ConstructSecurityLevelQueryMsg(const QueryService& query) const override
    {
        return m_real.ConstructSecurityLevelQueryMsg(query);
    }
    std::vector<std::uint8_t> ConstructQueryResponse(bool verdict) const override
    {
        return m_real.ConstructQueryResponse(verdict);
    }
    std::vector<std::uint8_t> ConstructSecurityQueryResponse(SecurityLevel level) const override
    {
        return m_real.ConstructSecurityQueryResponse(level);
    }
    std::vector<std::uint8_t> ConstructClientCapabilitiesQueryMsg(const ClientCapability& pattern) const override
    {
        return m_real.ConstructClientCapabilitiesQueryMsg(pattern);
    }
    std::vector<std::uint8_t> ConstructServerCapabilitiesQueryMsg(const ServerCapability& pattern) const override
    {
        return m_real.ConstructServerCapabilitiesQueryMsg(pattern);
    }
    std::vector<std::uint8_t> ConstructClientCapabilitiesQueryResponse(ECapabilityQueryStatus status,
                                                                       const std::vector<ClientCapability>& entries,
                                                                       std::uint32_t max_size) const override
    {
        return m_real.ConstructClientCapabilitiesQueryResponse(status, entries, max_size);
    }
    std::vector<std::uint8_t> ConstructServerCapabilitiesQueryResponse(ECapabilityQueryStatus status,
                                                                       const std::vector<ServerCapability>& entries,
                                                                       std::uint32_t max_size) const override
    {
        return m_real.ConstructServerCapabilitiesQueryResponse(status, entries, max_size);
    }
    int ReadActionQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator, QueryAction& query) const override
    {
        return m_real.ReadActionQueryMsg(communicator, query);
    }
    int ReadServiceOfferingQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                    QueryService& query) const override
    {
        return m_real.ReadServiceOfferingQueryMsg(communicator, query);
    }
    int ReadClientCapabilitiesQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                       ClientCapability& pattern) const override
    {
        return m_real.ReadClientCapabilitiesQueryMsg(communicator, pattern);
    }
    int ReadServerCapabilitiesQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator,
                                       ServerCapability& pattern) const override
    {
        return m_real.ReadServerCapabilitiesQueryMsg(communicator, pattern);
    }
    int ReadClientCapabilitiesQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator,
                                            ECapabilityQueryStatus& status,
                                            std::vector<ClientCapability>& out) const override
    {
        return m_real.ReadClientCapabilitiesQueryResponse(communicator, status, out);
    }
    int ReadServerCapabilitiesQueryResponse(mbrt_socket::StreamCommunicatorIf& communicator,
                                            ECapabilityQueryStatus& status,
                                            std::vector<ServerCapability>& out) const override
    {
        return m_real.ReadServerCapabilitiesQueryResponse(communicator, status, out);
    }
    int ReadSecurityLevelQueryMsg(mbrt_socket::StreamCommunicatorIf& communicator, QueryService& query) const override
    {
        return m_real.ReadSecurityLevelQueryMsg(communicator, query);
    }
    EQueryType ReadQueryType(mbrt_socket::StreamCommunicatorIf& communicator) const override
    {
        return m_real.ReadQueryType(communicator);
    }
    int ReadQueryIntResponse(mbrt_socket::StreamCommunicatorIf& communicator, std::int8_t& value) const override
    {
        return m_real.ReadQueryIntResponse(communicator, value);
    }
    SecurityLevel ConvertSecurityLevelFromByte(std::uint8_t byte) const override
    {
        return m_real.ConvertSecurityLevelFromByte(byte);
    }
    std::vector<std::uint8_t> ConstructReloadManifestsMsg() const override
    {
        return m_real.ConstructReloadManifestsMsg();
    }

private:
    CapabilityQueryProtocol m_real;
};

// Connections in memory whose monitor, once its connection was closed
// locally, holds on until the next connection is being made (or a short
// while, when that waits for the monitor to end), the slowest a monitor
// woken by the close may be.
class Held_monitors final : public mbrt_socket::StreamClientConnectorIf {
public:
    class Connection final : public mbrt_socket::StreamCommunicatorIf {
    public:
        explicit Connection(Held_monitors& owner) : m_owner(owner) {}
        void Disconnect() override
        {
            std::lock_guard lock(m_owner.m_mutex);
            m_open = false;
            m_owner.m_changed.notify_all();
        }
        void MonitorConnection() override
        {
            std::unique_lock lock(m_owner.m_mutex);
            m_owner.m_changed.wait(lock, [&] { return !m_open; });
            const std::size_t made = m_owner.m_made;
            m_owner.m_changed.wait_for(lock, 100ms, [&] { return m_owner.m_made > made; });
            m_monitor_ended = true;
        }
        bool IsOpen() const override
        {
            std::lock_guard lock(m_owner.m_mutex);
            return m_open;
        }
        bool monitor_ended() const { return m_monitor_ended; } // with the owner's mutex held
        ssize_t Read(void*, std::size_t) override { return -1; }
        std::vector<std::uint8_t> ReadNBytes(std::size_t) override { return {}; }
        std::vector<std::uint8_t> PeekNBytes(std::size_t) override { return {}; }
        ssize_t Write(const void*, std::size_t) override { return -1; }
        ssize_t Write(const std::vector<std::uint8_t>&) override { return -1; }
        int GetSocketHandle() const override { return -1; }
        int TakeOwnershipOfSocketHandle() override { return -1; }
        int Poll(int) const override { return 0; }
        int GetProcessCredentials(ucred&) const override { return -1; }
        bool DropTls() override { return true; }

    private:
        Held_monitors& m_owner;
        bool m_open = true;
        bool m_monitor_ended = false;
    };

    std::shared_ptr<mbrt_socket::StreamCommunicatorIf> EstablishConnection() override
    {
        std::lock_guard lock(m_mutex);
        for (const auto& earlier : m_connections) {
            m_earlier_monitors_running += earlier->monitor_ended() ? 0 : 1;
        }
        m_connections.push_back(std::make_shared<Connection>(*this));
        ++m_made;
        m_changed.notify_all();
        return m_connections.back();
    }
    // How often a connection was made while an earlier one's monitor ran.
    std::size_t earlier_monitors_running()
    {
        std::lock_guard lock(m_mutex);
        return m_earlier_monitors_running;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::size_t m_made = 0;
    std::size_t m_earlier_monitors_running = 0;
};

class Capability_client : public ::testing::Test {
protected:
    void SetUp() override
    {
        NX_SKIP_IF_MISSING(nx::iam::testing::private_run_problem());
        // A short read time-out, so that a silent server costs little.
        nx::testing::write_file("/var/run/qlt/config/capability-query-if/capability-query.ini",
                                "capability-query-socket-timeout=500\ncapability-query-cache-size=100\n");
    }

    static std::unique_ptr<nx::iam::testing::Standin_server> server(const std::string& rules,
                                                                    const std::string& user = "")
    {
        auto started = std::make_unique<nx::iam::testing::Standin_server>(CAPABILITY_STANDIN, socket_path, rules,
                                                                          user, "query ");
        EXPECT_TRUE(started->ready());
        return started;
    }

    nx::testing::Log_capture m_log;
};

const QueryAction get_speed{"zone", "tcp", "speed", "", "get"};
const QueryService offer_speed{"zone", "tcp", "speed", 30501};

TEST_F(Capability_client, answers_cache_and_lost_connection)
{
    auto cache = server("action domain=zone action=get -> allow\n"
                        "service domain=zone port=30501 -> allow\n"
                        "level service=speed -> 8\n"
                        "clientcaps -> a:p:s:r:x b:p:s:r:y\n"
                        "servercaps -> d:p:s:30501:3\n");
    CapabilityQuery client;
    EXPECT_EQ(client.IsActionPermitted(get_speed), ALLOWED);
    EXPECT_TRUE(client.IsActionAllowed(get_speed)); // from the cache
    EXPECT_FALSE(client.IsActionAllowed(QueryAction{"zone", "tcp", "speed", "", "set"}));
    EXPECT_TRUE(client.IsServiceOfferingAllowed(offer_speed));
    EXPECT_FALSE(client.IsServiceOfferingAllowed(QueryService{"zone", "tcp", "speed", 1}));
    EXPECT_EQ(client.QuerySecurityLevel(offer_speed), WILDCARD);
    EXPECT_EQ(cache->settled_requests(5), 5u);

    std::vector<ClientCapability> clients{{"old", "", "", "", ""}};
    EXPECT_EQ(client.GetClientCapabilities({}, clients), OK);
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[2].action, "y");
    std::vector<ServerCapability> servers;
    EXPECT_EQ(client.GetServerCapabilities({}, servers), OK);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].securityLevel, CONFIDENTIAL);

    // Asynchronous forms: a cached answer still comes through the worker.
    Answers answers;
    auto action = std::make_shared<const QueryAction>(get_speed);
    EXPECT_EQ(client.IsActionPermitted(action, &answers), REQUEST_QUEUED);
    EXPECT_EQ(client.IsActionGranted(action, &answers), ALLOWED); // at once, no callback
    auto level = std::make_shared<const QueryService>(offer_speed);
    EXPECT_EQ(client.FetchSecurityLevel(level, &answers), INCONCLUSIVE); // cached WILDCARD
    auto other = std::make_shared<const QueryService>(QueryService{"zone", "tcp", "other", 2});
    EXPECT_EQ(client.FetchSecurityLevel(other, &answers), LEVEL_PENDING);
    EXPECT_EQ(answers.wait(2), (std::vector<int>{1, 100 + INCONCLUSIVE}));
    EXPECT_NE(answers.thread(), std::this_thread::get_id());
    // Asked afresh, the wildcard reaches the callback as it is.
    auto wildcard = std::make_shared<const QueryService>(QueryService{"zone", "tcp", "speed", 7});
    EXPECT_EQ(client.FetchSecurityLevel(wildcard, &answers), LEVEL_PENDING);
    EXPECT_EQ(answers.wait(3).back(), 100 + WILDCARD);
    EXPECT_EQ(cache->settled_requests(9), 9u);

    // The server goes: the cache is emptied and the next query reconnects.
    cache.reset();
    EXPECT_TRUE(m_log.wait_for("CapabilityQueryCache: Cache cleared"));
    cache = server("action -> deny\n");
    EXPECT_EQ(client.IsActionPermitted(get_speed), NOT_ALLOWED);
    EXPECT_TRUE(m_log.contains_text("Reconnecting to Manifest Manager"));
}

TEST_F(Capability_client, failed_dialogs_close_the_connection_and_are_not_cached)
{
    auto cache = server("action action=slow -> late=1200\n"
                        "action action=silent -> silent\n"
                        "action action=odd -> garbage\n"
                        "action -> allow\n");
    CapabilityQuery client;
    const QueryAction slow{"d", "p", "s", "", "slow"};
    EXPECT_EQ(client.IsActionPermitted(slow), NOT_ALLOWED);
    // The late allow must not answer this deny-worthy question.
    EXPECT_EQ(client.IsActionPermitted(QueryAction{"d", "p", "s", "", "odd"}), NOT_ALLOWED);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(client.IsActionPermitted(QueryAction{"d", "p", "s", "", "silent"}), NOT_ALLOWED);
    EXPECT_EQ(client.IsActionPermitted(QueryAction{"d", "p", "s", "", "fine"}), ALLOWED);
    // Not cached: the slow one is asked again.
    EXPECT_EQ(client.IsActionPermitted(slow), NOT_ALLOWED);
    EXPECT_EQ(cache->settled_requests(5), 5u);
}

TEST_F(Capability_client, failed_service_level_and_capability_dialogs_give_their_failure_answers)
{
    auto cache = server("service service=quiet -> silent\n"
                        "level service=quiet -> silent\n"
                        "level service=ff -> 255\n"
                        "clientcaps -> silent\n"
                        "servercaps -> close\n");
    CapabilityQuery client;
    const QueryService quiet{"d", "p", "quiet", 1};
    EXPECT_EQ(client.IsServiceOfferingPermitted(quiet), NOT_ALLOWED);
    EXPECT_EQ(client.QuerySecurityLevel(quiet), LEVEL_CONNECTION_ERROR);
    std::vector<ClientCapability> clients{{"old", "", "", "", ""}};
    EXPECT_EQ(client.GetClientCapabilities({}, clients), -1);
    EXPECT_EQ(clients.size(), 1u);
    std::vector<ServerCapability> servers;
    EXPECT_EQ(client.GetServerCapabilities({}, servers), -1);
    // A queued level question whose dialog fails is answered with the failure.
    Answers answers;
    EXPECT_EQ(client.QuerySecurityLevel(std::make_shared<const QueryService>(quiet), &answers), REQUEST_QUEUED);
    EXPECT_EQ(answers.wait(1), std::vector<int>{100 + LEVEL_CONNECTION_ERROR});
    // The byte 0xFF cannot be told from a failed dialog.
    EXPECT_EQ(client.QuerySecurityLevel(QueryService{"d", "p", "ff", 1}), LEVEL_CONNECTION_ERROR);
    EXPECT_EQ(cache->settled_requests(6), 6u);
    // A request too long to build sends nothing; no answer comes.
    EXPECT_EQ(client.IsActionPermitted(QueryAction{std::string(256, 'd'), "p", "s", "", "get"}), NOT_ALLOWED);
    EXPECT_TRUE(m_log.contains_text("Maximum length for the field: 255"));
    EXPECT_EQ(cache->settled_requests(6), 6u);
}

TEST_F(Capability_client, without_server_and_with_a_server_of_another_user)
{
    {
        CapabilityQuery client;
        EXPECT_FALSE(client.IsActionAllowed(get_speed));
        EXPECT_EQ(client.GetSecurityLevel(offer_speed), INCONCLUSIVE);
        std::vector<ClientCapability> clients;
        EXPECT_EQ(client.GetClientCapabilities({}, clients), -2);
        Answers answers;
        client.IsActionAllowed(std::make_shared<const QueryAction>(get_speed), &answers);
        EXPECT_EQ(answers.wait(1), std::vector<int>{0});
        EXPECT_EQ(client.IsActionGranted(std::make_shared<const QueryAction>(get_speed), &answers), CONNECTION_ERROR);
        client.GetSecurityLevel(std::make_shared<const QueryService>(offer_speed), nullptr);
        EXPECT_TRUE(m_log.contains_text("Unable to query security level, parameter 'callback' is NULL"));
        EXPECT_EQ(client.IsActionPermitted(nullptr, &answers), REQUEST_INVALID_PARAMETER);
        EXPECT_TRUE(m_log.contains_text("Unable to query action allowed, parameter 'action' is NULL"));
    }
    auto cache = server("action -> allow\n", "nobody");
    CapabilityQuery client;
    EXPECT_EQ(client.IsActionPermitted(get_speed), CONNECTION_ERROR);
    EXPECT_TRUE(m_log.contains_text("CapabilityQueryClientConnector: Server refused, it runs as uid 65534"));
    EXPECT_EQ(cache->settled_requests(0), 0u);
}

TEST_F(Capability_client, service_offering_and_level_callbacks)
{
    auto cache = server("service domain=zone port=30501 -> allow\n"
                        "level service=speed -> 3\n");
    CapabilityQuery client;
    Answers answers;
    auto offer = std::make_shared<const QueryService>(offer_speed);
    auto other = std::make_shared<const QueryService>(QueryService{"zone", "tcp", "speed", 1});
    // Misses go to the worker, which asks and answers.
    EXPECT_EQ(client.IsServiceOfferingGranted(offer, &answers), PENDING);
    EXPECT_EQ(client.IsServiceOfferingPermitted(other, &answers), REQUEST_QUEUED);
    EXPECT_EQ(client.QuerySecurityLevel(offer, &answers), REQUEST_QUEUED);
    EXPECT_EQ(answers.wait(3), (std::vector<int>{1, 0, 100 + CONFIDENTIAL}));
    EXPECT_EQ(cache->settled_requests(3), 3u);
    // Now every one of them is kept: no further dialog.
    EXPECT_EQ(client.IsServiceOfferingGranted(offer, &answers), ALLOWED);
    EXPECT_EQ(client.IsServiceOfferingPermitted(*other), NOT_ALLOWED);
    client.IsServiceOfferingAllowed(offer, &answers);
    client.GetSecurityLevel(offer, &answers);
    EXPECT_EQ(answers.wait(5), (std::vector<int>{1, 0, 100 + CONFIDENTIAL, 1, 100 + CONFIDENTIAL}));
    EXPECT_EQ(cache->settled_requests(3), 3u);

    EXPECT_EQ(client.IsServiceOfferingGranted(nullptr, &answers), INVALID_PARAMETER);
    EXPECT_TRUE(m_log.contains_text("IsServiceOfferingGranted failed, parameter 'QueryService' is NULL"));
    EXPECT_EQ(client.IsServiceOfferingPermitted(offer, nullptr), REQUEST_INVALID_PARAMETER);
    EXPECT_TRUE(m_log.contains_text("Unable to query service allowed, parameter 'callback' is NULL"));
    EXPECT_EQ(client.QuerySecurityLevel(nullptr, &answers), REQUEST_INVALID_PARAMETER);
    EXPECT_TRUE(m_log.contains_text("Unable to query security level, parameter 'QueryService' is NULL"));
    // The allowed family answers a refused call through the callback all the same.
    client.IsServiceOfferingAllowed(nullptr, &answers);
    EXPECT_EQ(answers.wait(6).back(), 0);
}

TEST_F(Capability_client, the_policy_decision_point_asks_through_a_client_of_its_own)
{
    auto cache = server("service domain=fd00::1 port=30501 -> allow\n"
                        "action domain=zone action=all -> allow\n");
    policy_decision_point_if::PolicyDecisionPoint point;
    EXPECT_EQ(point.CheckPolicy("", "[FD00::1]:30501", "UDP", "0x1A2B", "send_offer"),
              policy_decision_point_if::POLICY_PERMIT);
    EXPECT_TRUE(point.Check("", "[fd00::1]:30502", "udp", "1a2b", "recv_offer")); // asked with port 0
    EXPECT_FALSE(point.Check("zone", "", "tcp", "speed", "SEND_FIND"));
    EXPECT_TRUE(point.Check("zone", "", "tcp", "speed", "call"));
    EXPECT_EQ(cache->settled_requests(4), 4u);
    const std::string asked = cache->output();
    EXPECT_NE(asked.find("domain=fd00::1 protocol=udp service=1a2b port=30501"), std::string::npos) << asked;
    EXPECT_NE(asked.find("domain=fd00::1 protocol=udp service=1a2b port=0"), std::string::npos) << asked;
    cache.reset();
    EXPECT_TRUE(m_log.wait_for("CapabilityQueryCache: Cache cleared"));
    EXPECT_EQ(point.CheckPolicy("zone", "", "tcp", "other", "call"), policy_decision_point_if::POLICY_CONNECTION_ERROR);
}

// The capability cache answers and goes away; the connection's monitor
// reports the loss (and empties the result cache) while the dialog that read
// the answer has not stored it yet. The lost connection's answer is not
// kept: the restarted capability cache, which now denies, is asked.
TEST_F(Capability_client, an_answer_of_a_connection_lost_before_it_was_stored_is_not_kept)
{
    auto cache = server("action -> allow\n");
    auto protocol = std::make_shared<Pausing_protocol>();
    CapabilityQueryImpl engine(protocol, 10);
    std::atomic<int> losses{0};
    engine.Connect(std::make_shared<mbrt_socket::UnixStreamClientConnector>(
        socket_path,
        [&] {
            engine.SocketClosed();
            ++losses;
        },
        500, "CapabilityQueryClient"));
    protocol->after_verdict = [&] {
        cache->stop();
        EXPECT_TRUE(nx::testing::eventually([&] { return losses == 1; }));
    };
    EXPECT_EQ(engine.IsActionPermitted(get_speed), ALLOWED); // on this thread: the pause is ours
    protocol->after_verdict = nullptr;
    cache = server("action -> deny\n");
    EXPECT_EQ(engine.IsActionPermitted(get_speed), NOT_ALLOWED);
    EXPECT_EQ(cache->settled_requests(1), 1u);
}

// A reconnection ends the old connection's monitor before it makes the new
// connection: a monitor that reports the old connection's loss late then
// reports it before the new connection counts as connected, never after,
// where it would mark the new one lost (and empty its results).
TEST(Capability_connection, the_old_monitor_has_ended_before_a_new_connection_is_made)
{
    HandleRequest handle(std::make_shared<const CapabilityQueryProtocol>());
    const auto connections = std::make_shared<Held_monitors>();
    handle.Connect(connections);
    handle.Connect(nullptr); // the same connector again: the old connection is closed first
    EXPECT_TRUE(handle.VerifySocketConnection(handle.CallDeadline()));
    handle.Shutdown();
    EXPECT_EQ(connections->earlier_monitors_running(), 0u);
}

// A capability cache that sends its capabilities list one byte every 60 ms,
// so that each read (at most two bytes: one-letter fields) gets its bytes
// well within the client's read time-out (300 ms): that time-out bounds the
// whole answer, so the dialog (and every caller waiting for its turn behind
// it) is given up long before the last byte would have come.
TEST(Capability_connection, an_answer_trickled_byte_by_byte_ends_at_the_read_time_out)
{
    qlt_logging::QLTLogging::CreateLogger("QLTT");
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int cache = pair[1];
    const auto protocol = std::make_shared<const CapabilityQueryProtocol>();
    std::atomic<bool> trickling{true};
    std::jthread peer([&] {
        std::uint8_t request[256];
        if (::recv(cache, request, sizeof request, 0) <= 0) {
            trickling = false;
            return;
        }
        const std::vector<ClientCapability> entries(4, ClientCapability{"d", "p", "s", "r", "a"});
        for (const std::uint8_t byte : protocol->ConstructClientCapabilitiesQueryResponse(OK, entries, 4096)) {
            if (::send(cache, &byte, 1, MSG_NOSIGNAL) != 1) {
                break;
            }
            std::this_thread::sleep_for(60ms);
        }
        trickling = false;
    });
    {
        HandleRequest handle(protocol);
        handle.Connect(std::make_shared<mbrt_socket::testing::Pair_connector>(pair[0], 300));
        std::vector<ClientCapability> found;
        const int result =
            handle.GetClientCapabilities(ClientCapability{"d", "", "", "", ""}, found, handle.CallDeadline());
        const bool while_trickling = trickling.load();
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(while_trickling) << "the answer was read to its last byte";
    }
    ::shutdown(cache, SHUT_RDWR);
    peer.join();
    ::close(cache);
}

// Three queries of one engine behind a capability cache that takes 90 % of
// the read time-out for each answer: the first is answered; the others,
// queued behind it for the check of the connection or for the dialog, each
// return within one time-out from their own call (with a failure answer),
// instead of waiting one more dialog for every query ahead.
TEST(Capability_connection, queries_queued_behind_a_slow_cache_each_end_within_one_time_out)
{
    qlt_logging::QLTLogging::CreateLogger("QLTT");
    constexpr auto timeout = std::chrono::milliseconds(1000);
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto protocol = std::make_shared<const CapabilityQueryProtocol>();
    mbrt_socket::testing::Slow_peer cache(pair[1], timeout * 9 / 10,
                                          [&](const std::vector<std::uint8_t>&) { return protocol->ConstructQueryResponse(true); });
    CapabilityQueryImpl engine(protocol, 10);
    engine.Connect(std::make_shared<mbrt_socket::testing::Pair_connector>(pair[0], static_cast<int>(timeout.count())));
    ECapabilityQueryResult results[3] = {ALLOWED, ALLOWED, ALLOWED};
    const auto took = mbrt_socket::testing::three_callers_behind(cache, [&](int caller) {
        // Each asks its own question: none is answered from the cache.
        results[caller] = engine.IsActionPermitted(QueryAction{"d", "p", "s", "", "a" + std::to_string(caller)});
    });
    EXPECT_EQ(results[0], ALLOWED);
    for (int caller = 0; caller < 3; ++caller) {
        EXPECT_LT(took[static_cast<std::size_t>(caller)], timeout + 400ms) << caller;
    }
    EXPECT_NE(results[1], ALLOWED);
    EXPECT_NE(results[2], ALLOWED);
}

// One client used by several threads at once: synchronous answers from
// dialogs and from the cache, callback forms, policy decisions on the same
// client, reloads that empty the cache meanwhile, and a second client made
// while the first one's threads log. Every answer is the capability cache's;
// every callback comes once, on the one worker, one at a time and in the
// order its thread queued it, and may query the client that calls it.
TEST_F(Capability_client, one_client_serves_many_threads_at_once)
{
    auto cache = server("action action=get -> allow\n"
                        "action action=all -> allow\n"
                        "service port=30501 -> allow\n"
                        "level service=speed -> 8\n"
                        "reload -> allow\n");
    const int rounds = nx::testing::rounds(30, 300);
    auto client = std::make_shared<CapabilityQuery>();
    auto point = std::make_unique<policy_decision_point_if::PolicyDecisionPointImpl>(client);

    // The callbacks, each knowing its place in the queue.
    struct Record {
        std::mutex mutex;
        std::vector<int> order;
        std::set<std::thread::id> threads;
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> wrong{0};
    } record;
    class Sequenced final : public IResponseCallback {
    public:
        Sequenced(Record& record, int place, bool expected, std::function<void()> nested = {})
            : m_record(record), m_place(place), m_expected(expected), m_nested(std::move(nested))
        {
        }
        void IsAllowed(bool allowed) override
        {
            if (++m_record.inside > 1) {
                ++m_record.overlaps;
            }
            m_record.wrong += allowed == m_expected ? 0 : 1;
            if (m_nested) {
                m_nested();
            }
            {
                std::lock_guard lock(m_record.mutex);
                m_record.order.push_back(m_place);
                m_record.threads.insert(std::this_thread::get_id());
            }
            --m_record.inside;
        }
        void ServiceSecurityLevel(SecurityLevel) override { ++m_record.wrong; }

    private:
        Record& m_record;
        int m_place;
        bool m_expected;
        std::function<void()> m_nested;
    };
    std::vector<std::unique_ptr<Sequenced>> callbacks; // outlive the client's worker
    std::atomic<int> nested_wrong{0};
    for (int i = 0; i < rounds; ++i) {
        callbacks.push_back(std::make_unique<Sequenced>(record, i, i % 2 == 0, [&, i] {
            if (i % 10 == 5 && client->IsServiceOfferingPermitted(offer_speed) != ALLOWED) {
                ++nested_wrong;
            }
        }));
    }

    const QueryAction set_speed{"zone", "tcp", "speed", "", "set"};
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < rounds; ++i) {
                    wrong += client->IsActionPermitted(get_speed) == ALLOWED ? 0 : 1;
                    wrong += client->IsActionPermitted(set_speed) == NOT_ALLOWED ? 0 : 1;
                    wrong += client->IsServiceOfferingPermitted(offer_speed) == ALLOWED ? 0 : 1;
                    wrong += client->QuerySecurityLevel(offer_speed) == WILDCARD ? 0 : 1;
                    wrong += point->CheckPolicy("zone", "", "tcp", "speed", "send_find") ==
                                     policy_decision_point_if::POLICY_PERMIT
                                 ? 0
                                 : 1;
                }
            });
        }
        threads.emplace_back([&] {
            const auto allowed = std::make_shared<const QueryAction>(get_speed);
            const auto denied = std::make_shared<const QueryAction>(set_speed);
            for (int i = 0; i < rounds; ++i) {
                wrong += client->IsActionPermitted(i % 2 == 0 ? allowed : denied, callbacks[static_cast<std::size_t>(i)].get()) ==
                                 REQUEST_QUEUED
                             ? 0
                             : 1;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < rounds / 10; ++i) {
                wrong += client->ReloadManifests() ? 0 : 1;
            }
            CapabilityQuery second;
            wrong += second.IsActionPermitted(get_speed) == ALLOWED ? 0 : 1;
        });
    }
    EXPECT_EQ(wrong, 0);
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::lock_guard lock(record.mutex);
        return record.order.size() >= static_cast<std::size_t>(rounds);
    }));
    // The last owner of the client waits for its worker: the callbacks go after.
    point.reset();
    client.reset();
    std::vector<int> in_order(static_cast<std::size_t>(rounds));
    std::iota(in_order.begin(), in_order.end(), 0);
    EXPECT_EQ(record.order, in_order);
    EXPECT_EQ(record.threads.size(), 1u);
    EXPECT_FALSE(record.threads.contains(std::this_thread::get_id()));
    EXPECT_EQ(record.overlaps, 0);
    EXPECT_EQ(record.wrong, 0);
    EXPECT_EQ(nested_wrong, 0);
}

TEST_F(Capability_client, reloaded_manifests_drop_the_kept_answers)
{
    auto cache = server("reload -> allow\naction -> allow\n");
    CapabilityQueryImpl engine(std::make_shared<const CapabilityQueryProtocol>(), 10);
    engine.Connect(std::make_shared<mbrt_socket::UnixStreamClientConnector>(
        socket_path, [&engine] { engine.SocketClosed(); }, 500, "CapabilityQueryClient"));
    EXPECT_EQ(engine.IsActionPermitted(get_speed), ALLOWED);
    EXPECT_EQ(engine.IsActionPermitted(get_speed), ALLOWED);
    EXPECT_EQ(cache->settled_requests(1), 1u);
    EXPECT_TRUE(engine.ReloadManifests());
    EXPECT_EQ(engine.IsActionPermitted(get_speed), ALLOWED);
    EXPECT_EQ(cache->settled_requests(3), 3u);
    EXPECT_NE(cache->output().find("query reload"), std::string::npos);
}

// The item in hand is finished and answered before the engine is gone; the
// ones queued behind it are dropped without a callback. The first answer
// holds the worker until the destructor has begun, which shows as a
// connection loss no longer emptying the cache.
TEST_F(Capability_client, destroying_the_engine_finishes_the_current_item_and_drops_the_queued_ones)
{
    auto cache = server("action -> allow\n");
    Answers queued; // both outlive the engine's worker
    std::atomic<bool> entered{false};
    std::atomic<bool> destroying{false};
    auto engine = std::make_unique<CapabilityQueryImpl>(std::make_shared<const CapabilityQueryProtocol>(), 10);
    CapabilityQueryImpl* raw = engine.get();
    Holding holding([&] {
        entered = true;
        nx::testing::eventually([&] { return destroying.load(); });
        nx::testing::eventually([&] {
            const auto cleared = m_log.count("CapabilityQueryCache: Cache cleared");
            raw->SocketClosed();
            return m_log.count("CapabilityQueryCache: Cache cleared") == cleared;
        });
    });
    engine->Connect(std::make_shared<mbrt_socket::UnixStreamClientConnector>(
        socket_path, [raw] { raw->SocketClosed(); }, 500, "CapabilityQueryClient"));
    const auto first = std::make_shared<const QueryAction>(QueryAction{"d", "p", "s", "", "first"});
    const auto other = std::make_shared<const QueryAction>(get_speed);
    ASSERT_EQ(engine->IsActionPermitted(first, &holding), REQUEST_QUEUED);
    ASSERT_TRUE(nx::testing::eventually([&] { return entered.load(); }));
    EXPECT_EQ(engine->IsActionPermitted(other, &queued), REQUEST_QUEUED);
    EXPECT_EQ(engine->IsActionPermitted(other, &queued), REQUEST_QUEUED);

    std::thread destroyer([&] { engine.reset(); });
    destroying = true;
    destroyer.join();
    EXPECT_EQ(holding.answer, 1);
    EXPECT_TRUE(queued.wait(0).empty());
    EXPECT_EQ(cache->settled_requests(1), 1u) << cache->output();
}

// The queue of the callback forms holds a bounded count of requests, and of
// bytes with their texts: past either bound each form answers as when the
// capability cache cannot be reached. The allowed family's refusal is
// queued like one of those answers while there is room for it (it holds no
// texts), else its one callback comes at once, on the calling thread. The
// worker is held in a callback meanwhile, so that nothing leaves the queue.
TEST_F(Capability_client, the_request_queue_is_bounded_in_count_and_bytes)
{
    auto cache = server("action -> allow\n");
    const std::string quarter(CapabilityQueryImpl::MAX_QUEUED_BYTES / 4, 'x');
    struct Case {
        const char* bound;
        QueryAction action;
        QueryService service; // not kept
        std::size_t fits;
        std::vector<int> answer; // of each queued request
        bool refused_at_once;
    };
    const Case cases[] = {
        {"count", get_speed, offer_speed, CapabilityQueryImpl::MAX_QUEUED_REQUESTS, {1}, true},
        // A quarter of the bytes and the item itself each: three fit. Too
        // long to be asked, each is answered with a failed dialog's false.
        {"bytes", QueryAction{"d", "p", "s", quarter, "get"}, QueryService{quarter, "p", "s", 1}, 3, {0}, false},
    };
    struct Probe {
        nx::testing::Gate worker;
        Holding holding{[this] { worker.pass(); }};
        Answers queued;
        Answers refused;
    };
    std::array<Probe, std::size(cases)> probes; // outlive the client's worker
    CapabilityQuery client;
    ASSERT_EQ(client.IsActionPermitted(get_speed), ALLOWED); // kept: queued, it asks nothing
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        Probe& probe = probes[k];
        ASSERT_EQ(client.IsActionPermitted(std::make_shared<const QueryAction>(get_speed), &probe.holding),
                  REQUEST_QUEUED);
        ASSERT_TRUE(probe.worker.wait_held()) << c.bound;
        const auto action = std::make_shared<const QueryAction>(c.action);
        const auto service = std::make_shared<const QueryService>(c.service);
        std::size_t accepted = 0;
        for (std::size_t i = 0; i < c.fits; ++i) {
            accepted += client.IsActionPermitted(action, &probe.queued) == REQUEST_QUEUED ? 1 : 0;
        }
        EXPECT_EQ(accepted, c.fits) << c.bound;
        EXPECT_EQ(client.IsActionPermitted(action, &probe.refused), REQUEST_NOT_CONNECTED) << c.bound;
        EXPECT_EQ(client.IsServiceOfferingGranted(service, &probe.refused), CONNECTION_ERROR) << c.bound;
        EXPECT_EQ(client.FetchSecurityLevel(service, &probe.refused), LEVEL_CONNECTION_ERROR) << c.bound;
        client.IsActionAllowed(action, &probe.refused);
        client.GetSecurityLevel(service, &probe.refused);
        EXPECT_EQ(probe.refused.wait(c.refused_at_once ? 2 : 0).size(), c.refused_at_once ? 2u : 0u) << c.bound;
        EXPECT_EQ(probe.holding.answer, -1) << c.bound; // still held
        probe.worker.open();
        EXPECT_EQ(probe.refused.wait(2), (std::vector<int>{0, 100 + INCONCLUSIVE})) << c.bound;
        EXPECT_EQ(probe.refused.thread() == std::this_thread::get_id(), c.refused_at_once) << c.bound;
        const auto answers = probe.queued.wait(c.fits);
        EXPECT_EQ(std::set<int>(answers.begin(), answers.end()), std::set<int>(c.answer.begin(), c.answer.end()))
            << c.bound;
        EXPECT_EQ(answers.size(), c.fits) << c.bound;
    }
    // Worked off, the queue takes requests again.
    Answers later;
    EXPECT_EQ(client.IsActionPermitted(std::make_shared<const QueryAction>(get_speed), &later), REQUEST_QUEUED);
    EXPECT_EQ(later.wait(1), std::vector<int>{1});
    EXPECT_EQ(cache->settled_requests(1), 1u);
}

// A client destroyed from inside its own callback, in a run of its own: the
// destruction does not wait for the worker it runs on (which would never
// end), and every thread of the client ends, leaving nothing behind (the
// sanitized builds check for leaks as that run exits).
TEST_F(Capability_client, a_client_destroyed_from_its_own_callback_ends_its_threads)
{
    const auto run = nx::testing::start_test_case("Capability_client.DISABLED_destroyed_from_its_own_callback");
    ASSERT_TRUE(run->wait_for_exit(30s)) << "the destruction waited for itself\n" << run->output();
    EXPECT_TRUE(run->exited_with(0)) << "exit code " << run->exit_code() << "\n" << run->output() << run->errors();
    EXPECT_NE(run->output().find("[       OK ] Capability_client.DISABLED_destroyed_from_its_own_callback"),
              std::string::npos)
        << run->output();
}

TEST_F(Capability_client, DISABLED_destroyed_from_its_own_callback)
{
    auto cache = server("action -> allow\n");
    const auto threads = [] {
        const std::filesystem::directory_iterator tasks("/proc/self/task");
        return std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks));
    };
    const auto before = threads();
    class Destroying final : public IResponseCallback {
    public:
        void IsAllowed(bool) override
        {
            asked.pass(); // the caller has left the client
            worker = static_cast<pid_t>(::gettid());
            client.reset();
            destroyed = true;
        }
        void ServiceSecurityLevel(SecurityLevel) override {}

        std::unique_ptr<CapabilityQuery> client = std::make_unique<CapabilityQuery>();
        nx::testing::Gate asked;
        std::atomic<pid_t> worker{0};
        std::atomic<bool> destroyed{false};
    } destroying; // outlives the worker: the test waits for the thread's end
    ASSERT_EQ(destroying.client->IsActionPermitted(std::make_shared<const QueryAction>(get_speed), &destroying),
              REQUEST_QUEUED);
    destroying.asked.open();
    ASSERT_TRUE(nx::testing::eventually([&] { return destroying.destroyed.load(); }));
    const std::string worker_task = "/proc/self/task/" + std::to_string(destroying.worker.load());
    EXPECT_TRUE(nx::testing::eventually([&] { return !std::filesystem::exists(worker_task); }));
    EXPECT_TRUE(nx::testing::eventually([&] { return threads() == before; })) << threads() << " " << before;
    EXPECT_EQ(cache->settled_requests(1), 1u);
}

// A kept answer is delivered in its turn, behind the items queued before it.
TEST_F(Capability_client, a_kept_answer_waits_behind_earlier_items)
{
    auto cache = server("action -> allow\n");
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    Holding holding([&] {
        entered = true;
        nx::testing::eventually([&] { return release.load(); });
    });
    Answers kept; // both outlive the client's worker
    CapabilityQuery client;
    ASSERT_EQ(client.IsActionPermitted(get_speed), ALLOWED);
    const auto first = std::make_shared<const QueryAction>(QueryAction{"d", "p", "s", "", "first"});
    ASSERT_EQ(client.IsActionPermitted(first, &holding), REQUEST_QUEUED);
    ASSERT_TRUE(nx::testing::eventually([&] { return entered.load(); }));
    EXPECT_EQ(client.IsActionPermitted(std::make_shared<const QueryAction>(get_speed), &kept), REQUEST_QUEUED);
    EXPECT_TRUE(kept.wait(0).empty()) << "delivered before the item ahead of it";
    release = true;
    EXPECT_EQ(kept.wait(1), std::vector<int>{1});
    EXPECT_EQ(holding.answer, 1);
    EXPECT_EQ(cache->settled_requests(2), 2u);
}

TEST_F(Capability_client, an_application_reloads_the_manifests_and_a_revoked_answer_is_asked_again)
{
    auto cache = server("reload -> allow\naction -> allow\n");
    std::unique_ptr<CapabilityQueryIf> client = std::make_unique<CapabilityQuery>();
    EXPECT_EQ(client->IsActionPermitted(get_speed), ALLOWED);
    EXPECT_EQ(client->IsActionPermitted(get_speed), ALLOWED);
    EXPECT_EQ(cache->settled_requests(1), 1u);
    EXPECT_TRUE(client->ReloadManifests());
    EXPECT_EQ(client->IsActionPermitted(get_speed), ALLOWED);
    EXPECT_EQ(cache->settled_requests(3), 3u);
    EXPECT_NE(cache->output().find("query reload"), std::string::npos);
}

TEST_F(Capability_client, the_delivered_library_logs_under_its_context_in_an_application_of_its_own)
{
    nx::testing::Child_process host({QUERY_HOST, "capability"});
    ASSERT_TRUE(host.wait_for_exit());
    const std::string output = host.output() + host.errors();
    EXPECT_NE(output.find("HOST CCIF info Capability-query-if version: "), std::string::npos) << output;
}

// The INI reader is part of the library's interface: a program links it
// from the delivered library alone.
TEST(Delivered_capability_library, exports_the_ini_reader)
{
    nx::testing::Temp_dir dir("capquery_ini_");
    const std::string path = dir.write("settings.ini", "[ section ]\n# comment\ntimeout = 5000\nname = a b\n");
    nx::testing::Child_process host({QUERY_HOST, "ini", path});
    ASSERT_TRUE(host.wait_for_exit());
    EXPECT_EQ(host.output(), "lines 4\nname=ab\ntimeout=5000\n") << host.errors();
}

} // namespace
} // namespace capability_query_if
