// Children of the kit end with the test program that started them, also
// when it aborts: a program started from a test thread that has ended since,
// and the processes of a hostile peer, forked by its script, as the test's
// user and as others.

#include "nx/testing/child_process.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/fresh_process.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* pids_variable = "NX_ABORTING_CHILDREN";
constexpr const char* users_variable = "NX_ABORTING_AS_USERS";

// The state letter of /proc/<pid>/stat; 0 when there is no such process.
char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto end_of_name = text.rfind(')');
    return end_of_name == std::string::npos || end_of_name + 2 >= text.size() ? '\0' : text[end_of_name + 2];
}

// Ended: gone, or a zombie that nobody has reaped yet (the orphans of an
// aborted test belong to whatever reaps for this machine).
bool ended(pid_t pid)
{
    const char state = process_state(pid);
    return state == '\0' || state == 'Z' || state == 'X';
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto end_of_name = text.rfind(')');
        if (end_of_name == std::string::npos) {
            continue;
        }
        const auto fields = nx::testing::split(text.substr(end_of_name + 2), ' ');
        if (fields.size() > 1 && std::stol(fields[1]) == parent) {
            children.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return children;
}

// A UNIX listener that never accepts: connections wait in its backlog.
int listen_at(const std::string& path)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 || ::chmod(path.c_str(), 0666) != 0) {
        return -1;
    }
    return listener;
}

// Run by the tests below, in a process of its own: starts children, writes
// their process ids (the first line says whether the first child outlived
// the thread that started it) and aborts with all of them running.
TEST(Child_process, DISABLED_aborts_while_its_children_run)
{
    const char* pids_path = std::getenv(pids_variable);
    ASSERT_NE(pids_path, nullptr);
    // Leaked on purpose: nothing of this process is destroyed before the abort.
    nx::testing::Child_process* sleeper = nullptr;
    std::thread([&] {
        sleeper = new nx::testing::Child_process({nx::testing::find_program("sleep"), "600"});
    }).join();
    ASSERT_TRUE(sleeper->started());
    auto* dir = new nx::testing::Temp_dir("aborting_children_");
    ASSERT_EQ(::chmod(dir->path().c_str(), 0755), 0);
    const auto path = nx::testing::socket_path(*dir, "listener.sock");
    ASSERT_GE(listen_at(path), 0);
    nx::testing::Hostile_attack attack{.target = "unix:" + path, .connections = 2, .send = "x", .processes = 2};
    if (std::getenv(users_variable) != nullptr) {
        attack.users = nx::testing::free_user_ids(2);
        ASSERT_EQ(attack.users.size(), 2U);
    }
    auto* peer = new nx::testing::Hostile_peer(attack);
    ASSERT_EQ(peer->wait_ready(), "");
    std::ofstream pids(pids_path);
    pids << (ended(sleeper->pid()) ? "ended with its thread" : "outlived its thread") << "\n";
    pids << sleeper->pid() << "\n" << peer->pid() << "\n";
    for (const pid_t worker : children_of(peer->pid())) {
        pids << worker << "\n";
    }
    pids.close();
    std::abort();
}

// The process ids the aborted run wrote: its first line, then the ids.
std::vector<std::string> run_aborting_case(const std::vector<std::string>& environment)
{
    nx::testing::Temp_dir dir("aborting_run_");
    nx::testing::Child_process::Options options;
    options.add_environment = environment;
    options.add_environment.push_back(std::string(pids_variable) + "=" + dir.file("pids"));
    options.output_path = dir.file("output");
    auto run = nx::testing::start_test_case("Child_process.DISABLED_aborts_while_its_children_run", options);
    EXPECT_TRUE(run->wait_for_exit(60s));
    EXPECT_EQ(run->exit_code(), 128 + SIGABRT) << nx::testing::read_file(dir.file("output"));
    return nx::testing::split(nx::testing::exists(dir.file("pids")) ? nx::testing::read_file(dir.file("pids")) : "");
}

void expect_all_end(const std::vector<std::string>& lines, std::size_t processes)
{
    ASSERT_EQ(lines.size(), processes + 1) << "the aborted run did not list its children";
    EXPECT_EQ(lines[0], "outlived its thread");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto pid = static_cast<pid_t>(std::stol(lines[i]));
        EXPECT_TRUE(nx::testing::eventually([&] { return ended(pid); }, 20s)) << "process " << pid << " runs on";
        if (!ended(pid)) {
            ::kill(pid, SIGKILL);
        }
    }
}

// A program and a hostile peer's script with its two forked processes.
TEST(Child_process, children_end_with_a_test_program_that_aborts)
{
    expect_all_end(run_aborting_case({}), 4);
}

// The forked processes change their user, which clears the parent-death
// signal: they ask for it once they run as their user.
TEST(Child_process, processes_of_other_users_end_with_a_test_program_that_aborts)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    expect_all_end(run_aborting_case({std::string(users_variable) + "=1"}), 4);
}

// A child's stop signal, its exit status and a program that cannot be run
// are as before the guard that starts every child.
TEST(Child_process, guarded_children_keep_their_id_status_and_refusals)
{
    nx::testing::Child_process shell({nx::testing::find_program("sh"), "-c", "echo $$; exit 7"});
    ASSERT_TRUE(shell.wait_for_exit());
    EXPECT_EQ(shell.output(), std::to_string(shell.pid()) + "\n");
    EXPECT_TRUE(shell.exited_with(7));
    nx::testing::Child_process missing({"/nonexistent/program"});
    EXPECT_FALSE(missing.started());
}

} // namespace
