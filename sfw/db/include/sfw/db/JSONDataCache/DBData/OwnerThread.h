#ifndef SFW_DB_DBDATA_OWNERTHREAD_H
#define SFW_DB_DBDATA_OWNERTHREAD_H

// The service database takes no locks: one thread owns its tables at a time
// and every other user goes through that thread. Debug builds check this on
// every operation that reads or writes stored rows (searches included, since
// they fill text caches inside the index). The first checked call binds the
// calling thread; `release` hands the tables over, for a caller that has
// already serialised the change of threads (built on the start-up thread,
// served on the worker).

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace Wexa {
namespace DBData {

class OwnerThread {
public:
    OwnerThread() = default;
    // A copied table has no owner yet.
    OwnerThread(const OwnerThread&) noexcept {}
    OwnerThread& operator=(const OwnerThread&) noexcept { return *this; }

    // True on the owning thread; binds the caller when no thread owns yet.
    bool check() const noexcept
    {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id expected{};
        if (m_owner.compare_exchange_strong(expected, self)) {
            return true;
        }
        return expected == self;
    }
    void release() const noexcept { m_owner.store(std::thread::id{}); }

private:
    mutable std::atomic<std::thread::id> m_owner{};
};

}  // namespace DBData
}  // namespace Wexa

namespace Wexa {
namespace DBData {

// Not assert(): it must hold also where NDEBUG is set.
[[noreturn]] inline void ownerThreadViolated(const char* file, int line) noexcept
{
    std::fprintf(stderr, "%s:%d: service database used from a second thread\n", file, line);
    std::abort();
}

}  // namespace DBData
}  // namespace Wexa

#if defined(SFW_DB_OWNER_CHECKS) || !defined(NDEBUG)
#define SFW_DB_ASSERT_OWNER(owner) \
    ((owner).check() ? (void)0 : ::Wexa::DBData::ownerThreadViolated(__FILE__, __LINE__))
#else
#define SFW_DB_ASSERT_OWNER(owner) ((void)0)
#endif

#endif
