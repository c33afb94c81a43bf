/*
 * Measures the lifetime of a scope on the steady clock and logs it at debug level only when it
 * exceeds the limit; an empty name turns the report off.
 */
#include "configuration_helper/timer.h"

#include <utility>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"

namespace configuration_helper {

Timer::Timer(std::string name, milliseconds max)
    : m_name(std::move(name)), m_max(max), m_start(std::chrono::steady_clock::now())
{}

Timer::Timer(std::string name) : Timer(std::move(name), get_max_execution_time()) {}

Timer::~Timer()
{
    if (m_name.empty()) {
        return;
    }
    const auto elapsed_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start).count();
    // Keeps the fraction: 1500000 ns gives 1.5, which exceeds a limit of 1, where whole
    // milliseconds would not.
    const double elapsed_ms = static_cast<double>(elapsed_ns) / 1000000.0;
    if (elapsed_ms > m_max.count()) {
        get_logger().LogDebug() << "Duration(" << m_name << "): " << elapsed_ms << "ms";
    }
}

} // namespace configuration_helper
