// How the network object turns the "network" list and the machine's
// interfaces into the addresses its servers use, over a scripted interface
// list in place of getifaddrs.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "network/network.h"
#include "network/socket_if.h"
#include "nx/testing/log_capture.h"
#include "test/doip_harness.h"
#include "wrapper/lower_layer_wrapper.h"

namespace oz::dm::doip::network {
namespace {

// One address of the scripted machine; an interface with several addresses appears once for each,
// as in the real list.
struct Address {
    const char* interface;
    const char* text; // IPv4 or IPv6
    bool running = true;
};

// The listed addresses in their order, as getifaddrs would give them.
class Scripted_ifaddrs final : public Ifaddrs_if {
public:
    // The count is kept in the caller's variable because the object itself moves into the Network,
    // out of the test's reach.
    explicit Scripted_ifaddrs(const std::vector<Address>& addresses, int& frees) : m_frees(frees)
    {
        for (const Address& a : addresses) {
            // The entry points into its own node (name and address), so a node must not move once
            // filled. A deque keeps its elements in place as it grows; a vector would leave these
            // pointers dangling.
            Node& node = m_nodes.emplace_back();
            node.name = a.interface;
            node.entry.ifa_name = node.name.data();
            // The interface is up in either case; only the running flag tells a usable address
            // from one to be ignored.
            node.entry.ifa_flags = IFF_UP | (a.running ? IFF_RUNNING : 0);
            node.entry.ifa_addr = reinterpret_cast<sockaddr*>(&node.address);
            auto* in = reinterpret_cast<sockaddr_in*>(&node.address);
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&node.address);
            // IPv4 is tried first. Text that is not IPv4 has to parse as IPv6, or the test using
            // it fails, so a typing error in a table can't pass unnoticed.
            if (inet_pton(AF_INET, a.text, &in->sin_addr) == 1) {
                in->sin_family = AF_INET;
            } else {
                EXPECT_EQ(inet_pton(AF_INET6, a.text, &in6->sin6_addr), 1) << a.text;
                in6->sin6_family = AF_INET6;
            }
        }
        // Linked once all nodes exist. Writing `i + 1 < size` keeps an empty list from
        // underflowing, and the last node keeps the null `ifa_next` it was initialised with, which
        // ends the list.
        for (std::size_t i = 0; i + 1 < m_nodes.size(); ++i) {
            m_nodes[i].entry.ifa_next = &m_nodes[i + 1].entry;
        }
    }
    int getifaddrs(ifaddrs** list) override
    {
        // Fails as the system call does: errno set, -1 returned and `*list` left untouched.
        if (error != 0) {
            errno = error;
            return -1;
        }
        *list = m_nodes.empty() ? nullptr : &m_nodes.front().entry;
        return 0;
    }
    int error = 0; // when set, getifaddrs fails with it
    // The nodes belong to this object, so there is nothing to release; the call is counted to show
    // whether the list was given back.
    void freeifaddrs(ifaddrs*) override { ++m_frees; }

private:
    struct Node {
        ifaddrs entry{};
        sockaddr_storage address{};
        std::string name;
    };
    std::deque<Node> m_nodes;
    int& m_frees;
};

// One element of the configured "network" list, without its protocol.
struct Entry {
    const char* interface;
    const char* address;
    const char* version;
};

// The configured entries and the machine's addresses go in; `ipv6`, the two server addresses and
// the local address are what must come out. `none_found` expects the log line about an interface
// of neither version, and `udp_listed_first` swaps the order of the elements in the document.
struct Case {
    const char* name;
    Entry tcp;
    Entry udp;
    std::vector<Address> machine;
    bool ipv6;
    const char* tcp_address;
    const char* udp_address;
    const char* local_ip_address;
    bool none_found = false;
    bool udp_listed_first = false;
};

TEST(Doip_network, configured_interfaces_give_the_servers_their_addresses)
{
    // In the rows with one ipv6 entry both servers run on ipv6, and the ipv4 entry has its address
    // replaced by an ipv6 one of its own interface. With eth1 holding 2001:db8:1::5 and then
    // 2001:db8:1::6, the UDP entry ends up with ::6, the later one.
    const std::vector<Case> cases{
        {"both ipv4: the TCP interface's address is the local one, the UDP interface's is not",
         {"eth0", "10.0.0.1", "ipv4"},
         {"eth1", "10.0.1.1", "ipv4"},
         {{"eth0", "10.0.0.5"}, {"eth0", "2001:db8::5"}, {"eth1", "10.0.1.5"}},
         false,
         "10.0.0.1",
         "10.0.1.1",
         "10.0.0.5"},
        {"an address of an interface that is not running counts for nothing",
         {"eth0", "10.0.0.1", "ipv4"},
         {"eth0", "10.0.0.1", "ipv4"},
         {{"eth0", "10.0.0.5", false}, {"eth0", "10.0.0.6"}, {"eth0", "10.0.0.7", false}},
         false,
         "10.0.0.1",
         "10.0.0.1",
         "10.0.0.6"},
        {"both ipv6 on one interface",
         {"lo", "::1", "ipv6"},
         {"lo", "::1", "ipv6"},
         {{"lo", "127.0.0.1"}, {"lo", "::1"}},
         true,
         "::1",
         "::1",
         "::1"},
        {"servers on ipv6 and the UDP entry ipv4 on another interface: the UDP entry takes that interface's "
         "ipv6 address (the last one listed), the TCP entry keeps its own",
         {"eth0", "2001:db8::1", "ipv6"},
         {"eth1", "10.0.1.1", "ipv4"},
         {{"eth0", "2001:db8::5"}, {"eth1", "10.0.1.5"}, {"eth1", "2001:db8:1::5"}, {"eth1", "2001:db8:1::6"}},
         true,
         "2001:db8::1",
         "2001:db8:1::6",
         "2001:db8::5"},
        {"the same with the UDP element listed first",
         {"eth0", "2001:db8::1", "ipv6"},
         {"eth1", "10.0.1.1", "ipv4"},
         {{"eth1", "2001:db8:1::5"}, {"eth0", "2001:db8::5"}},
         true,
         "2001:db8::1",
         "2001:db8:1::5",
         "2001:db8::5",
         false,
         true},
        {"servers on ipv6 and the TCP entry ipv4 on another interface: the TCP entry takes that interface's "
         "ipv6 address, the UDP entry keeps its own",
         {"eth0", "10.0.0.1", "ipv4"},
         {"eth1", "2001:db8:1::1", "ipv6"},
         {{"eth0", "10.0.0.5"}, {"eth0", "2001:db8::5"}, {"eth1", "2001:db8:1::5"}},
         true,
         "2001:db8::5",
         "2001:db8:1::1",
         "2001:db8::5"},
        {"the same with the UDP element listed first",
         {"eth0", "10.0.0.1", "ipv4"},
         {"eth1", "2001:db8:1::1", "ipv6"},
         {{"eth1", "2001:db8:1::5"}, {"eth0", "2001:db8::5"}},
         true,
         "2001:db8::5",
         "2001:db8:1::1",
         "2001:db8::5",
         false,
         true},
        {"servers on ipv6, the TCP entry ipv4 on the UDP entry's interface",
         {"eth0", "10.0.0.1", "ipv4"},
         {"eth0", "2001:db8::1", "ipv6"},
         {{"eth0", "10.0.0.5"}, {"eth0", "2001:db8::5"}},
         true,
         "2001:db8::5",
         "2001:db8::1",
         "2001:db8::5"},
        {"servers on ipv6, the UDP entry ipv4 on the TCP entry's interface",
         {"eth0", "2001:db8::1", "ipv6"},
         {"eth0", "10.0.0.1", "ipv4"},
         {{"eth0", "10.0.0.5"}, {"eth0", "2001:db8::5"}},
         true,
         "2001:db8::1",
         "2001:db8::5",
         "2001:db8::5"},
        {"no configured interface on the machine",
         {"eth0", "10.0.0.1", "ipv4"},
         {"eth1", "10.0.1.1", "ipv4"},
         {{"eth9", "10.0.9.5"}},
         false,
         "10.0.0.1",
         "10.0.1.1",
         "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures per row, so the count at the end covers this row's messages and no others.
        nx::testing::Log_capture log;
        auto element = [](const char* protocol, const Entry& e) {
            return nlohmann::json{
                {"protocol", protocol}, {"address", e.address}, {"interface", e.interface}, {"version", e.version}};
        };
        nlohmann::json document = test::test_configuration();
        // The braces give a JSON array here because the elements are objects; nlohmann turns a
        // braced list into an object when every element is a pair starting with a string, as
        // happens inside `element`.
        document["doip"]["network"] = c.udp_listed_first ? nlohmann::json{element("udp", c.udp), element("tcp", c.tcp)}
                                                         : nlohmann::json{element("tcp", c.tcp), element("udp", c.udp)};
        nx::testing::Temp_dir folder{"doip_network_"};
        // Declared before the network, which holds a reference to it through the scripted list and
        // so must be destroyed first.
        int frees = 0;
        Network network(std::make_unique<Socket_handler>(), std::make_unique<Scripted_ifaddrs>(c.machine, frees));
        network.set_config(test::load(folder, document));
        network.populate_active_interfaces();

        EXPECT_EQ(network.ipv6(), c.ipv6);
        const auto& entries = network.interface_entries();
        ASSERT_EQ(entries.size(), 2U);
        // TCP comes first in the result even in the rows where the document lists UDP first.
        EXPECT_EQ(entries[0].protocol, "tcp");
        EXPECT_EQ(entries[0].address, c.tcp_address);
        EXPECT_EQ(entries[1].protocol, "udp");
        EXPECT_EQ(entries[1].address, c.udp_address);
        EXPECT_EQ(entries[0].version, c.tcp.version) << "the version stays as configured";
        EXPECT_EQ(entries[1].version, c.udp.version) << "the version stays as configured";
        EXPECT_EQ(network.get_local_ip_address(), c.local_ip_address);
        // The list is given back exactly once, also when no configured interface was found in it.
        EXPECT_EQ(frees, 1);
        EXPECT_EQ(log.count("Interface was neither ipv4 nor ipv6"), c.none_found ? 1U : 0U);
    }
}

// Without the list of interfaces the servers keep their configured
// addresses and no local address is known; there is no list to free.
TEST(Doip_network, a_failing_getifaddrs_is_logged_and_leaves_the_local_addresses_empty)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir folder{"doip_network_"};
    int frees = 0;
    // The list does hold an address, so the empty result below comes from the failure and not from
    // an empty machine.
    auto ifaddrs = std::make_unique<Scripted_ifaddrs>(std::vector<Address>{{"lo", "127.0.0.1"}}, frees);
    // Set before the object is moved into the network, after which the test has no pointer to it.
    ifaddrs->error = ENOMEM;
    Network network(std::make_unique<Socket_handler>(), std::move(ifaddrs));
    network.set_config(test::load(folder, test::test_configuration()));
    network.populate_active_interfaces();
    EXPECT_EQ(network.get_local_ip_address(), "");
    EXPECT_EQ(frees, 0);
    // The expected text is built with strerror, so it matches whatever wording the C library uses
    // for ENOMEM.
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "Server::populate_active_interfaces::getifaddrs, " +
                                                             std::string(std::strerror(ENOMEM)) + " (errno: " +
                                                             std::to_string(ENOMEM) + ")"));
}

