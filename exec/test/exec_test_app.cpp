// An application unit for the tests: introduces itself through
// ApplicationClient, reports running, and on SIGTERM reports terminating
// and ends. It also ends when the execution manager's sockets are gone, so
// that no unit outlives the test's execmand.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "ara/exec/application_client.h"

int main()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    ara::exec::ApplicationClient client;
    client.ReportApplicationState(ara::exec::ApplicationState::kRunning);
    const char* dir = std::getenv("SOCKET_DIR");
    const std::string socket = std::string(dir ? dir : ".") + "/application_client.0.sock";
    const timespec period{0, 100 * 1000 * 1000};
    for (;;) {
        if (sigtimedwait(&stop, nullptr, &period) > 0) {
            client.ReportApplicationState(ara::exec::ApplicationState::kTerminating);
            return 0;
        }
        if (access(socket.c_str(), F_OK) != 0) {
            return 0;
        }
    }
}
