// libteecerts against the TEE token stand-in (SoftHSM 2), checked with
// openssl where an outside view exists.

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <botan/auto_rng.h>
#include <botan/data_src.h>
#include <botan/der_enc.h>
#include <botan/ecdsa.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>
#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "qzg/tee/client_cert_initializer_impl.h"
#include "tee_token_fixture.h"

namespace {

using qzg::tee::ClientCertInitializer;
using qzg::tee::ClientCertInitializerAPI;
using qzg::tee::MockTeeError;
namespace token = qzg::tee::token;
using nx::tee::testing::Tee_token;
using nx::tee::testing::Test_ca;

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

Botan::X509_Certificate certificate(const std::string& pem)
{
    Botan::DataSource_Memory source(pem);
    return Botan::X509_Certificate(source);
}

// Runs openssl; its output, or a failure naming what it said.
std::string openssl(const std::vector<std::string>& arguments, bool* succeeded = nullptr)
{
    // The full path found for the program becomes the first element, and the caller's arguments
    // follow it.
    std::vector<std::string> command{nx::testing::find_program("openssl")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    nx::testing::Child_process tool(command);
    const bool ended = tool.wait_for_exit();
    if (succeeded != nullptr) {
        *succeeded = ended && tool.exited_with(0);
    }
    // Standard output and error output are joined, so a test that compares the result for equality
    // also demands that openssl printed no warning.
    return tool.output() + tool.errors();
}

// Unlike the lookups under test, this template sets no label. Counts therefore include objects of
// the class under any label, and tests that create a public key have to add the label themselves.
token::Attributes client_objects(CK_OBJECT_CLASS object_class, bool permanent)
{
    token::Attributes templ;
    templ.add_ulong(CKA_CLASS, object_class)
        .add_text(token::CKA_TEE_GROUP, "QVN")
        .add_text(token::CKA_TEE_OWNER, "CCI_CLIENT")
        .add_bool(token::CKA_TEE_PERMANENT, permanent);
    return templ;
}

// All tests share one token and one CA, and each starts with a wiped token. The interface object
// is one per process, so state that a test leaves in the environment or the token would reach the
// next one without SetUp and TearDown.
class Client_certificates : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_token = new Tee_token();
        s_ca = new Test_ca();
    }
    // Destroys in the reverse order of creation, the CA before the token.
    static void TearDownTestSuite()
    {
        delete s_ca;
        delete s_token;
    }
    void SetUp() override
    {
        ::unsetenv("NX_TEE_TOKEN_FAULT");
        ::unsetenv("NX_TOKEN_FAULT");
        // The fault switches are cleared first, so a fault left over from an earlier test is no
        // longer set while the token is wiped.
        s_token->wipe();
        api = ClientCertInitializerAPI::get_instance();
    }
    void TearDown() override
    {
        ::unsetenv("NX_TEE_TOKEN_FAULT");
        ::unsetenv("NX_TOKEN_FAULT");
    }

    // Counts in the token itself instead of asking the interface, so a test can see objects that
    // the interface would not report.
    std::size_t count(CK_OBJECT_CLASS object_class, bool permanent)
    {
        return s_token->count(client_objects(object_class, permanent));
    }

    // A temporary key pair and the chain the CA issues for its request.
    std::string new_key_and_chain(const std::string& name = "VIN0000000000001")
    {
        // The key pair has to come first, because generate_csr returns nothing without one. These
        // are EXPECT checks as the ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_EQ(api->generate_private_key("QVN_CSR"), MockTeeError::OK);
        const auto request = api->generate_csr(name, "QVN_CSR");
        EXPECT_FALSE(request.empty());
        return s_ca->issue_chain(Botan::PKCS10_Request(request));
    }

    // Installs a fresh key pair; returns the chain.
    std::string install_new(const std::string& name = "VIN0000000000001")
    {
        // Runs the full sequence of key pair, request, chain and installation. Afterwards the
        // temporary pair is gone, so a second installation needs a new call and not just the old
        // chain.
        const auto chain = new_key_and_chain(name);
        EXPECT_EQ(api->set_client_cert_and_move_key(chain, "QVN_CSR", "QVN"), MockTeeError::OK);
        return chain;
    }

    static Tee_token* s_token;
    static Test_ca* s_ca;
    std::shared_ptr<ClientCertInitializerAPI> api;
    // GoogleTest builds a new fixture object for every test, so each one gets its own directory.
    nx::testing::Temp_dir folder{"teecerts_"};
};

