// The offset connection against the stand-in daemon (platform/tsyn) on a
// real UNIX socket in a temporary folder.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/logging.h"
#include "nx/testing/at_once.h"
#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/full_backlog.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "oz/tsyn/common/sys_call_wrapper.h"
#include "oz/tsyn/common/timestamp_connection.h"
#include "test_rounds.h"
#include "wrapper_slot_seam.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;
using oz::tsyn::common::Timestamp_Connection_Impl;

// Smallest 64-bit value, the mark for "no offset yet". A connection made from a path hands it to
// the callback ahead of the real offset, so those tests expect it first; one made from a
// descriptor does not.
constexpr std::int64_t no_offset = std::numeric_limits<std::int64_t>::min();

// Collects what a connection's callback delivers. The first offsets come while the constructor
// runs and later ones from the receive thread, so each access takes the mutex.
struct Offsets {
    std::mutex mutex;
    std::vector<std::int64_t> values;

    // The callback keeps a bare pointer to this object, so the object must stay in place and
    // outlive the connection that calls it. In the fixture it does: the connections are locals of
    // a test body, the collector is a member.
    Timestamp_Connection_Impl::Callback callback()
    {
        return [this](std::chrono::nanoseconds offset) {
            std::lock_guard lock(mutex);
            values.push_back(offset.count());
        };
    }
    // Returns a copy made under the lock, so a test can compare it while the receive thread goes
    // on appending.
    std::vector<std::int64_t> get()
    {
        std::lock_guard lock(mutex);
        return values;
    }
};

class Time_connection : public ::testing::Test {
protected:
    // Returns only after the daemon has printed "listening", so that a connection made right after
    // finds the socket. The check is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value. The caller owns the process.
    std::unique_ptr<Child_process> start_daemon(std::vector<std::string> options = {})
    {
        std::vector<std::string> arguments{TSYN_OFFSETD, "--socket", socket};
        arguments.insert(arguments.end(), options.begin(), options.end());
        auto daemon = std::make_unique<Child_process>(arguments);
        EXPECT_TRUE(daemon->wait_for_output("listening"));
        return daemon;
    }

    nx::testing::Temp_dir dir{"tsyn_"};
    // Must stay declared after the folder it is built from, since members are initialised in order
    // of declaration. It is not const: one test replaces it with a longer path before it starts
    // the daemon.
    std::string socket = dir.file("tsyn_offset.socket");
    Offsets offsets;
};

TEST_F(Time_connection, DeliversNoOffsetThenTheFirstThenLaterOnesAndSends)
{
    auto daemon = start_daemon({"--offset", "-1234567"});
    Timestamp_Connection_Impl connection(socket, offsets.callback());
    // No waiting here: the constructor returns only when the first offset has been delivered. From
    // the next value on the receive thread delivers, so the test has to poll.
    EXPECT_EQ(offsets.get(), (std::vector<std::int64_t>{no_offset, -1234567}));
    EXPECT_FALSE(connection.invalid());

    daemon->write("987654321\n");
    EXPECT_TRUE(nx::testing::eventually([&] { return offsets.get().size() == 3; }));
    EXPECT_EQ(offsets.get().back(), 987654321);

    EXPECT_TRUE(connection.send(42ns));
    EXPECT_TRUE(daemon->wait_for_output("received 42\n"));
}

TEST_F(Time_connection, JoinsAnOffsetSplitIntoThreeAndFiveBytes)
{
    // 72623859790382856 is 0x0102030405060708: its eight bytes all differ, so a lost, repeated or
    // swapped byte at the join of the two pieces would change the value.
    auto daemon = start_daemon({"--offset", "72623859790382856", "--split", "3"});
    Timestamp_Connection_Impl connection(socket, offsets.callback());
    EXPECT_EQ(offsets.get(), (std::vector<std::int64_t>{no_offset, 72623859790382856}));

    // A second value shows that the reader starts again from empty after a full one. Apart from
    // the lowest byte, -5 is all 0xFF bytes, so anything left over from the first value would
    // show.
    daemon->write("-5\n");
    EXPECT_TRUE(nx::testing::eventually([&] { return offsets.get().size() == 3; }));
    EXPECT_EQ(offsets.get().back(), -5);
}

TEST_F(Time_connection, SilentDaemonFailsTheConstructionAfterAboutOneSecond)
{
    auto daemon = start_daemon({"--silent"});
    const auto start = std::chrono::steady_clock::now();
    // Set only for an exception that is not a std::runtime_error. The more derived handler has to
    // stand first; it swallows a runtime_error and leaves this false, which fails the test.
    bool plain_exception = false;
    try {
        Timestamp_Connection_Impl connection(socket, offsets.callback());
    } catch (const std::runtime_error&) {
    } catch (const std::exception&) {
        plain_exception = true;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(plain_exception);
    // The lower bound proves that the constructor really waited for the daemon; 900 ms leaves some
    // slack below the second. The upper one leaves room for a loaded machine.
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 3s);
    // A daemon that is there but silent gives an exception and no further offset, unlike an absent
    // daemon, for which the callback gets 0.
    EXPECT_EQ(offsets.get(), (std::vector<std::int64_t>{no_offset}));
    // The failed connection leaves no client behind at the daemon.
    EXPECT_TRUE(daemon->wait_for_output("closed"));
}

