/*
 * Tests the TLS component in three settings: with a fake plug-in whose answers can be set, with
 * the channel manager library and a pre-shared key, and with a Channel_impl alone. Tls_fixture
 * builds the layers in order, from the TLS component over the socket layer to sockets and
 * connections, and takes them down in reverse. Work on sockets and connections goes through
 * m_loop.run, while the test thread waits on a Recorder for the calls a user would get. The number
 * in a Control is the size of the next piece the user wants, which explains most of the expected
 * byte lists.
 */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <gtest/gtest.h>

#include "../net/connection_impl_tls.h"
#include "../net/protocol_description.h"
#include "../net/stream_connection_impl.h"
#include "channel_impl.h"
#include "oz/com/service/testing/test_support.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/tls/component.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/token/standin.h"

namespace oz::com::service::tls {
namespace {

using namespace oz::com::service::testing;
using net::Connection;
using net::Endpoint;
using net::Result;
using Control = Connection::Control;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* plugin_path = FAKE_TLS_PLUGIN;

// What the stand-in plug-in recorded of its last channel request.
struct Request {
    // The plug-in fills this struct through a raw pointer, so the order and types of the fields
    // must match its own declaration. This one is 1 for create_client and 0 for create_server.
    int is_client;
    std::size_t address_length;
    // An IPv4 address takes the first 4 bytes, so its last octet is at index 3; an IPv6 address
    // takes all 16.
    std::uint8_t server_ip[16];
    // In host byte order: the tests compare it directly with 30501.
    std::uint16_t server_port;
    std::uint8_t client_ip[16];
    int datagram;
};

// Opens the library that the component also loads. The loader keeps one instance per library, so
// settings made here reach the component's channels and the counters read here are the
// component's.
class Plugin_control {
public:
    // RTLD_NOW resolves the library's functions at once, so an undefined one shows here and not in
    // the middle of a test.
    Plugin_control() : m_handle(::dlopen(plugin_path, RTLD_NOW))
    {
        if (m_handle == nullptr) {
            // ADD_FAILURE only records the error and returns; the abort keeps the lookups below
            // from running with a null handle.
            ADD_FAILURE() << ::dlerror();
            std::abort();
        }
        // dlsym returns an untyped pointer, so nothing checks these signatures against the
        // plug-in: a change there must be repeated here by hand.
        set = reinterpret_cast<void (*)(int, int, std::size_t)>(::dlsym(m_handle, "fake_tls_set"));
        last = reinterpret_cast<int (*)(Request*)>(::dlsym(m_handle, "fake_tls_last"));
        live_channels = reinterpret_cast<int (*)()>(::dlsym(m_handle, "fake_tls_live_channels"));
        timeout_checks = reinterpret_cast<int (*)()>(::dlsym(m_handle, "fake_tls_timeout_checks"));
    }
    ~Plugin_control() { ::dlclose(m_handle); }
    // A copy would close the same handle a second time.
    Plugin_control(const Plugin_control&) = delete;
    Plugin_control& operator=(const Plugin_control&) = delete;

    // Sets the answer to later channel requests: the policy number, whether a channel comes with
    // it, and the size in which plaintext is handed out. Call it before the connections it is
    // meant for are made.
    void (*set)(int policy, int give_channel, std::size_t chunk) = nullptr;
    // Copies out the last request and returns a number that rises by one with each request, so an
    // unchanged number proves that the plug-in was not asked.
    int (*last)(Request*) = nullptr;
    // Channels made and not yet destructed.
    int (*live_channels)() = nullptr;
    // Only grows while the library stays loaded, so tests compare it with an earlier reading and
    // not with zero.
    int (*timeout_checks)() = nullptr;

private:
    void* m_handle;
};

// The protocol is the IP protocol number, 6 for TCP and 17 for UDP. Port 0 on a local endpoint
// lets the system choose a free port.
Endpoint endpoint(std::uint8_t protocol, const std::string& address, std::uint16_t port)
{
    return Endpoint(protocol, address, port, 0);
}

class Tls_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log = std::make_shared<Log_record>();
        // The logger writes into m_log, where the tests look for lines and terminations.
        m_logger = logging::create_logger_adapter_nx_com(m_log, logging::Context{0x600});
        m_buffers = std::make_shared<oz::com::Payload_buffer_manager>();
        // Policy 1 with a channel, which is TLS mandatory. The settings live in the library and
        // not in the fixture, so each test starts by putting them back.
        m_plugin.set(1, 1, 0);
        // Taken as a baseline, because the counter belongs to the whole library.
        m_channels_before = m_plugin.live_channels();
    }
    void TearDown() override
    {
        // Connections and sockets are used on the loop's thread, so they are released there too;
        // connections go first because they run over the sockets.
        m_loop.run([this] {
            m_connections.clear();
            m_sockets.clear();
        });
        // Handlers still queued may hold references to connections. They have to run out before
        // the layers below go and before the channels are counted.
        m_loop.drain();
        // The reverse of the order in with_tls: the factory came from the socket layer, which was
        // given the TLS component.
        m_factory.reset();
        m_net.reset();
        m_tls.reset();
        // Every channel the plug-in made went back through its destruct.
        EXPECT_EQ(m_plugin.live_channels(), m_channels_before);
    }

