#pragma once

// Small conversions shared by the parts of the plug-in.

#include <cstdint>
#include <string>

#include "nx/tls_manager/tls_manager.h"

namespace nx::tls_manager_botan {

// The level a port or a domain request asks for; `none` means plain text.
enum class Security_level : std::uint32_t {
    confidential = 0,
    authentic = 1,
    none = 2,
    unknown = 3,
};

namespace helpers {

nx::tls_manager::Policy get_policy_from_seclevel(Security_level level);
std::string to_string(nx::tls_manager::Policy policy);
std::string to_string(Security_level level);
std::string to_string(nx::tls_manager::State state);
std::string to_string(nx::tls_manager::Cipher_suite_id id);
std::string to_lower(const std::string& text);
// Exact, case-sensitive: any other text is unknown.
Security_level get_seclevel_from_string(const std::string& text);

} // namespace helpers
} // namespace nx::tls_manager_botan
