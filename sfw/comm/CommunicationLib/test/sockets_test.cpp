#include <dirent.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/PollSet.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "PipeSocket.h"
#include "ServerSocket.h"
#include "SocketFunctionImpl.h"
#include "comm_fixture.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

using Poco::Net::SocketAddress;
using Wexa::Net::ClientConnectionManager;

namespace sfw_comm_test {
namespace {

std::size_t openDescriptors()
{
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dir != nullptr && ::readdir(dir) != nullptr) {
        ++count;
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return count;
}

// A program that connects `count` times to host:port (the first connection
// from `firstPort` when not 0), as the user `uid` when not negative, prints
// "held" and keeps them until its input ends. `prefix` runs it (in a
// network namespace).
std::unique_ptr<nx::testing::Child_process> holding(std::vector<std::string> prefix, const std::string& host,
                                                    Poco::UInt16 port, int count, int uid, Poco::UInt16 firstPort = 0)
{
    prefix.insert(prefix.end(), {"/usr/bin/python3", "-c", R"(
import os, socket, sys, time
host, port, count, uid, first = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
if uid >= 0:
    os.setgroups([])
    os.setgid(uid)
    os.setuid(uid)
family = socket.AF_INET6 if ":" in host else socket.AF_INET
held = []
for i in range(count):
    for attempt in range(100):  # a link just set up
        s = socket.socket(family)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if i == 0 and first:
            s.bind(("", first))
        try:
            s.connect((host, port))
            break
        except OSError:
            s.close()
            if attempt == 99:
                raise
            time.sleep(0.05)
    held.append(s)
print("held", flush=True)
sys.stdin.read()
)",
                                 host, std::to_string(port), std::to_string(count), std::to_string(uid),
                                 std::to_string(firstPort)});
    return std::make_unique<nx::testing::Child_process>(prefix);
}

// Takes `count` connections off `listening`; the accepted stay open in
// `kept`. The refusals' texts.
std::vector<std::string> acceptEach(Wexa::Net::ServerSocket& listening, int count,
                                    std::vector<Poco::Net::StreamSocket>& kept)
{
    std::vector<std::string> refusals;
    for (int i = 0; i < count; ++i) {
        try {
            kept.push_back(listening.acceptConnection());
        } catch (const Poco::Net::ConnectionRefusedException& e) {
            refusals.push_back(e.message());
        }
    }
    return refusals;
}

class SocketsTest : public CommTest {
protected:
    ClientConnectionManager::Ptr manager = makeManager(5);
    Wexa::Net::ServerSocket listening{manager, "::1", 0, 64};
    SocketAddress address{"::1", listening.address().port()};

    static ClientConnectionManager::Ptr makeManager(uint32_t limit)
    {
        ClientConnectionManager::ConnectionLimits limits;
        limits.maxConnectionCountTotal = limit;
        return new ClientConnectionManager(limits);
    }

