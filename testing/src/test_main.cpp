// The main of every test program. Run by hand it behaves like GoogleTest's
// own. Run by ctest, one process runs a whole test suite (the start of a
// sanitized process costs more than most cases) and NX_TEST_RESULTS names a
// file where each case's start, end and failure messages are written as they
// happen, so that the case's own ctest entry can report it even when a later
// case crashes the process.
//
// The platform log library puts a FIFO per process under DLT_PIPE_DIR
// ("<folder>/dltpipes/dlt<pid>") and looks for its daemon at "<folder>/dlt".
// Processes that tests end with a signal cannot remove theirs, and a log
// daemon one test starts must not be found by another test's processes: each
// test program gets a folder of its own, removed when it ends. Run by ctest
// it is NX_TEST_LOG_FOLDER ("<suite>.dlt" in the build tree), so what a
// crashed run left is swept by the next one; run by hand it is a fresh folder
// under TMPDIR, unless DLT_PIPE_DIR already names one.

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "nx/testing/blocked_signals.h"

namespace {

// One line per write(2) on an O_APPEND descriptor: what was written before a
// crash is in the file.
class Results_file {
public:
    explicit Results_file(const char* path)
    {
        ::unlink(path);
        m_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    ~Results_file()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    void line(const std::string& text) const
    {
        const std::string whole = text + '\n';
        if (m_fd >= 0) {
            [[maybe_unused]] const auto written = ::write(m_fd, whole.data(), whole.size());
        }
    }

private:
    int m_fd = -1;
};

class Log_folder {
public:
    Log_folder()
    {
        namespace fs = std::filesystem;
        const char* given = std::getenv("NX_TEST_LOG_FOLDER");
        const char* chosen = std::getenv("DLT_PIPE_DIR");
        std::error_code error;
        // A folder of the build tree ending in ".dlt", so that a mistaken
        // setting cannot have a whole folder of the machine removed.
        if (given != nullptr && *given != '\0') {
            if (!fs::path(given).is_absolute() || !std::string_view(given).ends_with(".dlt")) {
                std::fprintf(stderr, "NX_TEST_LOG_FOLDER %s is not an absolute path ending in .dlt\n", given);
                return;
            }
            fs::remove_all(given, error);
            if (!fs::create_directories(given, error)) {
                std::fprintf(stderr, "cannot create the log folder %s: %s\n", given, error.message().c_str());
                return;
            }
            m_path = given;
        } else if (chosen != nullptr && *chosen != '\0') {
            return;
        } else {
            const char* temporary = std::getenv("TMPDIR");
            std::string pattern =
                std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/nx_test_log.XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) {
                std::perror("cannot create a log folder");
                return;
            }
            m_path = pattern;
        }
        // Tests that drop privileges still get their FIFOs: the per-process
        // folder is open to all, sticky, as the library's default one is.
        const std::string pipes = m_path + "/dltpipes";
        ::chmod(m_path.c_str(), 0755);
        if (::mkdir(pipes.c_str(), 0700) == 0) {
            ::chmod(pipes.c_str(), 01777);
        }
        ::setenv("DLT_PIPE_DIR", m_path.c_str(), 1);
        ::unsetenv("NX_TEST_LOG_FOLDER");
    }
    ~Log_folder() { remove(); }
    Log_folder(const Log_folder&) = delete;
    Log_folder& operator=(const Log_folder&) = delete;

    // Also called on the way out of a case that hangs.
    void remove() const
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }

private:
    std::string m_path;
};

std::string full_name(const testing::TestInfo& test) { return std::string(test.test_suite_name()) + '.' + test.name(); }

// Messages keep to one line: backslash and newline are escaped.
std::string escaped(const std::string& text)
{
    std::string result;
    for (const char c : text) {
        if (c == '\\') {
            result += "\\\\";
        } else if (c == '\n') {
            result += "\\n";
        } else {
            result += c;
        }
    }
    return result;
}

