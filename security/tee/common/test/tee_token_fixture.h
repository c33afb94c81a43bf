#pragma once

// The TEE token for a test binary: a SoftHSM 2 token folder behind the TEE
// token stand-in, which is loaded into the process so that the libraries
// find it as the provider already present. The user PIN setting points at
// the stand-in's PIN file. Also a session of the test's own to look at and
// fill the token, and certificates to work with.

#include <memory>
#include <string>
#include <vector>

#include <botan/ecdsa.h>
#include <botan/pkcs10.h>
#include <botan/x509cert.h>

#include "nx/token/standin.h"
#include "qzg/tee/tee_session.h"
#include "qzg/tee/token_objects.h"

namespace nx::tee::testing {

class Tee_token {
public:
    Tee_token();
    ~Tee_token();

    nx::token::Standin& standin() { return *m_standin; }

    // Removes every object of the token.
    void wipe();
    // Objects matching `templ`.
    std::size_t count(qzg::tee::token::Attributes templ);
    // A certificate object under a label text such as "1_11".
    void add_certificate(std::uint8_t type, std::uint32_t index, const Botan::X509_Certificate& certificate);
    // An EC private key under label 1_10; returns its public key.
    std::unique_ptr<Botan::ECDSA_PrivateKey> add_base_key();
    void add_data(std::uint8_t type, std::uint32_t index, const std::string& value);

    // Runs `work` in a logged-in session of the test's own.
    template <typename Work>
    auto with_session(Work&& work)
    {
        TEESession::TEESession tee(true);
        return work(*tee.session);
    }

private:
    std::unique_ptr<nx::token::Standin> m_standin;
};

// A CA with an intermediate: issues three-certificate chains.
class Test_ca {
public:
    Test_ca();
    // The leaf for `request`, the intermediate and the root, in PEM.
    std::string issue_chain(const Botan::PKCS10_Request& request);
    // A self-signed certificate of its own key, in PEM.
    static std::string self_signed(const std::string& name);

    const Botan::X509_Certificate& root() const { return m_root; }

private:
    std::unique_ptr<Botan::Private_Key> m_root_key;
    std::unique_ptr<Botan::Private_Key> m_intermediate_key;
    Botan::X509_Certificate m_root;
    Botan::X509_Certificate m_intermediate;
};

std::string pem(const Botan::X509_Certificate& certificate);

} // namespace nx::tee::testing