Tee_token* Client_certificates::s_token = nullptr;
Test_ca* Client_certificates::s_ca = nullptr;

// Lets openssl judge the request: its self-signature, curve, subject and algorithm, and that the
// key inside is the one get_public_key reports.
TEST_F(Client_certificates, request_verifies_with_openssl_on_p256_and_carries_the_temporary_key)
{
    ASSERT_EQ(api->generate_private_key("QVN_CSR"), MockTeeError::OK);
    const auto public_key = api->get_public_key("QVN_CSR");
    ASSERT_NE(public_key.find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
    const auto request = api->generate_csr("VIN0000000000001", "QVN_CSR");
    ASSERT_FALSE(request.empty());

    // The string is built from iterators because DER may contain zero bytes.
    const auto path = folder.write("request.der", std::string(request.begin(), request.end()));
    bool verified = false;
    const auto text = openssl({"req", "-in", path, "-inform", "DER", "-verify", "-noout", "-text"}, &verified);
    EXPECT_TRUE(verified) << text;
    // This is the name openssl prints for secp256r1. It appears only when the key names its curve
    // by OID.
    EXPECT_NE(text.find("prime256v1"), std::string::npos) << text;
    EXPECT_NE(text.find("C = DE, O = QZRT, CN = VIN0000000000001"), std::string::npos) << text;
    EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos) << text;
    EXPECT_NE(text.find("Attributes:\n            (none)"), std::string::npos) << text;
    bool read = false;
    // Compares the PEM text as a whole, so the key must be encoded the same way in the request and
    // in get_public_key.
    EXPECT_EQ(openssl({"req", "-in", path, "-inform", "DER", "-pubkey", "-noout"}, &read), public_key);
    EXPECT_TRUE(read);
}

// Follows one installation to its end: which objects remain, whether the chain comes back
// unchanged and whether the promoted key belongs to the leaf certificate.
TEST_F(Client_certificates, installed_chain_leaves_only_permanent_objects_and_reads_back_equal)
{
    nx::testing::Log_capture log;
    const auto chain = install_new();

    // No temporary object may survive a successful installation; exactly one of each kind must be
    // left as permanent.
    EXPECT_EQ(count(CKO_PUBLIC_KEY, false), 0u);
    EXPECT_EQ(count(CKO_PRIVATE_KEY, false), 0u);
    EXPECT_EQ(count(CKO_CERTIFICATE, false), 0u);
    EXPECT_EQ(count(CKO_PUBLIC_KEY, true), 1u);
    EXPECT_EQ(count(CKO_PRIVATE_KEY, true), 1u);
    EXPECT_EQ(count(CKO_CERTIFICATE, true), 1u);
    // Equality of the text also fixes the order of the certificates in the chain.
    EXPECT_EQ(api->get_client_cert("QVN"), chain);
    EXPECT_TRUE(log.contains_in("CCIA", ara::log::LogLevel::kDebug,
                                "ClientCertInitializer::set_client_cert_and_move_key after push addHandleSize = 3"));

    // The signature verifies under the leaf certificate, outside our code.
    const auto data = bytes("data to be signed by the vehicle");
    const auto signature = api->generate_signature("QVN", data, "unused");
    // An ASSERT, since the code below reads 64 bytes through a plain pointer and must not run on a
    // shorter signature.
    ASSERT_EQ(signature.size(), 64u);
    std::vector<std::uint8_t> der;
    // openssl expects the signature as a DER SEQUENCE, while generate_signature returns r and s
    // side by side, 32 bytes each.
    Botan::DER_Encoder(der)
        .start_cons(Botan::SEQUENCE)
        .encode(Botan::BigInt(signature.data(), 32))
        .encode(Botan::BigInt(signature.data() + 32, 32))
        .end_cons();
    const auto leaf_path = folder.write("chain.pem", chain);
    const auto public_path = folder.write("public.pem", api->get_public_key("QVN"));
    bool extracted = false;
    // The leaf certificate must carry the very key that the token now holds as permanent.
    EXPECT_EQ(openssl({"x509", "-in", leaf_path, "-pubkey", "-noout"}, &extracted), api->get_public_key("QVN"));
    const auto data_path = folder.write("data", std::string(data.begin(), data.end()));
    const auto signature_path = folder.write("signature.der", std::string(der.begin(), der.end()));
    bool verified = false;
    const auto text =
        openssl({"dgst", "-sha256", "-verify", public_path, "-signature", signature_path, data_path}, &verified);
    EXPECT_TRUE(verified) << text;
}

