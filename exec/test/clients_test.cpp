#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "application_client_seam.h"
#include "ara/exec/application_client.h"
#include "ara/exec/exec_error.h"
#include "ara/exec/recovery_action_client.h"
#include "ara/exec/state_client.h"
#include "ara/exec/state_notify.h"
#include "execmand_rig.h"
#include "nx/testing/child_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/signal_rain.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace ara::exec::test {
namespace {

using namespace std::chrono_literals;
using Phase = Function_group_state_transition;

std::string app_unit() { return std::string("#!/bin/sh\nexec ") + TEST_APP_PATH + "\n"; }

// execmand with app_a (an ApplicationClient process) in MachineState/Running.
class Clients_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.write_machine(Machine{});
        rig.write_apps("apps.json", {{"app_a", {"MachineState/Running"}}});
        rig.add_unit("app_a", app_unit());
        rig.start();
        ASSERT_TRUE(rig.wait_ready()) << rig.process().output();
    }

    Execmand_rig rig;
};

TEST_F(Clients_test, state_client_reads_and_changes_function_group_states)
{
    StateClient client;
    Function_group_state_notify groups;
    groups.request_event("MachineState");

    std::string state = "x";
    EXPECT_EQ(client.GetState("MachineState", state), StateReturnType::kSuccess);
    EXPECT_EQ(state, "Startup");
    EXPECT_EQ(client.GetState("NoSuchGroup", state), StateReturnType::kGeneralError);
    EXPECT_EQ(state, "");
    state = "kept";
    Phase phase = Phase::complete;
    EXPECT_EQ(client.GetState("NoSuchGroup", state, phase), StateReturnType::kGeneralError);
    EXPECT_EQ(state, "kept");

    EXPECT_EQ(client.SetState("MachineState", "Nap"), StateReturnType::kGeneralError);
    EXPECT_EQ(client.SetState("MachineState", "Startup"), StateReturnType::kSuccess);
    EXPECT_EQ(client.SetState("MachineState", "Running"), StateReturnType::kSuccess);

    // A subscription that execmand reads in its first turn also sees the
    // start-up state complete, which that turn finds.
    ASSERT_TRUE(groups.wait_for_event(10000));
    auto event = groups.get_event();
    if (event.state == "Startup") {
        EXPECT_EQ(event.phase, Phase::complete);
        ASSERT_TRUE(groups.wait_for_event(10000));
        event = groups.get_event();
    }
    // app_a starts, reports running through its ApplicationClient, and the
    // transition completes.
    EXPECT_EQ(event.function_group, "MachineState");
    EXPECT_EQ(event.state, "Running");
    EXPECT_EQ(event.phase, Phase::in_progress);
    ASSERT_TRUE(groups.wait_for_event(20000));
    event = groups.get_event();
    EXPECT_EQ(event.state, "Running");
    EXPECT_EQ(event.phase, Phase::complete);
    EXPECT_EQ(client.GetState("MachineState", state, phase), StateReturnType::kSuccess);
    EXPECT_EQ(state, "Running");
    EXPECT_EQ(phase, Phase::complete);
}

// The client of a second process that says it is app_a while app_a's own
// process is connected is refused, and its reports fail: none of them
// changes app_a.
TEST_F(Clients_test, an_application_client_of_another_process_for_a_running_instance_reports_the_refusal)
{
    StateClient state;
    ASSERT_EQ(state.SetState("MachineState", "Running"), StateReturnType::kSuccess);
    Process_state_notify processes;
    processes.request_event("app_a");
    ASSERT_TRUE(nx::testing::eventually([&] {
        return rig.process().output().find("Application instance app_a new state: running") != std::string::npos;
    })) << rig.process().output();
    ::setenv("APP_INSTANCE_ID", "app_a", 1);
    {
        ApplicationClient impostor;
        // A loaded manager may answer after the first report's bound; the
        // refusal then fails the next one.
        EXPECT_TRUE(nx::testing::eventually([&] {
            return impostor.ReportApplicationState(ApplicationState::kTerminating) ==
                ApplicationReturnType::kGeneralError;
        }));
        EXPECT_EQ(impostor.ReportApplicationState(ApplicationState::kTerminating), ApplicationReturnType::kGeneralError);
    }
    ::unsetenv("APP_INSTANCE_ID");
    EXPECT_TRUE(rig.process().wait_for_output("instance id registered by another process: app_a"));
    EXPECT_EQ(rig.process().output().find("Application instance app_a new state: terminating"), std::string::npos)
        << "the other process's report changed app_a";
}

