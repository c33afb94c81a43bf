#pragma once

// The kernel watchdog and the loop that refreshes it while the supervision
// cycle gives heartbeats. Once refreshing stops it never starts again: the
// reset is the hardware's.

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "ara/phm/ipc/socket_wrapper.h"

namespace ara::phm::exception {
class Watchdog_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
} // namespace ara::phm::exception

namespace ara::phm::watchdog {

class Watchdog_interface {
public:
    virtual ~Watchdog_interface() = default;
    virtual void refresh() = 0;
};

class Kernel_watchdog final : public Watchdog_interface {
public:
    // Opens the device read-write; an empty wrapper means the real calls.
    Kernel_watchdog(const std::string& path, std::unique_ptr<ipc::Socket_wrapper_interface> wrapper);
    // Closes without the magic character, so the watchdog stays armed.
    ~Kernel_watchdog() override;
    Kernel_watchdog(const Kernel_watchdog&) = delete;
    Kernel_watchdog& operator=(const Kernel_watchdog&) = delete;

    void refresh() override;

    static constexpr unsigned long keepalive_request = 0x80045705UL;

private:
    int m_descriptor = -1;
    std::unique_ptr<ipc::Socket_wrapper_interface> m_wrapper;
};

class Watchdog_placeholder final : public Watchdog_interface {
public:
    void refresh() override {}
};

class Watchdog_handler {
public:
    Watchdog_handler(std::unique_ptr<Watchdog_interface> watchdog, std::uint64_t interval_ms, bool log_refreshes);
    virtual ~Watchdog_handler() = default;

    std::uint64_t get_interval() const { return m_interval; }
    // Refreshes every interval while heartbeats come; returns once refreshing
    // has stopped for good (the reset flag is then true).
    void run(std::atomic<bool>& watchdog_reset, std::atomic<bool>& heartbeat, std::uint8_t allowance);

private:
    std::unique_ptr<Watchdog_interface> m_watchdog;
    std::uint64_t m_interval;
    bool m_log_refreshes;
};

// Cycle length over interval, plus one, held at 255 when it does not fit.
std::uint8_t heartbeat_allowance(std::uint64_t cycle_length_ms, std::uint64_t interval_ms);

} // namespace ara::phm::watchdog
