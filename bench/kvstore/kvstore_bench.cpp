// Each library benchmark has a reference running the same work by hand; the
// ratio library/reference is printed at the end, so numbers from different
// machines stay comparable.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "../common/latency.h"
#include "keyvaluestorage_json.h"
#include "keyvaluestorage_sqlite.h"

namespace {

using ara::per::KeyValueStorageJson;
using ara::per::KeyValueStorageSqlite;
using ara::per::KvsType;

// Number of keys the JSON benchmarks fill in first. The SQLite ones work on a single key.
constexpr int keys_in_storage = 16;

// Owns a unique directory for one benchmark run and removes it on destruction. In the benchmarks
// it is the first local, so the storages using its files are destroyed before the files are.
class Temp_dir {
public:
    Temp_dir()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/kvstore_bench.XXXXXX";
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

// Creates the file, or truncates one that exists. The unnamed stream is destroyed at the end of
// its statement, so the file is closed before the path is handed to a storage.
std::string empty_file(const Temp_dir& dir, const std::string& name)
{
    const std::string path = dir.file(name);
    std::ofstream{path};
    return path;
}

std::string payload(std::int64_t size) { return std::string(static_cast<std::size_t>(size), 'v'); }

// ---- SQLite: library backend -------------------------------------------------

void BM_SqliteBackend_SetValue(benchmark::State& state)
{
    Temp_dir dir;
    KeyValueStorageSqlite storage(empty_file(dir, "kvs.db"));
    // Built once outside the loop, so that neither the payload nor the conversion to KvsType is
    // timed.
    const KvsType value(payload(state.range(0)));
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // The key stays the same, so from the second iteration on each call replaces a stored
        // value.
        storage.setValue("key", value);
    }
    latencies.report(state);
}

void BM_SqliteBackend_GetValue(benchmark::State& state)
{
    Temp_dir dir;
    KeyValueStorageSqlite storage(empty_file(dir, "kvs.db"));
    storage.setValue("key", KvsType(payload(state.range(0))));
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // Without DoNotOptimize the compiler could drop work whose result is unused.
        benchmark::DoNotOptimize(storage.getValue("key"));
    }
    latencies.report(state);
}

// ---- SQLite: reference by hand, same schema, statements and transaction -------

class Raw_sqlite {
public:
    // Opens the database, creates the table and compiles the three statements once, so that set
    // and get pay only for binding and stepping. The table must come before the statements,
    // because SQLite resolves table names while preparing.
    explicit Raw_sqlite(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(m_db,
                     "CREATE TABLE IF NOT EXISTS kvs_db (key TEXT, index0 INTEGER, type INTEGER, int_value INTEGER, "
                     "real_value REAL, text_value TEXT, blob_value BLOB, PRIMARY KEY (key, index0));",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(m_db, "DELETE FROM kvs_db WHERE key = ?;", -1, &m_delete, nullptr);
        sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO kvs_db VALUES (?,?,?,?,?,?,?);", -1, &m_insert, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT * FROM kvs_db where key = ? ORDER BY index0 ASC;", -1, &m_select, nullptr);
    }
    // Statements are finalized first, since sqlite3_close will not close a connection that still
    // has some.
    ~Raw_sqlite()
    {
        sqlite3_finalize(m_delete);
        sqlite3_finalize(m_insert);
        sqlite3_finalize(m_select);
        sqlite3_close(m_db);
    }

