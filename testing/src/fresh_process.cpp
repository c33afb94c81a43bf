#include "nx/testing/fresh_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

#include "nx/testing/temp_dir.h"

namespace nx::testing {

namespace {

// Set in the fresh run only: where its body's text goes.
constexpr const char* outcome_variable = "NX_FRESH_PROCESS_OUTCOME";

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string run_body(const std::function<std::string()>& body)
{
    try {
        return body();
    } catch (const std::exception& error) {
        return std::string("threw: ") + error.what();
    } catch (...) {
        return "threw an exception of unknown type";
    }
}

} // namespace

std::string current_test_case()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test == nullptr ? std::string() : std::string(test->test_suite_name()) + "." + test->name();
}

std::unique_ptr<Child_process> start_test_case(const std::string& test_case, Child_process::Options options)
{
    return std::make_unique<Child_process>(
        std::vector<std::string>{self_path(), "--gtest_filter=" + test_case, "--gtest_also_run_disabled_tests"},
        std::move(options));
}

bool is_fresh_run() { return std::getenv(outcome_variable) != nullptr; }

std::string run_in_fresh_process(const std::function<std::string()>& body, std::chrono::seconds limit)
{
    if (const char* outcome_path = std::getenv(outcome_variable); outcome_path != nullptr) {
        ::setpgid(0, 0);
        const std::string outcome = run_body(body);
        std::ofstream(outcome_path, std::ios::binary) << outcome;
        return outcome;
    }
    Temp_dir folder{"fresh_process_"};
    const std::string outcome_path = folder.file("outcome");
    // Its output goes to a file, not a pipe: what the body left running
    // would hold a pipe open and the wait for its end would last the limit.
    const std::string output_path = folder.file("output");
    Child_process::Options options;
    options.add_environment = {std::string(outcome_variable) + "=" + outcome_path};
    options.output_path = output_path;
    options.stop_signal = SIGKILL;
    const auto run = start_test_case(current_test_case(), std::move(options));
    const bool ended = run->wait_for_exit(limit);
    // Whatever the body started goes with it, also when it overran.
    ::kill(-run->pid(), SIGKILL);
    if (!ended) {
        run->wait_for_exit();
        return "the fresh run did not end within " + std::to_string(limit.count()) + " s:\n" + read_file(output_path);
    }
    if (!exists(outcome_path)) {
        return "the fresh run ended without an outcome:\n" + read_file(output_path);
    }
    return read_file(outcome_path);
}

} // namespace nx::testing
