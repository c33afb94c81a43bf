#include "exit_bound.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>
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

[[noreturn]] void end_now(int code, std::chrono::milliseconds limit)
{
    const std::string text =
        "persistd: the exit's handlers did not end within " + std::to_string(limit.count()) + " ms; ending now\n";
    // Whatever the log still holds stays there: it may be the very handler
    // that waits.
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    static_cast<void>(written);
    // The whole process, at once, without running any further handler or
    // interposed exit routine (one of them may wait for the same thing).
    ::syscall(SYS_exit_group, code);
    std::_Exit(code);
}

} // namespace

void exit_within(int code, std::chrono::milliseconds limit)
{
    try {
        const Signals_held held;
        // Ends when the process does (exit_group takes it along), or when
        // the limit has passed: then it ends the process itself.
        std::thread([code, limit] {
            std::this_thread::sleep_for(limit);
            end_now(code, limit);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the exit goes on without a bound, as it would
        // have without the watch.
    }
    std::exit(code);
}

} // namespace persistency
