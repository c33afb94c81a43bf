#pragma once

// The lock that all processes of one user share around their TEE work: an
// flock on a lock file named after the user id. The kernel drops it when its
// holder dies, so a killed caller never blocks the others.
//
// Processes take turns. The lock's holder lets go between two calls for a
// few microseconds only, far less than the others' polls of it, so a
// process that calls again and again would hold every other one out until
// each one's bound. The next in line therefore first takes a second file's
// lock, the gate, and keeps it until it has the lock itself: a holder that
// asks again waits at the gate behind it. The gate is held only while
// waiting, never across a call, and the kernel drops it with its holder too.

#include <atomic>
#include <chrono>
#include <string>

namespace nx::tee::store {

class User_lock {
public:
    struct Outcome {
        enum class Kind : unsigned char {
            taken,
            // Another process of the user kept the lock (or its gate) for
            // the whole limit.
            late,
            // The file cannot be opened or locked, or is not the user's
            // alone; `reason` says which file and why.
            refused,
        };
        Kind kind = Kind::refused;
        std::string reason;
    };

    // Opens the user's lock and gate files (once per process) and waits for
    // the lock at most `limit`.
    Outcome acquire(std::chrono::milliseconds limit);
    void release();
    // Closes the files; they stay, so that processes that hold them open
    // keep locking the same files as new ones.
    void close();
    bool is_open() const noexcept { return m_fd >= 0; }

private:
    // Written with the process's turn held, or by the one late worker that
    // holds the user's lock; read without either by is_open.
    std::atomic<int> m_fd{-1};
    // Used only inside acquire and close, under the same rule.
    int m_gate_fd = -1;
};

} // namespace nx::tee::store
