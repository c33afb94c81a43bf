// Hostile local processes against the built daemon's socket, as they would
// attack: each row holds its attack while a well-behaved client of another
// user (the test, as root) opens a storage, stores and reads a value; the
// daemon must serve it within a bound, keep its threads, descriptors, memory
// and database files bounded, and be back where it started once the
// attackers have gone.
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon_process.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/skip.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "test_support.h"

namespace persistd_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nx::testing::eventually;

// The daemon's bounds (README): openings read at once and connections held,
// of one user and in all (a process holds all its user's connections, half
// its user's readers).
constexpr int readers_share = 8;
constexpr int all_readers = 32;
constexpr int connections_share = 64;
constexpr int all_connections = 256;
// An opening takes milliseconds; a client held behind the attackers'
// connections took 4 to 5 s (the opening deadline), or was refused.
constexpr auto served_within = 3s;
// The text of the requests being read on one process's connections, and on
// one user's, in all.
constexpr long long request_bytes_per_process = 64LL * 1024 * 1024;
constexpr long long request_bytes_per_user = 2 * request_bytes_per_process;
// The largest request's length as its four bytes in this host's order, as
// Python escapes.
static_assert(request_bytes_per_process == 0x04000000 && std::endian::native == std::endian::little);
constexpr const char* largest_length = "\\x00\\x00\\x00\\x04";

// What the daemon may hold above its idle figure of the same build while
// the attacks go on: a base (its heap's growth, the allocator's caches), a
// part for each thread the attackers may make it run (its stack and its
// connection's memory, mostly the page cache of its database), and the
// request text a row holds by design, times what the build keeps beside
// each byte of it. Each about half again the largest seen, on a busy
// machine and on a quiet one (which admits faster):
// - plain: 10 MiB for 69 threads, 10 MiB for 281 (64 MiB of text held:
//   69 MiB);
// - AddressSanitizer: freed blocks kept back (16 MiB here, see below), a
//   fake stack and a shadow per thread: 47 MiB for 69 threads, 68 MiB for
//   283;
// - ThreadSanitizer: the shadow of each thread's stack and its trace of
//   events, and a shadow and meta shadow beside every byte touched: 123 MiB
//   for 79 threads, 327 MiB for 280, 310 MiB for 65 threads holding 64 MiB
//   of text.
#if defined(__SANITIZE_THREAD__)
constexpr long long memory_base_kib = 96 * 1024;
constexpr long long memory_per_thread_kib = 1536;
constexpr long long held_percent = 400;
#elif defined(__SANITIZE_ADDRESS__)
constexpr long long memory_base_kib = 48 * 1024;
constexpr long long memory_per_thread_kib = 512;
constexpr long long held_percent = 125;
#else
constexpr long long memory_base_kib = 6 * 1024;
constexpr long long memory_per_thread_kib = 192;
constexpr long long held_percent = 100;
#endif

// AddressSanitizer holds freed memory back (256 MiB by default) to catch
// late uses; a small hold keeps what the daemon itself keeps in sight.
std::string with_small_quarantine()
{
    const char* given = std::getenv("ASAN_OPTIONS");
    std::string options = given != nullptr ? given : "";
    return "ASAN_OPTIONS=" + options + (options.empty() ? "" : ":") +
        "quarantine_size_mb=16:thread_local_quarantine_size_kb=64";
}

// An opening that is also a request: sent again and again, the ones after
// the first are served as "IsReadOnly".
std::string opening_text(const std::string& app)
{
    return json{{"type", "kvs"}, {"app_id", app}, {"port_name", "p"}, {"Command", "IsReadOnly"}}.dump();
}