TEST_F(Time_connection, ClosedDaemonEndsTheReceiverWithoutWaitingForItself)
{
    nx::testing::Log_capture log;
    auto daemon = start_daemon({"--offset", "7"});
    Timestamp_Connection_Impl connection(socket, offsets.callback());
    ASSERT_FALSE(connection.invalid());

    daemon->write("close\n");
    // The receive thread notices the end of the stream in its own time, so the state is polled.
    // Only then is the send certain to be refused because of the shutdown and to log that text.
    EXPECT_TRUE(nx::testing::eventually([&] { return connection.invalid(); }));
    EXPECT_FALSE(connection.send(1ns));
    EXPECT_TRUE(log.contains_text("Send failed because shutdown was invoked"));
    EXPECT_EQ(offsets.get(), (std::vector<std::int64_t>{no_offset, 7}));
    // The receive thread shut down its own connection: it does not wait for
    // its own end.
    EXPECT_FALSE(log.contains_text("Timeout when waiting receive loop thread ending"));
}

TEST_F(Time_connection, ACallbackThatThrowsEndsTheReceiverAndNothingElse)
{
    auto daemon = start_daemon({"--offset", "5"});
    // Atomic because the callback runs on the constructing thread first and on the receive thread
    // afterwards.
    std::atomic<int> calls{0};
    {
        Timestamp_Connection_Impl connection(socket, [&](std::chrono::nanoseconds offset) {
            ++calls;
            if (offset == 13ns) {
                throw std::runtime_error("the owner's own failure");
            }
        });
        ASSERT_FALSE(connection.invalid());
        daemon->write("13\n");
        // The exception is thrown on the receive thread. If it left that thread's function,
        // std::terminate would end the whole test program, so the connection has to catch it and
        // turn invalid.
        EXPECT_TRUE(nx::testing::eventually([&] { return connection.invalid(); }));
        EXPECT_FALSE(connection.send(1ns));
        EXPECT_TRUE(daemon->wait_for_output("closed"));
    } // the destructor neither throws nor waits for ever
    // Read after the connection is destroyed, when no further callback can raise the count.
    EXPECT_EQ(calls.load(), 3); // no offset, 5, 13
}

TEST_F(Time_connection, APathBeyondTheAddressLimitConnectsToItsFirst106Characters)
{
    const std::string folder = dir.file("");
    // Keeps the subtraction below from wrapping: the sizes are unsigned, and a folder longer than
    // 106 characters would ask for a huge string.
    ASSERT_LT(folder.size(), 100U);
    // Pads the path to exactly 106 characters: a folder of 20 gets 86 times 's'. The daemon
    // listens there, while the connection is given 110 characters with "tail" and reaches the
    // daemon only if it cuts the path at 106.
    socket = folder + std::string(106 - folder.size(), 's');
    auto daemon = start_daemon({"--offset", "31"});
    Timestamp_Connection_Impl connection(socket + "tail", offsets.callback());
    EXPECT_EQ(offsets.get(), (std::vector<std::int64_t>{no_offset, 31}));
    EXPECT_FALSE(connection.invalid());
}

TEST_F(Time_connection, WithoutDaemonDeliversZeroAndIsInvalid)
{
    nx::testing::Log_capture log;
    Timestamp_Connection_Impl connection(socket, offsets.callback());
    // Without a daemon the callback gets 0 as the offset in use, and the constructor does not
    // throw. Owners therefore have to ask invalid() to tell this from a real offset of 0.
    EXPECT_EQ(offsets.get(), (std::vector<std::int64_t>{no_offset, 0}));
    EXPECT_TRUE(connection.invalid());
    EXPECT_FALSE(connection.send(5ns));
    EXPECT_TRUE(log.contains_text("Initializing without a connection to the offset distribution server."));
    // Shutting down a connection that never had a daemon must simply return.
    connection.shutdown();
}

// A daemon that accepts no connection (its backlog full) is taken for none,
// within the wait for the first offset.
TEST_F(Time_connection, ADaemonThatAcceptsNothingIsGivenUpWithinASecond)
{
    nx::testing::Log_capture log;
    nx::testing::Full_backlog daemon(socket);
    const auto start = std::chrono::steady_clock::now();
    // The constructor runs on a thread of its own so that one that never returns shows as a failed
    // wait and not as a hanging test.
    auto made = std::async(std::launch::async, [&] {
        Timestamp_Connection_Impl connection(socket, offsets.callback());
        return connection.invalid();
    });
    const bool in_time = made.wait_for(20s) == std::future_status::ready;
    // Has to come before get(), which would otherwise wait as long as the connect does.
    daemon.close(); // a connect still waiting is refused now
    EXPECT_TRUE(in_time);
    EXPECT_TRUE(made.get());
    // Wider than the second in the test's name, to allow for slow machines, yet far below the 20 s
    // given to the future.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(offsets.get(), (std::vector<std::int64_t>{no_offset, 0}));
    EXPECT_TRUE(log.contains_text("Unable to connect socket " + socket));
}