    std::shared_ptr<Component> load(const std::string& manifest = "manifest.json",
                                    const std::string& path = plugin_path)
    {
        // Only creates the component and leaves m_tls alone; with_tls keeps it and puts the socket
        // layer on top. A plug-in that cannot be loaded still gives a component, one that refuses
        // connections.
        return create_component(m_buffers, m_logger, manifest, path);
    }

    // The socket layer with the plug-in's TLS component.
    void with_tls()
    {
        // Must run before socket(), which needs m_factory.
        m_tls = load();
        m_net = net::create_component(m_loop.io(), m_tls, m_buffers, m_logger);
        m_factory = m_net->get_socket_factory();
    }

    std::shared_ptr<net::Socket> socket(const Endpoint& local)
    {
        return m_loop.run([&] {
            auto made = m_factory->create_socket_impl(local);
            // Kept until TearDown, so a test may pass the result straight on to connect without
            // holding it.
            m_sockets.push_back(made);
            return made;
        });
    }
    Result::Code listen(const std::shared_ptr<net::Socket>& socket, const std::shared_ptr<Recorder>& recorder)
    {
        return m_loop.run([&] {
            // Runs on the loop for each accepted connection. The connection is kept alive in
            // m_connections, and the handler returned here gets its later calls, so connections
            // accepted by one listener share one recorder.
            return socket->accept([this, recorder](net::Raii_wrapper<Connection>&& connection) {
                m_connections.push_back(connection.shared());
                return recorder->handler();
            });
        });
    }
    std::shared_ptr<Connection> connect(const std::shared_ptr<net::Socket>& socket, const Endpoint& remote,
                                        const std::shared_ptr<Recorder>& recorder)
    {
        return m_loop.run([&] {
            // Returns before the connection is up; the outcome arrives later as the recorder's
            // first call, connected or closed.
            auto connection = socket->connect(remote, recorder->handler()).shared();
            // A null connection is handed back to the test but not stored, so entries in
            // m_connections can be used without a check.
            if (connection) {
                m_connections.push_back(connection);
            }
            return connection;
        });
    }
    Endpoint local_endpoint(const std::shared_ptr<net::Socket>& socket)
    {
        // Sockets are bound to port 0, so the port to connect to is known only by asking the
        // socket.
        return m_loop.run([&] { return socket->local_endpoint(); });
    }
    // A TLS connection over UDP to a socket of this loop, both handshakes
    // done. The server hands on a datagram's plaintext in pieces of at most
    // four bytes, so that the user sees where the datagram ends.
    void open_udp_pair(std::shared_ptr<Recorder>& server, std::shared_ptr<Connection>& connection)
    {
        auto server_socket = socket(endpoint(17, "127.0.0.1", 0));
        // The first answer belongs to connected and asks for 4 bytes; the second argument answers
        // the calls after the listed ones in the same way.
        server = Recorder::answering({{4, Control::proceed}}, {4, Control::proceed});
        ASSERT_EQ(listen(server_socket, server), Result::success);
        auto client = Recorder::answering({}, {1000, Control::proceed});
        auto client_socket = socket(endpoint(17, "127.0.0.1", 0));
        connection = connect(client_socket, local_endpoint(server_socket), client);
        ASSERT_NE(connection, nullptr);
        // The first call is connected, so after both waits each recorder stands at exactly one
        // call. Callers count on from there.
        ASSERT_TRUE(client->wait_for_calls(1));
        ASSERT_TRUE(server->wait_for_calls(1));
        // The datagram transport's endpoints show through.
        m_loop.run([&] {
            EXPECT_EQ(connection->local_endpoint(), client_socket->local_endpoint());
            EXPECT_EQ(connection->remote_endpoint(), server_socket->local_endpoint());
        });
    }

    // Declared first and so destroyed last, after the members that were made on it.
    Io_thread m_loop;
    std::shared_ptr<Log_record> m_log;
    std::shared_ptr<logging::Logger> m_logger;
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers;
    // Declared before m_tls, so the library stays open until the component is gone and its
    // counters can still be read in TearDown.
    Plugin_control m_plugin;
    int m_channels_before = 0;
    std::shared_ptr<Component> m_tls;
    std::unique_ptr<net::Component> m_net;
    std::shared_ptr<net::Socket_factory> m_factory;
    std::vector<std::shared_ptr<net::Socket>> m_sockets;
    // In the order they were made. connect stores the client's side before the loop can go on to
    // accept, so with one pair index 0 is the client and index 1 the server.
    std::vector<std::shared_ptr<Connection>> m_connections;
};

// ---------------------------------------------------------------------------
// Loading the plug-in.

struct Load_case {
    const char* name;
    std::string manifest;
    std::string path;
    // Only the start of the line, because the loader's own message behind it differs between
    // systems.
    std::string expected_line;
};

class Tls_loading : public Tls_fixture, public ::testing::WithParamInterface<Load_case> {};

