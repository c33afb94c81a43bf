// The manager's turn driven by the test, step by step as its main loop runs
// them, so that a client acts at the very point of a turn that matters: after
// the wait, while the listeners are asked in turn, or before the wait on a
// connection taken earlier.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ara/exec/messages.h"
#include "ara/exec/transport.h"
#include "em_logger.h"
#include "execmand_rig.h"
#include "nx/testing/temp_dir.h"
#include "oz/plk/log/capture.h"
#include "state_manager.h"
#include "wait_seam.h"

namespace ara::exec {
namespace {

using namespace std::chrono_literals;
using test::Client;

// The real calls, except that no command runs: fork answers a process id of
// no process (nothing in these turns waits for a command or signals it).
class No_command_io final : public io::Io_wrapper {
public:
    pid_t fork() override { return 999999; }
};

// Sets an environment variable for the life of the object.
class Scoped_variable {
public:
    Scoped_variable(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* previous = ::getenv(name)) {
            m_previous = previous;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~Scoped_variable()
    {
        if (m_previous) {
            ::setenv(m_name, m_previous->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    Scoped_variable(const Scoped_variable&) = delete;
    Scoped_variable& operator=(const Scoped_variable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_previous;
};

// A manager leaves SIGCHLD ignored when it goes, as execmand does at its
// end; the test program's later children must stay waitable.
class Sigchld_kept {
public:
    Sigchld_kept() { ::sigaction(SIGCHLD, nullptr, &m_action); }
    ~Sigchld_kept() { ::sigaction(SIGCHLD, &m_action, nullptr); }
    Sigchld_kept(const Sigchld_kept&) = delete;
    Sigchld_kept& operator=(const Sigchld_kept&) = delete;

private:
    struct sigaction m_action {};
};

// execmand's manager in this process, with app_a in the machine's Startup
// state, its sockets in a folder of its own, and its turns run by the test.
class Driven_manager {
public:
    explicit Driven_manager(std::unique_ptr<io::Io_wrapper_interface> io = std::make_unique<No_command_io>())
        : m_manager(std::move(io))
    {
        install_logger(create_logger(em_level::debug, "EXEC", "EM", "State management daemon"));
        ::mkdir(m_dir.file("state-manager").c_str(), 0755);
        ::mkdir(m_dir.file("sockets").c_str(), 0755);
        m_dir.write("machine-manifest.json", test::machine_manifest(test::Machine{}));
        m_dir.write("state-manager/apps.json",
                    test::application_manifest("apps", {{"app_a", {"MachineState/Startup"}}}));
        m_manager.read_machine_manifest(m_dir.file("machine-manifest.json"));
        m_manager.read_applications();
        m_manager.setup_sigchld_handler();
        m_manager.setup_sockets();
    }
    ~Driven_manager()
    {
        oz::plk::log::set_capture({});
        install_logger(nullptr);
    }
    Driven_manager(const Driven_manager&) = delete;
    Driven_manager& operator=(const Driven_manager&) = delete;

    std::string socket(const char* name) const { return m_dir.file("sockets") + "/" + name; }
    State_manager& manager() { return m_manager; }

    // One turn of the main loop; `after_wait` runs between its wait (for at
    // most `wait`) and the handling of what the wait found.
    void turn(std::chrono::milliseconds wait, const std::function<void()>& after_wait = {})
    {
        while (auto* instance = m_manager.get_next_application_to_stop()) {
            m_manager.stop_application(*instance);
        }
        while (auto* instance = m_manager.get_next_application_to_start()) {
            m_manager.start_application(*instance);
        }
        const bool events = m_manager.wait_for_events(static_cast<int>(wait.count())) > 0;
        if (after_wait) {
            after_wait();
        }
        if (events) {
            m_manager.handle_events();
        }
        m_manager.check_timeouts();
        m_manager.send_process_state_notifications();
        m_manager.update_function_group_states();
        m_manager.send_function_group_state_notifications();
    }

private:
    Sigchld_kept m_sigchld;
    nx::testing::Temp_dir m_dir{"exec_dispatch_"};
    Scoped_variable m_manifests{"MANIFEST_DIR", m_dir.path()};
    Scoped_variable m_sockets{"SOCKET_DIR", m_dir.file("sockets")};
    Scoped_variable m_group{"ARAEM_SOCKET_GROUP", std::to_string(::getgid())};
    State_manager m_manager;
};

// Runs `act` once, when the manager first logs a line containing `fragment`
// (on the manager's thread, inside the step that logs it).
void at_line(const std::string& fragment, std::function<void()> act)
{
    oz::plk::log::set_capture(
        [fragment, act = std::move(act), done = false](const oz::plk::log::Record& record) mutable {
            if (!done && record.text.find(fragment) != std::string::npos) {
                done = true;
                act();
            }
        });
}

// A client subscribes to app_a's changes and then, on another socket, makes
// app_a change: wherever in a turn the two come, the subscriber is told of
// the change. Each row is a point where the subscription was once read a
// turn after the request, too late for its notice: after the wait, which
// found only the request's listener readable; while the listeners are asked
// in turn, the subscription's already asked; before the wait, the request on
// a connection taken in an earlier turn.
TEST(Dispatch, a_subscription_made_before_a_request_on_another_socket_sees_its_change)
{
    enum class Moment { after_the_wait, amid_the_accepts, before_the_wait };
    struct Row {
        const char* name;
        Moment moment;
        const char* request_socket;
        std::string request;
        std::string notice;
    };
    const std::string restart = serialize(Message_restart_process_request{"app_a"});
    const std::string report_running = serialize(Message_application_hello{"app_a"}) + std::string(1, '\0') +
        serialize(Message_application_report_state{ApplicationState::kRunning});
    const Row rows[] = {
        {"restart after the wait", Moment::after_the_wait, recovery_action_socket, restart, "3002\napp_a\n3\n"},
        {"running reported amid the accepts", Moment::amid_the_accepts, application_client_socket, report_running,
         "3002\napp_a\n2\n"},
        {"restart on an earlier connection", Moment::before_the_wait, recovery_action_socket, restart,
         "3002\napp_a\n3\n"},
    };
    // The wait of a turn in which a client is waiting ends at once; this
    // bounds it should none be.
    constexpr auto wait_bound = 5s;
    // What the manager wrote is in the socket by the time it is read.
    constexpr auto read_bound = 2s;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Driven_manager em;
        std::unique_ptr<Client> requester;
        if (row.moment == Moment::before_the_wait) {
            requester = std::make_unique<Client>(em.socket(row.request_socket));
        }
        // app_a starts (and an earlier requester is taken).
        em.turn(0ms);
        std::unique_ptr<Client> subscriber;
        const auto subscribe_then_ask = [&] {
            subscriber = std::make_unique<Client>(em.socket(process_notification_socket));
            subscriber->send(serialize_only_id(message_id::process_events_one) + "app_a");
            if (!requester) {
                requester = std::make_unique<Client>(em.socket(row.request_socket));
            }
            requester->send(row.request);
        };
        // Another client already waits on the request's listener, so that
        // the wait finds it readable and the subscription's not.
        std::unique_ptr<Client> waiting;
        switch (row.moment) {
        case Moment::after_the_wait:
            waiting = std::make_unique<Client>(em.socket(row.request_socket));
            em.turn(wait_bound, subscribe_then_ask);
            break;
        case Moment::amid_the_accepts:
            // The subscription's listener comes before the request's.
            waiting = std::make_unique<Client>(em.socket(row.request_socket));
            at_line("New Application Client connecting", subscribe_then_ask);
            em.turn(wait_bound);
            break;
        case Moment::before_the_wait:
            subscribe_then_ask();
            em.turn(wait_bound);
            break;
        }
        ASSERT_NE(subscriber, nullptr) << "the client did not come";
        // Turns enough for a subscription read late to be read at all: the
        // notice is then missing, not delayed.
        em.turn(0ms);
        em.turn(0ms);
        EXPECT_EQ(requester->next(read_bound), "100\n");
        EXPECT_NE(test::next_containing(*subscriber, row.notice, read_bound), "") << "the change was not told";
    }
}

// Runs the next command as a real child that never ends by itself (a
// platform command whose systemctl does not return), every other command
// as No_command_io does.
class Hanging_next_command_io final : public io::Io_wrapper {
public:
    pid_t fork() override
    {
        if (!std::exchange(m_next_real, false)) {
            return 999999;
        }
        const pid_t pid = ::fork();
        if (pid > 0) {
            m_forked = pid;
        }
        return pid;
    }
    // In that child: it waits until the test ends it.
    int execvp(const char*, char* const[]) override
    {
        for (;;) {
            ::pause();
        }
    }
    void make_next_real() { m_next_real = true; }
    pid_t forked() const { return m_forked; }

private:
    bool m_next_real = false;
    pid_t m_forked = -1;
};

// Whether `pid` is still a child of this process, running or ended and not
// collected.
bool still_a_child(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// A child that ends after the turn's poll has looked, while SIGCHLD is
// still let through, leaves its record for the next poll. When that turn
// runs a platform command whose systemctl does not return, the command's
// wait reads the record; the child is still collected, in the turn after
// the wait, not only once some other child ends.
TEST(Dispatch, a_child_that_ends_after_the_poll_is_collected_although_a_platform_command_waited_meanwhile)
{
    pid_t ended = -1;
    pid_t platform_command = -1;
    // Whatever fails, no child of the test is left behind; ended once the
    // manager has gone, so that no signal handler of its runs meanwhile (on
    // another thread of the test program) while it closes its pipe.
    struct Children_ended {
        const pid_t& platform_command;
        const pid_t& ended;
        ~Children_ended()
        {
            detail::set_after_poll_hook({});
            if (platform_command > 0) {
                ::kill(platform_command, SIGKILL);
                ::waitpid(platform_command, nullptr, 0);
            }
            // It ends by itself at once; collected already, it is no child
            // any more and the wait answers at once.
            if (ended > 0) {
                ::waitpid(ended, nullptr, 0);
            }
        }
    } const children_ended{platform_command, ended};
    auto owned_io = std::make_unique<Hanging_next_command_io>();
    auto& io = *owned_io;
    Driven_manager em(std::move(owned_io));
    Client state(em.socket(state_client_socket));
    // app_a starts and the client is taken; its request then waits when
    // the next turn's poll looks.
    em.turn(0ms);
    state.send(serialize(Message_set_state_request{"MachineState", "Restart"}));
    const int read_end = em.manager().get_self_pipe_fds().first;
    std::string problem;
    detail::set_after_poll_hook([&] {
        ended = ::fork();
        if (ended == 0) {
            ::_exit(0);
        }
        // Its record is in the pipe before SIGCHLD is blocked again.
        pollfd watched{read_end, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (::poll(&watched, 1, 100) <= 0 && std::chrono::steady_clock::now() < deadline) {
        }
        if ((watched.revents & POLLIN) == 0) {
            problem = "no record of the child's end came";
        }
        detail::set_after_poll_hook({});
    });
    io.make_next_real();
    // The reboot's wait holds the turn for its bound of 5 s.
    em.turn(10s);
    platform_command = io.forked();
    ASSERT_EQ(problem, "");
    ASSERT_GT(ended, 0);
    ASSERT_GT(platform_command, 0) << "no platform command ran";
    EXPECT_EQ(state.next(10s), "100\n");
    ASSERT_TRUE(still_a_child(platform_command)) << "the platform command was to run on";
    em.turn(0ms);
    em.turn(0ms);
    EXPECT_FALSE(still_a_child(ended)) << "the child that ended after the poll was not collected";
}

} // namespace
} // namespace ara::exec
