#include "oz/com/deadline_guard.h"

#include <utility>

namespace oz::com {

Deadline_guard::Deadline_guard(const std::uint64_t& deadline_ms, std::function<void(unsigned long)> callback)
    : m_deadline_ms(deadline_ms), m_callback(std::move(callback)), m_start(std::chrono::steady_clock::now())
{}

Deadline_guard::~Deadline_guard()
{
    const auto elapsed_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start).count();
    const auto elapsed_ms = static_cast<std::uint64_t>(elapsed_ns) / 1'000'000U;
    if (elapsed_ms >= m_deadline_ms && m_callback) {
        try {
            m_callback(static_cast<unsigned long>(elapsed_ms));
        } catch (...) {
            // A report about slowness must not turn into a failure of the
            // scope it measured.
        }
    }
}

} // namespace oz::com
