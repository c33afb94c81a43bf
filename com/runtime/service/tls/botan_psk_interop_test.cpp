// The TLS adapter over the Botan PSK plug-in against OpenSSL's command-line
// peers: a real TLS 1.2 handshake and data both ways, in both roles.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "oz/com/service/testing/test_support.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/tls/component.h"
#include "nx/testing/child_process.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace oz::com::service::tls {
namespace {

using namespace oz::com::service::testing;
using namespace std::chrono_literals;
using net::Connection;
using net::Endpoint;
using net::Result;
using nx::testing::Child_process;
using Control = Connection::Control;

constexpr const char* plugin_path = BOTAN_PSK_PLUGIN;
constexpr const char* psk_identity = "adapter-test";
constexpr const char* psk_key = "6a1f0c33d2b9e84755aa019e3c2f7d4b";
// Has the same length and hex form as psk_key, so the handshake fails because the keys differ and
// not because one is malformed.
constexpr const char* other_key = "00112233445566778899aabbccddeeff";
// OpenSSL's name for a TLS 1.2 suite that authenticates by the shared key alone, so neither side
// needs a certificate.
constexpr const char* cipher = "PSK-AES128-GCM-SHA256";

// A user of one TLS connection: asks for `piece` bytes at a time, keeps
// what arrives, and answers every piece with `reply(piece)` when a reply is
// set.
class Peer_user : public std::enable_shared_from_this<Peer_user> {
public:
    // Objects must be owned by a shared_ptr, because handler() calls shared_from_this.
    Peer_user(std::shared_ptr<asio::io_context> io, std::size_t piece) : m_io(std::move(io)), m_piece(piece) {}

    // Set this before the connection is made: on_event reads it without taking the mutex.
    std::function<std::string(const std::string&)> reply;

    // Only a weak pointer is kept. The handler holds this object strongly, so a strong pointer
    // back could keep connection and user alive through each other.
    void attach(const std::shared_ptr<Connection>& connection)
    {
        std::lock_guard lock(m_mutex);
        m_connection = connection;
    }

    net::Receive_handler handler()
    {
        // The bytes are copied into a string at once, so what is recorded does not depend on how
        // long the view stays valid.
        return [self = shared_from_this()](Result::Code code, nx::com::runtime::Payload_view&& view) {
            return self->on_event(code, std::string(view.begin, view.end));
        };
    }

    bool wait_for_codes(std::size_t count)
    {
        // Codes are only ever added, so the count covers all events since the start, not just
        // those after the call.
        return wait_until(
            m_mutex, m_changed, [&] { return m_codes.size() >= count; }, long_wait);
    }
    std::vector<Result::Code> codes()
    {
        std::lock_guard lock(m_mutex);
        return m_codes;
    }
    std::vector<std::string> pieces()
    {
        std::lock_guard lock(m_mutex);
        return m_pieces;
    }

private:
    // Records the event, posts a reply if one is due, and returns how many bytes to ask for next.
    // With a piece of 20, connected asks for 20 bytes and so does every data event; any other code
    // asks for 0 and stops.
    Control on_event(Result::Code code, std::string bytes)
    {
        // Filled only for data, and stays empty if the connection is already gone, so no reply is
        // attempted in either case.
        std::shared_ptr<Connection> answer_on;
        {
            // The inner scope frees the mutex before reply runs, so a reply function may call
            // codes() or pieces() without deadlock.
            std::lock_guard lock(m_mutex);
            m_codes.push_back(code);
            if (code == Result::data) {
                m_pieces.push_back(bytes);
                answer_on = m_connection.lock();
            }
            m_changed.notify_all();
        }
        if (answer_on && reply) {
            // Not from inside the receive path: the channel is busy there.
            auto text = std::make_shared<std::vector<std::uint8_t>>();
            const auto answer = reply(bytes);
            text->assign(answer.begin(), answer.end());
            // The lambda owns both the connection and the bytes, so they last until the loop gets
            // to it, even if the fixture has dropped its own reference meanwhile.
            asio::post(*m_io, [answer_on, text] { answer_on->transmit(nx::com::runtime::Payload_view(text)); });
        }
        if (code == Result::connected || code == Result::data) {
            return {m_piece, Control::proceed};
        }
        return {0, Control::stop};
    }

