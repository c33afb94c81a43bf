// A certificate client whose trust store, key and chain were put into the
// token through the TEE's own libraries (libteetrust, libteecerts), not
// through the test provisioning: against openssl s_server, which checks the
// client's certificate.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <botan/pkcs10.h>

#include "nx/testing/child_process.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/tls_manager/tls_manager.h"
#include "nx/token/standin.h"
#include "qzg/tee/client_cert_initializer.h"
#include "qzg/tee/trust_store_update.h"
#include "tee_token_fixture.h"
#include "test_channel_owner.h"

namespace {

using nx::testing::Child_process;
using nx::tls_manager::Cert_config;
using nx::tls_manager::Cert_store_param;
using nx::tls_manager::Cipher_suite_id;
using nx::tls_manager::State;
using nx::tls_manager::testing::Owner;
using qzg::tee::MockTeeError;

// The server's own root and a server for localhost, P-256.
const char* const make_server = R"(set -e
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out root.key 2>/dev/null
openssl req -x509 -new -key root.key -subj "/CN=Server Root" -days 2 -sha256 -out root.pem
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out server.key 2>/dev/null
openssl req -new -key server.key -subj "/CN=localhost" -out server.csr
printf "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n" > server.ext
openssl x509 -req -in server.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 -sha256 \
  -extfile server.ext -out server.pem 2>/dev/null
)";

// Leaves root.pem, server.pem and server.key in a fresh folder before the test body runs; the test
// later adds the client's root and the configuration to the same folder.
class Tee_provisioned_client : public testing::Test {
protected:
    void SetUp() override
    {
        m_openssl = nx::testing::find_program("openssl");
        if (m_openssl.empty()) {
            NX_SKIP_MISSING("openssl is not installed");
        }
        // The script uses relative file names, hence the cd. Its set -e stops at the first failing
        // command, so the exit code alone tells whether the whole chain was made.
        Child_process server_chain({"/bin/sh", "-c", "cd " + m_folder.path() + " && " + make_server});
        ASSERT_TRUE(server_chain.wait_for_exit() && server_chain.exited_with(0))
            << server_chain.output() << server_chain.errors();
    }

    std::string m_openssl;
    nx::testing::Temp_dir m_folder;
};

// Trust runs both ways with separate roots: the client checks the server against the "backend"
// store, and the server checks the client against the root of client_ca.
TEST_F(Tee_provisioned_client, a_key_and_chain_installed_by_the_tee_libraries_pass_the_servers_check)
{
    nx::tee::testing::Tee_token token;
    nx::tee::testing::Test_ca client_ca;

    // The server's root goes in as a trust store of libteetrust.
    ASSERT_EQ(qzg::tee::TrustStoreUpdateAPI::get_instance()->set_root_cert_bundle(
                  "backend", nx::testing::read_file(m_folder.file("root.pem"))),
              MockTeeError::OK);
    // The vehicle's key pair is made in the token, its request signed there,
    // and the issued chain installed, all by libteecerts.
    auto certs = qzg::tee::ClientCertInitializerAPI::get_instance();
    // The order matters: the key is made under the label QVN_CSR, the request is signed with it,
    // and installing the chain moves the key to QVN, the label the client uses below.
    ASSERT_EQ(certs->generate_private_key("QVN_CSR"), MockTeeError::OK);
    const auto request = certs->generate_csr("VIN0000000000042", "QVN_CSR");
    ASSERT_FALSE(request.empty());
    ASSERT_EQ(certs->set_client_cert_and_move_key(client_ca.issue_chain(Botan::PKCS10_Request(request)), "QVN_CSR",
                                                  "QVN"),
              MockTeeError::OK);
    // The server is given the client's root only, so any certificate between the root and the
    // client's own has to arrive in the handshake.
    const auto client_root = m_folder.write("client_root.pem", nx::tee::testing::pem(client_ca.root()));

    const std::uint16_t port = nx::testing::free_tcp_port();
    // The capital in -Verify makes a client certificate mandatory, and -verify_return_error ends
    // the handshake when its check fails; without that option s_server would carry on.
    Child_process server({m_openssl, "s_server", "-tls1_2", "-accept", std::to_string(port), "-cert",
                          m_folder.file("server.pem"), "-key", m_folder.file("server.key"), "-CAfile", client_root,
                          "-Verify", "2", "-verify_return_error", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"});
    // s_server prints ACCEPT once it is listening; connecting earlier could be refused.
    ASSERT_TRUE(server.wait_for_output("ACCEPT"));

    // The three sections have to be present even though they are empty. With no TokenLabel, the
    // first initialised token is used.
    const std::string configuration = R"({"PortToSecurityLevelMapping": [],
        "DomainCombinationToKeyNameMapping": [], "IpMaskToDomainMapping": [],
        "Pkcs11Module": ")" + nx::token::Standin::module_path() +
                                      R"(", "UserPinFile": ")" + token.standin().pin_file() + R"("})";
    auto* component = nx::tls_manager::create_component(m_folder.write("security.json", configuration).c_str());
    ASSERT_NE(component, nullptr);
    {
        // The first name picks the trust store filled above, the second the key and chain.
        Cert_store_param store{"backend", "QVN"};
        Cert_config config{};
        // This is the suite the server was started with; any other would leave the two sides
        // nothing in common.
        config.cipher_suites[0] = Cipher_suite_id::ECDHE_ECDSA_AES128_GCM_SHA256;
        config.cipher_suite_count = 1;
        // The name has to match the server certificate, which carries localhost as its
        // subjectAltName.
        auto* client = component->get_com_endpoints().create_client("localhost", &store, &config, false);
        ASSERT_NE(client, nullptr) << "error code " << static_cast<int>(nx::tls_manager::error_code);

        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // From here the Owner closes both the channel and the socket, so neither is released by
        // hand.
        Owner owner(client, fd);
        owner.channel().change_state(State::tls_active);
        // Waiting for closed as well lets a refused handshake fail at once instead of running into
        // the timeout.
        ASSERT_TRUE(owner.pump_until([&] { return owner.has(State::tls_active) || owner.has(State::closed); }));
        // In a full TLS 1.2 handshake the server's Finished message comes last, so tls_active is
        // reached only after the server has accepted the client's certificate.
        EXPECT_EQ(owner.states, (std::vector<State>{State::tls_setup, State::tls_active}));
        EXPECT_TRUE(server.wait_for_output("CN = VIN0000000000042")) << server.output();

        const std::string text = "signed by the vehicle key\n";
        owner.channel().send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        EXPECT_TRUE(server.wait_for_output(text));
    }
    // The inner block has ended, so the Owner has already destructed the channel before its
    // component goes.
    component->destruct();
}

} // namespace