TEST_F(Clients_test, recovery_client_restarts_and_the_process_client_sees_each_step)
{
    StateClient state;
    ASSERT_EQ(state.SetState("MachineState", "Running"), StateReturnType::kSuccess);
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::string name;
        Phase phase = Phase::in_progress;
        return state.GetState("MachineState", name, phase) == StateReturnType::kSuccess && phase == Phase::complete;
    }));
    Process_state_notify processes;
    processes.request_event("app_a");
    Recovery_action_client recovery;
    recovery.restart_instance("app_a");

    std::vector<std::pair<int, std::uint32_t>> seen;
    while (seen.empty() || seen.back().first != 2) {
        ASSERT_TRUE(processes.wait_for_event(20000));
        const auto event = processes.get_event();
        EXPECT_EQ(event.instance_id, "app_a");
        seen.emplace_back(event.state, event.warning_bits);
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), std::make_pair(3, 8u)); // terminating, restart pending
    // Terminated with the restart pending; a slow stop may add the abnormal-end bit.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& step) {
        return step.first == 4 && (step.second & 8u) != 0;
    })) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen.back(), std::make_pair(2, 0u));

    try {
        recovery.stop_instance("APP_A");
        FAIL() << "an unknown instance was accepted";
    } catch (const Execution_manager_internal_error& e) {
        EXPECT_STREQ(e.what(), "EM error response: Application instance ID not found");
    }
}

TEST_F(Clients_test, reset_platform_returns_once_the_reboot_command_ran)
{
    ASSERT_TRUE(systemctl_is_the_stand_in()) << "refusing to ask for a reboot through a real systemctl";
    Recovery_action_client recovery;
    recovery.reset_platform(10000);
    EXPECT_EQ(rig.requests(), "--force reboot\n");
    EXPECT_THROW(recovery.reset_platform(-1), std::invalid_argument);
}

// What execmand answers a hello it takes, and one it refuses.
const std::string hello_taken("100\n\0", 5);
const std::string hello_refused =
    serialize(General_error_response{"Application_client_connection: instance id registered by another process: app_a"}) +
    '\0';

// A listener on the application socket that the test reads itself; it
// answers the hello of each client with `answer` (nothing when empty).
class Application_socket {
public:
    explicit Application_socket(const std::string& path, std::string answer = hello_taken) : m_answer(std::move(answer))
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 4);
    }
    ~Application_socket() { ::close(m_fd); }
    bool accepted() const { return m_accepted; }
    // Everything one client sends until it closes.
    std::string drain()
    {
        const int client = ::accept(m_fd, nullptr, nullptr);
        m_accepted = true;
        if (!m_answer.empty()) {
            (void)::send(client, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
        }
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(client, buffer, sizeof buffer)) > 0) {
            std::lock_guard lock(m_mutex);
            m_received.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(client);
        return received();
    }
    // What the client sent so far.
    std::string received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    int m_fd;
    std::string m_answer;
    std::atomic<bool> m_accepted{false};
    mutable std::mutex m_mutex;
    std::string m_received;
};

// A listening UNIX stream socket at `path`; -1 when it cannot be made.
int listening_socket(const std::string& path, int backlog)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Application_client_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("SOCKET_DIR", dir.path().c_str(), 1);
        ::setenv("APP_INSTANCE_ID", "app_a", 1);
        ::unsetenv("NOTIFY_SOCKET");
    }
    void TearDown() override { ::unsetenv("APP_INSTANCE_ID"); }

    nx::testing::Temp_dir dir{"exec_client_"};
};

TEST_F(Application_client_test, without_an_instance_id_it_refuses)
{
    ::unsetenv("APP_INSTANCE_ID");
    try {
        ApplicationClient client;
        FAIL();
    } catch (const Execution_manager_config_error& e) {
        EXPECT_STREQ(e.what(), "ApplicationClient: missing environment variable APP_INSTANCE_ID");
    }
}

