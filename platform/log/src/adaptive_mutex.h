#pragma once

#include <pthread.h>

namespace oz::plk::log {

// A mutex whose waiter spins a little before it sleeps. A line holds the
// manager's lock for a few microseconds; three threads of one request taking
// it in turn would otherwise put each other to sleep and wake each other
// again, and a wake-up costs more than the line itself.
class Adaptive_mutex {
public:
    Adaptive_mutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~Adaptive_mutex() { pthread_mutex_destroy(&m_mutex); }
    Adaptive_mutex(const Adaptive_mutex&) = delete;
    Adaptive_mutex& operator=(const Adaptive_mutex&) = delete;
    void lock() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

} // namespace oz::plk::log
