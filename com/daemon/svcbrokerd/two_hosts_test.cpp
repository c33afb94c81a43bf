// Two svcbrokerd on two hosts: network namespaces of the test's own joined by
// a veth pair. Host A's daemon offers the echo test service of a local
// provider on SOME/IP; host B's daemon requires it, and a consumer on B calls
// it, gets its errors and its events through both gateways, over IPv4 and
// IPv6, UDP and TCP; a flood of one-byte datagrams from 700 source ports at
// both daemons leaves every later event arriving once. When only the
// provider dies, B's waiting call is answered; when A's daemon dies without
// a stop offer, B lets the instance age out with the offer's TTL and finds it
// again once A is back; B's own restart finds A's provider again too. With the channel manager loaded on
// both, the gateways' traffic on the service ports runs in TLS and DTLS
// sessions whose key is in a stand-in token. tshark captures the link between
// the hosts throughout; its SOME/IP and SOME/IP-SD dissectors must find no
// malformed frame in requests, responses, notifications or SD.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon_in_namespace.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/slow_start.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/token/standin.h"

namespace {

using namespace std::chrono_literals;

const std::string binary = SVCBROKERD_BINARY;
const std::string peer = COMRT_DAEMON_MODE_PEER;

struct Host {
    std::string sd_address;
    std::string group;
    std::string service_address;
};

std::string methods_and_events(const char* methods_key, const char* events_key, const char* groups_key,
                               const std::string& group_extra)
{
    return std::string(R"(")") + methods_key + R"(": [
      {"internal_id": 0, "someip_id": 1, "transport_protocol": "udp"},
      {"internal_id": 1, "someip_id": 2, "transport_protocol": "udp"},
      {"internal_id": 2, "someip_id": 3, "transport_protocol": "udp"}],
    ")" +
        events_key + R"(": [{"internal_id": 0, "someip_id": 32769, "transport_protocol": ["udp"]}],
    ")" +
        groups_key + R"(": [{"handle_id": 0, "someip_id": 1, "events": [0])" + group_extra + "}],";
}

std::string port_of(const std::string& transport, int port)
{
    return "\"" + transport + "_port\": " + std::to_string(port);
}

// Offers with TTL 2, renewed every 500 ms.
std::string provider_manifest(const Host& host, const std::string& transport)
{
    return R"({
  "generator_version": "test", "manifest_version_major": 1, "manifest_version_minor": 0,
  "sd_multicast_ip_address": ")" +
        host.group + R"(", "sd_unicast_ip_address": ")" + host.sd_address + R"(",
  "provided_service_instances": [{
    "internal_service_id": "nx::com::tests::Echo", "internal_instance_id": "1",
    "someip_interface_id": 4369, "someip_interface_major_version": 1, "someip_interface_minor_version": 0,
    "someip_instance_id": 1, "ip_address": ")" +
        host.service_address + R"(", )" + port_of(transport, 30501) + R"(,
    )" +
        methods_and_events("provided_method", "provided_event", "provided_eventgroup",
                           R"(, "multicast_threshold": 0)") +
        R"(
    "sd_provided_service_timing": {"repetitions_base_delay": 50, "repetitions_max": 2,
      "offer_cyclic_delay": 500, "time_to_live": 2}
  }],
  "required_service_instances": []
})";
}

std::string consumer_manifest(const Host& host, const std::string& transport)
{
    return R"({
  "generator_version": "test", "manifest_version_major": 1, "manifest_version_minor": 0,
  "sd_multicast_ip_address": ")" +
        host.group + R"(", "sd_unicast_ip_address": ")" + host.sd_address + R"(",
  "provided_service_instances": [],
  "required_service_instances": [{
    "internal_service_id": "nx::com::tests::Echo", "internal_instance_id": "1",
    "someip_interface_id": 4369, "someip_interface_major_version": 1, "someip_instance_id": 1,
    "ip_address": ")" +
        host.service_address + R"(", )" + port_of(transport, 30502) + R"(,
    )" + methods_and_events("required_method", "required_event", "required_eventgroup", R"(, "time_to_live": 3)") +
        R"(
    "sd_required_service_timing": {"repetitions_base_delay": 50, "repetitions_max": 2}
  }]
})";
}

using nx::com::svcbrokerd_test::start;

// The events that must reach the subscriber once each after the flood.
constexpr std::uint32_t flood_checked_first = 2001;
constexpr std::uint32_t flood_checked_last = 2020;