TEST_F(Application_client_test, a_report_made_before_the_manager_listens_follows_the_hello)
{
    std::string bytes;
    std::optional<ApplicationClient> client(std::in_place);
    EXPECT_EQ(client->ReportApplicationState(ApplicationState::kRunning), ApplicationReturnType::kSuccess);
    EXPECT_EQ(client->ReportApplicationState(ApplicationState::kTerminating), ApplicationReturnType::kSuccess);
    Application_socket listener(dir.file(application_client_socket));
    std::thread reader([&] { bytes = listener.drain(); });
    // The connection thread connects within a period or two and sends the
    // hello and the last report; the client's end closes the connection,
    // which ends the listener's read.
    const std::string expected = std::string("4000\napp_a\n\0", 12) + std::string("4001\n1\n\0", 8);
    EXPECT_TRUE(nx::testing::eventually([&] { return listener.received().size() >= expected.size(); }));
    client.reset();
    reader.join();
    EXPECT_EQ(bytes, expected);
}

// Whether thread `tid` of this process sleeps (waits for a lock).
bool sleeping(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

// A report that meets the connection thread's hand-over, the thread held
// at each of its steps: after its hello (no lock held, so the report waits
// as pending, the last one wins, and goes right after the hello), and after
// it wrote the pending report, before the connection is published (the
// report waits for the hand-over and goes next). None is lost, none
// overtakes another.
TEST_F(Application_client_test, reports_meeting_the_hand_over_are_neither_lost_nor_reordered)
{
    using detail::Hand_over_step;
    const std::string hello("4000\napp_a\n\0", 12);
    const std::string running("4001\n0\n\0", 8);
    const std::string terminating("4001\n1\n\0", 8);
    struct Row {
        Hand_over_step held;
        const char* what;
        bool waits; // the report waits for the hand-over
        std::string carried;
    };
    const Row rows[] = {
        {Hand_over_step::hello_sent, "held after the hello", false, hello + terminating + running},
        {Hand_over_step::pending_sent, "held after the pending report", true, hello + running + terminating + running},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string bytes;
        std::optional<Application_socket> listener;
        std::jthread reader;
        std::optional<ApplicationClient> client(std::in_place);
        nx::testing::Gate gate;
        detail::set_hand_over_hook([&](Hand_over_step step) {
            if (step == row.held) {
                gate.pass();
            }
        });
        EXPECT_EQ(client->ReportApplicationState(ApplicationState::kRunning), ApplicationReturnType::kSuccess);
        listener.emplace(dir.file(application_client_socket));
        reader = std::jthread([&] { bytes = listener->drain(); });
        EXPECT_TRUE(gate.wait_held());

        std::atomic<pid_t> tid{0};
        std::atomic<bool> returned{false};
        auto report = std::async(std::launch::async, [&] {
            tid = ::gettid();
            const auto result = client->ReportApplicationState(ApplicationState::kTerminating);
            returned = true;
            return result;
        });
        // Either way the report has come as far as it goes while the
        // thread is held: returned, or asleep on the client's lock.
        EXPECT_TRUE(nx::testing::eventually([&] { return returned || (tid != 0 && sleeping(tid)); }));
        EXPECT_EQ(returned.load(), !row.waits);
        gate.open();
        EXPECT_EQ(report.get(), ApplicationReturnType::kSuccess);
        // Once the hand-over is done (what it carries has arrived), a
        // report goes at once, after it.
        const auto handed_over = row.carried.substr(0, row.carried.size() - running.size());
        EXPECT_TRUE(nx::testing::eventually([&] { return listener->received() == handed_over; }))
            << ::testing::PrintToString(listener->received());
        EXPECT_EQ(client->ReportApplicationState(ApplicationState::kRunning), ApplicationReturnType::kSuccess);
        EXPECT_TRUE(nx::testing::eventually([&] { return listener->received().size() >= row.carried.size(); }));
        client.reset();
        detail::set_hand_over_hook(nullptr);
        reader.join();
        EXPECT_EQ(bytes, row.carried);
        listener.reset();
        ::unlink(dir.file(application_client_socket).c_str());
    }
}

// Destroyed while its thread still tries to connect (before the first
// connection, and again after a lost one): it ends within about one attempt
// period.
TEST_F(Application_client_test, destroyed_while_connecting_it_ends_at_once)
{
    for (const bool after_a_loss : {false, true}) {
        int listener = -1;
        if (after_a_loss) {
            listener = listening_socket(dir.file(application_client_socket), 1);
            ASSERT_GE(listener, 0);
        }
        std::optional<ApplicationClient> client(std::in_place);
        if (after_a_loss) {
            // The manager takes the connection and goes away with it.
            ::close(::accept(listener, nullptr, nullptr));
            ::close(listener);
            ::unlink(dir.file(application_client_socket).c_str());
        }
        EXPECT_EQ(client->ReportApplicationState(ApplicationState::kRunning), ApplicationReturnType::kSuccess);
        const auto before = std::chrono::steady_clock::now();
        client.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << (after_a_loss ? "after a loss" : "first");
    }
}

// The manager drops the connection again and again (a restart, or a place
// it gave and took back at its bound) while two threads report: each drop
// meets reports in flight, the client connects again, every connection
// begins with the hello and carries whole reports only, and the report
// made last arrives last.
TEST_F(Application_client_test, reports_meeting_dropped_connections_go_on_the_next_one)
{
    const int listener = listening_socket(dir.file(application_client_socket), 4);
    ASSERT_GE(listener, 0);
    const std::string hello("4000\napp_a\n\0", 12);
    const std::string running("4001\n0\n\0", 8);
    const std::string terminating("4001\n1\n\0", 8);
    // The next connection and what it carried until `enough` held or it
    // ended; -1 when no connection came.
    const auto next_connection = [&](const std::function<bool(const std::string&)>& enough, std::string& bytes) {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) != 1) {
            return -1;
        }
        const int fd = ::accept(listener, nullptr, nullptr);
        (void)::send(fd, hello_taken.data(), hello_taken.size(), MSG_NOSIGNAL);
        bytes.clear();
        char buffer[4096];
        pollfd readable{fd, POLLIN, 0};
        while (!enough(bytes) && ::poll(&readable, 1, 5000) == 1) {
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return fd;
    };
    const auto whole_reports_after_hello = [&](const std::string& bytes) {
        if (!bytes.starts_with(hello)) {
            return false;
        }
        for (std::size_t pos = hello.size(); pos < bytes.size(); pos += running.size()) {
            const auto frame = bytes.substr(pos, running.size());
            if (frame != running && frame != terminating) {
                return false;
            }
        }
        return true;
    };
    std::optional<ApplicationClient> client(std::in_place);
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (int i = 0; i < 2; ++i) {
        reporters.emplace_back([&] {
            while (!stop.load()) {
                client->ReportApplicationState(ApplicationState::kRunning);
                std::this_thread::sleep_for(200us);
            }
        });
    }
    const auto end_reporters = [&] {
        stop.store(true);
        for (auto& reporter : reporters) {
            reporter.join();
        }
        reporters.clear();
    };
    const int rounds = nx::testing::rounds(20, 200);
    for (int round = 0; round < rounds; ++round) {
        std::string bytes;
        const int fd = next_connection(
            [&](const std::string& b) { return b.size() >= hello.size() + running.size(); }, bytes);
        if (fd < 0) {
            ADD_FAILURE() << "no connection in round " << round;
            break;
        }
        ::close(fd);
        const auto whole = bytes.substr(0, bytes.size() - (bytes.size() - hello.size()) % running.size());
        EXPECT_TRUE(whole_reports_after_hello(whole)) << "round " << round;
    }
    end_reporters();
    // Whatever the threads left (a connection in the backlog, a report
    // waiting for the next one), the last report goes last.
    EXPECT_EQ(client->ReportApplicationState(ApplicationState::kTerminating), ApplicationReturnType::kSuccess);
    std::string bytes;
    const int fd = next_connection([&](const std::string& b) { return b.ends_with(terminating); }, bytes);
    ASSERT_GE(fd, 0);
    client.reset();
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    ::close(listener);
    EXPECT_TRUE(whole_reports_after_hello(bytes));
    EXPECT_TRUE(bytes.ends_with(terminating)) << "the last report did not come last";
}

