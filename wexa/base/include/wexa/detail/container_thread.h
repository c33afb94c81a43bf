#pragma once

// What a thread has of the child containers (wexa/container.h), and so
// whether a change it makes may wait for room in a list's queue of calls.
// Kept apart from the container so that the commit of an object can count
// its commit lock without the container's header.

namespace wexa::detail {

// What this thread has of the child containers: the locks it holds that
// their calls may take (the locks of lists, the commit locks of objects)
// and the container calls it is making. A thread with either never waits
// for another thread's calls: they may need that lock, or wait for the
// calls this thread is making.
struct ContainerThreadState {
    unsigned locks_held = 0;
    unsigned calls_running = 0;
};

inline ContainerThreadState& ThisContainerThread() noexcept
{
    thread_local ContainerThreadState state;
    return state;
}

// Counts a lock of ours other than a list's, held while a container's
// calls may run on another thread and wait for it (an object's commit
// lock: a list callback may commit that object), as held for the
// containers while it lives: a change made under it never waits for room.
// Made and let go on the thread that holds the lock, while it holds it.
class HeldLockScope {
public:
    HeldLockScope() noexcept { ++ThisContainerThread().locks_held; }
    ~HeldLockScope() { --ThisContainerThread().locks_held; }
    HeldLockScope(const HeldLockScope&) = delete;
    HeldLockScope& operator=(const HeldLockScope&) = delete;
};

inline bool MayWaitForContainerCalls() noexcept
{
    const auto& state = ThisContainerThread();
    return state.locks_held == 0 && state.calls_running == 0;
}

} // namespace wexa::detail
