#pragma once

// Runs a check as the unprivileged user "nobody" in a forked child, so that
// permission tests mean something when the suite runs as root.

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace storecfg_test {

// The child's exit status: 0 when `check` returned true, 1 when it returned
// false, 2 when the privileges could not be dropped.
inline int run_as_nobody(const std::function<bool()>& check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

}  // namespace storecfg_test
