#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/journal.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/signal_rain.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "oz/dm/foundation/logging.h"
#include "oz/dm/foundation/shutdown/shutdown.h"

namespace oz::dm::foundation::shutdown {
namespace {

using Level = ara::log::LogLevel;
using nlohmann::json;

std::string text_of(Shutdown_type type, Shutdown_component component)
{
    return std::to_string(static_cast<int>(type)) + "/" + std::to_string(static_cast<int>(component));
}

// Records every request and whether it came from the test's own thread.
class Shutdown_test : public ::testing::Test {
protected:
    void TearDown() override
    {
        unsetenv("NX_SHUTDOWN_REQUESTS");
        unsetenv("NX_SHUTDOWN_REPORT");
        unsetenv("NX_SHUTDOWN_VERSION");
    }

    Shutdown_callback recorder()
    {
        return [this](Shutdown_type type, Shutdown_component component) {
            on_test_thread = std::this_thread::get_id() == test_thread;
            requests.add(text_of(type, component));
            return answer;
        };
    }

    static json library_config(const std::string& path) { return {{"shutdown", {{"extension", path}}}}; }

    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir{"dm_shutdown_"};
    nx::testing::Journal requests;
    std::thread::id test_thread = std::this_thread::get_id();
    std::atomic<bool> on_test_thread{true};
    Shutdown_return_type answer = Shutdown_return_type::ok;
};

TEST_F(Shutdown_test, each_termination_signal_asks_to_terminate_both_from_the_signal_thread)
{
    {
        Shutdown shutdown(recorder());
        EXPECT_TRUE(log.contains_prefix(Level::kInfo, "Shutdown: Setup signal handler Shutdown shutdown.cpp "));
        // One at a time: two pending signals of one number would merge.
        std::size_t sent = 0;
        for (int number : {SIGTERM, SIGINT, SIGABRT, SIGTERM}) {
            ::kill(::getpid(), number);
            ASSERT_TRUE(requests.wait_for("0/2", ++sent)) << number;
        }
        EXPECT_FALSE(on_test_thread.load());
    }
    // A signal after the object has gone finds no target.
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(requests.count("0/2"), 4u);
}

// The aborting process of the test below: started afresh, never forked
// from the threaded test process (a fork of it can hang in the sanitizer's
// allocator, and ThreadSanitizer ends a fork that starts a thread).
TEST_F(Shutdown_test, DISABLED_aborts_with_a_slow_termination_request)
{
    const char* marker = std::getenv("NX_SHUTDOWN_MARKER");
    ASSERT_NE(marker, nullptr);
    // Signals falling on the aborting thread while its handler waits for the
    // request (a rain of its own, never stopped: the process ends).
    const bool rain = std::getenv("NX_SHUTDOWN_RAIN") != nullptr;
    Shutdown shutdown([&](Shutdown_type type, Shutdown_component component) {
        std::this_thread::sleep_for(std::chrono::milliseconds(rain ? 300 : 100));
        std::ofstream(marker) << text_of(type, component);
        return Shutdown_return_type::ok;
    });
    std::unique_ptr<nx::testing::Signal_rain> signals;
    if (rain) {
        signals = std::make_unique<nx::testing::Signal_rain>(::pthread_self(), std::chrono::milliseconds(5));
    }
    std::abort();
}

// Also when other signals fall on the aborting thread meanwhile: each ends
// the handler's wait early, and the wait goes on for what is left of it.
TEST_F(Shutdown_test, abort_is_turned_into_a_termination_before_the_process_ends)
{
    for (const bool rain : {false, true}) {
        SCOPED_TRACE(rain ? "under a rain of signals" : "alone");
        const std::string marker = dir.file(rain ? "terminated_in_rain" : "terminated");
        nx::testing::Child_process::Options options;
        // The aborting child never runs its fixture's destructors: its own
        // temporary folder goes inside this one, which is removed.
        options.add_environment = {"NX_SHUTDOWN_MARKER=" + marker, "TMPDIR=" + dir.path()};
        if (rain) {
            options.add_environment.push_back("NX_SHUTDOWN_RAIN=1");
        }
        const auto child =
            nx::testing::start_test_case("Shutdown_test.DISABLED_aborts_with_a_slow_termination_request", options);
        ASSERT_TRUE(child->wait_for_exit());
        ASSERT_TRUE(child->status());
        const int status = *child->status();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << child->output() << child->errors();
        EXPECT_EQ(nx::testing::read_file(marker), "0/2");
    }
}

// The second pipe refused (no descriptor left under the limit): the first
// one is closed again, nothing of the object stays open.
TEST_F(Shutdown_test, a_set_up_that_fails_leaves_no_descriptor_open)
{
    // Alone in its process: no other thread takes a descriptor meanwhile.
    EXPECT_EQ(nx::testing::run_in_fresh_process([]() -> std::string {
                  // What the failing set-up calls is called once before the
                  // limit: the sanitizer's first check of a virtual call
                  // needs descriptors of its own.
                  OZ_DM_LOG_INFO("Shutdown_test: the logger is up before the limit");
                  const std::system_error before(EMFILE, std::generic_category(), "pipe2");
                  if (std::string(before.what()).empty()) {
                      return "no text";
                  }
                  int probe[2] = {-1, -1};
                  if (::pipe(probe) != 0) {
                      return "no pipe";
                  }
                  ::close(probe[0]);
                  ::close(probe[1]);
                  // The first pipe takes the two lowest free numbers, the
                  // second finds none below the limit.
                  rlimit saved{};
                  ::getrlimit(RLIMIT_NOFILE, &saved);
                  rlimit limit = saved;
                  limit.rlim_cur = static_cast<rlim_t>(std::max(probe[0], probe[1]) + 1);
                  ::setrlimit(RLIMIT_NOFILE, &limit);
                  std::string outcome;
                  try {
                      Shutdown shutdown([](Shutdown_type, Shutdown_component) { return Shutdown_return_type::ok; });
                      outcome = "made with every descriptor taken";
                  } catch (const std::system_error& error) {
                      if (std::string(error.what()).find("pipe2") == std::string::npos) {
                          outcome = std::string("failed elsewhere: ") + error.what();
                      }
                  }
                  ::setrlimit(RLIMIT_NOFILE, &saved);
                  for (const int fd : probe) {
                      if (::fcntl(fd, F_GETFD) != -1) {
                          outcome += " descriptor " + std::to_string(fd) + " left open";
                      }
                  }
                  return outcome;
              }),
              "");
}

TEST_F(Shutdown_test, sections_without_a_library_load_nothing_and_log_nothing)
{
    Shutdown shutdown(recorder());
    log.clear();
    for (const json& common :
         {json(""), json::object(), json{{"shutdown", "x"}}, json{{"shutdown", json::object()}}, json{{"other", 1}}}) {
        shutdown.set_config(common);
    }
    EXPECT_TRUE(log.records().empty());
    EXPECT_THROW(shutdown.set_config(json{{"shutdown", {{"extension", 5}}}}), json::type_error);
}

TEST_F(Shutdown_test, a_library_that_cannot_be_loaded_is_logged_and_start_up_goes_on)
{
    const std::string copy = dir.file("handler.so");
    std::filesystem::copy_file(TEST_SHUTDOWN_LIBRARY, copy);
    ::chmod(copy.c_str(), 0666);
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.file("absent.so"), "absent.so: cannot open shared object file"},
        {copy, copy + ": not loaded, the file is writable by everyone"},
        {TEST_SHUTDOWN_LIBRARY_WITHOUT_CREATE, "undefined symbol: create"},
        {TEST_SHUTDOWN_LIBRARY_WITHOUT_DESTROY, "undefined symbol: destroy"},
    };
    Shutdown shutdown(recorder());
    for (const auto& c : cases) {
        log.clear();
        shutdown.set_config(library_config(c.path));
        EXPECT_TRUE(log.contains_prefix(
            Level::kInfo, "Shutdown::set_config: Loading shutdown extension: " + c.path + " set_config shutdown.cpp "));
        EXPECT_TRUE(log.contains(Level::kError, "Shutdown::set_config: Error message: ")) << c.path;
        EXPECT_TRUE(log.contains(Level::kError, c.error)) << c.path;
        EXPECT_FALSE(log.contains_text("Shutdown::set_config: Getting shutdown handler")) << "no handler made";
    }
    EXPECT_TRUE(requests.lines().empty());
}

