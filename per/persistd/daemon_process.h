#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "nx/testing/child_process.h"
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
    // Where the log library looks for its daemon: empty, so the daemon runs
    // without one whatever runs on the machine.
    std::string log_daemon_folder;
    nlohmann::json settings;
    // Further NAME=value settings of the daemon's environment.
    std::vector<std::string> environment;
    void write_configuration() const;
};

// The persistd program as a child process, output into a log file.
class Daemon_process {
public:
    Daemon_process() = default;
    ~Daemon_process();
    Daemon_process(const Daemon_process&) = delete;
    Daemon_process& operator=(const Daemon_process&) = delete;

    // Starts and waits until the socket accepts connections (or the
    // program ended); `prefix` comes before the program (setpriv ...).
    bool start(const std::string& program, const Daemon_files& files, const std::vector<std::string>& prefix = {});
    // Sends the signal and waits; the exit status (or 128 + signal).
    int stop(int signal_number);
    void kill_now();
    pid_t pid() const { return running() ? m_child->pid() : -1; }
    bool running() const { return m_child && m_child->started() && !m_child->status(); }

private:
    std::unique_ptr<nx::testing::Child_process> m_child;
};

int count_entries(const std::string& directory);

} // namespace persistd_test
