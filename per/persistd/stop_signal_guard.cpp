#include "stop_signal_guard.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ara/log/logger.h"
#include "configuration_helper/logger.h"
#include "persistd.h"

namespace persistency {

namespace {

std::mutex registration_mutex;
// Read by the signal handler without any lock: a handler that waited for
// the mutex could deadlock against the thread it interrupted.
std::atomic<Persistd*> registered_daemon{nullptr};
// Handlers between finding the daemon and being done with it: the
// registration is not cleared (and the daemon may not go) before they are.
std::atomic<int> handlers_in_flight{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Persistd*>::is_always_lock_free);

extern "C" void on_stop_signal(int)
{
    const int saved_errno = errno;
    // Counted before the daemon is looked at, so that a registration that
    // is cleared after the look sees this handler.
    ++handlers_in_flight;
    if (Persistd* daemon = registered_daemon.load()) {
        if (const auto hook = detail::stop_signal_hook.load()) {
            hook();
        }
        daemon->stop_listening();
    }
    --handlers_in_flight;
    errno = saved_errno;
}

std::atomic<bool> early_stop{false};

extern "C" void on_early_stop_signal(int) { early_stop.store(true); }

struct sigaction early_stop_action()
{
    struct sigaction action {};
    action.sa_handler = on_early_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return action;
}

struct sigaction stop_action()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return action;
}

} // namespace

namespace detail {
std::atomic<void (*)()> stop_signal_hook{nullptr};
} // namespace detail

Signal_handler::Signal_handler(int signal_number_, const struct sigaction& action) : signal_number(signal_number_)
{
    if (::sigaction(signal_number, &action, &previous) != 0) {
        throw std::system_error(errno, std::system_category(), "sigaction()");
    }
}

Signal_handler::~Signal_handler()
{
    try {
        if (::sigaction(signal_number, &previous, nullptr) != 0) {
            throw std::system_error(errno, std::system_category(), "sigaction()");
        }
    } catch (const std::exception& error) {
        configuration_helper::get_logger().LogWarn()
            << "Signal_handler::~Signal_handler() received exception: " << error.what();
    }
}

Early_stop_signals::Early_stop_signals()
    : terminate_handler(SIGTERM, early_stop_action()), interrupt_handler(SIGINT, early_stop_action())
{}

// The next one starts without a remembered stop.
Early_stop_signals::~Early_stop_signals() { early_stop.store(false); }

bool Early_stop_signals::requested() const { return early_stop.load(); }

Stop_signal_guard::Registration::Registration(Persistd& daemon)
{
    std::lock_guard<std::mutex> lock(registration_mutex);
    if (registered_daemon.load() != nullptr) {
        const char* text = "daemon for signal handling already registered. refusing to overwrite";
        configuration_helper::get_logger().LogWarn() << text;
        throw std::runtime_error(text);
    }
    registered_daemon.store(&daemon);
}

Stop_signal_guard::Registration::~Registration()
{
    std::lock_guard<std::mutex> lock(registration_mutex);
    registered_daemon.store(nullptr);
    // A handler on another thread may have found the daemon just before:
    // it is let finish before the daemon may go. It only shuts a socket down.
    while (handlers_in_flight.load() != 0) {
        std::this_thread::yield();
    }
}

// The members are built in order; if the SIGINT handler fails, the SIGTERM
// handler and the registration are undone by their destructors.
Stop_signal_guard::Stop_signal_guard(Persistd& daemon)
    : registration(daemon), terminate_handler(SIGTERM, stop_action()), interrupt_handler(SIGINT, stop_action())
{}

Stop_signal_guard::~Stop_signal_guard() = default;

} // namespace persistency
