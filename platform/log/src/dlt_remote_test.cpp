// Remote mode end to end: our log layer -> libdlt -> a private dlt-daemon ->
// dlt-receive, the standard DLT client, as an independent reader.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ara/log/logging.h"
#include "nx/testing/child_process.h"
#include "nx/testing/dlt_daemon.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool on_path(const char* program) { return !nx::testing::find_program(program).empty(); }

TEST(Dlt_remote_test, dlt_receive_shows_the_message_with_application_and_context_ids)
{
    if (!on_path("dlt-daemon") || !on_path("dlt-receive")) {
        NX_SKIP_MISSING("dlt-daemon or dlt-receive is not installed");
    }
    const nx::testing::Temp_dir folder("dlt_remote_");
    const fs::path dir = folder.path();
    nx::testing::Dlt_daemon dlt(folder, "ContextLogLevel = 6\n");
    ASSERT_TRUE(dlt.ready()) << dlt.problem();

    setenv("DLT_PIPE_DIR", dir.c_str(), 1);
    ara::log::InitLogging("TAPP", "remote test", ara::log::LogLevel::kInfo, ara::log::LogMode::kRemote);
    auto& logger = ara::log::CreateLogger("TCTX", "remote test context");
    // One line every 200 ms until the receiver shows it.
    const bool seen = nx::testing::eventually([&] {
        logger.LogWarn() << "remote line 42";
        if (dlt.received().find("remote line 42") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(200ms);
        return false;
    });

    dlt.stop();
    const std::string received = dlt.received();
    EXPECT_TRUE(seen) << received << dlt.daemon_output();
    bool ids_found = false;
    std::istringstream lines(received);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("remote line 42") != std::string::npos) {
            ids_found = line.find("TAPP TCTX log warn") != std::string::npos;
            break;
        }
    }
    EXPECT_TRUE(ids_found) << received;
}

} // namespace

namespace {

// Run by the test below as a child of its own, so that the log library
// starts afresh there with no log daemon to reach.
TEST(Dlt_without_daemon, DISABLED_child_logs_in_remote_mode)
{
    ara::log::InitLogging("TAPP", "no daemon", ara::log::LogLevel::kInfo, ara::log::LogMode::kRemote);
    auto& logger = ara::log::CreateLogger("TCTX", "no daemon context");
    logger.LogInfo() << "all is well";
    logger.LogFatal() << "cannot go on: reason 42";
}

TEST(Dlt_without_daemon, errors_go_to_standard_error_when_no_daemon_takes_them)
{
    const nx::testing::Temp_dir folder("dlt_none_");
    nx::testing::Child_process::Options options;
    options.add_environment = {"DLT_PIPE_DIR=" + folder.path()};
    options.stderr_path = folder.file("stderr");
    const auto child = nx::testing::start_test_case("Dlt_without_daemon.DISABLED_child_logs_in_remote_mode", options);
    ASSERT_TRUE(child->wait_for_exit());
    const std::string errors = nx::testing::read_file(folder.file("stderr"));
    EXPECT_NE(errors.find("TAPP TCTX"), std::string::npos) << errors;
    EXPECT_NE(errors.find("cannot go on: reason 42"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("all is well"), std::string::npos) << errors;
}

// Run by the test below: the log library's threads started in remote mode,
// each named on standard error with "yes" when its signals are held back.
TEST(Dlt_threads, DISABLED_child_lists_its_threads_signals)
{
    ara::log::InitLogging("TAPP", "signals", ara::log::LogLevel::kInfo, ara::log::LogMode::kRemote);
    ara::log::CreateLogger("TCTX", "signals context").LogInfo() << "started";
    // Each of the library's threads names itself once it runs.
    const auto names = [] {
        std::string all;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            all += nx::testing::read_file(task.path().string() + "/comm");
        }
        return all;
    };
    ASSERT_TRUE(nx::testing::eventually([&] {
        const std::string all = names();
        return all.find("dlt_housekeeper") != std::string::npos && all.find("dlt_segmented") != std::string::npos;
    })) << names();
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const std::string name = nx::testing::read_file(task.path().string() + "/comm");
        if (!name.starts_with("dlt")) {
            continue;
        }
        unsigned long long blocked = 0;
        for (const auto& line : nx::testing::split(nx::testing::read_file(task.path().string() + "/status"))) {
            if (line.starts_with("SigBlk:")) {
                blocked = std::stoull(line.substr(7), nullptr, 16);
            }
        }
        bool all = true;
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGUSR1}) {
            all = all && (blocked >> (signal - 1) & 1U) != 0;
        }
        std::cerr << name.substr(0, name.find('\n')) << (all ? " yes" : " no") << std::endl;
    }
}

