// Certificate clients over an application's own byte stream, against
// openssl s_server with an ECDSA chain made by openssl; the trust anchors,
// the client's chain and key sit in the stand-in token.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/tls_manager/tls_manager.h"
#include "session_handlers.h"
#include "test_support.h"

namespace {

using namespace qzg::tls;
using nx::testing::Child_process;
using nx::tls::testing::bytes;
using nx::tls::testing::Environment;
using nx::tls_manager::Tls_error_code;

// Root, intermediate, a server for localhost and a client, all P-256; and
// an unrelated root. The pins are those of the intermediate and the other root.
const char* const make_chain = R"(set -e
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
sign() {
  key "$1"
  printf "$4" > "$1.ext"
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 2 -sha256 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
key root
openssl req -x509 -new -key root.key -subj "/CN=Test Root" -days 2 -sha256 -out root.pem
key other
openssl req -x509 -new -key other.key -subj "/CN=Other Root" -days 2 -sha256 -out other.pem
sign intermediate "/CN=Test Intermediate" root "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
sign server "/CN=localhost" intermediate "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n"
sign client "/CN=client" intermediate "extendedKeyUsage=clientAuth\n"
pin() { openssl x509 -in "$1.pem" -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary | base64; }
pin intermediate > intermediate.pin
pin other > other.pin
)";

// An application's stream: plain blocking socket calls, each send taking at
// most `chunk` bytes; a failing stream answers every send with -1.
class Application_stream final : public IOStream {
public:
    // The default chunk is the largest 32-bit value, which no length can exceed, so a stream made
    // without one takes whatever the socket takes.
    explicit Application_stream(int fd, std::uint32_t chunk = UINT32_MAX, bool failing = false)
        : m_fd(fd), m_chunk(chunk), m_failing(failing)
    {}
    ~Application_stream() override { close(); }
    std::int32_t receive(std::uint8_t* buffer, std::uint32_t length) override
    {
        const ssize_t n = ::recv(m_fd, buffer, length, 0);
        // An orderly end by the peer stays 0 and a socket error becomes -2, so the caller can tell
        // the two apart.
        return n < 0 ? -2 : static_cast<std::int32_t>(n);
    }
    std::int32_t send(const std::uint8_t* data, std::uint32_t length) override
    {
        if (m_failing) {
            return -1;
        }
        // With a chunk of 100, a send of 1000 bytes hands over at most 100 and returns that count,
        // so the caller must come back for the rest. MSG_NOSIGNAL turns a write to a closed
        // connection into an error return; without it SIGPIPE could end the whole test process.
        const ssize_t n = ::send(m_fd, data, std::min(length, m_chunk), MSG_NOSIGNAL);
        return n < 0 ? -1 : static_cast<std::int32_t>(n);
    }
    void close() override
    {
        // Makes a second close harmless: the destructor calls close again after the session did,
        // and by then the number may belong to another descriptor.
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    bool isOpen() const override { return m_fd >= 0; }
    bool isClosed() const override { return m_fd < 0; }

private:
    int m_fd;
    std::uint32_t m_chunk;
    bool m_failing;
};

// The certificate chain is made once for the suite, since it is slow to build and never changes,
// while each test gets its own factory and its own server process. Tests choose a trust store, a
// certificate set and pins by name through connect.
class Certificate_client : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Returns without a verdict. SetUp finds s_ready still false and decides for each test
        // whether that is a skip or a failure.
        if (!Environment::get().ready() || nx::testing::find_program("openssl").empty()) {
            return;
        }
        s_folder = new nx::testing::Temp_dir("tlssock_chain_");
        Child_process chain({"/bin/sh", "-c", "cd " + s_folder->path() + " && " + make_chain});
        // The script runs under set -e, so a failed signing step ends the shell with a non-zero
        // status, and the suite then stays unready.
        if (!chain.wait_for_exit() || !chain.exited_with(0)) {
            return;
        }
        auto& token = Environment::get().token();
        // Two stores with one root each: "trust" can verify the server's chain, "foreign" holds a
        // root that signed nothing in it. A test picks the outcome by the store's name.
        token.add_trust_store("trust", s_folder->file("root.pem"));
        token.add_trust_store("foreign", s_folder->file("other.pem"));
        // Both certificates go under one set name, together with the key below. The server is
        // given just the root as its CA, so the client has to present the intermediate for the
        // path to its own certificate.
        token.add_certificate("client", s_folder->file("intermediate.pem"));
        token.add_certificate("client", s_folder->file("client.pem"));
        token.add_key("client", s_folder->file("client.key"));
        // Set last, so each early return above leaves it false.
        s_ready = true;
    }

