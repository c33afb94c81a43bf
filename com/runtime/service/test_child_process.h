/*
 * Spawns a program and keeps the parent's ends of two pipes, so a test can write to it, wait for
 * text from it and collect its exit status. A failed start leaves started() false, so check that
 * first. wait_for_exit stores the status and marks the child reaped; only then can exited_with be
 * true, and from then on no signal is sent, because the system may give the pid to another
 * process. Nothing here is locked, so an object belongs to one thread at a time.
 */
#pragma once

// A child program for tests: its stdin and stdout are pipes to the test, its
// stderr goes to a file. Ended with SIGTERM (then SIGKILL) if it is still
// running when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace oz::com::service::test_child {

// The absolute path of `name` on PATH, empty when it is not there.
inline std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound includes size() so that a trailing colon ends in an empty part. Empty parts are
    // skipped: "/a::/b" tries "/a" at 0, skips the empty part at 3 and tries "/b" at 4.
    while (start <= dirs.size()) {
        const auto end = dirs.find(':', start);
        const auto dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const auto candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

class Child_process {
public:
    Child_process(const std::vector<std::string>& arguments, const std::string& stderr_path)
    {
        int in[2];
        int out[2];
        // Close-on-exec keeps the parent's ends out of the child; holding the write end of its own
        // stdin, it would never see end of input. The copies made by dup2 lack the flag and
        // survive the exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        // posix_spawn does not search PATH, so argv[0] must be a path, such as one from
        // find_program.
        const int failed = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        if (failed != 0) {
            // The error comes as the return value, and the pid is unspecified after a failure, so
            // it is reset to mean "not started".
            m_pid = -1;
        }
    }

    ~Child_process()
    {
        close_stdin();
        if (m_stdout >= 0) {
            ::close(m_stdout);
        }
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGTERM);
            // A child that ignores SIGTERM for five seconds gets SIGKILL, which it cannot catch;
            // the blocking waitpid then collects it so that no zombie stays behind.
            if (!wait_for_exit(std::chrono::seconds(5))) {
                ::kill(m_pid, SIGKILL);
                int status = 0;
                ::waitpid(m_pid, &status, 0);
            }
        }
    }

    // A copy would close the same descriptors and signal the same child a second time.
    Child_process(const Child_process&) = delete;
    Child_process& operator=(const Child_process&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void kill(int signal) const
    {
        // The pid must be positive: kill with -1 would signal every process the caller may signal.
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, signal);
        }
    }

    bool write(const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            // A pipe may take only part of the text, so each pass goes on from the bytes already
            // written.
            const auto n = ::write(m_stdin, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void close_stdin()
    {
        if (m_stdin >= 0) {
            ::close(m_stdin);
            m_stdin = -1;
        }
    }

    // Reads stdout until it holds `text` or the time is up; returns all read.
    std::string read_until(const std::string& text, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // m_output keeps everything read since the start, so text that came earlier matches at
        // once, and text split between two reads is still found.
        while (m_output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd fd{m_stdout, POLLIN, 0};
            const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                break;
            }
            char buffer[4096];
            const auto n = ::read(m_stdout, buffer, sizeof buffer);
            if (n <= 0) {
                break;  // the child closed its stdout
            }
            m_output.append(buffer, static_cast<std::size_t>(n));
        }
        return m_output;
    }

    // The exit status once the child has ended within the timeout.
    bool wait_for_exit(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            // WNOHANG returns at once while the child runs. Checking before the deadline test
            // means that even a zero timeout looks once.
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_reaped = true;
                m_status = status;
                return true;
            }
            if (done < 0 || std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // False for a child that was ended by a signal.
    bool exited_with(int code) const { return m_reaped && WIFEXITED(m_status) && WEXITSTATUS(m_status) == code; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    bool m_reaped = false;
    int m_status = 0;
    std::string m_output;
};

}  // namespace oz::com::service::test_child