// Signals that keep interrupting the wait (a handler without SA_RESTART,
// every 200 ms) do not stretch it: the connect to a daemon that accepts
// nothing and the wait for the first offset of one that sends nothing both
// end within their second, while the signals still come.
TEST_F(Time_connection, SignalsDoNotStretchTheWaitForTheDaemon)
{
    // The flags stay zero, so SA_RESTART is not set and a blocking call hit by the signal returns
    // with EINTR. A handler is needed at all because the default action of SIGUSR2 ends the
    // process.
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    // Puts the former handler back on every way out of the test, a failed ASSERT included, so that
    // later tests do not inherit this one.
    struct Restore {
        struct sigaction before {};
        ~Restore() { ::sigaction(SIGUSR2, &before, nullptr); }
    } restore;
    ASSERT_EQ(::sigaction(SIGUSR2, &quiet, &restore.before), 0);
    // The two waits are separate steps: with a full backlog the connect itself is held, with the
    // silent daemon the connect succeeds and the wait for the first offset is held.
    for (const bool accepts : {false, true}) {
        SCOPED_TRACE(accepts ? "the daemon sends no offset" : "the daemon accepts nothing");
        std::unique_ptr<nx::testing::Full_backlog> full;
        std::unique_ptr<Child_process> silent;
        if (accepts) {
            silent = start_daemon({"--silent"});
        } else {
            full = std::make_unique<nx::testing::Full_backlog>(socket);
        }
        // Hands over the id of the constructing thread before it starts to connect, so that the
        // signals go to that thread and not to just any thread of the process.
        std::promise<pthread_t> constructor;
        std::atomic<bool> done{false};
        std::thread construction([&] {
            constructor.set_value(::pthread_self());
            // The silent daemon makes the constructor throw, and an exception that left the
            // thread's function would end the program.
            try {
                Timestamp_Connection_Impl connection(socket, offsets.callback());
            } catch (const std::exception&) {
            }
            done = true;
        });
        const pthread_t thread = constructor.get_future().get();
        // Long past the second, so that only a stretched wait reaches it.
        const auto signals_end = std::chrono::steady_clock::now() + 15s;
        // The thread may have finished already when a signal is sent, but its id stays valid
        // because it is joined only after this loop.
        while (!done && std::chrono::steady_clock::now() < signals_end) {
            ::pthread_kill(thread, SIGUSR2);
            std::this_thread::sleep_for(200ms);
        }
        // Read before the backlog is closed: closing it ends a waiting connect as well and would
        // hide a stretched wait.
        const bool ended_among_the_signals = done.load();
        if (full) {
            full->close(); // a connect still waiting is refused now
        }
        construction.join();
        EXPECT_TRUE(ended_among_the_signals) << "the signals stretched the wait";
        ::unlink(socket.c_str());
    }
}

TEST_F(Time_connection, InAFolderOpenToEveryoneOnlyADaemonOfRootOrOurUserIsTaken)
{
    // Only root can start the daemon under another user id, so without it the case is skipped.
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to run the daemon as another user");
    }
    const std::string setpriv = nx::testing::find_program("setpriv");
    if (setpriv.empty()) {
        NX_SKIP_MISSING("setpriv, to run the daemon as another user");
    }
    // The sticky, world-writable mode lets the stranger create its socket in the folder, as any
    // user can in /tmp.
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0); // as /tmp
    {
        Child_process stranger({setpriv, "--reuid=61234", "--regid=61234", "--clear-groups", TSYN_OFFSETD, "--socket",
                                socket, "--offset", "777"});
        ASSERT_TRUE(stranger.wait_for_output("listening"));
        nx::testing::Log_capture log;
        Timestamp_Connection_Impl connection(socket, offsets.callback());
        // The refused daemon is treated like an absent one: its 777 never reaches the callback,
        // which gets 0 instead.
        EXPECT_EQ(offsets.get(), (std::vector<std::int64_t>{no_offset, 0}));
        EXPECT_TRUE(connection.invalid());
        EXPECT_TRUE(log.contains_text("Refusing the offset server on"));
    }
    ::unlink(socket.c_str());
    auto daemon = start_daemon({"--offset", "778"});
    Timestamp_Connection_Impl connection(socket, offsets.callback());
    // The collector is the same for both connections: the first pair comes from the refused
    // daemon, the second from the one started by the test's own user.
    EXPECT_EQ(offsets.get(), (std::vector<std::int64_t>{no_offset, 0, no_offset, 778}));
    EXPECT_FALSE(connection.invalid());
}

