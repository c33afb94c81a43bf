/*
 * Runs the library's TLS channels against the openssl command line and a Python peer over loopback
 * sockets. The fixture makes throwaway certificates, runs an asio event loop on its own thread and
 * offers an echo server whose accepted connections it keeps, so that the test thread can read the
 * errors they reported. Data arrives through reads that re-arm themselves on the loop, while the
 * test thread waits on child processes, polled conditions or futures. Whatever both threads touch
 * is under a mutex. Cases that use the fixture check for openssl before anything else, because
 * without it neither certificates nor loop exist.
 */
#include "ara/rest/tls/channel_factory.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <future>
#include <thread>

#include <sys/stat.h>

#include "ara/rest/net/connection_manager.h"
#include "ara/rest/net/crypto_connection.h"
#include "tls_channel.h"
#include "nx/testing/child_process.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace ara::rest::tls {
namespace {

using tcp = asio::ip::tcp;
using nx::testing::Child_process;

std::string openssl() { return nx::testing::find_program("openssl"); }

// The list must not be empty, since its first element picks the program. The result is true only
// if the child ended within the wait and with status 0, so calls can be chained with &&.
bool run(std::vector<std::string> arguments)
{
    if (arguments[0] == "openssl") {
        arguments[0] = openssl();
    } else if (arguments[0] == "sh") {
        arguments[0] = "/bin/sh";
    }
    Child_process child(arguments);
    return child.wait_for_exit() && child.exited_with(0);
}

// A CA and a server certificate for localhost and 127.0.0.1 signed by it,
// and a second CA that signed nothing here.
class Certificates {
public:
    // By the time this body runs the member initialisers have created the temporary directory and
    // its two subdirectories, which the commands below write into.
    Certificates()
    {
        const std::string d = m_dir.path() + "/";
        // The order matters: each key comes before the certificate or request made from it, and
        // the signing comes last because it needs the CA pair and the request. The first failure
        // skips the rest and leaves m_ready false. The last step goes through a shell because it
        // redirects output into the extension file and then runs a second command.
        m_ready = run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                       d + "ca.key"}) &&
            run({"openssl", "req", "-x509", "-new", "-key", d + "ca.key", "-subj", "/CN=Test CA", "-days", "2", "-out",
                 d + "ca/ca.pem"}) &&
            run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                 d + "other.key"}) &&
            run({"openssl", "req", "-x509", "-new", "-key", d + "other.key", "-subj", "/CN=Other CA", "-days", "2",
                 "-out", d + "other/other.pem"}) &&
            run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                 d + "server.key"}) &&
            run({"openssl", "req", "-new", "-key", d + "server.key", "-subj", "/CN=localhost", "-out",
                 d + "server.csr"}) &&
            run({"sh", "-c",
                 "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > " + d + "ext && openssl x509 -req -in " + d +
                     "server.csr -CA " + d + "ca/ca.pem -CAkey " + d + "ca.key -CAcreateserial -days 2 -extfile " + d +
                     "ext -out " + d + "server.pem"});
    }
    bool Ready() const { return m_ready; }
    std::string Path(const std::string& name) const { return m_dir.path() + "/" + name; }

private:
    nx::testing::Temp_dir m_dir{"rest_tls_"};
    // Declared after m_dir because the initialiser uses its path. Each CA gets a directory of its
    // own, so a test can name a directory as its CA path and find just one authority there.
    bool m_made = [this] {
        return ::mkdir((m_dir.path() + "/ca").c_str(), 0700) == 0 &&
            ::mkdir((m_dir.path() + "/other").c_str(), 0700) == 0;
    }();
    bool m_ready = false;
};

// A connection for either side of a test. It records the reported errors as plain numbers and
// picks the server or client channel by the flag given at construction.
class Test_connection : public net::CryptoConnection {
public:
    Test_connection(net::ConnectionManager& manager, config::Binding binding, bool server)
        : CryptoConnection(manager), m_binding(std::move(binding)), m_server(server)
    {}
    void NotifyErrorHandler(const std::error_code& error) override
    {
        // Errors may be reported on the event loop's thread while the test thread polls Errors(),
        // so both take this lock. Errors() returns a copy, which can be searched after the lock is
        // released.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(error.value());
    }
    config::Binding GetBinding() const override { return m_binding; }
    crypto::ChannelPointer MakeChannel(const crypto::ChannelFactory& factory) override
    {
        // The client checks the name it was asked to reach.
        config::Binding remote = m_server ? GetRemoteBinding() : m_remote;
        // Both sides pass weak_from_this(), which is empty unless a shared_ptr already owns the
        // object. That is why the tests create connections with MakeSharedPointer.
        return m_server ? factory.MakeServer(m_binding, remote, weak_from_this())
                        : factory.MakeClient(m_binding, remote, weak_from_this());
    }
    std::vector<int> Errors()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }
    // Used on the client side only. A test sets it before Configure, so that the name is in place
    // when the channel is made.
    config::Binding m_remote{"localhost", 0};

