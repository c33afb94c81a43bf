#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace oz::com::service::rpc {

// What the owner of an accepted connection holds on it that must not be cut
// (a registration, a subscription, a call waiting for its reply), counted
// from any thread, and a mark that follows whether it holds anything: the
// connection's place is in use while it does.
class Held_count {
public:
    // Set before the first hold; the mark is then told the count's state.
    void set_mark(std::function<void(bool)> mark);

    void hold(std::size_t count);
    // Never below zero.
    void let_go(std::size_t count);
    std::size_t held() const { return m_held.load(); }

private:
    // Brings the mark in line with the count.
    void mark() const;

    std::atomic<std::size_t> m_held{0};
    std::function<void(bool)> m_mark;
};

} // namespace oz::com::service::rpc
