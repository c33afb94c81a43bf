#pragma once

// Clocks under the time bases. Callers that need the flags read them after
// get_time(), which refreshes them. Providers take no locks: one provider
// belongs to the one time base that owns it.

#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace ara::log {
class Logger;
}

namespace oz::tsyn::common {
class Sys_Call_Wrapper;
}

namespace oz::time::tsp {

class Time_Synchronization_Provider {
public:
    virtual ~Time_Synchronization_Provider() = default;
    virtual std::chrono::nanoseconds get_time() = 0;
    virtual bool is_synchronized() = 0;
    virtual bool is_timed_out() = 0;
};

// The real-time clock, always synchronised.
class TSP_Impl_Local_OS_Time : public Time_Synchronization_Provider {
public:
    explicit TSP_Impl_Local_OS_Time(ara::log::Logger& nots_logger) : m_nots_logger(nots_logger) {}
    std::chrono::nanoseconds get_time() override;
    bool is_synchronized() override { return true; }
    bool is_timed_out() override { return false; }

private:
    ara::log::Logger& m_nots_logger;
};

// The PTP hardware clock of the first "ptp" entry of the clock's sysfs
// folder; without one, CLOCK_MONOTONIC, never synchronised. All system calls
// go through the process-wide Sys_Call_Wrapper.
class TSP_Impl_TELM1_Synch_Slave : public Time_Synchronization_Provider {
public:
    static constexpr const char* sysfs_directory = "/sys/devices/platform/soc/7fdd9000.clock_telm1/ptp";

    TSP_Impl_TELM1_Synch_Slave();
    ~TSP_Impl_TELM1_Synch_Slave() override;
    TSP_Impl_TELM1_Synch_Slave(const TSP_Impl_TELM1_Synch_Slave&) = delete;
    TSP_Impl_TELM1_Synch_Slave& operator=(const TSP_Impl_TELM1_Synch_Slave&) = delete;

    std::chrono::nanoseconds get_time() override;
    bool is_synchronized() override { return m_synchronized.load(std::memory_order_relaxed); }
    bool is_timed_out() override { return m_timed_out.load(std::memory_order_relaxed); }

    std::string find_device();
    int open_device(const std::string& path);
    void open_ptp(const std::string& path);
    void open_clock();
    int read_time(timespec* time);
    void set_status_flags(const int& error);
    clockid_t clock_id() const { return m_clock_id; }

private:
    // Every reading writes them, and the application may read its time base
    // on several threads at once: each flag on its own, no order between them.
    std::atomic<bool> m_synchronized{false};
    std::atomic<bool> m_timed_out{true};
    ara::log::Logger& m_logger;
    ara::log::Logger& m_nots_logger;
    clockid_t m_clock_id = -1;
    int m_fd = -1;
    std::shared_ptr<oz::tsyn::common::Sys_Call_Wrapper> m_wrapper;
};

} // namespace oz::time::tsp
