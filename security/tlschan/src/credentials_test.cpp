// The client chain a certificate client sends: certificates made by openssl,
// stored in every order a token may return them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <botan/pkix_types.h>
#include <botan/tls_exceptn.h>
#include <botan/x509cert.h>

#include <sstream>

#include "credentials.h"
#include "exceptions.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"

namespace {

// A root with an intermediate and a client under it, an unrelated root, and
// a pair that name each other as issuers ("Cross A" by "Cross B" and back)
// with a client "Crossed" under "Cross A".
const char* const make_certificates = R"(set -e
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
self() { key "$1"; openssl req -x509 -new -key "$1.key" -subj "$2" -days 2 -out "$1.pem"; }
sign() { # name subject issuer-certificate issuer-key
  key "$1"
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$4.key" -CAcreateserial -days 2 -out "$1.pem" 2>/dev/null
}
self root "/CN=Test Root"
self other "/CN=Other Root"
sign intermediate "/CN=Test Intermediate" root root
sign client "/CN=client" intermediate intermediate
self self_a "/CN=Cross A"
self self_b "/CN=Cross B"
sign cross_a "/CN=Cross A" self_b self_b
sign cross_b "/CN=Cross B" self_a self_a
sign crossed "/CN=Crossed" self_a self_a
)";

std::string common_name(const Botan::X509_Certificate& certificate)
{
    return certificate.subject_dn().get_first_attribute("CN");
}

