/*
 * Opens the watchdog device and keeps it alive from a loop that depends on heartbeats. Each pass
 * of the loop checks the stop flag, refreshes the device, sleeps out the interval and then
 * consumes the heartbeat flag. Both flags belong to the caller and are atomic, so other threads
 * may set them while the loop runs. A failed refresh or too many silent intervals in a row set the
 * stop flag, and the next pass returns.
 */
#include "watchdog.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "ara/phm/errno_helpers.h"
#include "ara/phm/phm_logger.h"

namespace ara::phm::watchdog {

namespace {
constexpr const char* kernel_file = "kernel_watchdog";
constexpr const char* handler_file = "watchdog_handler";
} // namespace

Kernel_watchdog::Kernel_watchdog(const std::string& path, std::unique_ptr<ipc::Socket_wrapper_interface> wrapper)
    : m_wrapper(wrapper ? std::move(wrapper) : std::make_unique<ipc::Socket_wrapper>())
{
    m_descriptor = m_wrapper->open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A throw here skips the destructor, which is fine because there is no descriptor to close.
    if (m_descriptor == -1) {
        throw exception::Watchdog_error("Unable to open (" + path + "): " + errno_to_string(m_wrapper->get_errno()));
    }
}

Kernel_watchdog::~Kernel_watchdog()
{
    if (m_descriptor != -1 && m_wrapper->close(m_descriptor) == -1) {
        phm_logger().log(LogLevel::kError, kernel_file, __LINE__, "Unable to close watchdog file: ",
                         errno_to_string(m_wrapper->get_errno()));
    }
    m_descriptor = -1;
}

void Kernel_watchdog::refresh()
{
    int argument = 0;
    if (m_wrapper->ioctl(m_descriptor, keepalive_request, &argument) == -1) {
        throw exception::Watchdog_error("Failed to refresh watchdog. " + errno_to_string(m_wrapper->get_errno()));
    }
}

Watchdog_handler::Watchdog_handler(std::unique_ptr<Watchdog_interface> watchdog, std::uint64_t interval_ms,
                                   bool log_refreshes)
    : m_watchdog(std::move(watchdog)), m_interval(interval_ms), m_log_refreshes(log_refreshes)
{}

void Watchdog_handler::run(std::atomic<bool>& watchdog_reset, std::atomic<bool>& heartbeat, std::uint8_t allowance)
{
    using Clock = std::chrono::steady_clock;
    auto period_start = Clock::now();
    unsigned missed = 0; // wider than the allowance, so 255 still ends
    while (true) {
        if (watchdog_reset.load()) {
            phm_logger().log(LogLevel::kInfo, handler_file, __LINE__, "Stopped refreshing the watchdog!");
            return;
        }
        if (m_log_refreshes) {
            phm_logger().log(LogLevel::kDebug, handler_file, __LINE__, "Watchdog is refreshing...");
        }
        try {
            m_watchdog->refresh();
        } catch (const exception::Watchdog_error& error) {
            // The loop does not return here: the set flag skips the sleep below, and the check at
            // the top of the next pass ends it.
            watchdog_reset.store(true);
            phm_logger().log(LogLevel::kFatal, handler_file, __LINE__, error.what());
        }
        if (!watchdog_reset.load()) {
            // Absolute deadline: sleep_until resumes after an interruption.
            std::this_thread::sleep_until(period_start + std::chrono::milliseconds(m_interval));
        }
        // Taken after waking, so a late wake-up moves the next deadline instead of causing a burst
        // of refreshes.
        period_start = Clock::now();
        // Reads and clears in one step, so a beat arriving at the same moment is not lost; several
        // beats within one interval count as one.
        if (heartbeat.exchange(false)) {
            missed = 0;
            continue;
        }
        ++missed;
        // With an allowance of 2, two silent intervals in a row pass and the third stops the
        // refreshing.
        if (missed <= allowance) {
            continue;
        }
        watchdog_reset.store(true);
        phm_logger().log(LogLevel::kError, handler_file, __LINE__, "No heartbeat, stopping watchdog refresh.");
    }
}

std::uint8_t heartbeat_allowance(std::uint64_t cycle_length_ms, std::uint64_t interval_ms)
{
    // A cycle of 1000 ms over 300 ms gives 3, so 4 misses are allowed; a zero interval avoids the
    // division and allows 1.
    const std::uint64_t ratio = interval_ms == 0 ? 0 : cycle_length_ms / interval_ms;
    return ratio >= 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(ratio + 1);
}

} // namespace ara::phm::watchdog