    std::shared_ptr<asio::io_context> m_io;
    std::size_t m_piece;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::weak_ptr<Connection> m_connection;
    std::vector<Result::Code> m_codes;
    std::vector<std::string> m_pieces;
};

// Puts the TLS component under a net component on one I/O thread and gives tests sockets,
// connections and the openssl command line. m_sockets and m_connections have no mutex: they are to
// be touched on the I/O thread only, which is why the helpers work inside m_loop.run.
class Botan_psk_interop : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_openssl = nx::testing::find_program("openssl");
        if (m_openssl.empty()) {
            NX_SKIP_MISSING("openssl is not installed; the interoperability checks need its s_client and s_server");
        }
        // A child that died early must not take the test with it on write.
        ::signal(SIGPIPE, SIG_IGN);
        m_folder.emplace("botan_psk_");
        m_dir = m_folder->path();
        m_config = (m_dir / "tls_manifest.json").string();
        // The raw strings supply the quotes around both values, giving {"psk_identity":
        // "adapter-test", "psk_key": "..."}. The stream is a temporary, so the file is flushed and
        // closed at the end of this statement, before create_component is given its path.
        std::ofstream(m_config) << R"({"psk_identity": ")" << psk_identity << R"(", "psk_key": ")" << psk_key
                                << "\"}\n";
        ::chmod(m_config.c_str(), 0600);

        m_log = std::make_shared<Log_record>();
        m_logger = logging::create_logger_adapter_nx_com(m_log, logging::Context{0x600});
        m_buffers = std::make_shared<oz::com::Payload_buffer_manager>();
        m_tls = create_component(m_buffers, m_logger, m_config, plugin_path);
        // A component that cannot be built shows up as a termination on the log, as the last test
        // checks; stopping here reports the first logged line as the cause.
        ASSERT_EQ(m_log->terminations(), 0) << (m_log->lines().empty() ? "" : m_log->lines().front());
        // Passing the TLS component here is what puts TLS under the sockets that the factory
        // makes.
        m_net = net::create_component(m_loop.io(), m_tls, m_buffers, m_logger);
        m_factory = m_net->get_socket_factory();
    }

    void TearDown() override
    {
        // Also runs after a skipped SetUp, when these containers and pointers are still empty and
        // clearing them does nothing.
        m_loop.run([this] {
            m_connections.clear();
            m_sockets.clear();
        });
        // A reply posted by on_event holds its connection strongly and may still be queued after
        // the clear, so the loop is drained before the components go.
        m_loop.drain();
        m_factory.reset();
        m_net.reset();
        m_tls.reset();
        m_folder.reset();
    }

    std::shared_ptr<net::Socket> socket()
    {
        return m_loop.run([&] {
            // Port 0 lets the system choose a free port when the socket is bound; listen() reads
            // the chosen one back.
            auto made = m_factory->create_socket_impl(Endpoint(6, "127.0.0.1", 0, 0));
            m_sockets.push_back(made);
            return made;
        });
    }

    // A listening socket whose connections go to `user`; returns its port.
    std::uint16_t listen(const std::shared_ptr<Peer_user>& user)
    {
        // socket() itself hands work to the loop and waits for the result, so it is called before
        // entering the loop and not from inside it.
        auto listener = socket();
        return m_loop.run([&] {
            const auto accepted = listener->accept([this, user](net::Raii_wrapper<Connection>&& connection) {
                // The connection is recorded and attached before the handler is returned, so the
                // user can already answer when the first data arrives.
                m_connections.push_back(connection.shared());
                user->attach(connection.shared());
                return user->handler();
            });
            EXPECT_EQ(accepted, Result::success);
            return listener->local_endpoint().port();
        });
    }

    std::shared_ptr<Connection> connect(std::uint16_t port, const std::shared_ptr<Peer_user>& user)
    {
        auto client = socket();
        return m_loop.run([&] {
            auto connection = client->connect(Endpoint(6, "127.0.0.1", port, 0), user->handler()).shared();
            // A failed connect yields null; it is not recorded, and the caller has to check for
            // it.
            if (connection) {
                m_connections.push_back(connection);
                user->attach(connection);
            }
            return connection;
        });
    }

    std::string stderr_of(const std::string& name) const
    {
        std::ifstream file(m_dir / name);
        // Reads the whole file; one that cannot be opened gives an empty string, so this can be
        // used freely in failure messages.
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::vector<std::string> s_client(std::uint16_t port, const std::string& key) const
    {
        // -tls1_2 is needed because the suite does not exist in TLS 1.3. -quiet keeps session
        // details out of stdout but also makes s_client ignore end of input; -no_ign_eof after it
        // undoes that, so closing stdin ends the session.
        return {m_openssl,    "s_client",      "-connect",   "127.0.0.1:" + std::to_string(port),
                "-tls1_2",    "-cipher",       cipher,       "-psk",
                key,          "-psk_identity", psk_identity, "-quiet",
                "-no_ign_eof"};
    }

    std::string m_openssl;
    std::optional<nx::testing::Temp_dir> m_folder;
    std::filesystem::path m_dir;
    std::string m_config;
    Io_thread m_loop;
    std::shared_ptr<Log_record> m_log;
    std::shared_ptr<logging::Logger> m_logger;
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers;
    std::shared_ptr<Component> m_tls;
    std::unique_ptr<net::Component> m_net;
    std::shared_ptr<net::Socket_factory> m_factory;
    std::vector<std::shared_ptr<net::Socket>> m_sockets;
    std::vector<std::shared_ptr<Connection>> m_connections;
};

