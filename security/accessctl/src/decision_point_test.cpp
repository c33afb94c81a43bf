// The decision point and its client against the server stand-in, over the
// real socket at the server's fixed path.

#include "decision_point.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "iam_server_fixture.h"
#include "request_archive.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/full_backlog.h"
#include "nx/testing/gate.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace nx::iam {
namespace {

using namespace std::chrono_literals;
using testing::Iam_server;

std::unique_ptr<identifier::Identifier> posix(std::int32_t pid, std::uint32_t uid = 1000, std::uint32_t gid = 1000)
{
    return std::make_unique<identifier::IdentifierT<identifier::Identifier_posix>>(
        identifier::Identifier_posix{pid, uid, gid});
}

std::unique_ptr<service::Service> call(std::uint32_t resource, std::uint16_t method = 1)
{
    return std::make_unique<service::ServiceT<service::Service_someip>>(
        service::Service_someip{service::Operation::call_method, resource, method});
}

// Collects the answers; each request id must be answered once.
class Answers {
public:
    Decision_callback callback()
    {
        return [this](unsigned int id, Decision decision) {
            std::lock_guard lock(m_mutex);
            m_answers[id].push_back(decision);
            m_changed.notify_all();
        };
    }

    // The single answer of `id`, once it came.
    std::optional<Decision> wait(unsigned int id)
    {
        if (!nx::testing::wait_until(m_mutex, m_changed, [&] { return m_answers.contains(id); })) {
            return std::nullopt;
        }
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_answers[id].size(), 1u) << "request " << id;
        return m_answers[id].front();
    }

    std::size_t total()
    {
        std::lock_guard lock(m_mutex);
        std::size_t count = 0;
        for (const auto& [id, decisions] : m_answers) {
            count += decisions.size();
        }
        return count;
    }

    std::size_t ids()
    {
        std::lock_guard lock(m_mutex);
        return m_answers.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<unsigned int, std::vector<Decision>> m_answers;
};

class Decision_point_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        NX_SKIP_IF_MISSING(testing::private_run_problem());
    }

    static Decision_point_settings settings(std::chrono::milliseconds ttl = 60s,
                                            std::chrono::milliseconds timeout = 2s)
    {
        Decision_point_settings result;
        result.client = Client_settings{};
        result.client.response_timeout = timeout;
        result.cache_time_to_live = ttl;
        return result;
    }

    Decision ask(Policy_decision_point_core& point, std::unique_ptr<identifier::Identifier> who,
                 std::unique_ptr<service::Service> what)
    {
        const unsigned int id = ++m_next_id;
        point.check(std::move(who), std::move(what), id, m_answers.callback());
        const auto decision = m_answers.wait(id);
        EXPECT_TRUE(decision.has_value()) << "no answer to request " << id;
        return decision.value_or(Decision::error);
    }

    nx::testing::Log_capture m_log;
    Answers m_answers;
    unsigned int m_next_id = 0;
};

TEST_F(Decision_point_test, decisions_and_their_cache)
{
    Iam_server server("allow uid=1000 resource=4660 operation=call_method\n"
                      "deny uid=1000 resource=4661\n");
    ASSERT_TRUE(server.ready());
    Policy_decision_point_core point(settings());

    EXPECT_EQ(ask(point, posix(812), call(4660)), Decision::allowed);
    EXPECT_EQ(ask(point, posix(812), call(4661)), Decision::denied);
    EXPECT_EQ(server.settled_requests(2), 2u);
    EXPECT_TRUE(m_log.contains(ara::log::LogLevel::kInfo, "Check_task::execute: allowed decision received for request: 1"));

    // Same key: answered here, without a word to the server.
    EXPECT_EQ(ask(point, posix(812), call(4660)), Decision::allowed);
    EXPECT_EQ(ask(point, posix(812), call(4661)), Decision::denied);
    EXPECT_TRUE(m_log.contains(ara::log::LogLevel::kInfo, "Check_task::execute: allowed decision found in cache for request: 3"));
    EXPECT_TRUE(m_log.contains(ara::log::LogLevel::kInfo, "Check_task::execute: denied decision found in cache for request: 4"));

    // Any field of the key that differs goes to the server.
    EXPECT_EQ(ask(point, posix(813), call(4660)), Decision::allowed);
    EXPECT_EQ(ask(point, posix(812), call(4660, 2)), Decision::allowed);
    EXPECT_EQ(ask(point, posix(812, 1001), call(4660)), Decision::denied);
    EXPECT_EQ(server.settled_requests(5), 5u);
    EXPECT_NE(server.output().find("request type=POSIX pid=812 uid=1000 gid=1000 resource=4660 operation_id=1 "
                                   "operation=call_method -> allow"),
              std::string::npos)
        << server.output();
}