    static void TearDownTestSuite()
    {
        // The pointer is null when the set-up returned early, and deleting null does nothing.
        delete s_folder;
        s_folder = nullptr;
    }

    void SetUp() override
    {
        if (!Environment::get().ready()) {
            NX_SKIP_MISSING(Environment::get().why_not());
        }
        // A missing program is a reason to skip, but a script that failed although openssl is
        // there is a failure. Otherwise a broken chain would pass as a skipped suite.
        if (!s_ready) {
            if (nx::testing::find_program("openssl").empty()) {
                NX_SKIP_MISSING("openssl is not installed");
            }
            FAIL() << "openssl could not make the test chain";
        }
        auto made = initTLSLib();
        ASSERT_FALSE(made.failed());
        m_factory = made.getPayload();
        // A free port can be taken by another test before the server binds
        // it: then the server ends at once, and it is started on another.
        bool accepting = false;
        for (int attempt = 0; attempt < 5 && !accepting; ++attempt) {
            m_port = nx::testing::free_tcp_port();
            // Protocol 1.2 is fixed on the server's side, and -Verify makes the client's
            // certificate mandatory: a client that presents none does not get a session.
            m_server = std::make_unique<Child_process>(std::vector<std::string>{
                nx::testing::find_program("openssl"), "s_server", "-tls1_2", "-accept", std::to_string(m_port), "-cert",
                s_folder->file("server.pem"), "-key", s_folder->file("server.key"), "-cert_chain",
                s_folder->file("intermediate.pem"), "-CAfile", s_folder->file("root.pem"), "-Verify", "2"});
            // The server prints this once it listens. Connecting earlier could be refused, which
            // would look like a fault of the client.
            accepting = m_server->wait_for_output("ACCEPT");
        }
        ASSERT_TRUE(accepting) << m_server->errors();
        // The code outlives a single test, so each one starts from the same value and a later
        // comparison with it does not depend on the test order.
        nx::tls_manager::error_code = Tls_error_code::unknown_error;
    }

    std::vector<std::uint8_t> pin_of(const std::string& name) const
    {
        auto text = nx::testing::read_file(s_folder->file(name + ".pin"));
        // Drops the newline that ends the file. For 44 characters and a newline the last other
        // character is at 43, so erasing starts at 44. A file of newlines alone gives npos + 1,
        // which is 0, and the text becomes empty.
        text.erase(text.find_last_not_of('\n') + 1);
        return {text.begin(), text.end()};
    }

    TLSResult<std::shared_ptr<ITLSSessionEndpoint>> connect(const std::string& store, const std::string& cert_set,
                                                            std::vector<std::vector<std::uint8_t>> pins = {},
                                                            std::uint32_t chunk = UINT32_MAX, bool failing = false)
    {
        // Each call opens a new TCP connection, so one test can run several handshakes in turn
        // against the same server. The server's certificate is made for "localhost", the name
        // passed below.
        auto stream =
            std::make_shared<Application_stream>(nx::tls::testing::connect_to_loopback(m_port), chunk, failing);
        auto client = m_factory->createTlsClient(stream, "localhost", store, cert_set, "ignored", {0, 0},
                                                 std::move(pins), false);
        EXPECT_FALSE(client.failed());
        return client.getPayload()->connect();
    }

    static inline nx::testing::Temp_dir* s_folder = nullptr;
    static inline bool s_ready = false;
    std::shared_ptr<ITLSSocketFactory> m_factory;
    std::uint16_t m_port = 0;
    std::unique_ptr<Child_process> m_server;
};

