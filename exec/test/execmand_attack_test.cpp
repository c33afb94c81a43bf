// One hostile local process against execmand's sockets, execmand started as
// a user starts it: each row runs one attack while a well-behaved client
// uses all five sockets, and checks that the client is served in time, that
// execmand's memory stays bounded, that the peer's failures do not fill the
// log and that everything the peer held goes once it leaves.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/exec/messages.h"
#include "ara/exec/transport.h"
#include "execmand_rig.h"
#include "nx/testing/churn.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "state_manager.h"

namespace ara::exec::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: a round is a handful of requests and one restart of a python
// unit, well under a second on an idle machine.
constexpr auto round_bound = 15s;
constexpr long long rss_growth_bound_kib = 32 * 1024;
// Lines at warning or error level that one attack may cause: a few for the
// peer, never one per message or per connection.
constexpr int failure_lines_bound = 10;

std::chrono::milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// What a state manager, the health manager and an application do, each on
// its own connection: read a state, subscribe, restart app_a (whose unit
// connects to the application socket and reports running again), change
// the machine state and see its notification. Empty when all went well
// within the bound; otherwise what did not.
std::string well_behaved_round_body(Execmand_rig& rig, Clock::time_point start)
{
    const auto left = [&] { return std::max(1ms, round_bound - since(start)); };
    Client state(rig.socket(state_client_socket));
    state.send(serialize(Message_get_state_request{"MachineState"}));
    const auto current = state.next(left());
    if (!current.starts_with("1100\n")) {
        return "get state answered '" + current + "'";
    }
    const std::string next_state = current == "1100\nStartup\n" ? "Running" : "Startup";
    Client groups(rig.socket(function_group_notification_socket));
    groups.send(serialize_only_id(message_id::function_group_events_one) + "MachineState");
    Client processes(rig.socket(process_notification_socket));
    processes.send(serialize_only_id(message_id::process_events_one) + "app_a");
    Client recovery(rig.socket(recovery_action_socket));
    recovery.send(serialize(Message_restart_process_request{"app_a"}));
    if (const auto answer = recovery.next(left()); answer != "100\n") {
        return "restart answered '" + answer + "'";
    }
    // Its own restart: terminating, terminated, then running, so that a
    // running report left from an earlier start does not end the round while
    // this restart is still under way (the next measurement would then miss
    // app_a's connection). Such a report may come after the terminating
    // notice: the process being stopped had said hello just before.
    if (next_containing(processes, "3002\napp_a\n3\n", left()).empty()) {
        return "app_a not seen terminating";
    }
    if (next_containing(processes, "3002\napp_a\n4\n", left()).empty()) {
        return "app_a not seen terminated";
    }
    if (next_containing(processes, "3002\napp_a\n2\n", left()).empty()) {
        return "app_a not seen running again";
    }
    state.send(serialize(Message_set_state_request{"MachineState", next_state}));
    if (const auto answer = next_containing(state, "100\n", left()); answer != "100\n") {
        return "set state answered '" + answer + "'";
    }
    if (next_containing(groups, "5002\nMachineState\n" + next_state + "\n1\n", left()).empty()) {
        return "no notification of MachineState " + next_state;
    }
    return {};
}

// The round and the time it took, also when it failed.
std::string well_behaved_round(Execmand_rig& rig, std::chrono::milliseconds& took)
{
    const auto start = Clock::now();
    const auto problem = well_behaved_round_body(rig, start);
    took = since(start);
    if (problem.empty() && took >= round_bound) {
        return "took " + std::to_string(took.count()) + " ms";
    }
    return problem;
}

int failure_lines(const std::string& output)
{
    return static_cast<int>(nx::testing::occurrences(output, "[Error]") +
                            nx::testing::occurrences(output, "[Warning]"));
}

struct Row {
    const char* name;
    const char* socket;
    nx::testing::Hostile_attack attack;
    // execmand closes the peer's connections while the attack runs (a
    // deadline, a queue bound).
    bool closes;
};

// The peer has tried to hold all it asked for: open, or closed by execmand.
bool holds_all_it_can(const nx::testing::Hostile_figures& figures, int connections)
{
    return figures.open + figures.closed >= connections;
}

