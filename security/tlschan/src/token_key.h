#pragma once

// A client's ECDSA key that stays in the token: the TLS library sees an
// ordinary private key, and every signature is made by the token over the
// digest. Usable only while the credentials' token session lives.

#include <memory>

#include <botan/ecdsa.h>
#include <botan/pk_keys.h>

#include "nx/pkcs11/pkcs11.h"

namespace nx::tls_manager_botan {

class Token_ecdsa_key final : public Botan::ECDSA_PublicKey, public Botan::Private_Key {
public:
    // `public_key`: the key of the client's certificate, the public half of
    // the token's key `object`.
    Token_ecdsa_key(const Botan::ECDSA_PublicKey& public_key, std::weak_ptr<nx::pkcs11::Session> session,
                    CK_OBJECT_HANDLE object);

    // The key never leaves the token.
    Botan::secure_vector<std::uint8_t> private_key_bits() const override;
    std::unique_ptr<Botan::PK_Ops::Signature> create_signature_op(Botan::RandomNumberGenerator& rng,
                                                                  const std::string& params,
                                                                  const std::string& provider) const override;

private:
    std::weak_ptr<nx::pkcs11::Session> m_session;
    CK_OBJECT_HANDLE m_object;
};

} // namespace nx::tls_manager_botan
