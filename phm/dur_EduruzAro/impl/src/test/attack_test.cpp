// One hostile local process against healthd's two sockets, healthd started
// as a user starts it (in a private mount namespace, since its socket
// folder is fixed): each row runs one attack while a well-behaved
// application sets a health mode, queries it and receives the callback its
// rule sends, and checks that it is served in time, that healthd's memory
// stays bounded, that the peer's failures do not fill the log and that
// everything the peer held goes once it leaves.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "ara/phm/health_channel.h"
#include "ara/phm/ipc/socket_paths.h"
#include "ara/phm/phm_callback_client.h"
#include "ara/phm/phm_client.h"
#include "healthd_rig.h"
#include "nx/testing/churn.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/skip.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "private_run_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ara::phm::test::action_rule;
using ara::phm::test::alive_manifest;
using ara::phm::test::Healthd;

// Generous: a round is three health messages and a callback, a few
// supervision cycles (100 ms) on an idle machine.
constexpr auto round_bound = 10s;
constexpr long long rss_growth_bound_kib = 32 * 1024;
// Lines at error level that one attack may cause: a few for the peer,
// never one per message or per connection.
constexpr std::size_t failure_lines_bound = 10;
const char* const figures_mark = "[ figures  ] ";

const std::string health_socket = ara::phm::ipc::socket_directory + ara::phm::ipc::health_socket_name;
const std::string callback_socket = ara::phm::ipc::socket_directory + ara::phm::ipc::callback_socket_name;

std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

std::string message(const std::string& instance, int type, const std::string& payload)
{
    return R"({"header":{"instance_id":")" + instance + R"(","message_type":)" + std::to_string(type) +
           R"(,"monotonic_timestamp":1,"rt_timestamp":1},"payload":)" + payload + "}";
}

std::string checkpoint(const std::string& instance)
{
    return message(instance, 0, R"({"checkpoint_id":1,"supervision_id":1})");
}

std::string channel_query(const std::string& instance)
{
    return message(instance, 2, R"({"health_channel_msg":{"channel_id":1,"mode":0},"is_valid_request":false})");
}

// Application A sets its channel to 0 and reads it back (the mode is then
// handled, so the rule sees it), then to 1, which its rule answers with the
// callback "recover" to every callback client. Empty when all went well
// within the bound; otherwise what did not.
std::string well_behaved_round_body()
{
    try {
        ara::phm::PhmCallbackClient listener(callback_socket);
        std::atomic<int> calls{0};
        listener.RegisterCallback("recover", [&] { ++calls; });
        if (!listener.Run(ara::phm::RunMode::kAsynchronous)) {
            return "the callback client did not connect";
        }
        ara::phm::Phm_client client("A");
        ara::phm::HealthChannel channel(client);
        channel.SetHealthMode(1, 0);
        if (channel.GetChannelStatus(1) != 0) {
            return "mode 0 not read back";
        }
        channel.SetHealthMode(1, 1);
        const bool called = nx::testing::eventually([&] { return calls.load() == 1; }, round_bound);
        listener.Stop();
        if (!called) {
            return "no callback";
        }
    } catch (const std::exception& error) {
        return std::string("failed: ") + error.what();
    }
    return {};
}

// The round and the time it took, also when it failed.
std::string well_behaved_round(std::chrono::milliseconds& took)
{
    const auto start = Clock::now();
    const auto problem = well_behaved_round_body();
    took = since(start);
    if (problem.empty() && took >= round_bound) {
        return "took " + std::to_string(took.count()) + " ms";
    }
    return problem;
}

std::size_t failure_lines(const Healthd& healthd) { return nx::testing::split(healthd.errors(), '\n').size(); }

struct Row {
    const char* name;
    const std::string* socket;
    nx::testing::Hostile_attack attack;
    // healthd closes the peer's connections while the attack runs (a
    // deadline, a peer that takes no replies).
    bool closes;
};

// Every attack takes its places again as healthd closes them. A message is
// sent as a health frame: its 8-byte length (host order, little-endian
// here) and the text.
nx::testing::Hostile_attack attack(int connections, std::string send, int repeat, bool read, double trickle = 0)
{
    nx::testing::Hostile_attack a;
    a.connections = connections;
    a.send = std::move(send);
    a.frame = a.send.empty() ? "" : "u64le";
    a.repeat = repeat;
    a.read = read;
    a.trickle_seconds = trickle;
    a.reopen = true;
    return a;
}

