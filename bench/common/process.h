#pragma once

// Child processes of a benchmark: started with posix_spawn, their standard
// output read line by line through a pipe, their error output sent to a
// file, stopped with a signal and reaped when they go out of scope. The
// benchmarks are built without the test kit, so they carry this small one.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace nx::bench {

// This process's environment with the "NAME=value" entries of `extra` added.
inline std::vector<std::string> environment_with(const std::vector<std::string>& extra)
{
    std::vector<std::string> texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        texts.emplace_back(*entry);
    }
    texts.insert(texts.end(), extra.begin(), extra.end());
    return texts;
}

// The null-terminated pointer array posix_spawn takes for argv and envp.
inline std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts a child whose output goes nowhere; the caller reaps it. -1 when it
// could not be started.
inline pid_t spawn_quiet(std::vector<std::string> arguments, const std::vector<std::string>& extra_env)
{
    auto argv = pointers_to(arguments);
    auto env_texts = environment_with(extra_env);
    auto envp = pointers_to(env_texts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

class Process {
public:
    // `extra_env` entries ("NAME=value") are added to this process's
    // environment; the output goes to /dev/null unless `read_output`.
    Process(std::vector<std::string> arguments, const std::string& error_file = "/dev/null",
            const std::vector<std::string>& extra_env = {}, bool read_output = true)
    {
        auto argv = pointers_to(arguments);
        auto env_texts = environment_with(extra_env);
        auto envp = pointers_to(env_texts);

        int output[2] = {-1, -1};
        if (read_output && ::pipe2(output, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe for a child's output");
        }
        // The write end of stdin stays here: closing it asks the child to end.
        int input[2] = {-1, -1};
        if (::pipe2(input, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe for a child's input");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        if (read_output) {
            posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const int result = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        m_input = input[1];
        if (read_output) {
            ::close(output[1]);
            m_output = output[0];
        }
        if (result != 0) {
            m_pid = -1;
            close_fd(m_input);
            close_fd(m_output);
            throw std::runtime_error(std::string("cannot start ") + arguments.front() + ": " + std::strerror(result));
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process()
    {
        stop(SIGKILL);
        close_fd(m_output);
    }

    // True once the child printed `line` on a line of its own within `limit`.
    bool said(const std::string& line, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::size_t end = 0;
            while ((end = m_buffer.find('\n')) != std::string::npos) {
                const std::string got = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                if (got == line) {
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd{m_output, POLLIN, 0};
            if (m_output < 0 || left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) != 1) {
                return false;
            }
            char chunk[256];
            const ssize_t n = ::read(m_output, chunk, sizeof chunk);
            if (n <= 0) {
                return false;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Closes the child's stdin: the peers of the benchmarks end on that.
    void close_input() { close_fd(m_input); }

    // Sends `signal` (unless 0), then waits for the end; true when it ended
    // within `limit`, otherwise it is killed.
    bool stop(int signal = SIGTERM, std::chrono::milliseconds limit = std::chrono::milliseconds(10'000))
    {
        close_input();
        if (m_pid <= 0) {
            return true;
        }
        if (signal != 0) {
            ::kill(m_pid, signal);
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                m_pid = -1;
                return false;
            }
            ::usleep(1000);
        }
    }

    pid_t pid() const { return m_pid; }

private:
    static void close_fd(int& fd)
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
};

// Waits until a socket or file appears at `path` (a daemon listens once its
// socket is there); false after `limit`.
inline bool wait_for_path(const std::string& path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ignored;
        if (std::filesystem::exists(path, ignored)) {
            return true;
        }
        ::usleep(2000);
    }
    return false;
}

// A temporary folder, removed with everything in it at the end.
class Work_dir {
public:
    explicit Work_dir(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        m_path = pattern;
    }
    Work_dir(const Work_dir&) = delete;
    Work_dir& operator=(const Work_dir&) = delete;
    ~Work_dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace nx::bench
