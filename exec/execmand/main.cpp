#include <cstdio>
#include <string>

#include "main_loop.h"

int main(int argc, char** argv)
{
    // Said to a user at a shell before anything starts; the unit passes at
    // most --wait-recovery-client.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            std::printf("Usage: execmand [--wait-recovery-client]\n"
                        "  --wait-recovery-client  drive MachineState only once the health manager has connected\n"
                        "Environment: MANIFEST_DIR, SOCKET_DIR, ARAEM_SOCKET_GROUP, EM_LOG_LEVEL, EM_LOG_TO_STDOUT\n");
            return 0;
        }
        if (argument != "--wait-recovery-client") {
            std::fprintf(stderr, "execmand: unknown argument '%s'\nUsage: execmand [--wait-recovery-client]\n", argv[i]);
            return 64;
        }
    }
    return ara::exec::state_management_main(argc, argv);
}
