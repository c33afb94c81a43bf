// The socket layer on real sockets, and peer credentials of real python3
// peers over UNIX, TCP/IPv4 and TCP/IPv6.

#include "stream_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <optional>
#include <thread>

#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/signal_rain.h"
#include "nx/testing/full_backlog.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "qlt_logging.h"
#include "test_rounds.h"

namespace mbrt_socket {
namespace {

using namespace std::chrono_literals;

// Each test starts with a connected pair of UNIX stream sockets. End 0 goes to the communicator
// under test and end 1 plays the peer. An entry of -1 marks an end that was handed over or closed,
// so every descriptor has one owner at a time.
class Socket_layer : public ::testing::Test {
protected:
    // A failed ASSERT in here makes googletest skip the test body, so no test runs on an unopened
    // pair.
    void SetUp() override
    {
        qlt_logging::QLTLogging::CreateLogger("QLTT");
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair), 0);
    }
    // Also runs after a test that left early on a failed ASSERT, and then closes the ends still
    // entered in m_pair.
    void TearDown() override
    {
        for (int end : m_pair) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    // Our end as a communicator; the test keeps the other end.
    std::shared_ptr<StreamCommunicator> ours(int timeout_ms, std::function<void()> closed = nullptr)
    {
        // The communicator owns the descriptor from here on. If the number stayed in m_pair,
        // TearDown would close it a second time, and by then it could belong to another file. A
        // second call in one test would hand over -1, unless the pair was made anew.
        const int end = std::exchange(m_pair[0], -1);
        // An empty `closed` selects the constructor without a callback. Both carry the same
        // prefix, which the log checks of the tests rely on.
        return closed ? std::make_shared<StreamCommunicator>(end, timeout_ms, std::move(closed), "TestCommunicator: ")
                      : std::make_shared<StreamCommunicator>(end, timeout_ms, "TestCommunicator: ");
    }
    // A failed ASSERT returns from this helper only; the calling test goes on. The few bytes sent
    // here fit the socket buffer, so one write takes them all.
    void send_to_ours(const std::string& bytes) { ASSERT_EQ(::write(m_pair[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // Collects over the whole test, so a test that repeats a case compares against a count taken
    // before it.
    nx::testing::Log_capture m_log;
    int m_pair[2] = {-1, -1};
};

TEST_F(Socket_layer, counted_reads_time_out_and_end)
{
    auto communicator = ours(300);
    std::thread writer([&] {
        send_to_ours("ab");
        std::this_thread::sleep_for(50ms);
        send_to_ours("cd");
    });
    // One call gathers both writes: the 50 ms pause between them lies well within the 300 ms of
    // the read.
    EXPECT_EQ(communicator->ReadNBytes(4), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
    writer.join();

    send_to_ours("xy");
    // On time-out the bytes that did arrive are returned, here 2 of 4. The caller has to compare
    // the size with what it asked for.
    EXPECT_EQ(communicator->ReadNBytes(4).size(), 2u);
    EXPECT_TRUE(m_log.contains_text("TestCommunicator: Read timeout"));

    send_to_ours("z");
    ::shutdown(m_pair[1], SHUT_WR);
    // The byte sent before the shutdown is still delivered; the end of the stream then finishes
    // the read at 1 of 3 bytes.
    EXPECT_EQ(communicator->ReadNBytes(3), (std::vector<std::uint8_t>{'z'}));
    EXPECT_TRUE(m_log.contains_text("TestCommunicator: EOF received (socket closed from other end)"));

    char buffer[4];
    // A size of 0 is refused with -1; a result of 0 would look like the end of the stream.
    EXPECT_EQ(communicator->Read(buffer, 0), -1);
    EXPECT_TRUE(m_log.contains_text("TestCommunicator: Invalid buffer size on Read"));
}

// A peer that sends one byte every 100 ms does not stretch a read past its
// time-out (300 ms): neither one ReadNBytes nor, after StartAnswer, the
// several reads of one answer.
TEST_F(Socket_layer, a_trickled_read_ends_at_its_time_out)
{
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "the reads of one answer" : "one read");
        // The new pair overwrites m_pair, so whatever is still open must be closed first: both
        // ends in the first round, none in the second.
        for (int& end : m_pair) {
            if (end >= 0) {
                ::close(std::exchange(end, -1));
            }
        }
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair), 0);
        auto communicator = ours(300);
        // Serves both ways: the test clears it to stop the peer early, and the peer clears it
        // after its last byte, which tells the test that the read ended too late.
        std::atomic<bool> trickling{true};
        std::jthread peer([&] {
            // 20 bytes at 100 ms each take about 2 s, far more than the 300 ms bound; a read that
            // ends in time gets only the first few.
            for (int i = 0; i < 20 && trickling; ++i) {
                const char byte = 'a';
                // Without MSG_NOSIGNAL a send to a closed connection would raise SIGPIPE and end
                // the test process; with it the send just fails and the loop stops.
                if (::send(m_pair[1], &byte, 1, MSG_NOSIGNAL) != 1) {
                    break;
                }
                std::this_thread::sleep_for(100ms);
            }
            trickling = false;
        });
        const auto timeouts = m_log.count("TestCommunicator: Read timeout");
        std::size_t received = 0;
        if (answer) {
            // Sets one deadline for all the reads below. Without it each one-byte read would have
            // a fresh 300 ms, a byte would come every 100 ms, and the loop would collect all 20.
            communicator->StartAnswer();
            for (int i = 0; i < 20; ++i) {
                const auto got = communicator->ReadNBytes(1).size();
                received += got;
                // Nothing received means that the deadline of the answer has passed.
                if (got == 0) {
                    break;
                }
            }
        } else {
            received = communicator->ReadNBytes(20).size();
        }
        // Taken right after the read and before the checks, since the peer clears the flag by
        // itself once its 20 bytes are out.
        const bool while_trickling = trickling.load();
        EXPECT_LT(received, 20u);
        EXPECT_TRUE(while_trickling) << "the read waited for every byte";
        // Exactly one more: reads that got their byte report no time-out, and the loop stops at
        // the first empty read.
        EXPECT_EQ(m_log.count("TestCommunicator: Read timeout"), timeouts + 1);
        // Clear the flag, then join, then close: the peer thread uses m_pair[1] until it ends, and
        // the cleared flag keeps the join down to about one pause.
        trickling = false;
        peer.join();
        communicator->Disconnect();
        ::close(std::exchange(m_pair[1], -1));
    }
}

// Signals every 50 ms on the reading thread (without SA_RESTART) do not
// start a read's wait again: a silent peer's read ends at its time-out.
TEST_F(Socket_layer, a_read_under_signals_ends_at_its_time_out)
{
    // 400 ms span about eight signals. A wait that began anew with its full time at every signal
    // would not end while they keep coming.
    auto communicator = ours(400);
    std::promise<void> done;
    auto read = done.get_future();
    std::thread reader([&] {
        communicator->ReadNBytes(1);
        done.set_value();
    });
    nx::testing::Signal_rain rain(reader.native_handle(), 50ms);
    // Recorded before the signals stop, so a read that ends only once they have stopped counts as
    // a failure.
    const bool ended = read.wait_for(5s) == std::future_status::ready;
    rain.stop(); // a read still waiting ends its last time-out now
    reader.join();
    EXPECT_TRUE(ended) << "the read outlasted " << rain.sent() << " signals";
    // With fewer than two signals the wait would hardly have been interrupted and the test would
    // show nothing.
    EXPECT_GE(rain.sent(), 2);
    EXPECT_TRUE(m_log.contains_text("TestCommunicator: Read timeout"));
}

// A peer that stops reading: a write gives up once its bound has passed
// (the read time-out from the write, or the caller's deadline when that
// comes first), also under signals every 50 ms on the writing thread, with
// the count that went out. Each case waits at most 20 s for the write,
// then closes the peer's end, which fails a write still waiting.
TEST_F(Socket_layer, a_write_the_peer_takes_no_more_of_ends_at_its_bound)
{
    // `deadline` is relative to the start of the case; without one the case uses the plain Write,
    // bounded by the read time-out alone.
    struct Case {
        const char* name;
        int read_timeout_ms;
        std::optional<std::chrono::milliseconds> deadline;
        bool signals;
    };
    // In the second case a write that minded only its 60 s read time-out would outlast the 20 s
    // the test waits, so the pass depends on the 300 ms deadline.
    const Case cases[] = {{"the read time-out", 300, std::nullopt, false},
                          {"the caller's deadline first", 60000, 300ms, false},
                          {"the read time-out under signals", 400, std::nullopt, true}};
    const std::vector<std::uint8_t> data(8 << 20, 'x'); // more than both buffers take
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // The peer's end of the case before is still open at this point, unlike ours, which its
        // communicator took over. TearDown closes the one of the last case.
        for (int& end : m_pair) {
            if (end >= 0) {
                ::close(std::exchange(end, -1));
            }
        }
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_pair), 0);
        auto communicator = ours(each.read_timeout_ms);
        const auto timeouts = m_log.count("TestCommunicator: Write timeout");
        // Taken before the thread starts, so that the deadline and the elapsed time checked below
        // count from the same moment.
        const auto start = std::chrono::steady_clock::now();
        std::promise<ssize_t> done;
        auto written = done.get_future();
        std::thread writer([&] {
            done.set_value(each.deadline ? communicator->WriteBy(data, start + *each.deadline)
                                         : communicator->Write(data));
        });
        std::optional<nx::testing::Signal_rain> rain;
        if (each.signals) {
            rain.emplace(writer.native_handle(), 50ms);
        }
        const bool ended = written.wait_for(20s) == std::future_status::ready;
        // The signals go to the writer's thread handle, which is no longer valid after the join,
        // so they must stop first.
        if (rain) {
            rain->stop();
        }
        if (!ended) {
            ::shutdown(m_pair[1], SHUT_RDWR);
        }
        // The join comes before the ASSERT: leaving the function with a joinable std::thread would
        // call std::terminate.
        writer.join();
        ASSERT_TRUE(ended) << "the write waited for room without end";
        const auto sent = written.get();
        // Something went into the buffers, but not all of it: the caller gets the partial count,
        // not -1, when the bound cuts a write short.
        EXPECT_GT(sent, 0);
        EXPECT_LT(sent, static_cast<ssize_t>(data.size()));
        // 300 ms is the shortest bound of the three cases (300, 300 and 400), so none may give up
        // before it.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        EXPECT_EQ(m_log.count("TestCommunicator: Write timeout"), timeouts + 1);
        if (rain) {
            EXPECT_GE(rain->sent(), 2);
        }
        communicator->Disconnect();
    }
}