// Several messages sent as one text: each framed by hand (its length as
// Python escapes, 32 bits in the daemon's byte order), with "{i}" standing
// for a connection number of one digit.
std::string framed(const std::string& text)
{
    std::size_t length = text.size();
    for (auto at = text.find("{i}"); at != std::string::npos; at = text.find("{i}", at + 3)) {
        length -= 2;
    }
    const auto bytes = static_cast<std::uint32_t>(length);
    std::string escaped;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        char byte[5];
        std::snprintf(byte, sizeof byte, "\\x%02x", reinterpret_cast<const unsigned char*>(&bytes)[i]);
        escaped += byte;
    }
    return escaped + text;
}

// Lines of `log` above debug level that hold `text`, but for the
// well-behaved client's (its storages are named "good..." and "after...").
// The opening's own line for a refusal ("caught exception: " and the text)
// counts only as itself.
int attacker_lines_with(const std::string& log, const std::string& text)
{
    const std::string caught = "caught exception";
    int count = 0;
    for (const auto& line : nx::testing::split(log)) {
        if (line.find(" debug ") != std::string::npos) {
            continue;
        }
        const bool other_kind = text != caught && line.find(caught) != std::string::npos;
        count += line.find(text) != std::string::npos && !other_kind && line.find("good") == std::string::npos &&
                line.find("after") == std::string::npos;
    }
    return count;
}

// The databases whose names start with `prefix`; SQLite's journal beside a
// database being made is part of that database.
int files_starting_with(const std::string& folder, const std::string& prefix)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const bool journal = name.ends_with("-journal") || name.ends_with("-wal") || name.ends_with("-shm");
        count += name.rfind(prefix, 0) == 0 && !journal ? 1 : 0;
    }
    return count;
}

struct Attack_row {
    const char* name = "";
    nx::testing::Hostile_attack attack{};
    // Database files the attackers' identities start with (none: they open
    // no storage).
    std::string prefix{};
    // What the daemon may hold for the attackers by design, beside the
    // memory bound.
    long long held_kib = 0;
    // Failures the attack makes, each logged exactly once.
    std::vector<std::string> logged_once{};
    // A second peer making its part of the attack at the same time.
    std::optional<nx::testing::Hostile_attack> beside{};
    // Connections the peers close and replace (`churn`) before the client is
    // served, the bounds held all along.
    int churned = 0;
    // How long the client may take.
    std::chrono::milliseconds within = served_within;
    // Above 0: before the rounds below, the client also keeps one storage
    // open and asks it again and again, each request answered within
    // `within`, until the daemon has closed the attackers' connections this
    // many times (each attacker's again and again).
    int asked_while_closed = 0;
};

// The row's peer, and the one beside it.
std::vector<const nx::testing::Hostile_attack*> parts_of(const Attack_row& row)
{
    std::vector<const nx::testing::Hostile_attack*> parts{&row.attack};
    if (row.beside) {
        parts.push_back(&*row.beside);
    }
    return parts;
}

// The attackers' processes and users, and what they may make the daemon
// hold: a share of each table per user, the table's total in all.
struct Attackers {
    explicit Attackers(const Attack_row& row)
    {
        std::set<uid_t> uids;
        for (const auto* part : parts_of(row)) {
            processes += part->processes;
            for (const auto& user : part->users) {
                uids.insert(user.uid);
            }
        }
        users = std::max<int>(1, static_cast<int>(uids.size()));
    }
    int readers() const { return std::min(all_readers, users * readers_share); }
    int connections() const { return std::min(all_connections, users * connections_share); }
    int processes = 0;
    int users = 1;
};