// One byte to address:port from `count` sockets, each of a new source port.
void send_from_new_ports(const std::string& address, int port, int count)
{
    sockaddr_storage target{};
    socklen_t length = 0;
    if (address.find(':') == std::string::npos) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(target);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &v4.sin_addr), 1) << address;
        length = sizeof(v4);
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<std::uint16_t>(port));
        ASSERT_EQ(::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr), 1) << address;
        length = sizeof(v6);
    }
    const char byte = 'x';
    for (int i = 0; i < count; ++i) {
        const int socket = ::socket(target.ss_family, SOCK_DGRAM, 0);
        ASSERT_GE(socket, 0);
        EXPECT_EQ(::sendto(socket, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&target), length), 1);
        ::close(socket);
    }
}

std::unique_ptr<nx::testing::Child_process> start_daemon(const nx::testing::Net_namespace& space,
                                                         const nx::testing::Temp_dir& dir, const std::string& name,
                                                         const std::string& manifest,
                                                         const std::vector<std::string>& extra = {})
{
    return nx::com::svcbrokerd_test::start_daemon(binary, space, dir, name, manifest, extra);
}

struct Family_case {
    const char* name;
    std::string transport;
    Host a;
    Host b;
};

class Svcbrokerd_two_hosts : public ::testing::TestWithParam<Family_case> {};

