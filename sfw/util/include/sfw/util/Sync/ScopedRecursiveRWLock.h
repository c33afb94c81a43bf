/*
 * Holds a RecursiveRWLock for the length of a scope, in a mode fixed at construction. The base
 * class does the locking and tracks whether this guard holds the lock; the derived read and write
 * guards pick the mode and turn a pointer into a reference through checked(). A guard may be
 * unlocked early and locked again, but on the thread that took it, since the lock counts per
 * thread.
 */
#ifndef SFW_UTIL_SYNC_SCOPEDRECURSIVERWLOCK_H
#define SFW_UTIL_SYNC_SCOPEDRECURSIVERWLOCK_H

// Scoped guards over a RecursiveRWLock. The destructor releases what the
// guard holds and never lets an exception out.

#include "sfw/util/Sync/RecursiveRWLock.h"

#include <Poco/Exception.h>

namespace Wexa {
namespace Util {

class ScopedRecursiveRWLock {
public:
    ScopedRecursiveRWLock(RecursiveRWLock& lock, bool write) : _lock(lock), _write(write), _locked(false)
    {
        // If this throws, as for a refused upgrade, the destructor does not run, so nothing is
        // released that was never taken.
        this->lock();
    }

    ~ScopedRecursiveRWLock()
    {
        try {
            unlock();
        } catch (...) {
        }
    }

    ScopedRecursiveRWLock(const ScopedRecursiveRWLock&) = delete;
    ScopedRecursiveRWLock& operator=(const ScopedRecursiveRWLock&) = delete;

    void lock()
    {
        // One guard holds at most one level of the recursive lock; nesting takes a second guard.
        if (_locked) {
            return;
        }
        if (_write) {
            _lock.writeLock();
        } else {
            _lock.readLock();
        }
        // Set only after the lock was taken, so a throwing writeLock() leaves nothing to release.
        _locked = true;
    }

    void unlock()
    {
        if (!_locked) {
            return;
        }
        // Cleared before the release, so the destructor does not release again if the unlock
        // throws.
        _locked = false;
        if (_write) {
            _lock.writeUnlock();
        } else {
            _lock.readUnlock();
        }
    }

protected:
    // A lock is taken also through a const owner: locking is not a change
    // of the guarded data.
    static RecursiveRWLock& checked(const RecursiveRWLockPtr& lock) { return checked(const_cast<RecursiveRWLock*>(lock.get())); }

    // Runs before the base constructor, so a null pointer throws before any lock is touched.
    static RecursiveRWLock& checked(RecursiveRWLock* lock)
    {
        if (lock == nullptr) {
            throw Poco::NullPointerException("ScopedRecursiveRWLock: no lock");
        }
        return *lock;
    }

private:
    // Not owned, even when the guard was built from a shared pointer: the lock must outlive the
    // guard.
    RecursiveRWLock& _lock;
    bool _write;
    bool _locked;
};

class ScopedRecursiveReadLock : public ScopedRecursiveRWLock {
public:
    explicit ScopedRecursiveReadLock(RecursiveRWLock& lock) : ScopedRecursiveRWLock(lock, false) {}
    explicit ScopedRecursiveReadLock(RecursiveRWLock* lock) : ScopedRecursiveRWLock(checked(lock), false) {}
    explicit ScopedRecursiveReadLock(const RecursiveRWLockPtr& lock) : ScopedRecursiveRWLock(checked(lock), false) {}
};

class ScopedRecursiveWriteLock : public ScopedRecursiveRWLock {
public:
    explicit ScopedRecursiveWriteLock(RecursiveRWLock& lock) : ScopedRecursiveRWLock(lock, true) {}
    explicit ScopedRecursiveWriteLock(RecursiveRWLock* lock) : ScopedRecursiveRWLock(checked(lock), true) {}
    explicit ScopedRecursiveWriteLock(const RecursiveRWLockPtr& lock) : ScopedRecursiveRWLock(checked(lock), true) {}
};

}  // namespace Util
}  // namespace Wexa

#endif
