#include "attack_rig.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "nx/testing/churn.h"
#include "nx/testing/reach.h"
#include "nx/testing/skip.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"

namespace oz::com::svcbrokerd::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string daemon_binary = SVCBROKERD_BINARY;
const std::string peer_binary = COMRT_DAEMON_MODE_PEER;
// One that every user may run.
const std::string system_python = "/usr/bin/python3";
// Only a hung process waits this long.
constexpr auto start_wait = 60s;

std::string escaped(std::uint8_t byte)
{
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    return text;
}

Wire little_endian(std::uint64_t value, std::size_t bytes)
{
    Wire wire;
    for (std::size_t i = 0; i < bytes; ++i) {
        wire.escaped += escaped(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    wire.size = bytes;
    return wire;
}

// A sanitizer keeps freed memory back for a while; what is measured is what
// the process itself keeps.
std::string small_quarantine()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options != nullptr ? std::string(options) + ":" : std::string()) +
           "quarantine_size_mb=4:thread_local_quarantine_size_kb=64";
}

nx::testing::Child_process::Options quiet_sanitizer()
{
    nx::testing::Child_process::Options options;
    options.add_environment = {small_quarantine()};
    return options;
}

std::string first_line_of(const std::string& path)
{
    std::string text = nx::testing::read_file(path);
    return text.substr(0, text.find('\n'));
}

// What each thread of `pid` does: its name, state, the kernel function it
// sleeps in and its system call, then the stacks gdb sees where it is
// installed. For a round that takes long: a server that stalls shows here.
std::string threads_of(pid_t pid)
{
    const std::string process = "/proc/" + std::to_string(pid);
    std::string report;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(process + "/task", error)) {
        const std::string at = task.path().string();
        const std::string stat = first_line_of(at + "/stat");
        const auto state = stat.rfind(") ");
        report += "  " + task.path().filename().string() + " " + first_line_of(at + "/comm") + " state " +
            (state != std::string::npos ? stat.substr(state + 2, 1) : "?") + " wchan " +
            first_line_of(at + "/wchan") + " syscall " + first_line_of(at + "/syscall").substr(0, 40) + "\n";
    }
    const std::string gdb = nx::testing::find_program("gdb");
    if (!gdb.empty()) {
        nx::testing::Child_process stacks(
            {gdb, "-batch", "-nx", "-p", std::to_string(pid), "-ex", "thread apply all bt 12"});
        stacks.wait_for_exit(std::chrono::seconds(30));
        report += stacks.output();
    }
    return report;
}

} // namespace

Wire u8(std::uint8_t value) { return little_endian(value, 1); }
Wire u16(std::uint16_t value) { return little_endian(value, 2); }
Wire u32(std::uint32_t value) { return little_endian(value, 4); }

Wire text(const std::string& value)
{
    Wire bytes;
    for (std::size_t at = 0; at < value.size();) {
        if (value.compare(at, 3, "{n}") == 0) {
            bytes.escaped += "{n}";
            bytes.size += 8;
            at += 3;
            continue;
        }
        if (value.compare(at, 3, "{i}") == 0) {
            bytes.escaped += "{i}";
            bytes.size += 1;
            at += 3;
            continue;
        }
        if (value.compare(at, 6, "{peer}") == 0) {
            bytes.escaped += "{peer}";
            bytes.size += 2;
            at += 6;
            continue;
        }
        bytes.escaped += escaped(static_cast<std::uint8_t>(value[at]));
        ++bytes.size;
        ++at;
    }
    return u32(static_cast<std::uint32_t>(bytes.size)) + bytes;
}

Wire frame(std::uint16_t interface_id, std::uint16_t method_id, const Wire& payload)
{
    return u16(0x5D3A) + u16(interface_id) + u16(method_id) + u32(static_cast<std::uint32_t>(payload.size)) + payload;
}

Wire times(const Wire& wire, int count)
{
    Wire all;
    for (int i = 0; i < count; ++i) {
        all = all + wire;
    }
    return all;
}