TEST_F(Socket_layer, disconnect_wakes_a_waiting_reader_and_closes_once)
{
    // A negative time-out leaves the read unbounded, so nothing but the local close can end it:
    // the peer neither writes nor closes.
    auto communicator = ours(-1);
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        communicator->ReadNBytes(1);
        returned = true;
    });
    // Gives the reader time to reach its wait, so that the close meets a read already under way.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);
    communicator->Disconnect();
    reader.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(communicator->IsOpen());
    // A second close must change nothing; the count of one closing line below covers both calls.
    communicator->Disconnect();
    EXPECT_EQ(m_log.count("TestCommunicator: Closing socket: "), 1u);
    EXPECT_EQ(communicator->Write(std::vector<std::uint8_t>{1}), -1);
    EXPECT_TRUE(m_log.contains_text("TestCommunicator: Trying to write to a closed socket"));
    char buffer[1];
    EXPECT_EQ(communicator->Read(buffer, sizeof buffer), -1);
    EXPECT_TRUE(communicator->PeekNBytes(1).empty());
    // One line from the Read and one from the peek. The reader woken by the close adds none,
    // because its read began on an open socket.
    EXPECT_EQ(m_log.count("TestCommunicator: Trying to read from a closed socket"), 2u);
    EXPECT_EQ(communicator->GetSocketHandle(), -1);
}

