#pragma once

// Programs and functions run as child processes of a test. A program's
// standard output is collected by a reader thread (so the child never blocks
// on a full pipe) and its standard input is a pipe from the test. Every wait
// has a time-out; a child still running when its object goes is stopped.
// A child also ends with the test program, however the program ends (an
// abort, a crash, ctest's kill): it gets its stop signal then. Children are
// started from one thread of the kit's that lives as long as the program,
// so a child outlives the test thread that started it.

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nx/testing/wait.h"

namespace nx::testing {

// The absolute path of `name` on PATH; empty when it is not there.
std::string find_program(const std::string& name);

// Makes the kit's thread children are started from, which otherwise comes
// with the first child: for a test that counts its own process's threads
// before it starts one. A child is started in its caller's network
// namespace.
void start_child_spawner();

class Child_process {
public:
    struct Options {
        // Standard error goes to this file (truncated); when empty it is
        // collected like standard output.
        std::string stderr_path;
        // Standard output and error both go to this file (appended) instead;
        // nothing is collected.
        std::string output_path;
        // Names removed from, and "NAME=value" entries added to, the
        // environment the child inherits.
        std::vector<std::string> unset_environment;
        std::vector<std::string> add_environment;
        // Sent when the object goes while the child runs; SIGKILL follows if
        // the child has not ended 5 s later. Also sent by the kernel when the
        // test program ends while the child runs (nothing follows then).
        int stop_signal = SIGTERM;
    };

    // `arguments[0]` is the program's path.
    explicit Child_process(const std::vector<std::string>& arguments);
    Child_process(const std::vector<std::string>& arguments, Options options);
    // Standard error into the file at `stderr_path`.
    Child_process(const std::vector<std::string>& arguments, const std::string& stderr_path);
    ~Child_process();
    Child_process(const Child_process&) = delete;
    Child_process& operator=(const Child_process&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void kill(int signal) const;

    // To the child's standard input.
    bool write(const std::string& text);
    void close_stdin();

    // What the child wrote so far.
    std::string output() const;
    std::string errors() const;
    // True once standard output holds `text`; false when it was closed or
    // the time ran out first.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = default_timeout);
    // Waits like wait_for_output and returns all output collected.
    std::string read_until(const std::string& text, std::chrono::milliseconds timeout = default_timeout);

    // True once the child has ended within the time-out; its outputs are
    // then read to their end.
    bool wait_for_exit(std::chrono::milliseconds timeout = default_timeout);
    // The wait status, once the child has ended.
    std::optional<int> status() const { return m_status; }
    bool exited_with(int code) const;
    // The exit code, or 128 + the signal that ended the child; -1 while it runs.
    int exit_code() const;

private:
    void read_outputs(int out_fd, int err_fd);

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stop_signal;
    std::optional<int> m_status;
    std::atomic<bool> m_stop_reading{false};
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    std::string m_errors;
    bool m_closed = false;
};

// Runs `check` in a forked child as the unprivileged user "nobody" (group
// nogroup, no supplementary groups; killed if the test program ends), so that
// permission checks mean something when tests run as root. The child's exit
// status: 0 when `check` returned true, 1 when false, 2 when the privileges
// could not be dropped, 4 when `check` threw; -1 when it did not exit.
int run_as_nobody(const std::function<bool()>& check);

} // namespace nx::testing