// A sanitizer keeps freed memory back for a while; what is measured here is
// what healthd itself keeps.
std::string small_quarantine()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options != nullptr ? std::string(options) + ":" : std::string()) +
           "quarantine_size_mb=4:thread_local_quarantine_size_kb=64";
}

// Application A, whose rule calls "recover" when its channel's mode is 1,
// and B.
std::vector<std::pair<std::string, std::string>> manifests()
{
    const std::string rule = action_rule(
        R"({"Expression_type":"Mode_condition","Condition_type":"equal","Health_channel_id":1,"Reference_value":1})",
        R"([{"Type":"Callback","Order":1,"Callback_function":"recover"}])");
    return {{"a.json", alive_manifest("A", rule)}, {"b.json", alive_manifest("B", "[]")}};
}

using Fail = std::function<void(const std::string&)>;

// A row in healthd of its own, which serves the well-behaved application
// once before `row` runs and is stopped with SIGTERM after it; the
// findings ("<name>: what") and the figures `row` adds, as lines of text.
std::string in_own_healthd(const char* name, const std::function<void(Healthd&, const Fail&, std::string&)>& row)
{
    std::string findings;
    const Fail fail = [&](const std::string& what) { findings += std::string(name) + ": " + what + "\n"; };
    Healthd healthd(manifests());
    healthd.start({"-a", "-d", "-e"}, {small_quarantine()});
    if (healthd.ready_after() < 0ms) {
        fail("not ready: " + healthd.errors());
        return findings;
    }
    std::chrono::milliseconds took{};
    if (!nx::testing::eventually([&] { return well_behaved_round(took).empty(); })) {
        fail("not served before the attack: " + well_behaved_round(took));
        return findings;
    }
    row(healthd, fail, findings);
    healthd.process().kill(SIGTERM);
    if (!healthd.process().wait_for_exit(5s)) {
        fail("still running after SIGTERM");
    }
    return findings;
}

// One row in healthd of its own; the findings and the row's figures as
// lines of text.
std::string run_row(const Row& row)
{
    return in_own_healthd(row.name, [&](Healthd& healthd, const Fail& fail, std::string& findings) {
        std::chrono::milliseconds took{};
        const auto before = nx::testing::process_usage(healthd.process().pid());
        const auto lines_before = failure_lines(healthd);

        auto hostile_attack = row.attack;
        hostile_attack.target = "unix:" + *row.socket;
        if (!hostile_attack.users.empty()) {
            // In the socket group (healthd's own), as its clients are.
            hostile_attack.groups = {::getgid()};
        }
        const int asked = hostile_attack.connections * hostile_attack.processes;
        nx::testing::Hostile_peer peer(hostile_attack);
        if (const auto problem = peer.wait_ready(); !problem.empty()) {
            fail("the peer did not start: " + problem);
            return;
        }
        if (!peer.wait_for([&](const auto& f) { return f.open + f.closed >= asked; })) {
            fail("the peer did not hold what it asked for");
        }
        if (row.closes && !peer.wait_for([](const auto& f) { return f.closed > 0; })) {
            fail("nothing of the peer closed");
        }
        std::chrono::milliseconds slowest{};
        for (int round = 0; round < 3; ++round) {
            if (const auto problem = well_behaved_round(took); !problem.empty()) {
                fail("round " + std::to_string(round) + ": " + problem);
            }
            slowest = std::max(slowest, took);
        }
        const auto during = nx::testing::process_usage(healthd.process().pid());
        const auto lines = failure_lines(healthd) - lines_before;
        if (!before || !during) {
            fail("healthd has gone");
            return;
        }
        if (during->rss_kib - before->rss_kib > rss_growth_bound_kib) {
            fail("memory grew by " + std::to_string(during->rss_kib - before->rss_kib) + " KiB");
        }
        // A few more for each further user of the attack (refused at its
        // share, at a full table, its places taken over).
        const std::size_t users = hostile_attack.users.size();
        if (lines > failure_lines_bound + 3 * (users > 1 ? users - 1 : 0)) {
            fail(std::to_string(lines) + " failure lines");
        }
        std::string figures = std::string(figures_mark) + row.name + ": slowest round " +
            std::to_string(slowest.count()) + " ms, rss " + std::to_string(before->rss_kib) + " -> " +
            std::to_string(during->rss_kib) + " KiB, descriptors " + std::to_string(before->descriptors) + " -> " +
            std::to_string(during->descriptors) + ", failure lines " + std::to_string(lines);
        if (const auto f = peer.figures()) {
            figures += ", peer open " + std::to_string(f->open) + " closed " + std::to_string(f->closed) + " refused " +
                std::to_string(f->refused);
        }
        findings += figures + "\n";

        peer.stop();
        if (!nx::testing::eventually([&] {
                const auto after = nx::testing::process_usage(healthd.process().pid());
                return after && after->descriptors <= before->descriptors;
            })) {
            fail("descriptors left behind");
        }
        if (const auto problem = well_behaved_round(took); !problem.empty()) {
            fail("after the attack: " + problem);
        }
    });
}