// A peek leaves the bytes for the next read; the socket is the one it was
// made with, and there is no TLS to drop.
TEST_F(Socket_layer, a_peek_leaves_the_bytes_to_read)
{
    // Kept now, because `ours` replaces the entry with -1.
    const int socket = m_pair[0];
    auto communicator = ours(300);
    EXPECT_EQ(communicator->GetSocketHandle(), socket);
    EXPECT_TRUE(communicator->DropTls());
    EXPECT_TRUE(communicator->IsOpen());
    send_to_ours("peek");
    EXPECT_EQ(communicator->PeekNBytes(2), (std::vector<std::uint8_t>{'p', 'e'}));
    // All four bytes come back, the two peeked ones included, so the peek took nothing out of the
    // stream.
    EXPECT_EQ(communicator->ReadNBytes(4), (std::vector<std::uint8_t>{'p', 'e', 'e', 'k'}));
}

TEST_F(Socket_layer, monitor_reports_a_peer_that_left_once_and_ignores_waiting_bytes)
{
    // Atomic, since the callback runs on the monitor's thread while the test reads the count.
    std::atomic<int> calls{0};
    auto communicator = ours(1000, [&] { ++calls; });
    // Captures the shared pointer by value, which keeps the communicator alive for as long as the
    // monitor runs.
    std::thread monitor([communicator] { communicator->MonitorConnection(); });
    // Unread bytes are no reason to wake: the monitor must stay idle on them.
    send_to_ours("unread");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(calls, 0);
    // All 6 bytes are still there: the monitor watches the connection without consuming its data.
    EXPECT_EQ(communicator->ReadNBytes(6).size(), 6u);
    ::close(std::exchange(m_pair[1], -1));
    // The monitor returns after its report, so the count is final once the thread is joined.
    monitor.join();
    EXPECT_EQ(calls, 1);

    // A local close ends a monitor without a report.
    int pair[2];
    // A pair of its own, as both ends of m_pair are used up. The second communicator owns pair[0],
    // the test closes pair[1].
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto second = std::make_shared<StreamCommunicator>(pair[0], 1000, [&] { ++calls; }, "Second: ");
    std::thread second_monitor([second] { second->MonitorConnection(); });
    std::this_thread::sleep_for(100ms);
    second->Disconnect();
    second_monitor.join();
    ::close(pair[1]);
    // Still the one report from the first communicator.
    EXPECT_EQ(calls, 1);
}