    // A started server on `host` whose limit of one connection `first`
    // holds.
    struct Full_server {
        explicit Full_server(const std::string& host)
            : manager(started(makeManager(1))),
              listening(manager, host, 0, 64),
              address(host, listening.address().port()),
              first(address),
              accepted(listening.acceptConnection())
        {
        }
        static ClientConnectionManager::Ptr started(ClientConnectionManager::Ptr made)
        {
            made->notifyServerHasBeenStarted();
            return made;
        }
        ClientConnectionManager::Ptr manager;
        Wexa::Net::ServerSocket listening;
        SocketAddress address;
        Poco::Net::StreamSocket first;
        Poco::Net::StreamSocket accepted;
    };
};

// A port in use is refused, never shared: without SO_REUSEPORT a second
// server on the same address cannot bind.
TEST_F(SocketsTest, a_second_server_on_the_same_port_is_refused)
{
    EXPECT_THROW(Wexa::Net::ServerSocket(manager, "::1", listening.address().port(), 64), Poco::Exception);
    Wexa::Net::ServerSocket v4(manager, "127.0.0.1", 0, 64);
    EXPECT_THROW(Wexa::Net::ServerSocket(manager, "127.0.0.1", v4.address().port(), 64), Poco::Exception);
}

TEST_F(SocketsTest, before_the_process_is_ready_every_connection_is_closed_at_once)
{
    Poco::Net::StreamSocket client(address);
    const std::size_t before = openDescriptors();
    SocketAddress peer;
    try {
        listening.impl()->acceptConnection(peer);
        ADD_FAILURE() << "accepted";
    } catch (const Poco::Net::ConnectionRefusedException& e) {
        EXPECT_NE(e.message().find("Not ready for connections yet."), std::string::npos) << e.message();
    }
    EXPECT_EQ(openDescriptors(), before) << "the refused descriptor is closed";
    EXPECT_TRUE(closedByPeer(client));
    EXPECT_EQ(manager->connectionCount(), 0u);
}

TEST_F(SocketsTest, at_the_limit_the_connection_is_closed_and_refused_with_the_error_logged_once)
{
    Full_server full("::1");
    EXPECT_EQ(full.manager->connectionCount(), 1u);
    for (int i = 0; i < 2; ++i) {
        Poco::Net::StreamSocket extra(full.address);
        const std::size_t before = openDescriptors();
        SocketAddress peer;
        try {
            full.listening.impl()->acceptConnection(peer);
            ADD_FAILURE() << "accepted";
        } catch (const Poco::Net::ConnectionRefusedException& e) {
            EXPECT_NE(e.message().find("Socket limit reached."), std::string::npos) << e.message();
        }
        EXPECT_EQ(openDescriptors(), before);
        EXPECT_TRUE(closedByPeer(extra));
    }
    // Said once for the peer, not once per refusal.
    EXPECT_EQ(log.count("Error: Socket limit reached, connection of ::1 refused (said once until it has a place)."),
              1u);
}

// Refusals from many addresses (the loopback network has millions): the
// peers told are bounded, the ones without a connection forgotten first,
// so the first stranger is told again; the peer that holds the one
// connection is never forgotten.
TEST_F(SocketsTest, refusals_from_many_addresses_are_remembered_within_a_bound_that_keeps_the_peers_with_a_connection)
{
    Full_server full("127.0.0.1");
    const auto refusedFrom = [&](const std::string& host) {
        Poco::Net::StreamSocket client(SocketAddress::IPv4);
        client.impl()->bind(SocketAddress(host, 0));
        client.connect(full.address);
        SocketAddress peer;
        try {
            full.listening.impl()->acceptConnection(peer);
            ADD_FAILURE() << "accepted from " << host;
        } catch (const Poco::Net::ConnectionRefusedException&) {
        }
    };
    const auto told = [&](const std::string& host) {
        return log.count("Error: Socket limit reached, connection of " + host +
                         " refused (said once until it has a place).");
    };
    refusedFrom("127.0.0.1");
    for (int i = 0; i < 600; ++i) {
        refusedFrom("127.1." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200));
    }
    refusedFrom("127.1.0.1");
    refusedFrom("127.0.0.1");
    EXPECT_EQ(told("127.1.0.1"), 2u) << "forgotten among the strangers, told again";
    EXPECT_EQ(told("127.1.2.200"), 1u);
    EXPECT_EQ(told("127.0.0.1"), 1u) << "holds a connection: remembered";
}

TEST_F(SocketsTest, a_loopback_client_is_recorded_unknown_and_its_close_removes_the_record_once)
{
    manager->notifyServerHasBeenStarted();
    Poco::Net::StreamSocket client(address);
    Poco::Net::StreamSocket accepted = listening.acceptConnection();
    Wexa::Net::ClientConnectionInformation info;
    info.clientData = {InternalClient, 1};
    ASSERT_EQ(manager->connectionCount(), 1u);
    // The record as the accept made it: nobody asked the host yet.
    const Wexa::Net::ClientConnectionInformation update = [&] {
        Wexa::Net::ClientConnectionInformation u;
        u.clientAddr = client.address();
        u.serverAddr = accepted.address();
        u.serverPort = address.port();
        return u;
    }();
    EXPECT_TRUE(manager->updateClientData(update));
    EXPECT_EQ(accepted.peerAddress(), client.address());

    accepted.impl()->close();
    EXPECT_EQ(manager->connectionCount(), 0u);
    EXPECT_EQ(accepted.peerAddress(), client.address()) << "known after the descriptor is gone";
    log.channel().clear();
    accepted.impl()->close();
    EXPECT_EQ(log.count("Trace: closed without connection manager"), 1u);
    EXPECT_EQ(log.count("No connection information found."), 0u);
}

