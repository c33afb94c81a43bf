// The registry on [::1]:80 as the example host serves it, against one
// misbehaving local process: one table of attacks, each made by the shared
// hostile peer over the real socket while a well-behaved client of another
// user (registry_client_check.py) is served, with the host's memory
// watched, and the same client served again once the peer has gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "iam_server_fixture.h"
#include "nx/testing/child_process.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/netns.h"
#include "nx/testing/reach.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"

namespace {

using nx::testing::Child_process;
using nx::testing::Hostile_attack;
using nx::testing::Hostile_peer;

// What the host's growth is multiplied by under the sanitizers: their
// allocators keep freed blocks (and their shadow) resident.
#if defined(__SANITIZE_ADDRESS__)
constexpr long long memory_factor = 3;
#elif defined(__SANITIZE_THREAD__)
constexpr long long memory_factor = 6;
#else
constexpr long long memory_factor = 1;
#endif

// The interpreter every user may run (python3 on root's PATH may not be).
const std::string system_python = "/usr/bin/python3";

// Generous for a sanitized build on a loaded machine (a peer that reopens
// what is refused as fast as it can costs the host a lookup of its process
// each time); a client that is locked out waits its whole time-out (20 s)
// or is refused.
constexpr double served_bound_seconds = 10.0;

// Python escapes of arbitrary bytes, as the hostile peer's --send takes them.
std::string escaped(const std::string& bytes)
{
    std::string out;
    char hex[5];
    for (const unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string upgrade_head()
{
    return "GET / HTTP/1.1\r\nHost: registry\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A client's text frame of under 126 bytes, masked with the key 0 (its
// bytes as they are).
std::string text_frame(const std::string& payload)
{
    if (payload.size() >= 126) {
        throw std::invalid_argument("text_frame: a payload of " + std::to_string(payload.size()) + " bytes");
    }
    std::string frame = "\x81";
    frame += static_cast<char>(0x80 | payload.size());
    frame += std::string(4, '\0');
    return frame + payload;
}

// `event`: the list, or with "?$limit=..." all of it rather than its first page.
std::string subscriptions(int count, const std::string& event = "/")
{
    std::string frames;
    for (int i = 0; i < count; ++i) {
        frames += text_frame(R"({"type":"subscribe","event":")" + event + R"(","id":"s)" + std::to_string(i) +
                             "\"}");
    }
    return frames;
}

// Registrations of `count` names of the connection's own, one after another.
std::string registrations(int count)
{
    std::string requests;
    for (int i = 0; i < count; ++i) {
        const std::string name = "h{i}r" + std::to_string(i);
        const std::string body = R"({"name":")" + name + R"(","port":7000,"description":"d","versions":["1.0"]})";
        // "{i}" becomes the connection's number, one digit here.
        const std::size_t length = body.size() - std::string("{i}").size() + 1;
        requests += "PUT /" + name + " HTTP/1.1\r\nHost: registry\r\nContent-Type: application/json\r\n" +
                    "Content-Length: " + std::to_string(length) + "\r\n\r\n" + body;
    }
    return requests;
}

std::string searches(int count)
{
    std::string requests;
    for (int i = 0; i < count; ++i) {
        requests += "GET /h{i}n" + std::to_string(i) + " HTTP/1.1\r\nHost: registry\r\n\r\n";
    }
    return requests;
}

// The registry's node: a network namespace with the link the discovery
// announces on, the policy stand-ins (every user of domain "infotainment",
// every offer allowed) and sfw-host loading the registry.
class Registry_node {
public:
    Registry_node()
        : m_space(nx::testing::Net_namespace::create()),
          m_aliases(ALIAS_STANDIN, nx::iam::testing::alias_server_path, "-> infotainment\n", "", "query "),
          m_capabilities(CAPABILITY_STANDIN,
                         nx::iam::testing::capability_server_directory + "ManMgrCapabilityQueryIf", "service -> allow\n",
                         "", "query ")
    {
    }

    // Empty once the host serves; else what is missing or went wrong.
    std::string start()
    {
        if (!m_space || nx::testing::find_program("setpriv").empty()) {
            return "missing";
        }
        if (!nx::testing::add_dummy_link(*m_space, "sr0", {"fd00:58::1/64"}) || !m_aliases.ready() ||
            !m_capabilities.ready()) {
            return "the link or the policy stand-ins did not come up";
        }
        m_reach = nx::testing::reachable_by_every_user({REGISTRY_CLIENT_CHECK, HOSTILE_PEER_SCRIPT});
        std::vector<std::string> arguments = m_space->exec_prefix();
        arguments.insert(arguments.end(),
                         {SFW_HOST_PROGRAM, "--registry", SFW_REGISTRY_LIBRARY, "--external-ip", "fd00:58::1"});
        Child_process::Options options;
        // A small quarantine in sanitizer builds: the resident memory then
        // shows what the host holds.
        options.add_environment = {"ASAN_OPTIONS=quarantine_size_mb=8:malloc_context_size=5"};
        m_host = std::make_unique<Child_process>(arguments, options);
        if (!m_host->wait_for_output("host: event 504 sent")) {
            return "sfw-host did not start: " + m_host->errors();
        }
        return {};
    }

    // Runs as `user` inside the namespace.
    std::vector<std::string> prefix(int user) const
    {
        std::vector<std::string> arguments = m_reach;
        const auto inside = m_space->exec_prefix();
        arguments.insert(arguments.end(), inside.begin(), inside.end());
        if (user != 0) {
            arguments.insert(arguments.end(), {nx::testing::find_program("setpriv"), "--reuid=" + std::to_string(user),
                                               "--regid=" + std::to_string(user), "--clear-groups"});
        }
        return arguments;
    }

    // The well-behaved client's steps as user 65534; its output. Each of
    // its requests has the client's own time-out (20 s) and a step of many
    // requests prints a line after each, so the client has ended unless it
    // has printed nothing for a minute, however slowly a loaded machine
    // serves a fill of hundreds of registrations.
    std::string client(const std::vector<std::string>& steps) const
    {
        std::vector<std::string> arguments = prefix(65534);
        arguments.insert(arguments.end(), {system_python, REGISTRY_CLIENT_CHECK});
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        Child_process check(arguments);
        std::size_t heard = 0;
        auto last_heard = std::chrono::steady_clock::now();
        while (!check.wait_for_exit(std::chrono::seconds(1))) {
            const std::size_t now = check.output().size();
            if (now != heard) {
                heard = now;
                last_heard = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last_heard > std::chrono::seconds(60)) {
                return check.output() + check.errors() + "fail client did not end\n";
            }
        }
        return check.output() + check.errors();
    }

    pid_t pid() const { return m_host->pid(); }
    long long rss_kib() const
    {
        const auto usage = nx::testing::process_usage(pid());
        return usage ? usage->rss_kib : -1;
    }
    int descriptors() const
    {
        const auto usage = nx::testing::process_usage(pid());
        return usage ? usage->descriptors : -1;
    }
    std::string log() const { return m_host->errors(); }

    // SIGTERM: the host ends within a second, with 0.
    void stop()
    {
        m_host->kill(SIGTERM);
        EXPECT_TRUE(m_host->wait_for_exit(std::chrono::seconds(10)));
        EXPECT_TRUE(m_host->exited_with(0)) << m_host->errors().substr(0, 2000);
    }

private:
    std::optional<nx::testing::Net_namespace> m_space;
    nx::iam::testing::Standin_server m_aliases;
    nx::iam::testing::Standin_server m_capabilities;
    std::vector<std::string> m_reach;
    std::unique_ptr<Child_process> m_host;
};

// The slowest step of a client run, or a failure.
struct Served {
    bool ok = true;
    double worst_seconds = 0;
    std::string output;
};

Served served(const std::string& output)
{
    Served result{true, 0, output};
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string verdict, step;
        double seconds = 0;
        fields >> verdict >> step >> seconds;
        if (verdict == "at") {
            continue; // how far a long step is
        }
        if (verdict != "ok") {
            result.ok = false;
        }
        result.worst_seconds = std::max(result.worst_seconds, seconds);
    }
    result.ok = result.ok && !output.empty();
    return result;
}

struct Attack_row {
    std::string name;
    // Each attacker: its user (0: root) and its attack (the target is set).
    std::vector<std::pair<int, Hostile_attack>> attackers;
    std::vector<std::string> client_steps;
    // What the host may grow by during the attack, in MiB without a
    // sanitizer.
    long long max_growth_mib;
    // Runs while the attack is on (besides the client), e.g. changes that
    // make subscribers' answers pile up.
    std::function<void(const Registry_node&)> meanwhile;
    // The services the registry may hold during the attack (-1: not asked).
    int max_services = -1;
    // Before the client is probed, the host has logged this many more of
    // these lines than before the attack: one for each of the attackers'
    // requests it took up (the request line, or a frame's outcome), so
    // that they have been worked through and the client is not timed
    // behind them. (Answered bytes said too little: a bound on them was
    // reached half-way, and the wait for them had a fixed time.)
    std::vector<std::string> settled_lines = {};
    int settled_count = 0;
};

Hostile_attack attack(int connections, std::string send, bool read = true, bool reopen = false, int repeat = 1,
                      const std::string& then = "")
{
    Hostile_attack a;
    a.connections = connections;
    a.send = escaped(send);
    a.then = escaped(then);
    a.read = read;
    a.reopen = reopen;
    a.repeat = repeat;
    return a;
}

// What the host logs for each subscription frame it takes from a websocket.
const std::vector<std::string>& frame_outcomes()
{
    static const std::vector<std::string> lines = {"New subscription: ", "Unable to add subscription: ",
                                                    "Too many requests pending from "};
    return lines;
}

// A GET, a subscription, a registration and its removal, a search.
const std::vector<std::string>& every_step()
{
    static const std::vector<std::string> steps = {"get", "subscribe", "register", "goodservice", "search", "wanted"};
    return steps;
}

// The attacks, each as one misbehaving local process (or three) makes it.
const std::vector<Attack_row>& attack_table()
{
    static const std::vector<Attack_row> table = {
        {"hold every place: 300 silent connections, taken again as they close",
         {{0, attack(300, "", true, true)}},
         every_step(),
         48,
         nullptr},
        {"hold every place with websockets: 250 upgrades, taken again as refused",
         {{0, attack(250, upgrade_head(), true, true)}},
         every_step(),
         48,
         nullptr},
        {"subscribe over and over: 16 websockets, 300 subscriptions each",
         {{0, attack(16, upgrade_head(), true, false, 1, subscriptions(300))}},
         every_step(),
         48,
         nullptr,
         -1,
         frame_outcomes(),
         16 * 300},
        {"register name after name: 4 connections, 300 names each",
         {{0, attack(4, registrations(300))}},
         every_step(),
         48,
         nullptr,
         256 + 1,
         std::vector<std::string>{"> [::1]:80: PUT /h"},
         4 * 300},
        {"flood small requests and never read: 100 connections",
         {{0, attack(100, "GET / HTTP/1.1\r\nHost: registry\r\n\r\n", false, true, 0)}},
         every_step(),
         48,
         nullptr},
        {"search name after name: 4 connections, 400 names each",
         {{0, attack(4, searches(400))}},
         every_step(),
         48,
         nullptr},
        {"subscribe to the whole list and never read it while it changes: 60 websockets",
         {{0, attack(60, upgrade_head(), false, false, 1, subscriptions(1, "/?$limit=1000"))}},
         {"get", "subscribe"},
         96,
         [](const Registry_node& node) {
             // A list of about 175 KB, then changes for 15 s: each
             // subscriber is sent the list again (at most every 200 ms).
             const Served filled = served(node.client({"fill", "250"}));
             EXPECT_TRUE(filled.ok) << filled.output;
             const Served churned = served(node.client({"churn", "15"}));
             EXPECT_TRUE(churned.ok) << churned.output;
         }},
        {"open many identities: three users, each with 16 websockets and 300 subscriptions",
         {{1001, attack(16, upgrade_head(), true, false, 1, subscriptions(300))},
          {1002, attack(16, upgrade_head(), true, false, 1, subscriptions(300))},
          {1003, attack(16, upgrade_head(), true, false, 1, subscriptions(300))}},
         every_step(),
         48,
         nullptr,
         -1,
         // Each user's process has one websocket (the others are refused).
         frame_outcomes(),
         3 * 300},
    };
    return table;
}

// How often the lines occur in the host's log.
int occurrences(const std::string& log, const std::vector<std::string>& lines)
{
    int count = 0;
    for (const std::string& line : lines) {
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) {
            ++count;
        }
    }
    return count;
}

class Registry_local_peers : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Registry_local_peers, one_peer_holds_at_most_its_share_and_every_other_client_is_served)
{
    NX_SKIP_IF_MISSING(nx::iam::testing::private_run_problem());
    const Attack_row& row = attack_table().at(GetParam());
    SCOPED_TRACE(row.name);
    Registry_node node;
    const std::string problem = node.start();
    if (problem == "missing") {
        NX_SKIP_MISSING("a network namespace of our own (root and ip) and setpriv");
    }
    ASSERT_EQ(problem, "");
    // Once served, so that what the first requests allocate is in the baseline.
    const Served warm = served(node.client(every_step()));
    ASSERT_TRUE(warm.ok) << warm.output;
    const long long before = node.rss_kib();
    const int descriptors_before = node.descriptors();
    const int lines_before = occurrences(node.log(), row.settled_lines);

