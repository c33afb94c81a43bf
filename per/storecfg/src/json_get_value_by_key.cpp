/*
 * Reads one member of a JSON value as a string, a bool or JSON, through one shared lookup.
 */
#include "configuration_helper/json_get_value_by_key.h"

#include <nlohmann/json.hpp>

namespace configuration_helper {

namespace {

// A value that is no object, or lacks the key, gives T{}: "", false or JSON null. A member that is
// present with another type makes the library's get throw.
template <typename T>
T get_member(const nlohmann::json& value, const std::string& key)
{
    if (!value.is_object()) {
        return T{};
    }
    const auto found = value.find(key);
    if (found == value.end()) {
        return T{};
    }
    return found->template get<T>();
}

} // namespace

template <>
std::string json_get_value_by_key<std::string>(const nlohmann::json& value, const std::string& key)
{
    return get_member<std::string>(value, key);
}

template <>
bool json_get_value_by_key<bool>(const nlohmann::json& value, const std::string& key)
{
    return get_member<bool>(value, key);
}

template <>
nlohmann::json json_get_value_by_key<nlohmann::json>(const nlohmann::json& value, const std::string& key)
{
    return get_member<nlohmann::json>(value, key);
}

} // namespace configuration_helper
