#pragma once

#include <atomic>
#include <cassert>
#include <thread>

namespace oz::com {

// Guards the objects that are only ever used on the runtime's worker thread
// and therefore carry no lock. Builds without NDEBUG remember the first
// thread that enters a checked entry point and abort when another thread
// enters one later: an unlocked object touched from two threads fails
// rarely and far from the cause, the check fails at once and at the call.
// With NDEBUG it holds nothing and costs nothing.
class Thread_affinity_check {
public:
    void assert_on_owner_thread() const noexcept
    {
#ifndef NDEBUG
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id owner{};
        if (!m_owner.compare_exchange_strong(owner, self, std::memory_order_relaxed)) {
            assert(owner == self && "entered from a thread other than the worker thread that owns it");
        }
#endif
    }

private:
#ifndef NDEBUG
    mutable std::atomic<std::thread::id> m_owner{};
#endif
};

} // namespace oz::com