// A sanitizer keeps freed memory back for a while; what is measured here is
// what execmand itself keeps.
// What each descriptor of `pid` is, for a message that says which stayed.
std::string descriptors_of(pid_t pid)
{
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        text += entry.path().filename().string() + "->" + std::filesystem::read_symlink(entry.path(), error).string() + " ";
    }
    return text;
}

std::string small_quarantine()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options != nullptr ? std::string(options) + ":" : std::string()) +
           "quarantine_size_mb=4:thread_local_quarantine_size_kb=64";
}

// Every attack takes its places again as execmand closes them.
nx::testing::Hostile_attack attack(int connections, std::string send, int repeat, bool read, double trickle = 0)
{
    nx::testing::Hostile_attack a;
    a.connections = connections;
    a.send = std::move(send);
    a.repeat = repeat;
    a.read = read;
    a.trickle_seconds = trickle;
    a.reopen = true;
    return a;
}

// execmand with app_a in both machine states, a well-behaved round served.
void start_serving(Execmand_rig& rig)
{
    rig.write_machine(Machine{});
    rig.write_apps("apps.json", {{"app_a", {"MachineState/Startup", "MachineState/Running"}}});
    rig.add_unit("app_a", reporting_unit());
    rig.start({}, {}, {"EM_LOG_LEVEL=3", small_quarantine()});
    ASSERT_TRUE(rig.wait_ready()) << rig.process().output();
    std::chrono::milliseconds took{};
    ASSERT_TRUE(nx::testing::eventually([&] { return well_behaved_round(rig, took).empty(); }))
        << "not served before the attack";
}

// One row in an execmand of its own.
void run_row(const Row& row)
{
    SCOPED_TRACE(row.name);
    Execmand_rig rig;
    ASSERT_NO_FATAL_FAILURE(start_serving(rig));
    std::chrono::milliseconds took{};
    const auto before = nx::testing::process_usage(rig.process().pid());
    ASSERT_TRUE(before);
    const auto descriptors_before = descriptors_of(rig.process().pid());
    const int lines_before = failure_lines(rig.process().output());

    auto hostile_attack = row.attack;
    hostile_attack.target = "unix:" + rig.socket(row.socket);
    if (!hostile_attack.users.empty()) {
        // In the socket group, as execmand's clients are.
        hostile_attack.groups = {rig.group()};
    }
    const int asked = hostile_attack.connections * hostile_attack.processes;
    nx::testing::Hostile_peer peer(hostile_attack);
    ASSERT_EQ(peer.wait_ready(), "");
    EXPECT_TRUE(peer.wait_for([&](const auto& f) { return holds_all_it_can(f, asked); }));
    if (row.closes) {
        EXPECT_TRUE(peer.wait_for([](const auto& f) { return f.closed > 0; })) << "nothing closed";
    }
    std::chrono::milliseconds slowest{};
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(well_behaved_round(rig, took), "") << "round " << round;
        slowest = std::max(slowest, took);
    }
    const auto during = nx::testing::process_usage(rig.process().pid());
    ASSERT_TRUE(during);
    EXPECT_LE(during->rss_kib - before->rss_kib, rss_growth_bound_kib);
    const int lines = failure_lines(rig.process().output()) - lines_before;
    // A few more for each further user of the attack (refused at its
    // share, at a full table, its places taken over).
    const int users = static_cast<int>(hostile_attack.users.size());
    EXPECT_LE(lines, failure_lines_bound + 3 * std::max(0, users - 1));
    const auto figures = peer.figures();
    std::cout << "[ figures  ] " << row.name << ": slowest round " << slowest.count() << " ms, rss "
              << before->rss_kib << " -> " << during->rss_kib << " KiB, descriptors " << before->descriptors
              << " -> " << during->descriptors << ", failure lines " << lines;
    if (figures) {
        std::cout << ", peer open " << figures->open << " closed " << figures->closed << " refused "
                  << figures->refused;
    }
    std::cout << std::endl;

    peer.stop();
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto after = nx::testing::process_usage(rig.process().pid());
        return after && after->descriptors <= before->descriptors;
    })) << "descriptors left behind: before " << descriptors_before << "; now "
        << descriptors_of(rig.process().pid());
    EXPECT_EQ(well_behaved_round(rig, took), "") << "after the attack";
    EXPECT_EQ(rig.stop(), 0);
}

