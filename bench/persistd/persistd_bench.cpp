// Round trip and throughput of SetValue + SyncToLocalStorage through the
// daemon (in-process, real socket, real SQLite files) with 1, 8 and 64
// clients, each on its own port. Reference: each client thread writing its
// own SQLite file directly with the daemon's schema and statements at the
// same durability. Floor: a 4-byte ping-pong over a UNIX socket pair.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "configuration_helper/hex_converter.h"
#include "configuration_helper/json_generator.h"
#include "configuration_helper/json_parser.h"
#include "configuration_helper/json_socket.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/server_configuration_manager.h"
#include "persistd.h"
#include "../common/latency.h"

namespace {

using Clock = std::chrono::steady_clock;
using word = configuration_helper::daemon_protocol_definitions::daemon_protocol_enum;

// Per configuration; --benchmark_min_time=<seconds> sets another.
auto run_time = std::chrono::milliseconds(1500);

// Results of one run_clients() call. The two percentiles come from recorded samples and stay 0
// when the body records none, as in ping_pong(); the mean is worked out from wall time and needs
// no samples.
struct Result {
    double ops_per_second = 0;
    double mean_round_trip_us = 0;
    double p50_us = 0;
    double p99_us = 0;
};

// The round trips of one client, in microseconds.
class Samples {
public:
    // Room for 65536 entries up front keeps most growth out of the loop. A later reallocation
    // falls outside the recorded time, which is taken before add() runs, but still lowers the
    // throughput.
    Samples() { m_values.reserve(1 << 16); }
    void add(Clock::duration elapsed)
    {
        m_values.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    }
    std::vector<double>& values() { return m_values; }

private:
    std::vector<double> m_values;
};

// Runs body on one thread per client for run_time, then raises stop, joins and merges. The body
// gets its index, the stop flag and its own Samples, and returns how many operations it finished.
// It must keep checking stop, or the join never ends.
template <typename Body>
Result run_clients(int clients, Body body)
{
    std::atomic<bool> stop{false};
    // Both vectors get their full size before a thread starts, so no element moves and each thread
    // writes its own slot without a lock.
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(clients), 0);
    std::vector<Samples> samples(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < clients; ++c) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because every thread is joined before these locals go
        // away.
        threads.emplace_back(
            [&, c] { counts[static_cast<std::size_t>(c)] = body(c, stop, samples[static_cast<std::size_t>(c)]); });
    }
    std::this_thread::sleep_for(run_time);
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    // Taken after the joins rather than assumed to be run_time, so operations that finish after
    // stop are counted along with the time they needed. Thread start and the client's own setup
    // are included too.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::uint64_t total = 0;
    for (const auto count : counts) {
        total += count;
    }
    Result result;
    result.ops_per_second = static_cast<double>(total) / seconds;
    // Each client has one operation under way at a time, so the mean is client time divided by
    // operations: 8 clients, 1.5 s and 12000 operations give 1000 us.
    result.mean_round_trip_us = total == 0 ? 0 : seconds * 1e6 * clients / static_cast<double>(total);
    std::vector<double> all;
    for (auto& client : samples) {
        all.insert(all.end(), client.values().begin(), client.values().end());
    }
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        // With 200 sorted samples p50 is element 100 and p99 element 198; with a single sample
        // both are element 0.
        result.p50_us = all[all.size() / 2];
        result.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return result;
}

std::string hex(const std::string& text)
{
    return configuration_helper::hex_converter::to_hex_string(text.data(), text.size());
}

