// Sockets and sessions of the TLS socket API on loopback, against OpenSSL's
// s_server and s_client and against each other.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <future>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "io_stream.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace qzg::tls;
using nx::testing::Child_process;
using nx::tls::testing::bytes;
using nx::tls::testing::Environment;
using nx::tls::testing::receive_exactly;

// One row of the level tests: the level our side asks for, and the OpenSSL cipher name its peer is
// limited to. The two must belong together, since a peer limited to another suite than the one our
// side offers ends in a failed handshake.
struct Level {
    SecurityLevel level;
    const char* cipher;
};
const Level confidential{SECURITYLEVEL_CONFIDENTIAL, "PSK-AES128-GCM-SHA256"};
const Level authentic{SECURITYLEVEL_AUTHENTIC, "PSK-AES128-CBC-SHA256"};

std::shared_ptr<IInetAddress> loopback()
{
    return InetAddressFactory::makeIPAddress("127.0.0.1").getPayload();
}

// Each test gets a factory and a port number of its own. SetUp checks the environment and the
// openssl program before it makes the factory, so a machine without them skips the test instead of
// failing it.
class Tls_socket : public testing::Test {
protected:
    void SetUp() override
    {
        if (!Environment::get().ready()) {
            NX_SKIP_MISSING(Environment::get().why_not());
        }
        m_openssl = nx::testing::find_program("openssl");
        if (m_openssl.empty()) {
            NX_SKIP_MISSING("openssl is not installed");
        }
        auto made = initTLSLib();
        ASSERT_EQ(made.getErrorCode(), TLSRC_SUCCESS);
        m_factory = made.getPayload();
        // The port is only known to have been free when asked; nothing holds it until a server
        // binds it.
        m_port = nx::testing::free_tcp_port();
    }

    // The version is pinned because OpenSSL's -cipher option does not govern TLS 1.3 suites. The
    // hint passed here is the name our client later reports as the remote domain, so the tests
    // that compare names depend on it.
    std::vector<std::string> s_server(const char* cipher, const std::string& key = nx::tls::testing::shared_key)
    {
        return {m_openssl, "s_server", "-tls1_2", "-cipher", cipher, "-accept", std::to_string(m_port), "-nocert",
                "-psk", key, "-psk_hint", "gw.zone1"};
    }

    // An openssl server accepting on m_port. A free port can be taken by
    // another test before the server binds it: then the server ends at once,
    // and it is started on another.
    Child_process& accepting_s_server(const char* cipher)
    {
        // The first attempt uses the port from SetUp, the other four a new one each. After five
        // failures the last child is returned all the same, which is why the callers wait for
        // "ACCEPT" once more and assert on it. A caller must read m_port after this call, not
        // before.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (attempt > 0) {
                m_port = nx::testing::free_tcp_port();
            }
            // The old child is destroyed before the new one is started; a plain assignment would
            // construct the new one first and have both for a moment.
            m_s_server.reset();
            m_s_server = std::make_unique<Child_process>(s_server(cipher));
            if (m_s_server->wait_for_output("ACCEPT")) {
                break;
            }
        }
        return *m_s_server;
    }

    // The identity given here is what our server reports as the remote domain name. A test passes
    // another key to get a peer that agrees on the suite but cannot complete the handshake.
    std::vector<std::string> s_client(const char* cipher, const std::string& key = nx::tls::testing::shared_key)
    {
        return {m_openssl, "s_client", "-tls1_2", "-cipher", cipher, "-connect",
                "127.0.0.1:" + std::to_string(m_port), "-psk", key, "-psk_identity", "cam.zone1"};
    }

    // Gives null once a failure is recorded, so callers must check before use. EXPECT is used
    // because gtest's ASSERT macros cannot return from a function with a result. The client socket
    // ends with this function, while the session returned stays usable without it.
    std::shared_ptr<ITLSSessionEndpoint> connect_client(SecurityLevel level)
    {
        auto client = m_factory->createClientSocket(loopback(), m_port, "cam.zone1", level, SOCKETTYPE_STREAM);
        EXPECT_EQ(client.getErrorCode(), TLSRC_SUCCESS);
        if (client.failed()) {
            return nullptr;
        }
        auto session = client.getPayload()->connect();
        EXPECT_EQ(session.getErrorCode(), TLSRC_SUCCESS);
        return session.failed() ? nullptr : session.getPayload();
    }

    std::string m_openssl;
    std::shared_ptr<ITLSSocketFactory> m_factory;
    std::uint16_t m_port = 0;
    // Held by pointer because a test may start several servers in turn. Replacing it invalidates
    // every reference that accepting_s_server returned before.
    std::unique_ptr<Child_process> m_s_server;
};

class Tls_socket_levels : public Tls_socket, public testing::WithParamInterface<Level> {};

