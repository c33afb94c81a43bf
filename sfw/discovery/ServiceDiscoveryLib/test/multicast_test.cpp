// The facade with its real receiver and sender inside a namespace of the
// test's own: start and stop, the interfaces the host announces, and which
// interface carries which services.

#include "ServiceDiscovery.h"

#include "LogicLayer/SDCommunicationHub.h"
#include "Multicast/MulticastSender.h"

#include "engine_fixture.h"
#include "log_capture_channel.h"
#include "sd_wire.h"
#include "blocked_thread.h"

#include "sfwhost/driver.h"

#include <nx/testing/gate.h>
#include <nx/testing/netns.h>
#include <nx/testing/skip.h>
#include <nx/testing/wait.h>

#include <gtest/gtest.h>

#include <test_rounds.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace Wexa::ServiceDiscovery;
using SOME_IP_SD_Types::OptionL4Protocol;
using nx::testing::Net_namespace;
using sfw_util_test::Framework_log_capture;

// Runs `body` on a thread inside `space`; threads it starts live there too.
void inside(const Net_namespace& space, const std::function<void()>& body)
{
    std::thread thread([&] {
        space.enter_this_thread();
        body();
    });
    thread.join();
}

WexaServiceDescription service(const std::string& name, const std::string& address, uint16_t port)
{
    return WexaServiceDescription(name, {"1.0"}, {}, Poco::Net::IPAddress(address), port, OptionL4Protocol::TCP, name);
}

class SdMulticast : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = Net_namespace::create();
        b = Net_namespace::create();
        if (!a || !b) {
            NX_SKIP_MISSING("network namespaces (root and the ip tool)");
        }
        ASSERT_TRUE(nx::testing::join_veth(*a, "10.78.0.1/24", *b, "10.78.0.2/24", "fd00::1/64", "fd00::2/64"));
        ASSERT_TRUE(nx::testing::add_dummy_link(*a, "ll0", {"fe80::a1/64"}));
        ASSERT_TRUE(a->ip({"link", "set", "ll0", "multicast", "on"}));
    }

    std::optional<Net_namespace> a;
    std::optional<Net_namespace> b;
};

TEST_F(SdMulticast, StartStopAndAnnouncedInterfaces)
{
    inside(*a, [&] {
        Framework_log_capture log(Poco::Message::PRIO_DEBUG);
        sd_test::Published_dispatcher host;
        sfwhost::Driver driver(*host.dispatcher);
        ServiceDiscovery discovery;

        EXPECT_FALSE(discovery.startup(Poco::Net::IPAddress("10.78.0.1"))) << "no IPv6 address to send from";
        EXPECT_FALSE(discovery.running());
        ASSERT_TRUE(discovery.startup(Poco::Net::IPAddress("fd00::1")));
        EXPECT_TRUE(discovery.startup(Poco::Net::IPAddress("fd00::1")));
        EXPECT_EQ(log.count("ServiceDiscovery is already running."), 1u);

        for (const char* unsuitable : {"10.78.0.1", "::", "::1"}) {
            driver.addServiceDiscoveryInterface("veth0", unsuitable);
        }
        EXPECT_EQ(log.count("ServiceDiscovery skipped joining Multicast Group on Interface \"veth0\""), 3u);
        EXPECT_EQ(log.count("for sending: not an appropriate IP."), 3u);

        driver.addServiceDiscoveryInterface("veth0", "fd00::1");
        driver.addServiceDiscoveryInterface("veth0", "fd00::1");
        EXPECT_EQ(log.count("already joined on \"veth0\"."), 1u);
        EXPECT_EQ(log.count("for sending: already added \"veth0\"."), 1u);
        driver.removeServiceDiscoveryInterface("veth0", "fd00::9");
        EXPECT_EQ(log.count("with IP \"fd00::9\": not joined(?)"), 1u);
        EXPECT_EQ(log.count("with IP \"fd00::9\" for sending: not connected(?)"), 1u);

        EXPECT_TRUE(discovery.shutdown());
        EXPECT_FALSE(discovery.running());
        // Started again after a stop: the announced interface is joined anew.
        log.channel().clear();
        ASSERT_TRUE(discovery.startup(Poco::Net::IPAddress("fd00::1")));
        EXPECT_EQ(log.count("ServiceDiscovery joining IPv6 Multicast Group for Interface \"veth0\"."), 1u);

        driver.removeServiceDiscoveryInterface("any", "::");
        EXPECT_EQ(log.count("ServiceDiscovery leaving IPv6 Multicast Group for all joined Interfaces."), 1u);
        EXPECT_EQ(log.count("ServiceDiscovery removing Interface \"veth0\" for sending."), 1u);
        EXPECT_TRUE(discovery.shutdown());
    });
}

