// A supervised application for healthd's process tests. It introduces itself
// to the execution manager, reports running, then reports checkpoint 1 of
// entity 1 every 50 ms. On its first run (the marker file given as argument
// does not exist yet) it creates the marker and stops reporting after one
// second, while it keeps running; later runs report until the end. It ends
// on SIGTERM, or when the execution manager's sockets are gone.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>

#include "ara/exec/application_client.h"
#include "ara/phm/phm_client.h"
#include "ara/phm/supervision_entity.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: healthd_test_app <marker file>\n";
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    const bool first_run = ::access(argv[1], F_OK) != 0;
    if (first_run) {
        ::close(::open(argv[1], O_CREAT | O_WRONLY, 0644));
    }
    ara::exec::ApplicationClient client;
    client.ReportApplicationState(ara::exec::ApplicationState::kRunning);
    const char* instance = std::getenv("APP_INSTANCE_ID");
    ara::phm::Phm_client health(instance != nullptr && *instance != '\0' ? instance : "app_a");
    ara::phm::SupervisionEntity entity(health);
    const char* dir = std::getenv("SOCKET_DIR");
    const std::string socket = std::string(dir ? dir : ".") + "/application_client.0.sock";
    const timespec period{0, 50 * 1000 * 1000};
    for (int reports = 0;; ++reports) {
        if (!first_run || reports < 20) {
            try {
                entity.CheckpointReached(1, 1);
            } catch (const std::exception& error) {
                std::cerr << "checkpoint not sent: " << error.what() << "\n";
            }
        }
        if (sigtimedwait(&stop, nullptr, &period) > 0) {
            client.ReportApplicationState(ara::exec::ApplicationState::kTerminating);
            return 0;
        }
        if (access(socket.c_str(), F_OK) != 0) {
            return 0;
        }
    }
}
