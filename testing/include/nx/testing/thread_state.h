#pragma once

// Whether another thread of this process has reached a wait: the test lets
// the thread publish its id right before the call whose wait is meant, then
// waits (eventually) until the kernel shows it asleep.

#include <sys/types.h>

#include <fstream>
#include <string>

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

} // namespace nx::testing
