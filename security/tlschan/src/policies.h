#pragma once

// The TLS policies of the channels: fixed PSK policies by security level,
// and certificate policies built from the suites an application asks for.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <botan/tls_policy.h>

#include "helpers.h"
#include "nx/tls_manager/tls_manager.h"

namespace nx::tls_manager_botan {

// The PSK suite of each level.
inline constexpr std::uint16_t confidential_suite = 0x00A8; // TLS_PSK_WITH_AES_128_GCM_SHA256
// The library in use has no NULL-cipher PSK suite; the authentic level uses
// an authenticated, encrypted suite instead.
inline constexpr std::uint16_t authentic_suite = 0x00AE; // TLS_PSK_WITH_AES_128_CBC_SHA256

// The IANA code of a certificate suite; nullopt for an id outside the table.
std::optional<std::uint16_t> cipher_suite_code(nx::tls_manager::Cipher_suite_id id);

class Policy_factory_base {
public:
    virtual ~Policy_factory_base() = default;
    // Empty for a level without TLS.
    virtual std::unique_ptr<Botan::TLS::Policy> create_policy(Security_level level, bool graceful_shutdown) const = 0;
    virtual std::unique_ptr<Botan::TLS::Policy> create_policy(const std::vector<std::uint16_t>& suites,
                                                              bool revocation_check, bool graceful_shutdown) const = 0;
};

class Policy_factory final : public Policy_factory_base {
public:
    std::unique_ptr<Botan::TLS::Policy> create_policy(Security_level level, bool graceful_shutdown) const override;
    std::unique_ptr<Botan::TLS::Policy> create_policy(const std::vector<std::uint16_t>& suites, bool revocation_check,
                                                      bool graceful_shutdown) const override;
};

// What a policy of this plug-in answers about an orderly shutdown; false
// for any other policy. The library in use has no such query of its own.
bool graceful_shutdown_support(const Botan::TLS::Policy& policy);

} // namespace nx::tls_manager_botan