// A local close from another thread meets a waiting reader, a writer whose
// peer does not read, the monitor and other threads waiting in Poll, round
// after round at varying points: all of them end, the monitor reports
// nothing (the close is ours), and the descriptor is closed once.
TEST_F(Socket_layer, a_local_close_meets_a_reader_a_writer_and_the_monitor)
{
    const int rounds = nx::testing::rounds(50, 500);
    std::atomic<int> reports{0};
    for (int round = 0; round < rounds; ++round) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // Without a time-out none of the waiting calls ends on its own, so a missed wake-up shows
        // as a failed 10 s wait below.
        auto communicator = std::make_shared<StreamCommunicator>(pair[0], -1, [&] { ++reports; }, "Round: ");
        // Waiters on the close besides the reader and the monitor: each of
        // them must see it, however many there are.
        constexpr int pollers = 3;
        // Three pollers plus the monitor, the reader, the writer and this thread make 7. The
        // number must match the arrivals: with one too few, all the others would wait forever.
        std::latch started(4 + pollers);
        std::vector<std::future<int>> polls;
        for (int p = 0; p < pollers; ++p) {
            polls.push_back(std::async(std::launch::async, [&] {
                started.arrive_and_wait();
                return communicator->Poll(-1);
            }));
        }
        auto monitor = std::async(std::launch::async, [&] {
            started.arrive_and_wait();
            communicator->MonitorConnection();
        });
        auto reader = std::async(std::launch::async, [&] {
            started.arrive_and_wait();
            return communicator->ReadNBytes(1).size();
        });
        auto writer = std::async(std::launch::async, [&] {
            started.arrive_and_wait();
            const std::vector<std::uint8_t> byte{1};
            // Nobody reads the other end, so the writes fill the buffer and then wait for room;
            // the close ends that wait and the loop with it.
            while (communicator->Write(byte) > 0) {
            }
        });
        started.arrive_and_wait();
        // Every other round lets the other threads run a little first, so the close meets them at
        // a different stage.
        if (round % 2 == 1) {
            std::this_thread::yield();
        }
        communicator->Disconnect();
        ASSERT_EQ(monitor.wait_for(10s), std::future_status::ready) << "round " << round;
        ASSERT_EQ(reader.wait_for(10s), std::future_status::ready) << "round " << round;
        ASSERT_EQ(writer.wait_for(10s), std::future_status::ready) << "round " << round;
        for (auto& poll : polls) {
            ASSERT_EQ(poll.wait_for(10s), std::future_status::ready) << "round " << round;
        }
        // The peer sends nothing, so a reader woken by the close has no bytes to return.
        EXPECT_EQ(reader.get(), 0u);
        ::close(pair[1]);
    }
    EXPECT_EQ(reports, 0);
    // Disconnect and the destructor both run in each round, yet only one of them may close: 50
    // rounds must give 50 lines.
    EXPECT_EQ(m_log.count("Round: Closing socket: "), static_cast<std::size_t>(rounds));
}

