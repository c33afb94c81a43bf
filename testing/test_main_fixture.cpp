// A test program with cases of every outcome, run by test_main_test.cpp.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/skip.h"
#include "nx/testing/thread_state.h"

TEST(Fixture, passes) { SUCCEED(); }

TEST(Fixture, fails) { EXPECT_EQ(1, 2) << "one is not two\nsecond line"; }

TEST(Fixture, skips) { NX_SKIP_BY_DESIGN("nothing to do here"); }

// A child started by a test must not write into the run's results.
TEST(Fixture, children_do_not_inherit_the_results_file) { EXPECT_EQ(std::getenv("NX_TEST_RESULTS"), nullptr); }

// The log library's folder: handed to children, its per-process folder open
// to all, nothing of an earlier run in it. A FIFO like the one a killed child
// leaves is made, for the folder's removal to take.
TEST(Fixture, has_a_log_folder_of_its_own)
{
    const char* folder = std::getenv("DLT_PIPE_DIR");
    ASSERT_NE(folder, nullptr);
    std::printf("log folder %s\n", folder);
    std::fflush(stdout);
    EXPECT_EQ(std::getenv("NX_TEST_LOG_FOLDER"), nullptr);
    struct stat info{};
    ASSERT_EQ(::stat((std::string(folder) + "/dltpipes").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 01777u);
    EXPECT_FALSE(std::filesystem::exists(std::string(folder) + "/left_over"));
    EXPECT_EQ(::mkfifo((std::string(folder) + "/dltpipes/dlt1").c_str(), 0620), 0);
}

// A signal sent to the program finds no thread of the main's (its case
// watchdog) to run a test's handler on.
TEST(Fixture, only_the_tests_thread_takes_a_signal)
{
    for (const int signal : {SIGCHLD, SIGUSR1, SIGTERM, SIGALRM}) {
        EXPECT_EQ(nx::testing::threads_taking(signal, {::gettid()}), std::vector<std::string>{}) << strsignal(signal);
    }
}

TEST(Fixture, hangs) { std::this_thread::sleep_for(std::chrono::seconds(30)); }

TEST(Fixture, comes_after_the_hang) { SUCCEED(); }

// The two kinds of skip, run with and without CI=true.
TEST(Skips, lacks_a_capability) { NX_SKIP_MISSING("the frobnicator is not installed") << "tools/deps.sh installs it"; }

TEST(Skips, by_design) { NX_SKIP_BY_DESIGN("only a debug build has the check"); }

std::string readiness_problem() { return "no flux namespace: Operation not permitted"; }

class Skips_in_set_up : public testing::Test {
protected:
    void SetUp() override { NX_SKIP_IF_MISSING(readiness_problem()); }
};

TEST_F(Skips_in_set_up, never_reaches_its_body) { ADD_FAILURE() << "the body ran"; }

TEST(Skips, is_ready) { NX_SKIP_IF_MISSING(std::string()); }

// A suite whose shared set-up fails: GoogleTest then skips its cases.
class Suite_set_up_fails : public testing::Test {
protected:
    static void SetUpTestSuite() { FAIL() << "the shared fixture could not be made"; }
};

TEST_F(Suite_set_up_fails, is_skipped) { SUCCEED(); }