TEST_P(Svcbrokerd_two_hosts, a_consumer_on_one_host_uses_a_provider_on_the_other)
{
    const Family_case& test = GetParam();
    auto a = nx::testing::Net_namespace::create();
    auto b = nx::testing::Net_namespace::create();
    if (!a || !b) {
        NX_SKIP_MISSING("network namespaces of its own");
    }
    ASSERT_TRUE(nx::testing::join_veth(*a, "10.77.0.1/24", *b, "10.77.0.2/24", "fd77::1/64", "fd77::2/64"));
    nx::testing::Temp_dir dir("svcbrokerd_hosts_");
    const std::string tshark = nx::testing::find_program("tshark");
    std::unique_ptr<nx::testing::Child_process> capture;
    if (!tshark.empty()) {
        capture = start(*a, {"/bin/sh", "-c", "exec " + tshark + " -i veth0 -w " + dir.file("hosts.pcap") + " 2>&1"});
        ASSERT_TRUE(capture->wait_for_output("Capturing on", nx::testing::slow_start_timeout)) << capture->output();
    }
    auto daemon_a = start_daemon(*a, dir, "a", provider_manifest(test.a, test.transport));
    auto daemon_b = start_daemon(*b, dir, "b", consumer_manifest(test.b, test.transport));
    ASSERT_TRUE(daemon_a->wait_for_output("daemon listening: success", 10s)) << daemon_a->output();
    ASSERT_TRUE(daemon_b->wait_for_output("daemon listening: success", 10s)) << daemon_b->output();

    auto provider = start(*a, {peer, "provider", dir.file("a_sm")});
    ASSERT_TRUE(provider->wait_for_output("offered", 20s)) << provider->output() << provider->errors();
    auto consumer = start(*b, {peer, "consumer", dir.file("b_sm")});
    const auto context = [&] {
        return "consumer:\n" + consumer->output() + consumer->errors() + "\nA:\n" + daemon_a->output() + "\nB:\n" +
            daemon_b->output();
    };
    ASSERT_TRUE(consumer->wait_for_output("echo ok", 30s)) << context();
    ASSERT_TRUE(consumer->wait_for_output("error ok", 10s)) << context();
    ASSERT_TRUE(consumer->wait_for_output("subscribed", 10s)) << context();

    // Events only reach a subscriber whose subscription SD has acknowledged:
    // sent until one arrives. One lost before that costs a short wait, not
    // the whole budget of one, which stays 100 s over all.
    bool arrived = false;
    for (std::uint32_t value = 1; value <= 400 && !arrived; ++value) {
        provider->write("send " + std::to_string(value) + "\n");
        ASSERT_TRUE(provider->wait_for_output("sent", 5s));
        consumer->write("expect " + std::to_string(value) + "\n");
        arrived = consumer->wait_for_output("event " + std::to_string(value) + "\n", 250ms);
    }
    EXPECT_TRUE(arrived) << context();

    // One-byte datagrams from 700 source ports of one process at both
    // daemons' SD and service ports. What they crowd out of the sockets'
    // receive buffers meanwhile is lost as any datagram may be; once the
    // daemons are through them, the established subscriber gets every event,
    // once (counted on the link below).
    std::thread flood([&] {
        a->enter_this_thread();
        const std::pair<std::string, int> targets[] = {{test.a.service_address, 30490},
                                                       {test.a.service_address, 30501},
                                                       {test.b.service_address, 30490},
                                                       {test.b.service_address, 30502}};
        for (const auto& [address, port] : targets) {
            send_from_new_ports(address, port, 700);
        }
    });
    flood.join();
    const auto send_and_expect = [&](std::uint32_t value, std::chrono::milliseconds limit) {
        provider->write("send " + std::to_string(value) + "\n");
        consumer->write("expect " + std::to_string(value) + "\n");
        return consumer->wait_for_output("event " + std::to_string(value) + "\n", limit);
    };
    arrived = false;
    for (std::uint32_t value = 1001; value <= 1400 && !arrived; ++value) {
        arrived = send_and_expect(value, 250ms);
    }
    ASSERT_TRUE(arrived) << context();
    for (std::uint32_t value = flood_checked_first; value <= flood_checked_last; ++value) {
        ASSERT_TRUE(send_and_expect(value, 10s)) << value << "\n" << context();
    }

    // A call left waiting is answered once its provider goes away for good.
    consumer->write("slow\n");
    ASSERT_TRUE(consumer->wait_for_output("slow pending", 10s)) << context();
    provider->kill(SIGKILL);
    ASSERT_TRUE(provider->wait_for_exit(10s));
    bool ended = false;
    for (int turn = 0; turn < 150 && !ended; ++turn) {
        ended = consumer->wait_for_output("slow not available", 100ms) ||
            consumer->output().find("slow failed") != std::string::npos;
    }
    EXPECT_TRUE(ended) << context();
    consumer->kill(SIGTERM);
    ASSERT_TRUE(consumer->wait_for_exit(10s));

    // A daemon gone without a stop offer: only the TTL tells.
    auto provider_again = start(*a, {peer, "provider", dir.file("a_sm")});
    ASSERT_TRUE(provider_again->wait_for_output("offered", 20s)) << provider_again->errors();
    auto consumer_again = start(*b, {peer, "consumer", dir.file("b_sm")});
    ASSERT_TRUE(consumer_again->wait_for_output("echo ok", 30s)) << consumer_again->output() << daemon_b->output();
    daemon_a->kill(SIGKILL);
    ASSERT_TRUE(daemon_a->wait_for_exit(10s));
    EXPECT_TRUE(daemon_b->wait_for_output("Offer service TTL expired. (4369)", 20s)) << daemon_b->output();
    consumer_again->kill(SIGTERM);
    provider_again->kill(SIGTERM);
    consumer_again->wait_for_exit(10s);
    provider_again->wait_for_exit(10s);

    // The restarted host is found again: its first offers reach B at once.
    daemon_a = start_daemon(*a, dir, "a2", provider_manifest(test.a, test.transport));
    ASSERT_TRUE(daemon_a->wait_for_output("daemon listening: success", 10s)) << daemon_a->output();
    auto provider_restarted = start(*a, {peer, "provider", dir.file("a2_sm")});
    ASSERT_TRUE(provider_restarted->wait_for_output("offered", 20s)) << provider_restarted->errors();
    const auto restarted = std::chrono::steady_clock::now();
    auto consumer_restarted = start(*b, {peer, "consumer", dir.file("b_sm")});
    ASSERT_TRUE(consumer_restarted->wait_for_output("echo ok", 30s))
        << consumer_restarted->output() << daemon_b->output();
    // Far below the consumer's 30 s, with room for a loaded machine: a B that
    // ignored the new host until some time-out would miss it.
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, 15s);
    consumer_restarted->kill(SIGTERM);
    consumer_restarted->wait_for_exit(10s);

    // The consumer's host dies and comes back: it finds the provider again.
    daemon_b->kill(SIGKILL);
    ASSERT_TRUE(daemon_b->wait_for_exit(10s));
    daemon_b = start_daemon(*b, dir, "b2", consumer_manifest(test.b, test.transport));
    ASSERT_TRUE(daemon_b->wait_for_output("daemon listening: success", 10s)) << daemon_b->output();
    const auto b_restarted = std::chrono::steady_clock::now();
    auto consumer_b2 = start(*b, {peer, "consumer", dir.file("b2_sm")});
    ASSERT_TRUE(consumer_b2->wait_for_output("echo ok", 30s)) << consumer_b2->output() << daemon_b->output();
    EXPECT_LT(std::chrono::steady_clock::now() - b_restarted, 15s);
    consumer_b2->kill(SIGTERM);
    consumer_b2->wait_for_exit(10s);
    provider_restarted->kill(SIGTERM);
    provider_restarted->wait_for_exit(10s);
    daemon_a->kill(SIGTERM);
    ASSERT_TRUE(daemon_a->wait_for_exit(10s));
    EXPECT_TRUE(daemon_a->exited_with(0)) << daemon_a->errors();

    daemon_b->kill(SIGTERM);
    ASSERT_TRUE(daemon_b->wait_for_exit(10s));
    EXPECT_TRUE(daemon_b->exited_with(0)) << daemon_b->errors();

    if (!capture) {
        NX_SKIP_MISSING("tshark is not installed, to decode the traffic between the hosts");
    }
    capture->kill(SIGINT);
    ASSERT_TRUE(capture->wait_for_exit(10s));
    // Without the flood's one-byte datagrams, which are no SOME/IP at all.
    nx::testing::Child_process filter(
        {tshark, "-r", dir.file("hosts.pcap"), "-Y", "not udp.length == 9", "-w", dir.file("someip.pcap")});
    ASSERT_TRUE(filter.wait_for_exit(60s));
    ASSERT_TRUE(filter.exited_with(0)) << filter.errors();
    std::vector<std::string> decode{tshark, "-r", dir.file("someip.pcap")};
    // SD's port and the two service ports; this tshark claims none of them for SOME/IP by itself.
    for (const char* service_port : {"udp.port==30490,someip", "udp.port==30501,someip", "udp.port==30502,someip",
                                     "tcp.port==30501,someip", "tcp.port==30502,someip"}) {
        decode.insert(decode.end(), {"-d", service_port});
    }
    nx::testing::Child_process frames(decode);
    ASSERT_TRUE(frames.wait_for_exit(60s));
    std::size_t sd_frames = 0;
    std::size_t service_frames = 0;
    for (const auto& line : nx::testing::split(frames.output())) {
        if (line.find("SOME/IP-SD") != std::string::npos) {
            ++sd_frames;
        } else if (line.find("SOME/IP") != std::string::npos) {
            ++service_frames;
        }
    }
    // Offers, the subscribe and its ack at least; how many more depends on
    // how long the run took.
    EXPECT_GE(sd_frames, 3u) << frames.output();
    EXPECT_GT(service_frames, 10u) << "requests, responses and notifications\n" << frames.output();
    EXPECT_EQ(frames.output().find("Malformed"), std::string::npos) << frames.output();
    // Each event sent after the flood left A for B once: no subscription
    // was lost or doubled.
    std::vector<std::string> events = decode;
    events.insert(events.end(),
                  {"-Y", "someip.messageid == 0x11118001 && !tcp.analysis.retransmission", "-T", "fields", "-e",
                   "someip.payload"});
    nx::testing::Child_process notifications(events);
    ASSERT_TRUE(notifications.wait_for_exit(60s));
    std::map<std::uint32_t, int> sent_times;
    for (const auto& line : nx::testing::split(notifications.output())) {
        std::string digits;
        for (const char c : line + ",") {
            if (c != ',') {
                digits += c == ':' ? std::string() : std::string(1, c);
            } else if (digits.size() == 8) {
                ++sent_times[static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16))];
                digits.clear();
            } else {
                digits.clear();
            }
        }
    }
    for (std::uint32_t value = flood_checked_first; value <= flood_checked_last; ++value) {
        EXPECT_EQ(sent_times[value], 1) << value << "\n" << notifications.output();
    }
    decode.insert(decode.end(), {"-q", "-z", "expert"});
    nx::testing::Child_process expert(decode);
    ASSERT_TRUE(expert.wait_for_exit(60s));
    EXPECT_EQ(expert.output().find("Malformed"), std::string::npos) << expert.output();
}

