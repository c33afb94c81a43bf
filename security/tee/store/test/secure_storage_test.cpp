// Secure storage against the TEE stand-in (platform/tee): items kept as
// files in a temporary folder, every call of the stand-in in a log file.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/reach.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "tee_secure_storage.h"
#include "test_rounds.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const auto type = static_cast<SecStorage_Type_t>(1);

struct Secure_storage : ::testing::Test {
    nx::testing::Temp_dir folder{"teestore_"};

    // The user's lock lies in /dev/shm, shared by every process of the
    // user on the machine: another run of these tests at the same time (the
    // other sanitized build) or an application holding it would make the
    // cases here wait for it. The thread running the cases, the threads it
    // starts and its children get a /dev/shm of their own; where no mount
    // namespace can be made (not root), they share the machine's. Once per
    // process: the kit's spawner thread, started with the first child,
    // stays in the namespace of that time, so a second one (a repeated run
    // of the suite) would plant files where the children never look.
    static void SetUpTestSuite()
    {
        static bool done = false;
        if (std::exchange(done, true)) {
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0) {
            std::fprintf(stderr, "no /dev/shm of this run's own (%s): the machine's is used\n", std::strerror(errno));
        }
    }

    void SetUp() override
    {
        ::setenv("NX_TEE_STANDIN_DIR", folder.path().c_str(), 1);
        ::setenv("NX_TEE_STANDIN_LOG", folder.file("calls.log").c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("NX_TEE_STANDIN_DELAY_MS");
        ::unsetenv("NX_TEE_STANDIN_OPEN");
        SecStorage_Deinit();
        ::unsetenv("NX_TEE_STANDIN_DIR");
        ::unsetenv("NX_TEE_STANDIN_LOG");
    }
    std::vector<std::string> calls() const
    {
        return nx::testing::split(nx::testing::read_file(folder.file("calls.log")));
    }
    // Whether the call log never shows a command starting before the one
    // before it was done.
    bool never_two_commands_at_once() const
    {
        int inside = 0;
        for (const auto& line : calls()) {
            if (line.rfind("invoke", 0) == 0 && ++inside > 1) {
                return false;
            }
            if (line.rfind("done", 0) == 0) {
                --inside;
            }
        }
        return true;
    }
    std::size_t count(const std::string& prefix) const
    {
        std::size_t found = 0;
        for (const auto& line : calls()) {
            found += line.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return found;
    }
};

TEST(Secure_storage_results, tee_results_and_copies)
{
    const std::vector<std::pair<unsigned, int>> cases = {{0, 0},          {0xFFFF0006, 5}, {0xFFFF0008, 8},
                                                         {0xFFFF0010, 2}, {0xFFFF0000, 3}, {0xFFFF000C, 3}};
    for (const auto& [tee, expected] : cases) {
        EXPECT_EQ(tee_to_sec(tee), expected) << std::hex << tee;
    }
    char destination[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(safe_memcpy(destination, 4, "abcd", 4), SecStorage_Ok);
    EXPECT_EQ(std::string(destination, 4), "abcd");
    EXPECT_EQ(safe_memcpy(destination, 3, "wxyz", 4), SecStorage_ShortBuffer);
    EXPECT_EQ(std::string(destination, 4), "abcd");
}

TEST_F(Secure_storage, null_arguments_are_refused_without_touching_the_tee)
{
    size_t length = 4;
    std::uint8_t buffer[4];
    const char* ta = nullptr;
    const char* lib = nullptr;
    EXPECT_EQ(SecStorage_Write(type, 1, nullptr, 0), SecStorage_BadParameters);
    EXPECT_EQ(SecStorage_Read(type, 1, nullptr, &length), SecStorage_BadParameters);
    EXPECT_EQ(SecStorage_Read(type, 1, buffer, nullptr), SecStorage_BadParameters);
    EXPECT_EQ(SecStorage_GetSize(type, 1, nullptr), SecStorage_BadParameters);
    EXPECT_EQ(SecStorage_GetVersionInfo(nullptr, &lib), SecStorage_BadParameters);
    EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(SecStorage_GetVersionInfo(&ta, nullptr), SecStorage_BadParameters);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Secure_storage, items_round_trip_with_one_connection)
{
    std::vector<std::uint8_t> item(20);
    for (std::size_t i = 0; i < item.size(); ++i) {
        item[i] = static_cast<std::uint8_t>(i * 7);
    }
    ASSERT_EQ(SecStorage_Write(type, 3, item.data(), item.size()), SecStorage_Ok);
    size_t size = 99;
    EXPECT_EQ(SecStorage_GetSize(type, 3, &size), SecStorage_Ok);
    EXPECT_EQ(size, 20u);

    std::vector<std::uint8_t> buffer(100, 0xEE);
    size_t length = 64;
    EXPECT_EQ(SecStorage_Read(type, 3, buffer.data(), &length), SecStorage_Ok);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 20), item);
    length = 16;
    EXPECT_EQ(SecStorage_Read(type, 3, buffer.data(), &length), SecStorage_ShortBuffer);
    EXPECT_EQ(length, 0u);
    length = 100;
    EXPECT_EQ(SecStorage_Read(type, 3, buffer.data(), &length), SecStorage_Ok);
    EXPECT_EQ(count("invoke 3 0x0261 p1=100"), 1u) << "the application is lent the whole capacity";

    // An item that is not there: the application's own status comes back.
    length = 8;
    EXPECT_EQ(SecStorage_Read(type, 4, buffer.data(), &length), SecStorage_ItemNotFound);
    // Beyond what the application keeps: its status again.
    std::vector<std::uint8_t> large(5000, 1);
    EXPECT_EQ(SecStorage_Write(type, 5, large.data(), large.size()), 6);
    // An empty item is an item.
    EXPECT_EQ(SecStorage_Write(type, 6, item.data(), 0), SecStorage_Ok);

    EXPECT_EQ(count("initialize"), 1u);
    EXPECT_EQ(count("open cc650c28 0x80000000"), 1u);
}

TEST_F(Secure_storage, versions)
{
    const char* ta = nullptr;
    const char* lib = nullptr;
    ASSERT_EQ(SecStorage_GetVersionInfo(&ta, &lib), SecStorage_Ok);
    EXPECT_STREQ(lib, "1.15.0");
    EXPECT_STREQ(ta, "0.9.7-fake");
    EXPECT_EQ(count("invoke 1 0x0006 p0=10"), 1u) << "the application is lent exactly 10 bytes";

    SecStorage_Deinit();
    ::unsetenv("NX_TEE_STANDIN_DIR");
    lib = nullptr;
    EXPECT_EQ(SecStorage_GetVersionInfo(&ta, &lib), SecStorage_GeneralError) << "no TEE";
    EXPECT_STREQ(lib, "1.15.0") << "the library's own version whatever the TEE says";
    EXPECT_STREQ(ta, "");
}

TEST_F(Secure_storage, a_refused_connection_is_tried_again)
{
    ::setenv("NX_TEE_STANDIN_OPEN", "FFFF0008", 1);
    EXPECT_EQ(SecStorage_Init(), SecStorage_ItemNotFound);
    ::unsetenv("NX_TEE_STANDIN_OPEN");
    const std::uint8_t data[1] = {9};
    EXPECT_EQ(SecStorage_Write(type, 1, data, 1), SecStorage_Ok);
    EXPECT_EQ(count("initialize"), 2u);
    EXPECT_EQ(count("finalize"), 1u) << "the context without a session is given up at once";
}

TEST_F(Secure_storage, a_slow_tee_is_given_two_seconds)
{
    const std::uint8_t data[2] = {1, 2};
    ASSERT_EQ(SecStorage_Init(), SecStorage_Ok);
    // The TEE answers 3 s after the bound: room for loaded cores between
    // a call returned at its bound and one that waited for the answer.
    ::setenv("NX_TEE_STANDIN_DELAY_MS", "5000", 1);
    const auto start = Clock::now();
    EXPECT_EQ(SecStorage_Write(type, 1, data, 2), SecStorage_GeneralError);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 4500ms) << "the call returns at its bound, not when the TEE answers";
    ::unsetenv("NX_TEE_STANDIN_DELAY_MS");
    // The late write finishes before the next command uses the connection.
    size_t size = 0;
    EXPECT_EQ(SecStorage_GetSize(type, 1, &size), SecStorage_Ok);
    EXPECT_EQ(size, 2u);
    const auto log = calls();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "invoke 4 0x0221");
    EXPECT_EQ(count("done 2"), 1u);
}