TEST_P(Tls_loading, a_plug_in_that_cannot_serve_ends_the_process)
{
    // Loading fails at a different step in each case, but the outcome is the same: one log line,
    // one termination and a component that refuses.
    const auto& param = GetParam();
    auto component = load(param.manifest, param.path);
    ASSERT_NE(component, nullptr);
    // The termination is only counted by the log record, which is why the test can go on and look
    // at the component.
    EXPECT_EQ(m_log->terminations(), 1);
    const auto lines = m_log->lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(lines[0].rfind(param.expected_line, 0), 0u) << lines[0];

    // Should the process live on, every connection is refused.
    Policy policy = Policy::no_tls;
    component->create_client(endpoint(6, "127.0.0.1", 1), endpoint(6, "127.0.0.1", 0), policy);
    // The policy starts as no_tls, which would allow a plain connection, so none can only have
    // been written by the call.
    EXPECT_EQ(policy, Policy::none);
}

// Ordered by how far loading gets: the first four fail on opening the file, the next on finding
// the entry function, the last on creating the component, which the manifest name brings about.
INSTANTIATE_TEST_SUITE_P(
    Libraries, Tls_loading,
    ::testing::Values(Load_case{"missing", "m.json", "/nonexistent/libtlschan.so",
                                "Dll_proxy unable to open specified file. (No such file or directory, Path: "
                                "/nonexistent/libtlschan.so)"},
                      Load_case{"relative", "m.json", "libtlschan.so",
                                "Dll_proxy unable to open specified file. (not an absolute path, Path: libtlschan.so)"},
                      Load_case{"directory", "m.json", "/",
                                "Dll_proxy unable to open specified file. (not a regular file, Path: /)"},
                      // Our own, read-only and no shared object: the loader itself refuses it.
                      Load_case{"not_a_library", "m.json", "/proc/self/status",
                                "Dll_proxy unable to open specified file. (/proc/self/status"},
                      Load_case{"without_entry", "m.json", LIBRARY_WITHOUT_ENTRY,
                                "Dll_proxy unable to load create_component function. ("},
                      Load_case{"no_component", "no-component", plugin_path,
                                "Tls_manager dll loaded but could not create a tls_manager from it."}),
    [](const ::testing::TestParamInfo<Load_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Channel requests.

struct Policy_case {
    // The plug-in's number: 1, 2 and 3 have a meaning, and others such as 0 and 9 must come out as
    // none.
    int plugin_policy;
    bool gives_channel;
    Policy expected;
};

class Tls_policies : public Tls_fixture, public ::testing::WithParamInterface<Policy_case> {};

TEST_P(Tls_policies, the_plug_ins_answer_becomes_the_policy)
{
    const auto& param = GetParam();
    // Set before the request below, since the plug-in answers with what is set at that time.
    m_plugin.set(param.plugin_policy, param.gives_channel ? 1 : 0, 0);
    auto component = load();
    Policy policy = Policy::no_tls;
    auto client = component->create_client(endpoint(6, "192.168.1.10", 30501), endpoint(6, "192.168.1.20", 0), policy);
    // A client object comes back in every case, even without a channel, so callers must go by the
    // policy and not by null.
    EXPECT_NE(client, nullptr);
    EXPECT_EQ(policy, param.expected);
}

// The pairs with and without a channel matter: 1 without a channel turns into none, because
// mandatory TLS cannot be kept without one, while 3 stays no_tls, because a plain connection needs
// no channel.
INSTANTIATE_TEST_SUITE_P(Answers, Tls_policies,
                         ::testing::Values(Policy_case{1, true, Policy::tls_mandatory},
                                           Policy_case{2, true, Policy::optional}, Policy_case{3, true, Policy::no_tls},
                                           Policy_case{0, true, Policy::none}, Policy_case{9, true, Policy::none},
                                           Policy_case{3, false, Policy::no_tls}, Policy_case{1, false, Policy::none},
                                           Policy_case{0, false, Policy::none}),
                         [](const ::testing::TestParamInfo<Policy_case>& info) {
                             // Both values go into the name, since 0, 1 and 3 appear twice and
                             // test names must be unique.
                             return "policy_" + std::to_string(info.param.plugin_policy) +
                                 (info.param.gives_channel ? "_with_channel" : "_without_channel");
                         });

TEST_F(Tls_fixture, requests_carry_addresses_port_and_datagram_flag)
{
    auto component = load();
    Policy policy = Policy::no_tls;
    // The server's endpoint comes first here and in create_server, whichever side is local.
    component->create_client(endpoint(6, "192.168.1.10", 30501), endpoint(6, "192.168.1.20", 0), policy);
    Request request{};
    // Later checks are relative to this number, as earlier tests may have made requests in the
    // same library.
    const int first = m_plugin.last(&request);
    EXPECT_EQ(request.is_client, 1);
    EXPECT_EQ(request.address_length, 4u);
    EXPECT_EQ(request.server_ip[3], 10);
    EXPECT_EQ(request.client_ip[3], 20);
    EXPECT_EQ(request.server_port, 30501);
    // Follows from the protocol: 6 gives 0, and 17 below gives 1.
    EXPECT_EQ(request.datagram, 0);
    EXPECT_TRUE(
        m_log->contains("Create TLS client. (Client: tcp://192.168.1.20%0#0 , Server: tcp://192.168.1.10%0#30501)"));

    component->create_server(endpoint(17, "fd00::1", 30490), endpoint(17, "fd00::2", 40000), policy);
    // Exactly one more request than before, so the fields below belong to the create_server call.
    EXPECT_EQ(m_plugin.last(&request), first + 1);
    EXPECT_EQ(request.is_client, 0);
    EXPECT_EQ(request.address_length, 16u);
    EXPECT_EQ(request.server_ip[15], 1);
    EXPECT_EQ(request.client_ip[15], 2);
    EXPECT_EQ(request.server_port, 30490);
    EXPECT_EQ(request.datagram, 1);
    EXPECT_TRUE(m_log->contains("Create TLS server. (Client: udp://fd00::2%0#40000 , Server: udp://fd00::1%0#30490)"));

    // Addresses of two families cannot be described to the plug-in.
    component->create_client(endpoint(6, "fd00::1", 1), endpoint(6, "10.0.0.1", 0), policy);
    EXPECT_EQ(policy, Policy::none);
    // Still the number of the server request: the mixed pair was refused before the plug-in was
    // asked.
    EXPECT_EQ(m_plugin.last(&request), first + 1);
}

// ---------------------------------------------------------------------------
// Connections over the plug-in.

TEST_F(Tls_fixture, tcp_connections_talk_through_the_channel)
{
    m_plugin.set(1, 1, 4); // plaintext comes out in pieces of 4 bytes
    with_tls();
    auto listener = socket(endpoint(6, "127.0.0.1", 0));
    // The answer to connected asks for 10 bytes and the answer to the first piece for 2. The 12
    // bytes sent leave the plug-in as 4, 4 and 4 and must still reach the user as 10 and 2.
    auto server = Recorder::answering({{10, Control::proceed}, {2, Control::proceed}}, {1000, Control::proceed});
    ASSERT_EQ(listen(listener, server), Result::success);
    auto client = Recorder::answering({{3, Control::proceed}}, {1000, Control::proceed});
    auto connection = connect(socket(endpoint(6, "127.0.0.1", 0)), local_endpoint(listener), client);
    ASSERT_NE(connection, nullptr);
    // Checks that the TLS layer sits on the TCP stream connection; without it the data below could
    // pass in plaintext and the test would not notice.
    EXPECT_NE(dynamic_cast<net::Connection_impl_tls<net::stream::Connection_impl<net::tcp::Protocol_description>>*>(
                  connection.get()),
              nullptr);

    // connected only once the session is up.
    ASSERT_TRUE(client->wait_for_calls(1));
    ASSERT_TRUE(server->wait_for_calls(1));
    EXPECT_EQ(client->seen().front(), Result::connected);

    const Bytes message = pattern(12, 1);
    m_loop.run([&] { connection->transmit(view_of(message)); });
    // Three calls: connected and the two pieces.
    ASSERT_TRUE(server->wait_for_calls(3));
    EXPECT_EQ(
        server->received(),
        (std::vector<Bytes>{Bytes(message.begin(), message.begin() + 10), Bytes(message.begin() + 10, message.end())}));

    // Index 1 is the accepted side, stored after the client's own connection. Its 3 bytes are just
    // what the client asked for on connected.
    m_loop.run([&] { m_connections.at(1)->transmit(view_of({7, 8, 9})); });
    ASSERT_TRUE(client->wait_for_calls(2));
    EXPECT_EQ(client->received(), (std::vector<Bytes>{{7, 8, 9}}));
    // The transport's endpoints and identity show through.
    m_loop.run([&] {
        EXPECT_EQ(connection->remote_endpoint(), listener->local_endpoint());
        EXPECT_EQ(connection->remote_identity().kind, oz::com::Identity::Kind::tcp_ip);
    });

    // Closing sends the close alert: both users hear closed, once.
    m_loop.run([&] { connection->close(); });
    // The client's calls are connected, one piece and closed; the server has one more because it
    // got two pieces.
    ASSERT_TRUE(client->wait_for_calls(3));
    ASSERT_TRUE(server->wait_for_calls(4));
    // Lets anything still queued run first, so that a second closed would show in the counts
    // below.
    m_loop.drain();
    EXPECT_EQ(client->seen().back(), Result::closed);
    EXPECT_EQ(server->seen().back(), Result::closed);
    EXPECT_EQ(client->seen().size(), 3u);
    EXPECT_EQ(server->seen().size(), 4u);
}

TEST_F(Tls_fixture, udp_connections_use_datagram_channels)
{
    with_tls();
    // A datagram's plaintext is handed on as a plain datagram connection hands
    // on a datagram: in pieces of at most the size asked for, the last one
    // shorter, so that the user sees where the datagram ends.
    std::shared_ptr<Recorder> server;
    std::shared_ptr<Connection> connection;
    // An ASSERT inside the helper leaves only the helper. Without this check the test would go on
    // with a null connection.
    ASSERT_NO_FATAL_FAILURE(open_udp_pair(server, connection));
    Request request{};
    m_plugin.last(&request);
    EXPECT_EQ(request.datagram, 1);

    m_loop.run([&] { connection->transmit(view_of({1, 2, 3, 4, 5, 6})); });
    ASSERT_TRUE(server->wait_for_calls(3));
    // The second piece has 2 bytes although 4 were asked for: on a datagram the rest is not held
    // back until more arrives.
    EXPECT_EQ(server->received(), (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6}}));
}