// One counted operation is two exchanges, the set and the sync. A refused opening returns 0, and a
// refused request ends the loop with the operations finished so far.
std::uint64_t daemon_client(const std::string& socket_path, int index, const std::atomic<bool>& stop, Samples& samples)
{
    configuration_helper::JsonSocket socket;
    socket.connect(socket_path);
    configuration_helper::JsonGenerator opening(word::type, word::kvs);
    opening.append_pair(word::app_id, "bench");
    // A port per index keeps clients from writing the same key in the same store. The names repeat
    // between configurations, so p0 is opened again in the 8 and 64 client runs.
    opening.append_pair(word::port_name, "p" + std::to_string(index));
    socket.send(opening);
    if (socket.recv().get_enum(word::response) != word::ok) {
        return 0;
    }
    std::uint64_t done = 0;
    while (!stop) {
        const auto start = Clock::now();
        configuration_helper::JsonGenerator set(word::command, word::set_value);
        set.append_pair(word::key, hex("key"));
        // The counter makes each value differ from the one before, so the daemon cannot skip the
        // write as unchanged.
        set.append_pair(word::data, hex("value " + std::to_string(done)));
        socket.send(set);
        if (socket.recv().get_enum(word::response) != word::ok) {
            break;
        }
        // Sent only after the reply to the set has been read, as replies are matched to requests
        // by order alone.
        socket.send(configuration_helper::JsonGenerator(word::command, word::sync_to_local_storage));
        if (socket.recv().get_enum(word::response) != word::ok) {
            break;
        }
        samples.add(Clock::now() - start);
        ++done;
    }
    socket.send(configuration_helper::JsonGenerator(word::command, word::disconnect));
    socket.recv();
    return done;
}

