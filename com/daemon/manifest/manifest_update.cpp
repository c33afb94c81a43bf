/*
 * Applies a list of path and value settings to a manifest so that either the whole list takes
 * effect or the manifest keeps its former content. Settings whose path is in a fixed table write
 * plain text or numbers straight into the model. The others are collected and applied to the
 * model's JSON form, from which the manifest is then read back. Failures on the way restore a copy
 * taken at the start and go to the caller's handler as text.
 */
#include "oz/com/bridge/someip/manifest/manifest.h"

#include "oz/com/bridge/someip/manifest/reader.h"
#include "oz/com/bridge/someip/manifest/settings.h"
#include "oz/com/bridge/someip/manifest/writer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace oz::com::bridge::someip::manifest {

namespace {

using Direct_setter = void (*)(Manifest&, const std::string& path, const std::string& value);

// Read like std::stoi (leading blanks and a sign accepted, reading stops at the
// first non-digit, "stoi" on failure), then refused when it does not fit the
// field instead of keeping only its low-order bits.
template <typename T>
T decimal_value(const std::string& path, const std::string& text)
{
    // Base 10 is fixed, so "010" gives 10 and "0x10" gives 0, as reading stops at the x. Text
    // without a leading number, or with one too large for an int, already throws here.
    const int number = std::stoi(text, nullptr, 10);
    // T must be a type whose maximum fits an int, as is the case for the 8-bit and 16-bit fields
    // used below.
    constexpr int max = std::numeric_limits<T>::max();
    // For an 8-bit field "255" passes while "256" and "-1" are refused.
    if (number < 0 || number > max) {
        throw std::out_of_range("manifest update: value " + std::to_string(number) + " for " + path +
                                " is out of range 0.." + std::to_string(max));
    }
    return static_cast<T>(number);
}

// A template because provided and required instances are different types; an empty list is simply
// left as it is.
template <typename Instances, typename Setter>
void for_each_instance(Instances& instances, Setter&& set)
{
    for (auto& instance : instances) {
        set(instance);
    }
}

// The paths that the interface options produce take plain text, not JSON.
const std::unordered_map<std::string_view, Direct_setter>& direct_setters()
{
    // Keys are compared as whole text: the "*" is part of the key, so a path with an index such as
    // "/provided_service_instances/0/ip_address" is not found and takes the JSON route. The
    // string_view keys point to literals, which outlive the table, and the lambdas capture
    // nothing, which lets them convert to plain function pointers.
    static const std::unordered_map<std::string_view, Direct_setter> table{
        {"/sd_unicast_ip_address",
         [](Manifest& m, const std::string&, const std::string& value) { m.sd_unicast_ip_address = value; }},
        {"/provided_service_instances/*/ip_address",
         [](Manifest& m, const std::string&, const std::string& value) {
             for_each_instance(m.provided_service_instances, [&](auto& i) { i.ip_address = value; });
         }},
        {"/required_service_instances/*/ip_address",
         [](Manifest& m, const std::string&, const std::string& value) {
             for_each_instance(m.required_service_instances, [&](auto& i) { i.ip_address = value; });
         }},
        {"/sd_scope_id",
         [](Manifest& m, const std::string& path, const std::string& value) {
             m.sd_scope_id = decimal_value<std::uint16_t>(path, value);
         }},
        {"/provided_service_instances/*/scope_id",
         [](Manifest& m, const std::string& path, const std::string& value) {
             // Converted once before the loop, so a bad number is refused before any instance
             // changes, and even when there are no instances.
             const auto scope = decimal_value<std::uint16_t>(path, value);
             for_each_instance(m.provided_service_instances, [&](auto& i) { i.scope_id = scope; });
         }},
        {"/required_service_instances/*/scope_id",
         [](Manifest& m, const std::string& path, const std::string& value) {
             const auto scope = decimal_value<std::uint16_t>(path, value);
             for_each_instance(m.required_service_instances, [&](auto& i) { i.scope_id = scope; });
         }},
        {"/sd_multicast_hop_limit",
         [](Manifest& m, const std::string& path, const std::string& value) {
             m.sd_multicast_hop_limit = decimal_value<std::uint8_t>(path, value);
         }},
        {"/provided_service_instances/*/multicast_hop_limit",
         [](Manifest& m, const std::string& path, const std::string& value) {
             const auto limit = decimal_value<std::uint8_t>(path, value);
             for_each_instance(m.provided_service_instances, [&](auto& i) { i.multicast_hop_limit = limit; });
         }},
    };
    return table;
}

} // namespace

void Manifest::update(const std::vector<Config_setting>& settings, const Message_handler& on_error)
{
    // Taken before the first setter runs, since direct settings change *this at once: if the third
    // one fails, the first two must be undone as well.
    const Manifest backup = *this;
    bool reported = false;
    // The flag is set before the handler is called, so it also holds when the handler throws; the
    // catch block below relies on that.
    const Message_handler report = [&](const std::string& message) {
        reported = true;
        on_error(message);
    };
    try {
        // Direct settings act first, whatever their place in the list.
        std::vector<Config_setting> remaining;
        for (const auto& setting : settings) {
            const auto& [path, value, overwrite] = setting;
            const auto& setters = direct_setters();
            // Direct setters get no overwrite flag and replace whatever the field holds; of two
            // settings with the same direct path the later one wins.
            if (const auto found = setters.find(path); found != setters.end()) {
                found->second(*this, path, value);
            } else {
                remaining.push_back(setting);
            }
        }
        // Written out after the direct settings, so the JSON settings work on a document that
        // already contains them.
        nlohmann::json document;
        to_json(document, *this);
        // On false the message has already gone through report, so restoring the backup is all
        // that is left to do.
        if (!apply_json_settings(document, remaining, report)) {
            *this = backup;
            return;
        }
        // Always rebuilt from the JSON form, so the result is what a file
        // holding that document would read as.
        *this = from_json(document);
    } catch (const std::exception& e) {
        *this = backup;
        if (reported) {
            throw; // the handler itself failed; reporting again would call it twice
        }
        // The manifest is already restored when the handler runs. A hop limit of 300, for example,
        // arrives as "manifest update: value 300 for /sd_multicast_hop_limit is out of range
        // 0..255".
        on_error(e.what());
    }
}

} // namespace oz::com::bridge::someip::manifest
