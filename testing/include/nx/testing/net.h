#pragma once

// Loopback ports and UNIX socket paths for tests.

#include <cstdint>
#include <string>

#include "nx/testing/temp_dir.h"

namespace nx::testing {

// A TCP (or UDP) port on 127.0.0.1 that nobody uses right now, for a peer
// that cannot be asked for its own: one from 21000 to 29999, below the
// range the kernel takes connects' source ports from, counted in turn by
// every test program of the machine (a file "nx_testing_ports" in $TMPDIR or
// /tmp), so programs side by side get different ones until the range wraps.
std::uint16_t free_tcp_port();
std::uint16_t free_udp_port();

// "<folder>/<name>" for a UNIX socket; throws std::length_error when the
// path does not fit into sockaddr_un's 108-byte sun_path.
std::string socket_path(const Temp_dir& folder, const std::string& name);

} // namespace nx::testing
