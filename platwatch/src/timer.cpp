/*
 * Runs one function periodically on a worker thread that timer_start creates and timer_stop joins.
 * The worker alternates between the function and a timed wait, which timer_stop cuts short by
 * clearing m_running and notifying m_wakeup. m_control serialises start and stop, while m_mutex
 * covers the flag's clearing and the wait.
 */
#include "timer.h"

#include <chrono>
#include <exception>

#include "log.h"

namespace platwatch {

NamedThread::NamedThread(std::string name, std::thread worker) : m_name(std::move(name)), m_worker(std::move(worker))
{
    log_info() << "Created thread " << m_name;
}

NamedThread::~NamedThread()
{
    join(); // a still running worker would end the process
    log_info() << "Deleted thread " << m_name;
}

void NamedThread::join()
{
    // A thread cannot join itself, so a call from the worker returns at once; so does a second
    // call, since a joined thread is no longer joinable.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) {
        try {
            m_worker.join();
        } catch (const std::exception&) {}
    }
}

void NamedThread::swap(NamedThread& other) noexcept
{
    std::swap(m_name, other.m_name);
    std::swap(m_worker, other.m_worker);
}

namespace {

class CyclicTimerImpl final : public CyclicTimer {
public:
    explicit CyclicTimerImpl(const std::string& name) : m_name(name), m_thread(name) {}

    // Ends the worker while m_wakeup and m_mutex, which are destroyed before m_thread, still
    // exist.
    ~CyclicTimerImpl() override { timer_stop(); }

    void timer_start(std::function<void()> function, unsigned int period_ms) override
    {
        std::lock_guard control(m_control);
        if (m_running.load()) {
            return;
        }
        // A stop made from inside the function leaves its worker unjoined. That worker must end
        // before m_running is true again, or it would carry on beside the new one.
        m_thread.join();
        m_running.store(true);
        NamedThread started(
            m_name, std::thread([this, function = std::move(function), period_ms] { work(function, period_ms); }));
        started.swap(m_thread);
    }

    void timer_stop() override
    {
        std::lock_guard control(m_control);
        {
            std::lock_guard lock(m_mutex);
            if (!m_running.load()) {
                return;
            }
            // Cleared under m_mutex, so the change cannot fall between the worker's test of the
            // flag and its sleep, where the notification would be lost.
            m_running.store(false);
        }
        m_wakeup.notify_all();
        // After the cycle under way: its function's waits all have bounds
        // (the checks' reply deadlines and one-shot finds, the commands'
        // time-outs).
        m_thread.join();
    }

private:
    void work(const std::function<void()>& function, unsigned int period_ms)
    {
        using Clock = std::chrono::steady_clock;
        while (m_running.load()) {
            const auto start = Clock::now();
            try {
                function();
            } catch (const std::exception& error) {
                // The timer keeps its period; the next cycle tries again.
                log_error() << m_name << ": " << error.what();
            } catch (...) {
                log_error() << m_name << ": unknown exception";
            }
            // Counted from the start of the call: with a period of 100 ms, a 30 ms call is
            // followed by a 70 ms wait and a 250 ms call by none.
            const auto deadline = start + std::chrono::milliseconds(period_ms);
            std::unique_lock lock(m_mutex);
            m_wakeup.wait_until(lock, deadline, [this] { return !m_running.load(); });
        }
        log_info() << "Stopped " << m_name;
    }

    const std::string m_name;
    std::mutex m_control; // start and stop from different threads
    NamedThread m_thread;
    std::atomic<bool> m_running{false};
    std::condition_variable m_wakeup;
    std::mutex m_mutex;
};

} // namespace

std::shared_ptr<CyclicTimer> make_cyclic_timer(const std::string& name)
{
    return std::make_shared<CyclicTimerImpl>(name);
}

} // namespace platwatch
