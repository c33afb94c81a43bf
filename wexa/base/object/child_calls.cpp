#include "wexa/detail/child_calls.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ara/log/logger.h"
#include "wexa/detail/container_thread.h"

namespace wexa::detail {
namespace {

// What this thread has of the containers (detail/container_thread.h), and
// the queues in which it owes calls, each once.
struct ContainerThreadState {
    unsigned locks_held = 0;
    unsigned calls_running = 0;
    std::vector<std::shared_ptr<ChildCalls>> owed;
};

ContainerThreadState& ThisContainerThread() noexcept
{
    thread_local ContainerThreadState state;
    return state;
}

} // namespace

void CountHeldLock() noexcept { ++ThisContainerThread().locks_held; }

void UncountHeldLock() noexcept
{
    auto& state = ThisContainerThread();
    --state.locks_held;
    if (state.locks_held == 0 && state.calls_running == 0 && !state.owed.empty()) {
        ChildCalls::MakeOwedCalls();
    }
}

bool MayWaitForContainerCalls() noexcept
{
    const auto& state = ThisContainerThread();
    return state.locks_held == 0 && state.calls_running == 0;
}

void ChildCalls::Guarded(ara::log::Logger& logger, const std::function<void()>& call) noexcept
{
    try {
        call();
    } catch (...) {
        try {
            logger.LogError() << "A child callback could not run ";
        } catch (...) {
        }
    }
}

ChildCalls::Change::Change(std::shared_ptr<ChildCalls> calls)
    : m_calls(std::move(calls)),
      m_may_wait(MayWaitForContainerCalls()),
      m_owed(!m_may_wait)
{
    if (m_owed) {
        // Noted before anything is queued: a note that cannot be made
        // leaves no call without its maker.
        auto& owed = ThisContainerThread().owed;
        if (std::find(owed.begin(), owed.end(), m_calls) == owed.end()) {
            owed.push_back(m_calls);
        }
    }
    if (m_may_wait) {
        m_calls->WaitForRoom(m_waiter);
    }
}

ChildCalls::Change::~Change()
{
    if (m_may_wait && m_ticket == 0) {
        m_calls->LeaveRoom();
    }
}

void ChildCalls::Change::Queue(std::function<void()> calls)
{
    m_ticket = m_calls->Queue(std::move(calls), m_may_wait ? &m_waiter : nullptr,
                              m_owed ? &ThisContainerThread() : nullptr, m_maker_waits);
}

void ChildCalls::Change::MakeCalls() noexcept
{
    if (m_ticket != 0) {
        m_calls->MakeQueuedCalls(m_ticket, m_maker_waits ? &m_waiter : nullptr);
    }
}

void ChildCalls::MakeOwedCalls() noexcept
{
    auto& state = ThisContainerThread();
    // What the calls made meanwhile owe (changes from inside them) is made
    // in the same way, once they have returned.
    while (!state.owed.empty()) {
        std::vector<std::shared_ptr<ChildCalls>> owed;
        owed.swap(state.owed);
        for (const auto& calls : owed) {
            calls->MakeOwed(&state);
        }
    }
}

void ChildCalls::WaitForRoom(Waiter& waiter)
{
    std::unique_lock guard(m_mutex);
    if (m_room_line.empty() && HasRoomLocked()) {
        ++m_admitted;
        return;
    }
    m_room_line.push_back(&waiter);
    // Ends as the queued changes are made, by the thread holding the turn,
    // one about to take it or one that owes them: none of them waits for
    // this thread (it holds no container's lock and makes no container's
    // calls), and each change taken out of the queue lets the first in
    // line in.
    waiter.wake.wait(guard, [&] { return waiter.granted; });
    // The same waiter may wait for the turn next.
    waiter.granted = false;
}

void ChildCalls::LeaveRoom() noexcept
{
    std::lock_guard guard(m_mutex);
    --m_admitted;
    LetInLocked();
}

void ChildCalls::LetInLocked() noexcept
{
    while (!m_room_line.empty() && HasRoomLocked()) {
        Waiter* const first = m_room_line.front();
        m_room_line.pop_front();
        ++m_admitted;
        first->granted = true;
        first->wake.notify_one();
    }
}

// The calls of a thread that may wait take a place it holds. That thread
// makes them itself when the turn's holder is past the changes it began
// with (their maker waits); otherwise the holder, or the thread that takes
// the turn next, makes them.
std::uint64_t ChildCalls::Queue(std::function<void()> calls, Waiter* waiter, const void* debtor, bool& maker_waits)
{
    std::lock_guard guard(m_mutex);
    const bool waits = waiter != nullptr && m_calling && m_share == 0;
    const std::uint64_t ticket = m_queued + 1;
    m_calls.push_back(Entry{ticket, std::move(calls), waits ? waiter : nullptr, debtor});
    m_queued = ticket;
    maker_waits = waits;
    if (waiter != nullptr) {
        --m_admitted;
    }
    return ticket;
}

void ChildCalls::MakeQueuedCalls(std::uint64_t ticket, Waiter* mine) noexcept
{
    std::unique_lock guard(m_mutex);
    if (mine != nullptr) {
        // Ends when the holder reaches this change: it makes the calls
        // queued before it (those of at most kMaxQueued changes of threads
        // that may wait, and those of threads inside container calls) and
        // never waits for this thread; where it let the turn go at a call
        // another thread owes, that thread takes it once it has let go of
        // its locks.
        mine->wake.wait(guard, [&] { return mine->granted; });
    } else if (m_calling || m_made >= ticket) {
        // The holder makes them, or has; or the thread that owes the call
        // before them takes the turn when it makes its own.
        return;
    } else {
        m_calling = true;
        m_share = m_calls.size();
    }
    auto& state = ThisContainerThread();
    MakeInTurnLocked(guard, &state, mine);
    guard.unlock();
    // Out of its turn, with no lock of ours held and no call under way,
    // the thread makes what the changes of its calls owe (to other lists,
    // or to this one past where the turn was let go).
    if (state.locks_held == 0 && state.calls_running == 0 && !state.owed.empty()) {
        MakeOwedCalls();
    }
}

void ChildCalls::MakeOwed(const void* me) noexcept
{
    std::unique_lock guard(m_mutex);
    Waiter waiter;
    for (;;) {
        const auto own =
            std::find_if(m_calls.begin(), m_calls.end(), [&](const Entry& entry) { return entry.debtor == me; });
        if (own == m_calls.end()) {
            return;
        }
        own->maker = &waiter;
        if (!m_calling && own == m_calls.begin()) {
            m_calling = true;
            m_share = m_calls.size();
        } else {
            // Ends when the thread holding the turn reaches this thread's
            // next call; where the turn was let go at a call another thread
            // owes before it, when that thread has made its own and reaches
            // this one. Neither waits for this thread, which holds no lock
            // of ours now.
            waiter.wake.wait(guard, [&] { return waiter.granted; });
            waiter.granted = false;
        }
        MakeInTurnLocked(guard, me, &waiter);
    }
}

void ChildCalls::MakeInTurnLocked(std::unique_lock<std::mutex>& guard, const void* me, Waiter* mine) noexcept
{
    auto& state = ThisContainerThread();
    for (;;) {
        if (m_calls.empty()) {
            m_calling = false;
            m_share = 0;
            return;
        }
        Entry& next = m_calls.front();
        if (next.maker != nullptr && next.maker != mine) {
            Waiter* const maker = next.maker;
            next.maker = nullptr;
            m_share = 1;
            maker->granted = true;
            maker->wake.notify_one();
            return;
        }
        if (next.maker == nullptr && next.debtor != nullptr && next.debtor != me) {
            // Owed by a thread that changed the list under its locks and
            // may still be changing it: it makes that call, and those after
            // it, itself. Made here, every change it made for as long as it
            // went on held this thread.
            m_calling = false;
            m_share = 0;
            return;
        }
        Entry entry = std::move(next);
        m_calls.pop_front();
        m_made = entry.ticket;
        LetInLocked();
        guard.unlock();
        ++state.calls_running;
        Guarded(m_logger, entry.calls);
        --state.calls_running;
        // What the calls held (the children) goes before the mutex is taken
        // again.
        entry.calls = nullptr;
        guard.lock();
        // A change queued while the holder still makes those it began with
        // is left to it; once they are made, one of a thread that may wait
        // is made by that thread.
        if (m_share > 0) {
            --m_share;
        }
    }
}

} // namespace wexa::detail
