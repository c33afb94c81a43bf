#include "exit_bound.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <exception>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace persistency {

namespace {

// Signals stay with the threads that take them now: the watch only ends
// the process.
class Signals_held {
public:
    Signals_held()
    {
        sigset_t all;
        ::sigfillset(&all);
        held = ::pthread_sigmask(SIG_SETMASK, &all, &previous) == 0;
    }
    ~Signals_held()
    {
        if (held) {
            ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    }
    Signals_held(const Signals_held&) = delete;
    Signals_held& operator=(const Signals_held&) = delete;

private:
    sigset_t previous{};
    bool held = false;
};

// The watch calls the kernel directly, never the C library's sleep or
// write: a sanitizer interposes those, and its routines around them take
// its own locks, which a stuck teardown may be the one to hold (the thread
// sanitizer's thread registry was seen so).
long raw_call(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    return ::syscall(number, a, b, c, d);
}

void sleep_until(const timespec& deadline)
{
    while (raw_call(SYS_clock_nanosleep, CLOCK_MONOTONIC, TIMER_ABSTIME, reinterpret_cast<long>(&deadline), 0) != 0 &&
           errno == EINTR) {
    }
}

[[noreturn]] void end_now(int code, const std::string& text)
{
    // Whatever the log still holds stays there: it may be the very handler
    // that waits.
    raw_call(SYS_write, STDERR_FILENO, reinterpret_cast<long>(text.data()), static_cast<long>(text.size()));
    // The whole process, at once, without any further handler or
    // interposed exit routine.
    for (;;) {
        raw_call(SYS_exit_group, code);
    }
}

} // namespace

void exit_within(int code, std::chrono::milliseconds limit)
{
    try {
        const Signals_held held;
        // Ends when the process does (exit_group takes it along), or when
        // the limit has passed: then it ends the process itself.
        timespec deadline{};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
        deadline.tv_sec += static_cast<time_t>(seconds.count());
        deadline.tv_nsec += static_cast<long>(std::chrono::nanoseconds(limit - seconds).count());
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        // Made here, not on the watch: it allocates.
        std::string text =
            "persistd: the exit's handlers did not end within " + std::to_string(limit.count()) + " ms; ending now\n";
        std::thread([code, deadline, text = std::move(text)] {
            sleep_until(deadline);
            end_now(code, text);
        }).detach();
    } catch (const std::exception&) {
        // No thread or memory to spare: the exit goes on without a bound,
        // as it would have without the watch.
    }
    std::exit(code);
}

} // namespace persistency
