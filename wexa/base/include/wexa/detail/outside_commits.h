#pragma once

// Calls that must not be made while this thread holds an object's commit
// lock. A commit holds its object's commit lock while its veto and its
// callbacks run (transaction.h); a call made there that waits for a lock
// which another thread holds while it waits for that commit lock (the
// server's tree lock, held by a request whose callback commits the object)
// makes both wait for ever. Such a call is kept on this thread and made
// once the outermost commit it is in has let its lock go: by then the
// thread holds no more locks than where the commit was called, so the call
// waits for nothing it did not wait for without the commit.
//
// The calls kept belong to this thread alone and are made before its
// outermost Commit returns, in the order they were kept; a call kept by a
// kept call that commits is made at the end of that commit. What a kept
// call throws is logged, and the commit still answers as it did.

#include <functional>
#include <utility>

namespace ara::log {
class Logger;
}

namespace wexa::detail {

// Whether this thread is inside a commit, holding its object's commit lock.
bool InCommit() noexcept;

// Keeps `call` for the end of this thread's outermost commit; only inside
// one.
void KeepForCommitEnd(std::function<void()> call);

// Makes `call` at once when this thread holds no commit lock, else keeps it
// for the end of its outermost commit.
template <typename Call>
void RunOutsideCommits(Call&& call)
{
    if (!InCommit()) {
        std::forward<Call>(call)();
        return;
    }
    KeepForCommitEnd(std::function<void()>(std::forward<Call>(call)));
}

// Counts a commit lock as held by this thread while it lives. Made and let
// go on the thread that holds the lock, while it holds it.
class CommitLockScope {
public:
    CommitLockScope() noexcept;
    ~CommitLockScope();
    CommitLockScope(const CommitLockScope&) = delete;
    CommitLockScope& operator=(const CommitLockScope&) = delete;
};

// Once this thread holds no commit lock: makes the calls kept meanwhile, and
// those they keep in turn; what one throws is logged to `logger`. Nothing
// while a commit lock is still held (the outermost commit makes them).
void MakeKeptCalls(ara::log::Logger& logger);

} // namespace wexa::detail