TEST_F(Time_connection, EmptyCallbackOrDescriptorIsRefused)
{
    // Each line has one bad argument: an empty callback with a path, an empty callback with a
    // descriptor, and a negative descriptor with a good callback.
    EXPECT_THROW(Timestamp_Connection_Impl(socket, nullptr), std::runtime_error);
    EXPECT_THROW(Timestamp_Connection_Impl(3, nullptr), std::runtime_error);
    EXPECT_THROW(Timestamp_Connection_Impl(-1, offsets.callback()), std::runtime_error);
}

TEST_F(Time_connection, DestructorEndsABlockedReceiverPromptly)
{
    // One end of the pair goes to the connection and the test plays the daemon on the other, so no
    // child process is needed.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto start = std::chrono::steady_clock::now();
    {
        Timestamp_Connection_Impl connection(pair[0], offsets.callback());
        const std::int64_t value = 99;
        // An offset travels as the eight raw bytes of a 64-bit integer in the machine's own byte
        // order, with no header.
        ASSERT_EQ(::write(pair[1], &value, sizeof(value)), 8);
        EXPECT_TRUE(nx::testing::eventually([&] { return offsets.get().size() == 1; }));
        EXPECT_FALSE(connection.invalid());
    }
    // The clock is read after the scope has ended, so the destructor is part of the measured time.
    // Its receive thread is waiting for data that never comes and has to be woken.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(offsets.get(), (std::vector<std::int64_t>{99}));
    // The connection closed its end: the peer sees the end of the stream.
    char byte;
    // A read returns 0 only when the other end is closed, which shows that the connection took
    // ownership of the descriptor it was given.
    EXPECT_EQ(::read(pair[1], &byte, 1), 0);
    ::close(pair[1]);
}

TEST_F(Time_connection, ASendBlockedOnADaemonThatStoppedReadingHoldsNoOtherCall)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Declared before the sender's future, and so destroyed after it: a future from std::async
    // waits for its thread when destroyed, so the connection outlives the loop that uses it.
    Timestamp_Connection_Impl connection(pair[0], offsets.callback());
    // The peer never reads: the sender ends up blocked on the full socket.
    std::atomic<int> sent{0};
    auto sender = std::async(std::launch::async, [&] {
        while (connection.send(1ns)) {
            ++sent;
        }
    });
    // Makes sure that the sender is at work before the other calls are tried against it.
    ASSERT_TRUE(nx::testing::eventually([&] { return sent.load() > 0; }));
    // Whatever the moment the sender blocks, the other calls go on.
    bool answered = true;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (answered && std::chrono::steady_clock::now() < until) {
        // Each check gets its own thread and a time limit, so a call stuck behind the send is
        // reported instead of blocking the test. The repeats over two seconds cover the time
        // before the socket fills as well as the time after.
        auto check = std::async(std::launch::async, [&] { return connection.invalid(); });
        answered = check.wait_for(5s) == std::future_status::ready;
        if (!answered) {
            ::shutdown(pair[1], SHUT_RDWR); // lets the stuck send go, so that the test ends
        }
        EXPECT_TRUE(answered) << "invalid() waited for a blocked send";
    }
    // If shutdown() waited for a lock that the blocked send held, neither would end; both have
    // their own limit here to tell which one is stuck.
    auto stopped = std::async(std::launch::async, [&] { connection.shutdown(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(sender.wait_for(5s), std::future_status::ready) << "the blocked send ends with the shutdown";
    EXPECT_FALSE(connection.send(1ns));
    ::close(pair[1]);
}

// A daemon that stopped reading holds a send at most about a second: the
// send that finds no room fails, and the connection ends.
TEST_F(Time_connection, ASendToADaemonThatStoppedReadingFailsWithinItsBound)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Timestamp_Connection_Impl connection(pair[0], offsets.callback());
    nx::testing::Log_capture log;
    // Nobody reads the other end, so the sends succeed until the socket's buffers are full. The
    // loop ends with the first send that gives up.
    auto sender = std::async(std::launch::async, [&] {
        while (connection.send(1ns)) {
        }
    });
    const bool ended = sender.wait_for(10s) == std::future_status::ready;
    if (!ended) {
        ::shutdown(pair[1], SHUT_RDWR); // lets the stuck send go, so that the test ends
    }
    EXPECT_TRUE(ended) << "a send waited without end for a daemon that reads nothing";
    // The errno in the text sets the expired wait apart from other failures, such as a peer that
    // closed.
    EXPECT_TRUE(log.contains_text("Timestamp_Connection_Impl::send() Send failed. errno: " + std::to_string(ETIMEDOUT)))
        << ::testing::PrintToString(log.texts());
    EXPECT_TRUE(nx::testing::eventually([&] { return connection.invalid(); }));
    EXPECT_FALSE(connection.send(1ns));
    ::close(pair[1]);
}

// Counts the entries of /proc/self/fd. That includes "." and ".." and the descriptor opened for
// the listing itself, so the number is of use only when compared with another call's. If the
// folder cannot be opened the result is 0.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder) != nullptr) {
            ++count;
        }
        ::closedir(folder);
    }
    return count;
}

