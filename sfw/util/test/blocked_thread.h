#pragma once

// Waits, with a bound, until a thread sleeps in the kernel: the only outside
// sign that it waits for a lock. The thread publishes its id right before it
// asks for the lock, so the sleep that follows is the lock's.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace sfw_util_test {

inline pid_t current_tid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

inline bool wait_blocked(const std::atomic<pid_t>& tid, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t id = tid.load();
        if (id != 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace sfw_util_test
