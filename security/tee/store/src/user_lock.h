#pragma once

// The lock that all processes of one user share around their TEE work: an
// flock on a lock file named after the user id. The kernel drops it when its
// holder dies, so a killed caller never blocks the others.

#include <atomic>
#include <chrono>

namespace nx::tee::store {

class User_lock {
public:
    // Opens the user's lock file (once per process) and waits for the lock
    // at most `limit`; false when the file cannot be opened, is not the
    // user's own, or the lock did not come in time.
    bool acquire(std::chrono::milliseconds limit);
    void release();
    // Closes the file; the lock file stays, so that processes that hold it
    // open keep locking the same file as new ones.
    void close();
    bool is_open() const noexcept { return m_fd >= 0; }

private:
    // Written with the process's lock held, or by the one late worker that
    // holds the user's lock; read without either by is_open.
    std::atomic<int> m_fd{-1};
};

} // namespace nx::tee::store