// A dummy link with the IPv6 address `cidr` and multicast on, in `space`.
bool addMulticastLink(const Net_namespace& space, const std::string& link, const std::string& cidr)
{
    return nx::testing::add_dummy_link(space, link, {cidr}) && space.ip({"link", "set", link, "multicast", "on"});
}

// A node in the namespace of the thread that makes it: the host's
// dispatcher and driver and the facade, with the framework's lines captured.
struct InsideNode {
    Framework_log_capture log{Poco::Message::PRIO_DEBUG};
    sd_test::Published_dispatcher host;
    sfwhost::Driver driver{*host.dispatcher};
    ServiceDiscovery discovery;
};

// Whether this thread's namespace has the discovery group joined on `link`
// (the kernel's own list).
bool groupJoinedOn(const std::string& link)
{
    std::ifstream groups("/proc/thread-self/net/igmp6");
    std::string index, name, group, rest;
    while (groups >> index >> name >> group && std::getline(groups, rest)) {
        if (name == link && group == "ff140000000000000000000000040000") {
            return true;
        }
    }
    return false;
}

// The host withdraws an interface after its address, and then after the
// interface itself, has gone: the withdrawal finds the interface it joined
// by the address it was announced with, leaves the group on it (a gone
// interface took its membership with it) and forgets it, so that it is
// joined anew when it is announced again, and the stop finds nothing left
// to fail on.
TEST_F(SdMulticast, WithdrawingAnInterfaceWhoseAddressHasGone)
{
    ASSERT_TRUE(addMulticastLink(*a, "gone0", "fd00:7::1/64"));
    inside(*a, [&] {
        InsideNode node;
        auto& [log, host, driver, discovery] = node;
        ASSERT_TRUE(discovery.startup(Poco::Net::IPAddress("fd00::1")));
        driver.addServiceDiscoveryInterface("gone0", "fd00:7::1");
        ASSERT_EQ(log.count("ServiceDiscovery joining IPv6 Multicast Group for Interface \"gone0\"."), 1u);
        EXPECT_TRUE(groupJoinedOn("gone0"));

        ASSERT_TRUE(a->ip({"addr", "del", "fd00:7::1/64", "dev", "gone0"}));
        driver.removeServiceDiscoveryInterface("gone0", "fd00:7::1");
        EXPECT_EQ(log.count("\"gone0\" for given IP \"fd00:7::1\"."), 1u);
        EXPECT_EQ(log.count("ServiceDiscovery removing Interface \"gone0\" for given IP \"fd00:7::1\" for sending."), 1u);
        EXPECT_FALSE(groupJoinedOn("gone0"));

        ASSERT_TRUE(a->ip({"addr", "add", "fd00:7::1/64", "dev", "gone0", "nodad"}));
        driver.addServiceDiscoveryInterface("gone0", "fd00:7::1");
        EXPECT_EQ(log.count("ServiceDiscovery joining IPv6 Multicast Group for Interface \"gone0\"."), 2u);
        EXPECT_TRUE(groupJoinedOn("gone0"));

        ASSERT_TRUE(a->ip({"link", "del", "gone0"}));
        driver.removeServiceDiscoveryInterface("gone0", "fd00:7::1");
        EXPECT_EQ(log.count("\"gone0\" for given IP \"fd00:7::1\"."), 2u);
        EXPECT_EQ(log.count("ServiceDiscovery removing Interface \"gone0\" for given IP \"fd00:7::1\" for sending."), 2u);
        EXPECT_TRUE(discovery.shutdown());
        EXPECT_EQ(log.count("not joined(?)"), 0u);
        EXPECT_EQ(log.count("Failed to leave"), 0u);
        EXPECT_EQ(log.count("already joined"), 0u);
    });
}

