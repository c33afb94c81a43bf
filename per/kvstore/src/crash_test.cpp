// A child process writes and syncs a multi-megabyte storage through a file
// backend and is killed with SIGKILL at random moments; the file must always
// hold one complete content, old or new.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "keyvaluestorage_json.h"
#include "keyvaluestorage_sqlite.h"
#include "nx/testing/skip.h"
#include "test_rounds.h"
#include "test_support.h"

namespace ara::per {
namespace {

using kvstore_test::run;
using kvstore_test::shell_quote;
using Clock = std::chrono::steady_clock;

const int rounds = nx::testing::rounds(3, 10);
constexpr int keys = 48;
constexpr std::size_t value_size = 48 * 1024; // 48 x 48 KiB: over 2 MiB per storage
using Open = std::function<std::unique_ptr<KeyValueStorageBase::Impl>()>;

// One generation changes every key, so a torn write would mix generations
// or cut a value.
void write_generation(KeyValueStorageBase::Impl& storage, unsigned generation)
{
    for (int k = 0; k < keys; ++k) {
        storage.setValue("key" + std::to_string(k),
                         KvsType(std::string(value_size, static_cast<char>('a' + generation % 26))));
    }
    storage.syncToLocalStorage();
}

[[noreturn]] void writer(const Open& open)
{
    try {
        auto storage = open();
        for (unsigned generation = 1;; ++generation) {
            write_generation(*storage, generation);
        }
    } catch (...) {
        ::_exit(2);
    }
}

void crash_rounds(const Open& open, const std::function<void()>& check)
{
    // The first complete content, and how long opening and rewriting it takes
    // here: kills are spread over a few such rewrites.
    write_generation(*open(), 0);
    const auto start = Clock::now();
    write_generation(*open(), 0);
    const auto rewrite = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> delay_ms(rewrite.count() / 4, 2 * rewrite.count() + 10);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            writer(open);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that ended by itself failed to write.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited with " << WEXITSTATUS(status);
        check();
    }
}

TEST(CrashSafety, JsonFileIsAlwaysCompleteOldOrNew)
{
    if (!kvstore_test::have_tool("jq")) {
        NX_SKIP_MISSING("jq is not installed");
    }
    kvstore_test::Temp_dir dir;
    const std::string path = dir.file("crash.json");
    kvstore_test::write_file(path, "");
    const Open open = [&]() -> std::unique_ptr<KeyValueStorageBase::Impl> {
        return std::make_unique<KeyValueStorageJson>(path);
    };
    // All keys, one value length, one generation.
    const auto expect_complete = [&](const std::string& file) {
        int status = 0;
        const std::string summary = run("jq -r '[length, ([.[].value.string | length] | unique | length), "
                                        "([.[].value.string[0:1]] | unique | length), .[0].value.string | length] "
                                        "| map(tostring) | join(\",\")' " +
                                            shell_quote(file),
                                        &status);
        ASSERT_EQ(status, 0) << "jq could not parse " << file;
        EXPECT_EQ(summary, std::to_string(keys) + ",1,1," + std::to_string(value_size) + "\n") << file;
    };
    crash_rounds(open, [&] {
        expect_complete(path);
        KeyValueStorageJson reopened(path);
        EXPECT_EQ(reopened.getAllKeys().size(), static_cast<std::size_t>(keys));
    });
    // Where the file system has unnamed files, a write names its file only
    // once it is complete and synced, and renames it over the storage right
    // after; a kill in between leaves that complete copy, never a partial
    // one. Elsewhere the temporaries of killed writes may be partial.
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe >= 0) {
        ::close(probe);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "crash.json") {
                EXPECT_TRUE(name.starts_with("crash.json.tmp.")) << name;
                expect_complete(entry.path().string());
            }
        }
    } else {
        EXPECT_EQ(run("ls -A " + shell_quote(dir.path()) + " | grep -v '^crash.json.tmp.' "), "crash.json\n");
    }
}

TEST(CrashSafety, SqliteDatabaseIsAlwaysConsistent)
{
    if (!kvstore_test::have_tool("sqlite3")) {
        NX_SKIP_MISSING("sqlite3 is not installed");
    }
    kvstore_test::Temp_dir dir;
    const std::string path = dir.file("crash.db");
    kvstore_test::write_file(path, "");
    const Open open = [&]() -> std::unique_ptr<KeyValueStorageBase::Impl> {
        return std::make_unique<KeyValueStorageSqlite>(path);
    };
    crash_rounds(open, [&] {
        int status = 0;
        EXPECT_EQ(run("sqlite3 " + shell_quote(path) + " 'PRAGMA integrity_check;'", &status), "ok\n");
        EXPECT_EQ(status, 0);
        // Every key holds exactly one whole value.
        EXPECT_EQ(run("sqlite3 " + shell_quote(path) +
                      " 'SELECT count(*), count(DISTINCT key), min(length(text_value)), max(length(text_value)) "
                      "FROM kvs_db;'"),
                  std::to_string(keys) + "|" + std::to_string(keys) + "|" + std::to_string(value_size) + "|" +
                      std::to_string(value_size) + "\n");
        KeyValueStorageSqlite reopened(path);
        EXPECT_EQ(reopened.getAllKeys().size(), static_cast<std::size_t>(keys));
    });
}

} // namespace
} // namespace ara::per
