#include "daemon_process.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace persistd_test {

Daemon_files::Daemon_files(const Temp_dir& dir)
    : socket(dir.file("persistd.sock"))
    , databases(dir.file("db"))
    , limits(dir.file("limits"))
    , stats(dir.file("stats/statistics.json"))
    , configuration(dir.file("ara_PM.json"))
    , log(dir.file("persistd.log"))
{
    std::filesystem::create_directories(limits);
    std::filesystem::create_directories(databases);
    settings = {{"unix_domain_socket_path", socket},
                {"com_socket_name", ""},
                {"database_base_dir", databases},
                {"limits", limits},
                {"flash_protection", false},
                {"stats", stats},
                {"instance_id", "per_test"},
                {"caching_settings", {{"cache_size", "1M"}, {"default_cache_usage", false}}}};
    write_configuration();
}

void Daemon_files::write_configuration() const
{
    write_file(configuration, settings.dump());
}

Daemon_process::~Daemon_process()
{
    if (m_pid > 0) {
        kill_now();
    }
}

bool wait_for(const std::function<bool()>& condition, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

bool Daemon_process::start(const std::string& program, const Daemon_files& files)
{
    m_exit_status = -1;
    m_pid = ::fork();
    if (m_pid == 0) {
        const int out = ::open(files.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        // No buffering of log messages for an absent log daemon: otherwise
        // every exit waits for it in vain.
        ::setenv("DLT_USER_BUFFER_MIN", "1", 1);
        ::setenv("DLT_USER_BUFFER_MAX", "1", 1);
        ::setenv("DLT_USER_BUFFER_STEP", "1", 1);
        ::execl(program.c_str(), program.c_str(), "--config", files.configuration.c_str(), nullptr);
        ::_exit(127);
    }
    if (m_pid < 0) {
        return false;
    }
    return wait_for(
        [&] {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                m_pid = -1;
                return true;
            }
            Client probe;
            return probe.connect(files.socket);
        },
        30000) &&
           m_pid > 0;
}

int Daemon_process::stop(int signal_number)
{
    if (m_pid <= 0) {
        return m_exit_status;
    }
    ::kill(m_pid, signal_number);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}

void Daemon_process::kill_now()
{
    stop(SIGKILL);
}

int count_entries(const std::string& directory)
{
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(directory, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

}  // namespace persistd_test