TEST_P(Tls_socket_levels, a_client_by_domain_exchanges_data_with_s_server)
{
    Child_process& server = accepting_s_server(GetParam().cipher);
    ASSERT_TRUE(server.wait_for_output("ACCEPT"));
    // Creation already makes the TCP connection, so the local port and address are known before
    // connect(), which then does the TLS handshake over it.
    auto client = m_factory->createClientSocket(loopback(), m_port, "cam.zone1", GetParam().level, SOCKETTYPE_STREAM);
    ASSERT_EQ(client.getErrorCode(), TLSRC_SUCCESS);
    auto& socket = *client.getPayload();
    EXPECT_TRUE(socket.isConnectionSocket());
    EXPECT_TRUE(socket.isOpen());
    EXPECT_GT(socket.getLocalPort(), 0);
    ASSERT_TRUE(socket.getLocalInetAddress());
    EXPECT_EQ(socket.getLocalInetAddress()->toString(), "127.0.0.1");
    // The time-out is applied to the connected descriptor at once.
    socket.setSoTimeout(60000);
    timeval applied{};
    socklen_t size = sizeof applied;
    ASSERT_EQ(::getsockopt(socket.getSocketFD(), SOL_SOCKET, SO_RCVTIMEO, &applied, &size), 0);
    // The setter takes milliseconds and the socket option a timeval: 60000 ms must arrive as 60 s.
    EXPECT_EQ(applied.tv_sec, 60);
    auto connected = socket.connect();
    ASSERT_EQ(connected.getErrorCode(), TLSRC_SUCCESS);
    auto session = connected.getPayload();
    EXPECT_TRUE(server.wait_for_output(std::string("CIPHER is ") + GetParam().cipher)) << server.output();
    EXPECT_EQ(session->getLocalDomainName(), "cam.zone1");
    // The session was never told this name by the test: it is the PSK hint of s_server, while the
    // local name is the one given at creation.
    EXPECT_EQ(session->getRemoteDomainName(), "gw.zone1");
    EXPECT_EQ(session->getRemotePort(), m_port);
    ASSERT_TRUE(session->getRemoteInetAddress());
    EXPECT_EQ(session->getRemoteInetAddress()->toString(), "127.0.0.1");
    EXPECT_GT(session->getLocalPort(), 0);
    ASSERT_TRUE(session->getLocalInetAddress());
    EXPECT_EQ(session->getLocalInetAddress()->toString(), "127.0.0.1");
    EXPECT_TRUE(session->isConnectionSocket());
    EXPECT_TRUE(session->isOpen());

    const std::string ping = "ping from the socket API\n";
    // The count returned is that of the plain bytes handed in, without the header and expansion
    // that TLS adds to the record.
    EXPECT_EQ(session->send(bytes(ping), static_cast<std::int32_t>(ping.size())), static_cast<std::int32_t>(ping.size()));
    EXPECT_GE(session->flush(), 0);
    EXPECT_TRUE(server.wait_for_output(ping)) << server.output();
    server.write("pong from s_server\n");
    // 18 characters and the newline make 19. Nothing may be left over afterwards, so available()
    // has to be 0.
    EXPECT_EQ(receive_exactly(*session, 19), "pong from s_server\n");
    EXPECT_EQ(session->available(), 0);
    EXPECT_FALSE(session->hasPendingError());

    // A shutdown sends the close-notify; the listener hears of the closed session.
    nx::testing::Log_capture log;
    // The listener writes to this local vector by reference, and it is compared directly after
    // shutdown(). Both notifications must therefore have come by the time shutdown() returns,
    // which means that it waits for the peer's answer.
    std::vector<TLSSessionStatus> statuses;
    session->setSessionStatusListener([&](auto, TLSSessionStatus status) { statuses.push_back(status); });
    EXPECT_TRUE(log.contains_text("Session status listener registered, fd: " + std::to_string(session->getSocketFD())));
    EXPECT_EQ(session->shutdown(), TLSRC_SUCCESS);
    // Once for the close-notify sent, once for the peer's answer.
    EXPECT_EQ(statuses, (std::vector<TLSSessionStatus>{TLSSESSION_CLOSED, TLSSESSION_CLOSED}));

    session->close();
    EXPECT_TRUE(session->isClosed());
    EXPECT_EQ(session->getSocketFD(), -1);
    // The socket and its session share one connection.
    EXPECT_TRUE(socket.isClosed());
    // The session has closed the shared connection already, so this second close meets a closed
    // socket and must cope with it.
    socket.close();
}

TEST_P(Tls_socket_levels, a_server_socket_serves_s_client)
{
    auto server = m_factory->createServerSocket(loopback(), m_port, "gw.zone1", GetParam().level, SOCKETTYPE_STREAM);
    ASSERT_EQ(server.getErrorCode(), TLSRC_SUCCESS);
    EXPECT_TRUE(server.getPayload()->isConnectionSocket());
    EXPECT_TRUE(server.getPayload()->isOpen());
    EXPECT_EQ(server.getPayload()->getLocalPort(), m_port);
    ASSERT_TRUE(server.getPayload()->getLocalInetAddress());
    EXPECT_EQ(server.getPayload()->getLocalInetAddress()->toString(), "127.0.0.1");
    // The socket listens from its creation on, so the client may connect before accept() is
    // called: the kernel completes the TCP connection and keeps it in the backlog.
    Child_process client(s_client(GetParam().cipher));
    // accept() covers both the TCP accept and the TLS handshake, so a session it returns can carry
    // data at once.
    auto accepted = server.getPayload()->accept();
    ASSERT_EQ(accepted.getErrorCode(), TLSRC_SUCCESS);
    auto session = accepted.getPayload();
    EXPECT_TRUE(client.wait_for_output(std::string("Cipher is ") + GetParam().cipher)) << client.output();
    EXPECT_EQ(session->getRemoteDomainName(), "cam.zone1");
    EXPECT_EQ(session->getLocalDomainName(), "gw.zone1");

    client.write("hello from s_client\n");
    EXPECT_EQ(receive_exactly(*session, 20), "hello from s_client\n");
    const std::string answer = "answer from the server socket\n";
    session->send(bytes(answer), static_cast<std::int32_t>(answer.size()));
    EXPECT_TRUE(client.wait_for_output(answer)) << client.output();

    // The peer's close_notify ends a session that cannot leave TLS.
    client.close_stdin();
    std::uint8_t buffer[16];
    // The end of the session is reported as 0, unlike the -1 of a receive that found no data. The
    // reason waits in the error queue, and the drop state stays as it was.
    EXPECT_EQ(session->receive(buffer, sizeof buffer), 0);
    EXPECT_EQ(session->takePendingError(), TLSRC_READ_CLOSED);
    EXPECT_EQ(session->getDropState(), TLSDROP_SECURED);
    server.getPayload()->close();
    EXPECT_TRUE(server.getPayload()->isClosed());
}