// A call that outlives its bound keeps the user's lock until its worker
// ends: another process of the user never enters the TEE beside it.
TEST_F(Secure_storage, a_late_call_keeps_other_processes_out_of_the_tee)
{
    ::setenv("NX_TEE_STANDIN_DELAY_MS", "3000", 1);
    nx::testing::Child_process first({TEESTORE_CLIENT, "late"});
    ASSERT_TRUE(nx::testing::eventually([&] { return count("invoke") >= 1; }, 10s));
    nx::testing::Child_process second({TEESTORE_CLIENT, "loop", "1"});
    ASSERT_TRUE(first.wait_for_exit(60s));
    ASSERT_TRUE(second.wait_for_exit(60s));
    ::unsetenv("NX_TEE_STANDIN_DELAY_MS");
    EXPECT_NE(first.output().find("write"), std::string::npos) << first.output();
    EXPECT_TRUE(never_two_commands_at_once()) << nx::testing::read_file(folder.file("calls.log"));
}

// A Deinit that stops waiting for a late worker (after the lock's own bound)
// leaves the user's lock to that worker instead of dropping it with the
// file, so a second process still waits for the worker to leave the TEE.
TEST_F(Secure_storage, a_deinit_beside_a_late_call_keeps_other_processes_out_of_the_tee)
{
    ::setenv("NX_TEE_STANDIN_DELAY_MS", "15000", 1);
    nx::testing::Child_process first({TEESTORE_CLIENT, "late-deinit"});
    ::unsetenv("NX_TEE_STANDIN_DELAY_MS");
    ASSERT_TRUE(first.wait_for_output("deinit", 40s)) << first.output() << first.errors();
    nx::testing::Child_process second({TEESTORE_CLIENT, "loop", "1"});
    ASSERT_TRUE(second.wait_for_exit(60s));
    ASSERT_TRUE(first.wait_for_exit(60s));
    EXPECT_TRUE(second.exited_with(0)) << second.output() << second.errors();
    EXPECT_TRUE(never_two_commands_at_once()) << nx::testing::read_file(folder.file("calls.log"));
}