// Connected at construction: the hello goes out at once (an empty instance
// id included), kRunning alone reports readiness to systemd, and a report
// that meets a connection the manager closed goes after a new hello on a
// new connection.
TEST_F(Application_client_test, connected_at_once_it_says_hello_and_reports_readiness_only_for_running)
{
    ::setenv("APP_INSTANCE_ID", "", 1);
    const auto bound = [](int type, const std::string& path) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        return fd;
    };
    const int notify = bound(SOCK_DGRAM, dir.file("notify"));
    ::setenv("NOTIFY_SOCKET", dir.file("notify").c_str(), 1);
    const int listener = bound(SOCK_STREAM, dir.file(application_client_socket));
    ASSERT_EQ(::listen(listener, 1), 0);
    // What arrives on `fd` within a bounded wait; empty when nothing does.
    const auto next = [](int fd, std::chrono::milliseconds within) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(within.count())) != 1) {
            return std::string();
        }
        char buffer[256];
        const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    };
    {
        ApplicationClient client;
        const int manager = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(manager, 0);
        ASSERT_EQ(::send(manager, hello_taken.data(), hello_taken.size(), MSG_NOSIGNAL), 5);
        EXPECT_EQ(next(manager, 5s), serialize(Message_application_hello{""}) + '\0');
        EXPECT_EQ(client.ReportApplicationState(ApplicationState::kTerminating), ApplicationReturnType::kSuccess);
        EXPECT_EQ(next(manager, 5s), std::string("4001\n1\n\0", 8));
        EXPECT_EQ(next(notify, 100ms), "") << "readiness reported for kTerminating";
        EXPECT_EQ(client.ReportApplicationState(ApplicationState::kRunning), ApplicationReturnType::kSuccess);
        EXPECT_EQ(next(manager, 5s), std::string("4001\n0\n\0", 8));
        EXPECT_EQ(next(notify, 5s), "READY=1\n");
        ::close(manager);
        EXPECT_EQ(client.ReportApplicationState(ApplicationState::kTerminating), ApplicationReturnType::kSuccess);
        pollfd waiting{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 5000), 1) << "no new connection after the manager closed the first";
        const int again = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(again, 0);
        ASSERT_EQ(::send(again, hello_taken.data(), hello_taken.size(), MSG_NOSIGNAL), 5);
        const std::string expected = serialize(Message_application_hello{""}) + '\0' + std::string("4001\n1\n\0", 8);
        std::string bytes;
        EXPECT_TRUE(nx::testing::eventually([&] {
            bytes += next(again, 10ms);
            return bytes.size() >= expected.size();
        }, 5s));
        EXPECT_EQ(bytes, expected);
        ::close(again);
    }
    ::unsetenv("NOTIFY_SOCKET");
    ::close(listener);
    ::close(notify);
}

