#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "oz/plk/json/checked_get.h"

namespace oz::dm::dem {

// The summary every builder ends with; true when every entry was taken.
bool log_setup_status(std::uint16_t count, std::uint16_t total, const std::string& label);

namespace config {

// The value of `key` in the "dem" section, or null when the section is no
// object or has no such key.
const nlohmann::json* find_section(const nlohmann::json& dem, const char* key);

// Rejects an entry that is not an object the way member access does.
const nlohmann::json& as_object(const nlohmann::json& entry);

// A required member: a missing one is a configuration error, and so is a
// number its field cannot hold (named in the error).
template <typename T>
T required(const nlohmann::json& entry, const char* key)
{
    return oz::plk::json::checked_get<T>(as_object(entry).at(key), key);
}

template <typename T>
std::optional<T> optional(const nlohmann::json& entry, const char* key)
{
    const auto& object = as_object(entry);
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    return oz::plk::json::checked_get<T>(*found, key);
}

template <typename T>
T optional_or(const nlohmann::json& entry, const char* key, T fallback)
{
    return optional<T>(entry, key).value_or(fallback);
}

// Entries of a section: an array's elements, an object's member values in
// key order, nothing for null and the value itself otherwise.
template <typename Visit>
std::uint16_t for_each_entry(const nlohmann::json& section, Visit&& visit)
{
    for (const auto& entry : section) {
        visit(entry);
    }
    return static_cast<std::uint16_t>(section.size());
}

} // namespace config
} // namespace oz::dm::dem
