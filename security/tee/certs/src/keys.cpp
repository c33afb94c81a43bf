// Key generation, certificate request, signatures and public keys.

#include <mutex>

#include <botan/ber_dec.h>
#include <botan/der_enc.h>
#include <botan/exceptn.h>
#include <botan/pkcs10.h>
#include <botan/x509_dn.h>
#include <botan/x509_key.h>

#include "qzg/tee/client_cert_initializer_impl.h"
#include "token_key.h"
#include "token_lock.h"

namespace qzg::tee {
namespace {

// DER of the named curve secp256r1 (1.2.840.10045.3.1.7).
const std::vector<std::uint8_t> secp256r1_parameters{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// ecdsa-with-SHA256: its parameters are absent.
Botan::AlgorithmIdentifier ecdsa_with_sha256()
{
    return Botan::AlgorithmIdentifier(Botan::OID::from_string("1.2.840.10045.4.3.2"),
                                      Botan::AlgorithmIdentifier::USE_EMPTY_PARAM);
}

// r || s as the DER SEQUENCE of two INTEGERs that X.509 signatures carry.
std::vector<std::uint8_t> der_signature(const std::vector<std::uint8_t>& raw)
{
    // The two numbers fill equal halves: a 64-byte signature on P-256 gives r from bytes 0 to 31
    // and s from bytes 32 to 63. As DER INTEGERs they lose leading zeros and gain a zero byte when
    // the top bit is set, so the result varies in length, here up to 72 bytes.
    const std::size_t half = raw.size() / 2;
    const Botan::BigInt r(raw.data(), half);
    const Botan::BigInt s(raw.data() + half, half);
    std::vector<std::uint8_t> out;
    Botan::DER_Encoder(out).start_cons(Botan::SEQUENCE).encode(r).encode(s).end_cons();
    return out;
}

} // namespace

// Accepts only the id "QVN_CSR", since a new pair starts out temporary. No handle is returned:
// generate_csr and get_public_key find the pair again by its attributes.
MockTeeError ClientCertInitializer::generate_private_key(std::string key_id)
{
    // Declared before the session and so destroyed after it: the session object is gone before
    // another thread gets its turn.
    Token_lock::Changing lock(token_lock());
    TEESession::TEESession tee(true);
    m_logger.LogDebug() << "ClientCertInitializer::generate_private_key";
    if (key_id != "QVN_CSR") {
        m_logger.LogError() << "ClientCertInitializer::generate_private_key :: Invalid Key Id";
        return MockTeeError::INVALID_KEY_ID;
    }
    if (!tee.opened) {
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    auto& session = *tee.session;
    // A result other than OK does not end the call: generation goes on and only the debug line is
    // left out.
    if (deleteOldTemporaryKeys(session) == MockTeeError::OK) {
        m_logger.LogDebug() << "ClientCertInitializer::generate_private_key succesfully deleted old temp keys";
    }
    // CKA_TEE_PERMANENT false is what marks the pair as temporary, and CKA_TOKEN true lets it
    // outlive this session, as generate_csr opens its own. Group, owner, permanence and the label
    // (10, 100) must match client_template in lookup.cpp, or the public key is not found again.
    token::Attributes public_template;
    public_template.add_ulong(CKA_CLASS, CKO_PUBLIC_KEY)
        .add_ulong(CKA_KEY_TYPE, CKK_EC)
        .add(CKA_EC_PARAMS, secp256r1_parameters)
        .add_text(token::CKA_TEE_GROUP, "QVN")
        .add_text(token::CKA_TEE_OWNER, "CCI_CLIENT")
        .add_bool(token::CKA_TEE_PERMANENT, false)
        .add_bool(CKA_TOKEN, true)
        .add_bool(CKA_VERIFY, true)
        .add_bool(CKA_PRIVATE, false)
        .add_bool(CKA_MODIFIABLE, false)
        .add(CKA_LABEL, token::label_bytes(10, 100));
    // The private key can sign but not leave the token. Its label (10, 101) plays no part in
    // getQVNPrivateKeyHandle, which searches by class, group, owner and permanence.
    token::Attributes private_template;
    private_template.add_ulong(CKA_CLASS, CKO_PRIVATE_KEY)
        .add_ulong(CKA_KEY_TYPE, CKK_EC)
        .add_text(token::CKA_TEE_GROUP, "QVN")
        .add_text(token::CKA_TEE_OWNER, "CCI_CLIENT")
        .add_bool(token::CKA_TEE_PERMANENT, false)
        .add_bool(CKA_TOKEN, true)
        .add_bool(CKA_PRIVATE, true)
        .add_bool(CKA_SENSITIVE, true)
        .add_bool(CKA_EXTRACTABLE, false)
        .add_bool(CKA_SIGN, true)
        .add_bool(CKA_MODIFIABLE, false)
        .add(CKA_LABEL, token::label_bytes(10, 101));
    // The mechanism takes no parameter; the curve comes from CKA_EC_PARAMS in the public template.
    CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE public_key = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE private_key = CK_INVALID_HANDLE;
    auto& public_attributes = public_template.get();
    auto& private_attributes = private_template.get();
    const CK_RV rv = session.functions()->C_GenerateKeyPair(
        session.handle(), &mechanism, public_attributes.data(), public_attributes.size(), private_attributes.data(),
        private_attributes.size(), &public_key, &private_key);
    if (rv != CKR_OK) {
        m_logger.LogError() << "Failed to generate ECDSA keypair with exception " +
                                   std::string(nx::pkcs11::Error("C_GenerateKeyPair", rv).what());
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    // CKR_OK alone is not enough: a pair with either handle still invalid counts as a failure too.
    if (public_key == CK_INVALID_HANDLE || private_key == CK_INVALID_HANDLE) {
        m_logger.LogDebug() << "ClientCertInitializer::generate_private_key returning CRYPTO_OP_ERROR";
        return MockTeeError::CRYPTO_OP_ERROR;
    }
    m_logger.LogDebug() << "ClientCertInitializer::generate_private_key returning OK";
    return MockTeeError::OK;
}

// "QVN" selects the permanent key and "QVN_CSR" the temporary one; other ids, and a token that did
// not open, give an empty text.
std::string ClientCertInitializer::get_public_key(std::string key_id)
{
    Token_lock::Reading lock(token_lock());
    TEESession::TEESession tee(true);
    if (!tee.opened) {
        return {};
    }
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    if (key_id == "QVN") {
        handle = getQVNPublicKeyHandle(*tee.session, true);
    } else if (key_id == "QVN_CSR") {
        handle = getQVNPublicKeyHandle(*tee.session, false);
    } else {
        return {};
    }
    const auto key = token_public_key(*tee.session, handle);
    return Botan::X509::PEM_encode(key);
}

// Both halves of the temporary pair are needed: the public key goes into the request and the
// private key signs it. A missing half gives an empty result, while a failure in token_sign is
// thrown to the caller.
std::vector<uint8_t> ClientCertInitializer::generate_csr(std::string common_name, std::string key_id)
{
    Token_lock::Reading lock(token_lock());
    TEESession::TEESession tee(true);
    if (key_id != "QVN_CSR" || !tee.opened) {
        return {};
    }
    auto& session = *tee.session;
    const CK_OBJECT_HANDLE private_key = getQVNPrivateKeyHandle(session, false);
    m_logger.LogDebug() << "ClientCertInitializer::generate_csr PRIVATE key Handle = " + std::to_string(private_key);
    if (private_key == CK_INVALID_HANDLE) {
        return {};
    }
    const CK_OBJECT_HANDLE public_key = getQVNPublicKeyHandle(session, false);
    m_logger.LogDebug() << "ClientCertInitializer::generate_csr PUBLIC key Handle = " + std::to_string(public_key);
    if (public_key == CK_INVALID_HANDLE) {
        return {};
    }
    auto key = token_public_key(session, public_key);
    // Names the curve by its OID instead of spelling out its parameters, and writes the point as
    // 04, X, Y: 65 bytes on P-256.
    key.set_parameter_encoding(Botan::EC_DOMPAR_ENC_OID);
    key.set_point_encoding(Botan::PointGFp::UNCOMPRESSED);

    Botan::X509_DN subject;
    subject.add_attribute("X520.Country", "DE");
    subject.add_attribute("X520.Organization", "QZRT");
    subject.add_attribute("X520.CommonName", common_name);

    // CertificationRequestInfo: version 0, subject, key, no attributes.
    std::vector<std::uint8_t> request_info;
    // The empty explicit tag is encoded as A0 00. PKCS #10 wants the attributes field even when it
    // holds nothing, so it cannot be dropped.
    Botan::DER_Encoder(request_info)
        .start_cons(Botan::SEQUENCE)
        .encode(static_cast<std::size_t>(0))
        .encode(subject)
        .raw_bytes(key.subject_public_key())
        .start_explicit(0)
        .end_explicit()
        .end_cons();
    // The signature covers exactly these bytes, which is why they go into the request below as raw
    // bytes and are not encoded a second time.
    const auto signature = der_signature(token_sign(session, private_key, request_info));

    std::vector<std::uint8_t> request;
    Botan::DER_Encoder(request)
        .start_cons(Botan::SEQUENCE)
        .raw_bytes(request_info)
        .encode(ecdsa_with_sha256())
        .encode(signature, Botan::BIT_STRING)
        .end_cons();
    return request;
}

// Returns r and s as plain bytes, 64 for a P-256 key, not the DER form that generate_csr puts into
// a request. "QVN_CSR" is refused here, so among these methods the temporary key signs nothing but
// its own request. The unnamed last argument has no effect.
std::vector<uint8_t> ClientCertInitializer::generate_signature(std::string key_id, std::vector<uint8_t> data,
                                                               std::string)
{
    Token_lock::Reading lock(token_lock());
    TEESession::TEESession tee(true);
    if (!tee.opened) {
        return {};
    }
    auto& session = *tee.session;
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    if (key_id == "QVN") {
        handle = getQVNPrivateKeyHandle(session, true);
        if (handle == CK_INVALID_HANDLE) {
            return {};
        }
    } else if (key_id == "BASE") {
        m_logger.LogDebug() << "ClientCertInitializer::Getting Base Key Id";
        handle = getBASEPrivateKeyHandle(session);
        if (handle == CK_INVALID_HANDLE) {
            m_logger.LogError() << "ClientCertInitializer::generate_signature signature generation failed";
            return {};
        }
    } else {
        return {};
    }
    return token_sign(session, handle, data);
}

} // namespace qzg::tee