// The peer closes (the receive thread shuts the connection down itself)
// while another thread shuts it down from outside and a third sends: in
// every round all three end within a bound, the descriptor is closed once,
// and the connection stays shut.
TEST_F(Time_connection, PeerCloseMeetsAnOutsideShutdownAndASend)
{
    const auto before = open_descriptors();
    for (int round = 0; round < nx::testing::rounds(100, 1000); ++round) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const auto start = std::chrono::steady_clock::now();
        {
            Timestamp_Connection_Impl connection(pair[0], offsets.callback());
            // The threads spin on this flag so that the close, the sends and the shutdown start as
            // close together as possible; starting them one by one would mostly let the first
            // finish alone.
            std::atomic<bool> go{false};
            auto wait_for_go = [&] {
                while (!go) {
                    std::this_thread::yield();
                }
            };
            auto peer = std::async(std::launch::async, [&] {
                wait_for_go();
                ::close(pair[1]);
            });
            auto sender = std::async(std::launch::async, [&] {
                wait_for_go();
                while (connection.send(1ns)) {
                }
            });
            go = true;
            // In even rounds the outside shutdown races with the peer's close; in odd rounds the
            // close alone has to end the sender.
            if (round % 2 == 0) {
                connection.shutdown();
            }
            ASSERT_EQ(peer.wait_for(5s), std::future_status::ready);
            ASSERT_EQ(sender.wait_for(5s), std::future_status::ready) << "a send outlived the shutdown";
            // In even rounds this is a repeated shutdown, in odd ones it may follow the receive
            // thread's own. Either way it has to return and leave the connection shut.
            connection.shutdown();
            EXPECT_FALSE(connection.send(1ns));
            EXPECT_TRUE(nx::testing::eventually([&] { return connection.invalid(); }));
        }
        // Each shutdown waits at most 100 ms for the receive thread.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    // A descriptor left open in a round would raise the count, by 100 after a hundred rounds.
    EXPECT_EQ(open_descriptors(), before);
}

// The real calls, except those a case makes fail, and a file system that
// holds only the folders it is told of.
class Failing_calls : public oz::tsyn::common::Sys_Call_Wrapper {
public:
    bool fail_socket = false;
    bool fail_poll = false;
    bool fail_recv = false;
    bool fail_send = false;
    bool fail_close = false; // closes all the same, then reports the failure
    // Unset means the real stat(). Set, it is the full list of folders that exist, and an empty
    // list means that none does.
    std::optional<std::vector<std::string>> folders;

    // A call told to fail is not made at all: it only returns -1 with errno set. The flags are
    // looked at on each call, so a test can switch them between two steps.
    int socket(int domain, int type, int protocol) override
    {
        return fail_socket ? failed() : Sys_Call_Wrapper::socket(domain, type, protocol);
    }
    int poll(pollfd* fds, unsigned long count, int timeout_ms) override
    {
        return fail_poll ? failed() : Sys_Call_Wrapper::poll(fds, count, timeout_ms);
    }
    long recv(int fd, void* buffer, unsigned long length, int flags) override
    {
        return fail_recv ? failed() : Sys_Call_Wrapper::recv(fd, buffer, length, flags);
    }
    long send(int fd, const void* buffer, unsigned long length, int flags) override
    {
        return fail_send ? failed() : Sys_Call_Wrapper::send(fd, buffer, length, flags);
    }
    int close(int fd) override
    {
        // The real close comes first, so the descriptor is gone and the daemon sees the end even
        // when a failure is reported. The other order would leak it.
        const int result = Sys_Call_Wrapper::close(fd);
        return fail_close ? failed() : result;
    }
    int stat(const char* path, struct stat* result) override
    {
        if (!folders) {
            return Sys_Call_Wrapper::stat(path, result);
        }
        // Compares the text of the path exactly, so a trailing slash or a file inside a listed
        // folder counts as missing.
        if (std::find(folders->begin(), folders->end(), path) == folders->end()) {
            errno = ENOENT;
            return -1;
        }
        *result = {};
        // Everything but the mode is zero, so the folder looks like a directory owned by root that
        // only its owner can write to.
        result->st_mode = S_IFDIR | 0755;
        return 0;
    }

private:
    // Gives the failing calls one common result. The tests look for the number of EIO in the log,
    // so the value set here and the one expected there belong together.
    static int failed()
    {
        errno = EIO;
        return -1;
    }
};

// Runs the tests of the base fixture's kind with the failing calls in the process-wide slot. The
// slot outlives each test, so TearDown has to empty it, or later tests would get these calls too.
class Time_connection_calls : public Time_connection {
protected:
    void SetUp() override { oz::tsyn::common::set_sys_call_wrapper(calls); }
    void TearDown() override { oz::tsyn::common::set_sys_call_wrapper(nullptr); }
    std::shared_ptr<Failing_calls> calls = std::make_shared<Failing_calls>();
};

