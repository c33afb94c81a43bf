#pragma once

// The delays that lock a security level: a start time and a length on the
// monotonic clock, nothing more. No thread and no callback: a delay ends
// only by being asked about, and the first question after it ran out clears
// it. The clock is a seam so that tests need not sleep through a delay.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace oz::dm::dcm::service_handler {

using Delay_clock = std::function<std::chrono::steady_clock::time_point()>;

namespace interfaces {

class Security_access_delay_time_if {
public:
    virtual ~Security_access_delay_time_if() = default;
    // True once the delay has run out; the timer is then inactive.
    virtual bool is_elapsed() = 0;
    virtual bool is_active() const = 0;
    virtual void reset() = 0;
};

} // namespace interfaces

class Security_access_delay_time final : public interfaces::Security_access_delay_time_if {
public:
    Security_access_delay_time(std::uint32_t delay_ms, const Delay_clock& clock)
        : delay_time(delay_ms), start_time(clock()), clock(&clock)
    {}

    bool is_elapsed() override;
    bool is_active() const override { return delay_time != 0; }
    void reset() override { delay_time = 0; }

private:
    std::uint32_t delay_time;
    std::chrono::steady_clock::time_point start_time;
    const Delay_clock* clock;
};

// Holds the timers: one per level, or one shared by all levels; which of
// the two is asked for is the caller's setting.
class Security_access_delay_time_factory {
public:
    explicit Security_access_delay_time_factory(Delay_clock clock = &std::chrono::steady_clock::now)
        : clock(std::move(clock))
    {}
    virtual ~Security_access_delay_time_factory() = default;

    // Restarts the level's delay from now.
    virtual void create_delay_time(std::uint8_t level, std::uint32_t delay_ms);
    // Replaces the shared delay by a new one started now.
    virtual void create_shared_delay_time(std::uint32_t delay_ms);
    // The active timer, or null; to be used at once (the shared one is
    // replaced by the next create_shared_delay_time).
    virtual interfaces::Security_access_delay_time_if* get_delay_time(std::uint8_t level);
    virtual interfaces::Security_access_delay_time_if* get_shared_delay_time();

private:
    Delay_clock clock;
    std::unordered_map<std::uint8_t, Security_access_delay_time> timers;
    std::unique_ptr<Security_access_delay_time> shared_timer;
};

} // namespace oz::dm::dcm::service_handler
