// Runs the built svcbrokerd as a child process and checks what it prints,
// how it reports readiness and how it ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string binary = SVCBROKERD_BINARY;
const std::string testdata = SVCBROKERD_MANIFEST_TESTDATA;
// Only a hung daemon waits this long.
constexpr auto long_wait = 60s;

// One running svcbrokerd with its standard output and error collected.
class Daemon {
public:
    explicit Daemon(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_env = {})
        : m_child(command_line(arguments), options(extra_env))
    {
        if (!m_child.started()) {
            throw std::runtime_error("posix_spawn failed");
        }
    }

    void signal(int number)
    {
        m_signal = number;
        m_child.kill(number);
    }
    // SIGSTOP and SIGCONT: the process holds still and goes on, its sockets
    // open.
    void pause() { m_child.kill(SIGSTOP); }
    void resume() { m_child.kill(SIGCONT); }

    // The wait status once the process has ended and its outputs are closed.
    int wait()
    {
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's runtime defers a signal that arrives while the
        // thread is inside it, and one that arrives while the start-up's
        // objects are being freed is sometimes never handed on (about one
        // run in ten; the program has its handler installed and waits for
        // the flag). Other builds show that one signal ends the daemon.
        if (m_signal != 0 && !m_child.wait_for_exit(5s)) {
            m_child.kill(m_signal);
        }
#endif
        if (!m_child.wait_for_exit(long_wait)) {
            ADD_FAILURE() << "svcbrokerd did not end; killing it";
            m_child.kill(SIGKILL);
            m_child.wait_for_exit(long_wait);
        }
        return m_child.status().value_or(-1);
    }
    std::string out() const { return m_child.output(); }
    std::string err() const { return m_child.errors(); }
    // True once standard output holds the text; false when the process ended
    // or the wait ran out first.
    bool wait_for_output(const std::string& text) { return m_child.wait_for_output(text, long_wait); }

private:
    static std::vector<std::string> command_line(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> texts{binary};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        return texts;
    }
    // Readiness goes only where a test asks for it.
    static nx::testing::Child_process::Options options(const std::vector<std::string>& extra_env)
    {
        nx::testing::Child_process::Options options;
        options.unset_environment = {"NOTIFY_SOCKET"};
        options.add_environment = extra_env;
        options.stop_signal = SIGKILL;
        return options;
    }

    nx::testing::Child_process m_child;
    // The last signal sent, for the sanitizer's case in wait().
    int m_signal = 0;
};

bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string describe(int status)
{
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

// The datagram socket the platform's service manager would listen on.
class Notify_socket {
public:
    explicit Notify_socket(const std::string& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("bind notify socket");
        }
    }
    ~Notify_socket() { ::close(m_fd); }
    std::string env() const { return "NOTIFY_SOCKET=" + m_path; }

    // The next message, or nothing when none came in time.
    std::optional<std::string> receive(std::chrono::milliseconds timeout)
    {
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) != 1) {
            return std::nullopt;
        }
        char buffer[256];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n < 0 ? std::string{} : std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    std::string m_path;
    int m_fd{-1};
};

