/*
 * Reads an EC public key out of its token attributes and signs data with a private key that stays
 * in the token. Both functions work in the caller's session and report token errors as exceptions.
 */
#include "token_key.h"

#include <botan/ber_dec.h>
#include <botan/hash.h>

namespace qzg::tee {

Botan::ECDSA_PublicKey token_public_key(nx::pkcs11::Session& session, CK_OBJECT_HANDLE object)
{
    const auto parameters = session.attribute(object, CKA_EC_PARAMS);
    const auto encoded_point = session.attribute(object, CKA_EC_POINT);
    if (!parameters || !encoded_point) {
        throw nx::pkcs11::Error("Object " + std::to_string(object) + " is no EC public key");
    }
    Botan::OID curve;
    Botan::BER_Decoder(*parameters).decode(curve).verify_end();
    const Botan::EC_Group group(curve);
    std::vector<std::uint8_t> point;
    // CKA_EC_POINT wraps the point in a DER OCTET STRING, which has to come off before OS2ECP.
    Botan::BER_Decoder(*encoded_point).decode(point, Botan::OCTET_STRING).verify_end();
    return Botan::ECDSA_PublicKey(group, group.OS2ECP(point));
}

std::vector<std::uint8_t> token_sign(nx::pkcs11::Session& session, CK_OBJECT_HANDLE object,
                                     const std::vector<std::uint8_t>& data)
{
    // CKM_ECDSA signs a finished hash, so the hashing is done here.
    const auto digest = Botan::HashFunction::create_or_throw("SHA-256")->process(data);
    auto* functions = session.functions();
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    nx::pkcs11::check("C_SignInit", functions->C_SignInit(session.handle(), &mechanism, object));
    std::vector<std::uint8_t> signature(132);
    // Goes in as the buffer's size and comes back as the signature's, 64 on P-256.
    CK_ULONG length = signature.size();
    nx::pkcs11::check("C_Sign", functions->C_Sign(session.handle(), const_cast<CK_BYTE*>(digest.data()),
                                                  digest.size(), signature.data(), &length));
    signature.resize(length);
    return signature;
}

} // namespace qzg::tee
