// nx_child_guard <signal> <parent pid> <program> [argument...]
// Becomes <program> (the same process, by exec) once the kernel has been
// told to send it <signal> when its parent ends: a test's children then end
// with the test program, also when it aborts or is killed. posix_spawn,
// which the kit starts its children with, cannot ask for that itself. A
// parent that ended before the request would never send it: then the
// program is not started at all. Exits with 127 when it cannot become the
// program.

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 4) {
        return 127;
    }
    const int signal = std::atoi(argv[1]);
    const long parent = std::atol(argv[2]);
    if (::prctl(PR_SET_PDEATHSIG, signal, 0, 0, 0) != 0) {
        return 127;
    }
    if (::getppid() != static_cast<pid_t>(parent)) {
        return 127;
    }
    ::execv(argv[3], argv + 3);
    return 127;
}
