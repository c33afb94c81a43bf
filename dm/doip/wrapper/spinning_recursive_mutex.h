#pragma once

// The core's lock: recursive, as a callout may enter the core again on its
// own thread, and its waiter spins a little before it sleeps. The server,
// transmit and worker threads take it in turn for a few microseconds each;
// with a plain mutex, a thread that finds it taken goes to sleep and has to
// be woken by the holder's unlock, and that sleep and wake-up cost more than
// the hold itself.

#include <pthread.h>

#include <atomic>
#include <thread>

namespace oz::dm::doip::wrapper {

class Spinning_recursive_mutex {
public:
    Spinning_recursive_mutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~Spinning_recursive_mutex() { pthread_mutex_destroy(&m_mutex); }
    Spinning_recursive_mutex(const Spinning_recursive_mutex&) = delete;
    Spinning_recursive_mutex& operator=(const Spinning_recursive_mutex&) = delete;

    void lock()
    {
        const std::thread::id self = std::this_thread::get_id();
        // Only this thread ever stores its own id: seeing it means this
        // thread holds the lock already.
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        pthread_mutex_lock(&m_mutex);
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    void unlock()
    {
        if (--m_depth > 0) {
            return;
        }
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        pthread_mutex_unlock(&m_mutex);
    }

private:
    pthread_mutex_t m_mutex;
    std::atomic<std::thread::id> m_owner{};
    unsigned m_depth = 0; // the owner's
};

} // namespace oz::dm::doip::wrapper
