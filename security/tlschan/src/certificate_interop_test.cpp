// Certificate clients against openssl s_server: an ECDSA P-256 chain made by
// openssl, the client's key and the trust anchors in a stand-in TEE token.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/tls_manager/tls_manager.h"
#include "nx/token/standin.h"
#include "test_channel_owner.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;
using nx::tls_manager::testing::Owner;
using nx::tls_manager::Cert_config;
using nx::tls_manager::Cert_store_param;
using nx::tls_manager::Cipher_suite_id;
using nx::tls_manager::State;
using nx::tls_manager::Tls_error_code;

// Root, intermediate, a server for localhost and a client, all P-256; and
// an unrelated root.
const char* const make_chain = R"(set -e
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
sign() { # name subject issuer extensions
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

// The chain and a token holding it, made once: setting up a token is slow
// (its PINs are hashed) and the cases only read what it holds.
struct Equipment {
    // Runs the script in the temporary folder, then loads its results into the token. A
    // constructor cannot use ASSERT to stop a test, so a problem is kept as text in failure.
    Equipment()
    {
        Child_process chain({"/bin/sh", "-c", "cd " + folder.path() + " && " + make_chain});
        if (!chain.wait_for_exit() || !chain.exited_with(0)) {
            failure = "making the chain failed: " + chain.output() + chain.errors();
            // Leaves the token empty; SetUp() finds the text and fails each test before it uses
            // the token.
            return;
        }
        token.add_trust_store("trust", folder.file("root.pem"));
        // Holds a root that did not sign the server's chain, for the test of an unknown issuer.
        token.add_trust_store("foreign", folder.file("other.pem"));
        // Both certificates and the key go under the one name "client", which the tests pass as
        // the certificate set.
        token.add_certificate("client", folder.file("intermediate.pem"));
        token.add_certificate("client", folder.file("client.pem"));
        token.add_key("client", folder.file("client.key"));
    }

    // Declared before the token, so it is created first and removed last: the files are there for
    // the token's whole life.
    nx::testing::Temp_dir folder;
    nx::token::Standin token;
    std::string failure;
};

// Each test gets its own component, port and configuration file, while the slow Equipment is
// shared by the suite. Tests start a server, create a client against it and pump an Owner until
// the expected state is reported.
class Certificate_interop : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without openssl nothing is built and the pointer stays null; SetUp() then skips each
        // test before it would use it.
        if (!nx::testing::find_program("openssl").empty()) {
            s_equipment = new Equipment;
        }
    }

    static void TearDownTestSuite()
    {
        delete s_equipment;
        s_equipment = nullptr;
    }

    void SetUp() override
    {
        m_openssl = nx::testing::find_program("openssl");
        if (m_openssl.empty()) {
            // Leaves SetUp() here, so m_component stays null.
            NX_SKIP_MISSING("openssl is not installed");
        }
        // Null here would mean that openssl was not found when the suite started but is found now.
        ASSERT_NE(s_equipment, nullptr);
        ASSERT_EQ(s_equipment->failure, "");
        m_port = nx::testing::free_tcp_port();
        // The mappings stay empty; the token's module and PIN file are what these tests need from
        // the configuration.
        const std::string configuration = R"({"PortToSecurityLevelMapping": [],
            "DomainCombinationToKeyNameMapping": [], "IpMaskToDomainMapping": [],
            "Pkcs11Module": ")" +
            nx::token::Standin::module_path() + R"(", "UserPinFile": ")" + s_equipment->token.pin_file() + R"("})";
        m_component = nx::tls_manager::create_component(m_folder.write("security.json", configuration).c_str());
        ASSERT_NE(m_component, nullptr);
        // The code is a global that outlives a test. Resetting it after the component was created
        // makes sure that a code read later comes from the test's own steps.
        nx::tls_manager::error_code = Tls_error_code::unknown_error;
    }

    void TearDown() override
    {
        // Runs after a skip or a failed SetUp() as well, when there may be no component. Clients
        // and owners are locals of the test body and are gone by now.
        if (m_component != nullptr) {
            m_component->destruct();
        }
    }

    std::unique_ptr<Child_process> start_server()
    {
        // The server offers a single suite, sends the intermediate along with its certificate, and
        // with -Verify insists on a client certificate that leads to the root within the given
        // depth.
        auto server = std::make_unique<Child_process>(std::vector<std::string>{
            m_openssl, "s_server", "-tls1_2", "-accept", std::to_string(m_port), "-cert",
            s_equipment->folder.file("server.pem"), "-key", s_equipment->folder.file("server.key"), "-cert_chain",
            s_equipment->folder.file("intermediate.pem"), "-CAfile", s_equipment->folder.file("root.pem"), "-Verify",
            "2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"});
        // s_server prints ACCEPT once it listens; connecting earlier could be refused.
        EXPECT_TRUE(server->wait_for_output("ACCEPT"));
        return server;
    }

    int connect_to_server() const
    {
        // Close-on-exec keeps the socket out of the server processes a test starts afterwards.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EXPECT and not ASSERT, because ASSERT works only in functions that return void. The
        // descriptor is returned even if connecting failed.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // Returns null when the component cannot make the client; the reason is then in error_code.
    // The host is the name the server's certificate has to match, not the address connected to,
    // which is loopback in every test.
    nx::tls_manager::Client* create(const char* store_id, const char* cert_set_id,
                                    const std::vector<std::string>& pins = {}, const char* host = "localhost")
    {
        // The store and the configuration are locals, so their addresses are good for the duration
        // of create_client() alone.
        Cert_store_param store{store_id, cert_set_id};
        Cert_config config{};
        config.cipher_suites[0] = Cipher_suite_id::ECDHE_ECDSA_AES128_GCM_SHA256;
        config.cipher_suite_count = 1;
        for (std::size_t i = 0; i < pins.size(); ++i) {
            // Copies a fixed number of characters without a terminator, so each pin must be at
            // least that long; pin_of() checks the length. The pins must also fit the array, and
            // the tests pass two at most.
            std::memcpy(config.pinning_hashes[i], pins[i].data(), Cert_config::pinning_hash_length);
        }
        config.pinning_hash_count = pins.size();
        return m_component->get_com_endpoints().create_client(host, &store, &config, false);
    }

    std::string pin_of(const std::string& name)
    {
        auto text = nx::testing::read_file(s_equipment->folder.file(name + ".pin"));
        // Cuts the line end that base64 prints. With "abc\n" the last other character is at 2, so
        // everything from 3 on goes. An empty file stays empty and fails the length check.
        text.erase(text.find_last_not_of("\n") + 1);
        // A SHA-256 has 32 bytes, which Base64 turns into 44 characters, padding included.
        EXPECT_EQ(text.size(), 44U);
        return text;
    }

    static inline Equipment* s_equipment = nullptr;
    nx::testing::Temp_dir m_folder;
    std::string m_openssl;
    std::uint16_t m_port = 0;
    nx::tls_manager::Component* m_component = nullptr;
};

