#pragma once

// What a thread has of the child containers (wexa/container.h), and so
// whether a change it makes may wait for room in a list's queue of calls.
// Kept apart from the container so that the commit of an object can count
// its commit lock without the container's header.
//
// A thread counts the locks it holds that the containers' calls may take
// (the locks of lists, the commit locks of objects) and the container calls
// it is making. A thread with either never waits for another thread's
// calls: they may need that lock, or wait for the calls this thread is
// making. The calls of the changes it makes while it holds such a lock are
// its own to make (detail/child_calls.h): it makes them, waiting for its
// turn if need be, as it lets go of the last of those locks.

namespace wexa::detail {

// Counts a lock of ours as held by this thread; made on the thread that
// takes it, once it holds it (or is about to).
void CountHeldLock() noexcept;
// Counts it as let go; made on the same thread, once the lock itself is
// let go. When this thread then holds none and makes no container's calls,
// it makes the calls it owes, waiting for its turn where another thread
// holds it.
void UncountHeldLock() noexcept;

// Whether this thread holds none of those locks and makes no container's
// calls.
bool MayWaitForContainerCalls() noexcept;

// Counts a lock of ours other than a list's, held while a container's
// calls may run on another thread and wait for it (an object's commit
// lock: a list callback may commit that object), as held for the
// containers while it lives: a change made under it never waits for room.
// Made on the thread that takes the lock before it takes it, and let go
// after the lock is released, so that the calls owed are made with it let
// go.
class HeldLockScope {
public:
    HeldLockScope() noexcept { CountHeldLock(); }
    ~HeldLockScope() { UncountHeldLock(); }
    HeldLockScope(const HeldLockScope&) = delete;
    HeldLockScope& operator=(const HeldLockScope&) = delete;
};

} // namespace wexa::detail