INSTANTIATE_TEST_SUITE_P(Levels, Tls_socket_levels, testing::Values(confidential, authentic),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in a test's name
                             // suffix, so the cipher name with its dashes cannot serve.
                             // "PSK-AES128-GCM-SHA256" contains "GCM" and becomes "confidential";
                             // the CBC suite becomes "authentic".
                             return std::string(info.param.cipher).find("GCM") != std::string::npos ? "confidential"
                                                                                                    : "authentic";
                         });

TEST_F(Tls_socket, a_psk_server_session_runs_over_a_connection_the_application_accepted)
{
    const auto listener = nx::tls::testing::listen_on_loopback();
    // s_client() builds its address from m_port, so the port the kernel gave the listener must be
    // stored before the client is started.
    m_port = listener.port;
    Child_process client(s_client(confidential.cipher));
    const int fd = nx::tls::testing::accept_one(listener.fd);
    ::close(listener.fd);
    auto session = m_factory->createPskServerSession(fd, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL);
    ASSERT_EQ(session.getErrorCode(), TLSRC_SUCCESS);
    // The session works on the descriptor it was handed, not on a duplicate. The test does not
    // close fd itself from here on.
    EXPECT_EQ(session.getPayload()->getSocketFD(), fd);
    client.write("over the application's connection\n");
    EXPECT_EQ(receive_exactly(*session.getPayload(), 34), "over the application's connection\n");
}

TEST_F(Tls_socket, a_server_time_out_applies_to_connections_accepted_afterwards)
{
    auto server = m_factory->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                SOCKETTYPE_STREAM);
    ASSERT_FALSE(server.failed());
    // Set before accept(), because the value is applied to the connections accepted later. 1500 ms
    // splits into 1 s and 500000 µs.
    server.getPayload()->setSoTimeout(1500);
    Child_process client(s_client(confidential.cipher));
    auto accepted = server.getPayload()->accept();
    ASSERT_EQ(accepted.getErrorCode(), TLSRC_SUCCESS);
    timeval value{};
    socklen_t length = sizeof value;
    ASSERT_EQ(::getsockopt(accepted.getPayload()->getSocketFD(), SOL_SOCKET, SO_RCVTIMEO, &value, &length), 0);
    EXPECT_EQ(value.tv_sec, 1);
    EXPECT_EQ(value.tv_usec, 500000);
    // A blocking receive now ends when the time-out expires.
    std::uint8_t buffer[16];
    // The descriptor is still a blocking one: this call waits about 1.5 s and then reports the
    // expiry with the same code that an empty non-blocking session gives.
    EXPECT_EQ(accepted.getPayload()->receive(buffer, sizeof buffer), -1);
    EXPECT_EQ(accepted.getPayload()->takePendingError(), TLSRC_NO_DATA);
    timeval listening{};
    // getsockopt overwrites the length with the size it filled in, so it is set again before the
    // next call.
    length = sizeof listening;
    ::getsockopt(server.getPayload()->getSocketFD(), SOL_SOCKET, SO_RCVTIMEO, &listening, &length);
    // A zero timeval means no time-out: the listening descriptor itself is left alone, and waiting
    // for a client is not limited by the value set.
    EXPECT_EQ(listening.tv_sec, 0);
}

TEST_F(Tls_socket, an_unknown_security_level_asks_for_confidential_protection)
{
    // s_server offers only the confidential suite: authentic cannot agree.
    {
        Child_process& server = accepting_s_server(confidential.cipher);
        ASSERT_TRUE(server.wait_for_output("ACCEPT"));
        // The value 7 is neither of the two levels the tests use, and the session must still come
        // up with the GCM suite. The session is a temporary and ends with this statement; the
        // server's output is what gets checked afterwards.
        EXPECT_TRUE(connect_client(static_cast<SecurityLevel>(7)));
        EXPECT_TRUE(server.wait_for_output("CIPHER is PSK-AES128-GCM-SHA256")) << server.output();
    }
    // This start destroys the first server's Child_process, so the reference taken above would
    // dangle. The block around it keeps that name from being used here.
    Child_process& server = accepting_s_server(confidential.cipher);
    ASSERT_TRUE(server.wait_for_output("ACCEPT"));
    auto client = m_factory->createClientSocket(loopback(), m_port, "cam.zone1", SECURITYLEVEL_AUTHENTIC,
                                                SOCKETTYPE_STREAM);
    ASSERT_FALSE(client.failed());
    // The TCP connection was made at creation and succeeded, so the lack of a common suite shows
    // up here, in the handshake, and not in the check above.
    EXPECT_EQ(client.getPayload()->connect().getErrorCode(), TLSRC_HANDSHAKE_FAILED);
    // A failed session does not leave its connection open.
    EXPECT_TRUE(client.getPayload()->isClosed());
}

