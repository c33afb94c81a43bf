#pragma once

// Starts one program and reaps it on a waiter thread of its own.
//
// A pid is signalled only while its child is known not to be reaped: the
// waiter first waits without reaping (WNOWAIT), then reaps under the same
// mutex that every signal takes, so no signal can reach a pid that the
// system has already handed to another process.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oz::plk::launcher {

class System_call_api_interface;

class Process_factory_interface {
public:
    virtual ~Process_factory_interface() = default;
    // The child's pid, or -1 when it could not be forked. Once per factory.
    virtual pid_t create_process(const std::string& path, std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment) = 0;
    // From a successful fork until the waiter has reaped the child.
    virtual bool is_running() const = 0;
    // Sends `signal` unless the child was reaped; true when it was sent.
    virtual bool signal(int signal) = 0;
    // True once the child is reaped, waiting at most `timeout`.
    virtual bool wait_for_exit(std::chrono::milliseconds timeout) = 0;
};

class Process_factory : public Process_factory_interface {
public:
    explicit Process_factory(System_call_api_interface* system_call) : m_system_call(system_call) {}
    // Joins the waiter: blocks until the child is reaped.
    ~Process_factory() override;
    Process_factory(const Process_factory&) = delete;
    Process_factory& operator=(const Process_factory&) = delete;

    pid_t create_process(const std::string& path, std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) override;
    bool is_running() const override { return m_running.load(); }
    bool signal(int signal) override;
    bool wait_for_exit(std::chrono::milliseconds timeout) override;

private:
    static void wait_for_child(void* factory);

    System_call_api_interface* m_system_call;
    pid_t m_process_id = -1;
    std::atomic<bool> m_running{false};
    std::unique_ptr<std::thread> m_waiter;
    int m_wait_status = -1;
    std::mutex m_mutex;
    std::condition_variable m_reaped_changed;
    bool m_reaped = false;
};

} // namespace oz::plk::launcher
