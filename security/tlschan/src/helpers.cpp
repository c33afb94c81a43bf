/*
 * Maps security levels to TLS policies, enumerators to names for output, and configuration words
 * to levels. The functions share no mutable state, and a value outside the known set comes back as
 * unknown instead of raising an error.
 */
#include "helpers.h"

#include <cctype>
#include <map>

namespace nx::tls_manager_botan::helpers {

using nx::tls_manager::Cipher_suite_id;
using nx::tls_manager::Policy;
using nx::tls_manager::State;

// Both protected levels demand TLS; which of the two was asked for is lost here, so a caller that
// picks cipher suites must keep the level. The function never yields Policy::optional.
Policy get_policy_from_seclevel(Security_level level)
{
    switch (level) {
    case Security_level::confidential:
    case Security_level::authentic:
        return Policy::tls_mandatory;
    case Security_level::none:
        return Policy::no_tls;
    default:
        // An unrecognised level must not fall into the no_tls case: that would turn a bad value
        // into permission for plain text.
        return Policy::unknown;
    }
}

std::string to_string(Policy policy)
{
    switch (policy) {
    case Policy::tls_mandatory:
        return "tls_mandatory";
    case Policy::optional:
        return "optional";
    case Policy::no_tls:
        return "no_tls";
    default:
        return "unknown";
    }
}

std::string to_string(Security_level level)
{
    switch (level) {
    case Security_level::confidential:
        return "confidential";
    case Security_level::authentic:
        return "authentic";
    case Security_level::none:
        return "none";
    default:
        return "unknown";
    }
}

std::string to_string(State state)
{
    switch (state) {
    case State::closed:
        return "closed";
    case State::tls_not_active:
        return "tls_not_active";
    case State::tls_active:
        return "tls_active";
    case State::tls_setup:
        return "tls_setup";
    case State::tls_shutdown:
        return "tls_shutdown";
    default:
        return "unknown";
    }
}

std::string to_string(Cipher_suite_id id)
{
    switch (id) {
    case Cipher_suite_id::DHE_RSA_AES128_SHA256:
        return "DHE_RSA_AES128_SHA256";
    case Cipher_suite_id::DHE_RSA_AES256_SHA256:
        return "DHE_RSA_AES256_SHA256";
    case Cipher_suite_id::DHE_RSA_AES128_GCM_SHA256:
        return "DHE_RSA_AES128_GCM_SHA256";
    case Cipher_suite_id::ECDHE_RSA_AES128_GCM_SHA256:
        return "ECDHE_RSA_AES128_GCM_SHA256";
    case Cipher_suite_id::ECDHE_ECDSA_AES128_GCM_SHA256:
        return "ECDHE_ECDSA_AES128_GCM_SHA256";
    case Cipher_suite_id::ECDHE_RSA_AES128_SHA256:
        return "ECDHE_RSA_AES128_SHA256";
    case Cipher_suite_id::ECDHE_ECDSA_AES128_SHA256:
        return "ECDHE_ECDSA_AES128_SHA256";
    case Cipher_suite_id::ECDHE_RSA_CHACHA20_POLY1305:
        return "ECDHE_RSA_CHACHA20_POLY1305";
    case Cipher_suite_id::ECDHE_ECDSA_CHACHA20_POLY1305:
        return "ECDHE_ECDSA_CHACHA20_POLY1305";
    default:
        return "unknown";
    }
}

std::string to_lower(const std::string& text)
{
    std::string result = text;
    for (char& c : result) {
        // std::tolower is defined only for EOF and values that fit an unsigned char; a plain char
        // may be negative for bytes above 0x7F, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

Security_level get_seclevel_from_string(const std::string& text)
{
    // Allocated once and kept for the life of the process, so no destructor runs at exit and late
    // callers still find the map intact. The reference avoids copying it.
    static const std::map<std::string, Security_level>& levels = *new const std::map<std::string, Security_level>{
        {"confidential", Security_level::confidential},
        {"authentic", Security_level::authentic},
        {"none", Security_level::none},
    };
    const auto found = levels.find(text);
    // "none" gives Security_level::none, whereas "None" or an empty text gives unknown, which
    // stays distinct from a request for plain text.
    return found == levels.end() ? Security_level::unknown : found->second;
}

} // namespace nx::tls_manager_botan::helpers