using nx::testing::free_tcp_port;

TEST_F(Botan_psk_interop, s_client_talks_to_the_adapter_as_server)
{
    const std::string line = "hello from s_client\n";
    // The line has 20 bytes and the user asks for 20 at a time, so it arrives as exactly one piece
    // and draws one reply.
    auto server = std::make_shared<Peer_user>(m_loop.io(), line.size());
    server->reply = [](const std::string& text) { return "echo:" + text; };
    const auto port = listen(server);

    Child_process client(s_client(port, psk_key), (m_dir / "s_client.err").string());
    ASSERT_TRUE(client.started());
    // s_client reads its input only once the handshake is done.
    ASSERT_TRUE(client.write(line));
    const auto echoed = client.read_until("echo:" + line, 60s);
    EXPECT_NE(echoed.find("echo:" + line), std::string::npos) << echoed << stderr_of("s_client.err");
    // Two codes are due by now: connected, then data.
    ASSERT_TRUE(server->wait_for_codes(2));
    EXPECT_EQ(server->codes().front(), Result::connected);
    EXPECT_EQ(server->pieces(), std::vector<std::string>{line});

    // End of input: s_client sends its close alert; the adapter's user hears
    // closed once.
    client.close_stdin();
    ASSERT_TRUE(client.wait_for_exit(60s));
    EXPECT_TRUE(client.exited_with(0)) << stderr_of("s_client.err");
    ASSERT_TRUE(server->wait_for_codes(3));
    // The wait ends at the third code; draining the loop first lets a surplus event show up, so
    // the exact comparison below would catch a second closed.
    m_loop.drain();
    EXPECT_EQ(server->codes(), (std::vector<Result::Code>{Result::connected, Result::data, Result::closed}));
}

TEST_F(Botan_psk_interop, data_larger_than_a_record_crosses_in_one_piece_both_ways)
{
    // Records carry at most 16 KiB of plaintext: this takes several each way.
    std::string text;
    // Numbered lines make every part of the text different, so a lost, repeated or swapped record
    // changes the result. The loop stops at the first length of 40000 or more, which needs at
    // least three records of 16384 bytes.
    for (std::size_t i = 0; text.size() < 40000; ++i) {
        text += "line " + std::to_string(i) + " of the long message\n";
    }
    // Asking for the full length means the adapter has to join the records: the user hears one
    // data event, and the reply starts only after all of the text is in.
    auto server = std::make_shared<Peer_user>(m_loop.io(), text.size());
    server->reply = [](const std::string& received) { return received; };
    const auto port = listen(server);

    Child_process client(s_client(port, psk_key), (m_dir / "s_client.err").string());
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.write(text));
    const auto echoed = client.read_until(text, 60s);
    // Exact equality works because -quiet leaves nothing but the received data on stdout.
    EXPECT_EQ(echoed, text) << stderr_of("s_client.err");
    ASSERT_TRUE(server->wait_for_codes(2));
    EXPECT_EQ(server->pieces(), std::vector<std::string>{text});
}

