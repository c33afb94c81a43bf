#pragma once

// The calls of one observer of the application (a client's or a server's
// errors, a server's states): one at a time and in the order the values
// came, made with no lock of the owner held, so that an observer may call
// back into its owner (read the last error, set another observer, stop a
// client). A value that comes while a call runs on another thread is
// handed to that thread, which makes its call next: the thread that
// reports (an I/O thread, an event thread) never waits for an observer.
// At most `bound` values wait so: an observer that never returns holds no
// more, later ones are dropped.
//
// Set replaces the observer and returns once a call of the one it replaced
// that another thread is making has ended, so what that one captured may go
// as soon as Set returns; from inside an observer call it does not wait for
// that call. An observer must therefore not wait for a thread that replaces
// it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "ara/rest/util/logger.h"

namespace ara::rest::util {

template <typename Value>
class SerialObserver {
public:
    using Observer = std::function<void(Value)>;

    // `name` for the log line of an observer that throws.
    SerialObserver(const Logger& logger, std::string name, std::size_t bound)
        : m_logger(logger), m_name(std::move(name)), m_bound(bound)
    {
    }
    SerialObserver(const SerialObserver&) = delete;
    SerialObserver& operator=(const SerialObserver&) = delete;

    void Set(Observer observer)
    {
        Observer replaced;
        std::unique_lock lock(m_lock);
        replaced = std::exchange(m_observer, std::move(observer));
        const std::uint64_t number = ++m_number;
        // Ends with the call of the replaced observer under way on another
        // thread, which takes what that observer takes (see above).
        m_call_ended.wait(lock, [&] {
            return !m_in_call || m_calling_number >= number || m_calling_thread == std::this_thread::get_id();
        });
        lock.unlock();
        // What the replaced one captured goes here, without the lock.
    }

    bool IsSet() const
    {
        std::lock_guard lock(m_lock);
        return static_cast<bool>(m_observer);
    }

    void Call(Value value)
    {
        {
            std::lock_guard lock(m_lock);
            if (!m_observer) {
                return;
            }
            if (m_running) {
                if (m_pending.size() < m_bound) {
                    m_pending.push_back(std::move(value));
                }
                return;
            }
            m_running = true;
        }
        for (;;) {
            Observer observer;
            {
                std::lock_guard lock(m_lock);
                observer = m_observer;
                m_in_call = true;
                m_calling_number = m_number;
                m_calling_thread = std::this_thread::get_id();
            }
            if (observer) {
                if (m_logger.IsDebugEnabled()) {
                    m_logger.LogDebug() << "Calling " << m_name;
                }
                try {
                    observer(value);
                } catch (const std::exception& e) {
                    m_logger.LogError() << "Error calling " << m_name << ". Reason:" << e.what();
                } catch (...) {
                    m_logger.LogError() << "Error calling " << m_name << ". Reason: unknown";
                }
            }
            // Its copy goes before a replacement waiting for this call returns.
            observer = nullptr;
            std::lock_guard lock(m_lock);
            m_in_call = false;
            m_call_ended.notify_all();
            if (m_pending.empty()) {
                m_running = false;
                return;
            }
            value = std::move(m_pending.front());
            m_pending.pop_front();
        }
    }

private:
    const Logger& m_logger;
    std::string m_name;
    std::size_t m_bound;
    mutable std::mutex m_lock;
    Observer m_observer;
    std::deque<Value> m_pending;
    bool m_running = false;
    // Each observer set gets the next number; the one being called, its
    // number and thread, while m_in_call.
    std::uint64_t m_number = 0;
    bool m_in_call = false;
    std::uint64_t m_calling_number = 0;
    std::thread::id m_calling_thread;
    std::condition_variable m_call_ended;
};

} // namespace ara::rest::util