TEST_F(Tls_socket, a_failed_handshake_in_accept_returns_its_own_code)
{
    auto server = m_factory->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                SOCKETTYPE_STREAM);
    ASSERT_FALSE(server.failed());
    Child_process client(s_client(confidential.cipher, "ffeeddccbbaa99887766554433221100"));
    // The failed client ends this call with its code; accept() does not go on to wait for another
    // client.
    EXPECT_EQ(server.getPayload()->accept().getErrorCode(), TLSRC_HANDSHAKE_FAILED);
}

TEST_F(Tls_socket, a_peer_that_never_speaks_does_not_hold_accept_for_ever)
{
    auto server = m_factory->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                SOCKETTYPE_STREAM);
    ASSERT_FALSE(server.failed());
    // The kernel completes this connection from the backlog, so accept() finds a peer that is
    // connected but never sends its first handshake message.
    const int silent = nx::tls::testing::connect_to_loopback(m_port);
    ASSERT_GE(silent, 0);
    nx::testing::Log_capture log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(server.getPayload()->accept().getErrorCode(), TLSRC_HANDSHAKE_FAILED);
    // A generous bound for slow machines. What matters is that the call returns at all, since no
    // data and no close ever come from the peer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_TRUE(log.contains_text("Handshake failed due to read timeout, fd: "));
    // The server closed its side of the connection.
    char byte;
    // A read of 0 is the orderly end of the connection. Had the server kept its descriptor open,
    // this read would block.
    EXPECT_EQ(::read(silent, &byte, 1), 0);
    ::close(silent);
}

TEST_F(Tls_socket, a_server_time_out_ends_the_handshake_of_a_silent_peer_at_its_first_expiry)
{
    auto server = m_factory->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                SOCKETTYPE_STREAM);
    ASSERT_FALSE(server.failed());
    server.getPayload()->setSoTimeout(300);
    const int silent = nx::tls::testing::connect_to_loopback(m_port);
    ASSERT_GE(silent, 0);
    const auto started = std::chrono::steady_clock::now();
    // The limit lies between the two possible ends, 0.3 s for the socket's time-out and 10 s for
    // the handshake limit, so passing shows that the first one ended the handshake.
    EXPECT_EQ(server.getPayload()->accept().getErrorCode(), TLSRC_HANDSHAKE_FAILED);
    // Well before the library's own bound of 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    ::close(silent);
}

TEST_F(Tls_socket, creation_errors_are_reported_by_code)
{
    EXPECT_EQ(m_factory->createServerSocket(-1, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL).getErrorCode(),
              TLSRC_OPERATION_FAILED);
    EXPECT_EQ(m_factory->createClientSocket(-1, "cam.zone1", SECURITYLEVEL_CONFIDENTIAL).getErrorCode(),
              TLSRC_OPERATION_FAILED);
    EXPECT_EQ(m_factory->createPskServerSession(-1, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL).getErrorCode(),
              TLSRC_OPERATION_FAILED);
    {
        // The descriptor of a connection that failed is closed, not left open.
        const auto open_descriptors = [] {
            // Walking the directory opens a descriptor that is listed as well. It is counted in
            // both calls, so it cancels out in the comparison.
            return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                 std::filesystem::directory_iterator());
        };
        const auto before = open_descriptors();
        nx::testing::Log_capture log;
        // Nothing listens on m_port, so the connection is refused while the socket is being
        // created, before there is any object the caller could close.
        auto refused = m_factory->createClientSocket(loopback(), m_port, "cam.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                     SOCKETTYPE_STREAM);
        EXPECT_EQ(refused.getErrorCode(), TLSRC_OPERATION_FAILED);
        EXPECT_TRUE(refused.failed());
        EXPECT_TRUE(log.contains_text("Client_connecter: cannot connect fd: "));
        EXPECT_EQ(open_descriptors(), before);
    }
    {
        nx::testing::Log_capture log;
        // A datagram socket can be bound, but listen() is not defined for it, so creation fails at
        // that step, as the log line confirms.
        EXPECT_EQ(m_factory->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                SOCKETTYPE_DATAGRAM)
                      .getErrorCode(),
                  TLSRC_OPERATION_FAILED);
        EXPECT_TRUE(log.contains_text("Accepter_factory: listen failed: "));
    }
    // Two server sockets may share an address and port.
    auto first = m_factory->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                               SOCKETTYPE_STREAM);
    // Made while the first socket is still held. On Linux two separate listening sockets can share
    // an address and port only if both set SO_REUSEPORT; SO_REUSEADDR alone is not enough.
    auto second = m_factory->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                SOCKETTYPE_STREAM);
    EXPECT_FALSE(first.failed());
    EXPECT_FALSE(second.failed());

    int fds[2];
    // A connected pair stands in for a network connection. Nobody ever answers at fds[1], so the
    // successful call below also shows that createTlsClient checks its arguments without starting
    // a handshake.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto stream = std::make_shared<nx::tls::IO_stream_impl>(fds[0], std::make_shared<nx::tls::IO_wrapper>());
    const TimeCheckTime any{0, 0};
    const std::vector<std::vector<std::uint8_t>> no_pins;
    EXPECT_EQ(m_factory->createTlsClient(stream, "host", "", "set", "", any, no_pins, false).getErrorCode(),
              TLSRC_INVALID_PARAMETER);
    EXPECT_EQ(m_factory->createTlsClient(stream, "", "store", "set", "", any, no_pins, false).getErrorCode(),
              TLSRC_INVALID_PARAMETER);
    // This call and the next differ in the time argument alone: {now - 100, 10} fails and {0, 0}
    // succeeds, so the time check decides the outcome.
    const TimeCheckTime ended{::time(nullptr) - 100, 10};
    EXPECT_EQ(m_factory->createTlsClient(stream, "host", "store", "", "", ended, no_pins, false).getErrorCode(),
              TLSRC_OPERATION_FAILED);
    EXPECT_EQ(m_factory->createTlsClient(stream, "host", "store", "", "", any, no_pins, false).getErrorCode(),
              TLSRC_SUCCESS);
