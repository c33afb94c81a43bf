#pragma once

// The CPU time one thread has used so far, read from /proc: user and system
// time in whole clock ticks from its stat, and the scheduler's run time
// (nanoseconds, in its schedstat), which gives their sum more exactly.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace nx::bench {

struct Thread_cpu {
    double user_s = 0;
    double system_s = 0;
    // Nothing when the kernel keeps no schedstat.
    std::optional<double> run_s;
};

// `task`: /proc/<pid>/task/<tid>. Nothing when the thread has gone.
inline std::optional<Thread_cpu> read_thread_cpu(const std::filesystem::path& task)
{
    std::ifstream stat(task / "stat");
    std::string text;
    std::getline(stat, text);
    // The name in parentheses may hold blanks and parentheses: the fields
    // count from its end, the state being the third; utime and stime are the
    // 14th and 15th.
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(name_end + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    double user_ticks = 0;
    double system_ticks = 0;
    if (!(fields >> user_ticks >> system_ticks)) {
        return std::nullopt;
    }
    const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    Thread_cpu cpu{user_ticks / ticks_per_second, system_ticks / ticks_per_second, std::nullopt};
    std::ifstream schedstat(task / "schedstat");
    double run_ns = 0;
    if (schedstat >> run_ns) {
        cpu.run_s = run_ns / 1e9;
    }
    return cpu;
}

} // namespace nx::bench
