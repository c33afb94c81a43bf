#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace oz::com {

// Reports a scope that took its deadline or longer: on destruction the
// callback receives the elapsed milliseconds (monotonic clock).
class Deadline_guard {
public:
    Deadline_guard(const std::uint64_t& deadline_ms, std::function<void(unsigned long)> callback);
    ~Deadline_guard();

    Deadline_guard(const Deadline_guard&) = delete;
    Deadline_guard& operator=(const Deadline_guard&) = delete;

private:
    std::uint64_t m_deadline_ms;
    std::function<void(unsigned long)> m_callback;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace oz::com