TEST_F(Time_connection_calls, FailedCallsFailTheConstructionWithTheirText)
{
    auto daemon = start_daemon({"--offset", "7"});
    nx::testing::Log_capture log;
    calls->fail_socket = true;
    try {
        Timestamp_Connection_Impl connection(socket, offsets.callback());
        ADD_FAILURE() << "constructed without a socket";
    } catch (const std::runtime_error& error) {
        // The thrown text has a quote before the path and the log entry has none, so the two are
        // matched separately.
        EXPECT_EQ(std::string(error.what()), "Unable to create socket '" + socket);
    }
    EXPECT_TRUE(log.contains_in("TYTC", ara::log::LogLevel::kFatal, "Unable to create socket " + socket));
    calls->fail_socket = false;

    // Pairs each flag, as a pointer to member, with the text its failure must log. The body raises
    // one flag, constructs and lowers it again, so that the two cases do not mix.
    for (const auto& [fail, text] : {std::pair{&Failing_calls::fail_poll, "select error while receive initial value: "},
                                     std::pair{&Failing_calls::fail_recv, "receive error while receive initial value: "}}) {
        (*calls).*fail = true;
        EXPECT_THROW(Timestamp_Connection_Impl(socket, offsets.callback()), std::exception);
        (*calls).*fail = false;
        EXPECT_TRUE(log.contains_in("TYTC", ara::log::LogLevel::kFatal,
                                    std::string("Unable to receive initial offset value. ") + text +
                                        std::to_string(EIO)))
            << text;
    }
    // Nothing of the failed tries is in the way of the next connection.
    Timestamp_Connection_Impl connection(socket, offsets.callback());
    EXPECT_FALSE(connection.invalid());
}

TEST_F(Time_connection_calls, AFailedSendShutsDownAndAFailedCloseStillLetsGoOfTheDescriptor)
{
    auto daemon = start_daemon({"--offset", "7"});
    nx::testing::Log_capture log;
    Timestamp_Connection_Impl connection(socket, offsets.callback());
    ASSERT_FALSE(connection.invalid());
    // Set only now, since the constructor has to succeed first. With both flags raised, one failed
    // send leads through the shutdown to the failed close.
    calls->fail_send = true;
    calls->fail_close = true;
    EXPECT_FALSE(connection.send(1ns));
    EXPECT_TRUE(log.contains_in("TYTC", ara::log::LogLevel::kWarn,
                                "Timestamp_Connection_Impl::send() Send failed. errno: " + std::to_string(EIO)));
    EXPECT_TRUE(nx::testing::eventually([&] { return connection.invalid(); }));
    // Polled because the descriptor may be closed only after send() has returned.
    EXPECT_TRUE(nx::testing::eventually([&] {
        return log.contains_in("TYTC", ara::log::LogLevel::kError,
                               "Timestamp_Connection_Impl::shutdown() File descriptor close failed. errno: " +
                                   std::to_string(EIO));
    }));
    EXPECT_FALSE(connection.send(2ns));
    EXPECT_TRUE(log.contains_text("Send failed because shutdown was invoked"));
    // Both the failed send and the end of the receive thread can lead to a shutdown, but the
    // descriptor may be shut only once.
    EXPECT_EQ(log.count("Shut down timestamp connection fd"), 1U);

    // A second shutdown has nothing left to do.
    const auto entries = log.count("Timestamp_Connection_Impl::shutdown() Entry");
    connection.shutdown();
    // The repeated call logs its entry and its exit, while the counts below stay at 1. The
    // descriptor number may belong to another file by then, so a second close could hit a
    // stranger.
    EXPECT_EQ(log.count("Timestamp_Connection_Impl::shutdown() Entry"), entries + 1);
    EXPECT_EQ(log.count("Timestamp_Connection_Impl::shutdown() Exit"), entries + 1);
    EXPECT_EQ(log.count("Shut down timestamp connection fd"), 1U);
    EXPECT_EQ(log.count("File descriptor close failed"), 1U);
    EXPECT_TRUE(daemon->wait_for_output("closed"));
}

