// Remote mode end to end: our log layer -> libdlt -> a private dlt-daemon ->
// dlt-receive, the standard DLT client, as an independent reader.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ara/log/logging.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool on_path(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

std::string read_file(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

TEST(Dlt_remote_test, dlt_receive_shows_the_message_with_application_and_context_ids)
{
    if (!on_path("dlt-daemon") || !on_path("dlt-receive")) {
        GTEST_SKIP() << "dlt-daemon or dlt-receive not installed";
    }
    char dir_template[] = "/tmp/dlt_remote_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    {
        std::ofstream config(dir / "dlt.conf");
        config << "ContextLogLevel = 6\n";
    }
    // A port per process so parallel test runs do not meet.
    const std::string port = std::to_string(40000 + getpid() % 20000);

    const pid_t daemon = spawn({"dlt-daemon", "-c", (dir / "dlt.conf").string(), "-t", dir.string(), "-p", port},
                               dir / "daemon.out");
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "dlt"); }, 10s)) << read_file(dir / "daemon.out");

    // Line by line: into a file, dlt-receive would hold lines back until a
    // whole stdio buffer has filled.
    const pid_t receiver = spawn({"stdbuf", "-oL", "dlt-receive", "-a", "-p", port, "127.0.0.1"}, dir / "receive.out");
    ASSERT_GT(receiver, 0);
    std::this_thread::sleep_for(500ms);

    setenv("DLT_PIPE_DIR", dir.c_str(), 1);
    ara::log::InitLogging("TAPP", "remote test", ara::log::LogLevel::kInfo, ara::log::LogMode::kRemote);
    auto& logger = ara::log::CreateLogger("TCTX", "remote test context");
    const bool seen = wait_for(
        [&] {
            logger.LogWarn() << "remote line 42";
            return read_file(dir / "receive.out").find("remote line 42") != std::string::npos;
        },
        20s);

    stop(receiver);
    stop(daemon);
    const std::string received = read_file(dir / "receive.out");
    EXPECT_TRUE(seen) << received << read_file(dir / "daemon.out");
    bool ids_found = false;
    std::istringstream lines(received);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("remote line 42") != std::string::npos) {
            ids_found = line.find("TAPP TCTX log warn") != std::string::npos;
            break;
        }
    }
    EXPECT_TRUE(ids_found) << received;
    fs::remove_all(dir);
}

}  // namespace