class Attack_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
        attackers = nx::testing::free_user_ids(5);
        ASSERT_EQ(attackers.size(), 5U);
        // The attackers' processes reach the socket in the test's folder.
        ::chmod(dir.path().c_str(), 0755);
        files.environment = {with_small_quarantine()};
        // An application only another user may open.
        files.settings["client_uids"] = {{"owned", ::getuid() + 1}};
        files.write_configuration();
    }

    void TearDown() override
    {
        daemon.kill_now();
        const std::string log = read_file(files.log);
        EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    }

    // A storage opened, written and read by a client of its own; how long
    // that took, or nothing when it was not served.
    std::optional<std::chrono::milliseconds> served(const std::string& app)
    {
        const auto start = std::chrono::steady_clock::now();
        Client client;
        if (!client.connect(files.socket) || client.open(json{{"type", "kvs"}, {"app_id", app}, {"port_name", "p"}}) !=
                json{{"Response", "Ok"}}) {
            return std::nullopt;
        }
        if (client.set_value("k", app) != json{{"Response", "Ok"}} ||
            client.get_value("k") != json{{"Response", "Ok"}, {"Data", hex(app)}} ||
            client.request({{"Command", "Disconnect"}}) != json{{"Response", "Ok"}}) {
            return std::nullopt;
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    void run(const std::vector<Attack_row>& rows);

    Temp_dir dir;
    Daemon_files files{dir};
    Daemon_process daemon;
    std::vector<nx::testing::Hostile_attack::User> attackers;
    int round = 0;
};

void Attack_test::run(const std::vector<Attack_row>& rows)
{
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t run_start = exists(files.log) ? read_file(files.log).size() : 0;
        ASSERT_TRUE(daemon.start(PERSISTD_PATH, files)) << read_file(files.log);
        ASSERT_EQ(::chmod(files.socket.c_str(), 0777), 0);
        const pid_t pid = daemon.pid();
        // Without a middleware to offer the services to, the start-up task
        // ends at once, and the connection that found the daemon listening
        // is done with: the daemon is idle.
        ASSERT_TRUE(eventually([&] {
            const std::string log = read_file(files.log).substr(run_start);
            return log.find("COM initialization failed") != std::string::npos &&
                log.find("Invalid connection attempt.") != std::string::npos;
        }));
        const std::size_t log_start = read_file(files.log).size();
        const auto idle = nx::testing::process_usage(pid);
        ASSERT_TRUE(idle);
        const Attackers by(row);
        const int threads_bound = by.readers() + by.connections() + 2;
        const int descriptors_bound = by.readers() + 3 * by.connections() + 4;
        const long long memory_bound_kib = memory_base_kib + memory_per_thread_kib * threads_bound;
        const long long held_kib = row.held_kib * held_percent / 100;
        std::chrono::milliseconds slowest{};
        nx::testing::Process_usage most{};
        // A connection handed over or refused gives its place back at once,
        // and its thread runs out a moment later: a figure taken in that
        // moment can stand above the bound, one that stays there cannot.
        const auto within_bounds = [&] {
            std::optional<nx::testing::Process_usage> now;
            const bool held = eventually([&] {
                now = nx::testing::process_usage(pid);
                return now && now->threads <= idle->threads + threads_bound &&
                    now->descriptors <= idle->descriptors + descriptors_bound;
            });
            EXPECT_TRUE(held) << (now ? now->threads : 0) << " threads, " << (now ? now->descriptors : 0)
                              << " descriptors";
            if (!now) {
                return false;
            }
            most.threads = std::max(most.threads, now->threads);
            most.descriptors = std::max(most.descriptors, now->descriptors);
            most.rss_kib = std::max(most.rss_kib, now->rss_kib);
            EXPECT_LE(now->rss_kib, idle->rss_kib + memory_bound_kib + held_kib);
            if (!row.prefix.empty()) {
                EXPECT_LE(files_starting_with(files.databases, row.prefix), by.connections());
            }
            return held;
        };
        {
            const auto parts = parts_of(row);
            std::vector<std::unique_ptr<nx::testing::Hostile_peer>> peers;
            for (const auto* part : parts) {
                auto attack = *part;
                attack.target = "unix:" + files.socket;
                peers.push_back(std::make_unique<nx::testing::Hostile_peer>(attack));
            }
            for (std::size_t i = 0; i < peers.size(); ++i) {
                ASSERT_EQ(peers[i]->wait_ready(), "");
                // Every connection asked for is held, was closed by the
                // daemon, or closed itself.
                const int asked = parts[i]->connections * parts[i]->processes;
                EXPECT_TRUE(
                    peers[i]->wait_for([&](const auto& now) { return now.open + now.closed + now.churned >= asked; }));
            }
            auto& peer = *peers.front();
            if (row.churned > 0) {
                const auto churned = [&] {
                    int sum = 0;
                    for (const auto& each : peers) {
                        sum += each->figures().value_or(nx::testing::Hostile_figures{}).churned;
                    }
                    return sum;
                };
                bool bounded = true;
                EXPECT_TRUE(eventually(
                    [&] {
                        bounded = within_bounds();
                        return !bounded || churned() >= row.churned;
                    },
                    120s))
                    << churned() << " churned";
                ASSERT_TRUE(bounded);
            }
            if (row.asked_while_closed > 0) {
                const std::string app = "good-steady" + std::to_string(round);
                Client client;
                ASSERT_TRUE(client.connect(files.socket));
                ASSERT_EQ(client.open(json{{"type", "kvs"}, {"app_id", app}, {"port_name", "p"}}),
                          (json{{"Response", "Ok"}}));
                ASSERT_EQ(client.set_value("k", app), (json{{"Response", "Ok"}}));
                const auto closed = [&] { return peer.figures().value_or(nx::testing::Hostile_figures{}).closed; };
                const auto until = std::chrono::steady_clock::now() + 120s;
                int asked = 0;
                while (closed() < row.asked_while_closed && std::chrono::steady_clock::now() < until) {
                    const auto start = std::chrono::steady_clock::now();
                    ASSERT_EQ(client.get_value("k"), (json{{"Response", "Ok"}, {"Data", hex(app)}})) << asked;
                    const auto took =
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                    EXPECT_LT(took, row.within) << "request " << asked;
                    slowest = std::max(slowest, took);
                    ++asked;
                }
                EXPECT_GE(closed(), row.asked_while_closed) << asked << " requests";
                EXPECT_EQ(client.request({{"Command", "Disconnect"}}), (json{{"Response", "Ok"}}));
            }
            for (int i = 0; i < 3; ++i) {
                const auto took = served("good" + std::to_string(round) + "-" + std::to_string(i));
                ASSERT_TRUE(took) << read_file(files.log);
                EXPECT_LT(*took, row.within);
                slowest = std::max(slowest, *took);
                ASSERT_TRUE(within_bounds());
            }
            if (row.attack.trickle_seconds > 0) {
                // The opening deadline counts from the accept: trickled bytes
                // do not move it. Two rounds of the attacker's connections
                // closed.
                EXPECT_TRUE(
                    peer.wait_for([&](const auto& now) { return now.closed >= 2 * row.attack.connections; }, 30s));
                EXPECT_EQ(files_starting_with(files.databases, row.prefix), 0);
            }
            // However often the attackers try again, each failure of theirs
            // is logged once per process (a refusal at a user's share or a
            // full table once per user).
            const std::string log = read_file(files.log).substr(log_start);
            for (const std::string text :
                 {"Invalid connection attempt.", "Too many connections of", "Closing the longest-idle",
                  "Invalid JSON string", "message is not valid JSON", "is not supported", "Key field empty",
                  "Invalid key field", "Refused to store a key", "\" failed", "already in use",
                  "may not connect as application", "does not have configured write limits", "caught exception"}) {
                EXPECT_LE(attacker_lines_with(log, text), by.processes) << text;
            }
            for (const auto& text : row.logged_once) {
                EXPECT_EQ(attacker_lines_with(log, text), 1) << text;
            }
            std::cout << "[ figures  ] " << row.name << ": slowest client " << slowest.count() << " ms; daemon "
                      << idle->rss_kib << " -> " << most.rss_kib << " KiB (bound +"
                      << memory_bound_kib + held_kib << "), threads " << idle->threads << " -> " << most.threads
                      << ", descriptors " << idle->descriptors << " -> " << most.descriptors;
            for (const auto& each : peers) {
                if (const auto figures = each->figures()) {
                    std::cout << "; attackers open " << figures->open << " closed " << figures->closed << " refused "
                              << figures->refused << " churned " << figures->churned;
                }
            }
            std::cout << std::endl;
        }
        // The attackers have gone: every thread, descriptor and file of theirs
        // is released, and clients are served as before.
        EXPECT_TRUE(eventually([&] {
            const auto now = nx::testing::process_usage(pid);
            return now && now->threads <= idle->threads && now->descriptors <= idle->descriptors;
        })) << nx::testing::process_usage(pid).value_or(nx::testing::Process_usage{}).threads << " threads";
        const auto after = nx::testing::process_usage(pid);
        ASSERT_TRUE(after);
        EXPECT_LE(after->rss_kib, idle->rss_kib + memory_bound_kib);
        if (!row.prefix.empty()) {
            EXPECT_TRUE(eventually([&] { return files_starting_with(files.databases, row.prefix) == 0; }));
        }
        EXPECT_TRUE(served("after" + std::to_string(round)));
        EXPECT_EQ(daemon.stop(SIGTERM), 0);
        ++round;
    }
}

