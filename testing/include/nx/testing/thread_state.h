#pragma once

// Whether another thread of this process has reached a wait: the test lets
// the thread publish its id right before the call whose wait is meant, then
// waits (eventually) until the kernel shows it asleep. And which threads
// would take a signal sent to the process.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nx::testing {

// True once thread `tid` of this process sleeps in the kernel (waits for a
// lock or a condition), as /proc tells.
inline bool thread_sleeps(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// The threads of this process, but those in `except`, that do not block
// `signal`, each as "<id> <name>": those the kernel may hand the signal to
// when it is sent to the process.
inline std::vector<std::string> threads_taking(int signal, const std::vector<pid_t>& except = {})
{
    std::vector<std::string> taking;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const std::string id = task.path().filename().string();
        bool excepted = false;
        for (const pid_t other : except) {
            excepted = excepted || id == std::to_string(other);
        }
        std::ifstream status(task.path() / "status");
        std::string line;
        std::string name;
        std::uint64_t blocked = 0;
        bool read = false;
        while (std::getline(status, line)) {
            if (line.rfind("Name:\t", 0) == 0) {
                name = line.substr(6);
            } else if (line.rfind("SigBlk:\t", 0) == 0) {
                std::istringstream(line.substr(8)) >> std::hex >> blocked;
                read = true;
            }
        }
        // A thread that ended meanwhile has nothing left to read.
        if (!excepted && read && (blocked & (std::uint64_t{1} << (signal - 1))) == 0) {
            taking.push_back(id + " " + name);
        }
    }
    return taking;
}

} // namespace nx::testing
