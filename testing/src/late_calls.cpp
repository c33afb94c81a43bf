/*
 * Keeps an exiting process in its exit handler until a counter advanced elsewhere has moved on,
 * and runs a test case as a separate program, returning an empty string for exit code 0 or else a
 * failure text.
 */
#include "nx/testing/late_calls.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/temp_dir.h"

namespace nx::testing {

namespace {

std::atomic<std::atomic<long>*> counted{nullptr};
std::atomic<long> wanted{0};

void let_them_go_on()
{
    std::atomic<long>* const rounds = counted.load();
    if (rounds == nullptr) {
        return;
    }
    // Measured from the count at exit, not at registration: at 40 with 5 wanted, the wait ends at
    // 45 or after ten seconds.
    const long until = rounds->load() + wanted.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rounds->load() < until && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

void let_calls_go_on_at_exit(std::atomic<long>& rounds, long more)
{
    // Stored before counted, whose non-null value tells the handler that wanted is set; rounds
    // must outlive the handler.
    wanted = more;
    counted = &rounds;
    std::atexit(&let_them_go_on);
}

std::string run_exiting_case(const std::string& test_case)
{
    const Temp_dir folder("late_calls_");
    Child_process::Options options;
    options.stderr_path = folder.file("stderr");
    const auto program = start_test_case(test_case, options);
    if (!program->wait_for_exit()) {
        return "the program did not end";
    }
    if (program->exited_with(0)) {
        return "";
    }
    return "the program did not exit with 0:\n" + read_file(folder.file("stderr"));
}

} // namespace nx::testing