// A hello the manager refuses (the instance is another process's) makes the
// report that learns of it and every later one answer kGeneralError, and
// no report is written: whether the client connected at once (its first
// report waits for the answer), or its thread connected later (the report
// left pending then is never written, the next one answers the error).
TEST_F(Application_client_test, a_refused_hello_makes_its_reports_fail_and_none_is_written)
{
    const std::string hello("4000\napp_a\n\0", 12);
    for (const bool at_once : {true, false}) {
        SCOPED_TRACE(at_once ? "connected at once" : "connected by its thread");
        std::string bytes;
        std::optional<Application_socket> listener;
        std::jthread reader;
        const auto listen = [&] {
            listener.emplace(dir.file(application_client_socket), hello_refused);
            reader = std::jthread([&] { bytes = listener->drain(); });
        };
        if (at_once) {
            listen();
        }
        std::optional<ApplicationClient> client(std::in_place);
        if (at_once) {
            EXPECT_EQ(client->ReportApplicationState(ApplicationState::kRunning), ApplicationReturnType::kGeneralError);
        } else {
            EXPECT_EQ(client->ReportApplicationState(ApplicationState::kRunning), ApplicationReturnType::kSuccess)
                << "it waits for a connection";
            listen();
            EXPECT_TRUE(nx::testing::eventually([&] {
                return client->ReportApplicationState(ApplicationState::kRunning) ==
                    ApplicationReturnType::kGeneralError;
            }));
        }
        EXPECT_EQ(client->ReportApplicationState(ApplicationState::kTerminating), ApplicationReturnType::kGeneralError);
        reader.join();
        EXPECT_EQ(bytes, hello) << "a report was written after a refused hello";
        client.reset();
        listener.reset();
        ::unlink(dir.file(application_client_socket).c_str());
    }
}

