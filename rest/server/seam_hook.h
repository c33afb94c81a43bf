#pragma once

// The hook of one seam of the library for its tests, which hold a thread at
// a step there to make another one meet it. Not part of the library's
// interface: no program sets one, and a step then costs one load. Each is
// made once and never destroyed, so a step on a thread that goes on while
// exit() runs still finds it.

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace ara::rest::detail {

template <typename... Args>
class SeamHook {
public:
    void Set(std::function<void(Args...)> hook)
    {
        std::lock_guard lock(m_lock);
        m_hook = std::move(hook);
        m_set.store(static_cast<bool>(m_hook));
    }

    // Calls the hook, if one is set, with no lock held.
    void Pass(Args... args)
    {
        if (!m_set.load()) {
            return;
        }
        std::function<void(Args...)> hook;
        {
            std::lock_guard lock(m_lock);
            hook = m_hook;
        }
        if (hook) {
            hook(args...);
        }
    }

private:
    std::mutex m_lock;
    std::function<void(Args...)> m_hook;
    std::atomic<bool> m_set{false};
};

} // namespace ara::rest::detail