// A second installation must take the place of the first. The counts of one tell replacement from
// addition, which a changed public key alone would not show.
TEST_F(Client_certificates, re_keying_replaces_the_permanent_key_pair)
{
    install_new("first");
    const auto first_key = api->get_public_key("QVN");
    const auto second_chain = install_new("second");

    EXPECT_NE(api->get_public_key("QVN"), first_key);
    EXPECT_EQ(count(CKO_PUBLIC_KEY, true), 1u);
    EXPECT_EQ(count(CKO_PRIVATE_KEY, true), 1u);
    EXPECT_EQ(count(CKO_CERTIFICATE, true), 1u);
    EXPECT_EQ(api->get_client_cert("QVN"), second_chain);
}

// A promotion that fails part way must leave the installed identity working. The new pair is made
// before the fault is switched on, so that only the promotion meets it.
TEST_F(Client_certificates, failed_promotion_keeps_the_old_key_pair_and_chain)
{
    nx::testing::Log_capture log;
    const auto chain = install_new();
    const auto key = api->get_public_key("QVN");
    const auto new_chain = new_key_and_chain("second");

    ::setenv("NX_TEE_TOKEN_FAULT", "copy_object", 1);
    EXPECT_EQ(api->set_client_cert_and_move_key(new_chain, "QVN_CSR", "QVN"), MockTeeError::CRYPTO_OP_ERROR);
    ::unsetenv("NX_TEE_TOKEN_FAULT");

    EXPECT_TRUE(log.contains_in("CCIA", ara::log::LogLevel::kError,
                                "ClientCertInitializer::set_client_cert_and_move_key returned error"));
    // Key, chain and signature are checked separately, as each depends on a different object in
    // the token.
    EXPECT_EQ(api->get_public_key("QVN"), key);
    EXPECT_EQ(api->get_client_cert("QVN"), chain);
    EXPECT_EQ(api->generate_signature("QVN", bytes("x"), "").size(), 64u);
    // The temporary objects went all the same.
    EXPECT_EQ(count(CKO_PUBLIC_KEY, false), 0u);
    // After this failure a retry has to start with a new key pair, because the temporary one no
    // longer exists.
    EXPECT_EQ(count(CKO_PRIVATE_KEY, false), 0u);
    EXPECT_EQ(count(CKO_CERTIFICATE, false), 0u);
}

// Installs a certificate for which the token holds no temporary key. The call must fail, leave no
// temporary chain object behind and keep the earlier key usable.
TEST_F(Client_certificates, installation_without_a_temporary_key_pair_is_refused_and_keeps_the_permanent_one)
{
    install_new();
    const auto key = api->get_public_key("QVN");
    const auto chain = Test_ca::self_signed("stray");

    EXPECT_EQ(api->set_client_cert_and_move_key(chain, "QVN_CSR", "QVN"), MockTeeError::CRYPTO_OP_ERROR);
    EXPECT_EQ(api->get_public_key("QVN"), key);
    EXPECT_EQ(count(CKO_CERTIFICATE, false), 0u);
    EXPECT_EQ(api->generate_signature("QVN", bytes("x"), "").size(), 64u);
}

// Here the failure comes earlier than in the promotion test: the chain object itself cannot be
// created. It has its own error code, and the temporary pair stays, so the installation can be
// tried again with the same key.
TEST_F(Client_certificates, chain_object_that_cannot_be_made_keeps_the_temporary_keys)
{
    // The chain that is returned is not needed; the call is made for the key pair it leaves in the
    // token.
    new_key_and_chain();
    ::setenv("NX_TEE_TOKEN_FAULT", "create_object", 1);
    EXPECT_EQ(api->set_client_cert_and_move_key(Test_ca::self_signed("x"), "QVN_CSR", "QVN"),
              MockTeeError::OBJECT_CREATE_ERROR);
    ::unsetenv("NX_TEE_TOKEN_FAULT");
    EXPECT_EQ(count(CKO_PUBLIC_KEY, false), 1u);
    EXPECT_EQ(count(CKO_PRIVATE_KEY, false), 1u);
}