TEST_F(Decision_point_test, oldest_of_129_is_evicted_and_decisions_expire)
{
    Iam_server server("allow\n");
    ASSERT_TRUE(server.ready());
    {
        Policy_decision_point_core point(settings());
        for (int pid = 1; pid <= 129; ++pid) {
            ASSERT_EQ(ask(point, posix(pid), call(1)), Decision::allowed);
        }
        ASSERT_EQ(server.settled_requests(129), 129u);
        for (int pid = 129; pid >= 2; --pid) { // the 128 newest, without reordering
            ASSERT_EQ(ask(point, posix(pid), call(1)), Decision::allowed);
        }
        EXPECT_EQ(server.settled_requests(129), 129u);
        EXPECT_EQ(ask(point, posix(1), call(1)), Decision::allowed);
        EXPECT_EQ(server.settled_requests(130), 130u);
    }
    {
        Policy_decision_point_core point(settings(300ms));
        EXPECT_EQ(ask(point, posix(1), call(1)), Decision::allowed);
        EXPECT_EQ(ask(point, posix(1), call(1)), Decision::allowed);
        EXPECT_EQ(server.settled_requests(131), 131u);
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(ask(point, posix(1), call(1)), Decision::allowed);
        EXPECT_EQ(server.settled_requests(132), 132u);
    }
}

TEST_F(Decision_point_test, invalid_answers_are_errors_and_never_cached)
{
    Iam_server server("2 resource=1\n"
                      "garbage resource=2\n"
                      "hangup resource=3\n"
                      "allow resource=4\n");
    ASSERT_TRUE(server.ready());
    Policy_decision_point_core point(settings());

    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ask(point, posix(1), call(1)), Decision::error);
        EXPECT_EQ(ask(point, posix(1), call(2)), Decision::error);
        EXPECT_EQ(ask(point, posix(1), call(3)), Decision::error);
        EXPECT_EQ(ask(point, posix(1), call(4)), Decision::allowed);
    }
    EXPECT_EQ(server.settled_requests(7), 7u); // only the allowed one came from the cache
    EXPECT_TRUE(m_log.contains(ara::log::LogLevel::kWarn, "Client::get_response: Decision::error"));
    EXPECT_TRUE(m_log.contains(ara::log::LogLevel::kInfo,
                               "Check_task::execute: error received for request: 1. Returning denied decision"));
    EXPECT_TRUE(m_log.contains_prefix(ara::log::LogLevel::kError, "Client::get_response: "));
}

TEST_F(Decision_point_test, without_server_every_request_is_an_error)
{
    Policy_decision_point_core point(settings());
    EXPECT_EQ(ask(point, posix(1), call(1)), Decision::error);
    EXPECT_EQ(ask(point, posix(1), call(1)), Decision::error);
    EXPECT_GE(m_log.count("Client::connect: Problem with connection. Error code: "), 3u); // construction too
    EXPECT_EQ(m_log.count("Client::get_response: "), 2u);

    // A server that comes later is used.
    Iam_server server("allow\n");
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(ask(point, posix(1), call(1)), Decision::allowed);
}

