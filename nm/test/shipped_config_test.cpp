// The shipped sample configuration (config/yrd_udpnm.json): the reader takes
// it as it is, and netmgmtd run with it in a network namespace whose
// loopback carries multicast (as the platform's run gives it) sends the NM
// PDUs of both requested channels to their groups, with the sample's node
// id (33) where tshark's dissector reads it.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "config.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/slow_start.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"

namespace oz::udpnm {
namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;

TEST(Shipped_configuration, is_read_without_a_fault)
{
    std::ifstream file(NM_SHIPPED_CONFIG);
    ASSERT_TRUE(file.is_open());
    NmConfig config;
    // Asserted, not just expected, because the checks below would otherwise look at a
    // configuration that was not filled in.
    ASSERT_TRUE(NmConfigReader{}.read_config(file, config));
    ASSERT_EQ(config.channels.size(), 2u);
    for (const auto& channel : config.channels) {
        EXPECT_EQ(channel.rx_socket.Device, "lo");
        EXPECT_EQ(channel.tx_socket.Device, "lo");
        // With one group for both directions, nodes that run this same configuration can hear each
        // other.
        EXPECT_EQ(channel.rx_socket.MulticastGroup, channel.tx_socket.MulticastGroup);
    }
    EXPECT_EQ(config.IPV, 4);
}

// The capture starts before the daemon and is stopped after it, so it spans everything the daemon
// sends. The test passes on packets seen on the wire, not on what the daemon says of itself.
TEST(Shipped_configuration, both_channels_send_on_loopback_multicast)
{
    if (nx::testing::find_program("tshark").empty())
        NX_SKIP_MISSING("tshark is not installed");
    auto network = nx::testing::Net_namespace::create();
    if (!network)
        NX_SKIP_MISSING("network namespaces of its own");
    ASSERT_TRUE(network->ip({"route", "add", "224.0.0.0/4", "dev", "lo"}));

    auto capture = network->exec_prefix();
    // tshark flushes its output after each packet with -l, which polling relies on, and -n keeps
    // addresses and ports numeric for the comparison below. The -d options bind the dissector to
    // both ports, without which the source node field would stay empty.
    capture.insert(capture.end(),
                   {nx::testing::find_program("tshark"), "-i", "lo", "-l", "-n", "-f", "udp portrange 30500-30501",
                    "-d", "udp.port==30500,autosar-nm", "-d", "udp.port==30501,autosar-nm", "-T", "fields", "-e",
                    "ip.dst", "-e", "udp.dstport", "-e", "autosar-nm.src"});
    Child_process tshark(capture);
    // tshark reports this on its error stream. Starting the daemon earlier could lose its first
    // PDUs.
    ASSERT_TRUE(nx::testing::eventually([&] { return tshark.errors().find("Capturing on") != std::string::npos; },
                                           nx::testing::slow_start_timeout))
        << tshark.errors();

    auto command = network->exec_prefix();
    command.insert(
        command.end(),
        {NETMGMTD_BINARY, "-c", NM_SHIPPED_CONFIG, "-nocom", "-noem", "-nodlt", "-logstd", "-request", "11"});
    Child_process::Options options;
    // An inherited socket would let the daemon send its state to the service manager that runs the
    // tests.
    options.unset_environment = {"NOTIFY_SOCKET"};
    Child_process daemon(command, options);

    const auto sent_to = [&](const std::string& group, const std::string& port) {
        for (const auto& line : nx::testing::split(tshark.output())) {
            const auto fields = nx::testing::split(line, '\t');
            if (fields.size() >= 3 && fields[0] == group && fields[1] == port && fields[2] == "33")
                return true;
        }
        return false;
    };
    EXPECT_TRUE(nx::testing::eventually([&] {
        return sent_to("239.192.0.1", "30500") && sent_to("239.192.0.2", "30501");
    })) << tshark.output()
        << daemon.output();

    daemon.kill(SIGTERM);
    ASSERT_TRUE(daemon.wait_for_exit(10s));
    // Exit code 0 shows that the daemon handled the signal and ended by itself instead of being
    // killed by it.
    EXPECT_TRUE(daemon.exited_with(0)) << daemon.output();
    tshark.kill(SIGTERM);
    tshark.wait_for_exit();
}

} // namespace
} // namespace oz::udpnm
