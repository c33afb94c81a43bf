#pragma once

// EC keys of the token: the public key as the crypto library's object, and
// signatures made in the token.

#include <cstdint>
#include <vector>

#include <botan/ecdsa.h>

#include "nx/pkcs11/pkcs11.h"

namespace qzg::tee {

// The EC public key object `object`. Throws nx::pkcs11::Error or
// Botan::Exception when it is none.
Botan::ECDSA_PublicKey token_public_key(nx::pkcs11::Session& session, CK_OBJECT_HANDLE object);

// ECDSA with the token's private key `object` over the SHA-256 hash of
// `data`: r and s, each as long as the curve's order. Throws
// nx::pkcs11::Error.
std::vector<std::uint8_t> token_sign(nx::pkcs11::Session& session, CK_OBJECT_HANDLE object,
                                     const std::vector<std::uint8_t>& data);

} // namespace qzg::tee
