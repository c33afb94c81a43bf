#pragma once

// The scapy peer of the discovery tests (sd_peer.py) and whether this
// machine can run it.

#include <nx/testing/child_process.h>

namespace sd_test {

inline const char* peer_script()
{
    return SD_PEER_SCRIPT;
}

inline bool scapy_available()
{
    nx::testing::Child_process probe({"/usr/bin/python3", "-c", "import scapy.contrib.automotive.someip"});
    return probe.wait_for_exit() && probe.exited_with(0);
}

}  // namespace sd_test
