#pragma once

// Runs a test scenario where healthd's fixed socket folder can be used
// without touching the machine's.

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "ara/phm/ipc/socket_paths.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace ara::phm::test {

namespace detail {

inline constexpr const char* outcome_variable = "NX_PHM_SCENARIO_OUTCOME";
inline constexpr const char* no_namespace = "\x01";

// In the fresh run only: a mount namespace of its own with a tmpfs over the
// run folder, then the scenario.
inline std::string run_here(const std::function<std::string()>& scenario)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return no_namespace;
    }
    const std::string target = std::filesystem::exists("/var/run/adaptive") ? "/var/run/adaptive" : "/var/run/";
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return no_namespace;
    }
    std::filesystem::create_directories(ara::phm::ipc::socket_directory);
    try {
        return scenario();
    } catch (const std::exception& error) {
        return std::string("scenario threw: ") + error.what();
    }
}

} // namespace detail

// The scenario runs in a fresh run of this test program limited to the
// current test, never in a fork of this process: a fork of a threaded
// process can inherit a lock another thread held (the sanitizer's allocator)
// and hang in its first allocation. The fresh run leads a process group of
// its own, so a scenario that overruns `limit` goes together with whatever it
// started. The scenario's outcome is "" when it passed; nullopt when no
// namespace can be made.
inline std::optional<std::string> run_with_private_run_folder(const std::function<std::string()>& scenario,
                                                              std::chrono::seconds limit = std::chrono::seconds(120))
{
    if (const char* outcome_path = std::getenv(detail::outcome_variable); outcome_path != nullptr) {
        ::setpgid(0, 0);
        const std::string outcome = detail::run_here(scenario);
        std::ofstream(outcome_path, std::ios::binary) << outcome;
        if (outcome == detail::no_namespace) {
            return std::nullopt;
        }
        return outcome;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    nx::testing::Temp_dir folder{"phm_scenario_"};
    const std::string outcome_path = folder.file("outcome");
    nx::testing::Child_process::Options options;
    options.add_environment = {std::string(detail::outcome_variable) + "=" + outcome_path};
    options.stop_signal = SIGKILL;
    nx::testing::Child_process run({std::filesystem::read_symlink("/proc/self/exe").string(),
                                    std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                                   options);
    if (!run.wait_for_exit(limit)) {
        ::kill(-run.pid(), SIGKILL);
        run.wait_for_exit();
        return "scenario did not end within " + std::to_string(limit.count()) + " s:\n" + run.output() + run.errors();
    }
    // Whatever the scenario left running goes with it.
    ::kill(-run.pid(), SIGKILL);
    if (!std::filesystem::exists(outcome_path)) {
        return "scenario ended without an outcome:\n" + run.output() + run.errors();
    }
    const std::string outcome = nx::testing::read_file(outcome_path);
    if (outcome == detail::no_namespace) {
        return std::nullopt;
    }
    return outcome;
}

} // namespace ara::phm::test