TEST_F(Attack_test, AClientOfAnotherUserIsServedWhileOneProcessAttacksAndAllIsReleasedAfter)
{
    const std::vector<nx::testing::Hostile_attack::User> one{attackers[0]};
    const std::vector<Attack_row> rows{
        {"hold every place: 256 silent connections, reopened as they are closed",
         {.connections = all_connections, .reopen = true, .users = one},
         ""},
        {"trickle the opening a byte at a time",
         {.connections = readers_share, .send = opening_text("trickle{i}"), .trickle_seconds = 0.2, .reopen = true,
          .frame = "u32le", .users = one},
         "trickle"},
        {"many identities: 1000 openings of distinct application ids",
         {.connections = 1000, .send = opening_text("identity{i}"), .reopen = true, .frame = "u32le", .users = one},
         "identity"},
        {"flood small requests",
         {.connections = 16, .send = opening_text("flood{i}"), .repeat = 0, .reopen = true, .frame = "u32le",
          .users = one},
         "flood"},
        {"never read the replies",
         {.connections = 16, .send = opening_text("deaf{i}"), .repeat = 0, .read = false, .reopen = true,
          .frame = "u32le", .users = one},
         "deaf"},
        {"begin a request of the largest size on every connection it may hold and never finish it",
         {.connections = connections_share, .send = opening_text("big{i}"), .reopen = true, .frame = "u32le",
          .unfinished = request_bytes_per_process, .users = one},
         "big", request_bytes_per_process / 1024},
        {"flood requests that cannot be served: not JSON, unsupported, unreadable or unstorable keys",
         {.connections = 8,
          .send = framed(opening_text("junk{i}")) + framed("not json") + framed(R"({"Command":"NoSuchCommand"})") +
              framed(R"({"Command":"HasKey"})") + framed(R"({"Command":"HasKey","Key":"zz"})") +
              framed(R"({"Command":"SetValue","Key":"610a","Data":"01"})"),
          .repeat = 0, .users = one},
         "junk",
         0,
         {"message is not valid JSON", "is not supported", "Key field empty", "Invalid key field",
          "Refused to store a key", "\" failed", "does not have configured write limits"}},
        {"open the storage another connection holds, again and again",
         {.connections = 16, .send = opening_text("inuse"), .reopen = true, .frame = "u32le", .users = one},
         "inuse",
         0,
         {"already in use", "caught exception"}},
        {"open an application of another user, again and again",
         {.connections = 16, .send = opening_text("owned"), .reopen = true, .frame = "u32le", .users = one},
         "",
         0,
         {"may not connect as application"}},
        {"open with what is not JSON, again and again",
         {.connections = 16, .send = "not json {i}", .reopen = true, .frame = "u32le", .users = one},
         "",
         0,
         {"Invalid connection attempt."}},
    };
    run(rows);
}