// Covers a whole session: mutual authentication, data towards the server, then a renegotiation
// started by the server. The server is declared before the owner and so outlives it.
TEST_F(Certificate_interop, the_client_key_signs_in_the_token_and_a_server_renegotiation_is_refused)
{
    auto server = start_server();
    auto* client = create("trust", "client");
    ASSERT_NE(client, nullptr);
    Owner owner(client, connect_to_server());
    owner.channel().change_state(State::tls_active);
    // Waiting for closed as well ends the wait early when the handshake fails; the next check then
    // shows the states that did occur.
    ASSERT_TRUE(owner.pump_until([&] { return owner.has(State::tls_active) || owner.has(State::closed); }));
    ASSERT_EQ(owner.states, (std::vector<State>{State::tls_setup, State::tls_active}));
    // The server names the certificate it verified. Together with tls_active this shows that the
    // signature made with the token's key was accepted.
    EXPECT_TRUE(server->wait_for_output("CN = client")) << server->output();
    EXPECT_TRUE(server->wait_for_output("CIPHER is ECDHE-ECDSA-AES128-GCM-SHA256"));

    const std::string text = "over the session\n";
    owner.channel().send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_TRUE(server->wait_for_output(text));

    // s_server asks for a new handshake. The client refuses: its token
    // session ended when the session became active. It answers with the
    // no_renegotiation warning, which OpenSSL takes as the end of the
    // session; the channel reports that and does not touch the token again.
    nx::testing::Log_capture log;
    // s_server takes an R at the start of a line as the command to renegotiate and to ask for the
    // client's certificate again.
    server->write("R\n");
    EXPECT_TRUE(owner.pump_until([&] { return owner.has(State::closed); }));
    // The capture began after the handshake, so the token session of the first handshake is not
    // counted.
    EXPECT_EQ(log.count("Creating TEE session"), 0U);
    EXPECT_TRUE(log.contains_text("Fatal TLS alert: session will be closed: handshake_failure"));
}

