/*
 * Reads the JSON configuration once, during construction, and then answers lookups from the tables
 * built: port to security level, address to domain, and domain pair to PSK id. Loading checks
 * ranges, duplicates and addresses and throws on the first error, so no half-filled object is left
 * behind. Setting up a PSK channel can thus go from two addresses to their domains and from those
 * to a key id. The lookups are const and report a miss as an empty optional, or as the level none
 * for a port.
 */
#include "security_configuration.h"

#include <algorithm>
#include <fstream>

#include <asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "exceptions.h"
#include "logging.h"

namespace nx::tls_manager_botan {
namespace {

using json = nlohmann::json;

// Ports and key ids are 16-bit; a value outside that range is refused rather
// than wrapped, which could turn a protected port into a plain one.
std::uint16_t read_u16(const json& entry, const char* key)
{
    // A missing key throws the JSON library's own exception, not a
    // Security_configuration_exception.
    const json& value = entry.at(key);
    bool in_range = true;
    // Tested first because is_number_integer also holds for unsigned values. Without the check
    // 65616 would wrap to 80.
    if (value.is_number_unsigned()) {
        in_range = value.get<std::uint64_t>() <= 0xFFFF;
    } else if (value.is_number_integer()) {
        // Reached by negative numbers: -1 is refused here instead of becoming 65535.
        const auto number = value.get<std::int64_t>();
        in_range = number >= 0 && number <= 0xFFFF;
    } else if (value.is_number_float()) {
        const auto number = value.get<double>();
        // The bound is 65536 and not 65535 because the conversion drops the fraction: 65535.5
        // still becomes 65535, while 65536.0 would not fit.
        in_range = number >= 0 && number < 65536;
    }
    if (!in_range) {
        throw Security_configuration_exception(Security_configuration_error::number_out_of_range);
    }
    // A value that is not a number, such as a string, passes the range check untouched and is
    // rejected by this conversion with the library's type error.
    return value.get<std::uint16_t>();
}

// Only absence gives an empty string; a key that is present with a value other than a string still
// throws.
std::string optional_text(const json& root, const char* key)
{
    const auto found = root.find(key);
    return found == root.end() ? std::string() : found->get<std::string>();
}

std::uint32_t host_order(const std::uint8_t* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
        bytes[3];
}

} // namespace

Security_configuration::Security_configuration(const std::string& path)
{
    Plugin_log::get_instance().LogDebug() << "Initialize security configuration";
    // A file that cannot be opened reads as empty input, which the JSON
    // reader refuses.
    std::ifstream file(path);
    load(file);
}

Security_configuration::Security_configuration(std::istream& input)
{
    Plugin_log::get_instance().LogDebug() << "Initialize security configuration";
    load(input);
}

// The port, key and address sections are required and may be empty arrays; the token settings at
// the end are optional.
void Security_configuration::load(std::istream& input)
{
    json root;
    input >> root;
    auto& log = Plugin_log::get_instance();

    const json& ports = root.at("PortToSecurityLevelMapping");
    log.LogDebug() << "Port ranges:";
    for (const json& entry : ports) {
        const std::uint16_t low = read_u16(entry, "LowRange");
        const std::uint16_t high = read_u16(entry, "HighRange");
        const std::string security = entry.at("Security").get<std::string>();
        // A reversed range such as [30, 20] is dropped with a warning and does not stop the load.
        // It has to go before the overlap test, which assumes low <= high.
        if (high < low) {
            log.LogWarn() << "Invalid port range [" << low << ", " << high << "]. Ignored.";
            continue;
        }
        for (const auto& [stored_low, stored_high, level] : m_port_ranges) {
            // Both ends are inclusive, so sharing one port is already an overlap: [20, 30] against
            // a stored [10, 20] gives 20 <= 20 and 30 >= 10 and is refused. This leaves at most
            // one range for any port, so the order of the ranges cannot change a lookup.
            if (low <= stored_high && high >= stored_low) {
                throw Security_configuration_exception(Security_configuration_error::port_ranges_not_distinct);
            }
        }
        m_port_ranges.emplace_back(low, high, helpers::get_seclevel_from_string(security));
        log.LogDebug() << security << ": [" << low << "," << high << "]";
    }

    for (const json& entry : root.at("DomainCombinationToKeyNameMapping")) {
        std::pair<Domain, Domain> pair{Domain(entry.at("Domain_1").get<std::string>()),
                                       Domain(entry.at("Domain_2").get<std::string>())};
        // A second entry for the same pair is an error even if its key id is equal; emplace alone
        // would silently keep the first one.
        if (m_key_ids.contains(pair)) {
            throw Security_configuration_exception(Security_configuration_error::key_defined_twice);
        }
        m_key_ids.emplace(std::move(pair), read_u16(entry, "KeyID"));
    }

    for (const json& entry : root.at("IpMaskToDomainMapping")) {
        // Lower-casing lets the file write IPv4 or ipv4.
        const std::string version = helpers::to_lower(entry.at("IpVersion").get<std::string>());
        const std::string mask = entry.at("Mask").get<std::string>();
        Domain domain(entry.at("Domain").get<std::string>());
        if (version != "ipv4" && version != "ipv6") {
            throw Security_configuration_exception(Security_configuration_error::invalid_ip_version);
        }
        try {
            if (version == "ipv4") {
                m_ipv4_domains.emplace_back(asio::ip::make_address_v4(mask).to_uint(), std::move(domain));
            } else {
                const auto address = asio::ip::make_address_v6(mask);
                // A peer that reaches us over IPv6 with an IPv4-mapped
                // address is the IPv4 host.
                if (address.is_v4_mapped()) {
                    m_ipv4_domains.emplace_back(asio::ip::make_address_v4(asio::ip::v4_mapped, address).to_uint(),
                                                std::move(domain));
                } else {
                    m_ipv6_domains.push_back({address.to_bytes(), address.scope_id(), std::move(domain)});
                }
            }
        } catch (const std::exception&) {
            throw Security_configuration_exception(Security_configuration_error::wrong_ip_address);
        }
    }

    // Sorting happens once, after all entries are in. Stability matters for repeated addresses:
    // they keep their file order, and as lookups take the first match, the earlier entry wins.
    std::stable_sort(m_ipv4_domains.begin(), m_ipv4_domains.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    std::stable_sort(m_ipv6_domains.begin(), m_ipv6_domains.end(), [](const auto& left, const auto& right) {
        // Orders by address first and zone second, so entries that differ only in zone lie next to
        // each other.
        return std::tie(left.address, left.zone) < std::tie(right.address, right.zone);
    });

    m_token.module_path = optional_text(root, "Pkcs11Module");
    m_token.token_label = optional_text(root, "TokenLabel");
    m_token.user_pin_file = optional_text(root, "UserPinFile");
}

// Takes the first range that contains the port, both ends included.
Security_level Security_configuration::get_security_level(std::uint16_t port) const
{
    for (const auto& [low, high, level] : m_port_ranges) {
        if (low <= port && port <= high) {
            return level;
        }
    }
    // Plain text by design, but a port nobody thought of should be visible.
    Plugin_log::get_instance().LogWarn() << "Server port " << port << " is in no configured range: no TLS";
    return Security_level::none;
}

// Takes raw address bytes in network order, 4 for IPv4 or 16 for IPv6, and gives the domain of the
// entry with exactly this address. The instance number is used only for logging.
std::optional<Domain> Security_configuration::find_domain(const std::uint8_t* address, std::size_t length,
                                                          std::uint16_t instance) const
{
    // Has to come before any byte is read, as the code below relies on exactly 4 or 16 bytes being
    // there.
    if (length != 4 && length != 16) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> ipv4;
    std::array<std::uint8_t, 16> ipv6{};
    if (length == 4) {
        ipv4 = host_order(address);
    } else {
        std::copy(address, address + 16, ipv6.begin());
        const asio::ip::address_v6 v6(ipv6);
        if (v6.is_v4_mapped()) {
            ipv4 = host_order(address + 12);
        }
    }
    Instance_logger logger(instance);
    if (ipv4) {
        logger.debug() << "Requesting security domain for IP: " << asio::ip::address_v4(*ipv4).to_string();
        for (const auto& [stored, domain] : m_ipv4_domains) {
            if (stored == *ipv4) {
                return domain;
            }
        }
        // An IPv4 or mapped address is not tried against the IPv6 table, where no mapped entry is
        // ever stored.
        return std::nullopt;
    }
    logger.debug() << "Requesting security domain for IP: " << asio::ip::address_v6(ipv6).to_string();
    for (const auto& entry : m_ipv6_domains) {
        // The caller passes no zone, so only entries stored with zone 0 can match.
        if (entry.address == ipv6 && entry.zone == 0) {
            return entry.domain;
        }
    }
    return std::nullopt;
}

// Tries each domain on the first side, from the given one through its successive subdomains, with
// each on the second side. The first hit becomes the result and the search goes on only to learn
// whether there is another one.
std::optional<std::uint16_t> Security_configuration::find_key_id(const Domain& first, const Domain& second,
                                                                 std::uint16_t instance) const
{
    std::optional<std::uint16_t> result;
    bool ambiguous = false;
    if (first.is_valid() && second.is_valid()) {
        // The break below leaves just the inner loop; the ambiguous flag in this condition ends
        // the outer one.
        for (Domain outer = first; outer.is_valid() && !ambiguous; outer = outer.get_subdomain()) {
            for (Domain inner = second; inner.is_valid(); inner = inner.get_subdomain()) {
                const auto found = m_key_ids.find({outer, inner});
                if (found == m_key_ids.end()) {
                    continue;
                }
                // A second hit counts as ambiguous even when it carries the same key id. The first
                // is kept, so the given domains take precedence over their subdomains.
                if (result) {
                    ambiguous = true;
                    break;
                }
                result = found->second;
            }
        }
    }
    Instance_logger logger(instance);
    // An invalid domain on either side skips the search and ends here too, with an empty result.
    // An ambiguous search is only logged and still returns the first key id.
    if (!result) {
        logger.warn() << "No PSK ID defined for security domains: " << first.get_value() << " and "
                      << second.get_value();
    } else if (ambiguous) {
        logger.warn() << "Multiple results found for security domains: " << first.get_value() << " and "
                      << second.get_value();
    }
    return result;
}

} // namespace nx::tls_manager_botan