TEST(Execmand_attack, a_well_behaved_client_is_served_during_each_attack_and_after_it)
{
    const std::string get_state = "1000\\nMachineState\\n\\x00";
    const std::vector<Row> rows = {
        // 1,100 connections that stay and say nothing: more than all
        // places, on a socket where a client may idle.
        {"hold every place", state_client_socket, attack(1100, "", 1, true), false},
        // Fewer than a share on the application socket, where a client
        // introduces itself at once: closed at the opening deadline, also
        // while their bytes trickle in.
        {"silent application clients", application_client_socket, attack(32, "", 1, true), true},
        {"trickled hello", application_client_socket, attack(32, "4000\\nghost\\n\\x00", 1, true, 1.0), true},
        {"flood small requests", state_client_socket, attack(16, get_state, 0, true), false},
        {"never read", state_client_socket, attack(4, get_state, 0, false), true},
        {"subscribe over and over", process_notification_socket, attack(16, "3003\\nghost{i}\\x00", 0, true), false},
        // Each connection claims an instance of its own, again and again.
        {"many identities", application_client_socket, attack(200, "4000\\nghost{i}\\n\\x00", 0, true), false},
    };
    for (const auto& row : rows) {
        run_row(row);
    }
}

// The well-behaved client (root) and execmand's units are processes of the
// attackers' own user: one process holding all it may leaves the user's
// other processes room, and where its processes hold the user's whole
// share, each newcomer process of that user takes the longest-idle
// connection of the one holding the most.
TEST(Execmand_attack, another_process_of_the_attackers_user_is_served_while_its_processes_hold_all_they_may)
{
    using nx::testing::made_by;
    const std::vector<Row> rows = {
        {"one process holding all it may", state_client_socket, attack(64, "", 1, true), false},
        // 4 x 64 idle: more than the user's 250.
        {"the user's processes holding its whole share", state_client_socket, made_by(attack(64, "", 1, true), 4, {}),
         true},
    };
    for (const auto& row : rows) {
        run_row(row);
    }
}

// Processes of another user that connect and go on each socket, half of
// them sending the socket's first message and half nothing, while the
// well-behaved client (root) is served: execmand's descriptors stay within
// that user's share while they churn and come back once they have gone,
// and their failures are told a few times, not once per connection.
TEST(Execmand_attack, a_client_of_another_user_is_served_while_one_users_processes_connect_and_go)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(1);
    ASSERT_EQ(users.size(), 1U);
    const std::pair<const char*, std::string> first_messages[] = {
        {state_client_socket, "1000\\nMachineState\\n\\x00"},
        {recovery_action_socket, "2000\\nghost\\n\\x00"},
        {function_group_notification_socket, "5000\\nMachineState\\x00"},
        {process_notification_socket, "3003\\napp_a\\x00"},
        {application_client_socket, "4000\\nghost{i}\\n\\x00"},
    };
    Execmand_rig rig;
    ASSERT_NO_FATAL_FAILURE(start_serving(rig));
    for (const auto& [socket, first_message] : first_messages) {
        SCOPED_TRACE(socket);
        const auto output_before = rig.process().output();
        const int lines_before = failure_lines(output_before);
        const int pid_lines_before =
            static_cast<int>(nx::testing::occurrences(output_before, "set_command_pid(): PID alrady set"));
        const nx::testing::Churn churn{.target = "unix:" + rig.socket(socket),
                                       .first_message = first_message,
                                       .user = users[0],
                                       .groups = {rig.group()},
                                       .duration = 3s};
        // The user's share of 250, up to a share more of connections that
        // went with what they sent not read yet (their room is given to
        // newcomers at once), and one accepted past them; its one thread.
        const nx::testing::Churn_bounds bounds{.threads = 0, .descriptors = 250 + 250 + 1};
        std::chrono::milliseconds took{};
        const auto outcome = nx::testing::churn_beside(rig.process().pid(), churn, bounds,
                                                       [&] { return well_behaved_round(rig, took); });
        // The client's own rounds warn now and then as well: a machine-state
        // change that stops app_a while the command of its restart still
        // runs is told ("PID alrady set"), the more often the slower the
        // machine. Those are no failure of the churn's.
        const auto output = rig.process().output();
        const int lines = failure_lines(output) - lines_before -
                          static_cast<int>(nx::testing::occurrences(output, "set_command_pid(): PID alrady set")) +
                          pid_lines_before;
        std::cout << "[ figures  ] churn on " << socket << ": " << outcome.figures << ", failure lines " << lines
                  << std::endl;
        EXPECT_EQ(outcome.problems, "");
        EXPECT_LE(lines, failure_lines_bound);
    }
    EXPECT_EQ(rig.stop(), 0);
}

