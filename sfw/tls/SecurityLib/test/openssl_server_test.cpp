// The framework's secure HTTP server against openssl s_client: the one
// suite with encrypt-then-MAC, the host's part in each handshake, and the
// alerts of each refusal.

#include <sys/socket.h>

#include <Poco/Delegate.h>
#include <Poco/Net/StreamSocket.h>

#include "SSLServerSocket.h"
#include "SSLServerSocketImpl.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"
#include "tls_fixture.h"

namespace sfw_tls_test {
namespace {

std::vector<std::string> clientArgs(Poco::UInt16 port, const std::string& key, const std::string& identity)
{
    return {"s_client", "-connect", "[::1]:" + std::to_string(port), "-psk", key, "-psk_identity", identity,
            "-ign_eof"};
}

struct StatusRecorder {
    void onEvent(const void*, const Wexa::Sec::SSLEventSource::EventData& data) { statuses.push_back(data.status); }
    std::vector<Wexa::Sec::ConnectionStatus> statuses;
};

const std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

class OpensslServerTest : public TlsTest {
protected:
    void SetUp() override
    {
        if (nx::testing::find_program("openssl").empty()) {
            NX_SKIP_MISSING("openssl is not installed");
        }
    }
};

TEST_F(OpensslServerTest, psk_handshake_gives_tls12_the_one_suite_encrypt_then_mac_and_the_reply)
{
    TlsHost host;
    SecureService service;
    auto args = clientArgs(service.port, hex(key1), "client1");
    args.insert(args.end(), {"-tls1_2", "-cipher", "PSK-AES128-CBC-SHA256", "-tlsextdebug"});
    const ToolRun run = runOpenssl(args, request);
    EXPECT_NE(run.output.find("Protocol  : TLSv1.2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Cipher    : PSK-AES128-CBC-SHA256"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("TLS server extension \"encrypt-then-mac\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("HTTP/1.1 200 OK"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\r\n\r\n/hello"), std::string::npos) << run.output;
    // Who the client is, the hint, the key of the identity it sent; nothing
    // for a session ticket.
    EXPECT_EQ(host.requests(), (std::vector<uint32_t>{GetClientData, GetPSKIdentityHint, GetPSKByClientIdentity}));
    EXPECT_EQ(host.askedIdentities(), std::vector<std::string>{"client1"});
    EXPECT_GE(log.count("----> SSL Connection established: Host: ::1:" + std::to_string(service.port)), 1u);

    // The next handshake asks the host for its hint and key anew.
    const ToolRun again = runOpenssl(args, request);
    EXPECT_NE(again.output.find("HTTP/1.1 200 OK"), std::string::npos) << again.output;
    EXPECT_EQ(host.requests(), (std::vector<uint32_t>{GetClientData, GetPSKIdentityHint, GetPSKByClientIdentity,
                                                      GetClientData, GetPSKIdentityHint, GetPSKByClientIdentity}));
}

struct Refusal {
    const char* name;
    std::vector<std::string> extra;
    std::string key;
    std::string identity;
    const char* alert;
    // A key that differs shows only as a record that fails its MAC.
    std::size_t mismatchLines = 0;
};

TEST_F(OpensslServerTest, each_refused_handshake_ends_with_its_alert)
{
    const std::vector<Refusal> cases = {
        {"wrong key", {"-tls1_2"}, hex(bigKey).substr(0, 32), "client1", "alert number 20", 1},
        {"unknown identity", {"-tls1_2"}, hex(key1), "nobody", "alert number 115"},
        {"TLS 1.1", {"-tls1_1", "-cipher", "PSK-AES128-CBC-SHA:@SECLEVEL=0"}, hex(key1), "client1",
         "alert number 70"},
        {"suites without a match",
         {"-tls1_2", "-cipher", "ECDHE-PSK-AES128-CBC-SHA256:PSK-AES128-GCM-SHA256:PSK-AES128-CBC-SHA"},
         hex(key1),
         "client1",
         "alert number 40"},
    };
    TlsHost host;
    SecureService service;
    // The server's lines of a failed handshake, at warning priority or above:
    // a peer connects as often as it likes, so they come once a period.
    std::size_t severe = 0;
    for (const Refusal& c : cases) {
        for (const auto& line : log.channel().lines()) {
            severe += line.priority <= Poco::Message::PRIO_WARNING ? 1 : 0;
        }
        log.channel().clear();
        auto args = clientArgs(service.port, c.key, c.identity);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = runOpenssl(args, request);
        EXPECT_NE(run.output.find(c.alert), std::string::npos) << c.name << ":\n" << run.output;
        EXPECT_EQ(run.output.find("HTTP/1.1 200"), std::string::npos) << c.name;
        EXPECT_TRUE(nx::testing::eventually([&] { return log.count("----> SSL Authentication failed!") == 1u; }))
            << c.name;
        EXPECT_EQ(log.count("----> SSL Connection established"), 0u) << c.name;
        EXPECT_EQ(log.count("Exception during reading from socket (botan): Message authentication failure"),
                  c.mismatchLines)
            << c.name;
        EXPECT_EQ(log.count("The given PSK does not match!"), c.mismatchLines) << c.name;
        EXPECT_EQ(log.count("No active Botan TLS connection"), 1u) << c.name;
    }
    ASSERT_TRUE(nx::testing::eventually([&] { return log.count("Failed to establish SSL Connection.") >= 1u; }));
    for (const auto& line : log.channel().lines()) {
        severe += line.priority <= Poco::Message::PRIO_WARNING ? 1 : 0;
    }
    EXPECT_EQ(severe, 3u) << "\"Error during SSL handshake\", the failed authentication and \"Failed to establish SSL "
                             "Connection.\" of the first refusal only";
}

TEST_F(OpensslServerTest, renegotiation_is_answered_with_no_renegotiation_and_no_second_handshake)
{
    TlsHost host;
    SecureService service;
    // Interactive: s_client reads its commands only without -ign_eof.
    std::vector<std::string> command{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", nx::testing::find_program("openssl"),
                                     "s_client", "-connect", "[::1]:" + std::to_string(service.port), "-psk",
                                     hex(key1), "-psk_identity", "client1", "-tls1_2", "-msg"};
    nx::testing::Child_process client(command);
    ASSERT_TRUE(client.wait_for_output("Finished"));
    ASSERT_TRUE(client.wait_for_output("---\n"));
    client.write("R\n");
    // The server answers the new hello with the no_renegotiation warning (100).
    EXPECT_TRUE(client.wait_for_output("warning no_renegotiation")) << client.output();
    // openssl gives up on the refusal itself; no second handshake ran.
    EXPECT_TRUE(client.wait_for_exit());
    EXPECT_NE(client.output().find("RENEGOTIATING"), std::string::npos);
    EXPECT_EQ(client.output().find("<<< TLS 1.2, Handshake [length 0059], ServerHello", client.output().find("RENEGOTIATING")),
              std::string::npos);
    EXPECT_EQ(host.askedIdentities(), std::vector<std::string>{"client1"});
}

TEST_F(OpensslServerTest, alpn_is_answered_only_with_what_the_client_offered)
{
    TlsHost host;
    SecureService service;
    auto offered = clientArgs(service.port, hex(key1), "client1");
    offered.insert(offered.end(), {"-tls1_2", "-alpn", "tls1.2"});
    const ToolRun withTls12 = runOpenssl(offered, request);
    EXPECT_NE(withTls12.output.find("ALPN protocol: tls1.2"), std::string::npos) << withTls12.output;
    EXPECT_NE(withTls12.output.find("HTTP/1.1 200 OK"), std::string::npos) << withTls12.output;

    auto other = clientArgs(service.port, hex(key1), "client1");
    other.insert(other.end(), {"-tls1_2", "-alpn", "http/1.1"});
    const ToolRun withOther = runOpenssl(other, request);
    EXPECT_NE(withOther.output.find("No ALPN negotiated"), std::string::npos) << withOther.output;
    EXPECT_NE(withOther.output.find("HTTP/1.1 200 OK"), std::string::npos) << withOther.output;
}

// The listening socket alone, so that the case sees the connection's events.
TEST_F(OpensslServerTest, a_connection_raises_handshake_started_then_established_then_closed)
{
    TlsHost host;
    Wexa::Net::ClientConnectionManager::Ptr connections = new Wexa::Net::ClientConnectionManager;
    connections->notifyServerHasBeenStarted();
    Wexa::Sec::SSLServerManager::Ptr manager = new Wexa::Sec::SSLServerManager(connections);
    std::unique_ptr<Wexa::Sec::SSLServerSocket> listener(manager->createServerSocket("::1", 0));
    ASSERT_TRUE(listener);
    const Poco::UInt16 port = listener->address().port();

    StatusRecorder recorder;
    std::string received;
    std::thread server([&] {
        Poco::Net::SocketAddress client;
        Poco::Net::StreamSocket connection = listener->acceptConnection(client);
        auto* impl = dynamic_cast<Wexa::Sec::SSLServerSocketImpl*>(connection.impl());
        ASSERT_NE(impl, nullptr);
        EXPECT_TRUE(connection.secure());
        impl->SSLConnectionEvent += Poco::delegate(&recorder, &StatusRecorder::onEvent);
        char buffer[256];
        const int n = connection.receiveBytes(buffer, sizeof buffer);
        received.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        connection.sendBytes(answer.data(), static_cast<int>(answer.size()));
        connection.close();
    });
    auto args = clientArgs(port, hex(key1), "client1");
    args.push_back("-tls1_2");
    const ToolRun run = runOpenssl(args, request);
    server.join();
    EXPECT_EQ(received, request);
    EXPECT_EQ(recorder.statuses, (std::vector<Wexa::Sec::ConnectionStatus>{Wexa::Sec::HANDSHAKE_STARTED,
                                                                   Wexa::Sec::CONNECTION_ESTABLISHED,
                                                                   Wexa::Sec::CONNECTION_CLOSED}));
    // The close went out as close_notify before the TCP end.
    EXPECT_NE(run.output.find("\r\n\r\nok"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("unexpected eof"), std::string::npos) << run.output;
}

} // namespace
} // namespace sfw_tls_test