TEST_F(Socket_layer, connector_without_server_and_ownership)
{
    const nx::testing::Temp_dir folder("query_socket_");
    // Nothing listens at this path, so the connect fails. The name "Test" shows up in the log as
    // the prefix "TestConnector: ".
    UnixStreamClientConnector connector(folder.file("nothing"), 100, "Test");
    EXPECT_EQ(connector.EstablishConnection(), nullptr);
    EXPECT_TRUE(m_log.contains_text("TestConnector: Connection failed, code:  -1"));
    std::vector<std::uint8_t> data{1};
    // With no connection behind it, the connector answers each forwarded call with that call's
    // failure value: -1, an empty vector or false.
    EXPECT_EQ(connector.Write(data), -1);
    EXPECT_TRUE(connector.ReadNBytes(1).empty());
    EXPECT_FALSE(connector.IsOpen());
    ucred credentials{};
    EXPECT_EQ(connector.GetProcessCredentials(credentials), -1);
    char byte = 0;
    EXPECT_EQ(connector.Read(&byte, 1), -1);
    EXPECT_EQ(connector.Write(&byte, 1), -1);
    EXPECT_EQ(connector.Poll(0), -1);
    connector.Disconnect();  // nothing to disconnect

    const int socket = m_pair[0];
    ours(100)->TakeOwnershipOfSocketHandle(); // destroyed at once, socket left open
    // The write succeeds only if the descriptor is still open. Neither the communicator nor m_pair
    // owns it any more, so the test closes it itself.
    EXPECT_EQ(::write(socket, "k", 1), 1);
    ::close(socket);
}

