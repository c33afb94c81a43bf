#include "nx/com/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace nx::com::futex {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel reads the word itself");

long call(const std::atomic<std::uint32_t>& word, int operation, std::uint32_t value, const timespec* timeout) noexcept
{
    // Private: the word is never shared with another process.
    return ::syscall(SYS_futex, const_cast<std::atomic<std::uint32_t>*>(&word), operation | FUTEX_PRIVATE_FLAG,
                     value, timeout, nullptr, 0);
}

} // namespace

void wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept
{
    // EAGAIN (the word changed), EINTR and a wake-up all end the wait alike.
    call(word, FUTEX_WAIT, expected, nullptr);
}

void wait_for(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
              std::chrono::nanoseconds timeout) noexcept
{
    if (timeout <= std::chrono::nanoseconds::zero()) {
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec relative{static_cast<time_t>(seconds.count()),
                            static_cast<long>((timeout - seconds).count())};
    // Relative to the monotonic clock; ETIMEDOUT ends the wait like the rest.
    call(word, FUTEX_WAIT, expected, &relative);
}

void wake(const std::atomic<std::uint32_t>& word, int count) noexcept
{
    call(word, FUTEX_WAKE, static_cast<std::uint32_t>(count), nullptr);
}

void wake_all(const std::atomic<std::uint32_t>& word) noexcept { wake(word, INT_MAX); }

} // namespace nx::com::futex