// A connection held back until its head came hands it over read ahead:
// available and the receives see those bytes first.
TEST_F(SocketsTest, bytes_read_while_held_back_count_as_available)
{
    manager->notifyServerHasBeenStarted();
    Poco::Net::StreamSocket client(address);
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    client.sendBytes(head.data(), static_cast<int>(head.size()));
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = listening.poll(Poco::Timespan(0, 200000), Poco::Net::Socket::SELECT_READ);
    }
    ASSERT_TRUE(ready);
    Poco::Net::StreamSocket accepted = listening.acceptConnection();
    EXPECT_EQ(accepted.available(), static_cast<int>(head.size()));
    client.sendBytes("x", 1);
    ASSERT_TRUE(nx::testing::eventually([&] { return accepted.available() == static_cast<int>(head.size()) + 1; }));
    std::string got(head.size() + 1, '\0');
    accepted.setReceiveTimeout(Poco::Timespan(10, 0));
    std::size_t n = 0;
    while (n < got.size()) {
        const int r = accepted.receiveBytes(&got[n], static_cast<int>(got.size() - n));
        ASSERT_GT(r, 0);
        n += static_cast<std::size_t>(r);
    }
    EXPECT_EQ(got, head + "x");
    EXPECT_EQ(accepted.available(), 0);
}

// A client's half-close that is already in when the acceptor first reads
// the held-back connection (the test's thread is that acceptor, so the two
// meet every run): a whole head before it is handed on with what came, and
// the end shows after it; a close before a whole head drops the connection.
TEST_F(SocketsTest, a_half_close_behind_a_whole_first_head_hands_the_connection_on)
{
    manager->notifyServerHasBeenStarted();
    struct Case {
        const char* name;
        std::string sent;
        bool handedOn;
    };
    const Case cases[] = {
        {"a head", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"a head and its body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", true},
        {"half a head", "GET / HTTP/1.1\r\nHost: x\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Poco::Net::StreamSocket client(address);
        client.sendBytes(c.sent.data(), static_cast<int>(c.sent.size()));
        client.shutdownSend();
        bool ready = false;
        // Each poll accepts or reads what came; the record goes with a dropped one.
        ASSERT_TRUE(nx::testing::eventually([&] {
            ready = listening.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ);
            return ready || (manager->connectionCount() == 0 && !c.handedOn);
        }));
        ASSERT_EQ(ready, c.handedOn);
        if (!ready) {
            EXPECT_FALSE(listening.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ));
            continue;
        }
        Poco::Net::StreamSocket accepted = listening.acceptConnection();
        accepted.setReceiveTimeout(Poco::Timespan(10, 0));
        std::string got(c.sent.size(), '\0');
        std::size_t n = 0;
        while (n < got.size()) {
            const int r = accepted.receiveBytes(&got[n], static_cast<int>(got.size() - n));
            ASSERT_GT(r, 0);
            n += static_cast<std::size_t>(r);
        }
        EXPECT_EQ(got, c.sent);
        char more = 0;
        EXPECT_EQ(accepted.receiveBytes(&more, 1), 0) << "the client's end follows its request";
    }
}

TEST_F(SocketsTest, a_listening_socket_without_manager_accepts_nothing)
{
    Wexa::Net::ServerSocket bare(new Wexa::Net::ServerSocketImpl);
    bare.bind6(SocketAddress("::1", 0), true, true);
    bare.listen();
    SocketAddress peer;
    try {
        bare.impl()->acceptConnection(peer);
        ADD_FAILURE() << "accepted";
    } catch (const Poco::NullPointerException& e) {
        EXPECT_EQ(e.message(), "ClientConnectionManager is not available!");
    }
    Poco::Net::ServerSocket plain;
    EXPECT_THROW(Wexa::Net::ServerSocket(manager, "not an address", 0, 64), Poco::Exception);
}

