#pragma once

// Sleeping on a 32-bit word until another thread changes it and wakes the
// sleepers: the kernel puts a thread to sleep only while the word still
// holds the value it was told, so a change between a thread's check and its
// sleep is never lost. Unlike a condition variable, nothing has to be
// re-locked after the wake-up, and a waker that knows nobody sleeps pays no
// system call at all.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace nx::com::futex {

// Returns on a wake-up, at once when `word` no longer holds `expected`, or
// spuriously (a signal); callers check their condition again.
void wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;

// As wait, for at most `timeout` (no sleep at all when it is not positive).
void wait_for(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
              std::chrono::nanoseconds timeout) noexcept;

// Wakes up to `count` threads asleep on `word`.
void wake(const std::atomic<std::uint32_t>& word, int count) noexcept;
void wake_all(const std::atomic<std::uint32_t>& word) noexcept;

} // namespace nx::com::futex
