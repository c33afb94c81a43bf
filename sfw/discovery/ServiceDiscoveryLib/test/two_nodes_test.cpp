// Two discovery nodes, one process each, in two network namespaces joined by
// a veth pair: the announcement timing, a search and its answer, the
// withdrawal, a short-lived offer built by scapy, one address per interface,
// and a node that keeps answering under hostile datagrams.

#include "sd_bytes.h"
#include "sd_peer.h"
#include "sd_wire.h"

#include <test_rounds.h>

#include <nx/testing/child_process.h>
#include <nx/testing/netns.h>
#include <nx/testing/skip.h>
#include <nx/testing/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;
using nx::testing::Net_namespace;
using sd_test::Link_capture;
using sd_test::Seen;

const char* const node_program = SD_NODE_PROGRAM;

std::string peer_hex(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {"/usr/bin/python3", sd_test::peer_script()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Child_process child(command);
    EXPECT_TRUE(child.wait_for_exit(60s));
    EXPECT_TRUE(child.exited_with(0)) << child.errors();
    std::string text = child.output();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

long rss_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// What the node's resident size may grow by between the first and the last
// burst: a plain build stays within a few hundred KiB; a sanitizer keeps
// metadata of its own for every new path and size class the random bytes
// take, which is not the node's memory. A leak per datagram exceeds both.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const long allowed_growth_kib = 24 * 1024;
#else
const long allowed_growth_kib = 4 * 1024;
#endif

// How far one gap between two sends of a node may stray from its pace on
// a loaded two-core machine: a send leaves late when its timer thread is
// woken late or its send path is slowed, and the next one, paced by its
// timer and not by the late send, may then follow that much sooner. It
// stays below 100 ms, the smallest step between the paces checked here, so
// that a wrong pace still fails.
const long stray_ms = 90;

// Each gap between the first sends of `seen` against its pace in `gaps`,
// each on its own: a late timer delays the repetitions after it, so the
// time since the first send grows by every lateness on the way.
void expect_paced(const std::vector<Seen>& seen, const std::vector<long>& gaps, const std::string& what)
{
    ASSERT_GT(seen.size(), gaps.size()) << what;
    for (size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_NEAR(sd_test::ms_between(seen[i], seen[i + 1]), gaps[i], stray_ms) << what << " " << i + 2;
    }
}

class Node {
public:
    Node(const Net_namespace& space, const std::string& address, const std::string& link,
        const std::vector<std::string>& options = {})
    {
        std::vector<std::string> command = space.exec_prefix();
        command.push_back(node_program);
        command.push_back(address);
        command.push_back(link);
        command.insert(command.end(), options.begin(), options.end());
        Child_process::Options o;
        // Freed memory is held back only a little, so the resident size
        // shows what the node keeps, not the sanitizer's quarantine.
        const char* asan = std::getenv("ASAN_OPTIONS");
        o.add_environment.push_back(
            std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "quarantine_size_mb=4");
        m_child = std::make_unique<Child_process>(command, o);
    }
    bool ready() { return m_child->wait_for_output("ready\n"); }
    void command(const std::string& line) { m_child->write(line + "\n"); }
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 20s)
    {
        return m_child->wait_for_output(text, timeout);
    }
    std::string output() const { return m_child->output(); }
    pid_t pid() const { return m_child->pid(); }
    void quit()
    {
        m_child->close_stdin();
        EXPECT_TRUE(m_child->wait_for_exit(20s));
        EXPECT_TRUE(m_child->exited_with(0)) << m_child->errors();
    }

private:
    std::unique_ptr<Child_process> m_child;
};

class SdTwoNodes : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = Net_namespace::create();
        b = Net_namespace::create();
        if (!a || !b) {
            NX_SKIP_MISSING("network namespaces (root and the ip tool)");
        }
        ASSERT_TRUE(nx::testing::join_veth(*a, "10.77.0.1/24", *b, "10.77.0.2/24", "fd00::1/64", "fd00::2/64"));
        // A second address on A's side for datagrams that are not A's own.
        ASSERT_TRUE(a->ip({"-6", "addr", "add", "fd00::3/64", "dev", "veth0", "nodad"}));
    }

    std::optional<Net_namespace> a;
    std::optional<Net_namespace> b;
};

