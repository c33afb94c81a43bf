// The daemon's exit gets a bound: an exit handler that never returns does
// not keep the process, and one that returns still runs.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"

namespace persistd_test {
namespace {

using namespace std::chrono_literals;

TEST(Exit_bound, TheProcessEndsWithItsCodeWhateverItsExitHandlersDo)
{
    struct Case {
        const char* handler;
        const char* said;
    };
    for (const Case& c : {Case{"hang", "did not end within 500 ms"}, Case{"prompt", "handler ran"}}) {
        nx::testing::Child_process child({EXIT_BOUND_PROBE_PATH, c.handler, "500"});
        // Far past the bound, for a loaded machine; without one the hanging
        // handler keeps the child for good.
        ASSERT_TRUE(child.wait_for_exit(20s)) << c.handler;
        EXPECT_EQ(child.exit_code(), 7) << c.handler;
        EXPECT_NE((child.output() + child.errors()).find(c.said), std::string::npos)
            << c.handler << ": " << child.output() << child.errors();
    }
}

} // namespace
} // namespace persistd_test
