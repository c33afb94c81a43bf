#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace configuration_helper {

// The member `key` of `value` converted to T, or T's default (empty string,
// false, JSON null) when `value` is not an object or has no such member. A
// member of another JSON type raises the JSON library's type error (302).
// Provided for T = std::string, bool and nlohmann::json.
template <typename T>
T json_get_value_by_key(const nlohmann::json& value, const std::string& key);

template <>
std::string json_get_value_by_key<std::string>(const nlohmann::json& value, const std::string& key);
template <>
bool json_get_value_by_key<bool>(const nlohmann::json& value, const std::string& key);
template <>
nlohmann::json json_get_value_by_key<nlohmann::json>(const nlohmann::json& value, const std::string& key);

} // namespace configuration_helper
