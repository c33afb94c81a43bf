#ifndef SFW_UTIL_SYNC_RECURSIVERWLOCK_H
#define SFW_UTIL_SYNC_RECURSIVERWLOCK_H

// RWLock with per-thread bookkeeping: read inside read, write inside write
// and read inside write nest on one thread; write inside read (an upgrade)
// is refused, since the thread would wait for the lock it blocks itself.
// Lock and unlock must happen on the same thread. Unlocks by the wrong
// thread are logged and ignored.

#include "sfw/util/IUncopyable.h"
#include "sfw/util/Sync/RWLock.h"

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include <cstdint>
#include <map>

namespace Wexa {
namespace Util {

class RecursiveRWLock : public IUncopyable {
public:
    RecursiveRWLock();
    ~RecursiveRWLock() override;

    void readLock();
    void readUnlock();
    // Throws Poco::IllegalStateException "Can not upgrade RW locks", after
    // logging it, when the calling thread holds only read locks.
    void writeLock();
    void writeUnlock();

private:
    static unsigned long currentId();

    RWLock _lock;
    bool _isWriteLocked;
    Poco::Thread::TID _writeLockOwnerTID;
    uint32_t _lockCount;
    Poco::Mutex _mutex;  // bookkeeping only; never held while waiting on _lock
    std::map<unsigned long, uint32_t> _readLockCounts;
};

}  // namespace Util

using RecursiveRWLockPtr = Poco::SharedPtr<Util::RecursiveRWLock>;

}  // namespace Wexa

#endif