// A server that accepts no connection (its backlog full) is given up within
// the connect deadline, as one that is not there: the worker is not held.
TEST(Client, a_server_that_accepts_no_connection_is_given_up_within_the_deadline)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir("iam_stalled_");
    nx::testing::Full_backlog server(dir.file("iam"));
    Client_settings settings;
    settings.socket_path = server.path();
    settings.connect_timeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    auto made = std::async(std::launch::async, [&] {
        Client client(settings);
        return client.connected() || client.connect();
    });
    const bool in_time = made.wait_for(20s) == std::future_status::ready;
    server.close(); // a connect still waiting is refused now
    EXPECT_TRUE(in_time);
    EXPECT_FALSE(made.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(log.count("Client::connect: Problem with connection. Error code: Connection timed out"), 2u);
}

// A server that never reads: it answers "allowed" once for every request
// it sees waiting in its socket (each `request_size` bytes long), so that
// the client goes on and the requests pile up until its socket takes no
// more.
class Server_that_never_reads {
public:
    Server_that_never_reads(const std::string& path, std::size_t request_size) : m_request_size(request_size)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0) {
            throw std::runtime_error("cannot listen at " + path);
        }
        m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~Server_that_never_reads() { stop(); }
    Server_that_never_reads(const Server_that_never_reads&) = delete;
    Server_that_never_reads& operator=(const Server_that_never_reads&) = delete;

    // Closes every connection: a send still waiting for room fails now.
    void stop()
    {
        m_thread.request_stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_listener >= 0) {
            ::close(m_listener);
            m_listener = -1;
        }
    }
    int accepted() const { return m_accepted; }

private:
    struct Peer {
        int fd;
        std::size_t answered;
    };

    void serve(const std::stop_token& stop)
    {
        const std::string answer = make_response_text(1) + '\0';
        std::vector<Peer> peers;
        while (!stop.stop_requested()) {
            pollfd listener{m_listener, POLLIN, 0};
            // Bounded, so that a stop is seen within a round.
            if (::poll(&listener, 1, peers.empty() ? 50 : 1) > 0) {
                if (const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
                    peers.push_back({fd, 0});
                    ++m_accepted;
                }
            }
            for (auto& peer : peers) {
                int waiting = 0;
                if (::ioctl(peer.fd, FIONREAD, &waiting) != 0) {
                    continue;
                }
                // The client reads each answer before it sends again, so a
                // whole answer always has room.
                for (; peer.answered < static_cast<std::size_t>(waiting) / m_request_size; ++peer.answered) {
                    if (::send(peer.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
                        static_cast<ssize_t>(answer.size())) {
                        break;
                    }
                }
            }
        }
        for (const auto& peer : peers) {
            ::close(peer.fd);
        }
    }

    const std::size_t m_request_size;
    int m_listener = -1;
    std::atomic<int> m_accepted{0};
    std::jthread m_thread;
};

// Each request is answered and none is read, so the requests fill the
// socket: the send that finds no room gives up at the request's deadline,
// closes the connection, and the next request makes a fresh one.
TEST(Client, a_server_that_stops_reading_fails_the_request_at_its_deadline)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir("iam_unread_");
    Server_that_never_reads server(dir.file("iam"), make_request_text(*posix(7), *call(1)).size());
    Client_settings settings;
    settings.socket_path = dir.file("iam");
    settings.server_uid = ::geteuid();
    settings.response_timeout = 1s;
    Client client(settings);
    auto asked = std::async(std::launch::async, [&] {
        for (int round = 1; round <= 100000; ++round) {
            if (!client.send_request(posix(7), call(1))) {
                return round;
            }
            if (client.get_response() != Decision::allowed) {
                return -round;
            }
        }
        return 0;
    });
    const bool in_time = asked.wait_for(30s) == std::future_status::ready;
    if (!in_time) {
        server.stop();
    }
    ASSERT_TRUE(in_time) << "the send waited for room without end";
    const int failed_at = asked.get();
    EXPECT_GT(failed_at, 1) << "requests were answered before the socket filled";
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(log.count("Client::send_request: error during send data to socket"), 1u);
    EXPECT_EQ(log.count("Client::get_response: "), 0u);
    EXPECT_TRUE(client.send_request(posix(7), call(1)));
    EXPECT_EQ(client.get_response(), Decision::allowed);
    EXPECT_EQ(server.accepted(), 2);
}