    std::vector<std::unique_ptr<Hostile_peer>> peers;
    for (const auto& [user, attack_of_row] : row.attackers) {
        Hostile_attack a = attack_of_row;
        a.target = "tcp:[::1]:80";
        a.prefix = node.prefix(user);
        a.python = system_python;
        peers.push_back(std::make_unique<Hostile_peer>(a));
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
        const Hostile_attack& a = row.attackers[i].second;
        if (!a.reopen) {
            EXPECT_EQ(peers[i]->wait_ready(), "");
            continue;
        }
        // Taken again as they go: it never settles, but has tried them all.
        EXPECT_TRUE(peers[i]->wait_for([&](const nx::testing::Hostile_figures& f) {
            return f.open + f.refused + f.closed >= a.connections;
        }));
    }
    if (row.settled_count > 0) {
        // As long as the host goes on taking them: only one that stopped
        // fails here, however slow the machine.
        int taken = 0;
        auto progress = std::chrono::steady_clock::now();
        while (taken < row.settled_count) {
            const int now = occurrences(node.log(), row.settled_lines) - lines_before;
            if (now > taken) {
                taken = now;
                progress = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - progress > nx::testing::default_timeout) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_GE(taken, row.settled_count) << "the host stopped taking the attackers' requests";
    }
    if (row.meanwhile) {
        row.meanwhile(node);
    }
    if (row.max_services >= 0) {
        const std::string counted = node.client({"count"});
        std::istringstream fields(counted);
        std::string verdict, step;
        double seconds = 0;
        int services = -1;
        fields >> verdict >> step >> seconds >> services;
        EXPECT_EQ(verdict, "ok") << counted;
        EXPECT_LE(services, row.max_services) << counted;
        std::printf("[ figures  ] %s: the registry holds %d services\n", row.name.c_str(), services);
    }
    long long highest = node.rss_kib();
    Served worst{true, 0, ""};
    for (int probe = 0; probe < 3; ++probe) {
        const Served now = served(node.client(row.client_steps));
        highest = std::max(highest, node.rss_kib());
        if (!now.ok || now.worst_seconds > worst.worst_seconds) {
            worst = now;
        }
        if (!now.ok) {
            break;
        }
    }
    const auto figures = peers.front()->figures();
    std::printf("[ figures  ] %s: client at worst %.3f s, host %lld KiB before, %lld at most (attacker: %s)\n",
                row.name.c_str(), worst.worst_seconds, before, highest,
                figures ? (std::to_string(figures->open) + " open, " + std::to_string(figures->refused) +
                           " refused, " + std::to_string(figures->closed) + " closed")
                              .c_str()
                        : "no figures");
    EXPECT_TRUE(worst.ok) << worst.output;
    EXPECT_LT(worst.worst_seconds, served_bound_seconds) << worst.output;
    EXPECT_LT(highest - before, row.max_growth_mib * memory_factor * 1024)
        << before << " KiB before, " << highest << " at most";

    // The peer goes: everything it held is given back.
    for (auto& peer : peers) {
        peer->stop();
    }
    peers.clear();
    EXPECT_TRUE(nx::testing::eventually([&] { return node.descriptors() <= descriptors_before + 4; },
                                        std::chrono::seconds(20)))
        << node.descriptors() << " descriptors, " << descriptors_before << " before";
    const Served after = served(node.client(row.client_steps));
    EXPECT_TRUE(after.ok) << after.output;
    EXPECT_LT(after.worst_seconds, served_bound_seconds) << after.output;
    node.stop();
}

// The sockets a process holds open ("socket:[inode]").
std::set<std::string> sockets_of(pid_t pid)
{
    std::set<std::string> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:", 0) == 0) {
            sockets.insert(target);
        }
    }
    return sockets;
}

