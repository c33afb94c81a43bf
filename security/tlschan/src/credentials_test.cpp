// The client chain a certificate client sends: certificates made by openssl,
// stored in every order a token may return them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <botan/pkix_types.h>
#include <botan/x509cert.h>

#include "credentials.h"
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

} // namespace