// An empty chain and an empty temporary id together with "QVN" ask for deletion of the permanent
// objects.
TEST_F(Client_certificates, deletion_request_removes_the_permanent_objects)
{
    nx::testing::Log_capture log;
    // The token is still empty here: deleting nothing counts as success, not as an error.
    EXPECT_EQ(api->set_client_cert_and_move_key("", "", "QVN"), MockTeeError::OK);
    install_new();
    EXPECT_EQ(api->set_client_cert_and_move_key("", "", "QVN"), MockTeeError::OK);
    EXPECT_EQ(count(CKO_PUBLIC_KEY, true), 0u);
    EXPECT_EQ(count(CKO_PRIVATE_KEY, true), 0u);
    EXPECT_EQ(count(CKO_CERTIFICATE, true), 0u);
    EXPECT_EQ(api->get_client_cert("QVN"), "");
    EXPECT_TRUE(api->generate_signature("QVN", bytes("x"), "").empty());
    // Checked before the fault below is set, because that part is meant to log a failure.
    EXPECT_TRUE(log.containing("fail").empty());

    // A deletion the token refuses stops at its first object and says so.
    install_new();
    ::setenv("NX_TEE_TOKEN_FAULT", "destroy_object", 1);
    // The public key is the first object to go. When its deletion is refused the call stops, so
    // the private key and the chain are still counted below.
    EXPECT_EQ(api->set_client_cert_and_move_key("", "", "QVN"), MockTeeError::CRYPTO_OP_ERROR);
    ::unsetenv("NX_TEE_TOKEN_FAULT");
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "QVN public key delete fail, Exception thrown : "));
    EXPECT_EQ(count(CKO_PRIVATE_KEY, true), 1u);
    EXPECT_EQ(count(CKO_CERTIFICATE, true), 1u);
}

// Ids are compared letter by letter, including case, and each method accepts its own set:
// "QVN_CSR" is valid for a request but not for a signature or a client certificate.
TEST_F(Client_certificates, key_ids_are_exact)
{
    EXPECT_EQ(api->generate_private_key("QVN"), MockTeeError::INVALID_KEY_ID);
    EXPECT_EQ(api->generate_private_key("qvn_csr"), MockTeeError::INVALID_KEY_ID);
    // The empty template matches every object, so this shows that a refused id created nothing at
    // all.
    EXPECT_EQ(s_token->count(token::Attributes{}), 0u);
    // From here on a temporary pair exists, so the refusal of "qvn_csr" and of a "QVN_CSR"
    // signature below is due to the id and not to a missing key.
    ASSERT_EQ(api->generate_private_key("QVN_CSR"), MockTeeError::OK);

    EXPECT_TRUE(api->generate_csr("x", "QVN").empty());
    EXPECT_TRUE(api->generate_csr("x", "qvn_csr").empty());
    EXPECT_EQ(api->get_public_key("BASE"), "");
    EXPECT_EQ(api->get_public_key("qvn_csr"), "");
    EXPECT_TRUE(api->generate_signature("QVN_CSR", bytes("x"), "").empty());
    EXPECT_TRUE(api->generate_signature("base", bytes("x"), "").empty());
    EXPECT_EQ(api->get_client_cert("qvn"), "");
    EXPECT_EQ(api->get_client_cert("QVN_CSR"), "");
    // Each pair has at least one wrong id: the first a permanent id in the temporary place, the
    // second and third a wrong case, the last an empty temporary id with the temporary one as
    // target.
    for (const auto& [temporary, permanent] : std::vector<std::pair<std::string, std::string>>{
             {"QVN", "QVN"}, {"QVN_CSR", "qvn"}, {"qvn_csr", "QVN"}, {"", "QVN_CSR"}}) {
        EXPECT_EQ(api->set_client_cert_and_move_key(Test_ca::self_signed("x"), temporary, permanent),
                  MockTeeError::INVALID_KEY_ID)
            << temporary << " " << permanent;
    }
    // The refused installations must not have used up or removed the waiting pair.
    EXPECT_EQ(count(CKO_PUBLIC_KEY, false), 1u);
}

// Two calls in a row leave one pair, and it is the newer one: the counts show that the first was
// removed, the changed public key that it was not simply kept.
TEST_F(Client_certificates, a_new_temporary_key_pair_replaces_the_earlier_one)
{
    ASSERT_EQ(api->generate_private_key("QVN_CSR"), MockTeeError::OK);
    const auto first = api->get_public_key("QVN_CSR");
    ASSERT_EQ(api->generate_private_key("QVN_CSR"), MockTeeError::OK);
    EXPECT_EQ(count(CKO_PUBLIC_KEY, false), 1u);
    EXPECT_EQ(count(CKO_PRIVATE_KEY, false), 1u);
    EXPECT_NE(api->get_public_key("QVN_CSR"), first);
}

