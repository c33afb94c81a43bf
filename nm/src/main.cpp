// netmgmtd: UDP network management daemon.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <exception>
#include <stdexcept>
#include <future>
#include <list>
#include <string>
#include "controller.h"
#include "daemon.h"
#include "factory.h"
#include "log.h"

namespace {

// SIGTERM and SIGINT are blocked in every thread (the mask is set before
// the first one starts and inherited) and taken only by sigwait on the main
// thread: no handler runs on a pool thread, none interrupts a call of the
// start, and none can be lost between a flag and a wait.
sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

std::promise<void>& shutdown_promise()
{
    static std::promise<void> promise;
    return promise;
}

// Completes the shutdown notification once; a signal that finds `running`
// false changes nothing.
void on_signal(int)
{
    if (oz::udpnm::settings().running.exchange(false))
        shutdown_promise().set_value();
}

// Signals that came during the start are ignored: taken and dropped.
void drop_pending_signals(const sigset_t& set)
{
    const timespec none{0, 0};
    while (::sigtimedwait(&set, nullptr, &none) > 0) {}
}

// The daemon's whole life: it ends with the stop signal.
void wait_for_signal(const sigset_t& set)
{
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) == 0) {
            on_signal(signal);
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    using namespace oz::udpnm;
    try {
        const sigset_t signals = stop_signals();
        if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
            throw std::runtime_error("stop signals cannot be blocked");
        settings().config_path = "/etc/adaptive/yrd_udpnm.json";
        NmMainController controller;
        NmFactory factory;
        NmDaemon daemon(factory, controller);
        std::list<std::string> arguments(argv + 1, argv + argc);
        NmStartupOptions options;
        const int status = daemon.run(options, arguments);
        if (status != 0)
            return status;
        drop_pending_signals(signals);
        settings().running = true;
        auto stopped = shutdown_promise().get_future();
        wait_for_signal(signals);
        stopped.get();
        daemon.stop();
        return 0;
    } catch (...) {
        log_fatal("UDPNM encountered a fatal error");
        return 1;
    }
}
