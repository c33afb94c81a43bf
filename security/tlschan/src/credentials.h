#pragma once

// The credentials managers that the TLS library asks for identities and
// keys during a handshake, and the factory that builds them. The PSK of a
// pair of security domains lives in the TEE token under its key reference;
// the library in use cannot compute with a key inside the token, so the key
// is read into process memory for the handshake (and wiped with it).

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <botan/credentials_manager.h>
#include <botan/symkey.h>
#include <botan/x509cert.h>

#include "domain.h"
#include "nx/tls_manager/tls_manager.h"
#include "security_configuration.h"
#include "tee_session_factory.h"

namespace nx::tls_manager_botan {

// The manager and its release function, which closes the manager's token
// session; the function refers to the manager and must not outlive it.
using Manager_pair = std::pair<std::unique_ptr<Botan::Credentials_Manager>, std::function<void()>>;

// The five bytes under which the token keeps the PSK of a key id: 0x01 and
// the key id as 32-bit little-endian number.
std::vector<std::uint8_t> psk_key_reference(std::uint16_t key_id);

// The client chain as it is sent: the leaf (the first certificate in
// stored order that issues none of the others), then its issuers up to a
// self-signed one or the end of the set; certificates off that path are
// left out. Fewer than two, or no leaf, come back as stored.
std::vector<Botan::X509_Certificate> ordered_chain(std::vector<Botan::X509_Certificate> stored);

class Credentials_factory_base {
public:
    virtual ~Credentials_factory_base() = default;
    // Channels by addresses: the peer must name the domain that the
    // configuration gives its address.
    virtual Manager_pair create_verifiable_client_psk_credentials(const Tee_session_factory_base& tee,
                                                                  const Security_configuration_base& configuration,
                                                                  Domain server_domain, Domain client_domain,
                                                                  std::uint16_t instance) const = 0;
    virtual Manager_pair create_verifiable_server_psk_credentials(const Tee_session_factory_base& tee,
                                                                  const Security_configuration_base& configuration,
                                                                  Domain server_domain, Domain client_domain,
                                                                  std::uint16_t instance) const = 0;
    // Channels by the local domain.
    virtual Manager_pair create_client_psk_credentials(const Tee_session_factory_base& tee,
                                                       const Security_configuration_base& configuration,
                                                       Domain local_domain, std::uint16_t instance) const = 0;
    virtual Manager_pair create_server_psk_credentials(const Tee_session_factory_base& tee,
                                                       const Security_configuration_base& configuration,
                                                       Domain local_domain, std::uint16_t instance) const = 0;
    // Certificate clients: trust anchors, chain and key from the token,
    // reached through `session`, which the manager logs in as user.
    virtual Manager_pair create_client_certs_credentials(std::unique_ptr<nx::pkcs11::Session> session,
                                                         const nx::tls_manager::Cert_store_param* store,
                                                         std::uint16_t instance) const = 0;
};

class Credentials_factory final : public Credentials_factory_base {
public:
    // Draws the component's DTLS cookie secret. `user_pin_file` holds the
    // token's user PIN (needed by certificate clients only).
    explicit Credentials_factory(std::string user_pin_file = {});

    Manager_pair create_verifiable_client_psk_credentials(const Tee_session_factory_base& tee,
                                                          const Security_configuration_base& configuration,
                                                          Domain server_domain, Domain client_domain,
                                                          std::uint16_t instance) const override;
    Manager_pair create_verifiable_server_psk_credentials(const Tee_session_factory_base& tee,
                                                          const Security_configuration_base& configuration,
                                                          Domain server_domain, Domain client_domain,
                                                          std::uint16_t instance) const override;
    Manager_pair create_client_psk_credentials(const Tee_session_factory_base& tee,
                                               const Security_configuration_base& configuration, Domain local_domain,
                                               std::uint16_t instance) const override;
    Manager_pair create_server_psk_credentials(const Tee_session_factory_base& tee,
                                               const Security_configuration_base& configuration, Domain local_domain,
                                               std::uint16_t instance) const override;
    Manager_pair create_client_certs_credentials(std::unique_ptr<nx::pkcs11::Session> session,
                                                 const nx::tls_manager::Cert_store_param* store,
                                                 std::uint16_t instance) const override;

private:
    std::string m_user_pin_file;
    // A DTLS server's hello-verify cookies are keyed with it, so that a
    // client must receive at the address it claims before the server
    // spends work on it.
    Botan::SymmetricKey m_cookie_secret;
};

} // namespace nx::tls_manager_botan