// The pieces of one transmission go into the channel as one plaintext: the
// peer reads one datagram (cut in 4-byte pieces, the last one shorter), never
// a datagram per piece; a plain transmission behind them stays a datagram of
// its own.
struct Pieces_case {
    const char* name;
    std::vector<Bytes> pieces;
    // Without the closing {9}, which the test adds itself.
    std::vector<Bytes> received;
    // Found by GoogleTest when it prints a parameter, so that failures show the case's name and
    // not its bytes.
    friend void PrintTo(const Pieces_case& test_case, std::ostream* out) { *out << test_case.name; }
};

class Tls_pieces : public Tls_fixture, public ::testing::WithParamInterface<Pieces_case> {};

TEST_P(Tls_pieces, the_pieces_of_one_transmission_leave_as_one_datagram)
{
    with_tls();
    std::shared_ptr<Recorder> server;
    std::shared_ptr<Connection> connection;
    ASSERT_NO_FATAL_FAILURE(open_udp_pair(server, connection));

    std::vector<nx::com::runtime::Payload_view> views;
    for (const auto& piece : GetParam().pieces) {
        views.push_back(view_of(piece));
    }
    // Both transmissions happen in one run on the loop, so nothing can come between them. The {9}
    // marks the end: had the pieces before it left as separate datagrams, other cuts would stand
    // in front of it.
    m_loop.run([&] {
        connection->transmit_pieces(views);
        connection->transmit(view_of({9}));
    });
    auto expected = GetParam().received;
    expected.push_back({9});
    // The added 1 is the connected call.
    ASSERT_TRUE(server->wait_for_calls(1 + expected.size()));
    EXPECT_EQ(server->received(), expected);
}