// A peer that pipelines requests for a long answer, never reads and goes:
// the requests still waiting in the host's buffer are not served for it
// (each would be made in vain, and meanwhile its connection holds a thread
// and a descriptor; a peer that reopens keeps many such behind it).
TEST(Registry_local_peer_gone, the_requests_it_left_behind_are_not_served)
{
    NX_SKIP_IF_MISSING(nx::iam::testing::private_run_problem());
    Registry_node node;
    const std::string problem = node.start();
    if (problem == "missing") {
        NX_SKIP_MISSING("a network namespace of our own (root and ip) and setpriv");
    }
    ASSERT_EQ(problem, "");
    // About 175 KB an answer: the kernel's buffers (at most 4 MiB for the
    // host's sends) hold a few dozen of them before its answers back up.
    const Served filled = served(node.client({"fill", "250"}));
    ASSERT_TRUE(filled.ok) << filled.output;
    constexpr int pipelined = 200;
    const std::string request_line = "GET /?$limit=1000 HTTP/1.1";
    const auto handled = [&] {
        const std::string log = node.log();
        const std::string logged = ": " + request_line;
        int count = 0;
        for (std::size_t at = log.find(logged); at != std::string::npos; at = log.find(logged, at + 1)) {
            ++count;
        }
        return count;
    };
    const std::set<std::string> before = sockets_of(node.pid());
    std::set<std::string> peer_sockets;
    {
        Hostile_attack a = attack(1, request_line + "\r\nHost: registry\r\n\r\n", false, false, pipelined);
        a.target = "tcp:[::1]:80";
        a.prefix = node.prefix(0);
        a.python = system_python;
        Hostile_peer peer(a);
        ASSERT_EQ(peer.wait_ready(), "");
        ASSERT_TRUE(nx::testing::eventually([&] { return handled() > 0; }, std::chrono::seconds(20)));
        for (const std::string& socket : sockets_of(node.pid())) {
            if (before.count(socket) == 0) {
                peer_sockets.insert(socket);
            }
        }
        ASSERT_FALSE(peer_sockets.empty());
        peer.stop();
    }
    // The peer's connection has ended on the host's side: what it served is all it will.
    EXPECT_TRUE(nx::testing::eventually(
        [&] {
            const std::set<std::string> now = sockets_of(node.pid());
            return std::none_of(peer_sockets.begin(), peer_sockets.end(),
                                [&](const std::string& socket) { return now.count(socket) > 0; });
        },
        std::chrono::seconds(60)));
    std::printf("[ figures  ] %d of %d pipelined requests served\n", handled(), pipelined);
    EXPECT_LT(handled(), pipelined / 2) << "of " << pipelined << " pipelined requests";
    const Served after = served(node.client(every_step()));
    EXPECT_TRUE(after.ok) << after.output;
    node.stop();
}

INSTANTIATE_TEST_SUITE_P(Table, Registry_local_peers, ::testing::Range<std::size_t>(0, attack_table().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "row" + std::to_string(info.param);
                         });

} // namespace
