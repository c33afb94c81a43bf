#pragma once

// A named worker thread that calls one function at a fixed period, from the
// start of one call to the start of the next, without catching up missed
// cycles. The period is measured on the steady clock, so setting the wall
// clock changes nothing.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platwatch {

// A thread that logs its creation and deletion under a name.
class NamedThread {
public:
    explicit NamedThread(std::string name, std::thread worker = {});
    ~NamedThread();
    NamedThread(const NamedThread&) = delete;
    NamedThread& operator=(const NamedThread&) = delete;

    void join();
    const std::string& name() const { return m_name; }
    void swap(NamedThread& other) noexcept;

private:
    std::string m_name;
    std::thread m_worker;
};

class CyclicTimer {
public:
    virtual ~CyclicTimer() = default;
    // Only while stopped.
    virtual void timer_start(std::function<void()> function, unsigned int period_ms) = 0;
    // Waits for a call in progress to end; nothing when stopped.
    virtual void timer_stop() = 0;
};

std::shared_ptr<CyclicTimer> make_cyclic_timer(const std::string& name);

} // namespace platwatch
