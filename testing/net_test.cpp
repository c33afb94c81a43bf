/*
 * Checks that free_tcp_port hands out distinct ports to processes that ask at the same time. Two
 * forked children each ask for 200 ports and write them as raw 16-bit numbers into a pipe of their
 * own. The parent gathers each pipe into a sorted set, then compares the two sets and their
 * bounds.
 */
#include "nx/testing/net.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Two programs that ask for ports side by side never get the same one, and
// none is from the kernel's source-port range.
TEST(Free_ports, programs_side_by_side_get_different_ports_below_the_source_port_range)
{
    constexpr int each = 200;
    std::vector<int> reads;
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ends[0]);
            for (int i = 0; i < each; ++i) {
                const std::uint16_t port = nx::testing::free_tcp_port();
                if (::write(ends[1], &port, sizeof port) != sizeof port) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        reads.push_back(ends[0]);
        children.push_back(pid);
    }
    std::vector<std::set<std::uint16_t>> got(2);
    for (int child = 0; child < 2; ++child) {
        std::uint16_t port = 0;
        // The two pipes are drained in turn, which cannot stall the second child: its 200 ports
        // are 400 bytes, well within a pipe's capacity.
        while (::read(reads[child], &port, sizeof port) == sizeof port) {
            got[child].insert(port);
        }
        ::close(reads[child]);
        int status = 0;
        ASSERT_EQ(::waitpid(children[child], &status, 0), children[child]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A full set also proves that no port was given twice to the same child, since a repeat would
    // leave fewer than 200.
    ASSERT_EQ(got[0].size(), static_cast<std::size_t>(each));
    ASSERT_EQ(got[1].size(), static_cast<std::size_t>(each));
    std::vector<std::uint16_t> both;
    std::set_intersection(got[0].begin(), got[0].end(), got[1].begin(), got[1].end(), std::back_inserter(both));
    EXPECT_TRUE(both.empty()) << both.size() << " ports given to both, the first " << both.front();
    for (const auto& ports : got) {
        EXPECT_GE(*ports.begin(), 21000);
        EXPECT_LT(*ports.rbegin(), 30000);
    }
}

} // namespace
