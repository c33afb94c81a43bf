// Event limits and loopback clients told apart by process.

#include "event/event_info.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "event/test/descriptor_holder.h"
#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace ara::rest::event {
namespace {

TEST(EventInfoTest, a_zero_limit_is_the_built_in_ceiling)
{
    EventInfo info;
    info.SetMaxClientSubscriptions(0);
    info.SetMaxTotalSubscriptions(0);
    info.SetMinEventInterval(0);
    EXPECT_EQ(info.GetMaxClientSubscriptions(), 256U);
    EXPECT_EQ(info.GetMaxTotalSubscriptions(), 4096U);
    EXPECT_EQ(info.GetMinEventInterval(), 10U);
    info.SetMaxClientSubscriptions(1000);
    EXPECT_EQ(info.GetMaxClientSubscriptions(), 1000U) << "a limit set is the limit";
    info.SetMaxClientSubscriptions(0);
    for (int n = 0; n < 255; ++n) {
        info.AddClientSubscription("a");
    }
    EXPECT_FALSE(info.IsSubscriptionLimitReached("a"));
    info.AddClientSubscription("a");
    EXPECT_TRUE(info.IsSubscriptionLimitReached("a"));
}

TEST(EventInfoTest, counts_and_limits)
{
    EventInfo info;
    info.SetMaxClientSubscriptions(2);
    info.SetMaxTotalSubscriptions(3);
    info.AddClientSubscription("a");
    EXPECT_FALSE(info.IsSubscriptionLimitReached("a"));
    info.AddClientSubscription("a");
    EXPECT_TRUE(info.IsSubscriptionLimitReached("a"));
    EXPECT_FALSE(info.IsSubscriptionLimitReached("b"));
    info.AddClientSubscription("b");
    EXPECT_TRUE(info.IsSubscriptionLimitReached("b")) << "the total is reached";
    EXPECT_TRUE(info.IsSubscriptionLimitReached("c"));
    // Taking back more than a client holds stops at 0 and keeps the total sound.
    EXPECT_EQ(info.GetClientSubscriptions("a"), 2U);
    EXPECT_EQ(info.GetClientSubscriptions("nobody"), 0U);
    EXPECT_EQ(info.RemoveClientSubscriptions("a", 5), 0U);
    EXPECT_EQ(info.GetClientSubscriptions("a"), 0U);
    EXPECT_EQ(info.GetTotalSubscriptions(), 1U);
    EXPECT_EQ(info.RemoveClientSubscriptions("nobody", 1), 0U);
    EXPECT_EQ(info.GetTotalSubscriptions(), 1U);

    EXPECT_FALSE(info.IsWebsocketConnectionLimitReached("a")) << "no websocket limit";
    info.SetWebsocketConnectionLimit(2);
    info.AddClientWebsocket("a");
    info.AddClientWebsocket("a");
    EXPECT_FALSE(info.IsWebsocketConnectionLimitReached("a"));
    info.AddClientWebsocket("a");
    EXPECT_TRUE(info.IsWebsocketConnectionLimitReached("a"));
    EXPECT_EQ(info.GetTotalNumberOfWebsockets(), 3U);
    EXPECT_EQ(info.GetClientWebsockets("a"), 3U);
    EXPECT_EQ(info.GetClientWebsockets("b"), 0U);
    EXPECT_EQ(info.RemoveClientWebsocket("a"), 2U);
    EXPECT_EQ(info.GetClientWebsockets("a"), 2U);
}

TEST(EventInfoTest, socket_table_lines)
{
    using Words = std::array<std::uint32_t, 4>;
    const struct {
        const char* line;
        bool row;
        bool ipv6;
        Words local_address;
        std::uint16_t local;
        Words remote_address;
        std::uint16_t remote;
        uid_t uid;
        const char* inode;
    } cases[] = {
        {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode", false,
         false, {}, 0, {}, 0, 0, ""},
        {"   3: 0100007F:A1B2 0251A8C0:1F90 01 00000000:00000000 00:00000000 00000000     0        0 123456 1 "
         "0000000000000000 20 4 30 10 -1",
         true, false, {0x0100007F}, 0xA1B2, {0x0251A8C0}, 0x1F90, 0, "123456"},
        {"   0: 00000000000000000000000001000000:C350 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
         "00:00000000 00000000  1000        0 987 1 0000000000000000 20 4 0 10 -1",
         true, true, {0, 0, 0, 0x01000000}, 0xC350, {0, 0, 0xFFFF0000, 0x0100007F}, 0x1F90, 1000, "987"},
        {"   3: 0100007F:A1B2 0100007F:1F9 01 00000000:00000000 00:00000000 00000000 0 0 1", false, false, {}, 0, {},
         0, 0, ""},
        {"   3: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 0 0 12x", false, false, {}, 0,
         {}, 0, 0, ""},
        // A user that is no number, or none a uid can hold.
        {"   3: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 -1 0 1", false, false, {}, 0,
         {}, 0, 0, ""},
        {"   3: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 4294967296 0 1", false, false,
         {}, 0, {}, 0, 0, ""},
        // An address of neither length, or of two lengths in one row.
        {"   3: 100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 0 0 1", false, false, {}, 0, {},
         0, 0, ""},
        {"   3: 0100007F:A1B2 00000000000000000000000001000000:1F90 01 00000000:00000000 00:00000000 00000000 0 0 1",
         false, false, {}, 0, {}, 0, 0, ""},
        {"x3: 0100007F:A1B2 0100007F:1F90 01 a b c d e f", false, false, {}, 0, {}, 0, 0, ""},
        {"", false, false, {}, 0, {}, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const auto row = ParseSocketTableLine(c.line);
        ASSERT_EQ(row.has_value(), c.row) << c.line;
        if (row) {
            EXPECT_EQ(row->ipv6, c.ipv6);
            EXPECT_EQ(row->local_address, c.local_address);
            EXPECT_EQ(row->local_port, c.local);
            EXPECT_EQ(row->remote_address, c.remote_address);
            EXPECT_EQ(row->remote_port, c.remote);
            EXPECT_EQ(row->uid, c.uid);
            EXPECT_EQ(row->inode, c.inode);
        }
    }
    // A NUL byte inside the inode column is no digit.
    const std::string nul("   3: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 0 0 12\0x 1", 87);
    EXPECT_FALSE(ParseSocketTableLine(nul).has_value());
}

TEST(EventInfoTest, loopback_addresses)
{
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(IsLoopbackAddress(address)) << address;
    }
    for (const char* address : {"10.0.0.1", "::2", "1127.0.0.1", "::ffff:10.0.0.1"}) {
        EXPECT_FALSE(IsLoopbackAddress(address)) << address;
    }
}

// A listener on loopback and one connection of this process to it,
// accepted; the sockets close with it.
struct Loopback {
    ~Loopback()
    {
        for (int fd : {accepted, client, listener}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    int listener = -1;
    int client = -1;
    int accepted = -1;
    std::uint16_t server_port = 0;
    std::uint16_t client_port = 0;
};

// Close-on-exec: a child the test starts (the other program below) must not
// hold this process's connection too, or the scan of /proc finds whichever
// of the two comes first. The listener is at `host`, an address of this
// host.
void open_loopback(Loopback& loopback, const char* host = "127.0.0.1")
{
    loopback.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, host, &address.sin_addr), 1);
    ASSERT_EQ(bind(loopback.listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(loopback.listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(loopback.listener, reinterpret_cast<sockaddr*>(&address), &length);
    loopback.server_port = ntohs(address.sin_port);
    loopback.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(loopback.client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in own{};
    length = sizeof own;
    getsockname(loopback.client, reinterpret_cast<sockaddr*>(&own), &length);
    loopback.client_port = ntohs(own.sin_port);
    loopback.accepted = accept4(loopback.listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Another program connected to host:port, which prints the address and port
// it connected from and waits for its input to end; `prefix` runs it (in a
// network namespace).
std::unique_ptr<nx::testing::Child_process> connected_program(std::vector<std::string> prefix,
                                                               const std::string& host, std::uint16_t port)
{
    prefix.insert(prefix.end(), {"/usr/bin/python3", "-c",
                                 "import socket, sys\n"
                                 "s = socket.create_connection(('" + host + "', " + std::to_string(port) + "))\n"
                                 "print(s.getsockname()[0], s.getsockname()[1], flush=True)\n"
                                 "sys.stdin.read()\n"});
    return std::make_unique<nx::testing::Child_process>(prefix);
}

// The port `program` printed it connected from, at `host`; 0 when it did not.
std::uint16_t port_of(nx::testing::Child_process& program, const std::string& host)
{
    const std::string line = program.read_until("\n");
    if (line.rfind(host + " ", 0) != 0) {
        ADD_FAILURE() << line << program.errors();
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoul(line.substr(host.size() + 1)));
}

// This process and `other`, both clients at `host`, are each their process:
// one that takes its whole share of subscriptions leaves the other its own.
void expect_a_share_each(EventInfo& info, const std::string& host, std::uint16_t my_port, std::uint16_t other_port,
                         std::uint16_t server_port, int other)
{
    const std::string me = info.Identify(host, my_port, server_port, host);
    const std::string them = info.Identify(host, other_port, server_port, host);
    EXPECT_EQ(me, "pid:" + std::to_string(getpid()));
    EXPECT_EQ(them, "pid:" + std::to_string(other));
    for (std::uint64_t n = 0; n < EventInfo::kClientSubscriptionCeiling; ++n) {
        info.AddClientSubscription(me);
    }
    EXPECT_TRUE(info.IsSubscriptionLimitReached(me));
    EXPECT_FALSE(info.IsSubscriptionLimitReached(them)) << "the other program has its own share";
}

// A loopback connection of this process: the client's own row names this
// process, with or without a websocket limit; off loopback the address is
// the identity and nothing is read.
TEST(EventInfoTest, a_loopback_client_is_its_process)
{
    Loopback loopback;
    ASSERT_NO_FATAL_FAILURE(open_loopback(loopback));
    const std::uint16_t server_port = loopback.server_port;
    const std::uint16_t client_port = loopback.client_port;

    // The kernel asked for exactly this connection names the socket the
    // table names by the ports alone (without the server's address), as
    // this process's; another server address is another connection.
    struct stat own {};
    ASSERT_EQ(fstat(loopback.client, &own), 0);
    ClientIdentifier identifier;
    struct Row {
        const char* client;
        const char* server;
        bool found;
    };
    for (const Row& row : {Row{"127.0.0.1", "", true}, Row{"127.0.0.1", "127.0.0.1", true},
                           Row{"127.0.0.1", "127.0.0.2", false}, Row{"::ffff:127.0.0.1", "::ffff:127.0.0.1", true}}) {
        SCOPED_TRACE(std::string(row.client) + " to " + row.server);
        const auto found = identifier.Find(row.client, client_port, server_port, row.server);
        ASSERT_EQ(found.has_value(), row.found);
        if (found) {
            EXPECT_EQ(found->inode, own.st_ino);
            EXPECT_EQ(found->peer, (oz::plk::peers::Peer{geteuid(), getpid()}));
        }
    }

    EventInfo info;
    const std::string me = "pid:" + std::to_string(getpid());
    EXPECT_EQ(info.Identify("127.0.0.1", client_port, server_port), me) << "no websocket limit";
    info.ForgetClient("127.0.0.1", client_port, server_port);
    info.SetWebsocketConnectionLimit(1);
    EXPECT_EQ(info.Identify("127.0.0.1", client_port, server_port, "127.0.0.1"), me);
    EXPECT_EQ(info.Identify("10.1.1.1", client_port, server_port), "10.1.1.1");
    EXPECT_EQ(info.Identify("10.1.1.1", client_port, server_port, "127.0.0.1"), "10.1.1.1") << "no socket here";
    // Cached for the connection until the client is forgotten.
    close(std::exchange(loopback.client, -1));
    close(std::exchange(loopback.accepted, -1));
    EXPECT_EQ(info.Identify("127.0.0.1", client_port, server_port, "127.0.0.1"), me);
    info.ForgetClient("127.0.0.1", client_port, server_port, "127.0.0.1");
    // Gone: its connection, never the address every local program shares.
    EXPECT_EQ(info.Identify("127.0.0.1", client_port, server_port, "127.0.0.1"),
              "127.0.0.1 port " + std::to_string(client_port));
}

// With the default limits (no websocket limit), two local programs are two
// clients: one that holds its whole share of subscriptions leaves the
// other its own. A loopback client with no socket of this host (gone
// already) is its connection, with a websocket limit too.
TEST(EventInfoTest, local_programs_each_have_their_own_share)
{
    if (!nx::testing::exists("/usr/bin/python3")) {
        NX_SKIP_MISSING("python3 is not installed at /usr/bin/python3");
    }
    Loopback loopback;
    ASSERT_NO_FATAL_FAILURE(open_loopback(loopback));
    const std::uint16_t server_port = loopback.server_port;
    const std::uint16_t my_port = loopback.client_port;
    const auto other = connected_program({}, "127.0.0.1", server_port);
    const std::uint16_t other_port = port_of(*other, "127.0.0.1");
    ASSERT_NE(other_port, 0);

    EventInfo info;
    expect_a_share_each(info, "127.0.0.1", my_port, other_port, server_port, other->pid());

    // No socket of this connection (none connects from the server's own
    // port): the connection, with a websocket limit or without.
    const std::uint16_t nobody = server_port;
    const std::string connection = "127.0.0.1 port " + std::to_string(nobody);
    EXPECT_EQ(info.Identify("127.0.0.1", nobody, server_port, "127.0.0.1"), connection);
    info.ForgetClient("127.0.0.1", nobody, server_port, "127.0.0.1");
    info.SetWebsocketConnectionLimit(1);
    EXPECT_EQ(info.Identify("127.0.0.1", nobody, server_port, "127.0.0.1"), connection);
    other->close_stdin();
    EXPECT_TRUE(other->wait_for_exit());
}

// Beside a process that holds 6,000 descriptors (more than one lookup
// reads), two local programs started after it, with a websocket limit set:
// neither is the address every local program shares, and one that takes its
// whole share of subscriptions leaves the other its own. A lookup that
// reached a program names its process; one that ran out of links before
// says so (not looked at yet), and the program is then its connection.
TEST(EventInfoBesideABusyProcess, a_process_holding_thousands_of_descriptors_leaves_later_programs_their_shares)
{
    if (!nx::testing::exists("/usr/bin/python3")) {
        NX_SKIP_MISSING("python3 is not installed at /usr/bin/python3");
    }
    const auto holder = test::hold_descriptors(6000);
    ASSERT_EQ(test::holding(*holder), "holding 6000\n") << holder->errors();
    Loopback loopback;
    ASSERT_NO_FATAL_FAILURE(open_loopback(loopback));
    const std::uint16_t server_port = loopback.server_port;
    const std::unique_ptr<nx::testing::Child_process> programs[] = {
        connected_program({}, "127.0.0.1", server_port), connected_program({}, "127.0.0.1", server_port)};
    std::vector<std::string> identities;
    EventInfo info;
    info.SetWebsocketConnectionLimit(4);
    ClientIdentifier identifier;
    for (const auto& program : programs) {
        const std::uint16_t port = port_of(*program, "127.0.0.1");
        ASSERT_NE(port, 0);
        const auto found = identifier.Find("127.0.0.1", port, server_port, "127.0.0.1");
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->peer.pid == program->pid() ||
                    (found->peer.pid == 0 && found->lookup == oz::plk::peers::Lookup::gave_up))
            << "pid " << found->peer.pid << ", lookup " << static_cast<int>(found->lookup);
        identities.push_back(info.Identify("127.0.0.1", port, server_port, "127.0.0.1"));
        EXPECT_NE(identities.back(), "127.0.0.1");
    }
    EXPECT_NE(identities[0], identities[1]);
    for (std::uint64_t n = 0; n < EventInfo::kClientSubscriptionCeiling; ++n) {
        info.AddClientSubscription(identities[0]);
    }
    EXPECT_TRUE(info.IsSubscriptionLimitReached(identities[0]));
    EXPECT_FALSE(info.IsSubscriptionLimitReached(identities[1])) << "the other program has its own share";
    for (const auto& program : programs) {
        program->close_stdin();
        EXPECT_TRUE(program->wait_for_exit());
    }
    holder->close_stdin();
    EXPECT_TRUE(holder->wait_for_exit());
}

// A client whose own process holds more descriptors than one lookup reads:
// it is passed over unread (where the kernel counts a process's
// descriptors) or the links run out in it, and either way the lookup gives
// up. With websockets limited the client is then its connection, never its
// user (that is for a process the server may not read), and that is not
// kept: once its process holds few descriptors, it is named.
TEST(EventInfoBesideABusyProcess, a_client_in_a_process_the_lookup_left_unread_is_its_connection_until_read)
{
    if (!nx::testing::exists("/usr/bin/python3")) {
        NX_SKIP_MISSING("python3 is not installed at /usr/bin/python3");
    }
    Loopback loopback;
    ASSERT_NO_FATAL_FAILURE(open_loopback(loopback));
    const std::uint16_t server_port = loopback.server_port;
    const auto client = test::hold_descriptors(6000, server_port);
    const std::string said = test::holding(*client);
    const std::string prefix = "holding 6000 port ";
    ASSERT_EQ(said.rfind(prefix, 0), 0U) << said << client->errors();
    const auto port = static_cast<std::uint16_t>(std::stoul(said.substr(prefix.size())));

    ClientIdentifier identifier;
    const auto found = identifier.Find("127.0.0.1", port, server_port, "127.0.0.1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->lookup, oz::plk::peers::Lookup::gave_up) << "pid " << found->peer.pid;
    EXPECT_EQ(found->peer, (oz::plk::peers::Peer{geteuid(), 0}));

    EventInfo info;
    info.SetWebsocketConnectionLimit(1);
    const std::string connection = "127.0.0.1 port " + std::to_string(port);
    EXPECT_EQ(info.Identify("127.0.0.1", port, server_port, "127.0.0.1"), connection);
    ASSERT_TRUE(client->write("drop\n"));
    ASSERT_TRUE(client->wait_for_output("dropped\n")) << client->output() << client->errors();
    EXPECT_EQ(info.Identify("127.0.0.1", port, server_port, "127.0.0.1"), "pid:" + std::to_string(client->pid()))
        << "what a lookup that gave up said was kept";
    client->close_stdin();
    EXPECT_TRUE(client->wait_for_exit());
}

// Two programs of a user whose processes the server may not read (root's,
// the server having given up root for a free user, in a fresh process of
// its own): the kernel still names their sockets' owner, so while
// websockets are limited they share that user's share, not the address
// that every local program would share; without a limit each is its
// connection.
TEST(EventInfoTest, programs_of_a_user_the_server_may_not_read_share_their_users_share)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root (the programs run as root, the lookup as another user)");
    }
    if (!nx::testing::exists("/usr/bin/python3")) {
        NX_SKIP_MISSING("python3 is not installed at /usr/bin/python3");
    }
    const std::string problem = nx::testing::run_in_fresh_process([]() -> std::string {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return "no listener";
        }
        const std::uint16_t server_port = ntohs(address.sin_port);
        const std::unique_ptr<nx::testing::Child_process> programs[] = {
            connected_program({}, "127.0.0.1", server_port), connected_program({}, "127.0.0.1", server_port)};
        std::vector<std::uint16_t> ports;
        for (const auto& program : programs) {
            const std::string line = program->read_until("\n");
            if (line.rfind("127.0.0.1 ", 0) != 0) {
                return "no connection: " + line + program->errors();
            }
            ports.push_back(static_cast<std::uint16_t>(std::stoul(line.substr(10))));
        }
        const uid_t user = nx::testing::free_user_ids(1).at(0).uid;
        // The saved user stays root, to take it back before this process
        // ends (its leak check stops its threads).
        if (setresgid(user, user, 0) != 0 || setresuid(user, user, 0) != 0) {
            return "could not become user " + std::to_string(user);
        }
        std::string found;
        {
            EventInfo info;
            for (const std::uint16_t port : ports) {
                found += info.Identify("127.0.0.1", port, server_port, "127.0.0.1") + ";";
                info.ForgetClient("127.0.0.1", port, server_port, "127.0.0.1");
            }
            info.SetWebsocketConnectionLimit(1);
            for (const std::uint16_t port : ports) {
                found += info.Identify("127.0.0.1", port, server_port, "127.0.0.1") + ";";
            }
        }
        if (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0) {
            return "could not become root again";
        }
        prctl(PR_SET_DUMPABLE, 1);
        for (const auto& program : programs) {
            program->close_stdin();
            program->wait_for_exit();
        }
        close(listener);
        const std::string expected = "127.0.0.1 port " + std::to_string(ports[0]) + ";127.0.0.1 port " +
                                     std::to_string(ports[1]) + ";uid:0;uid:0;";
        return found == expected ? "" : "identities " + found + ", expected " + expected;
    });
    EXPECT_EQ(problem, "");
}

// Programs of this host that reach the server at one of its own addresses
// other than loopback connect from that address too: each is its process,
// as over loopback, with its own share; a client of another host is its
// address. In a network namespace of the test's own, with an address on its
// loopback link, where this process's sockets are made and the kernel is
// asked on a thread of its own.
TEST(EventInfoTest, local_programs_over_a_host_address_each_have_their_own_share)
{
    if (!nx::testing::exists("/usr/bin/python3")) {
        NX_SKIP_MISSING("python3 is not installed at /usr/bin/python3");
    }
    auto space = nx::testing::Net_namespace::create();
    if (!space) {
        NX_SKIP_MISSING("a network namespace (CAP_SYS_ADMIN and ip)");
    }
    constexpr const char* kHost = "10.83.0.1";
    ASSERT_TRUE(space->ip({"addr", "add", std::string(kHost) + "/24", "dev", "lo"}));
    std::thread([&] {
        space->enter_this_thread();
        Loopback host;
        ASSERT_NO_FATAL_FAILURE(open_loopback(host, kHost));
        const std::uint16_t server_port = host.server_port;
        const auto other = connected_program(space->exec_prefix(), kHost, server_port);
        const std::uint16_t other_port = port_of(*other, kHost);
        ASSERT_NE(other_port, 0);

        EventInfo info;
        expect_a_share_each(info, kHost, host.client_port, other_port, server_port, other->pid());
        EXPECT_EQ(info.Identify("10.83.0.2", other_port, server_port, kHost), "10.83.0.2") << "another host";
        // Another host's client on the same ports as the other program's
        // socket, also written with a zone, is never taken for it by the
        // table (this thread's, of the namespace) either.
        ClientIdentifier identifier("/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6");
        EXPECT_TRUE(identifier.Find(kHost, other_port, server_port, kHost));
        EXPECT_FALSE(identifier.Find("10.83.0.2%lo", other_port, server_port, kHost));
        EXPECT_FALSE(identifier.Find("10.83.0.2", other_port, server_port, kHost));
        other->close_stdin();
        EXPECT_TRUE(other->wait_for_exit());
    }).join();
}

} // namespace
} // namespace ara::rest::event