nx::testing::Hostile_attack attack(int connections, const Wire& send, int repeat, bool read, bool reopen,
                                   double trickle_seconds)
{
    nx::testing::Hostile_attack a;
    a.connections = connections;
    a.send = send.escaped;
    a.repeat = repeat;
    a.read = read;
    a.reopen = reopen;
    a.trickle_seconds = trickle_seconds;
    return a;
}

Broker_rig::Broker_rig() : m_dir("svcbrokerd_attack_") {}

Broker_rig::~Broker_rig() { stop(); }

std::string Broker_rig::start()
{
    m_daemon = std::make_unique<nx::testing::Child_process>(
        std::vector<std::string>{daemon_binary, "-d", "-e", registry_socket(), "-g", m_dir.file("gw_"), "--log_mode",
                                 "console"},
        quiet_sanitizer());
    if (!m_daemon->wait_for_output("daemon listening: success", start_wait)) {
        return "svcbrokerd did not listen: " + m_daemon->output() + m_daemon->errors();
    }
    m_provider = std::make_unique<nx::testing::Child_process>(
        std::vector<std::string>{peer_binary, "provider", registry_socket(), "1"}, quiet_sanitizer());
    if (!m_provider->wait_for_output("offered", start_wait)) {
        return "the provider did not offer: " + m_provider->output() + m_provider->errors();
    }
    return {};
}

void Broker_rig::open_to_other_users()
{
    ::chmod(m_dir.path().c_str(), 0711);
    ::chmod(registry_socket().c_str(), 0666);
    ::chmod(provider_socket().c_str(), 0666);
}

std::string Broker_rig::registry_socket() const { return m_dir.file("sm"); }

std::string Broker_rig::provider_socket() const { return m_dir.file("gw_1"); }

pid_t Broker_rig::daemon_pid() const { return m_daemon->pid(); }

pid_t Broker_rig::provider_pid() const { return m_provider->pid(); }

std::string Broker_rig::daemon_output() const { return m_daemon ? m_daemon->output() : std::string(); }

std::string Broker_rig::provider_output() const
{
    return m_provider ? m_provider->output() + m_provider->errors() : std::string();
}

std::string Broker_rig::consumer_round(std::chrono::milliseconds bound, std::chrono::milliseconds& took)
{
    const auto start = Clock::now();
    nx::testing::Child_process consumer({peer_binary, "consumer", registry_socket(), "1"}, quiet_sanitizer());
    bool served = consumer.wait_for_output("echo ok", std::min(bound, slow_round));
    std::string threads;
    auto looking = Clock::duration::zero();
    if (!served) {
        const auto look = Clock::now();
        threads = "svcbrokerd's threads when the round passed " + std::to_string(slow_round.count()) + " ms:\n" +
            threads_of(m_daemon->pid()) + "the consumer's threads:\n" + threads_of(consumer.pid());
        // The time the stacks took is the test's, not the round's.
        looking = Clock::now() - look;
        served = consumer.wait_for_output(
            "echo ok", std::chrono::duration_cast<std::chrono::milliseconds>(start + bound + looking - Clock::now()));
    }
    took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start - looking);
    consumer.kill(SIGTERM);
    consumer.wait_for_exit(start_wait);
    if (!served) {
        return "the consumer was not served within " + std::to_string(bound.count()) + " ms: " + consumer.output() +
            consumer.errors() + "\n" + threads;
    }
    if (!threads.empty()) {
        std::cout << "[ slow     ] served after " << took.count() << " ms; " << threads << std::endl;
    }
    return {};
}

int Broker_rig::stop()
{
    int code = -1;
    if (m_provider && !m_provider->status()) {
        m_provider->kill(SIGTERM);
        m_provider->wait_for_exit(start_wait);
    }
    if (m_daemon && !m_daemon->status()) {
        m_daemon->kill(SIGTERM);
        if (m_daemon->wait_for_exit(start_wait)) {
            code = m_daemon->exit_code();
        }
    } else if (m_daemon) {
        code = m_daemon->exit_code();
    }
    return code;
}