#ifdef NX_TLSSOCK_DROP
    // Even a build with TLS drop support refuses a droppable client over a stream, and says so
    // with a code of its own.
    EXPECT_EQ(m_factory->createDroppableClientSocket(stream, "cam.zone1", SECURITYLEVEL_CONFIDENTIAL).getErrorCode(),
              TLSRC_UNSUPPORTED);
#endif
    ::close(fds[1]);
}

TEST_F(Tls_socket, init_without_configuration_fails_and_names_the_path)
{
    Environment::get().write_configuration("");
    nx::testing::Log_capture log;
    auto made = initTLSLib();
    // Put back before anything is checked, so that later tests in this process find a usable
    // configuration whatever the outcome here. The factory from SetUp was made earlier and is not
    // affected.
    Environment::get().write_configuration(Environment::get().default_configuration());
    EXPECT_EQ(made.getErrorCode(), TLSRC_INIT_FAILED);
    EXPECT_TRUE(log.contains_text(
        "configuration path: '/etc/adaptive/ap-tlsapi-telm1impl/tls_manager_configuration.json'"));
    // Another call makes another, independent factory.
    auto other = initTLSLib();
    ASSERT_FALSE(other.failed());
    EXPECT_NE(other.getPayload(), m_factory);

    // The clean-up only says so: the factories stay usable while they are held.
    cleanupTLSLib();
#ifdef NX_TLSSOCK_DROP
    EXPECT_TRUE(log.contains_text("tlssock version: 0.0.7 (with TLS drop support) was cleaned up."));
#else
    EXPECT_TRUE(log.contains_text("tlssock version: 0.0.7 was cleaned up."));
#endif
    // Made through a factory that existed before the clean-up, which must not have taken away
    // anything the factory needs.
    EXPECT_FALSE(other.getPayload()->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                        SOCKETTYPE_STREAM).failed());
}

TEST_F(Tls_socket, the_error_queue_returns_codes_oldest_first)
{
    auto server = m_factory->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                SOCKETTYPE_STREAM);
    ASSERT_FALSE(server.failed());
    auto& socket = *server.getPayload();
    EXPECT_FALSE(socket.hasPendingError());
    // An empty queue answers -1 instead of a code, so a caller can drain it by taking until -1
    // comes.
    EXPECT_EQ(socket.takePendingError(), -1);
    socket.addPendingError(TLSRC_NO_DATA);
    socket.addPendingError(TLSRC_READ_CLOSED);
    EXPECT_TRUE(socket.hasPendingError());
    EXPECT_EQ(socket.takePendingError(), TLSRC_NO_DATA);
    EXPECT_EQ(socket.takePendingError(), TLSRC_READ_CLOSED);
    EXPECT_EQ(socket.takePendingError(), -1);
    // A code already waiting is not queued again; once taken, it is again.
    for (const auto code : {TLSRC_NO_DATA, TLSRC_READ_CLOSED, TLSRC_NO_DATA, TLSRC_READ_CLOSED}) {
        // Four additions leave two entries, NO_DATA and READ_CLOSED, in the order they first came.
        socket.addPendingError(code);
    }
    EXPECT_EQ(socket.takePendingError(), TLSRC_NO_DATA);
    // NO_DATA was just taken, so it may be queued again, but it goes to the end: READ_CLOSED comes
    // out first, then NO_DATA, then -1.
    socket.addPendingError(TLSRC_NO_DATA);
    EXPECT_EQ(socket.takePendingError(), TLSRC_READ_CLOSED);
    EXPECT_EQ(socket.takePendingError(), TLSRC_NO_DATA);
    EXPECT_EQ(socket.takePendingError(), -1);
}