// Each client has a database file of its own, so the clients never wait for each other's SQLite
// locks. There is no BEGIN, so every INSERT commits as its own transaction.
std::uint64_t sqlite_client(const std::string& directory, int index, const std::atomic<bool>& stop, Samples& samples)
{
    sqlite3* db = nullptr;
    const std::string path = directory + "/raw_" + std::to_string(index);
    sqlite3_open(path.c_str(), &db);
    // The page size must be set before the first table is created. On a raw_0 left by the previous
    // configuration it changes nothing, and the CREATE below is a no-op as well.
    sqlite3_exec(db, "PRAGMA page_size=1024;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS kvs_db (key TEXT, array_index INTEGER, value BLOB, PRIMARY KEY (key));",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    // Both statements are compiled once and reused through reset, which keeps SQL parsing out of
    // the samples.
    sqlite3_prepare_v2(db, "SELECT value FROM kvs_db where key = ?;", -1, &read, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kvs_db VALUES (?,0,?);", -1, &write, nullptr);
    std::uint64_t done = 0;
    while (!stop) {
        const auto start = Clock::now();
        // The daemon reads the stored value first to skip unchanged writes.
        sqlite3_bind_text(read, 1, "key", -1, SQLITE_STATIC);
        sqlite3_step(read);
        // Ends the read and readies the statement for the next pass; SQLite refuses to bind to a
        // statement that was stepped but not reset.
        sqlite3_reset(read);
        const std::string value = "value " + std::to_string(done);
        sqlite3_bind_text(write, 1, "key", -1, SQLITE_STATIC);
        // SQLite takes a copy, because bindings outlive a reset while value is destroyed at the
        // end of the pass. The key is a literal and needs no copy.
        sqlite3_bind_blob(write, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        // The automatic commit, with its sync to disk, happens inside this step, so the sample
        // covers it.
        if (sqlite3_step(write) != SQLITE_DONE) {
            break;
        }
        sqlite3_reset(write);
        samples.add(Clock::now() - start);
        ++done;
    }
    // Statements go before the connection: sqlite3_close() refuses to close while one is still
    // open.
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    sqlite3_close(db);
    return done;
}

// Measures the bare cost of a socket round trip between two threads. If no socket pair can be
// made, all figures are 0.
Result ping_pong()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        return {};
    }
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        std::uint32_t word = 0;
        // MSG_WAITALL waits for all four bytes. At end of stream recv returns 0, which ends the
        // loop.
        while (::recv(pair[1], &word, sizeof(word), MSG_WAITALL) == sizeof(word)) {
            ::send(pair[1], &word, sizeof(word), MSG_NOSIGNAL);
        }
    });
    const Result result = run_clients(1, [&](int, const std::atomic<bool>& halt, Samples&) {
        std::uint64_t done = 0;
        std::uint32_t word = 0;
        while (!halt) {
            ::send(pair[0], &word, sizeof(word), MSG_NOSIGNAL);
            ::recv(pair[0], &word, sizeof(word), MSG_WAITALL);
            ++done;
        }
        return done;
    });
    ::shutdown(pair[0], SHUT_RDWR);
    // The shutdown above is what wakes the echo thread from recv; without it this join would hang.
    // The descriptors are closed only once the thread has stopped using them.
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string min_time = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(min_time, 0) == 0) {
            // Seconds become whole milliseconds, so 0.5 gives 500. atof stops at the first
            // character it cannot use, so 0.5s gives 500 too.
            run_time =
                std::chrono::milliseconds(static_cast<long>(std::atof(argument.c_str() + min_time.size()) * 1000));
        } else {
            // Google Benchmark's own parser is not called in this program, so its other flags end
            // up here.
            std::fprintf(stderr, "usage: %s [--benchmark_min_time=<seconds per configuration>]\n", argv[0]);
            return 2;
        }
    }
    configuration_helper::initialize_logging("BNCH", "persistd bench", ara::log::LogLevel::kError,
                                             static_cast<ara::log::LogMode>(0));
    const std::string base = std::filesystem::current_path().string() + "/persistd_bench_files";
    // Clears what an interrupted run left behind, so the databases start empty.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base + "/db");
    std::filesystem::create_directories(base + "/raw");
    const nlohmann::json settings = {{"unix_domain_socket_path", base + "/sock"},
                                     {"com_socket_name", ""},
                                     {"database_base_dir", base + "/db"},
                                     {"limits", base},
                                     {"flash_protection", false},
                                     {"stats", base + "/stats"},
                                     {"instance_id", "bench"},
                                     {"caching_settings", {{"cache_size", "1M"}, {"default_cache_usage", false}}}};
    configuration_helper::ServerConfigurationManager::create_instance(settings);

    persistency::Persistd daemon(base + "/db", "", base + "/sock", false, false);
    std::thread serving([&] { daemon.run_and_return_statistics(nullptr, nullptr); });

    std::printf("Files on %s (same file system for daemon and reference)\n", base.c_str());
    const Result floor = ping_pong();
    std::printf("unix socket ping-pong floor: %.1f us round trip\n", floor.mean_round_trip_us);
    // Kept until the end so that the ratio lines follow the whole table.
    struct Ratio {
        std::string name;
        std::map<std::string, double> run;
        std::map<std::string, double> reference;
    };
    std::vector<Ratio> ratios;
    for (const int clients : {1, 8, 64}) {
        // The daemon's run ends before the reference starts, so the two never compete for the
        // disk.
        const Result through_daemon =
            run_clients(clients, [&](int index, const std::atomic<bool>& stop, Samples& samples) {
                return daemon_client(base + "/sock", index, stop, samples);
            });
        const Result direct = run_clients(clients, [&](int index, const std::atomic<bool>& stop, Samples& samples) {
            return sqlite_client(base + "/raw", index, stop, samples);
        });
        ratios.push_back({"persistd_" + std::to_string(clients) + "_clients_vs_raw_sqlite",
                          {{"p50_us", through_daemon.p50_us}, {"p99_us", through_daemon.p99_us}},
                          {{"p50_us", direct.p50_us}, {"p99_us", direct.p99_us}}});
        // Both means derive from throughput at the same client count, so the two ratios are
        // reciprocals: 0.50 in throughput appears as 2.00 in round trip. A zero divisor prints
        // 0.00.
        std::printf("%2d clients: persistd %.0f ops/s, %.1f us/op | raw sqlite %.0f ops/s, %.1f us/op | "
                    "throughput ratio persistd/raw %.2f, round-trip ratio persistd/raw %.2f\n",
                    clients, through_daemon.ops_per_second, through_daemon.mean_round_trip_us, direct.ops_per_second,
                    direct.mean_round_trip_us,
                    direct.ops_per_second > 0 ? through_daemon.ops_per_second / direct.ops_per_second : 0.0,
                    direct.mean_round_trip_us > 0 ? through_daemon.mean_round_trip_us / direct.mean_round_trip_us
                                                  : 0.0);
    }
    // Lets the serving thread return so it can be joined; the files are removed only after that.
    daemon.stop_listening();
    serving.join();
    std::filesystem::remove_all(base);
    for (const auto& ratio : ratios) {
        nx::bench::Ratio_reporter::print_ratio_line(ratio.name, ratio.run, ratio.reference);
    }
    return 0;
}