// Covers an installation whose promotion succeeds but whose clean-up fails. The call reports an
// error although the new chain is already in place, and the leftovers go when the next pair is
// generated.
TEST_F(Client_certificates, temporary_objects_a_failed_clean_up_left_go_with_the_next_key_pair)
{
    nx::testing::Log_capture log;
    const auto chain = new_key_and_chain();
    ::setenv("NX_TEE_TOKEN_FAULT", "destroy_object", 1);
    EXPECT_EQ(api->set_client_cert_and_move_key(chain, "QVN_CSR", "QVN"), MockTeeError::CRYPTO_OP_ERROR);
    ::unsetenv("NX_TEE_TOKEN_FAULT");
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "QVN public session key delete fail, Exception thrown : "));
    EXPECT_TRUE(log.contains_in("CCIA", ara::log::LogLevel::kError,
                                "ClientCertInitializer::deleteSessionCertificateAndKeys returned error"));
    // Makes sure that there is a leftover to remove; without it the zero expected below would
    // prove nothing.
    ASSERT_EQ(count(CKO_CERTIFICATE, false), 1u);

    ASSERT_EQ(api->generate_private_key("QVN_CSR"), MockTeeError::OK);
    EXPECT_TRUE(log.contains_in("CCIA", ara::log::LogLevel::kDebug,
                                "ClientCertInitializer::generate_private_key succesfully deleted old temp keys"));
    EXPECT_EQ(count(CKO_CERTIFICATE, false), 0u);
    EXPECT_EQ(count(CKO_PUBLIC_KEY, false), 1u);
    EXPECT_EQ(count(CKO_PRIVATE_KEY, false), 1u);
    // The chain from the call that reported an error is the installed one, and generating a new
    // pair did not touch it.
    EXPECT_EQ(api->get_client_cert("QVN"), chain);
}

// CK_INVALID_HANDLE is 0, so the handle in the log line shows that the private key was the lookup
// that found nothing.
TEST_F(Client_certificates, request_without_a_temporary_key_is_empty)
{
    nx::testing::Log_capture log;
    EXPECT_TRUE(api->generate_csr("x", "QVN_CSR").empty());
    EXPECT_TRUE(log.contains_in("CCIA", ara::log::LogLevel::kDebug,
                                "ClientCertInitializer::generate_csr PRIVATE key Handle = 0"));
}

TEST_F(Client_certificates, base_key_signs_and_base_and_key_management_certificates_read_in_label_order)
{
    nx::testing::Log_capture log;
    // The token has no base key yet: the result is empty, and unlike a missing "QVN" key this is
    // logged as an error.
    EXPECT_TRUE(api->generate_signature("BASE", bytes("x"), "").empty());
    EXPECT_TRUE(log.contains_in("CCIA", ara::log::LogLevel::kError,
                                "ClientCertInitializer::generate_signature signature generation failed"));

    const auto base_key = s_token->add_base_key();
    const auto data = bytes("base data");
    const auto signature = api->generate_signature("BASE", data, "");
    // IEEE_1363 is the plain form of r and s side by side, as generate_signature returns it, so no
    // conversion to DER is needed.
    Botan::PK_Verifier verifier(*base_key, "EMSA1(SHA-256)", Botan::IEEE_1363);
    EXPECT_TRUE(verifier.verify_message(data, signature));

    const auto first = certificate(Test_ca::self_signed("first"));
    const auto second = certificate(Test_ca::self_signed("second"));
    // Added in the opposite order to the labels. The text must still begin with index 11, which
    // shows that the order comes from the label list; the absent "1_15" is passed over.
    s_token->add_certificate(1, 14, second);
    s_token->add_certificate(1, 11, first);
    EXPECT_EQ(api->get_client_cert("BASE"), nx::tee::testing::pem(first) + nx::tee::testing::pem(second));
    // The two base certificates are in the token by now, yet none of them may turn up under
    // "TOLM".
    EXPECT_EQ(api->get_client_cert("TOLM"), "");
    s_token->add_certificate(1, 12, first);
    EXPECT_EQ(api->get_client_cert("TOLM"), nx::tee::testing::pem(first));
}

