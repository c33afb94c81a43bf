/*
 * Turns the text of an IPv6 scope into a number: the index of the interface with that name, else
 * the decimal number it starts with.
 */
#include "oz/com/service/net/scope_id.h"

#include <net/if.h>

#include <limits>

namespace oz::com::service::net {

std::uint64_t get_scope_id(const std::string& interface_text)
{
    if (interface_text.empty()) {
        return 0;
    }
    // Index 0 means no such interface, so the text is then read as digits.
    if (const unsigned int index = ::if_nametoindex(interface_text.c_str()); index != 0) {
        return index;
    }
    std::uint64_t value = 0;
    for (const char c : interface_text) {
        if (c < '0' || c > '9') {
            // "12ab" gives 12, and "ab" gives 0.
            break;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Saturate rather than wrap on absurdly long numbers.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace oz::com::service::net