// Ends the process when one case runs longer than its time limit, naming the
// case, as ctest did when each case was a process of its own. Its thread
// takes no signal: a test's handler must not run there.
class Case_watchdog {
public:
    Case_watchdog(const Results_file& results, std::chrono::seconds limit, std::function<void()> before_exit)
        : m_results(results), m_limit(limit), m_before_exit(std::move(before_exit))
    {
        m_thread = nx::testing::without_signals([this] { return std::thread([this] { watch(); }); });
    }
    ~Case_watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void started(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        m_current = name;
        m_deadline = std::chrono::steady_clock::now() + m_limit;
        ++m_generation;
        m_changed.notify_all();
    }
    void ended()
    {
        std::lock_guard lock(m_mutex);
        m_current.clear();
        ++m_generation;
        m_changed.notify_all();
    }

private:
    void watch()
    {
        ::pthread_setname_np(::pthread_self(), "nx_watchdog");
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_current.empty()) {
                m_changed.wait(lock);
                continue;
            }
            const auto generation = m_generation;
            if (m_changed.wait_until(lock, m_deadline, [&] { return m_stopping || m_generation != generation; })) {
                continue;
            }
            const std::string message = "timed out: still running after " + std::to_string(m_limit.count()) + " s";
            m_results.line("msg\t" + m_current + '\t' + message);
            std::fprintf(stderr, "\n[  TIMEOUT ] %s %s\n", m_current.c_str(), message.c_str());
            std::fflush(stderr);
            m_before_exit();
            std::_Exit(124);
        }
    }

    const Results_file& m_results;
    const std::chrono::seconds m_limit;
    const std::function<void()> m_before_exit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_current;
    std::chrono::steady_clock::time_point m_deadline;
    unsigned long m_generation = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

class Results_listener : public testing::EmptyTestEventListener {
public:
    Results_listener(const Results_file& results, Case_watchdog* watchdog) : m_results(results), m_watchdog(watchdog) {}

    void OnTestStart(const testing::TestInfo& test) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_current = full_name(test);
        }
        m_results.line("start\t" + full_name(test));
        if (m_watchdog) {
            m_watchdog->started(full_name(test));
        }
    }
    // Called with GoogleTest's own lock held, possibly from a thread of the
    // test: asking GoogleTest for the current test here would deadlock.
    void OnTestPartResult(const testing::TestPartResult& part) override
    {
        if (part.passed()) {
            return;
        }
        std::string current;
        {
            std::lock_guard lock(m_mutex);
            current = m_current;
        }
        if (current.empty()) {
            return;
        }
        std::string where;
        if (part.file_name() != nullptr) {
            where = std::string(part.file_name()) + ':' + std::to_string(part.line_number()) + ": ";
        }
        m_results.line("msg\t" + current + '\t' + escaped(where + part.message()));
    }
    void OnTestEnd(const testing::TestInfo& test) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_current.clear();
        }
        if (m_watchdog) {
            m_watchdog->ended();
        }
        const auto* result = test.result();
        const char* verdict = result->Skipped() ? "skip" : result->Failed() ? "fail" : "pass";
        m_results.line("end\t" + full_name(test) + '\t' + verdict);
    }
    void OnTestProgramEnd(const testing::UnitTest&) override { m_results.line("done"); }

private:
    const Results_file& m_results;
    Case_watchdog* m_watchdog;
    std::mutex m_mutex;
    std::string m_current;
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const Log_folder log_folder;
    const char* results_path = std::getenv("NX_TEST_RESULTS");
    if (results_path == nullptr || *results_path == '\0') {
        return RUN_ALL_TESTS();
    }
    Results_file results(results_path);
    const char* limit_text = std::getenv("NX_TEST_CASE_TIMEOUT");
    const int limit = limit_text != nullptr ? std::atoi(limit_text) : 0;
    // Tests that start this program again as a child must not have the
    // child write into, or remove, this run's results.
    ::unsetenv("NX_TEST_RESULTS");
    ::unsetenv("NX_TEST_CASE_TIMEOUT");
    std::unique_ptr<Case_watchdog> watchdog;
    if (limit > 0) {
        watchdog = std::make_unique<Case_watchdog>(results, std::chrono::seconds(limit),
                                                   [&log_folder] { log_folder.remove(); });
    }
    testing::UnitTest::GetInstance()->listeners().Append(new Results_listener(results, watchdog.get()));
    const int status = RUN_ALL_TESTS();
    // Failed cases are reported by their own ctest entries; this one fails
    // only for what belongs to no case (a global set-up, a crash, a leak,
    // a suite's SetUpTestSuite or TearDownTestSuite: a failed suite set-up
    // leaves its cases skipped, which must not read as a clean run).
    const auto& unit = *testing::UnitTest::GetInstance();
    bool outside_cases_passed = unit.ad_hoc_test_result().Passed();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        outside_cases_passed = outside_cases_passed && unit.GetTestSuite(i)->ad_hoc_test_result().Passed();
    }
    return status == 0 || outside_cases_passed ? 0 : 1;
}