// Three labels cover the cases in turn: one that exists, one that is well formed but absent, and
// "113", which has no underscore. A miss must not stop the labels after it.
TEST_F(Client_certificates, certificate_lookup_by_label_reports_each_label)
{
    const auto found = certificate(Test_ca::self_signed("found"));
    s_token->add_certificate(1, 13, found);
    // The concrete class is used because these lookups work in a session that the caller passes
    // in.
    auto instance = ClientCertInitializer::getInstance();
    std::vector<CK_RV> statuses;
    const auto certificates = s_token->with_session([&](nx::pkcs11::Session& session) {
        return instance->getTOLMCerts(session, {"1_13", "1_12", "113"}, statuses);
    });
    ASSERT_EQ(certificates.size(), 1u);
    EXPECT_EQ(certificates.front(), found);
    // There is a status for each label even though only one certificate came back, so positions
    // match the labels and not the certificates.
    EXPECT_EQ(statuses, (std::vector<CK_RV>{CKR_OK, CKR_FUNCTION_FAILED, CKR_FUNCTION_FAILED}));
    // The type takes one byte and the index four, low byte first: index 100 becomes 64 00 00 00.
    EXPECT_EQ(token::label_bytes(10, 100), (std::vector<std::uint8_t>{0x0A, 0x64, 0, 0, 0}));
    EXPECT_EQ(token::label_bytes(1, 10), (std::vector<std::uint8_t>{0x01, 0x0A, 0, 0, 0}));
    EXPECT_EQ(token::label_bytes(2, 1), (std::vector<std::uint8_t>{0x02, 0x01, 0, 0, 0}));
}

// Closing the session behind the wrapper's back makes the searches fail inside the token library,
// which is different from finding nothing.
TEST_F(Client_certificates, a_failing_search_is_logged_and_finds_nothing)
{
    nx::testing::Log_capture log;
    auto instance = ClientCertInitializer::getInstance();
    TEESession::TEESession tee(true);
    tee.session->functions()->C_CloseSession(tee.session->handle());
    // A failed search yields the same 0 as an empty one, so the log lines checked below are what
    // tells them apart.
    EXPECT_EQ(instance->getQVNPublicKeyHandle(*tee.session, true), 0u);
    EXPECT_EQ(instance->getQVNCertificateChainHandle(*tee.session, false), 0u);
    EXPECT_TRUE(log.contains_prefix(ara::log::LogLevel::kError,
                                    "Exception to get permanent QVN public key handle with exception "));
    EXPECT_TRUE(log.contains_prefix(ara::log::LogLevel::kError,
                                    "Exception to get QVN certificate chain handle with exception "));
    // The closing trace belongs to searches that ran to their end, so it must be missing here.
    EXPECT_EQ(log.count("ClientCertInitializer::getQVNPublicKeyHandle : <=="), 0u);
}

// A search fetches at most 100 handles and takes the first; the clean-up
// before a new key pair takes the first temporary chain it finds, one per
// call.
TEST_F(Client_certificates, lookups_fetch_at_most_100_and_old_temporary_chains_go_one_per_call)
{
    nx::testing::Log_capture log;
    auto instance = ClientCertInitializer::getInstance();
    const auto chain = certificate(Test_ca::self_signed("chain"));
    s_token->with_session([&](nx::pkcs11::Session& session) {
        EXPECT_EQ(instance->getQVNCertificateChainHandle(session, false), 0u);
        // One object more than a search fetches, so the limit shows up as a logged count of 100,
        // not 101.
        for (int i = 0; i < 101; ++i) {
            auto templ = client_objects(CKO_CERTIFICATE, false);
            // The attributes from client_objects are what the lookup matches; those added here
            // complete the certificate object.
            templ.add_ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
                .add_bool(CKA_TOKEN, true)
                .add(CKA_SUBJECT, chain.raw_subject_dn())
                .add(CKA_VALUE, chain.BER_encode());
            session.create(templ.get());
        }
        EXPECT_NE(instance->getQVNCertificateChainHandle(session, false), 0u);
        // There are no temporary keys to delete, only chains, and the call still returns OK.
        EXPECT_EQ(instance->deleteOldTemporaryKeys(session), MockTeeError::OK);
        return 0;
    });
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug,
                             "ClientCertInitializer::getQVNCertificateChainHandle : No of chain objects found = 0"));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug,
                             "ClientCertInitializer::getQVNCertificateChainHandle : No of chain objects found = 100"));
    EXPECT_FALSE(log.contains_prefix(ara::log::LogLevel::kError, ""));
    // Of 101 chains exactly one has gone.
    EXPECT_EQ(count(CKO_CERTIFICATE, false), 100u);
}