// In header_and_payload, 3 and 3 bytes joined into one datagram are cut as 4 and 2; sent apart
// they would arrive as 3 and 3. For none, the {9} must be the first thing received, so an empty
// list sends nothing the peer can see.
INSTANTIATE_TEST_SUITE_P(
    Lists, Tls_pieces,
    ::testing::Values(Pieces_case{"one", {{1, 2, 3, 4, 5}}, {{1, 2, 3, 4}, {5}}},
                      Pieces_case{"header_and_payload", {{1, 2, 3}, {4, 5, 6}}, {{1, 2, 3, 4}, {5, 6}}},
                      Pieces_case{"with_an_empty_piece", {{1}, {}, {2, 3, 4, 5, 6, 7}}, {{1, 2, 3, 4}, {5, 6, 7}}},
                      Pieces_case{"none", {}, {}}),
    [](const ::testing::TestParamInfo<Pieces_case>& info) { return info.param.name; });

TEST_F(Tls_fixture, a_datagram_handshake_is_asked_for_resends_only_until_it_is_over)
{
    with_tls();
    // The counter cannot be waited on, so it is polled every 10 ms. The 10 seconds only bound a
    // failing run; a passing one returns as soon as the count is reached.
    const auto checks_reach = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_plugin.timeout_checks() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_plugin.timeout_checks() >= count;
    };
    // A peer that never answers: only the periodic check can have the
    // client's first flight sent again.
    auto silent = socket(endpoint(17, "127.0.0.1", 0));
    auto waiting = Recorder::answering({}, {1000, Control::proceed});
    auto unanswered = connect(socket(endpoint(17, "127.0.0.1", 0)), local_endpoint(silent), waiting);
    ASSERT_NE(unanswered, nullptr);
    // Counted from the present value. Three more checks show that the check repeats and is not
    // made just once.
    EXPECT_TRUE(checks_reach(m_plugin.timeout_checks() + 3));
    // Also ends the checks for this connection, which would otherwise keep the count rising in the
    // second half of the test.
    m_loop.run([&] { unanswered->close(); });
    ASSERT_TRUE(waiting->wait_for_calls(1));

    // A handshake that completes, on both sides, is asked no more.
    auto server_socket = socket(endpoint(17, "127.0.0.1", 0));
    auto server = Recorder::answering({{4, Control::proceed}}, {4, Control::proceed});
    ASSERT_EQ(listen(server_socket, server), Result::success);
    auto client = Recorder::answering({}, {1000, Control::proceed});
    ASSERT_NE(connect(socket(endpoint(17, "127.0.0.1", 0)), local_endpoint(server_socket), client), nullptr);
    ASSERT_TRUE(client->wait_for_calls(1));
    ASSERT_TRUE(server->wait_for_calls(1));
    m_loop.drain();
    // Read only after both sides are connected and the loop is drained, so that no check from the
    // handshake is still to come.
    const int settled = m_plugin.timeout_checks();
    // Long enough for a check that went on repeating to show up as a higher count.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(m_plugin.timeout_checks(), settled);
}

TEST_F(Tls_fixture, no_tls_gives_plain_connections_and_drops_the_channel)
{
    // Policy 3 together with a channel: the plug-in offers one that the connection must not use.
    m_plugin.set(3, 1, 0);
    with_tls();
    auto listener = socket(endpoint(6, "127.0.0.1", 0));
    auto server = Recorder::answering({{2, Control::proceed}});
    ASSERT_EQ(listen(listener, server), Result::success);
    auto client = Recorder::answering({{1000, Control::proceed}});
    auto connection = connect(socket(endpoint(6, "127.0.0.1", 0)), local_endpoint(listener), client);
    ASSERT_TRUE(client->wait_for_calls(1));
    EXPECT_NE(dynamic_cast<net::stream::Connection_impl<net::tcp::Protocol_description>*>(connection.get()), nullptr);
    m_loop.run([&] { connection->transmit(view_of({5, 6})); });
    ASSERT_TRUE(server->wait_for_calls(2));
    EXPECT_EQ(server->received(), (std::vector<Bytes>{{5, 6}}));
    // Looked at while both connections are still open, so the unused channels are given back at
    // once and not only when the connections end.
    EXPECT_EQ(m_plugin.live_channels(), m_channels_before);
}

