#pragma once

// A stand-in TEE token for one test: a SoftHSM 2 token folder in a temporary
// directory (SOFTHSM2_CONF of this process points at it from construction
// on), an initialised token with a user PIN, and the path of the provider
// that the code under test is to load.

#include <cstdint>
#include <string>
#include <vector>

#include "nx/testing/temp_dir.h"

namespace nx::token {

class Standin {
public:
    explicit Standin(std::string label = "nx-tee", std::string pin = "13572468");
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    // The TEE token stand-in (platform/tee) in front of the adapter provider
    // and SoftHSM 2: the one provider that both the TEE libraries and the
    // TLS channel manager are tested against.
    static std::string module_path();
    const std::string& label() const { return m_label; }
    const std::string& pin() const { return m_pin; }
    // A file holding the user PIN, readable by its owner only.
    const std::string& pin_file() const { return m_pin_file; }
    const nx::testing::Temp_dir& folder() const { return m_folder; }

    // Another initialised token beside the first.
    void add_token(const std::string& label);
    // A pre-shared key under its 16-bit key id; `hex` is the key's value.
    void add_psk(std::uint16_t key_id, const std::string& hex);
    // The certificates of a PEM file as the trust store of a group, as the
    // TEE's trust-store library stores them.
    void add_trust_store(const std::string& group, const std::string& pem_path);
    // The certificates of a PEM file into a client's certificate set, as
    // installed by the TEE's certificate library.
    void add_certificate(const std::string& group, const std::string& pem_path);
    // A client's EC private key (PEM PKCS#8 file) into its certificate set.
    void add_key(const std::string& group, const std::string& pem_path);

private:
    void provision(const std::vector<std::string>& arguments);

    nx::testing::Temp_dir m_folder;
    std::string m_label;
    std::string m_pin;
    std::string m_pin_file;
};

} // namespace nx::token