TEST_F(Decision_point_test, restarted_server_is_used_again)
{
    auto server = std::make_unique<Iam_server>("allow\n");
    ASSERT_TRUE(server->ready());
    Policy_decision_point_core point(settings());
    EXPECT_EQ(ask(point, posix(1), call(1)), Decision::allowed);
    server.reset();
    server = std::make_unique<Iam_server>("deny\n");
    ASSERT_TRUE(server->ready());

    // The old connection is dead: the first request fails, never allowed.
    const Decision first = ask(point, posix(2), call(1));
    EXPECT_NE(first, Decision::allowed);
    EXPECT_EQ(ask(point, posix(3), call(1)), Decision::denied);
}

TEST_F(Decision_point_test, silent_server_times_out_and_late_answer_shifts_nothing)
{
    Iam_server server("silent resource=1\n"
                      "allow resource=2 delay=1500\n"
                      "deny resource=3\n");
    ASSERT_TRUE(server.ready());
    Policy_decision_point_core point(settings(60s, 500ms));

    EXPECT_EQ(ask(point, posix(1), call(1)), Decision::error);
    EXPECT_TRUE(m_log.contains_text("no answer within 500 ms"));
    // A fresh connection answers the next request.
    EXPECT_EQ(ask(point, posix(1), call(3)), Decision::denied);

    // The allow comes after the time-out; the next request must not take it.
    EXPECT_EQ(ask(point, posix(1), call(2)), Decision::error);
    EXPECT_EQ(ask(point, posix(2), call(3)), Decision::denied);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ask(point, posix(3), call(3)), Decision::denied);
    EXPECT_EQ(server.settled_requests(5), 5u);
}

// One worker answers in queue order: a slow server answer holds back the
// requests behind it, the one the cache could answer included.
TEST_F(Decision_point_test, requests_behind_a_slow_answer_keep_their_order)
{
    Iam_server server("allow resource=1 delay=300\n"
                      "allow\n");
    ASSERT_TRUE(server.ready());
    std::mutex mutex; // outlives the worker's last callback
    std::vector<unsigned int> order;
    Policy_decision_point_core point(settings());
    ASSERT_EQ(ask(point, posix(9), call(2)), Decision::allowed);

    const auto record = [&](unsigned int id, Decision) {
        std::lock_guard lock(mutex);
        order.push_back(id);
    };
    point.check(posix(1), call(1), 11, record);
    point.check(posix(9), call(2), 12, record); // in the cache
    point.check(posix(2), call(3), 13, record);
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 3;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<unsigned int>{11, 12, 13}));
}

TEST_F(Decision_point_test, server_of_another_user_is_refused)
{
    Iam_server server("allow\n", "nobody");
    ASSERT_TRUE(server.ready()) << server.output();
    Policy_decision_point_core point(settings());
    EXPECT_EQ(ask(point, posix(1), call(1)), Decision::error);
    EXPECT_TRUE(m_log.contains_text("Client::connect: server refused, it runs as uid 65534 instead of 0"));
    EXPECT_EQ(server.settled_requests(0), 0u);
}

TEST_F(Decision_point_test, request_that_cannot_be_built_is_not_sent)
{
    Iam_server server("allow\n");
    ASSERT_TRUE(server.ready());
    Client client(settings().client);
    EXPECT_FALSE(client.send_request(posix(1), nullptr));
    EXPECT_FALSE(client.send_request(nullptr, call(1)));
    EXPECT_EQ(m_log.count("Client::send_request: no identifier or service"), 2u);
    EXPECT_TRUE(client.send_request(posix(1), call(1)));
    EXPECT_EQ(client.get_response(), Decision::allowed);
    EXPECT_EQ(server.settled_requests(1), 1u);
}

// The worker outlives a callback that throws, and the next request is answered.
TEST_F(Decision_point_test, callback_that_throws_leaves_the_worker_running)
{
    Iam_server server("allow\n");
    ASSERT_TRUE(server.ready());
    Policy_decision_point_core point(settings());
    point.check(posix(1), call(1), 77, [](unsigned int, Decision) { throw std::runtime_error("caller failed"); });
    EXPECT_EQ(ask(point, posix(1), call(2)), Decision::allowed);
    EXPECT_TRUE(m_log.contains_in("IAM", ara::log::LogLevel::kError,
                                  "Check_task::execute: the decision callback threw for request: 77"));
}

