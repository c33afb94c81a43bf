/*
 * Runs a websocket echo server inside the test process and sets outside programs against it: a
 * Python peer script in several modes, and in one test a packet capture that tshark dissects. The
 * server's io_context runs on a thread of its own, while the test thread starts the child
 * processes and checks the lines they print. A test builds the endpoint first, because the peer
 * needs the port it was given. Tests skip themselves when a tool they need is not installed.
 */
#include "ara/rest/net/websocket.h"

#include <gtest/gtest.h>

#include <botan/hash.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <list>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>

#include "ara/rest/net/connection_manager.h"
#include "ara/rest/net/crypto_connection.h"
#include "ara/rest/net/http_parser.h"
#include "ara/rest/util/base64.h"
#include "ara/rest/util/string_util.h"
#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace ara::rest::net {
namespace {

using tcp = asio::ip::tcp;

const char* kPython = "/usr/bin/python3";

// A connection for plain loopback TCP: it supplies an empty channel pointer, and errors are
// dropped, so a failed connection shows up only in what the peer reports.
class Server_connection : public CryptoConnection {
public:
    using CryptoConnection::CryptoConnection;
    void NotifyErrorHandler(const std::error_code&) override {}
    config::Binding GetBinding() const override { return config::Binding("127.0.0.1", 0); }
    crypto::ChannelPointer MakeChannel(const crypto::ChannelFactory&) override { return {}; }
};

// Computes the proof that the server understood the upgrade: the client's key with the protocol's
// fixed GUID appended, hashed and encoded. Base64 is taken over the 20 raw digest bytes, not over
// their hex text, which gives 28 characters.
std::string accept_key(const std::string& key)
{
    auto sha1 = Botan::HashFunction::create_or_throw("SHA-1");
    const auto digest = sha1->process(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return util::Base64::Encode(std::string(digest.begin(), digest.end()));
}

// A websocket echo endpoint on loopback: the upgrade is read with the head
// parser, each text message is sent back. `extensions` is the answer to a
// permessage-deflate offer (empty: compression refused) and `properties`
// what it agrees on.
class Echo_endpoint {
public:
    // Port 0 lets the system pick a free port, which Port() reports. Accept() comes before the
    // thread starts, because run() returns at once when it finds no pending work.
    Echo_endpoint(std::string extensions, Websocket::Properties properties)
        : m_extensions(std::move(extensions)), m_properties(properties),
          m_acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
          m_manager(m_io, nullptr, GetDefaultAllocator())
    {
        Accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    // Shuts down on the io thread, where the handlers use the same websockets and connections.
    // Closing the acceptor makes the pending accept finish with an error, so Accept() is not
    // called again. Once the closed connections have no operations left, run() returns and join()
    // can finish; the members are destroyed only after that.
    ~Echo_endpoint()
    {
        asio::post(m_io, [this] {
            m_acceptor.close();
            for (auto& w : m_websockets) {
                w->Close();
            }
            m_websockets.clear();
            m_manager.CloseAll();
        });
        m_thread.join();
    }
    std::uint16_t Port() const { return m_acceptor.local_endpoint().port(); }

private:
    // Parser state for one request head, shared by successive reads so that a head split over
    // several TCP segments continues where it stopped. The reader is declared first because the
    // parser is initialised with it.
    struct Upgrade {
        HttpRequestReader reader;
        RequestParser parser{reader};
    };

    // Keeps one accept pending at a time: each success starts the next one, and an error ends the
    // chain. The lambda holds the connection, which nobody else owns until it is added to the
    // manager.
    void Accept()
    {
        auto connection = MakeSharedPointer<Server_connection>(m_manager);
        m_acceptor.async_accept(connection->GetSocket(), [this, connection](const std::error_code& error) {
            if (error) {
                return;
            }
            config::Configuration configuration("echo");
            connection->Configure(configuration);
            m_manager.Add(connection);
            ReadHead(connection, std::make_shared<Upgrade>());
            Accept();
        });
    }

    // Feeds the head to the parser byte by byte. Code 0 means that more input is needed, 200 that
    // the head is complete, and any other code closes the connection. Stopping right at 200 leaves
    // bytes that follow the head in the input stream instead of giving them to the HTTP parser.
    void ReadHead(const std::shared_ptr<Server_connection>& connection, const std::shared_ptr<Upgrade>& upgrade)
    {
        connection->ReadSome([this, connection, upgrade](std::size_t) {
            char c;
            while (connection->GetInputStream().get(c)) {
                const std::uint16_t code = upgrade->parser.Accept(c);
                if (code == 200) {
                    Answer(connection, upgrade->reader);
                    return;
                }
                if (code != 0) {
                    connection->Close();
                    return;
                }
            }
            ReadHead(connection, upgrade);
        });
    }

    void Answer(const std::shared_ptr<Server_connection>& connection, const HttpRequestReader& request)
    {
        std::string key;
        std::string offer;
        for (const HttpHeader& h : request.headers) {
            if (util::StringUtil::CiCompare(h.GetName(), HttpHeader::sWebsocketKey)) {
                key = h.GetValue();
            } else if (util::StringUtil::CiCompare(h.GetName(), HttpHeader::sWebsocketExtensions)) {
                offer = h.GetValue();
            }
        }
        Websocket::Properties properties = m_properties;
        // Deflate needs both sides: an answer configured for this endpoint and an offer from the
        // client. The decision is stored in a copy, so one client's offer does not affect the
        // next.
        properties.deflate = !m_extensions.empty() && offer.find("permessage-deflate") != std::string::npos;
        connection->GetOutputStream() << "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                      << "Connection: Upgrade\r\nSec-WebSocket-Accept: " << accept_key(key) << "\r\n";
        if (properties.deflate) {
            connection->GetOutputStream() << "Sec-WebSocket-Extensions: " << m_extensions << "\r\n";
        }
        connection->GetOutputStream() << "\r\n";
        // The 101 response is sent before the websocket is made, so no frame can come ahead of it.
        connection->Send();
        auto websocket = Websocket::Make(connection, properties);
        // The handler is stored in the websocket itself, so a shared pointer in it would form a
        // cycle and keep the websocket alive for good. The owning reference is the one in
        // m_websockets.
        std::weak_ptr<Websocket> weak = websocket;
        websocket->SetMessageHandler([weak](std::string message) {
            if (auto self = weak.lock()) {
                self->SendMessage(message);
            }
        });
        m_websockets.push_back(websocket);
    }

    std::string m_extensions;
    Websocket::Properties m_properties;
    // Declared before the acceptor and the manager, which are built on it and so are destroyed
    // first.
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    ConnectionManager m_manager;
    // Used on the io thread only, by Answer() and by the shutdown posted in the destructor, so it
    // needs no lock.
    std::list<std::shared_ptr<Websocket>> m_websockets;
    std::thread m_thread;
};

// Returns what has to be installed, or an empty string when the import succeeds in a child
// process.
std::string missing_python_websockets()
{
    nx::testing::Child_process probe({kPython, "-c", "import websockets"});
    if (!probe.wait_for_exit() || !probe.exited_with(0)) {
        return "/usr/bin/python3 with the websockets module (Debian python3-websockets)";
    }
    return "";
}

// Blocks until the peer exits, for at most 120 seconds. The checks are EXPECT, not ASSERT, because
// a fatal assertion cannot be used in a function that returns a value; the caller still gets the
// output to examine.
std::string run_peer(const std::string& mode, std::uint16_t port)
{
    nx::testing::Child_process peer({kPython, NX_WEBSOCKET_PEER, mode, std::to_string(port)});
    EXPECT_TRUE(peer.wait_for_exit(std::chrono::seconds(120)));
    EXPECT_TRUE(peer.exited_with(0)) << peer.output() << peer.errors();
    return peer.output();
}

TEST(Rest_websocket_peers, python_websockets_library_echo)
{
    NX_SKIP_IF_MISSING(missing_python_websockets());
    Echo_endpoint endpoint("permessage-deflate", {});
    const std::string output = run_peer("library", endpoint.Port());
    // The exit code is checked in run_peer; looking for these lines as well catches a peer that
    // ended cleanly without reaching the case.
    EXPECT_NE(output.find("ok deflate echo 1048576"), std::string::npos) << output;
    EXPECT_NE(output.find("ok plain fragmented"), std::string::npos) << output;
}

// Each direction with its own agreement: the server compresses with a
// 2^10 window and keeps its context, the client resets its own after every
// message and uses the full window.
TEST(Rest_websocket_peers, python_websockets_with_parameters_per_direction)
{
    NX_SKIP_IF_MISSING(missing_python_websockets());
    Websocket::Properties properties;
    properties.server_max_window_bits = 10;
    properties.client_context_takeover = false;
    // The string is what the client is told and the properties are what the server does, so the
    // two must state the same parameters.
    Echo_endpoint endpoint("permessage-deflate; server_max_window_bits=10; client_no_context_takeover", properties);
    const std::string output = run_peer("library", endpoint.Port());
    EXPECT_NE(output.find("ok deflate echo 200000"), std::string::npos) << output;
}

// What the server's websocket puts on the wire once deflate is agreed:
// messages up to its threshold as they are, longer ones compressed (the
// library peer above inflates for itself, so it cannot tell).
TEST(Rest_websocket_peers, messages_over_the_threshold_go_compressed)
{
    NX_SKIP_IF_MISSING(missing_python_websockets());
    Echo_endpoint endpoint("permessage-deflate", {});
    const std::string output = run_peer("compressed", endpoint.Port());
    EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
    EXPECT_NE(output.find("ok 1401 bytes compressed: inflates to the message"), std::string::npos) << output;
    EXPECT_NE(output.find("ok 65536 bytes compressed: inflates to the message"), std::string::npos) << output;
}

TEST(Rest_websocket_peers, raw_socket_protocol_cases)
{
    NX_SKIP_IF_MISSING(missing_python_websockets());
    Echo_endpoint endpoint("", {});
    const std::string output = run_peer("raw", endpoint.Port());
    // A FAIL line from any case fails the test, also from cases that are not named below.
    EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
    EXPECT_NE(output.find("ok empty close answered empty"), std::string::npos) << output;
    EXPECT_NE(output.find("ok unasked pong dropped and binary delivered"), std::string::npos) << output;
}

// On the wire, as tshark dissects it: every frame from the client is
// masked, none from the server.
TEST(Rest_websocket_peers, tshark_sees_client_frames_masked_and_server_frames_not)
{
    NX_SKIP_IF_MISSING(missing_python_websockets());
    const std::string dumpcap = nx::testing::find_program("dumpcap");
    const std::string tshark = nx::testing::find_program("tshark");
    if (dumpcap.empty() || tshark.empty()) {
        NX_SKIP_MISSING("tshark and dumpcap (Debian tshark)");
    }
    nx::testing::Temp_dir dir("rest_ws_capture_");
    const std::string capture = dir.path() + "/ws.pcapng";
    Echo_endpoint endpoint("permessage-deflate", {});
    const std::string port = std::to_string(endpoint.Port());
    nx::testing::Child_process::Options options;
    // The capture tool reports its start on stderr; sending that to a file lets the test poll it
    // while the tool runs.
    options.stderr_path = dir.path() + "/dumpcap.err";
    options.stop_signal = SIGINT;
    {
        nx::testing::Child_process capturing({dumpcap, "-q", "-i", "lo", "-f", "tcp port " + port, "-w", capture},
                                             options);
        // The peer may start only when the capture is running. Otherwise the HTTP upgrade could be
        // missed, and tshark needs it to recognise the websocket frames that follow.
        ASSERT_TRUE(nx::testing::eventually([&] {
            return nx::testing::read_file(options.stderr_path).find("Capturing on") != std::string::npos;
        })) << nx::testing::read_file(options.stderr_path);
        run_peer("library", endpoint.Port());
        // SIGINT ends the capture in an orderly way, and the wait makes sure the file is complete
        // before tshark reads it.
        capturing.kill(SIGINT);
        ASSERT_TRUE(capturing.wait_for_exit());
    }
    // The port is a random one, so tshark has to be told to decode it as HTTP.
    nx::testing::Child_process dissect({tshark, "-r", capture, "-d", "tcp.port==" + port + ",http", "-Y", "websocket",
                                        "-T", "fields", "-e", "tcp.srcport", "-e", "websocket.mask"});
    ASSERT_TRUE(dissect.wait_for_exit());
    std::istringstream lines(dissect.output());
    std::string line;
    int client_frames = 0;
    int server_frames = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string source;
        std::string masks;
        fields >> source >> masks;
        // One line per packet; a packet may carry several frames.
        for (const std::string& mask : util::StringUtil::Explode(masks, ",")) {
            const bool masked = mask == "1" || mask == "True";
            // The endpoint's own port as source marks a packet from the server.
            if (source == port) {
                ++server_frames;
                EXPECT_FALSE(masked) << line;
            } else {
                ++client_frames;
                EXPECT_TRUE(masked) << line;
            }
        }
    }
    // How many frames tshark lists depends on how TCP cut the stream; the
    // small messages alone give more than these.
    EXPECT_GE(client_frames, 5);
    EXPECT_GE(server_frames, 5);
}

} // namespace
} // namespace ara::rest::net
