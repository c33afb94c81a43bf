#pragma once

// The SOME/IP benchmarks bind fixed ports and an SD multicast group on
// loopback: two runs at once on one host would meet there (one run's daemon
// finds the other's offers, or its ports are taken). As root each run gets a
// network namespace of its own, with only its own loopback.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace nx::bench::gateway {

// Moves this process, and whatever it starts from now on, into a new
// network namespace with its loopback up. Call before any thread starts:
// the other threads would stay behind. Without the right to do so the run
// goes on in the host's namespace, and says so.
inline void enter_own_network(const char* program)
{
    bool entered = ::unshare(CLONE_NEWNET) == 0;
    if (entered) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        entered = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags |= IFF_UP;
        entered = entered && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (!entered) {
        std::fprintf(stderr,
                     "%s: runs on the host's loopback (no network namespace of its own without root); "
                     "another run at the same time would meet this one's ports\n",
                     program);
    }
}

} // namespace nx::bench::gateway