// Threads of one process that come while a call is late wait for their turn
// at most the lock's bound (10 s) each, in all: not one more bound for each
// caller ahead of them (the third of three would wait 30 s).
TEST_F(Secure_storage, threads_behind_a_late_call_wait_at_most_the_locks_bound_each)
{
    ::setenv("NX_TEE_STANDIN_DELAY_MS", "60000", 1);
    nx::testing::Child_process child({TEESTORE_CLIENT, "late-turns", "3"});
    ::unsetenv("NX_TEE_STANDIN_DELAY_MS");
    ASSERT_TRUE(child.wait_for_output("turns done", 60s)) << child.output() << child.errors();
    int turns = 0;
    for (const auto& line : nx::testing::split(child.output())) {
        long long waited = 0;
        int result = 0;
        if (std::sscanf(line.c_str(), "turn %lld %d", &waited, &result) == 2) {
            ++turns;
            EXPECT_EQ(result, SecStorage_GeneralError) << line;
            EXPECT_GE(waited, 9000) << line;
            EXPECT_LT(waited, 14000) << line << "\n" << child.output();
        }
    }
    EXPECT_EQ(turns, 3) << child.output();
}

// Threads of one process take turns in the TEE as processes do: each one's
// items come back as it wrote them, and no two commands are ever inside at
// once; the first calls connect once between them.
TEST_F(Secure_storage, threads_of_one_process_take_turns)
{
    ::setenv("NX_TEE_STANDIN_DELAY_MS", "2", 1);
    constexpr int threads = 4;
    const int rounds = nx::testing::rounds(10, 100);
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> callers;
        for (int t = 0; t < threads; ++t) {
            callers.emplace_back([&, t] {
                const auto item = static_cast<std::uint8_t>(10 + t);
                for (int round = 0; round < rounds; ++round) {
                    const std::uint8_t data[3] = {item, static_cast<std::uint8_t>(round), 0x5A};
                    wrong += SecStorage_Write(type, item, data, sizeof data) == SecStorage_Ok ? 0 : 1;
                    std::uint8_t buffer[8] = {};
                    size_t length = sizeof buffer;
                    wrong += SecStorage_Read(type, item, buffer, &length) == SecStorage_Ok && length == sizeof data &&
                                     std::equal(data, data + sizeof data, buffer)
                                 ? 0
                                 : 1;
                }
            });
        }
    }
    ::unsetenv("NX_TEE_STANDIN_DELAY_MS");
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(never_two_commands_at_once()) << nx::testing::read_file(folder.file("calls.log"));
    EXPECT_EQ(count("invoke 2"), static_cast<std::size_t>(threads * rounds));
    EXPECT_EQ(count("initialize"), 1u);
}

