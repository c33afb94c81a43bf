#ifndef SFW_UTIL_SYNC_RWLOCK_H
#define SFW_UTIL_SYNC_RWLOCK_H

// A writer-preferring read/write lock with explicit wait queues: once a
// writer waits, new readers queue behind it; writers are served one at a time
// in arrival order; readers that queued meanwhile are released together when
// the last writer leaves. Every waiter waits on its own event, on its stack.
// Not recursive and keeps no owners: see RecursiveRWLock for that.

#include "sfw/util/IUncopyable.h"

#include <Poco/Event.h>
#include <Poco/Mutex.h>

#include <cstdint>
#include <deque>

namespace Wexa {
namespace Util {

class RWLock : public IUncopyable {
public:
    RWLock();
    ~RWLock() override;

    void readLock();
    void readUnlock();
    void writeLock();
    void writeUnlock();

private:
    using WaitQueue = std::deque<Poco::Event*>;

    void handToWriter();
    void releaseReaders();

    Poco::Mutex _mutex;
    uint32_t _readers;
    uint32_t _writers;
    WaitQueue _read_queue;
    WaitQueue _write_queue;
};

}  // namespace Util
}  // namespace Wexa

#endif
