#pragma once

// Where the TEE token keeps what the certificate clients use, for every
// component that writes or reads it (the TEE certificate and trust-store
// libraries, the TLS channel manager, the test stand-in's provisioning):
//
//   trust store of group G   certificate objects, label "TSG", group G;
//                            the value is the DER certificates one after
//                            another
//   client certificate set S certificate objects with group S and the
//                            permanent flag set (chains, values as above),
//                            and the private key with group S and the
//                            permanent flag set
//
// Temporary objects (permanent flag clear) are work in progress of the
// certificate library and are never used for a handshake.

#include <p11-kit/pkcs11.h>

namespace nx::pkcs11::tee {

// The token's vendor attributes.
constexpr CK_ATTRIBUTE_TYPE attribute_group = CKA_VENDOR_DEFINED + 0x1002;
constexpr CK_ATTRIBUTE_TYPE attribute_owner = CKA_VENDOR_DEFINED + 0x1003;
constexpr CK_ATTRIBUTE_TYPE attribute_permanent = CKA_VENDOR_DEFINED + 0x1004;

// The label of every trust-store chain object.
constexpr char trust_store_label[] = "TSG";

} // namespace nx::pkcs11::tee