TEST_F(Time_connection_calls, TheFirstSocketFolderThatExistsIsChosen)
{
    // A stored path would win over the search through the folders, so it is cleared first.
    Timestamp_Connection_Impl::set_uds_filelocation("");
    nx::testing::Log_capture log;
    calls->folders = std::vector<std::string>{"/var/run/adaptive/ara_TSyn", "/tmp"};
    EXPECT_EQ(Timestamp_Connection_Impl::get_uds_filelocation(), "/var/run/adaptive/ara_TSyn/tsyn_offset.socket");
    EXPECT_TRUE(log.contains_in("TYFL", ara::log::LogLevel::kInfo,
                                "Timestamp_Connection_Impl::get_uds_filelocation() Use normal path:"
                                "/var/run/adaptive/ara_TSyn/tsyn_offset.socket"));
    // The same process now gets the other folder: the choice is made anew at each call while no
    // path is stored.
    calls->folders = std::vector<std::string>{"/tmp"};
    EXPECT_EQ(Timestamp_Connection_Impl::get_uds_filelocation(), "/tmp/tsyn_offset.socket");
    calls->folders = std::vector<std::string>{};
    try {
        Timestamp_Connection_Impl::get_uds_filelocation();
        ADD_FAILURE() << "a location without a folder";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "/var/run/adaptive/ara_TSyn and /tmp are not accessible");
    }
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "are not accessible"));
}

TEST(Time_connection_location, StoredPathWinsAndAnEmptyOneRestoresTheChoice)
{
    Timestamp_Connection_Impl::set_uds_filelocation("/nowhere/offset.socket");
    EXPECT_EQ(Timestamp_Connection_Impl::get_uds_filelocation(), "/nowhere/offset.socket");
    // Also leaves the process without a stored path, so that other tests are not sent to the
    // folder that does not exist.
    Timestamp_Connection_Impl::set_uds_filelocation("");
    const auto& chosen = Timestamp_Connection_Impl::get_uds_filelocation();
    // This test uses the real file system, so which of the two is right depends on the machine.
    EXPECT_TRUE(chosen == "/var/run/adaptive/ara_TSyn/tsyn_offset.socket" || chosen == "/tmp/tsyn_offset.socket")
        << chosen;
}

// The first connections of a process, made on several threads at once,
// share the one default wrapper that the first of them makes. First one
// thread is held between finding the slot empty and filling it (the slot's
// seam) while another asks for it: the other waits for the slot's lock
// (were the slot not guarded, it would find it empty too and make its own).
// Then threads released together, in rounds.
TEST(Time_connection_first_use, ThreadsThatConnectFirstAtOnceShareOneWrapper)
{
    // Needs a process in which nobody has asked for the wrapper yet; earlier tests here may have
    // filled the slot. The function returns a description of the problem, empty when there is
    // none.
    const std::string text = nx::testing::run_in_fresh_process([] {
        ara::log::InitLogging("TSYF", "first use", ara::log::LogLevel::kDebug, static_cast<ara::log::LogMode>(0));
        {
            std::atomic<int> found_empty{0};
            nx::testing::Gate held;
            oz::tsyn::common::detail::set_slot_fill_hook([&] {
                // fetch_add returns the count before the call, so only the first thread sees 0 and
                // is held. A second one that got this far would be counted and let through, to be
                // reported below and not left hanging.
                if (found_empty.fetch_add(1) == 0) {
                    held.pass();
                }
            });
            oz::tsyn::common::Sys_Call_Wrapper* of_held = nullptr;
            std::thread holder([&] { of_held = oz::tsyn::common::get_sys_call_wrapper().get(); });
            const bool was_held = held.wait_held();
            std::atomic<pid_t> asker{0};
            oz::tsyn::common::Sys_Call_Wrapper* of_other = nullptr;
            std::thread other([&] {
                asker = static_cast<pid_t>(::gettid());
                of_other = oz::tsyn::common::get_sys_call_wrapper().get();
            });
            // Asleep on the slot's lock, or past the slot's test itself.
            const bool met = nx::testing::eventually([&] {
                // Two outcomes count as having met: a second thread found the slot empty too, or
                // the asker is asleep. Its id is 0 until it runs, so the sleep test waits for a
                // real id.
                return found_empty.load() > 1 || (asker.load() != 0 && nx::testing::thread_sleeps(asker.load()));
            });
            // Opened whatever the waits above gave, since the joins would hang otherwise. The
            // verdicts follow only after both threads have ended.
            held.open();
            holder.join();
            other.join();
            // The hook refers to locals of this block, so it must be gone before the block ends
            // and before the rounds below fill the slot again.
            oz::tsyn::common::detail::set_slot_fill_hook({});
            if (!was_held) {
                return std::string("the first use never found the slot empty");
            }
            if (!met) {
                return std::string("the second use never came to the slot");
            }
            // Both parts are needed: the count shows that one thread alone found the slot empty,
            // the addresses that both were given the same object.
            if (found_empty.load() != 1 || of_held != of_other) {
                return std::string("a thread asking while the first filled the slot made another wrapper");
            }
        }
        for (int round = 0; round < nx::testing::rounds(20, 200); ++round) {
            // Empties the slot, which makes the next call a first use again without a new process.
            oz::tsyn::common::set_sys_call_wrapper(nullptr);
            const std::string problem = nx::testing::at_once(
                8, [](int, std::string&) { return oz::tsyn::common::get_sys_call_wrapper().get(); });
            if (!problem.empty()) {
                return problem;
            }
        }
        return std::string();
    });
    EXPECT_EQ(text, "");
}