TEST_F(SocketsTest, peer_information_of_a_connected_ipv4_socket)
{
    Poco::Net::ServerSocket server(SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket client(server.address());
    Poco::Net::StreamSocket accepted = server.acceptConnection();
    const auto peer = Wexa::Net::SocketFunctionImpl::getPeerInformation(accepted.impl()->sockfd());
    EXPECT_EQ(peer.first, "127.0.0.1");
    EXPECT_EQ(peer.second, client.address().port());
    EXPECT_EQ(Wexa::Net::SocketFunctionImpl::getPeerInformation(server.impl()->sockfd()).second, 0);
    EXPECT_EQ(log.count("Debug: Could not get peer address."), 1u);
}

TEST_F(SocketsTest, a_byte_written_into_the_pipe_socket_wakes_a_poll)
{
    PipeSocket pipe;
    Poco::Net::PollSet poll;
    poll.add(pipe, Poco::Net::PollSet::POLL_READ);
    EXPECT_TRUE(poll.poll(Poco::Timespan(0)).empty());
    const char zero = 0;
    EXPECT_EQ(pipe.sendTo(&zero, 1, SocketAddress()), 1);
    EXPECT_EQ(poll.poll(Poco::Timespan(5, 0)).size(), 1u);
    EXPECT_EQ(pipe.available(), 1);
    char byte = 1;
    EXPECT_EQ(pipe.receiveBytes(&byte, 1), 1);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(pipe.available(), 0);
    // receiveFrom ignores the address as sendTo does; ioctl acts on the read end.
    const char two[] = {'a', 'b'};
    EXPECT_EQ(pipe.sendBytes(two, 2), 2);
    auto* impl = dynamic_cast<PipeSocketImpl*>(pipe.impl());
    ASSERT_NE(impl, nullptr);
    int waiting = 0;
    impl->ioctl(FIONREAD, static_cast<void*>(&waiting));
    EXPECT_EQ(waiting, 2);
    SocketAddress from;
    char got[2] = {};
    EXPECT_EQ(pipe.receiveFrom(got, 2, from), 2);
    EXPECT_EQ(std::string(got, 2), "ab");
    pipe.close();
    EXPECT_THROW(impl->ioctl(FIONREAD, static_cast<void*>(&waiting)), Poco::IOException);
}

// The thread that drains the pipe also writes it: a full pipe must not hold it.
TEST_F(SocketsTest, a_full_pipe_socket_takes_no_more_and_never_blocks)
{
    PipeSocket pipe;
    const std::string chunk(4096, '\0');
    int written = 0;
    int n = 0;
    do {
        n = pipe.sendBytes(chunk.data(), static_cast<int>(chunk.size()));
        written += n;
    } while (n > 0 && written < 64 * 1024 * 1024);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(pipe.available(), written);
    std::string drained(static_cast<std::size_t>(written), '\1');
    int read = 0;
    while (read < written) {
        const int got = pipe.receiveBytes(drained.data() + read, written - read);
        ASSERT_GT(got, 0);
        read += got;
    }
    char byte = 0;
    EXPECT_EQ(pipe.receiveBytes(&byte, 1), 0) << "an empty pipe answers at once";
}

TEST_F(SocketsTest, pipe_ends_are_closed_exactly_once)
{
    const std::size_t before = openDescriptors();
    {
        PipeSocket closed;
        EXPECT_EQ(openDescriptors(), before + 2);
        closed.close();
        EXPECT_EQ(openDescriptors(), before);
        closed.close();
    }
    { PipeSocket dropped; }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(SocketsTest, a_pipe_socket_takes_only_a_pipe)
{
    Poco::Net::StreamSocket stream;
    try {
        PipeSocket wrong{static_cast<const Poco::Net::Socket&>(stream)};
        ADD_FAILURE() << "accepted a stream socket";
    } catch (const Poco::InvalidArgumentException& e) {
        EXPECT_EQ(e.message(), "Cannot assign incompatible socket");
    }
    PipeSocket pipe;
    PipeSocket copy{static_cast<const Poco::Net::Socket&>(pipe)};
    EXPECT_EQ(copy.impl(), pipe.impl());
    EXPECT_THROW(copy = stream, Poco::InvalidArgumentException);
    EXPECT_THROW(PipeSocket{stream.impl()}, Poco::InvalidArgumentException);
    PipeSocket adopted{new PipeSocketImpl};
    const char byte = 7;
    EXPECT_EQ(adopted.sendBytes(&byte, 1), 1);
    EXPECT_EQ(adopted.available(), 1);
}

// Programs of this host that reach a server at one of the host's addresses
// other than loopback all come from that address: each user has its share
// there, as on loopback, so one program that would hold the address's whole
// share leaves another program a place. A client of another host (the far
// end of a veth pair) counts by its address, also one that comes from a
// port this host listens on, where the kernel names that listener. The
// server and this process's sockets are made on a thread in a namespace of
// the test's own.
TEST_F(SocketsTest, local_programs_at_a_host_address_have_their_users_shares_and_another_hosts_client_its_address)
{
    if (!nx::testing::exists("/usr/bin/python3")) {
        NX_SKIP_MISSING("python3 is not installed at /usr/bin/python3");
    }
    auto here = nx::testing::Net_namespace::create();
    auto there = nx::testing::Net_namespace::create();
    if (!here || !there) {
        NX_SKIP_MISSING("a network namespace (CAP_SYS_ADMIN and ip)");
    }
    ASSERT_TRUE(nx::testing::join_veth(*here, "10.84.0.1/24", *there, "10.84.0.2/24", "fd00:84::1/64",
                                       "fd00:84::2/64"));
    struct Row {
        const char* host;  // of this host
        const char* other; // the other host's
        const char* any;
    };
    constexpr int nobody = 65534;
    std::thread([&] {
        here->enter_this_thread();
        for (const Row& row : {Row{"10.84.0.1", "10.84.0.2", "0.0.0.0"}, Row{"fd00:84::1", "fd00:84::2", "::"}}) {
            SCOPED_TRACE(row.host);
            ClientConnectionManager::ConnectionLimits limits;
            limits.maxConnectionCountPerAddress = 4;
            limits.maxConnectionCountPerLocalUser = 2;
            ClientConnectionManager::Ptr shares = new ClientConnectionManager(limits);
            shares->notifyServerHasBeenStarted();
            Wexa::Net::ServerSocket server(shares, row.host, 0, 64);
            const Poco::UInt16 port = server.address().port();
            std::vector<Poco::Net::StreamSocket> kept;

            const auto greedy = holding(here->exec_prefix(), row.host, port, 4, nobody);
            ASSERT_TRUE(greedy->wait_for_output("held\n")) << greedy->errors();
            EXPECT_EQ(acceptEach(server, 4, kept),
                      std::vector<std::string>(2, "Socket limit of the local user reached."));
            EXPECT_EQ(shares->connectionCountOfLocalUser(nobody), 2u);
            Poco::Net::StreamSocket mine(SocketAddress(row.host, port));
            EXPECT_EQ(acceptEach(server, 1, kept), std::vector<std::string>()) << "the other program is served";
            EXPECT_EQ(shares->connectionCountOfLocalUser(::getuid()), 1u);

            Poco::Net::ServerSocket listener(SocketAddress(row.any, 0));
            const auto remote = holding(there->exec_prefix(), row.host, port, 5, -1, listener.address().port());
            ASSERT_TRUE(remote->wait_for_output("held\n")) << remote->errors();
            EXPECT_EQ(acceptEach(server, 5, kept),
                      std::vector<std::string>(1, "Socket limit of the address reached."));
            EXPECT_EQ(shares->connectionCountOf(Poco::Net::IPAddress(row.other)), 4u);
            EXPECT_EQ(shares->connectionCountOfLocalUser(::getuid()), 1u) << "not the listener's owner";
            EXPECT_EQ(shares->connectionCount(), 7u);
            greedy->close_stdin();
            remote->close_stdin();
            EXPECT_TRUE(greedy->wait_for_exit());
            EXPECT_TRUE(remote->wait_for_exit());
        }
    }).join();
}

} // namespace
} // namespace sfw_comm_test
