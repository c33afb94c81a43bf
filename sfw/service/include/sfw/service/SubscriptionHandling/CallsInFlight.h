#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_CALLSINFLIGHT_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_CALLSINFLIGHT_H

// The calls under way inside an object that may be disconnected while they
// run, by their threads. A disconnection (awaitOthers) waits for the calls
// of other threads. It never waits for those of its own thread, which
// cannot end before it returns, nor for those of a thread whose own
// disconnection (of this object or another one) may wait for this thread:
// two threads that each disconnect from inside a call of their own would
// otherwise wait for each other for good. So when awaitOthers returns,
// every call still under way runs on this thread or on a thread that waits
// in a disconnection too, and it goes on once that thread's disconnection
// has returned.
//
// A call is admitted (enter) and what its admission depends on is changed
// (locked) under one mutex, shared by every CallsInFlight of the process so
// that a wait can see what the others wait for: a call is either counted
// before a disconnection looks, or refused. That mutex nests nothing and is
// never held while a call runs.

#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace Wexa {
namespace Service {
namespace Detail {

class CallsInFlight {
public:
    CallsInFlight() = default;
    CallsInFlight(const CallsInFlight&) = delete;
    CallsInFlight& operator=(const CallsInFlight&) = delete;

    // Counts a call of this thread when `admit()`, run under the mutex,
    // answers a tag (what the call works on); null refuses it. The call
    // ends with leave(tag) on the same thread.
    template <class Admit>
    const void* enter(Admit&& admit)
    {
        std::lock_guard<std::mutex> lock(mutex());
        const void* tag = admit();
        if (tag != nullptr) {
            m_calls.emplace(std::this_thread::get_id(), reinterpret_cast<std::uintptr_t>(tag));
        }
        return tag;
    }
    void leave(const void* tag);

    // Runs `change` under the mutex, against the admissions.
    template <class Change>
    void locked(Change&& change)
    {
        std::lock_guard<std::mutex> lock(mutex());
        change();
    }

    void awaitOthers();
    // Waits until `thread` has no call under way here; not from that thread.
    void awaitThread(std::thread::id thread);
    bool onThisThread() const;

private:
    static std::mutex& mutex();
    bool hasCallOf(std::thread::id thread) const;
    bool mayWaitFor(std::thread::id waiter, std::thread::id thread, std::set<std::thread::id>& seen) const;

    std::multiset<std::pair<std::thread::id, std::uintptr_t>> m_calls;  // under mutex()
};

}  // namespace Detail
}  // namespace Service
}  // namespace Wexa

#endif