Memory_guard::Memory_guard(pid_t pid, long long limit_kib)
    : m_thread([this, pid, limit_kib] {
          while (!m_stop.load()) {
              const auto usage = nx::testing::process_usage(pid);
              if (!usage) {
                  return;
              }
              if (usage->rss_kib > m_peak.load()) {
                  m_peak.store(usage->rss_kib);
              }
              if (usage->rss_kib > limit_kib) {
                  m_killed.store(true);
                  ::kill(pid, SIGKILL);
                  return;
              }
              std::this_thread::sleep_for(50ms);
          }
      })
{}

Memory_guard::~Memory_guard()
{
    m_stop.store(true);
    m_thread.join();
}

int failure_lines(const std::string& output)
{
    return static_cast<int>(nx::testing::occurrences(output, " error [") + nx::testing::occurrences(output, " warn [") +
                            nx::testing::occurrences(output, " fatal ["));
}

void print_figures(const std::string& row, std::chrono::milliseconds slowest,
                   const nx::testing::Process_usage& before, const nx::testing::Process_usage& during,
                   long long peak_kib, int failure_lines,
                   const std::vector<std::optional<nx::testing::Hostile_figures>>& peers)
{
    std::cout << "[ figures  ] " << row << ": slowest round " << slowest.count() << " ms, rss " << before.rss_kib
              << " -> " << during.rss_kib << " KiB (peak " << peak_kib << "), descriptors " << before.descriptors << " -> "
              << during.descriptors << ", failure lines " << failure_lines;
    for (const auto& figures : peers) {
        if (figures) {
            std::cout << "; peer open " << figures->open << " closed " << figures->closed << " refused "
                      << figures->refused << " sent " << figures->sent << " received " << figures->received;
        }
    }
    std::cout << std::endl;
}

nx::testing::Hostile_attack attack_of_peer(const Row_peers& row, nx::testing::Hostile_attack attack, int peer,
                                           const std::vector<std::string>& reach)
{
    const std::string number{static_cast<char>('0' + peer / 10 % 10), static_cast<char>('0' + peer % 10)};
    for (std::size_t at; (at = attack.send.find("{peer}")) != std::string::npos;) {
        attack.send.replace(at, 6, number);
    }
    if (!row.users.empty()) {
        const auto user = std::to_string(row.users[static_cast<std::size_t>(peer) % row.users.size()]);
        attack.prefix = reach;
        attack.prefix.insert(attack.prefix.end(), {nx::testing::find_program("setpriv"), "--reuid=" + user,
                                                   "--regid=" + user, "--clear-groups"});
        attack.python = system_python;
    }
    return attack;
}

