/*
 * Turns a host text into address bytes with inet_pton, for the family the caller picks, and
 * reports failure as std::system_error.
 */
#include "tls/numeric_address.h"

#include <arpa/inet.h>

#include <cerrno>
#include <system_error>

namespace wexa::tls {

Numeric_address parse_numeric_address(const std::string& host, bool ipv6)
{
    Numeric_address address;
    std::string text = host;
    if (ipv6) {
        // inet_pton takes no scope, so "fe80::1%lo" is cut to "fe80::1".
        const auto scope = text.find('%');
        if (scope != std::string::npos) {
            text.erase(scope);
        }
        if (text.size() > 63) {
            throw std::system_error(EINVAL, std::system_category(), "IPv6 address too long: " + host);
        }
    }
    errno = 0;
    const int parsed = ::inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), address.bytes.data());
    if (parsed != 1) {
        // inet_pton returns 0 for malformed text without setting errno, hence EINVAL; only a
        // negative result brings an errno.
        const int error = parsed < 0 && errno != 0 ? errno : EINVAL;
        throw std::system_error(error, std::system_category(),
                                std::string("Not a numeric ") + (ipv6 ? "IPv6" : "IPv4") + " address: " + host);
    }
    address.length = ipv6 ? 16 : 4;
    return address;
}

} // namespace wexa::tls