TEST_F(Shutdown_test, the_library_asks_from_its_own_thread_and_gets_the_answer)
{
    setenv("NX_SHUTDOWN_REQUESTS", "1/1 2/2", 1);
    setenv("NX_SHUTDOWN_REPORT", dir.file("report").c_str(), 1);
    answer = Shutdown_return_type::already_terminating;
    {
        Shutdown shutdown(recorder());
        shutdown.set_config(library_config(TEST_SHUTDOWN_LIBRARY));
        ASSERT_TRUE(requests.wait_for_size(2));
        EXPECT_EQ(requests.lines(), (std::vector<std::string>{"1/1", "2/2"}));
        EXPECT_FALSE(on_test_thread.load());
        EXPECT_TRUE(log.contains(Level::kInfo, "Shutdown::set_config: Register callback"));
        EXPECT_TRUE(log.contains(Level::kInfo, "Shutdown::set_config: done"));
    }
    EXPECT_EQ(nx::testing::read_file(dir.file("report")), "1/1 -> 1\n2/2 -> 1\n");
}

// The library asks from its thread (the request held in the callback); a
// termination signal meanwhile is served on the signal thread all the same,
// and the destruction, from a third thread, waits for the library's request
// to return before the library goes.
TEST_F(Shutdown_test, a_signal_and_the_destruction_meet_a_request_of_the_library)
{
    setenv("NX_SHUTDOWN_REQUESTS", "1/1", 1);
    setenv("NX_SHUTDOWN_REPORT", dir.file("report").c_str(), 1);
    std::future<void> destruction;
    nx::testing::Gate gate;
    auto shutdown = std::make_unique<Shutdown>([&](Shutdown_type type, Shutdown_component component) {
        const std::string text = text_of(type, component);
        requests.add(text);
        if (text == "1/1") {
            gate.pass();
            requests.add("1/1 returns");
        }
        return Shutdown_return_type::ok;
    });
    shutdown->set_config(library_config(TEST_SHUTDOWN_LIBRARY));
    ASSERT_TRUE(gate.wait_held());
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(requests.wait_for("0/2")) << "the signal waited for the library's request";
    destruction = std::async(std::launch::async, [&] {
        shutdown.reset();
        requests.add("destroyed");
    });
    EXPECT_EQ(destruction.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the library went while its request ran";
    gate.open();
    destruction.get();
    EXPECT_EQ(requests.lines(), (std::vector<std::string>{"1/1", "0/2", "1/1 returns", "destroyed"}));
    EXPECT_EQ(nx::testing::read_file(dir.file("report")), "1/1 -> 0\n");
}

TEST_F(Shutdown_test, a_library_of_another_version_never_gets_the_callback)
{
    setenv("NX_SHUTDOWN_REQUESTS", "0/2", 1);
    setenv("NX_SHUTDOWN_VERSION", "257", 1);
    Shutdown shutdown(recorder());
    shutdown.set_config(library_config(TEST_SHUTDOWN_LIBRARY));
    EXPECT_TRUE(log.contains_prefix(
        Level::kError,
        "Shutdown::set_config: Version mismatch - DM use version 256 - Shutdown handler use version: 257 set_config "));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(requests.lines().empty());
}

} // namespace
} // namespace oz::dm::foundation::shutdown
