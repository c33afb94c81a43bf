#pragma once

// Counts the callbacks running inside an object so that it shuts down only
// once none is inside, and refuses new ones from the moment shutdown begins.
// The wait for running callbacks is bounded: a callback that never returns
// cannot hold the shutting-down thread for ever (it is logged instead). A
// shutdown from inside a callback does not wait for the callbacks of its own
// thread, which cannot end before it returns, nor for those of a thread that
// is shutting the object down as well (each would wait for the other).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

namespace Wexa::Client {

class MultiThreadingObject {
public:
    // How long shutdown() waits for running activities.
    static constexpr std::chrono::milliseconds shutdownWait{5000};

    MultiThreadingObject() = default;
    virtual ~MultiThreadingObject() = default;
    MultiThreadingObject(const MultiThreadingObject&) = delete;
    MultiThreadingObject& operator=(const MultiThreadingObject&) = delete;

    // Accepts activities again.
    virtual void startup();
    // Refuses new activities at once, then waits (bounded) for the running ones.
    virtual void shutdown();
    bool Disposing() const;
    uint32_t activityCount() const;

    // A scoped activity: tryEnter() counts one when the object is not
    // disposing; the destructor ends it on every path out of the callback.
    class MultiThreadingObjectLockGuard {
    public:
        explicit MultiThreadingObjectLockGuard(MultiThreadingObject* base) : _base(base) {}
        ~MultiThreadingObjectLockGuard();
        MultiThreadingObjectLockGuard(const MultiThreadingObjectLockGuard&) = delete;
        MultiThreadingObjectLockGuard& operator=(const MultiThreadingObjectLockGuard&) = delete;
        bool tryEnter();

    private:
        MultiThreadingObject* _base;
        bool _incremented = false;
        std::mutex _mutex;
    };

private:
    bool incrementActivityCounterInternal();
    void decrementActivityCounterInternal();

    std::multiset<std::thread::id> _activities;  // one entry per running activity
    std::multiset<std::thread::id> _shuttingDown;  // threads inside shutdown()
    mutable std::mutex _mutexActivityCounter;
    std::condition_variable _activityEnded;
    bool _disposing = false;
};

} // namespace Wexa::Client