// The state letter of `pid` in /proc: 'T' once a stop signal has taken.
char state_of(pid_t pid)
{
    const auto stat = nx::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// Stops execmand, so that what clients do meanwhile waits in its sockets'
// backlogs and reaches it at once; lets it go on in any case.
class Held_process {
public:
    explicit Held_process(pid_t pid) : m_pid(pid) { ::kill(m_pid, SIGSTOP); }
    ~Held_process() { release(); }
    Held_process(const Held_process&) = delete;
    Held_process& operator=(const Held_process&) = delete;
    bool held() const
    {
        return nx::testing::eventually([&] { return state_of(m_pid) == 'T'; });
    }
    void release()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            m_pid = 0;
        }
    }

private:
    pid_t m_pid;
};

// A client that subscribes and then, on another socket, asks for a restart
// sees the restart's notices, also when other connections wait ahead of
// its subscription in the backlog.
TEST(Execmand_attack, a_subscription_behind_a_burst_of_connections_sees_the_restart_asked_after_it)
{
    Execmand_rig rig;
    ASSERT_NO_FATAL_FAILURE(start_serving(rig));

    Held_process held(rig.process().pid());
    ASSERT_TRUE(held.held());
    // Fewer than the backlog holds, so that none of these connects waits.
    std::vector<std::unique_ptr<Client>> burst;
    for (int i = 0; i < 8; ++i) {
        burst.push_back(std::make_unique<Client>(rig.socket(process_notification_socket)));
    }
    Client processes(rig.socket(process_notification_socket));
    processes.send(serialize_only_id(message_id::process_events_one) + "app_a");
    Client recovery(rig.socket(recovery_action_socket));
    recovery.send(serialize(Message_restart_process_request{"app_a"}));
    held.release();

    EXPECT_EQ(recovery.next(round_bound), "100\n");
    EXPECT_NE(next_containing(processes, "3002\napp_a\n3\n", round_bound), "") << "terminating missed";
    EXPECT_NE(next_containing(processes, "3002\napp_a\n2\n", round_bound), "") << "not running again";
    EXPECT_EQ(rig.stop(), 0);
}

// A process at its share of connections that closes one and opens another
// at once, both reaching execmand in one turn (held meanwhile), is served
// on the new one: the place of the connection that went is not held
// against it until its close is read later in that turn. One that left a
// request before it went still has it carried out, not dropped with it.
TEST(Execmand_attack, a_process_at_its_share_that_reconnects_at_once_is_served)
{
    Execmand_rig rig;
    rig.write_machine(Machine{});
    rig.write_apps("apps.json", {});
    rig.start();
    ASSERT_TRUE(rig.wait_ready()) << rig.process().output();
    const std::string get_state = serialize(Message_get_state_request{"MachineState"});
    std::vector<std::unique_ptr<Client>> held;
    for (std::size_t i = 0; i < max_connections_per_peer; ++i) {
        held.push_back(std::make_unique<Client>(rig.socket(state_client_socket)));
        held.back()->send(get_state);
        ASSERT_EQ(held.back()->next(round_bound), "1100\nStartup\n") << "connection " << i;
    }
    {
        Client past(rig.socket(state_client_socket));
        // Refused as soon as it is taken, possibly before its request came.
        past.try_send(get_state);
        EXPECT_EQ(past.next(round_bound), "");
        ASSERT_TRUE(past.closed()) << "one past the process's share was served";
    }
    {
        Held_process stopped(rig.process().pid());
        ASSERT_TRUE(stopped.held());
        held.erase(held.begin());
        held.push_back(std::make_unique<Client>(rig.socket(state_client_socket)));
        held.back()->send(get_state);
        stopped.release();
        EXPECT_EQ(held.back()->next(round_bound), "1100\nStartup\n");
        EXPECT_FALSE(held.back()->closed()) << "refused for the place of a connection that had gone";
    }
    {
        // The newcomer meets the share again; the request of the one that
        // went is not dropped with it.
        Held_process stopped(rig.process().pid());
        ASSERT_TRUE(stopped.held());
        held.front()->send(serialize(Message_set_state_request{"MachineState", "Running"}));
        held.erase(held.begin());
        Client newcomer(rig.socket(state_client_socket));
        stopped.release();
        held.back()->send(get_state);
        EXPECT_EQ(next_containing(*held.back(), "1100\n", round_bound), "1100\nRunning\n");
    }
    EXPECT_EQ(rig.stop(), 0);
}

