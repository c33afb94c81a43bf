#include "domain.h"

#include <algorithm>
#include <functional>

#include "helpers.h"

namespace nx::tls_manager_botan {

Domain Domain::get_subdomain() const
{
    const auto dot = m_value.find('.');
    return dot == std::string::npos ? Domain() : Domain(m_value.substr(dot + 1));
}

bool operator==(const Domain& left, const Domain& right)
{
    return helpers::to_lower(left.m_value) == helpers::to_lower(right.m_value);
}

std::size_t Domain::Hasher::operator()(const std::pair<Domain, Domain>& pair) const
{
    const std::hash<std::string> hash;
    const std::size_t first = hash(helpers::to_lower(pair.first.m_value));
    const std::size_t second = hash(helpers::to_lower(pair.second.m_value));
    return std::max(first, second) ^ (std::min(first, second) >> 1);
}

bool Domain_mapping_key_equal::operator()(const std::pair<Domain, Domain>& left,
                                          const std::pair<Domain, Domain>& right) const
{
    return (left.first == right.first && left.second == right.second) ||
        (left.first == right.second && left.second == right.first);
}

} // namespace nx::tls_manager_botan