// A manager that does not answer the hello holds the first report at most
// for the answer's bound; the report then goes out, and a refusal that
// comes later fails the next one.
TEST_F(Application_client_test, an_unanswered_hello_holds_the_first_report_only_for_its_bound)
{
    const int listener = listening_socket(dir.file(application_client_socket), 1);
    ASSERT_GE(listener, 0);
    ApplicationClient client;
    const int manager = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(manager, 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ReportApplicationState(ApplicationState::kRunning), ApplicationReturnType::kSuccess);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(ApplicationClient::hello_answer_timeout_ms));
    EXPECT_LT(waited, std::chrono::milliseconds(ApplicationClient::hello_answer_timeout_ms) + 10s);
    const std::string expected = std::string("4000\napp_a\n\0", 12) + std::string("4001\n0\n\0", 8);
    std::string bytes;
    EXPECT_TRUE(nx::testing::eventually([&] {
        char buffer[256];
        const auto n = ::recv(manager, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes.size() >= expected.size();
    }));
    EXPECT_EQ(bytes, expected);
    ASSERT_EQ(::send(manager, hello_refused.data(), hello_refused.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(hello_refused.size()));
    EXPECT_EQ(client.ReportApplicationState(ApplicationState::kTerminating), ApplicationReturnType::kGeneralError);
    ::close(manager);
    ::close(listener);
}

// A python peer that plays a slow, silent or failing execution manager.
class Fake_test : public ::testing::Test {
protected:
    void start(const char* mode)
    {
        ::setenv("SOCKET_DIR", dir.path().c_str(), 1);
        fake = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{python(), FAKE_EXECMAND, dir.path(), mode});
        ASSERT_TRUE(fake->wait_for_output("ready"));
    }

    nx::testing::Temp_dir dir{"exec_fake_"};
    std::unique_ptr<nx::testing::Child_process> fake;
};

TEST_F(Fake_test, no_answer_is_a_general_error_after_the_time_out)
{
    start("silent");
    StateClient client;
    std::string state;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(client.GetState("MachineState", state), StateReturnType::kGeneralError);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms);
    EXPECT_EQ(client.SetState("MachineState", "Running"), StateReturnType::kGeneralError);
}

TEST_F(Fake_test, an_unanswered_reset_times_out_after_its_own_time_out)
{
    start("silent_recovery");
    Recovery_action_client recovery;
    const auto before = std::chrono::steady_clock::now();
    try {
        recovery.reset_platform(1000);
        FAIL() << "an unanswered reset returned";
    } catch (const Execution_manager_internal_error& e) {
        EXPECT_STREQ(e.what(), "Timed out when waiting for EM response");
    }
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 10s);
}

TEST_F(Fake_test, a_late_answer_is_not_taken_for_the_next_one)
{
    start("late");
    StateClient client;
    std::string state;
    EXPECT_EQ(client.GetState("MachineState", state), StateReturnType::kGeneralError);
    // The next request goes once the late answer is on the connection.
    ASSERT_TRUE(fake->wait_for_output("late answer sent"));
    EXPECT_EQ(client.GetState("MachineState", state), StateReturnType::kSuccess);
    EXPECT_EQ(state, "fresh");
}

TEST_F(Fake_test, a_manager_that_closes_without_answering_is_an_error)
{
    start("close");
    StateClient client;
    EXPECT_EQ(client.SetState("MachineState", "Running"), StateReturnType::kGeneralError);
    std::string state;
    EXPECT_EQ(client.GetState("MachineState", state), StateReturnType::kGeneralError);
}

TEST_F(Fake_test, a_burst_of_notifications_arrives_whole_and_in_order)
{
    start("burst");
    Process_state_notify processes;
    processes.request_event();
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(processes.wait_for_event(5000)) << i;
        const auto event = processes.get_event();
        ASSERT_EQ(event.instance_id, "app_" + std::to_string(i));
        EXPECT_EQ(event.pid, i);
        EXPECT_EQ(event.state, 2);
    }
    EXPECT_FALSE(processes.is_event_waiting());
}

