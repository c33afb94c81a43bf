/*
 * Defines one base exception that derives from std::runtime_error and narrower types for
 * configuration, policy, session and credentials failures. A handler for std::exception therefore
 * catches them all and can log what(), while get_error_code() offers a code beside the text.
 */
#pragma once

// The plug-in's exception family; the component turns them into a log line
// and a null result at its boundary.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "nx/tls_manager/tls_manager.h"

namespace nx::tls_manager_botan {

class Tls_manager_exception : public std::runtime_error {
public:
    explicit Tls_manager_exception(const std::string& message);
    explicit Tls_manager_exception(nx::tls_manager::Tls_error_code code);
    nx::tls_manager::Tls_error_code get_error_code() const noexcept { return m_code; }

private:
    // Stays at this value unless the constructor taking a code was used; the derived types here
    // all pass a text, so they report unknown_error.
    nx::tls_manager::Tls_error_code m_code = nx::tls_manager::Tls_error_code::unknown_error;
};

// Selects the message text only; the exception does not keep the value.
enum class Security_configuration_error : std::uint32_t {
    invalid_ip_version = 0,
    wrong_ip_address = 1,
    port_ranges_not_distinct = 2,
    key_defined_twice = 3,
    number_out_of_range = 4,
};

class Security_configuration_exception : public Tls_manager_exception {
public:
    explicit Security_configuration_exception(const Security_configuration_error& error);
};

class Botan_policy_exception : public Tls_manager_exception {
public:
    Botan_policy_exception() : Tls_manager_exception("Invalid Botan policy") {}
};

class Session_manager_exception : public Tls_manager_exception {
public:
    Session_manager_exception() : Tls_manager_exception("Cannot create session manager") {}
};

class Credentials_manager_exception : public Tls_manager_exception {
public:
    Credentials_manager_exception() : Tls_manager_exception("Cannot create credentials manager") {}
};

} // namespace nx::tls_manager_botan
