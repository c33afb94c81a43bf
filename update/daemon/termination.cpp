/*
 * Waits for the end of the daemon with sigwait on blocked signals. The mask must be set before the
 * wait, since an unblocked SIGTERM would end the process by its default action. Installing fills
 * the shared set of awaited signals and clears the flag that a finished wait leaves behind;
 * removing empties the set but leaves the thread's mask as it is.
 */
#include "daemon/termination.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

#include <pthread.h>

namespace ara::ucm::daemon {

namespace {

std::unordered_set<int> registry;
std::atomic<bool> terminated{false};

sigset_t set_of(const std::unordered_set<int>& signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals) {
        sigaddset(&set, signal);
    }
    return set;
}

} // namespace

void block_termination_signals()
{
    const sigset_t set = set_of({SIGINT, SIGTERM});
    const int result = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // pthread_sigmask returns the error number itself instead of setting errno.
    if (result != 0) {
        throw std::runtime_error("Failed to block the termination signals: error " + std::to_string(result));
    }
}

void install_signal_handlers(const std::unordered_set<int>& signals)
{
    if (!registry.empty()) {
        remove_signal_handlers();
    }
    registry = signals;
    terminated.store(false);
}

void wait_for_termination()
{
    // An empty set holds no signal that could end a sigwait.
    if (terminated.load() || registry.empty()) {
        return;
    }
    const sigset_t set = set_of(registry);
    int signal = 0;
    while (::sigwait(&set, &signal) != 0) {
        // sigwait only fails for an invalid set; nothing to wait for then.
        if (errno != EINTR) {
            break;
        }
    }
    terminated.store(true);
}

void remove_signal_handlers()
{
    registry.clear();
}

} // namespace ara::ucm::daemon