// Where the user's share is full, connections that each left a request and
// went (as a killed process leaves them) give their room to the user's next
// process at once, before their requests are read: it is served without any
// of the user's live idle connections being closed for it.
TEST(Execmand_attack, connections_that_went_with_a_request_unread_make_room_for_the_users_next_process)
{
    Execmand_rig rig;
    rig.write_machine(Machine{});
    rig.write_apps("apps.json", {});
    rig.start();
    ASSERT_TRUE(rig.wait_ready()) << rig.process().output();
    const std::string get_state = serialize(Message_get_state_request{"MachineState"});
    const auto target = "unix:" + rig.socket(state_client_socket);
    // Three live processes of idle connections, and this one: 3 x 64 + 58,
    // the user's whole share of 250.
    auto idle = nx::testing::made_by(attack(64, "", 1, true), 3, {});
    idle.target = target;
    nx::testing::Hostile_peer live(idle);
    ASSERT_EQ(live.wait_ready(), "");
    ASSERT_TRUE(live.wait_for([](const auto& f) { return f.open == 3 * 64; }));
    std::vector<std::unique_ptr<Client>> going;
    for (int i = 0; i < 58; ++i) {
        going.push_back(std::make_unique<Client>(rig.socket(state_client_socket)));
        going.back()->send(get_state);
        ASSERT_EQ(going.back()->next(round_bound), "1100\nStartup\n") << "connection " << i;
    }
    Held_process stopped(rig.process().pid());
    ASSERT_TRUE(stopped.held());
    for (auto& client : going) {
        client->send(get_state);
    }
    going.clear();
    auto next_process = attack(1, nx::testing::escaped(get_state + std::string(1, '\0')), 1, true);
    next_process.target = target;
    next_process.reopen = false;
    nx::testing::Hostile_peer newcomer(next_process);
    ASSERT_EQ(newcomer.wait_ready(), "");
    stopped.release();
    EXPECT_TRUE(newcomer.wait_for([](const auto& f) { return f.received > 0 || f.closed > 0; }));
    const auto served = newcomer.figures();
    ASSERT_TRUE(served.has_value());
    EXPECT_GT(served->received, 0) << "refused";
    EXPECT_EQ(served->closed, 0);
    const auto held = live.figures();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->closed, 0) << "a live idle connection was closed for the newcomer";
    EXPECT_EQ(rig.stop(), 0);
}

// The same by processes of other users than the well-behaved client's
// (root): one user's many processes hold at most its share, and where
// several users fill every place, the longest-idle connections of the user
// holding most make room for the client.
TEST(Execmand_attack, a_client_of_another_user_is_served_while_users_hold_all_they_may)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(5);
    ASSERT_EQ(users.size(), 5U);
    using nx::testing::made_by;
    const std::vector<Row> rows = {
        // 20 processes x 64 idle: 1,280, more than all places, of one user.
        {"many processes of one user", state_client_socket, made_by(attack(64, "", 1, true), 20, {users[0]}), false},
        // Five users of four such processes each: every place taken.
        {"several users", state_client_socket, made_by(attack(64, "", 1, true), 20, users), true},
    };
    for (const auto& row : rows) {
        run_row(row);
    }
}

} // namespace
} // namespace ara::exec::test