struct Churn_row {
    const char* name;
    const std::string* socket;
    // One process's share and its user's.
    int per_process;
    int user_share;
    // Clients that went with frames unread, held beside the share until a
    // cycle has read them: up to a share more on the health socket.
    int gone_share;
};

// Processes of `user` that connect and go on the row's socket, half sending
// B's checkpoint (on the callback socket, where a client never writes, a
// stray frame left unread) and half nothing, while the well-behaved
// application is served, in healthd of its own; the findings and the
// figures as lines of text.
std::string run_churn(const Churn_row& row, const nx::testing::Hostile_attack::User& user)
{
    return in_own_healthd(row.name, [&](Healthd& healthd, const Fail& fail, std::string& findings) {
        const auto lines_before = failure_lines(healthd);
        const nx::testing::Churn churn{.target = "unix:" + *row.socket,
                                       .first_message = checkpoint("B"),
                                       .frame = "u64le",
                                       .connections = row.per_process,
                                       .user = user,
                                       // healthd's own group, as its clients have.
                                       .groups = {::getgid()},
                                       .duration = 4s};
        // The user's share, those that went not read yet, and one accepted
        // past them; healthd's threads as they were.
        const nx::testing::Churn_bounds bounds{.threads = 0, .descriptors = row.user_share + row.gone_share + 1};
        std::chrono::milliseconds took{};
        const auto outcome =
            nx::testing::churn_beside(healthd.process().pid(), churn, bounds, [&] { return well_behaved_round(took); });
        for (const auto& problem : nx::testing::split(outcome.problems, '\n')) {
            if (!problem.empty()) {
                fail(problem);
            }
        }
        const auto lines = failure_lines(healthd) - lines_before;
        if (lines > failure_lines_bound) {
            fail(std::to_string(lines) + " failure lines");
        }
        findings += std::string(figures_mark) + row.name + ": " + outcome.figures + ", failure lines " +
            std::to_string(lines) + "\n";
    });
}

// `rows` (the findings and figures of each as text) in a fresh process
// with a private run folder; the failures as text, the figures printed;
// nullopt without a mount namespace.
std::optional<std::string> run_in_private_run_folder(const std::function<std::string()>& rows,
                                                     std::chrono::seconds limit)
{
    const auto outcome = ara::phm::test::run_with_private_run_folder(rows, limit);
    if (!outcome) {
        return std::nullopt;
    }
    std::string failures;
    for (const auto& line : nx::testing::split(*outcome, '\n')) {
        if (line.rfind(figures_mark, 0) == 0) {
            std::cout << line << std::endl;
        } else if (!line.empty()) {
            failures += line + "\n";
        }
    }
    return failures;
}

std::optional<std::string> run_rows(const std::vector<Row>& rows, std::chrono::seconds limit)
{
    return run_in_private_run_folder(
        [&] {
            std::string text;
            for (const auto& row : rows) {
                text += run_row(row);
            }
            return text;
        },
        limit);
}