private:
    config::Binding m_binding;
    bool m_server;
    std::mutex m_mutex;
    std::vector<int> m_errors;
};

// Member order matters here: what refers to the event loop or the factory is declared after it and
// so is destroyed before it. The one exception, m_accepted, is emptied in TearDown.
class Rest_tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without openssl this returns early with m_certificates null and no thread running. A
        // test body must therefore pass NX_SKIP_IF_MISSING before it uses a certificate path.
        if (nx::testing::find_program("openssl").empty()) {
            m_missing = "openssl is not installed";
            return;
        }
        m_certificates = std::make_unique<Certificates>();
        ASSERT_TRUE(m_certificates->Ready()) << "openssl did not make the test certificates";
        m_thread = std::thread([this] { m_io.run(); });
    }
    // Runs after a skipped or failed SetUp too, hence the joinable() check. Once the join returns
    // no handler can run any more, so m_accepted can be emptied without its lock.
    void TearDown() override
    {
        m_manager.CloseAll();
        m_work.reset();
        // Dropping the work guard alone would not end run(), because the accept that is still
        // armed counts as work. stop() makes it return with handlers pending.
        m_io.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        // Their sockets belong to the event loop: they go while it exists.
        m_accepted.clear();
    }

    config::Binding ServerBinding() const
    {
        // Port 0 is only a placeholder in the binding: the acceptor is bound separately, and
        // clients get the port from StartEchoServer.
        config::Binding binding("127.0.0.1", 0);
        binding.SetCryptoPolicy(config::CryptoPolicy::kMandatory);
        config::CertificateData data;
        data.SetCertificateFilename(m_certificates->Path("server.pem"));
        data.SetPrivateKeyFilename(m_certificates->Path("server.key"));
        binding.SetCertificateData(data);
        return binding;
    }

    // An echo endpoint behind the default TLS factory.
    std::uint16_t StartEchoServer()
    {
        // Call this once per test, as opening an acceptor that is already open throws.
        m_acceptor.open(tcp::v4());
        // Port 0 lets the system choose a free port, which is why the number is read back from
        // local_endpoint() after binding. Parallel test runs then do not collide on a fixed port.
        m_acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        m_acceptor.listen();
        Accept();
        return m_acceptor.local_endpoint().port();
    }

    // Arms one accept. The connection is made beforehand because the accept fills in its socket,
    // and the handler's shared_ptr keeps it alive until then. Each success arms the next accept,
    // so several clients can connect in turn; an error ends the chain.
    void Accept()
    {
        auto connection = MakeSharedPointer<Test_connection>(m_manager, ServerBinding(), true);
        m_acceptor.async_accept(connection->GetSocket(), [this, connection](const std::error_code& error) {
            if (error) {
                return;
            }
            // Configured first, then added to the manager, and only then read from. The client
            // connections in the tests below keep the same order.
            connection->Configure(config::Configuration("tls"));
            m_manager.Add(connection);
            {
                std::lock_guard<std::mutex> lock(m_accepted_mutex);
                // Holding the connection here keeps its error list readable after the peer has
                // gone, which ServerErrors() relies on.
                m_accepted.push_back(connection);
            }
            Echo(connection);
            Accept();
        });
    }

    // Keeps a read armed so that the handshake and a failure come in.
    static void Drain(const std::weak_ptr<Test_connection>& weak)
    {
        if (auto self = weak.lock()) {
            // The handler holds only a weak pointer, so an armed read does not keep the connection
            // alive, and the chain stops once the owner lets go. The bytes are left unread because
            // the test using this looks only at the loss of the connection or at the server's
            // output.
            self->ReadSome([weak](std::size_t) { Drain(weak); });
        }
    }

    // Handles one read, sends the same bytes back and arms the next read, so echoes keep the order
    // of arrival. A read of 0 bytes sends nothing but still re-arms.
    static void Echo(const std::shared_ptr<Test_connection>& connection)
    {
        std::weak_ptr<Test_connection> weak = connection;
        connection->ReadSome([weak](std::size_t n) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            std::string text(n, '\0');
            self->GetInputStream().read(text.data(), static_cast<std::streamsize>(n));
            if (!text.empty()) {
                self->GetOutputStream() << text;
                self->Send();
            }
            Echo(self);
        });
    }

    // Builds the s_client command line with the CA that signed the server's certificate, so
    // verification succeeds by default. Extra options go at the end.
    std::vector<std::string> Client(std::uint16_t port, std::vector<std::string> extra)
    {
        std::vector<std::string> arguments = {openssl(),     "s_client",
                                              "-connect",    "127.0.0.1:" + std::to_string(port),
                                              "-CAfile",     m_certificates->Path("ca/ca.pem"),
                                              "-servername", "localhost"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // The errors the server's connections reported, in order.
    std::vector<int> ServerErrors()
    {
        std::lock_guard<std::mutex> lock(m_accepted_mutex);
        std::vector<int> all;
        // Lists connections in the order they were accepted, and within each one its errors in the
        // order they came. The lock of a connection is taken inside m_accepted_mutex; code that
        // needs both must keep that order.
        for (const auto& connection : m_accepted) {
            const auto errors = connection->Errors();
            all.insert(all.end(), errors.begin(), errors.end());
        }
        return all;
    }

    // Empty means that the tests can run; otherwise it holds the reason for skipping.
    std::string m_missing;
    std::mutex m_accepted_mutex;
    std::vector<std::shared_ptr<Test_connection>> m_accepted;
    std::unique_ptr<Certificates> m_certificates;
    asio::io_context m_io;
    // Keeps run() from returning while no operation is pending, as is the case between SetUp and
    // the first accept or read.
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    std::thread m_thread;
    ChannelFactory m_factory;
    // Takes the loop and the address of m_factory, so both must be declared above it.
    net::ConnectionManager m_manager{m_io, &m_factory, GetDefaultAllocator()};
    tcp::acceptor m_acceptor{m_io};
};

TEST_F(Rest_tls, openssl_client_gets_tls_1_2_with_ecdhe_and_aead_and_an_echo)
{
    NX_SKIP_IF_MISSING(m_missing);
    const auto port = StartEchoServer();
    Child_process client(Client(port, {"-brief"}));
    // -brief reports the handshake on standard error.
    ASSERT_TRUE(nx::testing::eventually([&] {
        return client.errors().find("CONNECTION ESTABLISHED") != std::string::npos;
    })) << client.output()
        << client.errors();
    // Written only after the handshake was reported, so a missing echo points at the data path and
    // not at the handshake.
    client.write("hello over tls\n");
    EXPECT_TRUE(client.wait_for_output("hello over tls")) << client.output();
    client.close_stdin();
    EXPECT_TRUE(client.wait_for_exit());
    // The two streams are joined because the echo arrives on standard output and the handshake
    // report on standard error.
    const std::string report = client.errors() + client.output();
    EXPECT_NE(report.find("Protocol version: TLSv1.2"), std::string::npos) << report;
    EXPECT_NE(report.find("Ciphersuite: ECDHE-"), std::string::npos) << report;
    // Either AEAD family will do, since which one is agreed depends on what both sides prefer.
    EXPECT_TRUE(report.find("GCM") != std::string::npos || report.find("CHACHA20-POLY1305") != std::string::npos)
        << report;
    EXPECT_NE(report.find("Verification: OK"), std::string::npos) << report;
}

TEST_F(Rest_tls, old_protocols_and_non_aead_suites_are_refused)
{
    NX_SKIP_IF_MISSING(m_missing);
    const auto port = StartEchoServer();
    // The first attempt offers an old protocol version. The second offers TLS 1.2 but with a CBC
    // suite, so there the version cannot be the reason for the refusal.
    for (const auto& extra :
         std::vector<std::vector<std::string>>{{"-tls1_1"}, {"-tls1_2", "-cipher", "AES128-SHA256"}}) {
        Child_process client(Client(port, extra));
        client.close_stdin();
        ASSERT_TRUE(client.wait_for_exit());
        EXPECT_FALSE(client.exited_with(0)) << extra.back() << client.output();
        // A failed exit alone could have other causes; this text shows that the client ended
        // without an agreed cipher.
        EXPECT_NE(client.output().find("Cipher is (NONE)"), std::string::npos) << client.output();
    }
}

// Each record's sequence number is part of its nonce and authentication: a
// record sent out of its place (skipped, swapped, replayed) fails with an
// alert, and nothing of it or after it is echoed.
TEST_F(Rest_tls, a_record_out_of_sequence_ends_the_connection)
{
    NX_SKIP_IF_MISSING(m_missing);
    const auto port = StartEchoServer();
    // Each order lists which prepared records the peer sends, and the output is the expected
    // beginning of what it prints. With "0,2" record 0 is echoed, then record 2 arrives where the
    // server expects record 1, so an alert follows and no "echo r2".
    const struct {
        const char* order;
        const char* output;
    } cases[] = {
        {"0,1,2", "echo r0\necho r1\necho r2\ndone\n"},
        {"0,2", "echo r0\nalert "},
        {"1,0", "alert "},
        {"0,0", "echo r0\nalert "},
    };
    for (const auto& c : cases) {
        Child_process peer({"/usr/bin/python3", NX_RECORD_ORDER_PEER, std::to_string(port),
                            m_certificates->Path("ca/ca.pem"), c.order});
        ASSERT_TRUE(peer.wait_for_exit(std::chrono::seconds(60))) << c.order;
        // Only the beginning is compared, because the alert's name follows "alert ". The check
        // below looks for that name, and the in-order case skips it as its text ends in "done".
        EXPECT_TRUE(peer.output().starts_with(c.output)) << c.order << ":\n" << peer.output() << peer.errors();
        if (std::string(c.output).ends_with("alert ")) {
            EXPECT_NE(peer.output().find("BAD_RECORD_MAC"), std::string::npos) << c.order << ":\n" << peer.output();
        }
    }
}

// Every alert a peer may send maps to the error its connection reports.
TEST(Rest_tls_alerts, each_alert_has_its_error)
{
    // Rows are grouped by expected error, not by number. 48, TLS's unknown_ca, is the only one
    // expected to give kInvalidCaCertificate, and the next test provokes it with a real client.
    const struct {
        int alert;
        CryptoErrorCode error;
    } cases[] = {
        {10, CryptoErrorCode::kInvalidMessage},  {20, CryptoErrorCode::kInvalidMessage},
        {22, CryptoErrorCode::kInvalidMessage},  {30, CryptoErrorCode::kInvalidMessage},
        {47, CryptoErrorCode::kInvalidMessage},  {50, CryptoErrorCode::kInvalidMessage},
        {21, CryptoErrorCode::kDecryptionFailed}, {51, CryptoErrorCode::kDecryptionFailed},
        {40, CryptoErrorCode::kProtocolError},   {49, CryptoErrorCode::kProtocolError},
        {70, CryptoErrorCode::kProtocolError},   {71, CryptoErrorCode::kProtocolError},
        {110, CryptoErrorCode::kProtocolError},  {41, CryptoErrorCode::kInvalidCertificate},
        {42, CryptoErrorCode::kInvalidCertificate}, {43, CryptoErrorCode::kInvalidCertificate},
        {44, CryptoErrorCode::kInvalidCertificate}, {45, CryptoErrorCode::kInvalidCertificate},
        {46, CryptoErrorCode::kInvalidCertificate}, {111, CryptoErrorCode::kInvalidCertificate},
        {113, CryptoErrorCode::kInvalidCertificate}, {114, CryptoErrorCode::kInvalidCertificate},
        {115, CryptoErrorCode::kInvalidCertificate}, {48, CryptoErrorCode::kInvalidCaCertificate},
        {0, CryptoErrorCode::kUnspecifiedCryptoError}, {80, CryptoErrorCode::kUnspecifiedCryptoError},
        {90, CryptoErrorCode::kUnspecifiedCryptoError}, {255, CryptoErrorCode::kUnspecifiedCryptoError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOfAlert(c.alert), c.error) << c.alert;
    }
}

// A client that does not trust the server's authority says so with an
// alert; the server's connection reports the matching error.
TEST_F(Rest_tls, an_alert_of_the_client_reaches_the_servers_error_handler)
{
    NX_SKIP_IF_MISSING(m_missing);
    const auto port = StartEchoServer();
    // By default s_client carries on after a failed verification; this option makes it abort the
    // handshake, which is what produces the alert.
    std::vector<std::string> arguments = Client(port, {"-verify_return_error"});
    // Found by value rather than by position, so the test does not depend on the order in which
    // Client() lists its options.
    const auto ca = std::find(arguments.begin(), arguments.end(), m_certificates->Path("ca/ca.pem"));
    ASSERT_NE(ca, arguments.end());
    *ca = m_certificates->Path("other/other.pem");
    Child_process client(arguments);
    client.close_stdin();
    ASSERT_TRUE(client.wait_for_exit());
    EXPECT_FALSE(client.exited_with(0)) << client.output();
    const int expected = make_error_code(CryptoErrorCode::kInvalidCaCertificate).value();
    // Polled because the client may have exited before the event loop has read its alert.
    EXPECT_TRUE(nx::testing::eventually([&] {
        const auto errors = ServerErrors();
        return std::find(errors.begin(), errors.end(), expected) != errors.end();
    })) << client.output() << client.errors();
}

TEST_F(Rest_tls, sessions_are_resumed)
{
    NX_SKIP_IF_MISSING(m_missing);
    const auto port = StartEchoServer();
    const std::string session = m_certificates->Path("session.pem");
    Child_process first(Client(port, {"-sess_out", session}));
    ASSERT_TRUE(first.wait_for_output("Verify return code: 0 (ok)")) << first.output() << first.errors();
    first.close_stdin();
    // The client must have exited before the second one starts, so that the session file is
    // completely written when it is read.
    ASSERT_TRUE(first.wait_for_exit());
    Child_process second(Client(port, {"-sess_in", session}));
    EXPECT_TRUE(second.wait_for_output("Reused, TLSv1.2")) << second.output();
    second.close_stdin();
    EXPECT_TRUE(second.wait_for_exit());
}

// The client channel checks the server's name and authority: against
// openssl s_server it gets through with the right CA and name only.
TEST_F(Rest_tls, client_channel_checks_name_and_authority)
{
    NX_SKIP_IF_MISSING(m_missing);
    // The port must be known before s_server starts, because it goes on the command line and the
    // clients connect to the same number.
    const std::uint16_t port = nx::testing::free_tcp_port();
    Child_process server({openssl(), "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                          m_certificates->Path("server.pem"), "-key", m_certificates->Path("server.key"), "-tls1_2"});
    // Connecting before the server listens would be refused and look like a failed check.
    ASSERT_TRUE(server.wait_for_output("ACCEPT")) << server.errors();

    struct Attempt {
        std::string ca;
        std::string host;
        bool succeeds;
    };
    // The first two attempts each get one thing wrong, the authority or the name, and the last
    // gets both right. Its success also shows that the server was still answering after the two
    // refusals.
    const std::vector<Attempt> attempts = {
        {"other", "localhost", false}, {"ca", "not-this-host.example", false}, {"ca", "localhost", true}};
    for (const Attempt& a : attempts) {
        config::Binding local("127.0.0.1", 0);
        local.SetCryptoPolicy(config::CryptoPolicy::kMandatory);
        local.SetCACertificatePath(m_certificates->Path(a.ca));
        auto connection = MakeSharedPointer<Test_connection>(m_manager, local, false);
        connection->m_remote = config::Binding(a.host, port);
        auto lost = std::make_shared<std::promise<void>>();
        auto lost_future = lost->get_future();
        auto once = std::make_shared<std::once_flag>();
        // A second set_value on a promise throws, so call_once lets the handler run more than
        // once. Promise and flag are shared because the handler may outlive this round of the
        // loop.
        connection->SetConnectionLostHandler([lost, once] { std::call_once(*once, [&] { lost->set_value(); }); });
        connection->GetSocket().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        connection->Configure(config::Configuration("tls"));
        m_manager.Add(connection);
        // The line names the attempt, so the server's accumulated output tells which attempt it
        // came from.
        const std::string line = "from the rest client " + a.ca + " " + a.host + "\n";
        connection->GetOutputStream() << line;
        connection->Send();
        // Posted so that the first read starts on the event loop's thread, where the later ones
        // continue.
        asio::post(m_io, [weak = std::weak_ptr<Test_connection>(connection)] { Drain(weak); });
        if (a.succeeds) {
            EXPECT_TRUE(server.wait_for_output(line)) << server.output();
            connection->InitiateClose();
            connection->CloseSocket();
        } else {
            EXPECT_EQ(lost_future.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                << a.ca << " " << a.host;
            // Losing the connection is not enough: the line was queued before the handshake
            // finished and must not have reached the unverified server.
            EXPECT_EQ(server.output().find(line), std::string::npos);
        }
    }
}

// A client connection of the default factory sends from a thread of its
// own while the I/O thread decrypts the echoes of the earlier lines, and a
// third thread closes the connection in the middle: what comes back is the
// start of what was sent, in order, and a send that meets the close is
// reported to the owner as the closed connection (1002). The sender keeps
// at most a window ahead of the echoes: on a busy machine the handshake
// waits for the I/O thread, the channel holds what is sent meanwhile, and
// an unpaced sender piles up megabytes there whose flush passes the
// outbox's bound and ends the connection by design (also 1002) before any
// echo came or anything met the close.
TEST_F(Rest_tls, a_sender_thread_meets_the_echoes_and_a_close)
{
    NX_SKIP_IF_MISSING(m_missing);
    const auto port = StartEchoServer();
    config::Binding local("127.0.0.1", 0);
    local.SetCryptoPolicy(config::CryptoPolicy::kMandatory);
    local.SetCACertificatePath(m_certificates->Path("ca"));
    auto connection = MakeSharedPointer<Test_connection>(m_manager, local, false);
    connection->m_remote = config::Binding("localhost", port);
    connection->GetSocket().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    connection->Configure(config::Configuration("tls"));
    m_manager.Add(connection);

    // Shared with the reads, which may complete after this case's body.
    struct Echoed {
        std::mutex lock;
        std::string text;
    };
    const auto echoed = std::make_shared<Echoed>();
    // A named type rather than a lambda, because each completed read passes a fresh copy of the
    // handler to the next one. The connection is held weakly, the collected text strongly.
    struct Collect {
        std::weak_ptr<Test_connection> weak;
        std::shared_ptr<Echoed> echoed;
        void operator()(std::size_t n) const
        {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            std::string text(n, '\0');
            self->GetInputStream().read(text.data(), static_cast<std::streamsize>(n));
            {
                std::lock_guard guard(echoed->lock);
                echoed->text += text;
            }
            self->ReadSome(Collect{weak, echoed});
        }
    };
    asio::post(m_io, [collect = Collect{connection, echoed}] {
        if (auto self = collect.weak.lock()) {
            self->ReadSome(collect);
        }
    });
    const auto echoed_size = [&] {
        std::lock_guard guard(echoed->lock);
        return echoed->text.size();
    };

    constexpr std::size_t kWindow = 64 * 1024;
    // Only the sender thread touches this until it is joined, so it needs no lock.
    std::string sent;
    std::atomic<int> lines{0};
    std::atomic<bool> closing{false};
    bool refused = false;
    std::thread sender([&] {
        // The upper bound ends the loop even if no send is ever refused, so the test fails with a
        // message instead of hanging.
        for (int n = 0; n < 1000000 && !refused; ++n) {
            // With 70000 bytes sent and 4000 echoed the gap of 66000 exceeds the window of 65536,
            // so the sender waits. Setting closing releases it, since echoes may stop and a
            // further send has to meet the close. This thread extends sent before it gets here
            // again, so the subtraction does not wrap for bytes that were truly echoed.
            nx::testing::eventually([&] { return closing.load() || sent.size() - echoed_size() < kWindow; });
            const std::string line = "line " + std::to_string(n) + "\n";
            connection->GetOutputStream() << line;
            connection->Send();
            sent += line;
            ++lines;
            const auto errors = connection->Errors();
            refused = std::find(errors.begin(), errors.end(), 1002) != errors.end();
        }
    });
    // EXPECT and not ASSERT: returning here would destroy the sender while it is still joinable,
    // which terminates the program.
    EXPECT_TRUE(nx::testing::eventually([&] { return echoed_size() > 2000; }));
    // Set before the close begins, so that a sender waiting for its window goes on to send.
    closing = true;
    std::thread closer([&] {
        connection->Close();
        connection->CloseSocket();
    });
    closer.join();
    sender.join();
    EXPECT_TRUE(refused) << lines.load() << " lines, none met the close";
    std::lock_guard guard(echoed->lock);
    EXPECT_GT(echoed->text.size(), 2000U);
    EXPECT_EQ(sent.compare(0, echoed->text.size(), echoed->text), 0) << "the echoes are not the start of what was sent";
}

// The binding has no crypto policy set, and both factory methods must then return an empty
// pointer. Nothing is connected, so this needs neither the fixture nor openssl.
TEST(Rest_tls_factory, policy_off_gets_no_channel)
{
    ChannelFactory factory;
    config::Binding off("127.0.0.1", 1);
    EXPECT_FALSE(factory.MakeServer(off, off, {}));
    EXPECT_FALSE(factory.MakeClient(off, off, {}));
}

} // namespace
} // namespace ara::rest::tls
