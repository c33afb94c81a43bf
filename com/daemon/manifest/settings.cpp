/*
 * Reads and changes a JSON document through slash-separated paths. apply_json_settings() first
 * expands all wildcard paths, then takes the resulting settings in order: it checks the path
 * against the key list, looks whether the target exists and applies a JSON Patch of one operation.
 * Wildcard expansion, the existence test and get_json_value() share one walk, value_at(). Changes
 * are made in place and stay when a later setting is refused or throws, so a caller that needs all
 * or nothing must work on a copy.
 */
#include "oz/com/bridge/someip/manifest/settings.h"

#include "oz/com/bridge/someip/manifest/json_key_list.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace oz::com::bridge::someip::manifest {

namespace {

using json = nlohmann::json;

bool is_all_digits(std::string_view text)
{
    // all_of() is true for an empty range, so the emptiness test is what keeps an empty segment
    // from counting as an index.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_known_key(std::string_view segment)
{
    return std::find(json_key_list.begin(), json_key_list.end(), segment) != json_key_list.end();
}

// Each non-empty segment must be an array index or a member name of the model.
bool has_only_known_segments(const std::string& path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view segment{path.data() + start, end - start};
        if (!segment.empty() && !is_all_digits(segment) && !is_known_key(segment)) {
            return false;
        }
        // When the last segment has been read, end equals path.size(), so this moves start past
        // the size and ends the loop.
        start = end + 1;
    }
    return true;
}

// Walks the path without copying what it passes.
const json& value_at(const json& document, const std::string& path)
{
    const std::string rest = path.substr(1); // an empty path is refused by the string library
    const json* current = &document;
    std::size_t start = 0;
    while (true) {
        const auto end = std::min(rest.find('/', start), rest.size());
        const std::string segment = rest.substr(start, end - start);
        if (is_all_digits(segment)) {
            // A segment of digits is taken as an array index, so an object member named "0" cannot
            // be reached and raises a type_error. An index too large for unsigned long makes
            // stoul() throw std::out_of_range.
            current = &current->at(std::stoul(segment));
        } else {
            current = &current->at(segment);
        }
        if (end == rest.size()) {
            return *current;
        }
        start = end + 1;
    }
}

// Every "*" stands for each element of the array before it; indexes further
// right vary fastest. All paths are expanded against the document as it is now.
void expand(const json& document, const Config_setting& setting, std::vector<Config_setting>& expanded)
{
    const auto& [path, value, overwrite] = setting;
    if (path.find('*') == std::string::npos) {
        expanded.push_back(setting);
        return;
    }
    std::deque<std::string> work{path};
    while (!work.empty()) {
        const std::string pattern = std::move(work.front());
        work.pop_front();
        const auto star = pattern.find('*');
        const std::string container_path = star == 0 ? std::string{} : pattern.substr(0, star - 1);
        const std::size_t count = value_at(document, container_path).size();
        for (std::size_t i = 0; i < count; ++i) {
            std::string formed = pattern.substr(0, star) + std::to_string(i) + pattern.substr(star + 1);
            if (formed.find('*') != std::string::npos) {
                work.push_back(std::move(formed));
            } else {
                expanded.emplace_back(std::move(formed), value, overwrite);
            }
        }
    }
}

// A target inside an array never exists: adding there inserts a new element.
bool target_exists(const json& document, const std::string& path)
{
    if (std::count(path.begin(), path.end(), '/') == 1) {
        return document.is_object() && document.contains(path.substr(path.find('/') + 1));
    }
    const auto slash = path.rfind('/');
    const std::string last = path.substr(slash); // a path without any "/" is refused here
    const json& parent = value_at(document, path.substr(0, slash));
    return parent.is_object() && parent.contains(last.substr(1));
}

} // namespace

nlohmann::json get_json_value(const nlohmann::json& document, const std::string& path)
{
    return value_at(document, path);
}

bool apply_json_settings(nlohmann::json& document, const std::vector<Config_setting>& settings,
                         const Message_handler& on_error)
{
    if (settings.empty()) {
        return true;
    }
    std::vector<Config_setting> expanded;
    for (const auto& setting : settings) {
        expand(document, setting, expanded);
    }
    for (const auto& [path, value, overwrite] : expanded) {
        if (!has_only_known_segments(path)) {
            on_error("manifest update: key not present in json key list: " + path);
            return false;
        }
        // Asked anew for each setting, because an earlier one may have created the target. If two
        // settings add the same missing member and the second has overwrite false, the first value
        // stays.
        const bool exists = target_exists(document, path);
        if (exists && !overwrite) {
            continue;
        }
        json operation = json::object();
        operation["op"] = exists ? "replace" : "add";
        operation["path"] = path;
        // The value is JSON text, so a string needs its own quotes. Malformed text throws
        // parse_error to the caller and does not go through on_error.
        operation["value"] = json::parse(value);
        document.patch_inplace(json::array({std::move(operation)}));
    }
    return true;
}

} // namespace oz::com::bridge::someip::manifest
