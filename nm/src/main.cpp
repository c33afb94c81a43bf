// netmgmtd: UDP network management daemon.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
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

// The signal handler only flips the flag and writes one byte; the main
// thread, blocked on the pipe, completes the shutdown notification.
int signal_pipe[2] = {-1, -1};

std::promise<void>& shutdown_promise()
{
    static std::promise<void> promise;
    return promise;
}

extern "C" void on_signal(int)
{
    const int saved = errno;
    if (oz::udpnm::settings().running.exchange(false)) {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(signal_pipe[1], &byte, 1);
    }
    errno = saved;
}

void wait_for_signal()
{
    char byte = 0;
    while (::read(signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {}
    shutdown_promise().set_value();
}

} // namespace

int main(int argc, char** argv)
{
    using namespace oz::udpnm;
    try {
        settings().config_path = "/etc/adaptive/yrd_udpnm.json";
        NmMainController controller;
        NmFactory factory;
        NmDaemon daemon(factory, controller);
        if (::pipe2(signal_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe for the stop signal");
        // With SA_RESTART stated (signal() does not promise it everywhere):
        // a stop signal during the start is ignored, so the call it
        // interrupts (reading the configuration) goes on.
        struct sigaction action {};
        action.sa_handler = on_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        std::list<std::string> arguments(argv + 1, argv + argc);
        NmStartupOptions options;
        const int status = daemon.run(options, arguments);
        if (status != 0)
            return status;
        settings().running = true;
        auto stopped = shutdown_promise().get_future();
        wait_for_signal();
        stopped.get();
        daemon.stop();
        return 0;
    } catch (...) {
        log_fatal("UDPNM encountered a fatal error");
        return 1;
    }
}