// The path runs from the server over the intermediate to the root. A pin on the intermediate
// therefore passes although it is not the server's own key.
TEST_F(Certificate_interop, pins_pass_for_a_key_on_the_path_and_fail_for_others)
{
    nx::testing::Log_capture log;
    {
        auto server = start_server();
        // One match is enough: the first pin belongs to a key outside the path, the second to one
        // on it.
        Owner owner(create("trust", "client", {pin_of("other"), pin_of("intermediate")}), connect_to_server());
        owner.channel().change_state(State::tls_active);
        EXPECT_TRUE(owner.pump_until([&] { return owner.has(State::tls_active) || owner.has(State::closed); }));
        EXPECT_TRUE(owner.has(State::tls_active));
    }
    {
        auto server = start_server();
        // The same trust store and certificates as before; the missing second pin is the only
        // difference, so it must be what ends this handshake.
        Owner owner(create("trust", "client", {pin_of("other")}), connect_to_server());
        owner.channel().change_state(State::tls_active);
        EXPECT_TRUE(owner.pump_until([&] { return owner.has(State::closed); }));
        EXPECT_FALSE(owner.has(State::tls_active));
        EXPECT_TRUE(log.contains_text("TLS public key pinning failed"));
        // A failed pin is told by the log and the closed state, and leaves the code that SetUp()
        // set.
        EXPECT_EQ(nx::tls_manager::error_code, Tls_error_code::unknown_error);
    }
}

TEST_F(Certificate_interop, an_unknown_issuer_leaves_its_error_code)
{
    auto server = start_server();
    // The client itself rejects the server here, since its trust store holds the unrelated root
    // alone.
    Owner owner(create("foreign", "client"), connect_to_server());
    owner.channel().change_state(State::tls_active);
    EXPECT_TRUE(owner.pump_until([&] { return owner.has(State::closed); }));
    EXPECT_FALSE(owner.has(State::tls_active));
    EXPECT_EQ(nx::tls_manager::error_code, Tls_error_code::cert_issuer_not_found);
}

TEST_F(Certificate_interop, a_missing_store_or_certificate_set_is_reported_by_its_code)
{
    const struct {
        const char* store;
        const char* cert_set;
        Tls_error_code code;
    } cases[] = {
        {"missing", "client", Tls_error_code::cert_store_unavailable},
        {"trust", "missing", Tls_error_code::no_certs_for_cert_set},
    };
    for (const auto& c : cases) {
        // Reset for each case, so the code of the case before cannot pass for the result of this
        // one.
        nx::tls_manager::error_code = Tls_error_code::unknown_error;
        EXPECT_EQ(create(c.store, c.cert_set), nullptr);
        EXPECT_EQ(nx::tls_manager::error_code, c.code) << c.store << " " << c.cert_set;
    }
    // Without a certificate set the client presents none but still trusts.
    auto* client = create("trust", "");
    ASSERT_NE(client, nullptr);
    // No Owner takes this client, so the test ends it itself.
    client->destruct();
}

TEST_F(Certificate_interop, a_server_certificate_for_another_host_fails_the_handshake)
{
    nx::testing::Log_capture log;
    auto server = start_server();
    // The certificate names localhost alone. The connection goes to the same server as ever, so
    // the name is all that differs from a working session.
    Owner owner(create("trust", "client", {}, "gateway.example"), connect_to_server());
    owner.channel().change_state(State::tls_active);
    EXPECT_TRUE(owner.pump_until([&] { return owner.has(State::closed); }));
    EXPECT_FALSE(owner.has(State::tls_active));
    EXPECT_TRUE(log.contains_text("Certificate does not match provided name"));
}

} // namespace