TEST_F(SdTwoNodes, OfferTimingSearchAndWithdrawal)
{
    Link_capture wire(*b, "veth1");
    ASSERT_TRUE(wire.ok());
    Node nodeA(*a, "fd00::1", "veth0");
    ASSERT_TRUE(nodeA.ready()) << nodeA.output();
    Node firstB(*b, "fd00::2", "veth1");
    ASSERT_TRUE(firstB.ready());

    // A's offer: at once, 100, 300 and 700 ms later, then once a second.
    nodeA.command("offer media 8080 ua");
    ASSERT_TRUE(nx::testing::eventually([&] { return wire.entries("fd00::1", "media", true).size() >= 6; }, 20s));
    const auto offers = wire.entries("fd00::1", "media", true);
    expect_paced(offers, {100, 200, 400}, "offer");
    expect_paced({offers[4], offers[5]}, {1000}, "cyclic offer");
    for (const Seen& s : offers) {
        EXPECT_EQ(s.ttl, 120u);
        EXPECT_EQ(s.endpoint, "fd00::1");
    }
    ASSERT_TRUE(firstB.wait_for("discovered media fd00::1 8080 r1\n"));
    firstB.quit();

    // A second B searches what it does not list: A answers its find about
    // 50 ms later, and the answer ends B's search and puts the service on
    // B's list.
    Node nodeB(*b, "fd00::2", "veth1", {"--find", "media"});
    ASSERT_TRUE(nodeB.ready());
    ASSERT_TRUE(nodeB.wait_for("discovered media fd00::1 8080 r1\n"));
    // B may have the answer before the capture does: wait until the wire
    // shows B's find and either A's answer or a later offer of A (the
    // capture keeps the order, so nothing earlier is missing then).
    const auto offers_after_find = [&] {
        std::vector<long> after;
        const auto asked = wire.entries("fd00::2", "media", false);
        if (!asked.empty()) {
            for (const Seen& s : wire.entries("fd00::1", "media", true)) {
                if (const long ms = sd_test::ms_between(asked[0], s); ms >= 0) {
                    after.push_back(ms);
                }
            }
        }
        return after;
    };
    // A's answer is due 50 ms after the find reached it, and may be late.
    const auto answered = [](long after) { return after >= 45 && after <= 50 + stray_ms; };
    ASSERT_TRUE(nx::testing::eventually(
        [&] {
            const auto after = offers_after_find();
            return std::any_of(after.begin(), after.end(), [&](long ms) { return answered(ms) || ms > 50 + stray_ms; });
        },
        10s))
        << wire.dump();
    const auto after = offers_after_find();
    const bool answer = std::any_of(after.begin(), after.end(), answered);
    EXPECT_TRUE(answer) << "no offer of A about 50 ms after B's find\n" << wire.dump();

    // A search that nobody answers: four finds at 0, 100, 300 and 700 ms,
    // then it ends.
    nodeB.command("find printer");
    ASSERT_TRUE(nodeB.wait_for("result find 1\n"));
    ASSERT_TRUE(nx::testing::eventually([&] { return wire.entries("fd00::2", "printer", false).size() >= 4; }, 10s))
        << wire.dump();
    std::this_thread::sleep_for(1500ms);
    const auto finds = wire.entries("fd00::2", "printer", false);
    ASSERT_EQ(finds.size(), 4u) << wire.dump();
    expect_paced(finds, {100, 200, 400}, "find");

    // A's withdrawal: three offers with TTL 0, one a second; B drops it.
    nodeA.command("remove ua");
    ASSERT_TRUE(nodeA.wait_for("result remove 1\n"));
    ASSERT_TRUE(nodeB.wait_for("gone r1\n"));
    ASSERT_TRUE(nx::testing::eventually([&] {
        size_t withdrawals = 0;
        for (const Seen& s : wire.entries("fd00::1", "media", true)) {
            withdrawals += s.ttl == 0 ? 1 : 0;
        }
        return withdrawals >= 3;
    }, 10s));
    std::this_thread::sleep_for(1500ms);
    std::vector<Seen> withdrawals;
    for (const Seen& s : wire.entries("fd00::1", "media", true)) {
        if (s.ttl == 0) {
            withdrawals.push_back(s);
        }
    }
    ASSERT_EQ(withdrawals.size(), 3u);
    expect_paced(withdrawals, {1000, 1000}, "withdrawal");
    nodeB.quit();
    nodeA.quit();
}