void run_attack_row(const Attack_row& row, Attacked attacked, const Row_peers& of_users)
{
    SCOPED_TRACE(row.name);
    if (!of_users.users.empty() && (::geteuid() != 0 || nx::testing::find_program("setpriv").empty())) {
        NX_SKIP_MISSING("root and setpriv, to run the hostile peers as other users");
    }
    Broker_rig rig;
    ASSERT_EQ(rig.start(), "");
    std::vector<std::string> reach;
    if (!of_users.users.empty()) {
        rig.open_to_other_users();
        reach = nx::testing::reachable_by_every_user(
            {HOSTILE_PEER_SCRIPT, attacked == Attacked::registry ? rig.registry_socket() : rig.provider_socket()});
    }
    const pid_t watched = attacked == Attacked::registry ? rig.daemon_pid() : rig.provider_pid();
    std::chrono::milliseconds took{};
    ASSERT_EQ(rig.consumer_round(round_bound, took), "") << "not served before the attack";
    const auto before = nx::testing::process_usage(watched);
    ASSERT_TRUE(before);
    const auto output = [&] {
        return attacked == Attacked::registry ? rig.daemon_output() : rig.provider_output();
    };
    const int lines_before = failure_lines(output());

    auto hostile = row.attack;
    hostile.target = "unix:" + (attacked == Attacked::registry ? rig.registry_socket() : rig.provider_socket());
    std::vector<std::unique_ptr<nx::testing::Hostile_peer>> peers;
    std::optional<nx::testing::Process_usage> during;
    std::chrono::milliseconds slowest{};
    long long peak = 0;
    {
        Memory_guard guard(watched, before->rss_kib + 2 * 1024 * 1024);
        for (int i = 0; i < row.peers; ++i) {
            peers.push_back(std::make_unique<nx::testing::Hostile_peer>(attack_of_peer(of_users, hostile, i, reach)));
        }
        for (auto& peer : peers) {
            ASSERT_EQ(peer->wait_ready(), "");
            EXPECT_TRUE(peer->wait_for([&](const auto& f) { return f.open + f.closed >= hostile.connections; }));
            if (row.closed_at_least > 0) {
                EXPECT_TRUE(peer->wait_for([&](const auto& f) { return f.closed >= row.closed_at_least; }))
                    << "too few closed";
            }
            if (of_users.received_at_least > 0) {
                EXPECT_TRUE(peer->wait_for(
                    [&](const auto& f) { return f.received >= of_users.received_at_least || f.closed > 0; }))
                    << "not all answered";
            }
        }
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(rig.consumer_round(round_bound, took), "") << "round " << round;
            slowest = std::max(slowest, took);
        }
        during = nx::testing::process_usage(watched);
        peak = guard.peak_kib();
        ASSERT_FALSE(guard.killed()) << "grew past " << before->rss_kib + 2 * 1024 * 1024 << " KiB: killed";
    }
    ASSERT_TRUE(during);
    EXPECT_LE(during->rss_kib - before->rss_kib, rss_growth_bound_kib);
    EXPECT_LE(peak - before->rss_kib, rss_growth_bound_kib);
    const int lines = failure_lines(output()) - lines_before;
    std::vector<std::optional<nx::testing::Hostile_figures>> figures;
    int lines_bound = 0;
    for (auto& peer : peers) {
        figures.push_back(peer->figures());
        lines_bound += failure_lines_per_peer + (figures.back() ? failure_lines_per_closed * figures.back()->closed : 0);
    }
    EXPECT_LE(lines, lines_bound);
    print_figures(row.name, slowest, *before, *during, peak, lines, figures);

    peers.clear();
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto after = nx::testing::process_usage(watched);
        return after && after->descriptors <= before->descriptors;
    })) << "descriptors left behind";
    EXPECT_EQ(rig.consumer_round(round_bound, took), "") << "after the attack";
    EXPECT_EQ(rig.stop(), 0);
}

void run_churn_row(Attacked attacked, const Wire& first_message, int per_process, int user_share)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to run the churning processes as another user");
    }
    Broker_rig rig;
    ASSERT_EQ(rig.start(), "");
    rig.open_to_other_users();
    const std::string socket = attacked == Attacked::registry ? rig.registry_socket() : rig.provider_socket();
    const pid_t watched = attacked == Attacked::registry ? rig.daemon_pid() : rig.provider_pid();
    const auto output = [&] { return attacked == Attacked::registry ? rig.daemon_output() : rig.provider_output(); };
    std::chrono::milliseconds took{};
    ASSERT_EQ(rig.consumer_round(round_bound, took), "") << "not served before the churn";
    const int lines_before = failure_lines(output());
    nx::testing::Churn churn{.target = "unix:" + socket,
                             .first_message = first_message.escaped,
                             .connections = per_process,
                             .user = nx::testing::Hostile_attack::User{4201, 4201},
                             .prefix = nx::testing::reachable_by_every_user({socket}),
                             .duration = 4s};
    // One accepted past the share and closed at once.
    const nx::testing::Churn_bounds bounds{.threads = 0, .descriptors = user_share + 1};
    const auto outcome =
        nx::testing::churn_beside(watched, churn, bounds, [&] { return rig.consumer_round(round_bound, took); });
    const int lines = failure_lines(output()) - lines_before;
    std::cout << "[ figures  ] churn: " << outcome.figures << ", failure lines " << lines << std::endl;
    EXPECT_EQ(outcome.problems, "");
    EXPECT_LE(lines, failure_lines_per_peer * 2 * churn.processes);
    EXPECT_EQ(rig.stop(), 0);
}

} // namespace oz::com::svcbrokerd::test