// One user's many processes hold at most the user's share of each table;
// where several users fill a table, the longest-idle connection of the user
// holding most makes room for the client.
TEST_F(Attack_test, AClientOfAnotherUserIsServedWhileProcessesOfOneUserOrOfSeveralHoldAllTheyMay)
{
    const std::vector<nx::testing::Hostile_attack::User> one{attackers[0]};
    const std::vector<Attack_row> rows{
        {"9 processes of one user x 32 openings of storages, reopened as they are refused",
         {.connections = 32, .send = opening_text("many{pid}-{i}"), .reopen = true, .frame = "u32le",
          .processes = 9, .users = one},
         "many"},
        {"4 processes of one user x 64 silent connections, reopened as they are closed",
         {.connections = 64, .reopen = true, .processes = 4, .users = one},
         ""},
        {"8 processes of one user connecting, closed at once and connecting again",
         {.connections = 64, .send = "not json {i}", .reopen = true, .frame = "u32le", .processes = 8,
          .users = one},
         ""},
        {"8 processes of one user churning: connecting and going at once, half of them after an opening",
         {.connections = 64, .send = opening_text("churn{pid}-{i}"), .churn = true, .frame = "u32le",
          .processes = 4, .users = one},
         "churn",
         0,
         {},
         nx::testing::Hostile_attack{.connections = 64, .churn = true, .processes = 4, .users = one},
         20000},
        {"5 users x 4 processes x 64 silent connections: every place taken",
         {.connections = 64, .reopen = true, .processes = 20, .users = attackers},
         ""},
        {"5 users x 2 processes x 32 storages held open: every admitted place taken",
         {.connections = 32, .send = opening_text("held{pid}-{i}"), .reopen = true, .frame = "u32le",
          .processes = 10, .users = attackers},
         "held"},
    };
    run(rows);
}

