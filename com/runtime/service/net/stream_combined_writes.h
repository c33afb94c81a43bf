#pragma once

#include <cstddef>
#include <iterator>
#include <mutex>
#include <span>
#include <vector>

#include "nx/com/runtime/payload.h"

namespace oz::com::service::net::stream {

// One write of as many of `pieces` as one system call gathers (up to 64),
// without waiting. `sent` bytes left; `complete` when that was all of them;
// `failed` when the write failed for good (the pieces are then dropped: the
// read side notices a vanished peer and ends the connection).
struct Gathered_send {
    std::size_t sent{0};
    bool complete{false};
    bool failed{false};
};
Gathered_send send_gathered(int fd, std::span<const nx::com::runtime::Payload_view> pieces) noexcept;

// The writes that threads other than the I/O thread make to one stream
// socket. The first of them that finds nothing queued writes at once, and
// does so with the connection's lock released: the system call (which wakes
// the reader on the other side) takes microseconds, and threads waiting for
// the lock would each cost a sleep and a wake-up. What other threads send
// meanwhile is handed to that writer and leaves in its next write, several
// frames in one system call; nobody waits.
//
// The writer uses a descriptor of its own (a duplicate of the socket's), so
// that closing the socket while it writes can never leave it writing to a
// descriptor that was closed and given to another file: the duplicate is
// closed once no write uses it.
//
// Every member function is called with the connection's lock held; write
// releases it while it writes and holds it again when it returns.
class Combined_writes {
public:
    Combined_writes() = default;
    ~Combined_writes();
    Combined_writes(const Combined_writes&) = delete;
    Combined_writes& operator=(const Combined_writes&) = delete;

    // A thread is writing: what is sent now must be handed over to it.
    bool active() const noexcept { return m_active; }
    // Hands pieces to the active writer; they leave after what it writes.
    void hand_over(std::span<const nx::com::runtime::Payload_view> pieces);

    // Makes the writer's descriptor for `socket_fd` unless there is one;
    // false when none can be made (the caller then writes under the lock).
    bool ready(int socket_fd) noexcept;

    // Writes `pieces`, then whatever was handed over meanwhile, until nothing
    // is left, the socket takes no more, the connection halted or a bounded
    // number of rounds has passed. Returns, in order, what did not leave;
    // the caller queues it before it lets go of the lock. Nothing of it is
    // returned once `halted()` says the connection writes nothing more. The
    // caller moves the returned pieces out.
    template <typename Halted>
    std::vector<nx::com::runtime::Payload_view>& write(std::unique_lock<std::mutex>& lock,
                                                       std::span<const nx::com::runtime::Payload_view> pieces,
                                                       Halted halted);

    // The socket is being closed: the descriptor goes now, or once the
    // active writer is done with it.
    void close() noexcept;

private:
    // One round: writes all of m_writing that the socket takes, outside the
    // lock; leaves in m_writing what did not leave. True when all left (or
    // was dropped after a failure, as a failed write always is).
    bool write_round(std::unique_lock<std::mutex>& lock);
    // The first round, from the caller's pieces where they lie: only what
    // does not leave is copied into m_writing (each copy shares a buffer
    // once more). The same result as write_round.
    bool write_first_round(std::unique_lock<std::mutex>& lock, std::span<const nx::com::runtime::Payload_view> pieces);
    void finish() noexcept;
    static void append(std::vector<nx::com::runtime::Payload_view>& to,
                       std::span<const nx::com::runtime::Payload_view> pieces);

    // A writer serves others at most this many rounds; the rest waits for
    // the I/O thread.
    static constexpr int rounds_at_most = 16;

    bool m_active{false};
    bool m_close_when_done{false};
    int m_fd{-1};
    std::vector<nx::com::runtime::Payload_view> m_handed_over;
    std::vector<nx::com::runtime::Payload_view> m_writing;
};

template <typename Halted>
std::vector<nx::com::runtime::Payload_view>&
Combined_writes::write(std::unique_lock<std::mutex>& lock, std::span<const nx::com::runtime::Payload_view> pieces,
                       Halted halted)
{
    m_active = true;
    m_writing.clear();
    bool all_left = write_first_round(lock, pieces);
    for (int round = 0;; ++round) {
        if (halted()) {
            m_writing.clear();
            m_handed_over.clear();
            break;
        }
        if (!all_left || m_handed_over.empty() || round + 1 == rounds_at_most) {
            // What did not leave goes first, then what was handed over.
            m_writing.insert(m_writing.end(), std::make_move_iterator(m_handed_over.begin()),
                             std::make_move_iterator(m_handed_over.end()));
            m_handed_over.clear();
            break;
        }
        m_writing.clear();
        m_writing.swap(m_handed_over);
        all_left = write_round(lock);
    }
    finish();
    return m_writing;
}

} // namespace oz::com::service::net::stream
