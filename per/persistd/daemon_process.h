#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace persistd_test {

// A daemon configuration in a temp folder: sockets, databases, limits and
// statistics all live below it.
struct Daemon_files {
    explicit Daemon_files(const Temp_dir& dir);
    std::string socket;
    std::string databases;
    std::string limits;
    std::string stats;
    std::string configuration;
    std::string log;
    nlohmann::json settings;
    void write_configuration() const;
};

// The persistd program as a child process, output into a log file.
class Daemon_process {
public:
    Daemon_process() = default;
    ~Daemon_process();
    Daemon_process(const Daemon_process&) = delete;
    Daemon_process& operator=(const Daemon_process&) = delete;

    // Starts and waits until the socket accepts connections.
    bool start(const std::string& program, const Daemon_files& files);
    // Sends the signal and waits; the exit status (or 128 + signal).
    int stop(int signal_number);
    void kill_now();
    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_exit_status = -1;
};

int count_entries(const std::string& directory);
bool wait_for(const std::function<bool()>& condition, int timeout_ms);

}  // namespace persistd_test