INSTANTIATE_TEST_SUITE_P(
    Families, Svcbrokerd_two_hosts,
    ::testing::Values(
        Family_case{
            "IPv4_UDP", "udp", {"10.77.0.1", "239.255.77.1", "10.77.0.1"}, {"10.77.0.2", "239.255.77.1", "10.77.0.2"}},
        Family_case{
            "IPv4_TCP", "tcp", {"10.77.0.1", "239.255.77.1", "10.77.0.1"}, {"10.77.0.2", "239.255.77.1", "10.77.0.2"}},
        Family_case{"IPv6_UDP",
                    "udp",
                    {"fd77::1%veth0", "ff14::77:1%veth0", "fd77::1"},
                    {"fd77::2%veth1", "ff14::77:1%veth1", "fd77::2"}},
        Family_case{"IPv6_TCP",
                    "tcp",
                    {"fd77::1%veth0", "ff14::77:1%veth0", "fd77::1"},
                    {"fd77::2%veth1", "ff14::77:1%veth1", "fd77::2"}}),
    [](const ::testing::TestParamInfo<Family_case>& info) { return std::string(info.param.name); });

// The service ports (A's 30501, B's 30502) are confidential between the two
// hosts' domains; SD stays plain, but every address it uses, the multicast
// group too, needs a domain of its own.
std::string security_configuration(const std::string& user_pin_file)
{
    return R"({
  "PortToSecurityLevelMapping": [{"LowRange": 30501, "HighRange": 30502, "Security": "confidential"}],
  "DomainCombinationToKeyNameMapping": [{"Domain_1": "gw.zone1", "Domain_2": "cam.zone1", "KeyID": 7}],
  "IpMaskToDomainMapping": [
    {"IpVersion": "ipv4", "Mask": "10.77.0.1", "Domain": "gw.zone1"},
    {"IpVersion": "ipv4", "Mask": "10.77.0.2", "Domain": "cam.zone1"},
    {"IpVersion": "ipv4", "Mask": "239.255.77.1", "Domain": "sd.zone1"}],
  "Pkcs11Module": ")" +
        nx::token::Standin::module_path() + R"(", "UserPinFile": ")" + user_pin_file + R"("})";
}