// Our client and our server in one process: the server accepts on a thread.
class Own_pair : public Tls_socket {
protected:
    // Leaves a connected session at each end, in m_client and m_accepted. The asserts return from
    // this helper alone, so after a failure the calling test goes on with pointers that may be
    // null.
    void connect_pair(bool droppable = false)
    {
#ifdef NX_TLSSOCK_DROP
        auto server = droppable ? m_factory->createDroppableServerSocket(loopback(), m_port, "gw.zone1",
                                                                         SECURITYLEVEL_CONFIDENTIAL, SOCKETTYPE_STREAM)
                                : m_factory->createServerSocket(loopback(), m_port, "gw.zone1",
                                                                SECURITYLEVEL_CONFIDENTIAL, SOCKETTYPE_STREAM);
#else
        (void)droppable;
        auto server = m_factory->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                    SOCKETTYPE_STREAM);
#endif
        ASSERT_FALSE(server.failed());
        m_server = server.getPayload();
        // accept() and connect() each wait for the other side's handshake messages, so one of them
        // needs a thread of its own. The server already listens here, so it does not matter which
        // of the two starts first.
        auto accepted = std::async(std::launch::async, [this] { return m_server->accept(); });
#ifdef NX_TLSSOCK_DROP
        auto client = droppable ? m_factory->createDroppableClientSocket(loopback(), m_port, "cam.zone1",
                                                                         SECURITYLEVEL_CONFIDENTIAL, SOCKETTYPE_STREAM)
                                : m_factory->createClientSocket(loopback(), m_port, "cam.zone1",
                                                                SECURITYLEVEL_CONFIDENTIAL, SOCKETTYPE_STREAM);
#else
        auto client = m_factory->createClientSocket(loopback(), m_port, "cam.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                    SOCKETTYPE_STREAM);
#endif
        ASSERT_FALSE(client.failed());
        auto session = client.getPayload()->connect();
        ASSERT_EQ(session.getErrorCode(), TLSRC_SUCCESS);
        m_client = session.getPayload();
        auto result = accepted.get();
        ASSERT_EQ(result.getErrorCode(), TLSRC_SUCCESS);
        m_accepted = result.getPayload();
    }

    void TearDown() override
    {
        // Sessions go before the factory that made them.
        m_client.reset();
        m_accepted.reset();
        m_server.reset();
        // A test may have let the factory go already; resetting an empty pointer does nothing.
        m_factory.reset();
    }

    std::shared_ptr<ITLSServerSocket> m_server;
    std::shared_ptr<ITLSSessionEndpoint> m_client;
    std::shared_ptr<ITLSSessionEndpoint> m_accepted;
};

// Makes text in which a lost, doubled or moved chunk shows. Letters advance by 7, and by one more
// after every 251 bytes: positions 0, 1, 2 give a, h, o, and position 251 gives (1757 + 1) % 26 =
// 16, a q. The text repeats after 251 * 26 = 6526 bytes, and the tests' chunk of 60000 is no
// multiple of that.
std::string pattern(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return text;
}