TEST(Client_chain, is_the_path_from_the_leaf_up_and_nothing_else)
{
    if (nx::testing::find_program("openssl").empty()) {
        NX_SKIP_MISSING("openssl is not installed");
    }
    nx::testing::Temp_dir folder("tlschan_chain_");
    nx::testing::Child_process make({"/bin/sh", "-c", "cd " + folder.path() + " && " + make_certificates});
    ASSERT_TRUE(make.wait_for_exit());
    ASSERT_TRUE(make.exited_with(0)) << make.output() << make.errors();
    std::map<std::string, Botan::X509_Certificate> made;
    for (const std::string name :
         {"root", "other", "intermediate", "client", "cross_a", "cross_b", "crossed"}) {
        made.emplace(name, Botan::X509_Certificate(folder.file(name + ".pem")));
    }

    struct Case {
        std::vector<std::string> stored;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases{
        {{"intermediate", "client", "root"}, {"client", "Test Intermediate", "Test Root"}},
        // A certificate that is not on the client's path is not sent.
        {{"intermediate", "other", "client", "root"}, {"client", "Test Intermediate", "Test Root"}},
        {{"client", "intermediate"}, {"client", "Test Intermediate"}},
        {{"client"}, {"client"}},
        // Every one issues one of them (self-signed roots issue themselves):
        // no leaf, so as stored.
        {{"other", "root"}, {"Other Root", "Test Root"}},
        {{"cross_a", "cross_b"}, {"Cross A", "Cross B"}},
        // The walk up a cross-signed pair ends where it comes round.
        {{"cross_a", "crossed", "cross_b"}, {"Crossed", "Cross A", "Cross B"}},
    };
    for (const auto& c : cases) {
        std::vector<Botan::X509_Certificate> stored;
        std::string label;
        for (const auto& name : c.stored) {
            stored.push_back(made.at(name));
            label += name + " ";
        }
        std::vector<std::string> sent;
        for (const auto& certificate : nx::tls_manager_botan::ordered_chain(stored)) {
            sent.push_back(common_name(certificate));
        }
        EXPECT_EQ(sent, c.sent) << label;
    }
}

// Without a token: a key lookup that succeeds ends in the token's absence.
class Tokenless final : public nx::tls_manager_botan::Tee_session_factory_base {
public:
    std::unique_ptr<nx::pkcs11::Session> create_session() const override { return nullptr; }
};

// What a PSK manager answers in each step of a handshake: "alert N" for a
// refusal with that alert, "key" when it got as far as the token.
std::string answer_of(const std::function<void()>& step)
{
    try {
        step();
    } catch (const Botan::TLS::TLS_Exception& error) {
        return "alert " + std::to_string(static_cast<int>(error.type()));
    } catch (const nx::tls_manager_botan::Tls_manager_exception& error) {
        return std::string(error.what()) == "Cannot create OP-TEE session" ? "key" : error.what();
    }
    return "";
}

TEST(Psk_credentials, check_the_peers_names_and_find_keys_by_the_pair_of_domains)
{
    using nx::tls_manager_botan::Domain;
    std::istringstream text(R"({"PortToSecurityLevelMapping": [], "IpMaskToDomainMapping": [],
        "DomainCombinationToKeyNameMapping": [{"Domain_1": "cam.zone1", "Domain_2": "gw.zone1", "KeyID": 7},
                                              {"Domain_1": "head", "Domain_2": "gateway", "KeyID": 3}]})");
    const nx::tls_manager_botan::Security_configuration configuration(text);
    const Tokenless tee;
    const nx::tls_manager_botan::Credentials_factory factory;
    nx::testing::Log_capture log;

    // A plain client sends its domain and looks up the key with the hint it got.
    auto client = factory.create_client_psk_credentials(tee, configuration, Domain("cam.zone1"), 1).first;
    EXPECT_EQ(client->psk_identity("tls-client", "", "GW.zone1"), "cam.zone1");
    // Other queries than the handshake's leave the hint alone.
    EXPECT_EQ(client->psk_identity("tls-client", "other", "nowhere"), "cam.zone1");
    EXPECT_EQ(client->psk_identity("tls-server", "", "nowhere"), "cam.zone1");
    EXPECT_EQ(answer_of([&] { client->psk("tls-client", "", ""); }), "key");
    EXPECT_EQ(client->psk_identity("tls-client", "", ""), "cam.zone1"); // a server without hint
    EXPECT_EQ(answer_of([&] { client->psk("tls-client", "", ""); }), "alert 115");
    EXPECT_TRUE(log.contains_text("No PSK ID defined for security domains: cam.zone1 and "));
    EXPECT_FALSE(log.contains_text("nowhere"));

    // A verifying client accepts only its server's domain, in any letter case.
    auto verifying = factory.create_verifiable_client_psk_credentials(tee, configuration, Domain("gateway"),
                                                                      Domain("head"), 1).first;
    EXPECT_EQ(answer_of([&] { verifying->psk_identity("tls-client", "", "gateway2"); }), "alert 115");
    EXPECT_EQ(verifying->psk_identity("tls-client", "", "GATEWAY"), "head");
    EXPECT_EQ(answer_of([&] { verifying->psk("tls-client", "", "gateway"); }), "alert 115"); // not its own name
    EXPECT_EQ(answer_of([&] { verifying->psk("tls-client", "", "head"); }), "key");

    // A verifying server refuses another client before any lookup.
    auto server = factory.create_verifiable_server_psk_credentials(tee, configuration, Domain("gateway"),
                                                                   Domain("head"), 1).first;
    EXPECT_EQ(server->psk_identity_hint("", ""), "gateway");
    log.clear();
    EXPECT_EQ(answer_of([&] { server->psk("tls-server", "", "tail"); }), "alert 115");
    EXPECT_FALSE(log.contains_text("PSK ID"));
    EXPECT_EQ(answer_of([&] { server->psk("tls-server", "", "HEAD"); }), "key");

    // No session tickets; a DTLS cookie secret needs no key lookup.
    auto plain_server = factory.create_server_psk_credentials(tee, configuration, Domain("gw.zone1"), 1).first;
    EXPECT_EQ(answer_of([&] { plain_server->psk("tls-server", "session-ticket", ""); }), "alert 110");
    EXPECT_EQ(answer_of([&] { server->psk("tls-server", "session-ticket", ""); }), "alert 110");
    log.clear();
    EXPECT_FALSE(plain_server->psk("tls-server", "dtls-cookie-secret", "").bits_of().empty());
    EXPECT_FALSE(log.contains_text("PSK ID"));
    // An empty identity keeps the one recorded before.
    EXPECT_EQ(answer_of([&] { plain_server->psk("tls-server", "", "cam.zone1"); }), "key");
    EXPECT_EQ(answer_of([&] { plain_server->psk("tls-server", "", ""); }), "key");
}

} // namespace