TEST_F(Certificate_client, authenticates_with_its_token_key_and_exchanges_data)
{
    // The first pin matches nothing on the path and the second is the intermediate's: one match
    // among the pins is enough.
    auto session = connect("trust", "client", {pin_of("other"), pin_of("intermediate")});
    ASSERT_EQ(session.getErrorCode(), TLSRC_SUCCESS);
    auto& endpoint = *session.getPayload();
    EXPECT_TRUE(m_server->wait_for_output("CN = client")) << m_server->output();
    const std::string text = "over a certificate session\n";
    EXPECT_EQ(endpoint.send(bytes(text), static_cast<std::int32_t>(text.size())), static_cast<std::int32_t>(text.size()));
    EXPECT_TRUE(m_server->wait_for_output(text));
    m_server->write("answer\n");
    EXPECT_EQ(nx::tls::testing::receive_exactly(endpoint, 7), "answer\n");

    EXPECT_TRUE(endpoint.isConnectionSocket());
    EXPECT_TRUE(endpoint.isOpen());
    EXPECT_EQ(endpoint.available(), 0);
    EXPECT_GE(endpoint.flush(), 0);
    EXPECT_FALSE(endpoint.hasPendingError());

    // What a certificate session does not offer: each refusal is logged.
    nx::testing::Log_capture log;
    EXPECT_EQ(endpoint.getSocketFD(), -1);
    EXPECT_EQ(endpoint.setBlocking(false), TLSRC_OPERATION_FAILED);
    EXPECT_EQ(endpoint.getDropState(), TLSDROP_SECURED);
    EXPECT_EQ(endpoint.getLocalPort(), 0);
    EXPECT_EQ(endpoint.getRemotePort(), 0);
    EXPECT_FALSE(endpoint.getLocalInetAddress());
    EXPECT_FALSE(endpoint.getRemoteInetAddress());
    EXPECT_EQ(endpoint.getLocalDomainName(), "");
    EXPECT_EQ(endpoint.getRemoteDomainName(), "");
    bool drop_reported = false;
    endpoint.setDropStatusListener([&](auto, TLSDropStatus) { drop_reported = true; });
    // The observer interface is not part of the public endpoint, so the test reaches it by a cast.
    // The check must be an ASSERT, because the next statement follows the pointer.
    auto* observer = dynamic_cast<nx::tls::Session_status_observer*>(&endpoint);
    ASSERT_NE(observer, nullptr);
    observer->drop_status_changed(TLSDROP_DROPPED);  // nothing to report it to
    for (const char* text : {"Getting socket FD not supported", "Setting blocking/non-blocking mode not supported",
                             "Getting local port not supported", "Getting remote port not supported",
                             "Getting local Inet address not supported", "Getting remote Inet address not supported",
                             "Getting local domain name not supported", "Getting remote domain name not supported",
                             "Drop status listener registered for non-droppable session",
                             "Drop status changed for non-droppable session"}) {
        // The capture began just before these calls and each operation was called once, so a count
        // of 1 also shows that no refusal is logged twice.
        EXPECT_EQ(log.count(text), 1u) << text;
    }

    // A shutdown sends the close-notify and reports the session closed.
    std::vector<TLSSessionStatus> statuses;
    endpoint.setSessionStatusListener([&](auto, TLSSessionStatus status) { statuses.push_back(status); });
    EXPECT_TRUE(log.contains_text("Session status listener registered"));
    EXPECT_EQ(endpoint.shutdown(), TLSRC_SUCCESS);
    // Once for the close-notify sent, once for the peer's answer.
    EXPECT_EQ(statuses, (std::vector<TLSSessionStatus>{TLSSESSION_CLOSED, TLSSESSION_CLOSED}));
    // Neither the direct status change nor the shutdown reached the listener, though registering
    // it was accepted.
    EXPECT_FALSE(drop_reported);
#ifdef NX_TLSSOCK_DROP
    EXPECT_FALSE(endpoint.isDroppable());
    EXPECT_EQ(endpoint.dropTLS(), TLSRC_DROP_NOT_POSSIBLE);
#endif
    endpoint.close();
    EXPECT_TRUE(endpoint.isClosed());
}