// An application that calls exit() while its other threads still make
// offset connections: the socket paths, the stored location and the
// wrapper's slot are never destroyed, so none of those threads reaches
// freed memory while the statics go.
TEST(Time_connection_exit, ThreadsStillConnectingWhileExitRunsReachNoFreedStatic)
{
    for (int round = 0; round < nx::testing::rounds(10, 100); ++round) {
        const auto child =
            nx::testing::start_test_case("Time_connection_exit.DISABLED_ChildExitsWhileItsThreadsConnect");
        ASSERT_TRUE(child->wait_for_exit()) << child->output();
        // 5 is the code the child passes to exit(), so it proves that the child got through to its
        // normal end. A crash gives no such code, and 3 means that a connection was unexpectedly
        // valid.
        ASSERT_TRUE(child->exited_with(5)) << "round " << round << ", exit code " << child->exit_code() << "\n"
                                           << child->output();
    }
}

// Ends the process it runs in, so the DISABLED_ prefix keeps it out of a normal run; the test
// above starts it by name in a child.
TEST(Time_connection_exit, DISABLED_ChildExitsWhileItsThreadsConnect)
{
    ara::log::InitLogging("TSYX", "exit while connecting", ara::log::LogLevel::kError,
                          static_cast<ara::log::LogMode>(0));
    // Static because the detached threads outlive this function's frame and use it without a
    // capture.
    static std::atomic<int> started{0};
    constexpr int threads = 4;
    for (int t = 0; t < threads; ++t) {
        std::thread([] {
            for (int i = 0;; ++i) {
                // No daemon: each connection is made invalid at once.
                Timestamp_Connection_Impl connection(Timestamp_Connection_Impl::get_uds_filelocation(),
                                                     [](std::chrono::nanoseconds) {});
                if (!connection.invalid()) {
                    // Ends the process at once, without running the destructors of statics, so
                    // that the parent sees 3 and nothing else.
                    std::_Exit(3);
                }
                connection.shutdown();
                // Each thread counts once, after its first full connection. By then the statics
                // under test are in use, and the loop goes on until the process ends.
                if (i == 0) {
                    ++started;
                }
            }
        }).detach();
    }
    ASSERT_TRUE(nx::testing::eventually([] { return started.load() == threads; }));
    // Runs the exit handlers and the destructors of statics while the four threads are still
    // connecting, which is the overlap under test.
    std::exit(5);
}

} // namespace

namespace {

// The default wrapper makes the system call of each operation's name, and
// logs it through its own context.
TEST(Sys_call_wrapper, the_default_makes_each_call_and_logs_it)
{
    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir{"tsyn_calls_"};
    // A wrapper of the test's own: the process-wide slot plays no part here.
    oz::tsyn::common::Sys_Call_Wrapper calls;

    const std::string path = dir.file("calls.socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() writes no terminating zero. The limit of one less than the array keeps the last byte
    // from the zeroed structure, so the path is terminated at any length.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    const int listener = calls.socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(calls.bind(listener, generic, sizeof address), 0);
    ASSERT_EQ(calls.listen(listener, 1), 0);
    const int client = calls.socket(AF_UNIX, SOCK_STREAM, 0);
    // A connect on a UNIX stream socket completes once there is room in the backlog, so one thread
    // can connect first and accept afterwards.
    ASSERT_EQ(calls.connect(client, generic, sizeof address), 0);
    const int server = calls.accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    EXPECT_EQ(calls.send(client, "x", 1, 0), 1);
    char byte = 0;
    EXPECT_EQ(calls.recv(server, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
    for (const int fd : {server, client, listener}) {
        EXPECT_EQ(calls.close(fd), 0);
    }
    EXPECT_EQ(calls.unlink(path), 0);
    // Closing a bound socket leaves its file in place, so the first unlink finds it and the second
    // does not. The error number is read right away, before another call can change it.
    EXPECT_EQ(calls.unlink(path), -1);
    EXPECT_EQ(calls.get_errno(), ENOENT);

    dir.write("file", "text");
    const int file = calls.open(dir.file("file").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    EXPECT_EQ(::fcntl(file, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC); // no child inherits it
    EXPECT_EQ(calls.close(file), 0);
    DIR* folder = calls.opendir(dir.path().c_str());
    ASSERT_NE(folder, nullptr);
    std::vector<std::string> names;
    while (const dirent* entry = calls.readdir(folder)) {
        // The name is copied because the next readdir() may overwrite the entry.
        names.emplace_back(entry->d_name);
    }
    EXPECT_EQ(calls.closedir(folder), 0);
    EXPECT_NE(std::find(names.begin(), names.end(), "file"), names.end());

    for (const char* text : {"sys call: bind", "sys call: listen", "sys call: accept", "sys call: unlink",
                             "sys call: open", "sys call: readdir", "sys call: closedir"}) {
        EXPECT_TRUE(log.contains_text(text)) << text;
    }
}

} // namespace
