// Stand-in for the log proxy daemon dltproxyd, which is not packaged for
// this machine: it accepts the launcher's command line ("-c" and a
// configuration file, which it only checks for being readable), reports
// "READY=1" to NOTIFY_SOCKET, and runs until SIGTERM or SIGINT.

#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    std::string configuration;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            configuration = argv[++i];
        } else {
            std::cerr << "usage: dltproxyd [-c configuration]\n";
            return 2;
        }
    }
    if (!configuration.empty() && !std::ifstream(configuration).is_open()) {
        std::cerr << "dltproxyd: cannot read " << configuration << " (running without it)\n";
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sd_notify(0, "READY=1");
    int received = 0;
    sigwait(&stop, &received);
    return 0;
}