// A TCP peer that accepts but never answers: the handshake never ends.
class Silent_server {
public:
    // The acceptor listens from here on, so the system completes a client's connect before accept
    // is called. The io_context is never run; the calls below block the test thread instead.
    Silent_server() : m_acceptor(m_io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), m_peer(m_io) {}
    Endpoint endpoint() const { return Endpoint(m_acceptor.local_endpoint()); }
    void accept() { m_acceptor.accept(m_peer); }
    // The first record the client sent.
    Bytes first_record()
    {
        // A TLS record starts with 5 bytes, the last two being the length of the body, high byte
        // first. For 0 and 5 the body is 5 bytes; 1 and 2 would give 258.
        Bytes header(5);
        // Returns only when the buffer is full, so a header that arrives in parts is still read
        // whole.
        asio::read(m_peer, asio::buffer(header));
        Bytes body(static_cast<std::size_t>(header[3]) << 8 | header[4]);
        asio::read(m_peer, asio::buffer(body));
        return body;
    }

private:
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    asio::ip::tcp::socket m_peer;
};

TEST_F(Tls_fixture, sending_before_the_session_is_up_ends_the_connection)
{
    with_tls();
    Silent_server silent;
    auto client = Recorder::answering({}, {1000, Control::proceed});
    auto connection = connect(socket(endpoint(6, "127.0.0.1", 0)), silent.endpoint(), client);
    ASSERT_NE(connection, nullptr);
    silent.accept();
    // Reading the first record proves that the handshake has begun, and as nothing is sent back it
    // cannot end before the transmit below.
    EXPECT_EQ(silent.first_record(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // During the handshake the plug-in refuses the data and ends the session.
    m_loop.run([&] { connection->transmit(view_of({1})); });
    ASSERT_TRUE(client->wait_for_calls(1));
    m_loop.drain();
    // closed is the only call: the user never hears connected for a session that did not come up.
    EXPECT_EQ(client->seen(), std::vector<Result::Code>{Result::closed});
}

TEST_F(Tls_fixture, sending_before_the_transport_is_up_does_not_throw)
{
    with_tls();
    Silent_server silent;
    auto client = Recorder::answering({}, {1000, Control::proceed});
    auto client_socket = socket(endpoint(6, "127.0.0.1", 0));
    m_loop.run([&] {
        // Connecting and sending share one run on the loop, so the loop cannot handle the finished
        // connect in between. The connect helper would return to the test thread first and lose
        // that order.
        auto connection = client_socket->connect(silent.endpoint(), client->handler()).shared();
        m_connections.push_back(connection);
        EXPECT_NO_THROW(connection->transmit(view_of({1})));
    });
    ASSERT_TRUE(client->wait_for_calls(1));
    m_loop.drain();
    EXPECT_EQ(client->seen(), std::vector<Result::Code>{Result::closed});
}

TEST_F(Tls_fixture, an_answer_that_does_not_go_on_ends_the_connection)
{
    with_tls();
    auto listener = socket(endpoint(6, "127.0.0.1", 0));
    auto server = Recorder::answering({}, {1000, Control::proceed});
    ASSERT_EQ(listen(listener, server), Result::success);
    // Answers connected with stop, which must end the connection although the handshake succeeded.
    auto client = Recorder::answering({{0, Control::stop}});
    connect(socket(endpoint(6, "127.0.0.1", 0)), local_endpoint(listener), client);
    ASSERT_TRUE(client->wait_for_calls(2));
    EXPECT_EQ(client->seen(), (std::vector<Result::Code>{Result::connected, Result::closed}));
    // The server sees its transport end.
    ASSERT_TRUE(server->wait_for_calls(2));
    EXPECT_EQ(server->seen().back(), Result::closed);
}

TEST_F(Tls_fixture, stop_silences_the_connection_and_releases_the_channel)
{
    with_tls();
    auto listener = socket(endpoint(6, "127.0.0.1", 0));
    auto server = Recorder::answering({}, {1000, Control::proceed});
    ASSERT_EQ(listen(listener, server), Result::success);
    auto client = Recorder::answering({}, {1000, Control::proceed});
    auto connection = connect(socket(endpoint(6, "127.0.0.1", 0)), local_endpoint(listener), client);
    ASSERT_TRUE(client->wait_for_calls(1));
    ASSERT_TRUE(server->wait_for_calls(1));
    // Taken after both handshakes, so it includes the client's channel and the server's.
    const int live = m_plugin.live_channels();
    m_loop.run([&] {
        // After stop, the transmit and close that follow must do nothing, neither fail nor bring a
        // closed to the user.
        connection->stop();
        connection->transmit(view_of({1}));
        connection->close();
    });
    // The channel is gone as soon as the run returns, although m_connections still holds the
    // connection itself.
    EXPECT_EQ(m_plugin.live_channels(), live - 1);
    // The peer still sends; the stopped side must not pass the data on, as the unchanged list
    // below shows.
    m_loop.run([&] { m_connections.at(1)->transmit(view_of({2})); });
    m_loop.drain();
    EXPECT_EQ(client->seen(), std::vector<Result::Code>{Result::connected});
}

TEST_F(Tls_fixture, an_accept_handler_without_handler_starts_no_handshake)
{
    with_tls();
    auto listener = socket(endpoint(6, "127.0.0.1", 0));
    ASSERT_EQ(m_loop.run([&] {
        // An empty handler means the connection is not wanted. It is not stored either, so the
        // client hears closed as its first and only call.
        return listener->accept([](net::Raii_wrapper<Connection>&&) { return net::Receive_handler(); });
    }),
              Result::success);
    auto client = Recorder::answering({}, {1000, Control::proceed});
    connect(socket(endpoint(6, "127.0.0.1", 0)), local_endpoint(listener), client);
    ASSERT_TRUE(client->wait_for_calls(1));
    EXPECT_EQ(client->seen(), std::vector<Result::Code>{Result::closed});
}

// ---------------------------------------------------------------------------
// Connections over the real channel manager, with its pre-shared key in a
// stand-in token.

class Tlschan_connections : public Tls_fixture, public ::testing::WithParamInterface<bool> {
protected:
    // Hashing a token's PINs is slow; the cases only read its key.
    static void SetUpTestSuite()
    {
        // Made once for the suite and shared by its cases, which therefore must not change it.
        s_token = new nx::token::Standin;
        // The ID 7 must be the KeyID in the configuration written by with_tlschan.
        s_token->add_psk(7, "0123456789abcdef0123456789abcdef");
    }
    static void TearDownTestSuite()
    {
        delete s_token;
        s_token = nullptr;
    }

    // The test parameter: true runs the case over UDP with DTLS, false over TCP with TLS.
    bool datagram() const { return GetParam(); }
    std::uint8_t protocol() const { return datagram() ? 17 : 6; }

    // The server on 127.0.0.1, the client on 127.0.0.2, the port confidential.
    void with_tlschan()
    {
        // Chosen before the sockets exist, because the configuration has to name the port; the
        // listener must then bind exactly this one.
        m_port = datagram() ? nx::testing::free_udp_port() : nx::testing::free_tcp_port();
        const std::string configuration = R"({
          "PortToSecurityLevelMapping": [
            {"LowRange": )" +
            std::to_string(m_port) + R"(, "HighRange": )" + std::to_string(m_port) + R"(, "Security": "confidential"}],
          "DomainCombinationToKeyNameMapping": [{"Domain_1": "gw.zone1", "Domain_2": "cam.zone1", "KeyID": 7}],
          "IpMaskToDomainMapping": [
            {"IpVersion": "ipv4", "Mask": "127.0.0.1", "Domain": "gw.zone1"},
            {"IpVersion": "ipv4", "Mask": "127.0.0.2", "Domain": "cam.zone1"}],
          "Pkcs11Module": ")" +
            nx::token::Standin::module_path() + R"(", "UserPinFile": ")" + s_token->pin_file() + R"("})";
        // Here the manifest is the path of the file just written, and the library is the channel
        // manager in place of the fake plug-in.
        m_tls = load(m_folder.write("security.json", configuration), TLSCHAN_LIBRARY);
        ASSERT_NE(m_tls, nullptr);
        m_net = net::create_component(m_loop.io(), m_tls, m_buffers, m_logger);
        m_factory = m_net->get_socket_factory();
    }

    // Client and server talk both ways through their sessions.
    void exchange(const std::shared_ptr<Connection>& client_side, const std::shared_ptr<Recorder>& client,
                  const std::shared_ptr<Recorder>& server)
    {
        // Expects both recorders to have had just their connected call, and to have asked for 5
        // bytes on the server and 3 on the client, so that each message arrives as one piece.
        m_loop.run([&] { client_side->transmit(view_of({1, 2, 3, 4, 5})); });
        ASSERT_TRUE(server->wait_for_calls(2));
        EXPECT_EQ(server->received(), (std::vector<Bytes>{{1, 2, 3, 4, 5}}));
        // The accepted side was stored last, so back() is the server.
        m_loop.run([&] { m_connections.back()->transmit(view_of({9, 8, 7})); });
        ASSERT_TRUE(client->wait_for_calls(2));
        EXPECT_EQ(client->received(), (std::vector<Bytes>{{9, 8, 7}}));
    }

    static inline nx::token::Standin* s_token = nullptr;
    nx::testing::Temp_dir m_folder;
    std::uint16_t m_port = 0;
};

TEST_P(Tlschan_connections, a_session_carries_data_both_ways)
{
    with_tlschan();
    auto listener = socket(endpoint(protocol(), "127.0.0.1", m_port));
    // The sizes, 5 here and 3 for the client, are the lengths of the messages in exchange.
    auto server = Recorder::answering({}, {5, Control::proceed});
    ASSERT_EQ(listen(listener, server), Result::success);
    auto client = Recorder::answering({}, {3, Control::proceed});
    auto connection =
        connect(socket(endpoint(protocol(), "127.0.0.2", 0)), endpoint(protocol(), "127.0.0.1", m_port), client);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(client->wait_for_calls(1));
    ASSERT_TRUE(server->wait_for_calls(1));
    ASSERT_EQ(client->seen().front(), Result::connected);
    ASSERT_EQ(server->seen().front(), Result::connected);
    exchange(connection, client, server);
}

TEST_P(Tlschan_connections, a_lost_first_flight_is_sent_again)
{
    if (!datagram()) {
        NX_SKIP_BY_DESIGN("TCP does not lose data");
    }
    with_tlschan();
    // Nothing serves the port yet: a plain socket there takes the client's
    // first flight and drops it.
    const int swallow = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(swallow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto client = Recorder::answering({}, {3, Control::proceed});
    auto connection = connect(socket(endpoint(17, "127.0.0.2", 0)), endpoint(17, "127.0.0.1", m_port), client);
    ASSERT_NE(connection, nullptr);
    pollfd first{swallow, POLLIN, 0};
    // The socket may be closed only after the flight has come in. Closed earlier, the flight could
    // reach the listener below and nothing would have been lost.
    ASSERT_EQ(::poll(&first, 1, 10000), 1);
    ::close(swallow);

    // Can bind only now that the plain socket has let go of the port.
    auto listener = socket(endpoint(17, "127.0.0.1", m_port));
    auto server = Recorder::answering({}, {5, Control::proceed});
    ASSERT_EQ(listen(listener, server), Result::success);
    // The first flight went with the closed socket, so connected can come only from a flight sent
    // again.
    ASSERT_TRUE(client->wait_for_calls(1));
    ASSERT_TRUE(server->wait_for_calls(1));
    ASSERT_EQ(client->seen().front(), Result::connected);
    exchange(connection, client, server);
}

INSTANTIATE_TEST_SUITE_P(Transports, Tlschan_connections, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dtls" : "tls"; });

// ---------------------------------------------------------------------------
// Plaintext from the plug-in, cut as the user asks.

class Scripted_user final : public Callbacks {
public:
    // These tests look only at plaintext going to the user, so what the channel wants to send is
    // ignored.
    void send(const nx::com::runtime::Payload_view&) override {}
    Control receive(std::uint64_t, nx::com::runtime::Payload_view&& plaintext) override
    {
        // Copies the bytes, as the test compares them after the call is over.
        received.emplace_back(plaintext.begin, plaintext.end);
        // The answer at the same index as the piece, so answers must be filled in beforehand; a
        // piece more than expected makes at() throw.
        return answers.at(received.size() - 1);
    }
    Control state_change(State state) override
    {
        states.push_back(state);
        // Only the answer to tls_active sets the first size. The abort given for tls_setup does
        // not stop the channel: data still comes through after it in the first test.
        return state == State::tls_active ? on_active : Control{0, Control::abort};
    }

    Control on_active{10, Control::proceed};
    std::vector<Control> answers;
    std::vector<Bytes> received;
    std::vector<State> states;
};

// Puts the test in the plug-in's place: it calls receive and state_change on the channel directly,
// with no loop, sockets or library.
struct Plaintext_channel : ::testing::Test {
    void SetUp() override { channel.register_callbacks(user); }
    void plaintext(const Bytes& bytes) { channel.receive(0, bytes.data(), bytes.size()); }

    // Declared before the channel that calls it, so it is destroyed after it.
    Scripted_user user;
    Channel_impl channel{nullptr, std::make_shared<oz::com::Payload_buffer_manager>()};
};

TEST_F(Plaintext_channel, nothing_reaches_the_user_before_the_session_is_up)
{
    // The answer to the first piece, which asks for 3 bytes next.
    user.answers = {{3, Control::proceed}};
    plaintext({1, 2, 3, 4});
    channel.state_change(nx::tls_manager::State::tls_setup);
    plaintext({5, 6, 7, 8});
    EXPECT_TRUE(user.received.empty());

    channel.state_change(nx::tls_manager::State::tls_active);
    plaintext({11, 12, 13, 14});
    plaintext({15, 16, 17, 18});
    // 8 of the 10 bytes asked for are in, so they are held back. The 8 sent before tls_active are
    // dropped and do not count.
    EXPECT_TRUE(user.received.empty());
    plaintext({19, 20, 21, 22});
    // The 10 bytes once the third chunk is in; its last 2 start the next piece.
    ASSERT_EQ(user.received, (std::vector<Bytes>{{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}}));
    // Must be there before the next plaintext: bytes 21 and 22 are waiting, 23 completes the 3
    // asked for, and that second call reads the second answer.
    user.answers.push_back({0, Control::proceed});
    plaintext({23});
    EXPECT_EQ(user.received.back(), (Bytes{21, 22, 23}));
    EXPECT_EQ(user.states, (std::vector<State>{State::tls_setup, State::tls_active}));
}

TEST_F(Plaintext_channel, finish_drops_the_rest_of_that_plaintext)
{
    user.on_active = {2, Control::proceed};
    user.answers = {{2, Control::finish}};
    channel.state_change(nx::tls_manager::State::tls_active);
    plaintext({1, 2, 3, 4, 5, 6});
    // The 2 bytes asked for on tls_active arrive, and finish then discards 3 to 6. A second call
    // would also find no answer and throw.
    EXPECT_EQ(user.received, (std::vector<Bytes>{{1, 2}}));
}

} // namespace
} // namespace oz::com::service::tls