// A program's stop handler never runs on a thread of the DLT library: one
// that ends the process there is joined by the library's exit handler, and
// the process hangs at its end.
TEST(Dlt_threads, the_librarys_threads_hold_every_signal_back)
{
    const nx::testing::Temp_dir folder("dlt_signals_");
    nx::testing::Child_process::Options options;
    options.add_environment = {"DLT_PIPE_DIR=" + folder.path()};
    options.stderr_path = folder.file("stderr");
    const auto child = nx::testing::start_test_case("Dlt_threads.DISABLED_child_lists_its_threads_signals", options);
    ASSERT_TRUE(child->wait_for_exit());
    const std::string threads = nx::testing::read_file(folder.file("stderr"));
    EXPECT_TRUE(child->exited_with(0)) << threads;
    EXPECT_NE(threads.find("dlt_housekeeper yes"), std::string::npos) << threads;
    EXPECT_EQ(threads.find(" no\n"), std::string::npos) << threads;
}

} // namespace

namespace {

// Run by the test below: logs once its parent has laid out the folder, then
// stays until told to end.
TEST(Dlt_left_over_fifos, DISABLED_child_logs_when_told)
{
    std::string line;
    std::getline(std::cin, line);
    ara::log::InitLogging("TAPP", "left over", ara::log::LogLevel::kInfo, ara::log::LogMode::kRemote);
    ara::log::CreateLogger("TCTX", "left over context").LogError() << "logged past the old FIFOs";
    std::cout << "logged" << std::endl;
    std::getline(std::cin, line);
}

ino_t inode_of(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A process killed by a signal leaves its FIFOs: a later process with the
// same pid must make a fresh one instead of writing into the old one, and a
// daemon FIFO nobody reads any more must count as no daemon, without
// blocking the program.
TEST(Dlt_left_over_fifos, a_dead_processs_fifos_neither_block_nor_are_reused)
{
    const nx::testing::Temp_dir folder("dlt_left_");
    fs::create_directory(folder.file("dltpipes"));
    ASSERT_EQ(::mkfifo(folder.file("dlt").c_str(), 0620), 0);
    nx::testing::Child_process::Options options;
    options.add_environment = {"DLT_PIPE_DIR=" + folder.path()};
    options.stderr_path = folder.file("stderr");
    nx::testing::Child_process child({"/proc/self/exe",
                                      "--gtest_filter=Dlt_left_over_fifos.DISABLED_child_logs_when_told",
                                      "--gtest_also_run_disabled_tests"},
                                     options);
    ASSERT_TRUE(child.started());
    const std::string own = folder.file("dltpipes/dlt" + std::to_string(child.pid()));
    ASSERT_EQ(::mkfifo(own.c_str(), 0620), 0);
    // Held open as a log daemon would still hold the dead process's FIFO:
    // its inode stays taken, so a fresh FIFO has another.
    const int held = ::open(own.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const ino_t left_over = inode_of(own);

    child.write("go\n");
    ASSERT_TRUE(child.wait_for_output("logged")) << nx::testing::read_file(folder.file("stderr"));
    EXPECT_NE(inode_of(own), 0u);
    EXPECT_NE(inode_of(own), left_over);
    EXPECT_NE(nx::testing::read_file(folder.file("stderr")).find("logged past the old FIFOs"), std::string::npos)
        << nx::testing::read_file(folder.file("stderr"));

    ::close(held);
    child.close_stdin();
    ASSERT_TRUE(child.wait_for_exit());
    EXPECT_TRUE(child.exited_with(0)) << nx::testing::read_file(folder.file("stderr"));
    EXPECT_FALSE(fs::exists(own)) << "a process that ends in order removes its FIFO";
}

} // namespace
