#include "sfw/util/Sync/RWLock.h"

#include <Poco/Bugcheck.h>
#include <Poco/ScopedUnlock.h>

namespace Wexa {
namespace Util {

namespace {

// A broken invariant comes only from unbalanced use of the plain lock.
void invariant(bool holds, const char* what, int line)
{
    if (!holds) {
        Poco::Bugcheck::bugcheck(what, __FILE__, line);
    }
}

}  // namespace

RWLock::RWLock() : _readers(0), _writers(0) {}

RWLock::~RWLock() = default;

void RWLock::readLock()
{
    Poco::Mutex::ScopedLock lock(_mutex);
    if (_writers > 0 || !_write_queue.empty()) {
        Poco::Event granted(Poco::Event::EVENT_AUTORESET);
        _read_queue.push_back(&granted);
        {
            Poco::ScopedUnlock<Poco::Mutex> unlock(_mutex);
            // Ends when the last writer ahead lets go and releases the
            // queued readers; the lock orders of the callers keep a holder
            // from waiting for this thread.
            granted.wait();
        }
        // The waker counted us in _readers already.
        invariant(_writers == 0, "woken reader finds no writer", __LINE__);
        return;
    }
    ++_readers;
}

void RWLock::writeLock()
{
    Poco::Mutex::ScopedLock lock(_mutex);
    if (_readers > 0 || _writers > 0) {
        Poco::Event granted(Poco::Event::EVENT_AUTORESET);
        _write_queue.push_back(&granted);
        {
            Poco::ScopedUnlock<Poco::Mutex> unlock(_mutex);
            // Ends when the holders ahead let go and the last of them hands
            // the lock over; the queue holds one entry per waiting thread.
            granted.wait();
        }
        // The waker set _writers for us already.
        invariant(_readers == 0 && _writers == 1, "woken writer holds the lock alone", __LINE__);
        return;
    }
    ++_writers;
}

void RWLock::readUnlock()
{
    Poco::Mutex::ScopedLock lock(_mutex);
    --_readers;
    if (_readers == 0 && !_write_queue.empty()) {
        handToWriter();
    }
}

void RWLock::writeUnlock()
{
    Poco::Mutex::ScopedLock lock(_mutex);
    --_writers;
    if (!_write_queue.empty()) {
        handToWriter();
    } else if (!_read_queue.empty()) {
        releaseReaders();
    }
}

void RWLock::handToWriter()
{
    invariant(_readers == 0 && _writers == 0, "hand-over from a free lock", __LINE__);
    Poco::Event* next = _write_queue.front();
    _write_queue.pop_front();
    _writers = 1;
    next->set();
}

void RWLock::releaseReaders()
{
    invariant(_writers == 0, "readers released without a writer", __LINE__);
    for (Poco::Event* reader : _read_queue) {
        ++_readers;
        reader->set();
    }
    _read_queue.clear();
}

}  // namespace Util
}  // namespace Wexa
