// An application past its share of the registry, svcbrokerd started as a
// user starts it: each find and registration past the share is refused
// alone, the application hears it from the call it made, and it goes on
// serving what it holds.

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "attack_rig.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"

namespace oz::com::svcbrokerd::test {
namespace {

using namespace std::chrono_literals;

TEST(Registry_share, an_application_past_its_share_gets_the_error_from_its_call_and_goes_on_serving)
{
    Broker_rig rig;
    ASSERT_EQ(rig.start(), "");
    nx::testing::Child_process application({SHARE_PEER, rig.registry_socket()});
    ASSERT_TRUE(application.wait_for_output("serving\n", 120s)) << application.output() << application.errors();
    const auto told = application.output();
    EXPECT_NE(told.find("find refused: find of ghost / last refused by the communication daemon: this process or its "
                        "user holds its share of finds\n"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("offer refused after 1023: instance identifier already in use!\n"), std::string::npos)
        << told;
    // The daemon told each once, and kept the connection. Its log writer
    // may write a line after the answer went out.
    const char* const refusals[] = {"service proxy request refused - too many service proxy requests",
                                    "service registration refused - too many registrations"};
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto now = rig.daemon_output();
        return std::all_of(std::begin(refusals), std::end(refusals),
                           [&](const char* text) { return nx::testing::occurrences(now, text) != 0; });
    })) << rig.daemon_output();
    const auto daemon = rig.daemon_output();
    EXPECT_EQ(nx::testing::occurrences(daemon, "service proxy request refused - too many service proxy requests"), 1u);
    EXPECT_EQ(nx::testing::occurrences(daemon, "service registration refused - too many registrations"), 1u);
    EXPECT_EQ(nx::testing::occurrences(daemon, "client connection: failed"), 0u);

    // What it offers is still found and served.
    nx::testing::Child_process consumer({COMRT_DAEMON_MODE_PEER, "consumer", rig.registry_socket(), "share"});
    EXPECT_TRUE(consumer.wait_for_output("echo ok", 60s)) << consumer.output() << consumer.errors();
    // It ends only now, when asked, and cleanly.
    application.close_stdin();
    EXPECT_TRUE(application.wait_for_exit(60s));
    EXPECT_EQ(application.exit_code(), 0);
    EXPECT_EQ(rig.stop(), 0);
}

} // namespace
} // namespace oz::com::svcbrokerd::test
