#include "main_loop.h"

#include <pthread.h>
#include <sched.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ara/phm/errno_helpers.h"
#include "ara/phm/phm_logger.h"
#include "oz/plk/startup/startup.h"

namespace ara::phm {

namespace {
constexpr const char* this_file = "main_loop";

// Written before the signal can find them (the count is published after
// the path), read only by the handler, which may run on any thread.
struct Removed_at_end {
    static constexpr std::size_t capacity = 4;
    char paths[capacity][sizeof(sockaddr_un::sun_path)]{};
    std::atomic<std::size_t> count{0};
};
Removed_at_end removed_at_end;

extern "C" void end_at_once(int)
{
    const std::size_t count = removed_at_end.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        ::unlink(removed_at_end.paths[i]);
    }
    ::_exit(0);
}

} // namespace

void remove_at_signal_end(const std::string& path)
{
    const std::size_t index = removed_at_end.count.load(std::memory_order_relaxed);
    if (index == Removed_at_end::capacity || path.size() >= sizeof(removed_at_end.paths[index])) {
        throw std::length_error("Cannot remove '" + path + "' at the end");
    }
    std::memcpy(removed_at_end.paths[index], path.c_str(), path.size() + 1);
    removed_at_end.count.store(index + 1, std::memory_order_release);
}

void install_signal_dispositions()
{
    struct sigaction terminate{};
    terminate.sa_handler = end_at_once;
    sigemptyset(&terminate.sa_mask);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGTERM, &terminate, nullptr) == -1 || ::sigaction(SIGINT, &terminate, nullptr) == -1 ||
        ::sigaction(SIGPIPE, &ignore, nullptr) == -1) {
        throw std::system_error(errno, std::system_category());
    }
}

namespace {

// `name` starts the success line ("Watchdog"), `lower` the failure line.
void set_priority(std::thread& thread, int policy, const char* name, const char* lower)
{
    const int priority = ::sched_get_priority_max(policy);
    sched_param parameters{};
    parameters.sched_priority = priority;
    const int result = ::pthread_setschedparam(thread.native_handle(), policy, &parameters);
    if (result == 0) {
        phm_logger().log(LogLevel::kDebug, this_file, __LINE__, name, " thread priority set to: ", priority);
    } else {
        // Without the right to real-time scheduling the daemon still works.
        phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "Failed to set ", lower, " thread priority to: ",
                         priority, "! ", errno_to_string(result));
    }
}

void supervision_loop(Health_manager_interface& manager, const std::vector<std::function<void()>>& tasks,
                      const std::function<bool()>& stop, std::chrono::milliseconds cycle, std::atomic<bool>& heartbeat)
{
    while (!stop()) {
        const auto start = std::chrono::steady_clock::now();
        phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Starting cycle");
        manager.run_cycle(tasks);
        phm_logger().log(LogLevel::kDebug, this_file, __LINE__, "Cycle ended");
        std::this_thread::sleep_until(start + cycle);
        heartbeat.store(true);
    }
}

// True once connected; false when the connection timed out (the watchdog
// is then told to reset) or healthd stops.
bool connect(Health_manager_interface& manager, std::atomic<bool>& watchdog_reset, std::uint64_t timeout_ms,
             const Execution_manager_factory& factory, const std::function<bool()>& stop)
{
    const auto start = std::chrono::steady_clock::now();
    phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "Attempting to connect to EM.");
    while (!stop()) {
        try {
            manager.set_execution_manager(factory());
            phm_logger().log(LogLevel::kInfo, this_file, __LINE__, "Connected to EM.");
            return true;
        } catch (const std::system_error&) {
            phm_logger().log(LogLevel::kVerbose, this_file, __LINE__, "Failed to connect to EM. Sleeping for 10ms.");
        } catch (const std::exception& error) {
            // A configuration fault of the client will not mend itself by
            // retrying; it is treated like the time-out.
            phm_logger().log(LogLevel::kError, this_file, __LINE__, "Failed to connect to EM: ", error.what());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (static_cast<std::uint64_t>(elapsed) >= timeout_ms) {
            break;
        }
    }
    if (stop()) {
        return false;
    }
    phm_logger().log(LogLevel::kError, this_file, __LINE__,
                     "EM connection timed out, PHM not functional. Initiating restart with watchdog.");
    watchdog_reset.store(true);
    return false;
}