TEST_F(Own_pair, a_non_blocking_session_queues_for_a_peer_that_stopped_reading_and_delivers_everything_once)
{
    connect_pair();
    nx::testing::Log_capture registrations;
    ASSERT_EQ(m_client->setBlocking(false), TLSRC_SUCCESS);
    ASSERT_EQ(m_client->setBlocking(false), TLSRC_SUCCESS);
    EXPECT_EQ(registrations.count("Send_manager: registered stream"), 1U); // once for both switches
    std::uint8_t buffer[16];
    EXPECT_EQ(m_client->receive(buffer, sizeof buffer), -1);
    EXPECT_EQ(m_client->takePendingError(), TLSRC_NO_DATA);

    // Far more than the socket buffers hold while the peer does not read.
    const std::string data = pattern(8 * 1024 * 1024);
    std::size_t offset = 0;
    while (offset < data.size()) {
        // 8 MiB is 8388608 bytes: 139 chunks of 60000 and a last one of 48608, which the minimum
        // keeps inside the data.
        const std::int32_t chunk = static_cast<std::int32_t>(std::min<std::size_t>(60000, data.size() - offset));
        // A send takes the whole chunk or refuses it. What the socket cannot take now waits in the
        // queue, and the caller sees the full count and no error.
        ASSERT_EQ(m_client->send(bytes(data) + offset, chunk), chunk);
        offset += static_cast<std::size_t>(chunk);
    }
    EXPECT_FALSE(m_client->hasPendingError());
    // The peer resumes: every record arrives once and in order.
    const std::string received = receive_exactly(*m_accepted, data.size(), 120s);
    EXPECT_EQ(received.size(), data.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 8 MiB.
    EXPECT_TRUE(received == data);
    EXPECT_FALSE(m_accepted->hasPendingError()) << m_accepted->takePendingError();

    // Back to blocking: nothing queued is lost on the way.
    ASSERT_EQ(m_client->send(bytes(data), 50000), 50000);
    // The switch must not let later bytes overtake queued ones: the 1000 bytes sent next have to
    // arrive behind the 50000 sent before it, as the comparison of all 51000 in one piece shows.
    ASSERT_EQ(m_client->setBlocking(true), TLSRC_SUCCESS);
    EXPECT_EQ(registrations.count("Send_manager: removed stream"), 1U);
    ASSERT_EQ(m_client->send(bytes(data) + 50000, 1000), 1000);
    EXPECT_TRUE(receive_exactly(*m_accepted, 51000, 60s) == data.substr(0, 51000));
}

// A poller that asks an empty non-blocking session again and again and never
// takes the codes: the queue holds the one code, not one per call.
TEST_F(Own_pair, an_empty_receive_polled_again_and_again_queues_its_code_once)
{
    connect_pair();
    ASSERT_EQ(m_client->setBlocking(false), TLSRC_SUCCESS);
    std::uint8_t buffer[16];
    for (int poll = 0; poll < 100000; ++poll) {
        // Every poll fails with the same code and none is taken in between, so without the check
        // for a waiting code the queue would hold 100000 entries.
        ASSERT_EQ(m_client->receive(buffer, sizeof buffer), -1);
    }
    EXPECT_TRUE(m_client->hasPendingError());
    EXPECT_EQ(m_client->takePendingError(), TLSRC_NO_DATA);
    EXPECT_FALSE(m_client->hasPendingError()) << m_client->takePendingError();
    // The data that comes after is received whole.
    ASSERT_EQ(m_accepted->send(reinterpret_cast<const std::uint8_t*>("hello"), 5), 5);
    EXPECT_EQ(receive_exactly(*m_client, 5, 30s), "hello");
}

TEST_F(Own_pair, a_peer_that_stops_reading_bounds_the_queue_with_would_block_and_the_backlog_drains_at_once)
{
    connect_pair();
    ASSERT_EQ(m_client->setBlocking(false), TLSRC_SUCCESS);
    // 100 MiB offered while the peer does not read.
    const std::string data = pattern(1 << 20);
    const std::int32_t chunk = 60000;
    std::uint64_t accepted = 0;
    std::uint64_t offered = 0;
    std::int32_t refused_with = 0;
    // Counts what was offered, so that a queue without a bound ends the loop at 100 MiB and fails
    // the checks below, instead of filling the memory.
    while (offered < (100ULL << 20)) {
        // The offset follows from the accepted count alone, so the expected text can be rebuilt
        // later. The modulus 1048576 - 60000 = 988576 keeps offset plus chunk inside the data:
        // after 17 chunks, 1020000 % 988576 = 31424.
        const auto offset = static_cast<std::size_t>(accepted % (data.size() - chunk));
        const std::int32_t sent = m_client->send(bytes(data) + offset, chunk);
        offered += chunk;
        if (sent < 0) {
            // The -1 of send() only says that it failed; the code that means "try again later" has
            // to be fetched from the error queue.
            refused_with = m_client->takePendingError();
            break;
        }
        ASSERT_EQ(sent, chunk);
        accepted += static_cast<std::uint64_t>(sent);
    }
    EXPECT_EQ(refused_with, TLSRC_NO_DATA) << "after " << accepted << " byte(s) accepted";
    EXPECT_LT(accepted, 24ULL << 20) << "the queue is bounded";
    EXPECT_GT(accepted, 8ULL << 20) << "the socket and the queue take megabytes first";

    // The peer resumes: the backlog drains at the socket's pace, every
    // accepted byte once and in order.
    std::string expected;
    // Repeats the offset formula of the sending loop for each accepted chunk. The refused chunk is
    // left out, so the comparison also fails if any part of it was sent.
    for (std::uint64_t at = 0; at < accepted; at += chunk) {
        expected.append(data, static_cast<std::size_t>(at % (data.size() - chunk)), chunk);
    }
    const auto started = std::chrono::steady_clock::now();
    const std::string received = receive_exactly(*m_accepted, expected.size(), 60s);
    // Tighter than the 60 s allowed for receiving, so a backlog that arrives complete but slowly
    // still fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    // And the session takes data again.
    const std::int32_t again = m_client->send(bytes(data), chunk);
    EXPECT_EQ(again, chunk);
    EXPECT_TRUE(receive_exactly(*m_accepted, chunk, 60s) == data.substr(0, chunk));
}

TEST_F(Own_pair, the_factory_goes_while_a_peer_never_reads)
{
    connect_pair();
    ASSERT_EQ(m_client->setBlocking(false), TLSRC_SUCCESS);
    const std::string data = pattern(4 * 1024 * 1024);
    for (std::size_t offset = 0; offset < data.size(); offset += 65536) {
        // The result is ignored: it makes no difference whether the last of the 64 chunks are
        // queued or refused, as long as undelivered data remains.
        m_client->send(bytes(data) + offset, 65536);
    }
    m_client.reset(); // the stream stays with the send manager, its queue full
    const auto started = std::chrono::steady_clock::now();
    // The factory is let go on another thread so that the test can put a bound on it: its end must
    // not wait for a queue that the peer will never empty.
    auto gone = std::async(std::launch::async, [this] { m_factory.reset(); });
    EXPECT_EQ(gone.wait_for(30s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// Sessions of one factory on threads of their own at once: clients connect
// while the server socket's thread accepts and hands each session to an
// echo thread; half of the clients are non-blocking, so the factory's send
// thread drains their queues meanwhile. Each client gets its own bytes back,
// whole and in order.
TEST_F(Own_pair, sessions_of_one_factory_run_on_threads_of_their_own_at_once)
{
    auto server = m_factory->createServerSocket(loopback(), m_port, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL,
                                                SOCKETTYPE_STREAM);
    ASSERT_FALSE(server.failed());
    m_server = server.getPayload();
    constexpr int clients = 6;
    constexpr std::size_t size = 200000;
    // The accepter's thread alone adds to this vector while it runs. The test touches it again
    // only after joining that thread, so no lock is needed.
    std::vector<std::jthread> echoes;
    std::thread accepter([&] {
        for (int i = 0; i < clients; ++i) {
            auto accepted = m_server->accept();
            if (accepted.failed()) {
                ADD_FAILURE() << "accept: " << accepted.getErrorCode();
                return;
            }
            // The lambda holds its own shared pointer, because the local result goes at the end of
            // this round while the echo thread still works with the session.
            echoes.emplace_back([session = accepted.getPayload()] {
                // A client that failed must not hold its echo for ever.
                const timeval bound{60, 0};
                ::setsockopt(session->getSocketFD(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
                const std::string text = receive_exactly(*session, size, 60s);
                EXPECT_EQ(session->send(bytes(text), static_cast<std::int32_t>(text.size())),
                          static_cast<std::int32_t>(text.size()));
                // The client closes once it has its bytes back.
                std::uint8_t byte = 0;
                // Waits for the client's close. Closing directly after the send could end the
                // connection while the client is still reading its echo.
                session->receive(&byte, 1);
                session->close();
            });
        }
    });
    std::vector<std::jthread> callers;
    for (int c = 0; c < clients; ++c) {
        callers.emplace_back([&, c] {
            auto session = connect_client(SECURITYLEVEL_CONFIDENTIAL);
            ASSERT_NE(session, nullptr);
            // Clients 0, 2 and 4 are non-blocking and send through the queue; 1, 3 and 5 write
            // directly.
            const bool queued = c % 2 == 0;
            if (queued) {
                ASSERT_EQ(session->setBlocking(false), TLSRC_SUCCESS);
            }
            std::string text = pattern(size);
            // The pattern has letters only, so the digits tell the clients apart: the text of
            // client 3 starts with 33333333, and a mix-up between sessions fails the comparison.
            std::fill_n(text.begin(), 8, static_cast<char>('0' + c)); // this client's own
            for (std::size_t offset = 0; offset < size; offset += 20000) {
                ASSERT_EQ(session->send(bytes(text) + offset, 20000), 20000) << session->takePendingError();
            }
            EXPECT_TRUE(receive_exactly(*session, size, 60s) == text) << "client " << c;
            session->close();
        });
    }
    // Clearing joins the threads, and the order matters: the clients finish first, then the
    // accepter has no more sessions to add, and only then may the echo threads be joined and
    // removed.
    callers.clear();
    accepter.join();
    echoes.clear();
}

// The library's first calls of a process come from several threads at once
// (its logger and the TLS manager's are made while they meet): each thread
// gets a factory of its own, and a server socket from it.
TEST(Tls_library, factories_made_by_several_threads_at_once_from_the_first_call_on)
{
    // Needs a new process because other tests in this one may have made the loggers already.
    // Problems travel back as text, since they are judged by the parent's checks.
    const std::string outcome = nx::testing::run_in_fresh_process([]() -> std::string {
        if (!Environment::get().ready()) {
            return "no environment: " + Environment::get().why_not();
        }
        constexpr int threads = 4;
        // Holds each thread until all four have arrived, so that their first calls overlap as far
        // as possible.
        std::latch start(threads);
        // One slot per thread, sized beforehand: the threads write to different elements and need
        // no lock.
        std::vector<std::string> problems(threads);
        {
            // The block ends the threads' lifetime: each jthread joins in its destructor, so the
            // problems are read only after all writes are done.
            std::vector<std::jthread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&, t] {
                    start.arrive_and_wait();
                    auto made = initTLSLib();
                    if (made.failed()) {
                        problems[t] = "initTLSLib: " + std::to_string(made.getErrorCode());
                        return;
                    }
                    const auto socket = made.getPayload()->createServerSocket(
                        loopback(), 0, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL, // any free port
                        SOCKETTYPE_STREAM);
                    if (socket.failed()) {
                        problems[t] = "server socket: " + std::to_string(socket.getErrorCode());
                    }
                });
            }
        }
        std::string outcome;
        for (const auto& problem : problems) {
            outcome += problem.empty() ? "" : problem + "; ";
        }
        return outcome;
    });
    // Tests whether the text begins with these words. The skip has to happen here, in the process
    // that runs the test.
    if (outcome.rfind("no environment", 0) == 0) {
        NX_SKIP_MISSING(outcome);
    }
    EXPECT_EQ(outcome, "");
}

TEST_F(Tls_socket, descriptors_above_1023_carry_sessions)
{
    // select() cannot handle descriptors of 1024 and above, because an fd_set has room for 0 to
    // 1023. A session on a higher one shows that the library waits by other means.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 2048) {
        NX_SKIP_MISSING("a descriptor limit of 2048 or more");
    }
    rlimit raised = limit;
    // Raises the soft limit to at least 2048 and never lowers it: 1024 becomes 2048, 4096 stays.
    // The hard limit is not touched, so no privilege is needed.
    raised.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 2048);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    Child_process& server = accepting_s_server(confidential.cipher);
    ASSERT_TRUE(server.wait_for_output("ACCEPT"));
    const int connected = nx::tls::testing::connect_to_loopback(m_port);
    ASSERT_GE(connected, 0);
    // Gives the lowest free descriptor from 1500 on. The original is closed next, so the high one
    // alone keeps the connection open.
    const int high = ::fcntl(connected, F_DUPFD_CLOEXEC, 1500);
    ::close(connected);
    ASSERT_GE(high, 1500);
    {
        auto client = m_factory->createClientSocket(high, "cam.zone1", SECURITYLEVEL_CONFIDENTIAL);
        ASSERT_FALSE(client.failed());
        EXPECT_EQ(client.getPayload()->getSocketFD(), high);
        auto session = client.getPayload()->connect();
        ASSERT_EQ(session.getErrorCode(), TLSRC_SUCCESS);
        // Non-blocking, so that the factory's send manager has to work with the high descriptor
        // too, and not just the session's own calls.
        ASSERT_EQ(session.getPayload()->setBlocking(false), TLSRC_SUCCESS);
        const std::string text = "from a high descriptor\n";
        session.getPayload()->send(bytes(text), static_cast<std::int32_t>(text.size()));
        EXPECT_TRUE(server.wait_for_output(text)) << server.output();
        session.getPayload()->close();
    }
    // The factory goes while the raised limit still holds; the old limit is put back after that
    // for the tests that follow.
    m_factory.reset();
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace
