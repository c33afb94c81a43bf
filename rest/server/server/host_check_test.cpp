// The Host check as a table: bound address and port against Host fields.

#include "server/host_check.h"

#include <gtest/gtest.h>

namespace ara::rest::impl {
namespace {

// No two rows share host, address and port, so no row is answered from the verdicts CheckHost
// remembers; each one runs the full check.
TEST(HostCheckTest, Table)
{
    struct Case {
        const char* host;
        const char* bound;
        std::uint16_t port;
        HostVerdict verdict;
    };
    const auto match = HostVerdict::kMatch;
    const auto mismatch = HostVerdict::kMismatch;
    const auto unparsable = HostVerdict::kUnparsable;
    // "[0:0::1]" matches "::1" because the parsed address is written out again before it is
    // compared. "localhost" fails on a specific address since it is no IP literal. Port 99999 does
    // not fit 16 bits, so that field is unparsable, not a mismatch.
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080, match},
        {"127.0.0.1", "127.0.0.1", 8080, match},
        {"127.0.0.1:8081", "127.0.0.1", 8080, mismatch},
        {"127.0.0.2:8080", "127.0.0.1", 8080, mismatch},
        {"localhost:8080", "127.0.0.1", 8080, mismatch},
        {"[::1]:8080", "::1", 8080, match},
        {"[::1]", "::1", 8080, match},
        {"[0:0::1]:8080", "::1", 8080, match},
        {"[::1]:8080", "127.0.0.1", 8080, mismatch},
        // A wildcard binding serves any name or address, on its own port.
        {"localhost:8080", "0.0.0.0", 8080, match},
        {"example.org", "0.0.0.0", 8080, match},
        {"10.1.2.3:8080", "::", 8080, match},
        {"localhost:9", "0.0.0.0", 8080, mismatch},
        {"", "127.0.0.1", 8080, unparsable},
        {"127.0.0.1/x", "127.0.0.1", 8080, unparsable},
        {"127.0.0.1?x", "127.0.0.1", 8080, unparsable},
        {"user@127.0.0.1", "127.0.0.1", 8080, unparsable},
        {"[::1", "::1", 8080, unparsable},
        {"127.0.0.1:99999", "127.0.0.1", 8080, unparsable},
        {"127.0.0.1:80x", "127.0.0.1", 8080, unparsable},
    };
    for (const Case& c : cases) {
        // Host and address are printed together, as the same host appears with different bindings.
        EXPECT_EQ(c.verdict, CheckHost(c.host, c.bound, c.port)) << '"' << c.host << "\" at " << c.bound;
    }
}

} // namespace
} // namespace ara::rest::impl
