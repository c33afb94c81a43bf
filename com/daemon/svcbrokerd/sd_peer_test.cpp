// The built svcbrokerd with a SOME/IP manifest on loopback, against an
// outside peer (python3-scapy, sd_peer_check.py) playing a remote ECU: it
// checks every SD message the daemon sends and its timing, calls the local
// provider through the gateway as a remote client, serves the calls of a
// local consumer as a remote server, acknowledges its subscription and
// notifies it, and throws malformed datagrams at the daemon. tshark then
// decodes every message the peer saw.

#include <signal.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"

namespace {

using namespace std::chrono_literals;

const std::string binary = SVCBROKERD_BINARY;
const std::string peer_script = SVCBROKERD_SD_PEER;
const std::string python = "/usr/bin/python3";
const std::string local_peer = COMRT_DAEMON_MODE_PEER;

// The daemon's manifest: what sd_peer_check.py expects of it.
std::string manifest(const std::string& group, std::uint16_t port, const std::string& unicast = "127.0.0.1")
{
    const std::string methods = R"(
      {"internal_id": 0, "someip_id": 1, "transport_protocol": "udp"},
      {"internal_id": 1, "someip_id": 2, "transport_protocol": "udp"},
      {"internal_id": 2, "someip_id": 3, "transport_protocol": "udp"}])";
    return R"({
  "generator_version": "test", "manifest_version_major": 1, "manifest_version_minor": 0,
  "sd_multicast_ip_address": ")" +
        group + R"(", "sd_unicast_ip_address": ")" + unicast + R"(", "sd_multicast_port": )" + std::to_string(port) +
        R"(,
  "provided_service_instances": [{
    "internal_service_id": "nx::com::tests::Echo", "internal_instance_id": "1",
    "someip_interface_id": 4660, "someip_interface_major_version": 1, "someip_interface_minor_version": 0,
    "someip_instance_id": 1, "ip_address": "127.0.0.1", "udp_port": 30601,
    "provided_method": [)" +
        methods + R"(, "provided_event": [], "provided_eventgroup": [],
    "sd_provided_service_timing": {"initial_delay_min": 10, "initial_delay_max": 50,
      "repetitions_base_delay": 100, "repetitions_max": 2, "offer_cyclic_delay": 1000, "time_to_live": 3}
  }],
  "required_service_instances": [{
    "internal_service_id": "nx::com::tests::Echo", "internal_instance_id": "2",
    "someip_interface_id": 8738, "someip_interface_major_version": 1, "someip_instance_id": 1,
    "ip_address": "127.0.0.1", "udp_port": 30602,
    "required_method": [)" +
        methods + R"(,
    "required_event": [{"internal_id": 0, "someip_id": 32769, "transport_protocol": ["udp"]}],
    "required_eventgroup": [{"handle_id": 0, "someip_id": 5, "events": [0]}],
    "sd_required_service_timing": {"initial_delay_min": 20, "initial_delay_max": 20,
      "repetitions_base_delay": 100, "repetitions_max": 1}
  }]
})";
}

std::string random_group()
{
    std::random_device seed;
    std::uniform_int_distribution<int> octet(1, 254);
    return "239.255." + std::to_string(octet(seed)) + "." + std::to_string(octet(seed));
}

std::vector<std::string> daemon_command(const nx::testing::Temp_dir& dir, const std::string& manifest_path)
{
    return {binary, "-d", "-e", dir.file("sm"), "-g", dir.file("gw_"), "-m", manifest_path, "--log_mode", "console"};
}