// A notification whose end never comes is an error after the client's wait
// for the rest of a frame: a second by default, or what the caller chose.
TEST(Fake_stall, the_rest_of_a_notification_is_awaited_for_the_chosen_time)
{
    struct Case {
        std::optional<int> rest_of_frame_ms;
        std::chrono::milliseconds at_least;
        std::chrono::milliseconds below;
    };
    for (const Case& c : {Case{std::nullopt, 900ms, 10s}, Case{50, 50ms, 700ms}}) {
        SCOPED_TRACE(c.rest_of_frame_ms.value_or(-1));
        nx::testing::Temp_dir dir{"exec_fake_"};
        ::setenv("SOCKET_DIR", dir.path().c_str(), 1);
        nx::testing::Child_process fake({python(), FAKE_EXECMAND, dir.path(), "half"});
        ASSERT_TRUE(fake.wait_for_output("ready"));
        auto processes = c.rest_of_frame_ms ? std::make_unique<Process_state_notify>(*c.rest_of_frame_ms)
                                            : std::make_unique<Process_state_notify>();
        processes->request_event();
        ASSERT_TRUE(processes->wait_for_event(5000));
        const auto before = std::chrono::steady_clock::now();
        try {
            processes->get_event();
            ADD_FAILURE() << "an unfinished notification was taken";
        } catch (const Execution_manager_internal_error& e) {
            EXPECT_STREQ(e.what(), "Timed out when waiting for the rest of a notification");
        }
        const auto waited = std::chrono::steady_clock::now() - before;
        EXPECT_GE(waited, c.at_least);
        EXPECT_LT(waited, c.below);
        ::unsetenv("SOCKET_DIR");
    }
}

// Signals fall on a notification client's thread, as on any application
// thread with handlers of its own: a wait for an event that never comes and
// the wait for the rest of a notification neither fail under them nor start
// their time again; each ends when its time is up.
TEST(Fake_signals, the_waits_of_a_notification_client_keep_their_time_under_signals)
{
    struct Case {
        const char* mode;
        std::string expected;
    };
    for (const Case& c : {Case{"quiet", "no event"}, Case{"half", "Timed out when waiting for the rest of a notification"}}) {
        SCOPED_TRACE(c.mode);
        nx::testing::Temp_dir dir{"exec_fake_"};
        ::setenv("SOCKET_DIR", dir.path().c_str(), 1);
        nx::testing::Child_process fake({python(), FAKE_EXECMAND, dir.path(), c.mode});
        ASSERT_TRUE(fake.wait_for_output("ready"));
        Process_state_notify processes(300);
        processes.request_event();
        const bool half = std::string(c.mode) == "half";
        if (half) {
            ASSERT_TRUE(processes.wait_for_event(5000));
        }
        std::promise<std::string> outcome;
        std::chrono::steady_clock::duration waited{};
        std::thread waiting([&] {
            const auto before = std::chrono::steady_clock::now();
            try {
                if (half) {
                    processes.get_event();
                    outcome.set_value("an unfinished notification was taken");
                } else {
                    outcome.set_value(processes.wait_for_event(300) ? "an event" : "no event");
                }
            } catch (const std::exception& e) {
                outcome.set_value(e.what());
            }
            waited = std::chrono::steady_clock::now() - before;
        });
        auto result = outcome.get_future();
        {
            nx::testing::Signal_rain rain(waiting.native_handle(), 5ms);
            EXPECT_EQ(result.wait_for(5s), std::future_status::ready) << "the wait outlasted its time under signals";
        }
        waiting.join();
        EXPECT_EQ(result.get(), c.expected);
        EXPECT_GE(waited, 300ms);
        ::unsetenv("SOCKET_DIR");
    }
}

// What a notification client reads when there is nothing, when a text of a
// batch is no notification, and once the manager has closed.
TEST_F(Fake_test, a_batch_with_a_foreign_text_keeps_what_came_before_it)
{
    start("bad");
    Process_state_notify processes;
    processes.request_event();
    ASSERT_TRUE(processes.wait_for_event(5000));
    EXPECT_THROW(processes.get_event(), Execution_manager_internal_error);
    EXPECT_EQ(processes.get_event().instance_id, "app_0");
    EXPECT_TRUE(processes.is_event_waiting());
    EXPECT_EQ(processes.get_event().pid, 11);
    EXPECT_FALSE(processes.is_event_waiting()) << "the texts after the foreign one are gone";
}

TEST_F(Fake_test, nothing_to_read_is_an_error_of_the_read)
{
    start("quiet");
    Process_state_notify processes;
    processes.request_event();
    EXPECT_FALSE(processes.wait_for_event(0));
    try {
        processes.get_event();
        FAIL() << "an event came from nothing";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("read_messages: read() call failed: ", 0), 0u) << e.what();
    }
}

bool input_on(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 5000) == 1 && (entry.revents & POLLIN) != 0;
}