// A server that accepts no connection (its backlog full) is given up within
// the read time-out, and within a second when that is longer or unbounded.
TEST_F(Socket_layer, connector_gives_up_a_server_that_accepts_nothing)
{
    const nx::testing::Temp_dir folder("query_socket_");
    nx::testing::Full_backlog server(folder.file("stalled"));
    // One time-out below the one-second cap, one unbounded and one far above it; the last two must
    // both fall back to the cap.
    for (const int read_timeout_ms : {200, -1, 60000}) {
        SCOPED_TRACE(read_timeout_ms);
        UnixStreamClientConnector connector(server.path(), read_timeout_ms, "Test");
        const auto start = std::chrono::steady_clock::now();
        // Runs on another thread so that a connect that hangs can be noticed and then released;
        // get() below would otherwise block.
        auto made = std::async(std::launch::async, [&] { return connector.EstablishConnection(); });
        const bool in_time = made.wait_for(20s) == std::future_status::ready;
        if (!in_time) {
            server.close(); // a connect still waiting is refused now
        }
        EXPECT_TRUE(in_time);
        EXPECT_EQ(made.get(), nullptr);
        // Leaves ample room above the one-second cap for a loaded machine, while staying far below
        // the 60 s time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
    EXPECT_EQ(m_log.count("TestConnector: Connection failed, code:  -1"), 3u);
}

// A connector forwards to the connection it made until it disconnects it.
TEST_F(Socket_layer, connector_forwards_to_its_connection_until_disconnected)
{
    const nx::testing::Temp_dir folder("query_socket_");
    // The longest path an address holds; what the connector is given beyond
    // it is cut off.
    ASSERT_LT(folder.path().size(), 100u);
    // The subtracted 1 is the slash. With a folder path of 30 characters the name gets 107 - 30 -
    // 1 = 76, and 30 + 1 + 76 = 107.
    const std::string path = folder.file(std::string(107 - folder.path().size() - 1, 's'));
    ASSERT_EQ(path.size(), 107u);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves at least one byte of the zeroed array after the path as its terminator.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    // The cut after 107 characters leaves exactly the listener's path. Cut anywhere else, the
    // address would name no socket and the connect would fail.
    UnixStreamClientConnector connector(path + "-cut-off", 1000, "Test");
    // Succeeds before the accept, because the kernel completes the connect into the listener's
    // backlog. The server is this very process, so the test has to run as the expected user: root,
    // or the one in NX_QUERY_SERVER_UID.
    ASSERT_NE(connector.EstablishConnection(), nullptr);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(server, 0);
    EXPECT_TRUE(connector.IsOpen());
    EXPECT_EQ(connector.Write("ping", 4), 4);
    char received[4] = {};
    ASSERT_EQ(::read(server, received, sizeof received), 4);
    EXPECT_EQ(std::string(received, 4), "ping");
    EXPECT_EQ(::write(server, "ok", 2), 2);
    // The answer is already in the buffer, so this returns above 0 without using up its second.
    EXPECT_GT(connector.Poll(1000), 0);
    char answer[2] = {};
    EXPECT_EQ(connector.Read(answer, sizeof answer), 2);
    EXPECT_EQ(std::string(answer, 2), "ok");

    connector.Disconnect();
    EXPECT_FALSE(connector.IsOpen());
    EXPECT_EQ(connector.Read(answer, sizeof answer), -1);
    // 0 is the end of the stream: Disconnect really closed the socket and did not merely drop the
    // connector's reference.
    EXPECT_EQ(::read(server, received, sizeof received), 0);  // the peer sees the close
    ::close(server);
}

// A python3 peer as user nobody: connects (or listens) and waits.
const char* peer_script = R"(
import os, socket, sys
mode, family, host, port, bind_port = sys.argv[1:6]
af = socket.AF_INET6 if family == "6" else socket.AF_INET
if mode == "unix":
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
else:
    s = socket.socket(af, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
os.setgroups([])
os.setgid(65534)
os.setuid(65534)
if mode == "listen":
    s.bind((host, int(port)))
    s.listen(1)
elif mode == "unix":
    s.connect(host)
else:
    if bind_port != "0":
        s.bind((host, int(bind_port)))
    s.connect((host, int(port)))
print("ready", flush=True)
sys.stdin.read()
)";

// The peers are separate processes under another user, so that their pid, uid and gid differ from
// those of the test, and credentials taken from the wrong end are noticed. The script's switch to
// that user needs root.
class Peer_credentials : public Socket_layer {
protected:
    // Returns once the script has connected or is listening, as it prints "ready" only then. It
    // then blocks on its standard input and keeps its socket open, so the child must be kept alive
    // while its credentials are looked up.
    std::unique_ptr<nx::testing::Child_process> peer(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{nx::testing::find_program("python3"), "-c", peer_script};
        // The script unpacks exactly five arguments (mode, family, host, port, bind port); values
        // a mode does not use must still be given.
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto child = std::make_unique<nx::testing::Child_process>(command);
        EXPECT_TRUE(child->wait_for_output("ready\n")) << child->errors();
        return child;
    }

    // Binds to port 0, which lets the kernel pick a free port, and reports the choice through
    // `port`. Parallel runs therefore do not compete for a fixed number.
    static int listen_on(int family, const char* address, std::uint16_t& port, bool reuse = false)
    {
        const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (reuse) {
            ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        }
        sockaddr_storage storage{};
        socklen_t size = 0;
        if (family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
            v4.sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &v4.sin_addr);
            size = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address, &v6.sin6_addr);
            size = sizeof v6;
        }
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&storage), size), 0);
        EXPECT_EQ(::listen(listener, 4), 0);
        // getsockname takes the room available in `size` and puts the address length there, so it
        // is set back to the full storage first.
        size = sizeof storage;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &size);
        // The port lies in network byte order in the address, hence the ntohs.
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                       : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
        return listener;
    }

    void expect_peer(int listener, const nx::testing::Child_process& child)
    {
        // Does not block when the peer is ready, since its connection is already waiting in the
        // backlog.
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(connection, 0);
        StreamCommunicator communicator(connection, 100, "Peer: ");
        ucred credentials{};
        EXPECT_EQ(communicator.GetProcessCredentials(credentials), 0);
        // The pid tells the peer from any other process that runs as the same user.
        EXPECT_EQ(credentials.pid, child.pid());
        EXPECT_EQ(credentials.uid, 65534u);
        EXPECT_EQ(credentials.gid, 65534u);
    }
};

