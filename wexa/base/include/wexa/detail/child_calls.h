#pragma once

// The calls of a child container's changes (wexa/container.h): the add and
// remove callbacks, and the updates a merge gives the children it keeps.
// Each change queues its calls under the list's lock; one thread at a time,
// the one holding the turn, makes the queued calls in the order of the
// changes, without any lock of the container.
//
// Who makes which calls:
// - A thread that may wait (detail/container_thread.h: it holds no lock of
//   a list nor an object's commit lock, and makes no container's calls)
//   makes its change only while fewer than kMaxQueued changes are queued,
//   else it waits for a place first, before it takes the list's lock.
// - The thread that takes the turn makes the calls queued at that moment
//   and those of changes that came meanwhile from threads that then left,
//   up to a call that another thread owes (below); a change of a thread
//   that may wait that comes after that is made by that thread itself, the
//   turn passing to it when its change is next.
// - A change of a thread that may not wait (it holds a list's lock or a
//   commit lock, or makes container calls: the awaited calls may need that
//   lock, or be the ones it is making) never waits. Its calls are its own
//   to make, beyond the bound: by itself when it finds the turn free, else
//   once it has let go of the last of those locks and is through with the
//   calls it is making (it may wait then, as any change may). The thread
//   holding the turn lets the turn go when such a call of another thread is
//   next, so it is never held for what another thread changes under its
//   locks, or from its callbacks, for as long as that goes on.
//
// The queue nests nothing: no lock is held while a call runs. Its calls
// hold what they need (the children, the logger), not the container, so a
// thread that still owes calls may make them after the container is gone.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ara::log {
class Logger;
}

namespace wexa::detail {

class ChildCalls {
public:
    // Changes whose calls may wait in the queue for threads that may wait.
    static constexpr std::size_t kMaxQueued = 32;

    explicit ChildCalls(ara::log::Logger& logger) : m_logger(logger) {}
    ChildCalls(const ChildCalls&) = delete;
    ChildCalls& operator=(const ChildCalls&) = delete;

    // Logs what a call throws (no memory for a copy of a callback, or a
    // callback's own) so that the next one still runs.
    static void Guarded(ara::log::Logger& logger, const std::function<void()>& call) noexcept;

private:
    // A thread waiting for a place in the queue or for the turn. Only the
    // thread that grants it wakes it, with m_mutex held, so the waiter is
    // still there when it is told.
    struct Waiter {
        std::condition_variable wake;
        bool granted = false;
    };

    // The calls of one change. `maker` is set while a thread waits to make
    // them: the turn passes to it when they are next. `debtor` is the
    // thread whose calls they are to make, when they are owed.
    struct Entry {
        std::uint64_t ticket = 0;
        std::function<void()> calls;
        Waiter* maker = nullptr;
        const void* debtor = nullptr;
    };

public:
    // One change's way through the queue: a place before the list's lock is
    // taken (for a thread that may wait), its calls queued under it, and
    // made in turn once the container's own hold of it is let go.
    class Change {
    public:
        explicit Change(std::shared_ptr<ChildCalls> calls);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

        // Under the list's lock.
        void Queue(std::function<void()> calls);
        // After the container's own hold of the list's lock.
        void MakeCalls() noexcept;

    private:
        std::shared_ptr<ChildCalls> m_calls;
        const bool m_may_wait;
        // The change of a thread that holds one of our locks: its calls are
        // its own to make (see the note at the top).
        const bool m_owed;
        Waiter m_waiter;
        std::uint64_t m_ticket = 0;
        bool m_maker_waits = false;
    };

    // Makes, or waits to make, the calls this thread owes to any queue;
    // once it may wait again. Called as it lets go of its last such lock.
    static void MakeOwedCalls() noexcept;

private:
    bool HasRoomLocked() const { return m_calls.size() + m_admitted < kMaxQueued; }
    void WaitForRoom(Waiter& waiter);
    void LeaveRoom() noexcept;
    void LetInLocked() noexcept;
    // Under the list's lock; the ticket, and whether the maker waits.
    std::uint64_t Queue(std::function<void()> calls, Waiter* waiter, const void* debtor, bool& maker_waits);
    void MakeQueuedCalls(std::uint64_t ticket, Waiter* mine) noexcept;
    // The thread `me` owes calls here: makes them, waiting for its turn.
    void MakeOwed(const void* me) noexcept;
    // Holding the turn: makes the calls in turn until the queue is empty,
    // the turn passes to a thread waiting for it, or another thread owes
    // the next one (the turn is let go).
    void MakeInTurnLocked(std::unique_lock<std::mutex>& guard, const void* me, Waiter* mine) noexcept;

    ara::log::Logger& m_logger;
    // Tickets given: m_queued; the last taken out: m_made. m_calling while
    // a thread holds the turn; m_share: what is left of the changes queued
    // when it took it. m_admitted: places held by changes of threads that
    // may wait, not queued yet; m_room_line: the threads waiting for a
    // place (one entry per waiting thread).
    std::mutex m_mutex;
    std::deque<Entry> m_calls;
    std::uint64_t m_queued = 0;
    std::uint64_t m_made = 0;
    std::size_t m_share = 0;
    std::size_t m_admitted = 0;
    std::deque<Waiter*> m_room_line;
    bool m_calling = false;
};

} // namespace wexa::detail