// A core that answers every datagram at once, as the protocol core does
// from inside its reception, and records the confirmations.
struct Answering_core final : test::Quiet_core {
    // `pdu` selects what the core transmits on: 0 answers the requester, 1 is the announcement.
    explicit Answering_core(wrapper::Lower_layer_wrapper& lower, std::uint16_t pdu) : lower(lower), pdu(pdu) {}
    void doip_soad_if_rx_indication(std::uint16_t, const core::Pdu_info& info) override
    {
        // Sends the received bytes straight back while receive_indication_udp is still running, so
        // the lower layer has to cope with being entered again from its own call.
        transmit_results.push_back(lower.soad_if_transmit(pdu, info));
    }
    void doip_soad_if_tx_confirmation(std::uint16_t tx_pdu_id) override { confirmations.push_back(tx_pdu_id); }

    wrapper::Lower_layer_wrapper& lower;
    std::uint16_t pdu;
    std::vector<std::uint8_t> transmit_results;
    std::vector<std::uint16_t> confirmations;
};

// An answer to a datagram is confirmed to the core under the requester's
// connection, sent or not; an announcement has no requester to confirm.
TEST(Doip_lower_layer, an_answered_datagram_is_confirmed_under_its_requester_s_connection)
{
    nx::testing::Log_capture log;
    // No interface list is given, and none is needed: populate_active_interfaces is not called
    // here.
    Network network(std::make_unique<Socket_handler>(), nullptr);
    wrapper::Lower_layer_wrapper lower(network, nx::testing::free_tcp_port());
    for (const std::uint16_t pdu : {0, 1}) {
        SCOPED_TRACE(pdu);
        Answering_core core(lower, pdu);
        lower.set_doip_core(&core);
        const Client_entry sender = Client_entry::ipv4(1, 3, htonl(0x7F000001), 40000, 0);
        lower.receive_indication_udp(sender, {0x02, 0xFD, 0x00, 0x01, 0, 0, 0, 0});
        // Exactly one transmission, and accepted, for either pdu; the two rounds differ in the
        // confirmations alone.
        EXPECT_EQ(core.transmit_results, std::vector<std::uint8_t>{core::e_ok});
        EXPECT_EQ(core.confirmations, pdu == 0 ? std::vector<std::uint16_t>{0} : std::vector<std::uint16_t>{});
        // The core lives for one round of the loop, so the lower layer must let go of it before it
        // is destroyed.
        lower.set_doip_core(nullptr);
    }
    EXPECT_EQ(lower.soad_release_remote_addr(0), core::e_ok);
    lower.shutdown();
}

} // namespace
} // namespace oz::dm::doip::network