TEST_F(Peer_credentials, unix_tcp4_and_tcp6_peers_are_reported_as_themselves)
{
    // The peer connects as nobody, who needs search permission on the folder and write permission
    // on the socket file; both modes are opened for that.
    const nx::testing::Temp_dir folder("query_peer_");
    ::chmod(folder.path().c_str(), 0777);
    const int unix_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", folder.file("peer").c_str());
    ASSERT_EQ(::bind(unix_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::chmod(folder.file("peer").c_str(), 0666);
    // Must come before the peer starts: a connect to a bound socket that does not listen yet is
    // refused.
    ASSERT_EQ(::listen(unix_listener, 1), 0);
    auto unix_peer = peer({"unix", "0", folder.file("peer"), "0", "0"});
    expect_peer(unix_listener, *unix_peer);
    ::close(unix_listener);

    std::uint16_t port = 0;
    const int v4_listener = listen_on(AF_INET, "127.0.0.1", port);
    auto v4_peer = peer({"connect", "4", "127.0.0.1", std::to_string(port), "0"});
    expect_peer(v4_listener, *v4_peer);
    // The port in the log shows that the credentials were looked up by address, as a TCP peer
    // requires.
    EXPECT_TRUE(m_log.contains_text("Peer: Port "));
    ::close(v4_listener);

    const int v6_listener = listen_on(AF_INET6, "::1", port);
    auto v6_peer = peer({"connect", "6", "::1", std::to_string(port), "0"});
    expect_peer(v6_listener, *v6_peer);
    ::close(v6_listener);

    // An IPv4 peer of a dual-stack listener.
    const int dual_listener = listen_on(AF_INET6, "::", port);
    // The accepted socket sees this peer under an IPv4-mapped IPv6 address, while the client's own
    // socket is an IPv4 one and is listed in the IPv4 table. The lookup has to bridge the two
    // forms.
    auto mapped_peer = peer({"connect", "4", "127.0.0.1", std::to_string(port), "0"});
    expect_peer(dual_listener, *mapped_peer);
    ::close(dual_listener);
}

TEST_F(Peer_credentials, a_listener_on_the_peers_port_is_not_taken_for_the_peer)
{
    std::uint16_t port = 0;
    const int listener = listen_on(AF_INET, "127.0.0.1", port);
    // Another process listens on the port the peer connects from.
    std::uint16_t shared_port = 0;
    // Only finds a free port number; it is closed at once so that the two peers can bind to it.
    const int probe = listen_on(AF_INET, "127.0.0.1", shared_port);
    ::close(probe);
    // Both scripts set SO_REUSEPORT, without which the second bind to the same address and port
    // would fail.
    auto other = peer({"listen", "4", "127.0.0.1", std::to_string(shared_port), "0"});
    auto client = peer({"connect", "4", "127.0.0.1", std::to_string(port), std::to_string(shared_port)});
    // Both peers run as nobody and share the local address and port, so only the pid and the
    // remote column tell them apart: the listener has no remote address. A lookup by the local
    // column alone could return the listener.
    expect_peer(listener, *client);
    ::close(listener);
}

TEST_F(Peer_credentials, unknown_tcp_peer_has_no_credentials)
{
    // Never connected; it only provides an object to call, as the addresses are passed in by hand.
    StreamCommunicator communicator(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), 100, "Peer: ");
    sockaddr_storage local{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(local);
    v4.sin_family = AF_INET;
    // Stored in network byte order; the log line below must show it converted back, as port 1.
    v4.sin_port = htons(1);
    ::inet_pton(AF_INET, "192.0.2.1", &v4.sin_addr);
    ucred credentials{};
    EXPECT_EQ(communicator.GetProcessCredentialsfromPeer(credentials, local, local), -1);
    EXPECT_TRUE(m_log.contains_text("Peer: Port 1, was not found from /proc/net/tcp[6] => credentials are not available"));
    // The kernel prints the four address bytes as one number. On a little-endian machine the bytes
    // C0 00 02 01 read as 010200C0; the port is printed in host order, as 0001.
    EXPECT_EQ(ProcNetAddress(local), "010200C0:0001");
}

// In a descriptor folder only a socket link with exactly the inode matches.
TEST_F(Peer_credentials, only_a_socket_link_with_the_very_inode_matches)
{
    StreamCommunicator communicator(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), 100, "Peer: ");
    const nx::testing::Temp_dir fds("query_fds_");
    // The targets need not exist, since a symbolic link just stores its text, as the links in a
    // process's descriptor folder show theirs.
    const auto link = [&](const std::string& name, const std::string& target) {
        ASSERT_EQ(::symlink(target.c_str(), fds.file(name).c_str()), 0) << name;
    };
    // Near misses of socket 4711: the right number on a pipe, a socket without a number, a longer
    // number, and the right number on another kind of descriptor.
    link("3", "pipe:[4711]");
    link("4", "socket:[]");
    link("5", "socket:[47110]");
    link("6", "anon_inode:[4711]");
    const std::string folder = fds.path() + "/";
    EXPECT_FALSE(communicator.CheckFd(folder, "4711"));
    // An empty inode is what FindInodeInTable yields when it finds nothing. It must not match even
    // here, where link 4 reads "socket:[]".
    EXPECT_FALSE(communicator.CheckFd(folder, ""));
    link("7", "socket:[4711]");
    EXPECT_TRUE(communicator.CheckFd(folder, "4711"));
    // 471 is the beginning of both 4711 and 47110; a comparison by prefix would wrongly match.
    EXPECT_FALSE(communicator.CheckFd(folder, "471"));
    // A folder that cannot be opened counts as no match.
    EXPECT_FALSE(communicator.CheckFd(fds.file("none") + "/", "4711"));
}

} // namespace
} // namespace mbrt_socket
