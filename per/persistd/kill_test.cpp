// Durability across crashes: persistd is killed with SIGKILL at random
// moments while client processes store and sync values; every value a
// client saw acknowledged must survive, and every database stays intact.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon_process.h"
#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "test_support.h"

namespace persistd_test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// One client process, port and database each: client i stores through port "p0" to "p3" and keeps
// its own acknowledgement log, so the checks at the end are made port by port.
constexpr int client_count = 4;

// Loops SetValue + SyncToLocalStorage with a growing counter, appending each
// value whose sync was acknowledged to its log; reconnects whenever the
// daemon goes away. Ends when the stop file appears.
[[noreturn]] void client_main(const std::string& socket, const std::string& ack_log, const std::string& port,
                              bool cache, const std::string& stop_file)
{
    const int log = ::open(ack_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Lives outside the reconnect loop, so it goes on rising over every restart of the daemon. A
    // value whose store or sync failed is not tried again: if 41 fails, the next connection sends
    // 42. The database may thus hold more than the log shows, and a smaller stored value means a
    // loss.
    std::uint64_t counter = 0;
    while (!exists(stop_file)) {
        Client client;
        // Refused while the daemon is down or still starting, which the kill rounds cause all the
        // time; the short sleep keeps the retries from spinning.
        if (!client.connect(socket)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        json opening{{"type", "kvs"}, {"app_id", "crash"}, {"port_name", port}};
        if (cache) {
            opening["cache_enabled"] = true;
            opening["flush_limit"] = 0.5;
        }
        if (client.open(opening) != json{{"Response", "Ok"}}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        while (!exists(stop_file)) {
            const std::string value = std::to_string(++counter);
            // Any other answer, a broken connection's included, leaves the inner loop, and the
            // outer one makes a new Client and opens the port again.
            if (client.set_value("counter", value) != json{{"Response", "Ok"}}) {
                break;
            }
            if (client.sync() != json{{"Response", "Ok"}}) {
                break;
            }
            // Reached only after both the store and the sync were answered with Ok. Written any
            // earlier, the log would claim values that the daemon never promised to keep.
            const std::string line = value + "\n";
            // A value that cannot be logged ends the client with 2, which the test sees as a
            // failed client; going on would leave the log behind what was acknowledged.
            if (::write(log, line.data(), line.size()) < 0) {
                ::_exit(2);
            }
        }
    }
    ::_exit(0);
}

// The last number in the log is also the greatest, as the counter only rises. A missing or empty
// log gives 0, which no client ever writes since the first value is 1.
std::uint64_t last_acknowledged(const std::string& path)
{
    std::ifstream stream(path);
    std::uint64_t value = 0;
    std::uint64_t last = 0;
    while (stream >> value) {
        last = value;
    }
    return last;
}

struct Database_state {
    std::string integrity;
    std::uint64_t counter = 0;
};

// Reads a database file directly through SQLite, past the daemon. What cannot be read keeps its
// initial value, an empty integrity text or a counter of 0, and either one fails the test's
// checks.
Database_state inspect(const std::string& path)
{
    Database_state state;
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing database is an error instead of a new, empty and intact
    // one. Write access lets SQLite recover from a journal that the killed daemon left.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        state.integrity = "cannot open";
        return state;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &statement, nullptr);
    // A failed prepare leaves the statement null, so an unreadable database is reported through
    // the empty text and not by a crash here.
    if (statement && sqlite3_step(statement) == SQLITE_ROW) {
        state.integrity = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_prepare_v2(db, "SELECT value FROM kvs_db WHERE key = 'counter';", -1, &statement, nullptr);
    if (statement && sqlite3_step(statement) == SQLITE_ROW) {
        // A blob has no terminating zero, so the text is built from the byte count. It holds the
        // counter in decimal digits, as the client sent it.
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
        const std::string text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
        state.counter = std::stoull(text);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return state;
}

// A client process is this program started again for this case alone
// (nx/testing/fresh_process.h), its settings in the environment.
TEST(Kill_client, DISABLED_stores_and_syncs_until_told_to_stop)
{
    const auto setting = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    // The socket setting tells a started client from an ordinary test run, in which nothing sets
    // it.
    if (setting("NX_KILL_CLIENT_SOCKET").empty()) {
        NX_SKIP_BY_DESIGN("runs only as a client of the kill test");
    }
    client_main(setting("NX_KILL_CLIENT_SOCKET"), setting("NX_KILL_CLIENT_ACK_LOG"), setting("NX_KILL_CLIENT_PORT"),
                setting("NX_KILL_CLIENT_CACHE") == "1", setting("NX_KILL_CLIENT_STOP"));
}

// The parameter says whether the clients open their ports with the cache enabled.
class Kill_test : public ::testing::TestWithParam<bool> {};

TEST_P(Kill_test, AcknowledgedValuesSurviveSigkill)
{
    const bool cache = GetParam();
    Temp_dir dir;
    Daemon_files files(dir);
    // The cache share is the configured size divided by the configured ports.
    json ports = json::array();
    for (int i = 0; i < client_count; ++i) {
        // Limits of 10^12 lie far beyond what counters of a few digits add up to in one run, so a
        // limit does not get in the way of a store.
        ports.push_back({{"port_name", "p" + std::to_string(i)},
                         {"write_limits", {{"soft", 1000000000000ULL}, {"hard", 1000000000000ULL}}}});
    }
    write_file(files.limits + "/crash.json", json{{"application_id", "crash"}, {"ports", ports}}.dump());
    const std::string stop_file = dir.file("stop");

    std::vector<std::unique_ptr<nx::testing::Child_process>> clients;
    for (int i = 0; i < client_count; ++i) {
        nx::testing::Child_process::Options options;
        options.add_environment = {
            "NX_KILL_CLIENT_SOCKET=" + files.socket, "NX_KILL_CLIENT_ACK_LOG=" + files.log + ".ack" + std::to_string(i),
            "NX_KILL_CLIENT_PORT=p" + std::to_string(i), std::string("NX_KILL_CLIENT_CACHE=") + (cache ? "1" : "0"),
            "NX_KILL_CLIENT_STOP=" + stop_file};
        clients.push_back(
            nx::testing::start_test_case("Kill_client.DISABLED_stores_and_syncs_until_told_to_stop", std::move(options)));
    }

    // Fresh sanitized clients can take seconds to start on a loaded machine:
    // the kill rounds begin once each of them has got a value through.
    Daemon_process daemon;
    ASSERT_TRUE(daemon.start(PERSISTD_PATH, files)) << read_file(files.log);
    // Polls the logs for up to 60 seconds; 0 means that this client has not had a value
    // acknowledged yet.
    const bool all_through = nx::testing::eventually(
        [&] {
            for (int i = 0; i < client_count; ++i) {
                if (last_acknowledged(files.log + ".ack" + std::to_string(i)) == 0) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(60));
    daemon.kill_now();
    if (!all_through) {
        // The clients end only when this file appears, so it is written before FAIL leaves the
        // test.
        write_file(stop_file, "");
        FAIL() << "not every client got a value through a running daemon:\n" << read_file(files.log);
    }

    // The fixed seed gives the same series of pauses in each run; where a kill hits the clients'
    // work still varies with the scheduling.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause_ms(20, 250);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const int most_rounds = nx::testing::rounds(10, 100);
    int rounds = 0;
    // Each round starts the daemon on the files that the last kill left, so a start that cannot
    // cope with them fails the test as well.
    for (; rounds < most_rounds && Clock::now() < deadline; ++rounds) {
        ASSERT_TRUE(daemon.start(PERSISTD_PATH, files)) << read_file(files.log);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        daemon.kill_now();
    }
    write_file(stop_file, "");
    for (const auto& client : clients) {
        ASSERT_TRUE(client->wait_for_exit(std::chrono::seconds(30))) << client->output();
        EXPECT_TRUE(client->exited_with(0)) << client->output();
    }
    // With 10 rounds asked for, all 10 must be done; with 100, the 60 seconds may cut them short,
    // but not below 20.
    EXPECT_GE(rounds, std::min(20, most_rounds));

    std::printf("%d kill rounds\n", rounds);
    for (int i = 0; i < client_count; ++i) {
        const std::uint64_t acknowledged = last_acknowledged(files.log + ".ack" + std::to_string(i));
        EXPECT_GT(acknowledged, 0U) << "client " << i << " never got a value through";
        // Application "crash" and port "p0" have their database in "crash_p0". It is opened after
        // the last kill and after the clients have ended, so nothing changes it or the log during
        // the comparison.
        const auto state = inspect(files.databases + "/crash_p" + std::to_string(i));
        EXPECT_EQ(state.integrity, "ok") << "port " << i;
        EXPECT_GE(state.counter, acknowledged) << "port " << i;
        std::printf("port %d: last acknowledged %llu, stored %llu\n", i, static_cast<unsigned long long>(acknowledged),
                    static_cast<unsigned long long>(state.counter));
    }
}

INSTANTIATE_TEST_SUITE_P(Cache, Kill_test, ::testing::Values(false, true), [](const auto& info) {
    return info.param ? std::string("WithCache") : std::string("WithoutCache");
});

} // namespace
} // namespace persistd_test
