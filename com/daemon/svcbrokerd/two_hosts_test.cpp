// Two svcbrokerd on two hosts: network namespaces of the test's own joined by
// a veth pair. Each offers a service the other requires; they find each other
// over IPv4 and over IPv6 multicast, and when one dies without a stop offer
// the other lets the instance age out with the offer's TTL.

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::string binary = SVCBROKERD_BINARY;

struct Host {
    std::string sd_address;
    std::string group;
    std::string service_address;
    int offered;
    int required;
};

// Offers with TTL 2, renewed every 500 ms.
std::string manifest(const Host& host)
{
    return R"({
  "generator_version": "test", "manifest_version_major": 1, "manifest_version_minor": 0,
  "sd_multicast_ip_address": ")" +
        host.group + R"(", "sd_unicast_ip_address": ")" + host.sd_address + R"(",
  "provided_service_instances": [{
    "internal_service_id": "offered", "internal_instance_id": "1",
    "someip_interface_id": )" +
        std::to_string(host.offered) + R"(, "someip_interface_major_version": 1, "someip_interface_minor_version": 0,
    "someip_instance_id": 1, "ip_address": ")" +
        host.service_address + R"(", "udp_port": 30501,
    "provided_method": [], "provided_event": [], "provided_eventgroup": [],
    "sd_provided_service_timing": {"repetitions_base_delay": 50, "repetitions_max": 2,
      "offer_cyclic_delay": 500, "time_to_live": 2}
  }],
  "required_service_instances": [{
    "internal_service_id": "required", "internal_instance_id": "1",
    "someip_interface_id": )" +
        std::to_string(host.required) + R"(, "someip_interface_major_version": 1,
    "ip_address": ")" +
        host.service_address +
        R"(", "udp_port": 30502,
    "required_method": [], "required_event": [], "required_eventgroup": [],
    "sd_required_service_timing": {"repetitions_base_delay": 50, "repetitions_max": 2}
  }]
})";
}

std::unique_ptr<nx::testing::Child_process> start_daemon(const nx::testing::Net_namespace& space,
                                                         const nx::testing::Temp_dir& dir, const std::string& name,
                                                         const Host& host)
{
    std::vector<std::string> command = space.exec_prefix();
    command.insert(command.end(),
                   {binary, "-d", "-e", dir.file(name + "_sm"), "-g", dir.file(name + "_gw_"), "-m",
                    dir.write(name + ".json", manifest(host)), "--log_mode", "console"});
    nx::testing::Child_process::Options options;
    options.unset_environment = {"NOTIFY_SOCKET"};
    return std::make_unique<nx::testing::Child_process>(command, std::move(options));
}

struct Family_case {
    const char* name;
    Host a;
    Host b;
};

class Svcbrokerd_two_hosts : public ::testing::TestWithParam<Family_case> {};

TEST_P(Svcbrokerd_two_hosts, discover_each_other_over_multicast_and_age_out_on_ttl)
{
    const Family_case& test = GetParam();
    auto a = nx::testing::Net_namespace::create();
    auto b = nx::testing::Net_namespace::create();
    if (!a || !b) {
        GTEST_SKIP() << "no network namespaces here";
    }
    ASSERT_TRUE(nx::testing::join_veth(*a, "10.77.0.1/24", *b, "10.77.0.2/24", "fd77::1/64", "fd77::2/64"));
    nx::testing::Temp_dir dir("svcbrokerd_hosts_");
    auto daemon_a = start_daemon(*a, dir, "a", test.a);
    auto daemon_b = start_daemon(*b, dir, "b", test.b);
    const std::string a_seen = "SOME/IP service instance found (0x1111:0x0001 v1 from udp://" + test.a.service_address;
    ASSERT_TRUE(daemon_b->wait_for_output(a_seen, 20s)) << daemon_b->output() << daemon_a->output();
    ASSERT_TRUE(daemon_a->wait_for_output("SOME/IP service instance found (0x2222:0x0001 v1", 20s))
        << daemon_a->output();

    // Gone without a stop offer: only the TTL tells.
    daemon_a->kill(SIGKILL);
    ASSERT_TRUE(daemon_a->wait_for_exit(10s));
    ASSERT_TRUE(daemon_b->wait_for_output("SOME/IP service instance gone (0x1111", 20s)) << daemon_b->output();
    EXPECT_NE(daemon_b->output().find("Offer service TTL expired. (4369)"), std::string::npos) << daemon_b->output();

    daemon_b->kill(SIGTERM);
    ASSERT_TRUE(daemon_b->wait_for_exit(10s));
    EXPECT_TRUE(daemon_b->exited_with(0)) << daemon_b->errors();
}

INSTANTIATE_TEST_SUITE_P(
    Families, Svcbrokerd_two_hosts,
    ::testing::Values(Family_case{"IPv4",
                                  {"10.77.0.1", "239.255.77.1", "10.77.0.1", 0x1111, 0x2222},
                                  {"10.77.0.2", "239.255.77.1", "10.77.0.2", 0x2222, 0x1111}},
                      Family_case{"IPv6",
                                  {"fd77::1%veth0", "ff14::77:1%veth0", "fd77::1", 0x1111, 0x2222},
                                  {"fd77::2%veth1", "ff14::77:1%veth1", "fd77::2", 0x2222, 0x1111}}),
    [](const ::testing::TestParamInfo<Family_case>& info) { return std::string(info.param.name); });

} // namespace