TEST(Healthd_attack, a_well_behaved_application_is_served_during_each_attack_and_after_it)
{
    const std::string b_checkpoint = checkpoint("B");
    const std::vector<Row> rows = {
        // More connections than places, each having said one thing.
        {"hold every place on the health socket", &health_socket, attack(300, b_checkpoint, 1, true), false},
        {"hold every place on the callback socket", &callback_socket, attack(100, "", 1, true), false},
        // Fewer than a share, closed at the opening deadline, also while
        // their bytes trickle in.
        {"silent health clients", &health_socket, attack(12, "", 1, true), true},
        {"trickled first frame", &health_socket, attack(12, b_checkpoint, 1, true, 0.5), true},
        {"flood small requests", &health_socket, attack(8, b_checkpoint, 0, true), false},
        {"never read", &health_socket, attack(4, channel_query("B"), 0, false), true},
        // Each connection claims an application of its own, again and again.
        {"many identities", &health_socket, attack(16, checkpoint("ghost{i}"), 0, true), false},
    };
    const auto failures = run_rows(rows, 170s);
    if (!failures) {
        NX_SKIP_MISSING("a private mount namespace");
    }
    EXPECT_EQ(*failures, "");
}

// The same by processes of other users than the well-behaved
// application's (root): one user's many processes hold at most its share
// of either socket, and where several users fill every place, the oldest
// connections of the user holding most make room for the application.
TEST(Healthd_attack, an_application_of_another_user_is_served_while_users_hold_all_they_may)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(5);
    ASSERT_EQ(users.size(), 5U);
    using nx::testing::made_by;
    const std::string b_checkpoint = checkpoint("B");
    const std::vector<Row> rows = {
        // 10 processes x 16 connections, each having said one thing: more
        // than the 128 in all, of one user.
        {"many processes of one user on the health socket", &health_socket,
         made_by(attack(16, b_checkpoint, 1, true), 10, {users[0]}), false},
        // 10 processes x 8 idle callback connections: more than the 64.
        {"many processes of one user on the callback socket", &callback_socket, made_by(attack(8, "", 1, true), 10, {users[0]}),
         false},
        // Five users holding all they may, on either socket.
        {"several users on the health socket", &health_socket, made_by(attack(16, b_checkpoint, 1, true), 10, users), true},
        {"several users on the callback socket", &callback_socket, made_by(attack(8, "", 1, true), 10, users), true},
    };
    const auto failures = run_rows(rows, 120s);
    if (!failures) {
        NX_SKIP_MISSING("a private mount namespace");
    }
    EXPECT_EQ(*failures, "");
}

// The well-behaved application (root) is a process of the attackers' own
// user: one process holding all it may leaves its user's other processes
// room, and where its processes hold the user's whole share of a socket,
// the application takes the longest-idle connection of the one holding
// the most.
TEST(Healthd_attack, another_process_of_the_attackers_user_is_served_while_its_processes_hold_all_they_may)
{
    using nx::testing::made_by;
    const std::string b_checkpoint = checkpoint("B");
    const std::vector<Row> rows = {
        {"one process holding all it may on the health socket", &health_socket, attack(16, b_checkpoint, 1, true),
         false},
        {"one process holding all it may on the callback socket", &callback_socket, attack(8, "", 1, true), false},
        // 2 x 16 and 2 x 8: each socket's share of one user.
        {"the user's processes holding its whole share of the health socket", &health_socket,
         made_by(attack(16, b_checkpoint, 1, true), 2, {}), false},
        {"the user's processes holding its whole share of the callback socket", &callback_socket,
         made_by(attack(8, "", 1, true), 2, {}), false},
    };
    const auto failures = run_rows(rows, 120s);
    if (!failures) {
        NX_SKIP_MISSING("a private mount namespace");
    }
    EXPECT_EQ(*failures, "");
}

// Processes of another user that connect and go on either socket, half
// sending a first frame and half nothing, while the well-behaved
// application (root) is served: healthd's descriptors stay within that
// user's share (on the health socket, beside as many again of clients that
// went with a frame unread) and come back once they have gone, its threads
// stay as they were.
TEST(Healthd_attack, an_application_of_another_user_is_served_while_one_users_processes_connect_and_go)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(1);
    ASSERT_EQ(users.size(), 1U);
    const Churn_row rows[] = {
        {"churn on the health socket", &health_socket, 16, 32, 32},
        {"churn on the callback socket", &callback_socket, 8, 16, 0},
    };
    const auto failures = run_in_private_run_folder(
        [&] {
            std::string text;
            for (const auto& row : rows) {
                text += run_churn(row, users[0]);
            }
            return text;
        },
        60s);
    if (!failures) {
        NX_SKIP_MISSING("a private mount namespace");
    }
    EXPECT_EQ(*failures, "");
}

} // namespace