// The client is another process of the attackers' own user (the test and
// the attackers run as root): a process of a user that holds all it may,
// or its user's processes holding the user's whole share, leave room for
// the user's next process, which takes the longest-idle place of the
// process holding the most.
TEST_F(Attack_test, AnotherProcessOfTheAttackersUserIsServedWhileItsProcessesHoldAllTheyMay)
{
    const std::vector<Attack_row> rows{
        {"one process opens 64 storages and stores nothing, reopening what is closed",
         {.connections = connections_share, .send = opening_text("idle{i}"), .reopen = true, .frame = "u32le"},
         "idle"},
        {"one process keeps 64 silent connections, reopened as they are closed",
         {.connections = connections_share, .reopen = true},
         ""},
        // Each connection in a reply that waits for the client; before such a
        // connection could be handed over, each one ended at the reply's
        // deadline was replaced at once, and the client was refused.
        {"one process keeps 64 connections whose replies it never reads, reopened as they are closed",
         {.connections = connections_share, .send = opening_text("deaf{i}"), .repeat = 0, .read = false,
          .reopen = true, .frame = "u32le"},
         "deaf"},
        {"4 processes of the user x 16 storages held open",
         {.connections = 16, .send = opening_text("share{pid}-{i}"), .reopen = true, .frame = "u32le", .processes = 4},
         "share"},
        // Once the storage is open, the largest length and one byte of its
        // text; each connection ended at the text's deadline is opened
        // again and announces again at once, so the two hold their user's
        // whole budget all along, while the client asks its storage again
        // and again (before its small requests always found room, each
        // waited about 4 s for a holder's deadline).
        {.name = "2 processes of the user each announce a request of the largest size and send one byte of it, again "
                 "and again",
         .attack = {.connections = 1, .send = opening_text("announce{pid}"),
                    .then = std::string(largest_length) + "{", .reopen = true, .frame = "u32le", .processes = 2},
         .prefix = "announce",
         .held_kib = request_bytes_per_user / 1024,
         .asked_while_closed = 4},
    };
    run(rows);
}

} // namespace
} // namespace persistd_test
