#pragma once

// The outside SOME/IP peer of the wire checks: a python3 script on scapy's
// SOME/IP and SD layers, run as a child process.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/text.h"

namespace oz::com::bridge::someip::protocol::test {

inline const std::string python = "/usr/bin/python3";

// Importing scapy takes a second or more; the answer holds for the whole run.
inline bool scapy_available()
{
    static const bool available = [] {
        nx::testing::Child_process probe({python, "-c", "import scapy.contrib.automotive.someip"});
        return probe.wait_for_exit() && probe.exited_with(0);
    }();
    return available;
}

// What the script printed; a run that fails fails the calling test.
inline std::string run_python_peer(const std::string& script, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {python, script});
    nx::testing::Child_process peer(arguments);
    EXPECT_TRUE(peer.wait_for_exit());
    EXPECT_TRUE(peer.exited_with(0)) << peer.errors();
    return peer.output();
}

using nx::testing::split;

} // namespace oz::com::bridge::someip::protocol::test