// A socket of a stream the application owns has no descriptor or local
// address of its own to give: it refuses those operations with a warning,
// before and after it connected.
TEST_F(Certificate_client, the_socket_refuses_descriptor_operations_and_still_connects)
{
    nx::testing::Log_capture log;
    auto stream = std::make_shared<Application_stream>(nx::tls::testing::connect_to_loopback(m_port), UINT32_MAX,
                                                       false);
    auto made = m_factory->createTlsClient(stream, "localhost", "trust", "client", "ignored", {0, 0}, {}, false);
    ASSERT_FALSE(made.failed());
    auto socket = made.getPayload();
    // Runs once before and once after the handshake. setSoTimeout returns nothing, so its refusal
    // can be seen in the log alone.
    const auto refuses_everything = [&] {
        socket->setSoTimeout(100);
        EXPECT_EQ(socket->getSocketFD(), -1);
        EXPECT_EQ(socket->getLocalPort(), 0);
        EXPECT_FALSE(socket->getLocalInetAddress());
    };
    refuses_everything();
    for (const char* text : {"Setting SoTimeout not supported", "Getting socket FD not supported",
                             "Getting local port not supported", "Getting local Inet address not supported"}) {
        EXPECT_EQ(log.count(text), 1u) << text;
    }
    auto session = socket->connect();
    ASSERT_EQ(session.getErrorCode(), TLSRC_SUCCESS);
    refuses_everything();
    // One from each round: the warning is given anew on each call, not just the first time.
    EXPECT_EQ(log.count("Getting local port not supported"), 2u);
    session.getPayload()->close();
}

TEST_F(Certificate_client, a_pin_off_the_path_fails_the_handshake)
{
    EXPECT_EQ(connect("trust", "client", {pin_of("other")}).getErrorCode(), TLSRC_HANDSHAKE_FAILED);
    EXPECT_EQ(nx::tls_manager::error_code, Tls_error_code::unknown_error);

    // Ten pins are taken, each of its first 44 bytes: an eleventh is not.
    std::vector<std::vector<std::uint8_t>> eleven(10, pin_of("other"));
    // The one matching pin sits at index 10, behind ten that do not match, so a successful
    // handshake would mean that it had been read.
    eleven.push_back(pin_of("intermediate"));
    EXPECT_EQ(connect("trust", "client", eleven).getErrorCode(), TLSRC_HANDSHAKE_FAILED);
    auto longer = pin_of("intermediate");
    // A SHA-256 digest has 32 bytes, and base64 writes each group of up to 3 bytes as 4
    // characters: 11 groups, 44 characters. The three letters added next make 47, and the pin must
    // still match by its first 44.
    ASSERT_EQ(longer.size(), 44U);
    longer.insert(longer.end(), {'x', 'y', 'z'});
    auto session = connect("trust", "client", {longer});
    ASSERT_EQ(session.getErrorCode(), TLSRC_SUCCESS);
    session.getPayload()->close();
}

TEST_F(Certificate_client, an_unknown_issuer_is_reported_once_and_its_code_reset)
{
    EXPECT_EQ(connect("foreign", "client").getErrorCode(), TLSRC_CERT_ISSUER_NOT_FOUND);
    // The failed connect has handed the code on and put it back, so it cannot be mistaken for the
    // cause of a later failure.
    EXPECT_EQ(nx::tls_manager::error_code, Tls_error_code::unknown_error);
}

TEST_F(Certificate_client, a_missing_store_or_certificate_set_is_reported_by_its_code)
{
    EXPECT_EQ(connect("missing", "client").getErrorCode(), TLSRC_CERT_STORE_UNAVAILABLE);
    // Checked between the two failures, so that the second code cannot be a remainder of the
    // first.
    EXPECT_EQ(nx::tls_manager::error_code, Tls_error_code::unknown_error);
    EXPECT_EQ(connect("trust", "missing").getErrorCode(), TLSRC_NO_CERTS_FOR_CERT_SET);
    EXPECT_EQ(nx::tls_manager::error_code, Tls_error_code::unknown_error);
}

TEST_F(Certificate_client, a_stream_that_takes_part_of_a_flight_still_carries_the_handshake)
{
    // The client's flight carries two certificates and is far longer than 100 bytes, so the
    // handshake finishes only if the unsent rest is offered again until it has gone out.
    auto session = connect("trust", "client", {}, 100);
    ASSERT_EQ(session.getErrorCode(), TLSRC_SUCCESS);
    EXPECT_TRUE(m_server->wait_for_output("CN = client")) << m_server->output();
    session.getPayload()->close();
}

TEST_F(Certificate_client, a_flight_the_stream_refuses_fails_the_handshake_at_once)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect("trust", "client", {}, UINT32_MAX, true).getErrorCode(), TLSRC_HANDSHAKE_FAILED);
    // No byte of the client reaches the server, so no answer can come. The bound tells a failure
    // at the refused send from one that first waits for that answer; the steady clock keeps it
    // free of changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
