#include "sfw/service/SubscriptionHandling/CallsInFlight.h"

#include <algorithm>
#include <condition_variable>
#include <map>

namespace Wexa {
namespace Service {
namespace Detail {

namespace {

// Never destroyed: a disconnection may still run while the process exits.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // The threads in awaitOthers and what each waits in.
    std::map<std::thread::id, const CallsInFlight*> waiting;
};

Shared& shared()
{
    static Shared* const instance = new Shared;
    return *instance;
}

}  // namespace

std::mutex& CallsInFlight::mutex()
{
    return shared().mutex;
}

void CallsInFlight::leave(const void* tag)
{
    {
        std::lock_guard<std::mutex> lock(mutex());
        const auto it = m_calls.find({std::this_thread::get_id(), reinterpret_cast<std::uintptr_t>(tag)});
        if (it != m_calls.end()) {
            m_calls.erase(it);
        }
    }
    shared().changed.notify_all();
}

bool CallsInFlight::hasCallOf(std::thread::id thread) const
{
    const auto first = m_calls.lower_bound({thread, 0});
    return first != m_calls.end() && first->first == thread;
}

// Whether `thread` waits in a disconnection that counts a call of `waiter`,
// or of a thread that (so again) may wait for `waiter`. Under mutex().
bool CallsInFlight::mayWaitFor(std::thread::id waiter, std::thread::id thread, std::set<std::thread::id>& seen) const
{
    const auto& waiting = shared().waiting;
    const auto in = waiting.find(thread);
    if (in == waiting.end() || !seen.insert(thread).second) {
        return false;
    }
    for (const auto& call : in->second->m_calls) {
        if (call.first == thread) {
            continue;
        }
        if (call.first == waiter || mayWaitFor(waiter, call.first, seen)) {
            return true;
        }
    }
    return false;
}

void CallsInFlight::awaitOthers()
{
    Shared& state = shared();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(state.mutex);
    state.waiting[self] = this;
    // A waiter that waits for a call of this thread may stop waiting now.
    state.changed.notify_all();
    // Ends when the calls of the other threads return, but for those of
    // threads that wait for this one: their owner holds none of its locks
    // while they run.
    state.changed.wait(lock, [&] {
        return std::all_of(m_calls.begin(), m_calls.end(), [&](const auto& call) {
            std::set<std::thread::id> seen;
            return call.first == self || mayWaitFor(self, call.first, seen);
        });
    });
    state.waiting.erase(self);
}

void CallsInFlight::awaitThread(std::thread::id thread)
{
    std::unique_lock<std::mutex> lock(mutex());
    // Ends when that thread's calls return (it went on past what handed
    // this wait over).
    shared().changed.wait(lock, [&] { return !hasCallOf(thread); });
}

bool CallsInFlight::onThisThread() const
{
    std::lock_guard<std::mutex> lock(mutex());
    return hasCallOf(std::this_thread::get_id());
}

}  // namespace Detail
}  // namespace Service
}  // namespace Wexa