TEST_F(SdTwoNodes, ShortLivedScapyOfferExpires)
{
    if (!sd_test::scapy_available()) {
        NX_SKIP_MISSING("python3 with scapy");
    }
    Node nodeB(*b, "fd00::2", "veth1");
    ASSERT_TRUE(nodeB.ready());
    const std::string offer = sd_test::bytes(peer_hex({"offer-for", "fd00::3", "4000", "3", "clock"}));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(sd_test::send_datagrams(*a, "veth0", "fd00::3", 30700, {offer}));
    ASSERT_TRUE(nodeB.wait_for("discovered clock fd00::3 4000 r1\n", 5s));
    ASSERT_TRUE(nodeB.wait_for("gone r1\n", 10s));
    const auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    EXPECT_GE(lived.count(), 2900);
    EXPECT_LE(lived.count(), 4300);

    // The same offer with its endpoint on another address than its source
    // is refused.
    const std::string spoofed = sd_test::bytes(peer_hex({"offer-for", "fd00::1", "4000", "3", "clock"}));
    ASSERT_TRUE(sd_test::send_datagrams(*a, "veth0", "fd00::3", 30700, {spoofed, offer}));
    ASSERT_TRUE(nodeB.wait_for("discovered clock fd00::3 4000 r2\n", 5s));
    EXPECT_EQ(nodeB.output().find("fd00::1 4000"), std::string::npos);
    nodeB.quit();
}

TEST_F(SdTwoNodes, EachInterfaceCarriesItsOwnAddress)
{
    ASSERT_TRUE(nx::testing::add_dummy_link(*a, "sd1", {"fd01::1/64"}));
    ASSERT_TRUE(a->ip({"link", "set", "sd1", "multicast", "on"}));
    Link_capture onB(*b, "veth1");
    Link_capture onSecond(*a, "sd1");
    ASSERT_TRUE(onB.ok());
    ASSERT_TRUE(onSecond.ok());
    Node nodeA(*a, "fd00::1", "veth0");
    ASSERT_TRUE(nodeA.ready());
    nodeA.command("interface sd1 fd01::1");
    ASSERT_TRUE(nodeA.wait_for("result interface 1\n"));
    nodeA.command("offer media 8080 ua");
    ASSERT_TRUE(nx::testing::eventually([&] {
        return !onB.entries("fd00::1", "media", true).empty() && !onSecond.entries("fd01::1", "media", true).empty();
    }, 10s));
    for (const Seen& s : onB.entries("fd00::1", "media", true)) {
        EXPECT_EQ(s.endpoint, "fd00::1");
    }
    for (const Seen& s : onSecond.entries("fd01::1", "media", true)) {
        EXPECT_EQ(s.endpoint, "fd01::1");
    }
    EXPECT_TRUE(onB.entries("fd01::1", "media", true).empty());
    nodeA.quit();
}

