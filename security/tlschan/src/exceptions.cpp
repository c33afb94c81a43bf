/*
 * Turns error codes into the texts that the exceptions carry as what(). Each constructor picks its
 * text through a message_of overload, or takes it ready made, and hands it to std::runtime_error.
 * Values without a case of their own get a generic text, so building a message does not fail on an
 * unexpected code.
 */
#include "exceptions.h"

namespace nx::tls_manager_botan {
namespace {

using nx::tls_manager::Tls_error_code;

std::string message_of(Tls_error_code code)
{
    switch (code) {
    case Tls_error_code::no_certs_for_cert_set:
        return "No certs available for client cert set id";
    case Tls_error_code::cert_store_unavailable:
        return "Cert store empty or not avaiable";
    default:
        return "No error or unknown error appeared";
    }
}

std::string message_of(Security_configuration_error error)
{
    switch (error) {
    case Security_configuration_error::invalid_ip_version:
        return "invalid IP version in security configuration";
    case Security_configuration_error::wrong_ip_address:
        return "wrong IP address";
    case Security_configuration_error::port_ranges_not_distinct:
        return "Port ranges are not distinct";
    case Security_configuration_error::key_defined_twice:
        return "Multiple definitions of the key for the same pair of domains";
    case Security_configuration_error::number_out_of_range:
        return "port or key id outside 0 to 65535";
    default:
        return "unknown error";
    }
}

} // namespace

// Leaves m_code at its default, unknown_error.
Tls_manager_exception::Tls_manager_exception(const std::string& message) : std::runtime_error(message) {}

Tls_manager_exception::Tls_manager_exception(Tls_error_code code) : std::runtime_error(message_of(code)), m_code(code)
{}

// Goes through the text constructor, so the configuration error survives only in the message, as
// in "Security configuration error: wrong IP address".
Security_configuration_exception::Security_configuration_exception(const Security_configuration_error& error)
    : Tls_manager_exception("Security configuration error: " + message_of(error))
{}

} // namespace nx::tls_manager_botan
