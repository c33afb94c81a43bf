#include "nx/testing/fresh_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "nx/testing/wait.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Gone, or a zombie nobody reaps yet: it no longer runs.
bool runs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    return stat >> pid_text >> name >> state && state != "Z";
}

TEST(Fresh_process, BodyRunsInAnotherProcessAndWhatItStartedGoesWithIt)
{
    const std::string outcome = nx::testing::run_in_fresh_process([] {
        pid_t sleeper = -1;
        const char* argv[] = {"sleep", "300", nullptr};
        if (::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            throw std::runtime_error("cannot start sleep");
        }
        return std::to_string(::getpid()) + " " + std::to_string(sleeper);
    });
    if (nx::testing::is_fresh_run()) {
        return;
    }
    const auto blank = outcome.find(' ');
    ASSERT_NE(blank, std::string::npos) << outcome;
    EXPECT_NE(std::stoi(outcome.substr(0, blank)), ::getpid());
    const pid_t sleeper = std::stoi(outcome.substr(blank + 1));
    EXPECT_TRUE(nx::testing::eventually([&] { return !runs(sleeper); }, 10s));
}

TEST(Fresh_process, OutcomesComeBackAsText)
{
    struct Case {
        const char* name;
        std::function<std::string()> body;
        std::chrono::seconds limit;
        std::string starts_with;
    };
    const Case cases[] = {
        {"passed", [] { return std::string(); }, 120s, ""},
        {"finding", [] { return std::string("value 3, expected 4"); }, 120s, "value 3, expected 4"},
        {"exception", []() -> std::string { throw std::runtime_error("no socket"); }, 120s, "threw: no socket"},
        {"overrun", [] { ::pause(); return std::string(); }, 2s, "the fresh run did not end within 2 s"},
        {"exit", [] { std::_Exit(3); return std::string(); }, 120s, "the fresh run ended without an outcome"},
    };
    // Each case is its own fresh run of this test: the fresh run does only
    // the case it was started for.
    const char* only = std::getenv("NX_FRESH_PROCESS_TEST_CASE");
    for (const auto& c : cases) {
        if (only != nullptr && c.name != std::string(only)) {
            continue;
        }
        ::setenv("NX_FRESH_PROCESS_TEST_CASE", c.name, 1);
        const std::string outcome = nx::testing::run_in_fresh_process(c.body, c.limit);
        if (only == nullptr) {
            ::unsetenv("NX_FRESH_PROCESS_TEST_CASE");
        }
        if (nx::testing::is_fresh_run()) {
            return;
        }
        EXPECT_EQ(outcome.substr(0, c.starts_with.size()), c.starts_with) << c.name << ": " << outcome;
        if (c.starts_with.empty()) {
            EXPECT_EQ(outcome, "") << c.name;
        }
    }
}

TEST(Fresh_process, DISABLED_PrintsItsSetting)
{
    const char* setting = std::getenv("NX_FRESH_PROCESS_SETTING");
    ASSERT_NE(setting, nullptr);
    std::printf("setting=%s\n", setting);
}

TEST(Fresh_process, StartsADisabledCaseAloneWithItsSettings)
{
    nx::testing::Child_process::Options options;
    options.add_environment = {"NX_FRESH_PROCESS_SETTING=42"};
    const auto run = nx::testing::start_test_case("Fresh_process.DISABLED_PrintsItsSetting", std::move(options));
    ASSERT_TRUE(run->wait_for_exit());
    EXPECT_TRUE(run->exited_with(0)) << run->output();
    EXPECT_NE(run->output().find("setting=42"), std::string::npos) << run->output();
    EXPECT_NE(run->output().find("[  PASSED  ] 1 test"), std::string::npos) << run->output();
}

} // namespace
