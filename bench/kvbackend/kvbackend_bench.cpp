// SetValue followed by a sync, through the daemon's database backend and by
// hand with raw SQLite (same schema, rollback journal, full sync). The ratio
// backend/reference and the bytes written to the file system per byte
// stored are printed at the end.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include "../common/latency.h"
#include "configuration_helper/server_configuration_manager.h"
#include "kvs_backend/kvs_backend_sqlite.h"
#include "sqlite_accounting_shim/sqlite_accounting_shim.h"

namespace {

// Indices wrap at 16, so from the seventeenth iteration on each store replaces a row that already
// exists instead of growing the table.
constexpr int keys_in_storage = 16;
constexpr std::size_t value_size = 64;

// Owns a fresh directory and deletes it, with all it holds, on destruction. Declare it before
// anything that keeps files open inside, so that C++'s reverse destruction order closes those
// files first.
class Temp_dir {
public:
    Temp_dir()
    {
        // mkdtemp overwrites the six X characters in place, so the buffer must be writable, and
        // the string holds the real path only after the call succeeds.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/kvbackend_bench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~Temp_dir() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets no limit on the backend and sums the bytes it reports as written. The backend takes it by
// reference, so it has to be declared first and outlive the backend.
class Unlimited_accounting : public kvs_backend::Accounting {
public:
    std::uint64_t bytes_left() override { return UINT64_MAX; }
    void count_written_bytes(std::uint64_t bytes) override { written += bytes; }
    void count_read_bytes(std::uint64_t) override {}
    void count_set_value() override {}
    bool is_read_only() override { return false; }
    std::uint64_t written = 0;
};

// Index 0 gives "key0", 15 gives "key15" and 16 gives "key0" again.
std::string key_of(std::int64_t i) { return "key" + std::to_string(i % keys_in_storage); }

// Every iteration stores a value that differs from the stored one.
std::vector<std::uint8_t> value_of(std::int64_t i)
{
    std::vector<std::uint8_t> value(value_size, 0);
    // Spreads the counter over the first eight bytes, lowest byte first, and leaves the other 56
    // at zero. Index 258 gives 2, 1, 0 and so on. A key comes round again 16 iterations later with
    // another counter, hence with another value.
    for (std::size_t b = 0; b < sizeof(i); ++b) {
        value[b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(i) >> (8 * b));
    }
    return value;
}

void report_bytes(benchmark::State& state, std::uint64_t written, std::int64_t iterations)
{
    // Each iteration counts as 68 bytes: 64 of value plus the four characters of "key0". With 10
    // iterations and 6800 bytes written, the counter is 10.
    double const stored = static_cast<double>(iterations) * static_cast<double>(value_size + key_of(0).size());
    // A run that failed on its first store has zero iterations; the test avoids dividing by zero.
    state.counters["written_per_stored_byte"] = stored > 0 ? static_cast<double>(written) / stored : 0;
}

void BM_Backend_SetValueSync(benchmark::State& state)
{
    configuration_helper::ServerConfigurationManager::get_instance().read_only_state = false;
    Temp_dir dir;
    Unlimited_accounting accounting;
    bool const yes = true;
    bool const no = false;
    kvs_backend::Kvs_backend_sqlite backend(accounting, dir.file("backend.db"), yes, no, no);
    // Drops what was counted while the backend was being constructed, so that the figure covers
    // the stores alone.
    accounting.written = 0;
    std::int64_t i = 0;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // The counter i advances only after a successful store and sync, so report_bytes divides
        // by completed iterations even when the loop breaks off.
        if (backend.set_value(key_of(i), value_of(i)) != kvs_backend::Kvs_database::status::Success) {
            state.SkipWithError("set_value failed");
            break;
        }
        backend.sync_to_storage();
        ++i;
    }
    latencies.report(state);
    report_bytes(state, accounting.written, i);
}

// One test serves open, exec, prepare and step: SQLITE_DONE and SQLITE_ROW are how a step reports
// success, SQLITE_OK how the others do.
void check(int result, sqlite3* db)
{
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

void BM_Reference_SetValueSync(benchmark::State& state)
{
    Temp_dir dir;
    std::string const path = dir.file("reference.db");
    // The same counting VFS, only to report the bytes; it adds no work of note.
    sqlite_accounting_shim::Sqlite_accounting_shim shim(path + ".shim", 0, false);
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, shim.get_name().c_str()), db);
    // The page size has to be set before the first table is created, because SQLite fixes it when
    // the database is first written. The DELETE mode selects the rollback journal, and FULL makes
    // SQLite sync at each commit.
    check(sqlite3_exec(db,
                       "PRAGMA synchronous=FULL; PRAGMA page_size=1024; PRAGMA journal_mode=DELETE;"
                       "CREATE TABLE IF NOT EXISTS kvs_db (key TEXT, array_index INTEGER, value BLOB, PRIMARY KEY "
                       "(key));"
                       "CREATE TABLE IF NOT EXISTS metadata (key TEXT, value TEXT, PRIMARY KEY (key));",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kvs_db VALUES (?,0,?);", -1, &insert, nullptr), db);
    // The return value is discarded on purpose: the call resets the count after the schema has
    // been written.
    shim.get_and_reset_number_written_bytes();
    std::int64_t i = 0;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::string const key = key_of(i);
        auto const value = value_of(i);
        // A statement that has been stepped must be reset before SQLite accepts new bindings. On
        // the first iteration the reset has no effect.
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        // No transaction is open, so SQLite commits within this step. The synced commit here is
        // the counterpart of set_value plus sync_to_storage.
        check(sqlite3_step(insert), db);
        ++i;
    }
    latencies.report(state);
    report_bytes(state, shim.get_and_reset_number_written_bytes(), i);
    // The statement goes before the connection, since sqlite3_close refuses to close while
    // prepared statements remain. The connection in turn is closed before the shim that supplies
    // its VFS is destroyed.
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

BENCHMARK(BM_Backend_SetValueSync)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reference_SetValueSync)->Unit(benchmark::kMicrosecond);

// Collects the bytes written per byte stored, printed before the ratios.
class Amplification_reporter : public nx::bench::Ratio_reporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The base class must still see the runs, as main prints the ratios from it after this
        // map.
        Ratio_reporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto const found = run.counters.find("written_per_stored_byte");
            if (found != run.counters.end()) {
                // Keyed by benchmark name, so a later run under the same name replaces the earlier
                // figure.
                amplification[run.benchmark_name()] = found->second.value;
            }
        }
    }
    std::map<std::string, double> amplification;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Amplification_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nbytes written per byte stored:\n");
    for (const auto& [name, ratio] : reporter.amplification) {
        std::printf("  %-40s %8.1f\n", name.c_str(), ratio);
    }
    // These two substrings are the whole difference between the names of the two benchmarks;
    // renaming one of them breaks the pair.
    reporter.print_ratios_replacing("Backend_", "Reference_");
    benchmark::Shutdown();
    return 0;
}
