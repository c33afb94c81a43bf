// svcbrokerd with the real access-control plug-in: two hosts (network
// namespaces of the test's own joined by a veth pair); host A's daemon offers
// the echo test service of a local provider on SOME/IP; host B's daemon
// requires it and loads libaccessctl, which asks the access-management server
// stand-in at its fixed path whether A's service endpoint may provide the
// service. Only an allowing answer lets B's consumer find and call it. The
// program runs in a mount namespace of its own with an empty /run (see
// iam_server_fixture.h): the server's path and the namespaces' names never
// touch the machine.

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "iam_server_fixture.h"
#include "daemon_in_namespace.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::string binary = SVCBROKERD_BINARY;
const std::string peer = COMRT_DAEMON_MODE_PEER;
const std::string plugin = ACCESSCTL_LIBRARY;

// The question B's daemon asks for A's offer, as the server stand-in reads it.
const std::string offer_question =
    "type=TCPIP port=30501 ip=10.77.0.1 resource=4369 operation_id=0 operation=provide_service";

std::string methods()
{
    return R"(
      {"internal_id": 0, "someip_id": 1, "transport_protocol": "udp"},
      {"internal_id": 1, "someip_id": 2, "transport_protocol": "udp"},
      {"internal_id": 2, "someip_id": 3, "transport_protocol": "udp"}])";
}

// Offers renewed every 500 ms.
std::string provider_manifest()
{
    return R"({
  "generator_version": "test", "manifest_version_major": 1, "manifest_version_minor": 0,
  "sd_multicast_ip_address": "239.77.0.1", "sd_unicast_ip_address": "10.77.0.1",
  "provided_service_instances": [{
    "internal_service_id": "nx::com::tests::Echo", "internal_instance_id": "1",
    "someip_interface_id": 4369, "someip_interface_major_version": 1, "someip_interface_minor_version": 0,
    "someip_instance_id": 1, "ip_address": "10.77.0.1", "udp_port": 30501,
    "provided_method": [)" +
        methods() + R"(, "provided_event": [], "provided_eventgroup": [],
    "sd_provided_service_timing": {"repetitions_base_delay": 50, "repetitions_max": 2,
      "offer_cyclic_delay": 500, "time_to_live": 2}
  }],
  "required_service_instances": []
})";
}

std::string consumer_manifest()
{
    return R"({
  "generator_version": "test", "manifest_version_major": 1, "manifest_version_minor": 0,
  "sd_multicast_ip_address": "239.77.0.1", "sd_unicast_ip_address": "10.77.0.2",
  "provided_service_instances": [],
  "required_service_instances": [{
    "internal_service_id": "nx::com::tests::Echo", "internal_instance_id": "1",
    "someip_interface_id": 4369, "someip_interface_major_version": 1, "someip_instance_id": 1,
    "ip_address": "10.77.0.2", "udp_port": 30502,
    "required_method": [)" +
        methods() + R"(, "required_event": [], "required_eventgroup": [],
    "sd_required_service_timing": {"repetitions_base_delay": 50, "repetitions_max": 2}
  }]
})";
}

using nx::com::svcbrokerd_test::start;

std::unique_ptr<nx::testing::Child_process> start_daemon(const nx::testing::Net_namespace& space,
                                                         const nx::testing::Temp_dir& dir, const std::string& name,
                                                         const std::string& manifest,
                                                         const std::vector<std::string>& extra = {})
{
    return nx::com::svcbrokerd_test::start_daemon(binary, space, dir, name, manifest, extra);
}

struct Access_case {
    const char* name;
    std::string action; // the server's answer to the offer question, in its rule format
    bool found;
    std::size_t min_requests; // server traffic once the offer has been repeated
    std::size_t max_requests;
    std::string daemon_line; // what B's daemon logs about it; may be empty
};

class Svcbrokerd_access : public ::testing::TestWithParam<Access_case> {};

TEST_P(Svcbrokerd_access, only_an_allowed_offer_is_found_and_called)
{
    const Access_case& test = GetParam();
    NX_SKIP_IF_MISSING(nx::iam::testing::private_run_problem());
    auto a = nx::testing::Net_namespace::create();
    auto b = nx::testing::Net_namespace::create();
    if (!a || !b) {
        NX_SKIP_MISSING("network namespaces of its own");
    }
    ASSERT_TRUE(nx::testing::join_veth(*a, "10.77.0.1/24", *b, "10.77.0.2/24"));
    nx::iam::testing::Iam_server server(test.action + " " + offer_question + "\n");
    ASSERT_TRUE(server.ready()) << server.output();

    nx::testing::Temp_dir dir("svcbrokerd_access_");
    auto daemon_a = start_daemon(*a, dir, "a", provider_manifest());
    auto daemon_b = start_daemon(*b, dir, "b", consumer_manifest(), {"--iam_shared_lib", plugin});
    ASSERT_TRUE(daemon_a->wait_for_output("daemon listening: success", 10s)) << daemon_a->output();
    ASSERT_TRUE(daemon_b->wait_for_output("daemon listening: success", 10s)) << daemon_b->output();
    auto provider = start(*a, {peer, "provider", dir.file("a_sm")});
    ASSERT_TRUE(provider->wait_for_output("offered", 20s)) << provider->output() << provider->errors();
    auto consumer = start(*b, {peer, "consumer", dir.file("b_sm")});
    const auto context = [&] {
        return "consumer:\n" + consumer->output() + consumer->errors() + "\nB:\n" + daemon_b->output() +
            daemon_b->errors() + "\nserver:\n" + server.output();
    };

    ASSERT_TRUE(server.wait_for_requests(1)) << context();
    EXPECT_NE(server.output().find("request " + offer_question + " -> " + test.action + "\n"), std::string::npos)
        << context();
    if (test.found) {
        EXPECT_TRUE(consumer->wait_for_output("echo ok", 30s)) << context();
    } else {
        // The offer comes again every 500 ms and is refused each time.
        EXPECT_FALSE(consumer->wait_for_output("echo ok", 8s)) << context();
    }
    const std::size_t requests = server.requests();
    EXPECT_GE(requests, test.min_requests) << context();
    EXPECT_LE(requests, test.max_requests) << context();
    if (!test.daemon_line.empty()) {
        EXPECT_TRUE(daemon_b->wait_for_output(test.daemon_line, 10s)) << context();
    }

    consumer->kill(SIGTERM);
    provider->kill(SIGTERM);
    consumer->wait_for_exit(10s);
    provider->wait_for_exit(10s);
    daemon_b->kill(SIGTERM);
    daemon_a->kill(SIGTERM);
    EXPECT_TRUE(daemon_b->wait_for_exit(10s)) << context();
    EXPECT_TRUE(daemon_a->wait_for_exit(10s));
}

// An allowed or denied decision is kept by the plug-in, so the repeated
// offers cost no further server traffic; an error or a server that never
// answers is asked again at every offer.
INSTANTIATE_TEST_SUITE_P(
    Decisions, Svcbrokerd_access,
    ::testing::Values(Access_case{"allowed", "allow", true, 1, 1, ""}, Access_case{"denied", "deny", false, 1, 1, ""},
                      Access_case{"error_value", "2", false, 3, 100, "Client::get_response: Decision::error"},
                      Access_case{"silent_server", "silent", false, 2, 100,
                                  "Client::get_response: no answer within 3000 ms"}),
    [](const ::testing::TestParamInfo<Access_case>& info) { return info.param.name; });

} // namespace