// What a hostile or broken peer sends: datagrams cut at every length, the
// scapy-built malformed packets, random bytes, and a burst of finds.
std::vector<std::string> edge_datagrams(const std::string& offer)
{
    std::vector<std::string> out;
    for (size_t n = 0; n < offer.size(); ++n) {
        out.push_back(offer.substr(0, n));
    }
    std::string longLength = offer;
    longLength[4] = '\x7f';
    out.push_back(longLength);
    out.push_back(std::string(1500, '\xff'));
    out.push_back(std::string(1500, '\0'));
    out.push_back(offer + offer + std::string(3, '\x01'));
    return out;
}

TEST_F(SdTwoNodes, NodeKeepsAnsweringUnderHostileDatagrams)
{
    if (!sd_test::scapy_available()) {
        NX_SKIP_MISSING("python3 with scapy");
    }
    Link_capture wire(*b, "veth1");
    ASSERT_TRUE(wire.ok());
    Node nodeB(*b, "fd00::2", "veth1");
    ASSERT_TRUE(nodeB.ready());
    // Two services, so the periodic offers go two to a datagram and an
    // answer, alone in its datagram, can be told apart.
    nodeB.command("offer media 8080 u1");
    nodeB.command("offer clock 4000 u2");
    ASSERT_TRUE(nx::testing::eventually([&] { return wire.entries("fd00::2", "media", true).size() >= 5; }, 20s));

    const std::string find = sd_test::bytes(peer_hex({"find-for", "media"}));
    // Its endpoint is not its source: refused, never listed.
    const std::string offer = sd_test::bytes(peer_hex({"offer-for", "fd00::1", "4000", "120", "noise"}));
    std::vector<std::string> hostile = edge_datagrams(offer);
    {
        Child_process malformed({"/usr/bin/python3", sd_test::peer_script(), "malformed"});
        ASSERT_TRUE(malformed.wait_for_exit(60s));
        std::istringstream lines(malformed.output());
        std::string name, hex;
        while (lines >> name >> hex) {
            hostile.push_back(sd_test::bytes(hex));
        }
    }
    std::mt19937 random(77);
    auto burst = [&](size_t randomCount) {
        std::vector<std::string> datagrams = hostile;
        for (size_t i = 0; i < randomCount; ++i) {
            std::string d(random() % 1300, '\0');
            for (char& c : d) {
                c = static_cast<char>(random());
            }
            // Half of them look like SD at first sight.
            if (i % 2 == 0 && d.size() >= 16) {
                d.replace(0, 4, "\xff\xff\x81\x00", 4);
            }
            datagrams.push_back(d);
        }
        datagrams.insert(datagrams.end(), 10000, find);
        ASSERT_TRUE(sd_test::send_datagrams(*a, "veth0", "fd00::3", 30701, datagrams));
    };
    auto answers_a_find = [&] {
        // After the flood has drained, one find is answered alone.
        std::this_thread::sleep_for(1500ms);
        const size_t before = wire.entries("fd00::2", "media", true).size();
        EXPECT_TRUE(sd_test::send_datagrams(*a, "veth0", "fd00::3", 30702, {find}));
        return nx::testing::eventually([&] {
            const auto offers = wire.entries("fd00::2", "media", true);
            for (size_t i = before; i < offers.size(); ++i) {
                if (offers[i].messagesInDatagram == 1) {
                    return true;
                }
            }
            return false;
        }, 5s);
    };

    burst(2000);
    ASSERT_TRUE(answers_a_find());
    const long warm = rss_kib(nodeB.pid());
    const auto until = std::chrono::steady_clock::now() + (nx::testing::long_run() ? 30s : 0s);
    do {
        burst(2000);
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_TRUE(answers_a_find());
    const long after = rss_kib(nodeB.pid());
    ASSERT_GT(warm, 0);
    std::printf("resident size %ld KiB after the first burst, %ld KiB after the last\n", warm, after);
    EXPECT_LT(after - warm, allowed_growth_kib) << "resident size grew from " << warm << " KiB to " << after << " KiB";
    EXPECT_EQ(nodeB.output().find("noise"), std::string::npos) << "the refused peer entered the list";
    nodeB.quit();
}

}  // namespace
