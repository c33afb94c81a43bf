#pragma once

// Runs a test scenario where healthd's fixed socket folder can be used
// without touching the machine's.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ara/phm/ipc/socket_paths.h"
#include "nx/testing/fresh_process.h"

namespace ara::phm::test {

namespace detail {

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
// current test (nx/testing/fresh_process.h), whose process group goes when
// it ends or overruns `limit`. The scenario's outcome is "" when it passed;
// nullopt when no namespace can be made.
inline std::optional<std::string> run_with_private_run_folder(const std::function<std::string()>& scenario,
                                                              std::chrono::seconds limit = std::chrono::seconds(120))
{
    const std::string outcome = nx::testing::run_in_fresh_process([&] { return detail::run_here(scenario); }, limit);
    if (outcome == detail::no_namespace) {
        return std::nullopt;
    }
    return outcome;
}

} // namespace ara::phm::test
