#pragma once

// A first-in, first-out queue for handing work from any thread to a
// consumer thread. `pop` waits once: a wake-up without an element (stop, or
// a spurious one) returns an empty element, and the consumer decides whether
// to ask again. After `stop` every `pop` returns an empty element at once.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace oz::dm::foundation {

template <typename T>
class Protected_queue {
public:
    void push(T element)
    {
        std::lock_guard lock(mutex);
        fifo.push_back(std::move(element));
        condition.notify_one();
    }

    T pop()
    {
        std::unique_lock lock(mutex);
        if (stopped) {
            return T{};
        }
        if (fifo.empty()) {
            condition.wait(lock);
        }
        if (fifo.empty()) {
            return T{};
        }
        T element = std::move(fifo.front());
        fifo.pop_front();
        return element;
    }

    void stop()
    {
        std::lock_guard lock(mutex);
        stopped = true;
        condition.notify_all();
    }

    // Once true, no element is ever handed out again: a consumer may end.
    bool is_stopped()
    {
        std::lock_guard lock(mutex);
        return stopped;
    }

private:
    bool stopped = false;
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<T> fifo;
};

} // namespace oz::dm::foundation
