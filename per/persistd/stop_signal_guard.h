#pragma once

#include <atomic>
#include <csignal>

namespace persistency {

class Persistd;

// Replaces the action of one signal and restores the previous one.
class Signal_handler {
public:
    Signal_handler(int signal_number, const struct sigaction& action);
    ~Signal_handler();

    Signal_handler(const Signal_handler&) = delete;
    Signal_handler& operator=(const Signal_handler&) = delete;

private:
    int signal_number;
    struct sigaction previous {};
};

// While alive, SIGTERM and SIGINT only set a flag instead of ending the
// process: for the time between opening the daemon's socket (from then on
// a client may ask for a stop) and the Stop_signal_guard's handlers. Build
// it before the daemon; after the guard, a remembered stop is carried out.
class Early_stop_signals {
public:
    Early_stop_signals();
    ~Early_stop_signals();

    Early_stop_signals(const Early_stop_signals&) = delete;
    Early_stop_signals& operator=(const Early_stop_signals&) = delete;

    bool requested() const;

private:
    Signal_handler terminate_handler;
    Signal_handler interrupt_handler;
};

namespace detail {
// For tests: runs in the stop-signal handler between finding the registered
// daemon and stopping it.
extern std::atomic<void (*)()> stop_signal_hook;
} // namespace detail

// While alive, SIGTERM and SIGINT make the registered daemon stop
// listening. One per process at a time; its end waits for a handler that is
// stopping the daemon on another thread.
class Stop_signal_guard {
public:
    explicit Stop_signal_guard(Persistd& daemon);
    ~Stop_signal_guard();

    Stop_signal_guard(const Stop_signal_guard&) = delete;
    Stop_signal_guard& operator=(const Stop_signal_guard&) = delete;

private:
    struct Registration {
        explicit Registration(Persistd& daemon);
        ~Registration();
    };
    Registration registration;
    Signal_handler terminate_handler;
    Signal_handler interrupt_handler;
};

} // namespace persistency