// Of two permanent public keys the first the token returns is taken.
TEST_F(Client_certificates, the_first_of_two_permanent_public_keys_is_taken)
{
    nx::testing::Log_capture log;
    auto instance = ClientCertInitializer::getInstance();
    s_token->with_session([&](nx::pkcs11::Session& session) {
        Botan::AutoSeeded_RNG rng;
        const Botan::EC_Group p256("secp256r1");
        for (int i = 0; i < 2; ++i) {
            const Botan::ECDSA_PrivateKey key(rng, p256);
            std::vector<std::uint8_t> point;
            // CKA_EC_POINT holds the point wrapped in a DER OCTET STRING, the same form that
            // token_public_key unwraps.
            Botan::DER_Encoder(point).encode(key.public_point().encode(Botan::PointGFp::UNCOMPRESSED),
                                             Botan::OCTET_STRING);
            // The label (10, 100) has to be added, because getQVNPublicKeyHandle finds public keys
            // by it and client_objects leaves it out.
            auto templ = client_objects(CKO_PUBLIC_KEY, true);
            templ.add_ulong(CKA_KEY_TYPE, CKK_EC)
                .add_bool(CKA_TOKEN, true)
                .add(CKA_LABEL, token::label_bytes(10, 100))
                .add(CKA_EC_PARAMS, p256.DER_encode(Botan::EC_DOMPAR_ENC_OID))
                .add(CKA_EC_POINT, point);
            session.create(templ.get());
        }
        auto keys = client_objects(CKO_PUBLIC_KEY, true);
        const auto handles = token::find(session, keys);
        EXPECT_EQ(handles.size(), 2u);
        // The check on the size does not stop the test, hence the guard against an empty list
        // before front().
        EXPECT_EQ(instance->getQVNPublicKeyHandle(session, true), handles.empty() ? 0u : handles.front());
        return 0;
    });
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug,
                             "ClientCertInitializer::getQVNPublicKeyHandle : count of public key found = 2"));
}

// The first text is intact and ends with an extra line break, the second has a damaged block in
// the middle. Decoding must go on behind the damage and not end there.
TEST_F(Client_certificates, certificates_from_text_skip_a_damaged_block)
{
    nx::testing::Log_capture log;
    auto instance = ClientCertInitializer::getInstance();
    const auto one = Test_ca::self_signed("one");
    const auto two = Test_ca::self_signed("two");
    auto damaged = Test_ca::self_signed("damaged");
    // The search finds the end of the BEGIN line, so the four characters land in the first line of
    // the body; "!" does not occur in base64.
    damaged.replace(damaged.find('\n') + 10, 4, "!!!!");

    const auto decoded = s_token->with_session([&](nx::pkcs11::Session& session) {
        return std::make_pair(instance->getCertificates(session, one + two + "\n"),
                              instance->getCertificates(session, one + damaged + two));
    });
    EXPECT_EQ(decoded.first.size(), 2u);
    ASSERT_EQ(decoded.second.size(), 2u);
    // The second certificate returned is the one that stood behind the damaged block.
    EXPECT_EQ(nx::tee::testing::pem(decoded.second[1]), two);
    EXPECT_EQ(log.count("ClientCertInitializer::getCertificates: failed to decode certificate"), 1u);
}

TEST_F(Client_certificates, vin_reads_byte_for_byte)
{
    EXPECT_EQ(api->get_tolm_vin(), "");
    // The length is given because a C string would end at the zero byte: 17 characters, the zero
    // and the space make 19.
    const std::string vin("WVWZZZ1JZXW000001\0 ", 19);
    s_token->add_data(2, 1, vin);
    EXPECT_EQ(api->get_tolm_vin(), vin);
}