TEST_F(Botan_psk_interop, a_wrong_key_fails_the_handshake_and_the_user_hears_only_closed)
{
    // The piece size of 16 plays no part here, since the user hears no connected and so never asks
    // for bytes.
    auto server = std::make_shared<Peer_user>(m_loop.io(), 16);
    const auto port = listen(server);

    Child_process client(s_client(port, other_key), (m_dir / "s_client.err").string());
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.wait_for_exit(60s));
    EXPECT_FALSE(client.exited_with(0));
    ASSERT_TRUE(server->wait_for_codes(1));
    m_loop.drain();
    // The exact list shows that the user was never told it was connected, and that closed came
    // once.
    EXPECT_EQ(server->codes(), std::vector<Result::Code>{Result::closed});
}

TEST_F(Botan_psk_interop, the_adapter_as_client_talks_to_s_server)
{
    // s_server has to be told its port, and the client needs the same number, so a free one is
    // picked before either starts.
    const auto port = free_tcp_port();
    Child_process server({m_openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-nocert", "-tls1_2",
                          "-cipher", cipher, "-psk", psk_key, "-psk_identity", psk_identity, "-rev", "-naccept", "1"},
                         (m_dir / "s_server.err").string());
    ASSERT_TRUE(server.started());
    // s_server prints ACCEPT once it is listening; connecting earlier could be refused.
    const auto banner = server.read_until("ACCEPT", 60s);
    ASSERT_NE(banner.find("ACCEPT"), std::string::npos) << banner << stderr_of("s_server.err");

    // s_server -rev answers every line with the line reversed.
    const std::string line = "hello s_server\n";
    // Reversing a line keeps its length: 15 bytes go out and 15 come back, with the newline still
    // last, so the answer fills exactly one piece.
    auto client = std::make_shared<Peer_user>(m_loop.io(), line.size());
    auto connection = connect(port, client);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(client->wait_for_codes(1));
    ASSERT_EQ(client->codes().front(), Result::connected) << stderr_of("s_server.err");

    // Connections are used on the I/O thread, so the send is run there instead of on the test
    // thread.
    m_loop.run([&] { connection->transmit(view_of(std::vector<std::uint8_t>(line.begin(), line.end()))); });
    ASSERT_TRUE(client->wait_for_codes(2));
    EXPECT_EQ(client->pieces(), std::vector<std::string>{"revres_s olleh\n"});

    // Closing sends the close alert; s_server ends its only session and exits.
    m_loop.run([&] { connection->close(); });
    ASSERT_TRUE(client->wait_for_codes(3));
    EXPECT_EQ(client->codes().back(), Result::closed);
    // -naccept 1 lets s_server exit by itself after this session, so the wait succeeds without a
    // signal.
    EXPECT_TRUE(server.wait_for_exit(60s)) << stderr_of("s_server.err");
}

// Needs the plug-in but no openssl program, so it stands outside the fixture and runs even where
// the other tests are skipped. The cases include text that is not JSON, a missing key, a key that
// is not hex and an identity that is a number.
TEST(Botan_psk_plugin, a_configuration_without_a_usable_key_builds_no_component)
{
    const nx::testing::Temp_dir folder("botan_psk_");
    const std::filesystem::path dir = folder.path();
    const std::vector<std::string> configs = {
        "not json",
        R"({"psk_identity": "a"})",
        R"({"psk_identity": "a", "psk_key": "zz"})",
        R"({"psk_identity": "", "psk_key": "0011"})",
        R"({"psk_identity": 5, "psk_key": "0011"})",
    };
    for (std::size_t i = 0; i < configs.size(); ++i) {
        // Adds the configuration text to any failure, so the case can be told apart within the
        // loop.
        SCOPED_TRACE(configs[i]);
        const auto path = (dir / ("config" + std::to_string(i) + ".json")).string();
        std::ofstream(path) << configs[i];
        // A fresh log for each case makes the expected count exactly 1 every time instead of
        // growing from case to case.
        auto log = std::make_shared<Log_record>();
        auto component =
            create_component(std::make_shared<oz::com::Payload_buffer_manager>(),
                             logging::create_logger_adapter_nx_com(log, logging::Context{0x600}), path, plugin_path);
        EXPECT_EQ(log->terminations(), 1);
        EXPECT_TRUE(log->contains("Tls_manager dll loaded but could not create a tls_manager from it."));
    }
}

} // namespace
} // namespace oz::com::service::tls