void expect_in_order(const std::string& text, const std::vector<std::string>& needles)
{
    std::size_t at = 0;
    for (const auto& needle : needles) {
        const auto found = text.find(needle, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << needle << "\nin:\n" << text;
        at = found + needle.size();
    }
}

TEST(Svcbrokerd_sd_peer, a_scapy_ecu_checks_our_discovery_and_the_daemon_survives_its_malformed_datagrams)
{
    nx::testing::Temp_dir dir("svcbrokerd_sd_");
    const std::string group = random_group();
    const std::uint16_t port = nx::testing::free_udp_port();
    const std::string manifest_path = dir.write("someip.json", manifest(group, port));

    nx::testing::Child_process peer({python, peer_script, group, std::to_string(port), dir.file("sd.pcap")});
    if (!peer.wait_for_output("ready\n", 30s)) {
        ASSERT_TRUE(peer.wait_for_exit());
        if (peer.exited_with(77)) {
            NX_SKIP_MISSING("python3-scapy is not installed");
        }
        FAIL() << peer.errors();
    }
    nx::testing::Child_process daemon(daemon_command(dir, manifest_path));
    ASSERT_TRUE(daemon.wait_for_output("daemon listening: success", 30s)) << daemon.output() << daemon.errors();
    nx::testing::Child_process provider({local_peer, "provider", dir.file("sm"), "1"});
    ASSERT_TRUE(provider.wait_for_output("offered", 30s)) << provider.errors();
    ASSERT_TRUE(peer.wait_for_output("ok offers repeat", 30s)) << peer.output() << peer.errors() << daemon.output();
    nx::testing::Child_process consumer({local_peer, "consumer", dir.file("sm"), "2"});
    const auto context = [&] {
        return peer.output() + peer.errors() + "\nconsumer:\n" + consumer.output() + consumer.errors() + "\ndaemon:\n" +
            daemon.output();
    };
    EXPECT_TRUE(consumer.wait_for_output("echo ok", 30s)) << context();
    EXPECT_TRUE(consumer.wait_for_output("error ok", 10s)) << context();
    ASSERT_TRUE(consumer.wait_for_output("subscribed", 30s)) << context();
    ASSERT_TRUE(peer.wait_for_output("ok notifications", 30s)) << context();
    consumer.write("expect 30\n");
    EXPECT_TRUE(consumer.wait_for_output("event 30", 30s)) << context();
    ASSERT_TRUE(peer.wait_for_exit(60s));
    EXPECT_TRUE(peer.exited_with(0)) << context();
    // The last offer, of TTL 2, was not renewed.
    EXPECT_TRUE(daemon.wait_for_output("Offer service TTL expired. (8738)", 10s)) << daemon.output();
    consumer.kill(SIGTERM);
    provider.kill(SIGTERM);
    EXPECT_TRUE(consumer.wait_for_exit(10s));
    EXPECT_TRUE(provider.wait_for_exit(10s));
    daemon.kill(SIGTERM);
    ASSERT_TRUE(daemon.wait_for_exit(10s));
    EXPECT_TRUE(daemon.exited_with(0)) << daemon.errors();
    expect_in_order(daemon.output(), {"Offer service TTL expired. (8738)", "service shutdown"});
    EXPECT_EQ(daemon.output().find("fatal"), std::string::npos) << daemon.output();

    const std::string tshark = nx::testing::find_program("tshark");
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark is not installed, to decode the capture");
    }
    const std::string decode = "udp.port==" + std::to_string(port) + ",someip";
    nx::testing::Child_process tshark_run({tshark, "-r", dir.file("sd.pcap"), "-d", decode, "-z", "expert"});
    ASSERT_TRUE(tshark_run.wait_for_exit());
    const std::string decoded = tshark_run.output();
    // Six to the group, four answers and one subscribe to the peer at least.
    std::size_t sd_messages = 0;
    for (const auto& line : nx::testing::split(decoded)) {
        sd_messages += line.find("SOME/IP-SD") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(sd_messages, 11u) << decoded;
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
    EXPECT_EQ(decoded.find("Warn"), std::string::npos) << decoded;
}

// An SD address the machine does not have: the daemon says so and goes on.
TEST(Svcbrokerd_sd_peer, an_sd_endpoint_that_cannot_listen_does_not_end_the_daemon)
{
    nx::testing::Temp_dir dir("svcbrokerd_sd_");
    const std::string manifest_path =
        dir.write("someip.json", manifest(random_group(), nx::testing::free_udp_port(), "192.0.2.1"));
    nx::testing::Child_process daemon(daemon_command(dir, manifest_path));
    ASSERT_TRUE(daemon.wait_for_output("Socket listen failed.", 30s)) << daemon.output() << daemon.errors();
    ASSERT_TRUE(daemon.wait_for_output("registry service available", 30s));
    daemon.kill(SIGTERM);
    ASSERT_TRUE(daemon.wait_for_exit(10s));
    EXPECT_TRUE(daemon.exited_with(0)) << daemon.errors();
    EXPECT_NE(daemon.output().find("service shutdown"), std::string::npos) << daemon.output();
}

} // namespace