// A missing token and a refused login are reported differently: the first through the ordinary
// error results, the second as an exception.
TEST_F(Client_certificates, missing_token_and_wrong_pin)
{
    ::setenv("NX_TOKEN_FAULT", "no_token", 1);
    EXPECT_EQ(api->generate_private_key("QVN_CSR"), MockTeeError::CRYPTO_OP_ERROR);
    EXPECT_EQ(api->get_public_key("QVN"), "");
    EXPECT_EQ(api->get_client_cert("QVN"), "");
    EXPECT_TRUE(api->generate_signature("QVN", bytes("x"), "").empty());
    // Deletion of nothing is a success on an empty token, but without a token the call must fail.
    EXPECT_EQ(api->set_client_cert_and_move_key("", "", "QVN"), MockTeeError::CRYPTO_OP_ERROR);
    ::unsetenv("NX_TOKEN_FAULT");

    nx::testing::Temp_dir pins("teecerts_pin_");
    const auto wrong = pins.write("pin", "87654321\n");
    // The mode is set explicitly, so it does not depend on the umask of the process running the
    // test.
    ASSERT_EQ(::chmod(wrong.c_str(), 0600), 0);
    ::setenv("NX_TEE_USER_PIN_FILE", wrong.c_str(), 1);
    // Written as try and catch instead of EXPECT_THROW, because the return code inside the
    // exception is checked too.
    try {
        api->get_tolm_vin();
        ADD_FAILURE() << "a wrong PIN was taken";
    } catch (const nx::pkcs11::Error& error) {
        EXPECT_EQ(error.rv(), CKR_PIN_INCORRECT);
    }
    const auto open = pins.write("open", "13572468\n");
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    ::setenv("NX_TEE_USER_PIN_FILE", open.c_str(), 1);
    EXPECT_THROW(api->get_tolm_vin(), nx::pkcs11::Error);
    ::setenv("NX_TEE_USER_PIN_FILE", s_token->standin().pin_file().c_str(), 1);
    // SetUp does not reset the variable for the PIN file, so it is pointed back at the right file
    // for the tests that follow; this read shows that login works again.
    EXPECT_EQ(api->get_tolm_vin(), "");
}

// Without login the session is opened read-write all the same, and stays
// public; no token is no error, only no session.
TEST_F(Client_certificates, sessions_with_and_without_login)
{
    // Checks the read-write flag for either kind of session and returns the state, which differs
    // between them.
    const auto state = [](const TEESession::TEESession& tee) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(tee.session->functions()->C_GetSessionInfo(tee.session->handle(), &info), CKR_OK);
        EXPECT_NE(info.flags & CKF_RW_SESSION, 0u);
        return info.state;
    };
    {
        // A PKCS#11 login holds for all sessions an application has open with a token. The session
        // without login therefore comes first and ends with its block.
        const TEESession::TEESession tee(false);
        ASSERT_TRUE(tee.opened);
        ASSERT_NE(tee.session, nullptr);
        EXPECT_EQ(state(tee), CKS_RW_PUBLIC_SESSION);
    }
    {
        const TEESession::TEESession tee(true);
        ASSERT_NE(tee.session, nullptr);
        EXPECT_EQ(state(tee), CKS_RW_USER_FUNCTIONS);
    }
    ::setenv("NX_TOKEN_FAULT", "no_token", 1);
    const TEESession::TEESession none(false);
    EXPECT_FALSE(none.opened);
    EXPECT_EQ(none.session, nullptr);
}

// Signers and readers hammer the permanent key while it is replaced three times. Every one of
// their calls must find a complete identity, either the old or the new.
TEST_F(Client_certificates, readers_and_signers_run_while_the_key_is_replaced)
{
    // The threads count an empty result as a failure, so a key has to be installed before they
    // start.
    install_new();
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> signatures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            while (!stop) {
                try {
                    // Even numbers sign and odd numbers read the chain, four threads of each kind.
                    if (i % 2 == 0) {
                        failures += api->generate_signature("QVN", bytes("x"), "").size() == 64 ? 0 : 1;
                        ++signatures;
                    } else {
                        failures += api->get_client_cert("QVN").empty() ? 1 : 0;
                    }
                } catch (const std::exception& error) {
                    // An exception leaving the thread function would end the whole process, so it
                    // is turned into a test failure here.
                    ++failures;
                    ADD_FAILURE() << error.what();
                }
            }
        });
    }
    for (int round = 0; round < 3; ++round) {
        // Each round takes several separate calls, so the threads can also run between generating
        // a pair and installing it.
        install_new("round" + std::to_string(round));
    }
    stop = true;
    for (auto& thread : threads) {
        // The threads refer to local variables of this test by reference, so they must have ended
        // before it returns.
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    // Without a single signature the absence of failures would mean nothing.
    EXPECT_GT(signatures, 0);
}

TEST_F(Client_certificates, one_object_per_process)
{
    auto first = ClientCertInitializerAPI::get_instance();
    // The fixture already holds a pointer as well, so the count is measured here and not assumed
    // to be 1.
    const auto uses = first.use_count();
    auto second = ClientCertInitializerAPI::get_instance();
    EXPECT_EQ(first.get(), second.get());
    // One more use on the same count shows shared ownership, which equal addresses alone would not
    // prove.
    EXPECT_EQ(second.use_count(), uses + 1);
}

} // namespace