// Waits until the manager's close has arrived: the hang-up is reported by
// the waits, never by get_event.
template <typename Client>
bool hung_up(Client& client)
{
    return nx::testing::eventually([&] {
        try {
            client.is_event_waiting();
            return false;
        } catch (const Execution_manager_internal_error& e) {
            return std::string(e.what()) == "poll() returned POLLHUP";
        }
    });
}

TEST_F(Fake_test, after_the_manager_closed_the_process_client_gives_the_default_record)
{
    start("closing");
    Process_state_notify processes;
    processes.request_event();
    // A caller may poll the client's descriptor itself; once it shows
    // input, the unbounded wait returns at once.
    ASSERT_TRUE(input_on(processes.get_fd()));
    ASSERT_TRUE(processes.wait_for_event());
    EXPECT_EQ(processes.get_event().pid, 7);
    processes.request_event(); // the fake closes now
    ASSERT_TRUE(hung_up(processes));
    const auto none = processes.get_event();
    EXPECT_EQ(none.instance_id, "INVALID-APPLICATION-ID");
    EXPECT_EQ(none.state, 0);
    EXPECT_EQ(none.pid, 65535);
    EXPECT_EQ(none.warning_bits, 0u);
}

TEST_F(Fake_test, after_the_manager_closed_the_function_group_client_gives_the_default_record)
{
    start("fg_closing");
    Function_group_state_notify groups;
    groups.request_event("MachineState");
    ASSERT_TRUE(input_on(groups.get_fd()));
    ASSERT_TRUE(groups.wait_for_event());
    EXPECT_EQ(groups.get_event().phase, Phase::complete);
    groups.request_event("MachineState"); // the fake closes now
    ASSERT_TRUE(hung_up(groups));
    const auto none = groups.get_event();
    EXPECT_EQ(none.function_group, "INVALID-FUNCTION-GROUP-ID");
    EXPECT_EQ(none.state, "INVALID-FUNCTION-GROUP-STATE");
    EXPECT_EQ(none.phase, Phase::in_progress);
}

// Cancelled subscriptions against the real execmand: a cancelled client
// hears nothing of a state change that a subscribed one sees, and its
// connection can subscribe again. execmand's debug lines show when it has
// taken each request in, as the requests have no answer.
TEST(Notification_cancel, a_cancelled_client_hears_nothing_and_may_subscribe_again)
{
    Execmand_rig rig;
    rig.write_machine(Machine{});
    rig.write_apps("apps.json", {{"app_a", {"MachineState/Running"}}});
    rig.add_unit("app_a", app_unit());
    rig.start({}, {}, {"EM_LOG_LEVEL=5", "EM_LOG_TO_STDOUT=1"});
    ASSERT_TRUE(rig.wait_ready()) << rig.process().output();

    Process_state_notify processes;
    processes.request_event();
    processes.cancel_event_request();
    ASSERT_TRUE(rig.process().wait_for_output("Disabling process state notification for connection"));
    Function_group_state_notify cancelled;
    cancelled.request_event("MachineState");
    cancelled.request_event("Other");
    // Any name cancels every group of the connection.
    cancelled.cancel_event_request("NoSuchGroup");
    ASSERT_TRUE(rig.process().wait_for_output("Disabling function group state notification for connection"));
    Function_group_state_notify witness;
    witness.request_event("MachineState");
    ASSERT_TRUE(nx::testing::eventually([&] {
        const auto output = rig.process().output();
        const std::string line = "Enabling function group state notification for FG:MachineState";
        std::size_t count = 0;
        for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
            ++count;
        }
        return count >= 2;
    }));

    StateClient state;
    ASSERT_EQ(state.SetState("MachineState", "Running"), StateReturnType::kSuccess);
    for (;;) {
        ASSERT_TRUE(witness.wait_for_event(20000));
        if (witness.get_event().phase == Phase::complete) {
            break;
        }
    }
    // app_a's start was sent before the transition completed.
    EXPECT_FALSE(processes.is_event_waiting());
    EXPECT_FALSE(cancelled.is_event_waiting());

    processes.request_event("app_a");
    Recovery_action_client recovery;
    recovery.restart_instance("app_a");
    ASSERT_TRUE(processes.wait_for_event(20000));
    EXPECT_EQ(processes.get_event().instance_id, "app_a");
}

} // namespace
} // namespace ara::exec::test
