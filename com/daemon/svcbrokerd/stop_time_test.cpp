// How long the built svcbrokerd takes to end on a machine without a log
// daemon: asked to stop, or refused at start, it is gone within a second.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;
using Stop_clock = std::chrono::steady_clock;

constexpr auto prompt_exit = 1s;

class Svcbrokerd_stop_time : public ::testing::Test {
protected:
    // The log library looks for its daemon's FIFO under DLT_PIPE_DIR: an empty
    // folder of our own hides any log daemon that runs on this machine.
    std::unique_ptr<Child_process> start(const std::vector<std::string>& arguments)
    {
        std::filesystem::create_directories(m_dlt_folder);
        std::vector<std::string> command{SVCBROKERD_BINARY};
        command.insert(command.end(), arguments.begin(), arguments.end());
        Child_process::Options options;
        options.unset_environment = {"NOTIFY_SOCKET"};
        options.add_environment = {"DLT_PIPE_DIR=" + m_dlt_folder};
        options.stop_signal = SIGKILL;
        return std::make_unique<Child_process>(command, std::move(options));
    }

    nx::testing::Temp_dir dir{"svcbrokerd_stop_"};

private:
    std::string m_dlt_folder = dir.file("dlt");
};

TEST_F(Svcbrokerd_stop_time, registry_ends_within_a_second_of_sigterm)
{
    for (const std::string mode : {"remote", "remote,console"}) {
        SCOPED_TRACE(mode);
        const std::string registry = dir.file("sm_" + std::to_string(mode.size()));
        const auto daemon = start({"-d", "-e", registry, "-g", dir.file("gw_"), "--log_mode", mode});
        ASSERT_TRUE(daemon->started());
        ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(registry); })) << daemon->errors();

        const auto signalled = Stop_clock::now();
        daemon->kill(SIGTERM);
        ASSERT_TRUE(daemon->wait_for_exit(30s));
        const auto took = Stop_clock::now() - signalled;
        EXPECT_TRUE(daemon->exited_with(0)) << daemon->exit_code();
        EXPECT_LT(took, prompt_exit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        if (mode.find("console") != std::string::npos) {
            EXPECT_EQ(daemon->output().find("~DLT~"), std::string::npos) << daemon->output();
        }
    }
}

// Timed from the refusal on: the start of a sanitized program alone can take
// most of a second on a loaded machine.
TEST_F(Svcbrokerd_stop_time, refused_start_ends_within_a_second_of_saying_why)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string refusal;
    };
    const std::vector<Case> cases{
        {{"--no_such_option"}, "Invalid option."},
        {{"-d", "-e", dir.file("missing/sm"), "-g", dir.file("gw_")}, "daemon listening: failed"},
        {{"-d", "-e", dir.file("missing/sm"), "-g", dir.file("gw_"), "--log_mode", "remote,console"},
         "daemon listening: failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const auto daemon = start(c.arguments);
        ASSERT_TRUE(nx::testing::eventually([&] { return daemon->errors().find(c.refusal) != std::string::npos; }))
            << daemon->errors();
        const auto refused = Stop_clock::now();
        ASSERT_TRUE(daemon->wait_for_exit(30s));
        const auto took = Stop_clock::now() - refused;
        EXPECT_NE(daemon->exit_code(), 0);
        EXPECT_LT(took, prompt_exit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
}

} // namespace