// Processes of one user take turns in the TEE: one that calls again and
// again, without a pause, lets another one in between its calls, and that
// one lets the first in between its own. Without turns, whoever holds the
// lock keeps it across its calls: the other gets in only when one of its
// polls finds the lock in the microseconds between two calls, which on
// loaded cores may not happen within the lock's bound.
TEST_F(Secure_storage, processes_of_one_user_take_turns)
{
    ::setenv("NX_TEE_STANDIN_DELAY_MS", "5", 1);
    const std::string stop = folder.file("stop");
    nx::testing::Child_process first({TEESTORE_CLIENT, "loop-until", stop});
    // The second comes while the first is at work.
    ASSERT_TRUE(nx::testing::eventually([&] { return count("invoke 2") >= 1; })) << first.errors();
    nx::testing::Child_process second({TEESTORE_CLIENT, "loop", "20"});
    ASSERT_TRUE(second.wait_for_exit(60s));
    nx::testing::write_file(stop, "");
    ASSERT_TRUE(first.wait_for_exit(60s));
    EXPECT_TRUE(second.exited_with(0)) << second.output() << second.errors();
    EXPECT_TRUE(first.exited_with(0)) << first.output() << first.errors();
    // Never two commands in the TEE at once, and every one of both there.
    EXPECT_TRUE(never_two_commands_at_once()) << nx::testing::read_file(folder.file("calls.log"));
    long rounds = -1;
    for (const auto& line : nx::testing::split(first.output())) {
        std::sscanf(line.c_str(), "done %ld", &rounds);
    }
    ASSERT_GE(rounds, 1) << first.output();
    EXPECT_EQ(count("invoke 2"), static_cast<std::size_t>(20 + rounds));
    // Between the second's first and last write, the first wrote in at least
    // half of the second's rounds (in all of them when each process is back
    // at the lock before the other's call ends).
    const auto log = calls();
    const auto second_wrote = [](const std::string& line) { return line.rfind("invoke 2 0x0251 p1=3", 0) == 0; };
    const auto begin = std::find_if(log.begin(), log.end(), second_wrote);
    const auto end = std::find_if(log.rbegin(), log.rend(), second_wrote).base();
    ASSERT_TRUE(begin < end);
    EXPECT_GE(std::count(begin, end, "invoke 2 0x0251 p1=4"), 10)
        << nx::testing::read_file(folder.file("calls.log"));
}

TEST_F(Secure_storage, the_application_keeps_its_signals_and_a_killed_holder_blocks_nobody)
{
    ::setenv("NX_TEE_STANDIN_DELAY_MS", "20000", 1);
    nx::testing::Child_process holder({TEESTORE_CLIENT, "hold"});
    // The holder's start is the test's own wait: the kit's bound, which a
    // sanitized build on a busy machine needs.
    ASSERT_TRUE(nx::testing::eventually([&] { return count("invoke 2") != 0; })) << holder.errors();
    ASSERT_EQ(count("invoke 2"), 1u);
    holder.kill(SIGKILL);
    ASSERT_TRUE(holder.wait_for_exit(10s));
    ::unsetenv("NX_TEE_STANDIN_DELAY_MS");
    // A lock kept by the dead holder would cost the whole 10 s bound.
    const auto start = Clock::now();
    EXPECT_EQ(SecStorage_Init(), SecStorage_Ok);
    EXPECT_LT(Clock::now() - start, 5s);

    ::setenv("NX_TEE_STANDIN_DELAY_MS", "20000", 1);
    nx::testing::Child_process stopped({TEESTORE_CLIENT, "hold"});
    for (int waited = 0; count("invoke 2") == 1 && waited < 1000; ++waited) {
        std::this_thread::sleep_for(10ms);
    }
    stopped.kill(SIGTERM);
    ASSERT_TRUE(stopped.wait_for_exit(10s));
    EXPECT_FALSE(stopped.exited_with(0)) << "SIGTERM ends the application as it would without the library";
    EXPECT_FALSE(stopped.exited_with(1));
}