    // Replaces all rows of a key by one row with index0 0. Delete and insert share one
    // transaction, so they cost a single commit, and a reader on another connection sees the old
    // value or the new one but not the gap between them.
    void set(const std::string& key, const std::string& text)
    {
        // IMMEDIATE takes the write lock at once instead of at the first change.
        sqlite3_exec(m_db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        sqlite3_reset(m_delete);
        sqlite3_bind_text(m_delete, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_step(m_delete);
        sqlite3_reset(m_insert);
        // Resetting keeps old bindings, so they are cleared separately. Parameters 4, 5 and 7 are
        // not bound below and go in as NULL.
        sqlite3_clear_bindings(m_insert);
        sqlite3_bind_text(m_insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(m_insert, 2, 0);
        sqlite3_bind_int64(m_insert, 3, 5);
        sqlite3_bind_text(m_insert, 6, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(m_insert);
        sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
    }

    // Returns the text stored under the key, or an empty string when there is no row. The text is
    // copied out because SQLite's pointer is valid only until the next step or reset.
    std::string get(const std::string& key)
    {
        std::string text;
        sqlite3_reset(m_select);
        sqlite3_bind_text(m_select, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        // set leaves one row per key, so the body runs at most once. Stepping on until there are
        // no more rows also ends the read transaction, which would otherwise keep its lock and
        // stand in the way of a later write.
        while (sqlite3_step(m_select) == SQLITE_ROW) {
            // Result columns count from 0 while parameters count from 1: column 5 here is
            // text_value, which set binds as parameter 6.
            const auto* data = sqlite3_column_text(m_select, 5);
            // The byte count is asked for after the text, so it is the length of that same UTF-8
            // form, and zero bytes inside the value survive.
            text.assign(reinterpret_cast<const char*>(data),
                        static_cast<std::size_t>(sqlite3_column_bytes(m_select, 5)));
        }
        return text;
    }

private:
    // The connection and its statements are owned here. They start as null, which finalize and
    // close accept as a no-op.
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_delete = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_select = nullptr;
};

void BM_SqliteReference_SetValue(benchmark::State& state)
{
    Temp_dir dir;
    Raw_sqlite db(empty_file(dir, "raw.db"));
    const std::string text = payload(state.range(0));
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        db.set("key", text);
    }
    latencies.report(state);
}

void BM_SqliteReference_GetValue(benchmark::State& state)
{
    Temp_dir dir;
    Raw_sqlite db(empty_file(dir, "raw.db"));
    // Stored once before timing, so the loop measures reads of a row that exists.
    db.set("key", payload(state.range(0)));
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        benchmark::DoNotOptimize(db.get("key"));
    }
    latencies.report(state);
}

// ---- JSON: library backend ------------------------------------------------------

// A storage of a few keys of the given size; one changed value is made
// durable per iteration.
void BM_JsonBackend_SetValueSync(benchmark::State& state)
{
    Temp_dir dir;
    KeyValueStorageJson storage(empty_file(dir, "kvs.json"));
    // Gives the storage 16 values before timing. With an argument of 1024 that is 16 KiB of
    // payload, of which the loop changes only the entry "key0".
    for (int k = 0; k < keys_in_storage; ++k) {
        storage.setValue("key" + std::to_string(k), KvsType(payload(state.range(0))));
    }
    const KvsType value(payload(state.range(0)));
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        storage.setValue("key0", value);
        storage.syncToLocalStorage();
    }
    latencies.report(state);
}

void BM_JsonBackend_GetValue(benchmark::State& state)
{
    Temp_dir dir;
    KeyValueStorageJson storage(empty_file(dir, "kvs.json"));
    for (int k = 0; k < keys_in_storage; ++k) {
        storage.setValue("key" + std::to_string(k), KvsType(payload(state.range(0))));
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // Asks for the string as well, so that the result is comparable to the string copied by
        // the map reference.
        benchmark::DoNotOptimize(storage.getValue("key0").GetString());
    }
    latencies.report(state);
}

// ---- JSON: reference, the same bytes written by hand ---------------------------

void BM_JsonReference_SetValueSync(benchmark::State& state)
{
    Temp_dir dir;
    const std::string path = empty_file(dir, "kvs.json");
    {
        // Lets the library produce the file once. The block ends the storage's life before the
        // file is read back, so the reference writes just what the library wrote for the same 16
        // keys.
        KeyValueStorageJson storage(path);
        for (int k = 0; k < keys_in_storage; ++k) {
            storage.setValue("key" + std::to_string(k), KvsType(payload(state.range(0))));
        }
        storage.syncToLocalStorage();
    }
    std::ifstream in(path);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // The temporary file lies in the same directory, hence on the same file system, which rename
    // needs in order to replace the target atomically.
    const std::string temporary = path + ".tmp";
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // The order below is what makes the replacement durable: write, fdatasync, close, rename.
        // Renaming before the sync could leave the final name on incomplete data after a crash.
        // The rename takes the temporary name away, so each iteration creates the file anew.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // A short write counts as a failure, just as -1 does.
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            state.SkipWithError("write failed");
        }
        ::fdatasync(fd);
        ::close(fd);
        ::rename(temporary.c_str(), path.c_str());
    }
    latencies.report(state);
}

void BM_JsonReference_GetValue(benchmark::State& state)
{
    // The least a read can cost: a lookup in a map in memory and a copy of the string, with no
    // JSON involved.
    std::map<std::string, std::string> storage;
    for (int k = 0; k < keys_in_storage; ++k) {
        storage["key" + std::to_string(k)] = payload(state.range(0));
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // Dereferenced without a test for end(), which holds because the loop above has inserted
        // "key0". The std::string wrapper forces a copy, so the time grows with the value size.
        benchmark::DoNotOptimize(std::string(storage.find("key0")->second));
    }
    latencies.report(state);
}

// Chained behind BENCHMARK(...), so each use supplies the closing semicolon. Every benchmark runs
// with value sizes of 8, 1024 and 16384 bytes, which the functions read through state.range(0).
#define KVS_SIZES ->Arg(8)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond)->MinTime(0.2)
// Each library benchmark needs a partner whose name differs only in "Backend_" against
// "Reference_", with the same sizes; main relies on these two substrings when it prints the
// ratios.
BENCHMARK(BM_SqliteBackend_SetValue) KVS_SIZES;
BENCHMARK(BM_SqliteReference_SetValue) KVS_SIZES;
BENCHMARK(BM_SqliteBackend_GetValue) KVS_SIZES;
BENCHMARK(BM_SqliteReference_GetValue) KVS_SIZES;
BENCHMARK(BM_JsonBackend_SetValueSync) KVS_SIZES;
BENCHMARK(BM_JsonReference_SetValueSync) KVS_SIZES;
BENCHMARK(BM_JsonBackend_GetValue) KVS_SIZES;
BENCHMARK(BM_JsonReference_GetValue) KVS_SIZES;

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios_replacing("Backend_", "Reference_");
    benchmark::Shutdown();
    return 0;
}
