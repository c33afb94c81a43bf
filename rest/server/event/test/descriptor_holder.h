#pragma once

// A local program that holds thousands of open descriptors, as a busy
// process of the host does: a lookup of a client's process that reads every
// process's links (a client process it has not met yet) meets it on its way.
// Its descriptor limit is raised within the hard one; a hard limit too low
// for `count` makes it end at once, saying so, and the test fail.
//
// Given a port, it is a client too: it connects to that port of 127.0.0.1
// once it holds them, and says "holding <count> port <its port>". A line
// "drop" on its input closes the descriptors it holds (not the connection)
// and it says "dropped". It ends at the end of its input.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"

namespace ara::rest::test {

inline std::unique_ptr<nx::testing::Child_process> hold_descriptors(int count, std::uint16_t connect_to = 0)
{
    return std::make_unique<nx::testing::Child_process>(std::vector<std::string>{
        "/usr/bin/python3", "-c",
        "import os, resource, socket, sys\n"
        "count, port = int(sys.argv[1]), int(sys.argv[2])\n"
        "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
        "need = count + 64\n"
        "if hard != resource.RLIM_INFINITY and hard < need:\n"
        "    print('descriptor limit', hard, 'below', need, flush=True)\n"
        "    sys.exit(1)\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))\n"
        "held = [os.open('/dev/null', os.O_RDONLY) for _ in range(count)]\n"
        "if port:\n"
        "    client = socket.create_connection(('127.0.0.1', port))\n"
        "    print('holding', len(held), 'port', client.getsockname()[1], flush=True)\n"
        "else:\n"
        "    print('holding', len(held), flush=True)\n"
        "for line in sys.stdin:\n"
        "    if line.strip() == 'drop':\n"
        "        for fd in held:\n"
        "            os.close(fd)\n"
        "        held = []\n"
        "        print('dropped', flush=True)\n",
        std::to_string(count), std::to_string(connect_to)});
}

// Its first line: "holding <count>" (with " port <port>" for a client) once
// it holds them, or what it said instead.
inline std::string holding(nx::testing::Child_process& holder)
{
    return holder.read_until("\n");
}

} // namespace ara::rest::test
