#pragma once

// A security domain: a dotted name whose part after the first "." names the
// enclosing domain (gw.zone1 lies in zone1). Compared without regard to
// letter case; pairs of domains are unordered keys.

#include <cstddef>
#include <string>
#include <utility>

namespace nx::tls_manager_botan {

class Domain {
public:
    explicit Domain(std::string value = {}) : m_value(std::move(value)) {}

    std::string get_value() const { return m_value; }
    bool is_empty() const { return m_value.empty(); }
    bool is_valid() const { return !m_value.empty(); }
    // The enclosing domain; empty when the name holds no ".".
    Domain get_subdomain() const;

    friend bool operator==(const Domain& left, const Domain& right);

    struct Hasher {
        std::size_t operator()(const std::pair<Domain, Domain>& pair) const;
    };

private:
    std::string m_value;
};

struct Domain_mapping_key_equal {
    bool operator()(const std::pair<Domain, Domain>& left, const std::pair<Domain, Domain>& right) const;
};

} // namespace nx::tls_manager_botan
