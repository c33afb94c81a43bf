// One hostile local process against the built daemon's socket, as it would
// attack: each row holds its attack while a well-behaved client opens a
// storage, stores and reads a value; the daemon must serve it within a
// bound, keep its threads, descriptors, memory and database files bounded,
// and be back where it started once the attacker has gone.
#include <sys/socket.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon_process.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "test_support.h"

namespace persistd_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nx::testing::eventually;

// The daemon's bounds (README): places read at once per process, admitted
// connections per process.
constexpr int waiting_share = 8;
constexpr int admitted_share = 32;
// An opening takes milliseconds; a client held behind the attacker's
// connections took 4 to 5 s (the opening deadline).
constexpr auto served_within = 3s;
// Above the idle daemon, with 40 threads of the attacker's at most: a plain
// build stays within 8 MiB, the sanitizers' own bookkeeping of 40 threads
// takes up to 80 MiB more.
constexpr long long memory_bound_kib = 128 * 1024;
// The text of the requests being read on one process's connections, in all.
constexpr long long request_bytes_share = 64LL * 1024 * 1024;

// AddressSanitizer holds freed memory back (256 MiB by default) to catch
// late uses; a small hold keeps what the daemon itself keeps in sight.
std::string with_small_quarantine()
{
    const char* given = std::getenv("ASAN_OPTIONS");
    std::string options = given != nullptr ? given : "";
    return "ASAN_OPTIONS=" + options + (options.empty() ? "" : ":") + "quarantine_size_mb=16:thread_local_quarantine_size_kb=64";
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

// Lines of `log` that hold `text`, but for the well-behaved client's (its
// storages are named "good..." and "after..."). The opening's own line for a
// refusal ("caught exception: " and the text) counts only as itself.
int attacker_lines_with(const std::string& log, const std::string& text)
{
    const std::string caught = "caught exception";
    int count = 0;
    for (const auto& line : nx::testing::split(log)) {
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
    const char* name;
    nx::testing::Hostile_attack attack;
    // Database files the attacker's identities start with (none: it opens
    // no storage).
    std::string prefix;
    // What the daemon may hold for the attacker by design, beside the
    // memory bound.
    long long held_kib = 0;
    // Failures the attack makes, each logged exactly once.
    std::vector<std::string> logged_once;
};

class Attack_test : public ::testing::Test {
protected:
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

    void SetUp() override
    {
        files.environment = {with_small_quarantine()};
        // An application only another user may open.
        files.settings["client_uids"] = {{"owned", ::getuid() + 1}};
        files.write_configuration();
    }

    Temp_dir dir;
    Daemon_files files{dir};
    Daemon_process daemon;
};

TEST_F(Attack_test, AWellBehavedClientIsServedWhileOneProcessAttacksAndAllIsReleasedAfter)
{
    const std::string target = "unix:" + files.socket;
    const std::vector<Attack_row> rows{
        {"hold every place: 256 silent connections, reopened as they are closed",
         {.target = target, .connections = 256, .reopen = true},
         ""},
        {"trickle the opening a byte at a time",
         {.target = target, .connections = waiting_share, .send = opening_text("trickle{i}"), .trickle_seconds = 0.2,
          .reopen = true, .frame = "u32le"},
         "trickle"},
        {"many identities: 1000 openings of distinct application ids",
         {.target = target, .connections = 1000, .send = opening_text("identity{i}"), .reopen = true,
          .frame = "u32le"},
         "identity"},
        {"flood small requests",
         {.target = target, .connections = 16, .send = opening_text("flood{i}"), .repeat = 0, .reopen = true,
          .frame = "u32le"},
         "flood"},
        {"never read the replies",
         {.target = target, .connections = 16, .send = opening_text("deaf{i}"), .repeat = 0, .read = false,
          .reopen = true, .frame = "u32le"},
         "deaf"},
        {"begin a request of the largest size on every admitted connection and never finish it",
         {.target = target, .connections = admitted_share, .send = opening_text("big{i}"), .reopen = true,
          .frame = "u32le", .unfinished = request_bytes_share},
         "big", request_bytes_share / 1024},
        {"flood requests that cannot be served: not JSON, unsupported, unreadable or unstorable keys",
         {.target = target, .connections = 8,
          .send = framed(opening_text("junk{i}")) + framed("not json") + framed(R"({"Command":"NoSuchCommand"})") +
              framed(R"({"Command":"HasKey"})") + framed(R"({"Command":"HasKey","Key":"zz"})") +
              framed(R"({"Command":"SetValue","Key":"610a","Data":"01"})"),
          .repeat = 0},
         "junk",
         0,
         {"message is not valid JSON", "is not supported", "Key field empty", "Invalid key field",
          "Refused to store a key", "\" failed", "does not have configured write limits"}},
        {"open the storage another connection holds, again and again",
         {.target = target, .connections = 16, .send = opening_text("inuse"), .reopen = true, .frame = "u32le"},
         "inuse",
         0,
         {"already in use", "caught exception"}},
        {"open an application of another user, again and again",
         {.target = target, .connections = 16, .send = opening_text("owned"), .reopen = true, .frame = "u32le"},
         "",
         0,
         {"may not connect as application"}},
        {"open with what is not JSON, again and again",
         {.target = target, .connections = 16, .send = "not json {i}", .reopen = true, .frame = "u32le"},
         "",
         0,
         {"Invalid connection attempt."}},
    };
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t run_start = exists(files.log) ? read_file(files.log).size() : 0;
        ASSERT_TRUE(daemon.start(PERSISTD_PATH, files)) << read_file(files.log);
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
        {
            nx::testing::Hostile_peer peer(row.attack);
            ASSERT_EQ(peer.wait_ready(), "");
            for (int i = 0; i < 3; ++i) {
                const auto took = served("good" + std::to_string(round) + "-" + std::to_string(i));
                ASSERT_TRUE(took) << read_file(files.log);
                EXPECT_LT(*took, served_within);
                const auto now = nx::testing::process_usage(pid);
                ASSERT_TRUE(now);
                EXPECT_LE(now->threads, idle->threads + waiting_share + admitted_share + 2);
                EXPECT_LE(now->descriptors, idle->descriptors + waiting_share + 32 + 3 * admitted_share + 2);
                EXPECT_LE(now->rss_kib, idle->rss_kib + memory_bound_kib + row.held_kib);
                if (!row.prefix.empty()) {
                    EXPECT_LE(files_starting_with(files.databases, row.prefix), admitted_share);
                }
            }
            if (row.attack.trickle_seconds > 0) {
                // The opening deadline counts from the accept: trickled bytes
                // do not move it. Two rounds of the attacker's places closed.
                EXPECT_TRUE(peer.wait_for([](const auto& now) { return now.closed >= 2 * waiting_share; }, 30s));
                EXPECT_EQ(files_starting_with(files.databases, row.prefix), 0);
            }
            // However often the attacker tries again, each failure of its
            // is logged once.
            const std::string log = read_file(files.log).substr(log_start);
            for (const std::string text :
                 {"Invalid connection attempt.", "Too many connections of", "Refusing a connection of",
                  "Invalid JSON string", "message is not valid JSON", "is not supported", "Key field empty",
                  "Invalid key field", "Refused to store a key", "\" failed", "already in use",
                  "may not connect as application", "does not have configured write limits", "caught exception"}) {
                EXPECT_LE(attacker_lines_with(log, text), 1) << text;
            }
            for (const auto& text : row.logged_once) {
                EXPECT_EQ(attacker_lines_with(log, text), 1) << text;
            }
        }
        // The attacker has gone: every thread, descriptor and file of its is
        // released, and clients are served as before.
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

} // namespace
} // namespace persistd_test