bool is_socket(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Every needle appears, in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& needles)
{
    std::size_t at = 0;
    for (const auto& needle : needles) {
        const auto found = text.find(needle, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << needle << "\nin:\n" << text;
        at = found + needle.size();
    }
}

class Svcbrokerd_program : public ::testing::Test {
protected:
    nx::testing::Temp_dir dir{"svcbrokerd_"};
};

TEST_F(Svcbrokerd_program, refused_command_lines_exit_with_one)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const std::vector<Case> cases{
        {{}, "Invalid usage: Option sm_daemon and/or someip_manifest is mandatory\n"},
        {{"-h"}, ""},
        {{"-d", "--log_mode", "loud"}, "Invalid value for option 'log_mode': loud\n"},
        {{"-d", "--log_level", "chatty"}, "Invalid value for option 'log_level': chatty\n"},
        {{"-d", "-c", "300"}, "Invalid value for option 'multicast_hop_limit': 300\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? std::string("no arguments") : c.arguments.back());
        Daemon daemon(c.arguments);
        const int status = daemon.wait();
        EXPECT_TRUE(exited_with(status, 1)) << describe(status);
        EXPECT_EQ(daemon.err(), c.err);
        EXPECT_EQ(daemon.out().rfind("Usage: " + binary + " [ARGUMENT]...\n\nSupported arguments:\n", 0), 0u)
            << daemon.out();
    }
}

TEST_F(Svcbrokerd_program, fatal_configuration_errors_end_with_a_failure)
{
    std::ofstream(dir.file("broken.json")) << "{ \"sd_multicast_ip_address\": ";
    const std::string long_path = dir.path() + "/" + std::string(106 - dir.path().size(), 's');
    struct Case {
        std::string label;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases{
        {"missing manifest",
         {"-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "-m", dir.file("missing.json")},
         "opening file: failed (" + (dir.file("missing.json")) + ")"},
        {"broken manifest",
         {"-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "-m", dir.file("broken.json")},
         "parsing someip manifest: failed ("},
        {"manifest that fails validation",
         {"-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "-m", testdata + "/minimal_manifest.json"},
         "parsing someip manifest: failed (Manifest shall configure an sd_unicast_ip_address)"},
        {"registry socket path too long",
         {"-d", "-e", long_path + "x", "-g", dir.file("gw_")},
         "UNIX domain socket path name too long."},
        {"gateway prefix without room for the counter",
         {"-d", "-e", dir.file("sm"), "-g", long_path.substr(0, 97)},
         "UNIX domain socket path name too long."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Daemon daemon(c.arguments);
        const int status = daemon.wait();
        EXPECT_FALSE(exited_with(status, 0)) << describe(status);
        EXPECT_NE(daemon.err().find(c.message), std::string::npos) << daemon.err();
        EXPECT_EQ(daemon.out().find("registry service available"), std::string::npos);
    }
}

TEST_F(Svcbrokerd_program, registry_reports_ready_once_it_serves_and_stops_on_sigterm)
{
    Notify_socket notify(dir.file("notify"));
    const std::string registry_socket = dir.file("sm");
    Daemon daemon({"-d", "-e", registry_socket, "-g", dir.file("gw_"), "--log_mode", "console"}, {notify.env()});
    const auto message = notify.receive(long_wait);
    ASSERT_TRUE(message) << "no readiness report; stderr:\n" << daemon.err();
    EXPECT_EQ(message->find("READY=1"), 0u) << *message;
    EXPECT_TRUE(is_socket(registry_socket));

    daemon.signal(SIGTERM);
    const int status = daemon.wait();
    EXPECT_TRUE(exited_with(status, 0)) << describe(status) << "\n" << daemon.err();
    expect_in_order(daemon.out(),
                    {"started with command line arguments (" + binary + " -d -e " + registry_socket,
                     "registry service available", "service shutdown"});
    EXPECT_FALSE(notify.receive(0ms)) << "readiness is reported once";
}

TEST_F(Svcbrokerd_program, two_applications_call_each_other_through_the_running_registry)
{
    using nx::testing::Child_process;
    Notify_socket notify(dir.file("notify"));
    const std::string registry_socket = dir.file("sm");
    Daemon daemon({"-d", "-e", registry_socket, "-g", dir.file("gw_"), "--log_mode", "console"}, {notify.env()});
    ASSERT_TRUE(notify.receive(long_wait)) << daemon.err();

    Child_process provider({BINDING_EXAMPLE, "provider", registry_socket}, dir.file("provider.err"));
    ASSERT_NE(provider.read_until("offering", long_wait).find("offering"), std::string::npos);
    Child_process consumer({BINDING_EXAMPLE, "consumer", registry_socket, "3"}, dir.file("consumer.err"));
    ASSERT_TRUE(consumer.wait_for_exit(long_wait));
    EXPECT_TRUE(consumer.exited_with(0));
    const std::string said = consumer.read_until("response 62 f1 90 02", long_wait);
    expect_in_order(said,
                    {"consumer: found the provider", "request 22 f1 90 00 -> response 62 f1 90 00",
                     "request 22 f1 90 01 -> response 62 f1 90 01", "request 22 f1 90 02 -> response 62 f1 90 02"});

    provider.kill(SIGTERM);
    ASSERT_TRUE(provider.wait_for_exit(long_wait));
    EXPECT_TRUE(provider.exited_with(0));
    daemon.signal(SIGTERM);
    const int status = daemon.wait();
    EXPECT_TRUE(exited_with(status, 0)) << describe(status) << "\n" << daemon.err();
}

TEST_F(Svcbrokerd_program, registry_with_manifest_stops_on_sigint)
{
    Notify_socket notify(dir.file("notify"));
    Daemon daemon({"-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "-m", testdata + "/validation_base.json",
                   "--log_mode", "console"},
                  {notify.env()});
    ASSERT_TRUE(notify.receive(long_wait)) << daemon.err();
    daemon.signal(SIGINT);
    const int status = daemon.wait();
    EXPECT_TRUE(exited_with(status, 0)) << describe(status) << "\n" << daemon.err();
    expect_in_order(daemon.out(),
                    {"started with command line arguments", "registry service available", "SOME/IP service available",
                     "service shutdown"});
}

TEST_F(Svcbrokerd_program, someip_role_alone_uses_the_registry_of_another_daemon)
{
    Notify_socket notify(dir.file("notify"));
    Daemon registry({"-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "--log_mode", "console"}, {notify.env()});
    ASSERT_TRUE(notify.receive(long_wait)) << registry.err();

    Daemon bridge({"-e", dir.file("sm"), "-m", testdata + "/validation_base.json", "--log_mode", "console"},
                  {notify.env()});
    ASSERT_TRUE(bridge.wait_for_output("SOME/IP service available")) << bridge.out() << bridge.err();
    bridge.signal(SIGTERM);
    int status = bridge.wait();
    EXPECT_TRUE(exited_with(status, 0)) << describe(status) << "\n" << bridge.err();
    EXPECT_EQ(bridge.out().find("registry service available"), std::string::npos);
    EXPECT_FALSE(notify.receive(0ms)) << "only the registry role reports readiness";

    registry.signal(SIGTERM);
    status = registry.wait();
    EXPECT_TRUE(exited_with(status, 0)) << describe(status);
}

TEST_F(Svcbrokerd_program, someip_role_without_a_registry_fails)
{
    Daemon bridge({"-e", dir.file("no_registry"), "-m", testdata + "/validation_base.json"});
    const int status = bridge.wait();
    EXPECT_FALSE(exited_with(status, 0)) << describe(status);
    EXPECT_NE(bridge.err().find("connecting to daemon: failed"), std::string::npos) << bridge.err();
}

TEST_F(Svcbrokerd_program, signal_during_start_up_still_ends_in_order)
{
    Notify_socket notify(dir.file("notify"));
    Daemon daemon({"-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "--log_mode", "console"}, {notify.env()});
    // Two signals in quick succession, whenever they land.
    daemon.signal(SIGTERM);
    daemon.signal(SIGTERM);
    const int status = daemon.wait();
    // A signal before the handlers are installed ends the process by default.
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        return;
    }
    EXPECT_TRUE(exited_with(status, 0)) << describe(status) << "\n" << daemon.err();
}

// The SOME/IP role waits at start-up for its registry's answer; a registry
// held still keeps it waiting there, its start-up line written and its
// signal handlers in place. Two signals then land while it starts: it
// finishes starting once the registry answers, and stops in order with 0.
TEST_F(Svcbrokerd_program, signals_while_start_up_waits_for_the_registry_end_it_in_order_after_the_start)
{
    Notify_socket notify(dir.file("notify"));
    Daemon registry({"-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "--log_mode", "console"}, {notify.env()});
    ASSERT_TRUE(notify.receive(long_wait)) << registry.err();
    registry.pause();

    Daemon bridge({"-e", dir.file("sm"), "-m", testdata + "/validation_base.json", "--log_mode", "console"});
    const bool waiting = bridge.wait_for_output("started with command line arguments");
    bridge.signal(SIGTERM);
    bridge.signal(SIGTERM);
    registry.resume();
    ASSERT_TRUE(waiting) << bridge.out() << bridge.err();
    const int status = bridge.wait();
    EXPECT_TRUE(exited_with(status, 0)) << describe(status) << "\n" << bridge.err();
    expect_in_order(bridge.out(),
                    {"started with command line arguments", "connecting to daemon: success", "SOME/IP service available",
                     "service shutdown"});

    registry.signal(SIGTERM);
    EXPECT_TRUE(exited_with(registry.wait(), 0));
}

} // namespace
