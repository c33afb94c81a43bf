#include "sfw/util/Sync/RecursiveRWLock.h"

#include "LogLine.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Util {

namespace {

void logNonOwner(unsigned long tid)
{
    sfw_util::logLine(Poco::Message::PRIO_ERROR, __FILE__, __LINE__,
                      "RecursiveRWLock was tried to be unlocked from non-owning thread " + std::to_string(tid));
}

}  // namespace

RecursiveRWLock::RecursiveRWLock() : _isWriteLocked(false), _writeLockOwnerTID(), _lockCount(0) {}

RecursiveRWLock::~RecursiveRWLock() = default;

unsigned long RecursiveRWLock::currentId()
{
    return static_cast<unsigned long>(Poco::Thread::currentTid());
}

void RecursiveRWLock::readLock()
{
    const Poco::Thread::TID self = Poco::Thread::currentTid();
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        if (_isWriteLocked && _writeLockOwnerTID == self) {
            return;  // the writer's reads are exclusive already
        }
        auto it = _readLockCounts.find(currentId());
        if (it != _readLockCounts.end()) {
            ++it->second;
            return;
        }
    }
    _lock.readLock();
    Poco::Mutex::ScopedLock lock(_mutex);
    _readLockCounts[currentId()] = 1;
}

void RecursiveRWLock::readUnlock()
{
    const Poco::Thread::TID self = Poco::Thread::currentTid();
    bool release = false;
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        if (_isWriteLocked) {
            if (_writeLockOwnerTID != self) {
                logNonOwner(currentId());
            }
            return;
        }
        auto it = _readLockCounts.find(currentId());
        if (it == _readLockCounts.end()) {
            return;  // holds no read lock: nothing to release
        }
        if (--it->second == 0) {
            _readLockCounts.erase(it);
            release = true;
        }
    }
    if (release) {
        _lock.readUnlock();
    }
}

void RecursiveRWLock::writeLock()
{
    const Poco::Thread::TID self = Poco::Thread::currentTid();
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        if (_isWriteLocked && _writeLockOwnerTID == self) {
            ++_lockCount;
            return;
        }
        if (_readLockCounts.count(currentId()) != 0) {
            sfw_util::logLine(Poco::Message::PRIO_ERROR, __FILE__, __LINE__, "Can not upgrade RW locks");
            throw Poco::IllegalStateException("Can not upgrade RW locks");
        }
    }
    _lock.writeLock();
    Poco::Mutex::ScopedLock lock(_mutex);
    _isWriteLocked = true;
    _writeLockOwnerTID = self;
    _lockCount = 1;
}

void RecursiveRWLock::writeUnlock()
{
    const Poco::Thread::TID self = Poco::Thread::currentTid();
    bool release = false;
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        if (!_isWriteLocked) {
            sfw_util::logLine(Poco::Message::PRIO_WARNING, __FILE__, __LINE__,
                              "writeUnlock called but no write lock is set");
            return;
        }
        if (_writeLockOwnerTID != self) {
            logNonOwner(currentId());
            return;
        }
        if (--_lockCount == 0) {
            _isWriteLocked = false;
            release = true;
        }
    }
    if (release) {
        _lock.writeUnlock();
    }
}

}  // namespace Util
}  // namespace Wexa
