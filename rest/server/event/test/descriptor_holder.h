#pragma once

// A local program that holds thousands of open descriptors, as a busy
// process of the host does: a lookup of a client's process that reads every
// process's links (a client process it has not met yet) meets it on its way.
// Its descriptor limit is raised within the hard one; a hard limit too low
// for `count` makes it end at once, saying so, and the test fail.

#include <memory>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"

namespace ara::rest::test {

inline std::unique_ptr<nx::testing::Child_process> hold_descriptors(int count)
{
    return std::make_unique<nx::testing::Child_process>(std::vector<std::string>{
        "/usr/bin/python3", "-c",
        "import os, resource, sys\n"
        "count = int(sys.argv[1])\n"
        "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
        "need = count + 64\n"
        "if hard != resource.RLIM_INFINITY and hard < need:\n"
        "    print('descriptor limit', hard, 'below', need, flush=True)\n"
        "    sys.exit(1)\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))\n"
        "held = [os.open('/dev/null', os.O_RDONLY) for _ in range(count)]\n"
        "print('holding', len(held), flush=True)\n"
        "sys.stdin.read()\n",
        std::to_string(count)});
}

// "holding <count>" once it holds them; what it said otherwise.
inline std::string holding(nx::testing::Child_process& holder)
{
    return holder.read_until("\n");
}

} // namespace ara::rest::test