TEST_F(Secure_storage, the_host_applications_logging_stays_in_place)
{
    nx::testing::Child_process host({TEESTORE_CLIENT, "host", folder.path()});
    ASSERT_TRUE(host.wait_for_exit());
    EXPECT_TRUE(host.exited_with(0)) << host.output() << host.errors();
    const std::string log = nx::testing::read_file(folder.file("HOST.log"));
    EXPECT_NE(log.find("host line after secure storage"), std::string::npos) << log;
    // The library's lines reach the host's sinks under its own context.
    EXPECT_NE(log.find("TSS"), std::string::npos) << log;
    EXPECT_NE(log.find("tee_init start"), std::string::npos) << log;
}

TEST_F(Secure_storage, a_lock_file_that_another_user_made_and_holds_is_refused_at_once)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to make a lock file in the name of another user");
    }
    const std::string setpriv = nx::testing::find_program("setpriv");
    if (setpriv.empty()) {
        NX_SKIP_MISSING("setpriv, to run the client as that user");
    }
    // A user id of its own, so that no other test's lock files are touched
    // where the run shares the machine's /dev/shm.
    const unsigned uid = 100000u + static_cast<unsigned>(::getpid());
    const std::string user = std::to_string(uid);
    const std::string lock = "/dev/shm/tee-secure-storage." + user + ".lock";
    const std::string gate = "/dev/shm/tee-secure-storage." + user + ".gate";
    ::unlink(lock.c_str());
    ::unlink(gate.c_str());
    struct Removed {
        ~Removed()
        {
            for (const auto& path : paths) {
                ::unlink(path.c_str());
            }
        }
        std::vector<std::string> paths;
    } removed{{lock, gate}};
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    // The client and its libraries lie in the build folder, which may be out
    // of that user's reach (a checkout in root's home).
    std::vector<std::string> client = nx::testing::reachable_by_every_user({TEESTORE_CLIENT});
    client.insert(client.end(),
                  {setpriv, "--reuid=" + user, "--regid=" + user, "--clear-groups", TEESTORE_CLIENT, "loop", "1"});

    // A Deinit with no call before it has nothing to end: no lock files.
    auto deinit_only = client;
    deinit_only.back() = "deinit";
    deinit_only.erase(deinit_only.end() - 2);
    {
        nx::testing::Child_process ended(deinit_only);
        ASSERT_TRUE(ended.wait_for_exit(15s));
        EXPECT_TRUE(ended.exited_with(0)) << ended.output() << ended.errors();
    }
    struct stat none {};
    EXPECT_NE(::stat(lock.c_str(), &none), 0) << "a lock file made by a Deinit alone";
    EXPECT_NE(::stat(gate.c_str(), &none), 0) << "a gate file made by a Deinit alone";

    // Made and locked by root, readable and writable by everyone: the lock
    // file, then the gate (each while the other is not there).
    for (const auto& planted_path : {lock, gate}) {
        SCOPED_TRACE(planted_path);
        ::unlink(lock.c_str());
        ::unlink(gate.c_str());
        const int planted = ::open(planted_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(planted, 0);
        ASSERT_EQ(::fchmod(planted, 0666), 0);
        ASSERT_EQ(::flock(planted, LOCK_EX), 0);
        const auto start = Clock::now();
        {
            nx::testing::Child_process refused(client);
            ASSERT_TRUE(refused.wait_for_exit(15s)) << "the client waits for a lock another user holds";
            EXPECT_TRUE(refused.exited_with(1)) << refused.output() << refused.errors();
            EXPECT_NE((refused.output() + refused.errors()).find(planted_path + " is not the user's alone"),
                      std::string::npos)
                << refused.output() << refused.errors();
        }
        EXPECT_LT(Clock::now() - start, 5s);
        ::close(planted);
    }
    ::unlink(lock.c_str());
    ::unlink(gate.c_str());

    // Without the planted files the same client works, and its own files
    // are for it alone.
    nx::testing::Child_process own(client);
    ASSERT_TRUE(own.wait_for_exit(15s));
    EXPECT_TRUE(own.exited_with(0)) << own.output() << own.errors();
    for (const auto& path : {lock, gate}) {
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_uid, uid) << path;
        EXPECT_EQ(status.st_mode & 077, 0u) << path;
    }
}

} // namespace
