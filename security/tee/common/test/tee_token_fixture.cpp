#include "tee_token_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>

#include <botan/auto_rng.h>
#include <botan/pem.h>
#include <botan/x509_ca.h>
#include <botan/x509self.h>

namespace nx::tee::testing {
namespace {

namespace token = qzg::tee::token;

Botan::AutoSeeded_RNG& rng()
{
    // Built on first use and shared by all key and certificate creation here, so seeding happens
    // once.
    static Botan::AutoSeeded_RNG generator;
    return generator;
}

const Botan::EC_Group& p256()
{
    static const Botan::EC_Group group("secp256r1");
    return group;
}

} // namespace

Tee_token::Tee_token()
{
    // The libraries find the provider among the loaded ones, as they would
    // on the target where the application links it.
    static void* provider = ::dlopen(TEE_TOKEN_MODULE, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    // The handle is static, so loading is tried once per process; after a failure, later fixtures
    // throw here as well.
    if (provider == nullptr) {
        throw std::runtime_error(std::string("cannot load the TEE token stand-in: ") + ::dlerror());
    }
    m_standin = std::make_unique<nx::token::Standin>();
    ::setenv("NX_TEE_USER_PIN_FILE", m_standin->pin_file().c_str(), 1);
}

Tee_token::~Tee_token() { ::unsetenv("NX_TEE_USER_PIN_FILE"); }

void Tee_token::wipe()
{
    with_session([](nx::pkcs11::Session& session) {
        token::Attributes all;
        // An empty template matches every object the session can see. The handles are collected
        // before the first one is destroyed, so deleting does not disturb the search.
        for (auto object : token::find(session, all, 10000)) {
            token::destroy(session, object);
        }
        return 0;
    });
}

std::size_t Tee_token::count(token::Attributes templ)
{
    return with_session([&](nx::pkcs11::Session& session) { return token::find(session, templ, 10000).size(); });
}

void Tee_token::add_certificate(std::uint8_t type, std::uint32_t index, const Botan::X509_Certificate& certificate)
{
    with_session([&](nx::pkcs11::Session& session) {
        token::Attributes templ;
        // CKA_TOKEN makes this a token object. Without it the object would vanish when
        // with_session closes its session on return.
        templ.add_ulong(CKA_CLASS, CKO_CERTIFICATE)
            .add_ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
            .add_bool(CKA_TOKEN, true)
            .add(CKA_LABEL, token::label_bytes(type, index))
            .add(CKA_SUBJECT, certificate.raw_subject_dn())
            .add(CKA_VALUE, certificate.BER_encode());
        return session.create(templ.get());
    });
}

std::unique_ptr<Botan::ECDSA_PrivateKey> Tee_token::add_base_key()
{
    // The key is generated in software and then imported, so the test holds the same key as the
    // token and can check its signatures. The returned object carries the private half too.
    auto key = std::make_unique<Botan::ECDSA_PrivateKey>(rng(), p256());
    with_session([&](nx::pkcs11::Session& session) {
        token::Attributes templ;
        // The curve is given by its OID. The private value is padded to the curve's full 32 bytes:
        // a value of 5 becomes 31 zero bytes followed by 05.
        templ.add_ulong(CKA_CLASS, CKO_PRIVATE_KEY)
            .add_ulong(CKA_KEY_TYPE, CKK_EC)
            .add_bool(CKA_TOKEN, true)
            .add_bool(CKA_PRIVATE, true)
            .add_bool(CKA_SIGN, true)
            .add(CKA_LABEL, token::label_bytes(1, 10))
            .add(CKA_EC_PARAMS, p256().DER_encode(Botan::EC_DOMPAR_ENC_OID))
            .add(CKA_VALUE, Botan::unlock(Botan::BigInt::encode_1363(key->private_value(), 32)));
        return session.create(templ.get());
    });
    return key;
}

void Tee_token::add_data(std::uint8_t type, std::uint32_t index, const std::string& value)
{
    with_session([&](nx::pkcs11::Session& session) {
        token::Attributes templ;
        templ.add_ulong(CKA_CLASS, CKO_DATA)
            .add_bool(CKA_TOKEN, true)
            .add(CKA_LABEL, token::label_bytes(type, index))
            .add_text(CKA_VALUE, value);
        return session.create(templ.get());
    });
}

namespace {

Botan::X509_Cert_Options ca_options(const std::string& name)
{
    // The slashes separate common name, country and organisation. The lifetime is 86400 seconds,
    // one day. The path limit of 1 leaves room for one intermediate between the root and a leaf.
    Botan::X509_Cert_Options options(name + "/DE/QZRT test", 3600 * 24);
    options.CA_key(1);
    return options;
}

} // namespace

// Members are initialised in declaration order, so m_root_key must stay declared before m_root,
// which is signed with it. The intermediate's request uses CA options as well, because signing
// takes the CA flag from the request.
Test_ca::Test_ca()
    : m_root_key(std::make_unique<Botan::ECDSA_PrivateKey>(rng(), p256())),
      m_intermediate_key(std::make_unique<Botan::ECDSA_PrivateKey>(rng(), p256())),
      m_root(Botan::X509::create_self_signed_cert(ca_options("Test Root"), *m_root_key, "SHA-256", rng()))
{
    Botan::X509_CA root_ca(m_root, *m_root_key, "SHA-256", rng());
    const auto request = Botan::X509::create_cert_req(ca_options("Test Intermediate"), *m_intermediate_key,
                                                      "SHA-256", rng());
    const auto now = std::chrono::system_clock::now();
    m_intermediate = root_ca.sign_request(request, rng(), Botan::X509_Time(now - std::chrono::hours(1)),
                                          Botan::X509_Time(now + std::chrono::hours(24)));
}

std::string Test_ca::issue_chain(const Botan::PKCS10_Request& request)
{
    // Issued at 12:00, the leaf is valid from 11:00 until 12:00 the next day; the hour back
    // tolerates small clock differences.
    Botan::X509_CA intermediate_ca(m_intermediate, *m_intermediate_key, "SHA-256", rng());
    const auto now = std::chrono::system_clock::now();
    const auto leaf = intermediate_ca.sign_request(request, rng(), Botan::X509_Time(now - std::chrono::hours(1)),
                                                   Botan::X509_Time(now + std::chrono::hours(24)));
    return pem(leaf) + pem(m_intermediate) + pem(m_root);
}

std::string Test_ca::self_signed(const std::string& name)
{
    // The key is dropped on return, so nothing else can be signed under this certificate.
    Botan::ECDSA_PrivateKey key(rng(), p256());
    return pem(Botan::X509::create_self_signed_cert(ca_options(name), key, "SHA-256", rng()));
}

std::string pem(const Botan::X509_Certificate& certificate)
{
    // Each block ends in a newline, which lets issue_chain join them by plain concatenation.
    return Botan::PEM_Code::encode(certificate.BER_encode(), "CERTIFICATE", 64);
}

} // namespace nx::tee::testing
