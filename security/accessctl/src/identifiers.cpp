/*
 * Builds the texts of identifiers and operations and gives each identifier payload its type
 * number, through full specializations of members that the class template only declares. The
 * TCP/IP text is built on the address text, so a failed address conversion throws out of both.
 */
#include "identifiers.h"

#include <arpa/inet.h>

#include <stdexcept>

namespace nx::iam {
namespace identifier {

std::string Ip_address::to_string() const
{
    char text[INET6_ADDRSTRLEN] = {};
    const bool is_v4 = version == Version::v4;
    // INET6_ADDRSTRLEN holds the longest text of either family with its terminator, so one buffer
    // serves both. scope_id does not enter the text.
    if (::inet_ntop(is_v4 ? AF_INET : AF_INET6, is_v4 ? static_cast<const void*>(v4) : static_cast<const void*>(v6),
                    text, sizeof text) == nullptr) {
        throw std::runtime_error("Cannot convert IP address to text");
    }
    return text;
}

template <>
int IdentifierT<Identifier_posix>::get_type() const
{
    return 1;
}

template <>
int IdentifierT<Identifier_tcpip>::get_type() const
{
    return 0;
}

template <>
std::string IdentifierT<Identifier_posix>::to_string() const
{
    return "identifier_posix_" + std::to_string(m_payload.pid) + "_" + std::to_string(m_payload.uid) + "_" +
           std::to_string(m_payload.gid);
}

template <>
std::string IdentifierT<Identifier_tcpip>::to_string() const
{
    return "identifier_tcpip_" + m_payload.address.to_string() + "_" + std::to_string(m_payload.port);
}

} // namespace identifier

namespace service {

std::string operation_name(Operation operation)
{
    switch (operation) {
    case Operation::provide_service:
        return "provide_service";
    case Operation::use_service:
        return "use_service";
    case Operation::call_method:
        return "call_method";
    case Operation::subscribe_event:
        return "subscribe_event";
    }
    return {};
}

} // namespace service
} // namespace nx::iam
