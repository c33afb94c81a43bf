#pragma once

#include <cstddef>
#include <atomic>

namespace oz::com::bridge::ipc {

// How many method calls of one consumer connection may wait for their
// replies at once. Shared by the connection's services, which may outlive
// the connection while their dispatchers stop. Any thread: calls take their
// places on the worker, replies given on the provider's threads give them back.
class Pending_call_budget {
public:
    explicit Pending_call_budget(std::size_t limit) : m_limit(limit) {}

    // Takes one place; false when every place is taken.
    bool take();
    void give_back(std::size_t count = 1);
    // True for the first refusal of a burst. A burst ends once the calls
    // have drained to half the limit, so a peer that keeps the table full
    // is reported once, not per call.
    bool first_refusal();

    std::size_t limit() const { return m_limit; }
    std::size_t in_use() const;

private:
    const std::size_t m_limit;
    // Atomics, not a lock: the worker and the threads that answer calls
    // meet here once per call.
    std::atomic<std::size_t> m_in_use{0};
    std::atomic<bool> m_refusing{false};
};

} // namespace oz::com::bridge::ipc