// Connects, and connects again whenever the supervision dropped a lost
// connection (execmand restarted or dropped healthd), each time within the
// same time-out as at start. Ends with a reset already under way, so that
// it never outlives the watchdog thread unjoined.
void connection_loop(Health_manager_interface& manager, std::atomic<bool>& watchdog_reset, std::uint64_t timeout_ms,
                     const Execution_manager_factory& factory, const std::function<bool()>& stop)
{
    while (connect(manager, watchdog_reset, timeout_ms, factory, stop)) {
        while (manager.has_execution_manager()) {
            if (stop() || watchdog_reset.load()) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (stop() || watchdog_reset.load()) {
            return;
        }
    }
}

} // namespace

void run_health_manager_main_loop(Health_manager_interface& manager, const std::vector<std::function<void()>>& tasks,
                                  const std::function<bool()>& stop, std::uint64_t cycle_length_ms,
                                  std::atomic<bool>& watchdog_reset,
                                  std::unique_ptr<watchdog::Watchdog_handler> watchdog_handler,
                                  std::uint64_t connection_timeout_ms, Execution_manager_factory factory,
                                  bool install_signals)
{
    if (install_signals) {
        install_signal_dispositions();
    }
    if (!factory) {
        // The process states are read on the supervision thread: the rest of
        // a notification whose start arrived is awaited for a tenth of the
        // cycle at most, not the client's second, so a stalled execution
        // manager cannot hold the heartbeat (the connection is dropped and
        // made again instead).
        const int rest_of_frame_ms = static_cast<int>(std::clamp<std::uint64_t>(cycle_length_ms / 10, 1, 1000));
        factory = [rest_of_frame_ms] {
            return std::make_unique<exec::Execution_manager_proxy>(
                std::make_unique<exec::Process_state_notify>(rest_of_frame_ms), nullptr);
        };
    }
    std::atomic<bool> heartbeat{false};
    const std::uint8_t allowance = watchdog::heartbeat_allowance(cycle_length_ms, watchdog_handler->get_interval());
    std::thread watchdog_thread([&] { watchdog_handler->run(watchdog_reset, heartbeat, allowance); });
    set_priority(watchdog_thread, SCHED_FIFO, "Watchdog", "watchdog");
    // The stop predicate is asked on the supervision thread only; the
    // connection loop learns of the stop from this flag.
    std::atomic<bool> supervision_ended{false};
    std::thread supervision_thread([&] {
        supervision_loop(manager, tasks, stop, std::chrono::milliseconds(cycle_length_ms), heartbeat);
        supervision_ended.store(true);
    });
    set_priority(supervision_thread, SCHED_RR, "Supervision", "supervision");
    oz::plk::startup::report_ready();
    std::thread connection_thread;
    if (!manager.has_execution_manager()) {
        connection_thread =
            std::thread([&] {
                connection_loop(manager, watchdog_reset, connection_timeout_ms, factory,
                                [&] { return supervision_ended.load(); });
            });
    }
    // Joined in the order they can end: the connection loop (timed out, a
    // reset under way, or told to stop), the watchdog (stopped for a
    // reset), the supervision (only when told to stop, never in the
    // daemon). SIGTERM ends the process with _exit wherever this waits, and
    // a thread that had ended with nobody waiting for it yet would count as
    // leaked.
    if (connection_thread.joinable()) {
        connection_thread.join();
    }
    watchdog_thread.join();
    supervision_thread.join();
}

} // namespace ara::phm
