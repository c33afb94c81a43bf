#pragma once

#include <chrono>
#include <string>

namespace configuration_helper {

// Logs at debug level how long its scope took, when that exceeds the
// maximum. An empty name disables the measurement.
class Timer {
public:
    using milliseconds = std::chrono::duration<double, std::milli>;

    Timer(std::string name, milliseconds max);
    explicit Timer(std::string name);
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // 1000 ms.
    static milliseconds get_max_execution_time() noexcept { return milliseconds(1000.0); }

private:
    std::string m_name;
    milliseconds m_max;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace configuration_helper