// Whether a UDP socket of this thread's namespace is bound to `address`
// (the kernel's own list, each 32-bit word of the address as the host
// reads it).
bool udpBoundTo(const std::string& address)
{
    const Poco::Net::IPAddress ip(address);
    std::string local;
    for (size_t at = 0; at < 16; at += 4) {
        uint32_t word = 0;
        std::memcpy(&word, static_cast<const uint8_t*>(ip.addr()) + at, 4);
        char text[9];
        std::snprintf(text, sizeof text, "%08X", word);
        local += text;
    }
    std::ifstream sockets("/proc/thread-self/net/udp6");
    std::string line;
    while (std::getline(sockets, line)) {
        std::istringstream fields(line);
        std::string slot, endpoint;
        if (fields >> slot >> endpoint && endpoint.compare(0, local.size(), local) == 0) {
            return true;
        }
    }
    return false;
}

// The link is deleted and re-created under the same name (with a new
// index), and announced again before the host withdraws the first one. The
// withdrawal forgets the gone link and leaves the group on the new one, and
// closes both sending sockets: nothing stays joined or bound to the
// address.
TEST_F(SdMulticast, WithdrawingALinkReCreatedUnderItsName)
{
    ASSERT_TRUE(addMulticastLink(*a, "again0", "fd00:8::1/64"));
    inside(*a, [&] {
        InsideNode node;
        auto& [log, host, driver, discovery] = node;
        ASSERT_TRUE(discovery.startup(Poco::Net::IPAddress("fd00::1")));
        driver.addServiceDiscoveryInterface("again0", "fd00:8::1");
        ASSERT_TRUE(groupJoinedOn("again0"));

        ASSERT_TRUE(a->ip({"link", "del", "again0"}));
        ASSERT_TRUE(addMulticastLink(*a, "again0", "fd00:8::1/64"));
        driver.addServiceDiscoveryInterface("again0", "fd00:8::1");
        ASSERT_EQ(log.count("ServiceDiscovery joining IPv6 Multicast Group for Interface \"again0\"."), 2u);
        ASSERT_EQ(log.count("ServiceDiscovery adding Interface \"again0\" with IP \"fd00:8::1\" for sending."), 2u);
        ASSERT_TRUE(groupJoinedOn("again0"));
        ASSERT_TRUE(udpBoundTo("fd00:8::1"));

        driver.removeServiceDiscoveryInterface("again0", "fd00:8::1");
        EXPECT_FALSE(groupJoinedOn("again0")) << "still joined on the link that now carries the name";
        EXPECT_FALSE(udpBoundTo("fd00:8::1")) << "still sending on the link that now carries the name";
        EXPECT_EQ(log.count("not joined(?)"), 0u);
        EXPECT_EQ(log.count("not connected(?)"), 0u);

        // Announced again, it is joined anew.
        driver.addServiceDiscoveryInterface("again0", "fd00:8::1");
        EXPECT_TRUE(groupJoinedOn("again0"));
        EXPECT_EQ(log.count("already joined"), 0u);
        EXPECT_EQ(log.count("already added"), 0u);
        EXPECT_TRUE(discovery.shutdown());
        EXPECT_FALSE(groupJoinedOn("again0"));
        EXPECT_EQ(log.count("Failed to leave"), 0u);
    });
}

