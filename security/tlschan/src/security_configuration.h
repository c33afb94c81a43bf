#pragma once

// Which level a server port demands, which security domain an address
// belongs to and which pre-shared key two domains share: read once from the
// JSON security configuration, read-only afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain.h"
#include "helpers.h"

namespace nx::tls_manager_botan {

class Security_configuration_base {
public:
    virtual ~Security_configuration_base() = default;
    // None for a port that no range covers.
    virtual Security_level get_security_level(std::uint16_t port) const = 0;
    // `length` 4 (IPv4) or 16 (IPv6) bytes in network order; `instance`
    // only numbers the log line.
    virtual std::optional<Domain> find_domain(const std::uint8_t* address, std::size_t length,
                                              std::uint16_t instance) const = 0;
    // The most specific pair of the two domains' chains that has a key.
    virtual std::optional<std::uint16_t> find_key_id(const Domain& first, const Domain& second,
                                                     std::uint16_t instance) const = 0;
};

// Where the token is: the provider library (empty: the one already loaded
// into the process), the token's label (empty: the first initialised one)
// and the file with the user PIN, which only root may read.
struct Token_settings {
    std::string module_path{};
    std::string token_label{};
    std::string user_pin_file{};
};

class Security_configuration final : public Security_configuration_base {
public:
    // Throws the JSON reader's exceptions or Security_configuration_exception.
    explicit Security_configuration(const std::string& path);
    explicit Security_configuration(std::istream& input);

    Security_level get_security_level(std::uint16_t port) const override;
    std::optional<Domain> find_domain(const std::uint8_t* address, std::size_t length,
                                      std::uint16_t instance) const override;
    std::optional<std::uint16_t> find_key_id(const Domain& first, const Domain& second,
                                             std::uint16_t instance) const override;

    const Token_settings& token_settings() const { return m_token; }

private:
    struct Ipv6_entry {
        std::array<std::uint8_t, 16> address;
        unsigned long zone;
        Domain domain;
    };

    void load(std::istream& input);

    std::unordered_map<std::pair<Domain, Domain>, std::uint16_t, Domain::Hasher, Domain_mapping_key_equal> m_key_ids;
    std::vector<std::tuple<std::uint16_t, std::uint16_t, Security_level>> m_port_ranges;
    std::vector<std::pair<std::uint32_t, Domain>> m_ipv4_domains; // address in host order, for sorting
    std::vector<Ipv6_entry> m_ipv6_domains;
    Token_settings m_token;
};

} // namespace nx::tls_manager_botan
