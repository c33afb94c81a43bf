#pragma once

// Which members (resources, resolvers) look-ups are running in, by the
// threads that run them, so that a member's removal can wait for the
// look-ups of other threads while its owner's mutex stays free for them. The
// owner's mutex guards every mark; look-ups call the member without it.

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace Wexa {
namespace Data {

template <typename Member>
class UseMarks {
public:
    // One look-up in `member`: made with the owner's mutex held, ended (also
    // when the member throws) with it taken again.
    class Mark {
    public:
        Mark(UseMarks& marks, std::mutex& mutex, const Member* member)
            : m_marks(marks), m_mutex(mutex), m_entry(marks.m_marks.emplace(member, std::this_thread::get_id()))
        {
        }
        ~Mark()
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_marks.m_marks.erase(m_entry);
            }
            m_marks.m_released.notify_all();
        }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;

    private:
        UseMarks& m_marks;
        std::mutex& m_mutex;
        typename std::multimap<const Member*, std::thread::id>::iterator m_entry;
    };

    // With the owner's mutex held in `lock`: returns once no other thread
    // runs a look-up in `member`. A look-up on this thread that removes its
    // own member goes on.
    void waitUntilUnusedElsewhere(std::unique_lock<std::mutex>& lock, const Member* member)
    {
        // Ends when the other threads' look-ups in the member return: they
        // run without the owner's mutex, which the wait lets go, and take only
        // the member's own locks, which come after whatever the remover holds.
        m_released.wait(lock, [&] { return !usedElsewhere(member); });
    }

private:
    bool usedElsewhere(const Member* member) const
    {
        const auto range = m_marks.equal_range(member);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second != std::this_thread::get_id()) {
                return true;
            }
        }
        return false;
    }

    std::multimap<const Member*, std::thread::id> m_marks;
    std::condition_variable m_released; // a mark went
};

} // namespace Data
} // namespace Wexa