// A joined link goes from the system and the host never withdraws it; then
// everything is left at once, by the stop or by the host's withdrawal of
// all interfaces. The socket still holds the gone link's membership (the
// kernel keeps it by the link's index until it is dropped), so leaving it
// succeeds: no error line, and the link that stays is left.
TEST_F(SdMulticast, LeavingAllWithALinkThatHasGoneIsNoError)
{
    const struct {
        const char* name;
        bool byHost;
    } rows[] = {{"the stop", false}, {"the host's withdrawal of all", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(addMulticastLink(*a, "went0", "fd00:9::1/64"));
        ASSERT_TRUE(addMulticastLink(*a, "stays0", "fd00:a::1/64"));
        inside(*a, [&] {
            InsideNode node;
            auto& [log, host, driver, discovery] = node;
            ASSERT_TRUE(discovery.startup(Poco::Net::IPAddress("fd00::1")));
            driver.addServiceDiscoveryInterface("went0", "fd00:9::1");
            driver.addServiceDiscoveryInterface("stays0", "fd00:a::1");
            ASSERT_TRUE(groupJoinedOn("went0"));
            ASSERT_TRUE(groupJoinedOn("stays0"));

            ASSERT_TRUE(a->ip({"link", "del", "went0"}));
            if (row.byHost) {
                driver.removeServiceDiscoveryInterface("any", "::");
                EXPECT_FALSE(groupJoinedOn("stays0"));
            }
            EXPECT_TRUE(discovery.shutdown());
            EXPECT_FALSE(groupJoinedOn("stays0"));
            EXPECT_EQ(log.count("Failed to leave"), 0u);
            EXPECT_EQ(log.count("ServiceDiscovery leaving IPv6 Multicast Group for Interface \"went0\""), 1u);
        });
        ASSERT_TRUE(a->ip({"link", "del", "stays0"}));
    }
}

TEST_F(SdMulticast, InternalServicesLeaveOnlyOnLinkLocalInterfaces)
{
    sd_test::Link_capture external(*a, "veth0");
    sd_test::Link_capture linkLocal(*a, "ll0");
    ASSERT_TRUE(external.ok());
    ASSERT_TRUE(linkLocal.ok());
    inside(*a, [&] {
        Framework_log_capture log(Poco::Message::PRIO_DEBUG);
        sd_test::Published_dispatcher host;
        sfwhost::Driver driver(*host.dispatcher);
        ServiceDiscovery discovery;
        driver.addServiceDiscoveryInterface("veth0", "fd00::1");
        driver.addServiceDiscoveryInterface("ll0", "fe80::a1");
        EXPECT_EQ(log.count("failed to add Interface"), 0u);
        EXPECT_EQ(log.count("ServiceDiscovery adding Interface \"ll0\" with IP \"fe80::a1\" for sending."), 1u);
        ASSERT_TRUE(discovery.startup(Poco::Net::IPAddress("fd00::1")));
        ASSERT_TRUE(discovery.addService(service("public", "fd00::1", 8080)));
        ASSERT_TRUE(discovery.addService(service("inner", "fd00::1", 47001)));
        EXPECT_TRUE(nx::testing::eventually([&] {
            return linkLocal.entries("fe80::a1", "inner", true).size() >= 2
                && external.entries("fd00::1", "public", true).size() >= 2;
        }, 10s)) << external.dump() << linkLocal.dump();
        EXPECT_TRUE(discovery.shutdown());
    });
    EXPECT_TRUE(external.entries("fd00::1", "inner", true).empty()) << external.dump();
    // On the link-local interface both lists go, each with that interface's
    // address in place of the external one.
    for (const auto& s : linkLocal.entries("fe80::a1", "public", true)) {
        EXPECT_EQ(s.endpoint, "fe80::a1");
    }
    EXPECT_FALSE(linkLocal.entries("fe80::a1", "public", true).empty()) << linkLocal.dump();
}

TEST_F(SdMulticast, DestroyingARunningFacadeWithdrawsItsOffers)
{
    sd_test::Link_capture wire(*a, "veth0");
    ASSERT_TRUE(wire.ok());
    inside(*a, [&] {
        sd_test::Published_dispatcher host;
        sfwhost::Driver driver(*host.dispatcher);
        auto discovery = std::make_unique<ServiceDiscovery>();
        driver.addServiceDiscoveryInterface("veth0", "fd00::1");
        ASSERT_TRUE(discovery->startup(Poco::Net::IPAddress("fd00::1")));
        ASSERT_TRUE(discovery->addService(service("media", "fd00::1", 8080)));
        // In its main phase once the periodic offers have begun.
        ASSERT_TRUE(nx::testing::eventually([&] { return wire.entries("fd00::1", "media", true).size() >= 5; }, 10s))
            << wire.dump();
        discovery.reset();
    });
    ASSERT_TRUE(nx::testing::eventually([&] {
        const auto offers = wire.entries("fd00::1", "media", true);
        return !offers.empty() && offers.back().ttl == 0;
    }, 5s)) << wire.dump();
}

// The host announces and withdraws the interface on its own thread, again
// and again, while the node sends its offers, its reactor reads its own
// datagrams back and the node is stopped and started. Every stop returns
// within the receiver's bound, and once the host's churn ends with the
// interface announced, the node sends over it.
TEST_F(SdMulticast, InterfaceEventsMeetSendsReceivesAndTheStop)
{
    sd_test::Link_capture wire(*a, "veth0");
    ASSERT_TRUE(wire.ok());
    inside(*a, [&] {
        Framework_log_capture log(Poco::Message::PRIO_WARNING);  // the churn's join failures
        sd_test::Published_dispatcher host;
        sfwhost::Driver driver(*host.dispatcher);
        ServiceDiscovery discovery;
        driver.addServiceDiscoveryInterface("veth0", "fd00::1");
        ASSERT_TRUE(discovery.startup(Poco::Net::IPAddress("fd00::1")));
        ASSERT_TRUE(discovery.addService(service("media", "fd00::1", 8080)));

        const int rounds = nx::testing::rounds(300, 3000);
        std::atomic<int> churned{0};
        std::atomic<bool> done{false};
        std::thread churn([&] {
            while (!done) {
                driver.removeServiceDiscoveryInterface("veth0", "fd00::1");
                driver.addServiceDiscoveryInterface("veth0", "fd00::1");
                ++churned;
            }
        });
        struct Join {
            std::atomic<bool>& done;
            std::thread& thread;
            ~Join()
            {
                done = true;
                if (thread.joinable()) {
                    thread.join();
                }
            }
        } join{done, churn};

        EXPECT_TRUE(nx::testing::eventually([&] { return churned >= rounds / 2; }, 20s));
        for (int cycle = 0; cycle < 3; ++cycle) {
            const auto before = std::chrono::steady_clock::now();
            EXPECT_TRUE(discovery.shutdown());
            EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
            ASSERT_TRUE(discovery.startup(Poco::Net::IPAddress("fd00::1")));
            discovery.addService(service("media" + std::to_string(cycle), "fd00::1", 8080));
        }
        EXPECT_TRUE(nx::testing::eventually([&] { return churned >= rounds; }, 20s));
        done = true;
        churn.join();

        const size_t seen = wire.entries("fd00::1", "late", true).size();
        EXPECT_EQ(seen, 0u);
        ASSERT_TRUE(discovery.addService(service("late", "fd00::1", 8081)));
        EXPECT_TRUE(nx::testing::eventually([&] { return !wire.entries("fd00::1", "late", true).empty(); }, 10s))
            << wire.dump();
        EXPECT_TRUE(discovery.shutdown());
    });
}

// Holds a thread that logs a line with `fragment` (where it logs it) until
// the test opens the gate.
class Holding_channel : public Poco::Channel {
public:
    explicit Holding_channel(std::string fragment) : m_fragment(std::move(fragment)) {}
    void log(const Poco::Message& message) override
    {
        if (message.getText().find(m_fragment) != std::string::npos) {
            gate.pass();
        }
    }
    nx::testing::Gate gate;

private:
    const std::string m_fragment;
};

class Sender_under_test : public Multicast::MulticastSender {
public:
    using MulticastSender::MulticastSender;
    using MulticastSender::addInterface_byIP;
    using MulticastSender::removeInterface_byIP;
};

// A send meets the withdrawal of its only interface: the withdrawal is held
// where it has taken the interface list and logged, before it closes the
// socket and drops the entry. The send waits for it instead of walking the
// list meanwhile, and then finds no interface: nothing goes out on the
// socket being closed.
TEST_F(SdMulticast, ASendMeetsTheWithdrawalOfItsInterface)
{
    inside(*a, [&] {
        Framework_log_capture log(Poco::Message::PRIO_NOTICE);
        sd_test::Published_dispatcher host;
        ServiceDiscovery facade;
        sd_test::Recording_hub hub(facade);
        Sender_under_test sender(hub, SDCommunicationHub::DiscoveryGroup, SDCommunicationHub::DiscoveryPort);
        ASSERT_TRUE(sender.init(Poco::Net::IPAddress("fd00::1")));
        sender.addInterface_byIP("veth0", "fd00::1");
        ASSERT_EQ(log.count("ServiceDiscovery adding Interface \"veth0\" with IP \"fd00::1\" for sending."), 1u);
        char datagram[] = "one datagram";
        const Multicast::MulticastSender::MulticastData external{{datagram, sizeof datagram}};
        ASSERT_TRUE(sender.sendMulticast(external, {}));

        Poco::AutoPtr<Holding_channel> holding(new Holding_channel("ServiceDiscovery removing Interface \"veth0\""));
        std::atomic<pid_t> sending{0};
        std::atomic<int> sent{-1};
        struct Meeting {
            Poco::AutoPtr<Holding_channel> holding;
            std::thread removal;
            std::thread send;
            Meeting(const Poco::AutoPtr<Holding_channel>& channel) : holding(channel)
            {
                Logging::Log::GetCompoundLogChannel().addChannel(Poco::AutoPtr<Poco::Channel>(holding.get(), true));
            }
            ~Meeting()
            {
                holding->gate.open();
                for (std::thread* thread : {&removal, &send}) {
                    if (thread->joinable()) {
                        thread->join();
                    }
                }
                Logging::Log::GetCompoundLogChannel().removeChannel(Poco::AutoPtr<Poco::Channel>(holding.get(), true));
            }
        } meeting(holding);
        meeting.removal = std::thread([&] { sender.removeInterface_byIP("veth0", "fd00::1"); });
        ASSERT_TRUE(holding->gate.wait_held());
        meeting.send = std::thread([&] {
            sending = sfw_util_test::current_tid();
            sent = sender.sendMulticast(external, {}) ? 1 : 0;
        });
        EXPECT_TRUE(sfw_util_test::wait_blocked(sending) || sent != -1);
        EXPECT_EQ(sent.load(), -1) << "the send walked the interfaces while one was being withdrawn";
        holding->gate.open();
        meeting.send.join();
        meeting.removal.join();
        EXPECT_EQ(sent.load(), 0);
        EXPECT_EQ(log.count("MulticastSender failed to send package, no service discovery interfaces configured!"), 1u);
    });
}

// The rewrite that puts each interface's own address into a datagram: the
// first interface searches, every further one replays the offsets found.
TEST(SdMulticastRewrite, OccurrencesAreFoundOnceAndReplayed)
{
    using Sender = Multicast::MulticastSender;
    const std::string external(16, 'E');
    const std::string first(16, 'F');
    const std::string second(16, 'S');
    Framework_log_capture log(Poco::Message::PRIO_DEBUG);

    std::string datagram = "ab" + external + "cd" + external;  // the last one ends the datagram
    Sender::MulticastPackage package{datagram.data(), datagram.size()};
    Sender::AdjustmentOffsets offsets;
    EXPECT_TRUE(Sender::adjustIPs(package, external, first, offsets));
    EXPECT_EQ(offsets, (Sender::AdjustmentOffsets{2, 20}));
    EXPECT_EQ(datagram, "ab" + first + "cd" + first);
    EXPECT_TRUE(Sender::adjustIPs(package, first, second, offsets));
    EXPECT_EQ(datagram, "ab" + second + "cd" + second);

    std::string without = "no address here";
    const std::string before = without;
    Sender::MulticastPackage plain{without.data(), without.size()};
    Sender::AdjustmentOffsets none;
    EXPECT_TRUE(Sender::adjustIPs(plain, external, first, none));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(without, before);

    // A recorded offset past the datagram's end is never written.
    std::string shorter = "ab" + second;
    Sender::MulticastPackage cut{shorter.data(), shorter.size()};
    Sender::AdjustmentOffsets past{2, 20};
    EXPECT_TRUE(Sender::adjustIPs(cut, second, first, past));
    EXPECT_EQ(shorter, "ab" + first);
    EXPECT_EQ(log.count("adjustIPs: found offset that lies beyond package boundary! (offset:20), (package-size:18), "
                        "(new IP size:16)"),
        1u);

    EXPECT_FALSE(Sender::adjustIPs(cut, first, "short", past));
    EXPECT_EQ(shorter, "ab" + first);
    EXPECT_EQ(log.count("adjustIPs: IP sizes do not match!"), 1u);
}

// Which interface an address names: a scoped address by its text with the
// interface's name, in any place of a tuple; the interface's own address
// also without a scope (a global address has none).
TEST(SdMulticastInterfaces, AnAddressIsFoundByItsScopedText)
{
    using Tuple = Poco::Net::NetworkInterface::AddressTuple;
    using Poco::Net::IPAddress;
    const IPAddress none(Poco::Net::IPAddress::IPv6);
    const struct Case {
        const char* what;
        std::vector<Tuple> list;
        const char* address;
        bool found;
    } cases[] = {
        {"scoped, second of a tuple", {Tuple(IPAddress("fd00::9"), IPAddress("fe80::1%lo"), none)}, "fe80::1", true},
        {"unscoped, second of a tuple", {Tuple(IPAddress("fd00::9"), IPAddress("fe80::1"), none)}, "fe80::1", false},
        {"scoped, third of the second tuple",
            {Tuple(IPAddress("fd00::9"), none, none), Tuple(IPAddress("fd00::8"), none, IPAddress("fe80::1%lo"))},
            "fe80::1", true},
        {"the interface's own global address", {Tuple(IPAddress("fd00::9"), none, none)}, "fd00::9", true},
        {"another address", {Tuple(IPAddress("fd00::9"), none, none)}, "fd00::7", false},
        {"an empty list", {}, "fe80::1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SDCommunicationHub::containsIP(c.list, IPAddress(c.address), "lo"), c.found) << c.what;
    }
}

}  // namespace