// A close (the process's end) or a destruction that meets a task in flight
// waits for that task's answer and leaves the queued ones unanswered: once
// it returned, nothing more comes from the worker, and a later check is
// refused at once on its caller's thread.
TEST_F(Decision_point_test, close_finishes_the_running_task_and_drops_the_queued_ones)
{
    Iam_server server("allow resource=1 delay=500\nallow\n");
    ASSERT_TRUE(server.ready());
    auto point = std::make_unique<Policy_decision_point_core>(settings());
    point->check(posix(1), call(1), 1, m_answers.callback());
    ASSERT_TRUE(server.wait_for_requests(1)); // the worker waits for the slow answer
    for (unsigned int id = 2; id <= 4; ++id) {
        point->check(posix(static_cast<std::int32_t>(id)), call(2), id, m_answers.callback());
    }
    point->close();
    EXPECT_EQ(m_answers.total(), 1u);
    EXPECT_EQ(m_answers.wait(1), Decision::allowed);

    std::optional<std::thread::id> refused_on;
    point->check(posix(5), call(1), 5, [&](unsigned int, Decision decision) {
        EXPECT_EQ(decision, Decision::error);
        refused_on = std::this_thread::get_id();
    });
    EXPECT_EQ(refused_on, std::this_thread::get_id());
    EXPECT_TRUE(m_log.contains_text("Policy_decision_point_core::check: the process is ending, request 5 is refused"));
    point.reset();
    EXPECT_EQ(m_answers.total(), 1u);
    EXPECT_EQ(server.settled_requests(1), 1u);
}

// A close that meets a callback waiting for the closing side (an exit()
// made while holding the lock the callback takes) waits for the running
// task only up to its bound and returns; a destruction later still waits
// for that task, as it frees what the task uses.
TEST_F(Decision_point_test, close_waits_for_a_blocked_callback_only_up_to_its_bound)
{
    auto blocked = settings(60s, 200ms);
    blocked.client.connect_timeout = 200ms;
    const auto bound = Policy_decision_point_core::close_wait(blocked.client);
    ASSERT_EQ(bound, 1400ms);
    auto point = std::make_unique<Policy_decision_point_core>(blocked);
    nx::testing::Gate gate; // opens before the point's destruction waits
    point->check(posix(1), call(1), 1, [&](unsigned int, Decision) { gate.pass(); });
    ASSERT_TRUE(gate.wait_held());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(point->close());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, bound);
    EXPECT_LT(waited, 20s);
    EXPECT_TRUE(m_log.contains_in("IAM", ara::log::LogLevel::kWarn,
                                  "Policy_decision_point_core::close: the running task has not ended within 1400 ms; "
                                  "going on without it"));
    gate.open();
    point.reset();
}

TEST_F(Decision_point_test, concurrent_checks_get_one_answer_each)
{
    Iam_server server("allow uid=1\ndeny\n");
    ASSERT_TRUE(server.ready());
    Policy_decision_point_core point(settings());
    constexpr unsigned threads = 8;
    constexpr unsigned per_thread = 125;
    std::vector<std::jthread> callers;
    for (unsigned t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (unsigned i = 0; i < per_thread; ++i) {
                const unsigned id = t * per_thread + i;
                // Forty distinct keys: both server and cache answers.
                point.check(posix(static_cast<std::int32_t>(id % 20), 1 + id % 2), call(1), id,
                            m_answers.callback());
            }
        });
    }
    callers.clear();
    ASSERT_TRUE(nx::testing::eventually([&] { return m_answers.total() >= threads * per_thread; }));
    EXPECT_EQ(m_answers.total(), threads * per_thread);
    EXPECT_EQ(m_answers.ids(), threads * per_thread);
    for (unsigned id = 0; id < threads * per_thread; ++id) {
        EXPECT_EQ(m_answers.wait(id), 1 + id % 2 == 1 ? Decision::allowed : Decision::denied) << id;
    }
}

} // namespace
} // namespace nx::iam
