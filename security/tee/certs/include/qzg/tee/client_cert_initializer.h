#pragma once

// The vehicle's client key pair and certificate chain in the TEE's token:
// a temporary key pair and its certificate request, installation of the
// issued chain with promotion of the key pair, signatures, and reads of
// certificates, trust-store groups and the VIN.
//
// Key ids: "QVN" (permanent client key pair and chain), "QVN_CSR"
// (temporary key pair), "BASE" (pre-installed base key and certificates),
// "TOLM" (key-management certificates).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qzg/tee/mock_tee_error.h"

namespace qzg::tee {

class ClientCertInitializerAPI {
public:
    virtual ~ClientCertInitializerAPI() = default;

    virtual MockTeeError generate_private_key(std::string key_id) = 0;
    // The DER request; empty on failure.
    virtual std::vector<uint8_t> generate_csr(std::string common_name, std::string key_id) = 0;
    // r and s, 32 bytes each; empty on failure. `third` is not used.
    virtual std::vector<uint8_t> generate_signature(std::string key_id, std::vector<uint8_t> data,
                                                    std::string third) = 0;
    // PEM SubjectPublicKeyInfo; empty on failure.
    virtual std::string get_public_key(std::string key_id) = 0;
    // PEM blocks; empty when nothing is there.
    virtual std::string get_client_cert(std::string key_id) = 0;
    // Empty `client_cert` and `temp_key_id` with `key_id` "QVN" delete the
    // permanent client objects.
    virtual MockTeeError set_client_cert_and_move_key(std::string client_cert, std::string temp_key_id,
                                                      std::string key_id) = 0;
    virtual std::string get_root_cert_bundle(std::string group) = 0;
    virtual std::string get_tolm_vin() = 0;

    // The one object of the process.
    static std::shared_ptr<ClientCertInitializerAPI> get_instance();
};

} // namespace qzg::tee