class Svcbrokerd_two_hosts_tls : public ::testing::TestWithParam<const char*> {
protected:
    // Hashing a token's PINs is slow; the daemons only read its key.
    static void SetUpTestSuite()
    {
        s_token = new nx::token::Standin;
        s_token->add_psk(7, "00112233445566778899aabbccddeeff");
    }
    static void TearDownTestSuite()
    {
        delete s_token;
        s_token = nullptr;
    }
    static inline nx::token::Standin* s_token = nullptr;
};

TEST_P(Svcbrokerd_two_hosts_tls, a_consumer_calls_the_provider_through_sessions_of_the_channel_manager)
{
    const std::string transport = GetParam();
    auto a = nx::testing::Net_namespace::create();
    auto b = nx::testing::Net_namespace::create();
    if (!a || !b) {
        NX_SKIP_MISSING("network namespaces of its own");
    }
    ASSERT_TRUE(nx::testing::join_veth(*a, "10.77.0.1/24", *b, "10.77.0.2/24"));
    nx::testing::Temp_dir dir("svcbrokerd_tls_");
    const std::vector<std::string> tls{"--tls_shared_lib", TLSCHAN_LIBRARY, "--tls_manifest",
                                       dir.write("security.json", security_configuration(s_token->pin_file()))};
    const Host host_a{"10.77.0.1", "239.255.77.1", "10.77.0.1"};
    const Host host_b{"10.77.0.2", "239.255.77.1", "10.77.0.2"};
    auto daemon_a = start_daemon(*a, dir, "a", provider_manifest(host_a, transport), tls);
    auto daemon_b = start_daemon(*b, dir, "b", consumer_manifest(host_b, transport), tls);
    ASSERT_TRUE(daemon_a->wait_for_output("daemon listening: success", 10s)) << daemon_a->output();
    ASSERT_TRUE(daemon_b->wait_for_output("daemon listening: success", 10s)) << daemon_b->output();

    auto provider = start(*a, {peer, "provider", dir.file("a_sm")});
    ASSERT_TRUE(provider->wait_for_output("offered", 20s)) << provider->output() << provider->errors();
    auto consumer = start(*b, {peer, "consumer", dir.file("b_sm")});
    const auto context = [&] {
        return "consumer:\n" + consumer->output() + consumer->errors() + "\nA:\n" + daemon_a->output() +
            daemon_a->errors() + "\nB:\n" + daemon_b->output() + daemon_b->errors();
    };
    ASSERT_TRUE(consumer->wait_for_output("echo ok", 30s)) << context();
    ASSERT_TRUE(consumer->wait_for_output("error ok", 10s)) << context();
    // The calls went through channels of the manager on both sides.
    EXPECT_NE(daemon_b->output().find("Create TLS client."), std::string::npos) << context();
    EXPECT_NE(daemon_a->output().find("Create TLS server."), std::string::npos) << context();

    consumer->kill(SIGTERM);
    ASSERT_TRUE(consumer->wait_for_exit(10s));
    provider->kill(SIGTERM);
    ASSERT_TRUE(provider->wait_for_exit(10s));
}

INSTANTIATE_TEST_SUITE_P(Transports, Svcbrokerd_two_hosts_tls, ::testing::Values("tcp", "udp"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
