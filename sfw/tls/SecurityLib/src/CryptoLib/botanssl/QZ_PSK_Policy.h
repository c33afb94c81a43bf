#pragma once

// The one TLS policy of every framework connection, server and client: TLS
// 1.2 only, plain PSK key exchange, AES-128-CBC with HMAC-SHA-256 and
// encrypt-then-MAC, no renegotiation. Together the lists leave exactly the
// suite TLS_PSK_WITH_AES_128_CBC_SHA256 (0x00AE).

#include <string>
#include <vector>

#include <botan/tls_policy.h>

namespace Botan {

class QZ_PSK_Policy : public TLS::Policy {
public:
    std::vector<std::string> allowed_ciphers() const override { return {"AES-128"}; }
    std::vector<std::string> allowed_signature_hashes() const override { return {"SHA-256"}; }
    std::vector<std::string> allowed_macs() const override { return {"SHA-256"}; }
    std::vector<std::string> allowed_key_exchange_methods() const override { return {"PSK"}; }
    bool use_ecc_point_compression() const override { return false; }
    bool allow_insecure_renegotiation() const override { return false; }
    bool allow_server_initiated_renegotiation() const override { return false; }
    bool allow_tls10() const override { return false; }
    bool allow_tls11() const override { return false; }
    bool allow_tls12() const override { return true; }
    bool allow_dtls10() const override { return false; }
    bool allow_dtls12() const override { return false; }
    bool server_uses_own_ciphersuite_preferences() const override { return true; }
    bool negotiate_encrypt_then_mac() const override { return true; }
    ~QZ_PSK_Policy() override = default;
};

} // namespace Botan
