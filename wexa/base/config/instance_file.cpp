/*
 * Reads an instance file into configurations and hands them one by one to the caller's function.
 * ReadInstanceFile answers false for a path it can't open and otherwise passes the text to
 * ReadInstanceText, which checks the root and calls ReadEntry for each element. ReadEntry lets the
 * REST loader build the REST part and then adds the web-service keys, with Entry checking the
 * types and wording the errors. No state is kept between calls.
 */
#include "config/instance_file.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "ara/rest/exception.h"
#include "configuration_loader.h"

namespace wexa::config {
namespace instance_file {

using json = nlohmann::json;

// Checks the JSON type of one instance's values. It holds the start of the error text, such as
// "Configuration 'e'", so that each message names the instance and the key.
class Entry {
public:
    explicit Entry(const std::string& id) : m_place("Configuration '" + id + "'") {}

    [[noreturn]] void Fail(const std::string& key, const std::string& what) const
    {
        throw ara::rest::ConfigurationException(m_place + ": '" + key + "' " + what);
    }

    std::string Text(const json& value, const std::string& key) const
    {
        if (!value.is_string()) {
            Fail(key, "must be a string");
        }
        return value.get<std::string>();
    }

    bool Flag(const json& value, const std::string& key) const
    {
        if (!value.is_boolean()) {
            Fail(key, "must be true or false");
        }
        return value.get<bool>();
    }

    // Looks at each item before it returns, so the caller can take each one as a string and sets
    // nothing from a list with a wrong item. The result is `value` itself, not a copy.
    const json& Texts(const json& value, const std::string& key) const
    {
        if (!value.is_array()) {
            Fail(key, "must be an array of strings");
        }
        for (const auto& item : value) {
            if (!item.is_string()) {
                Fail(key, "must be an array of strings");
            }
        }
        return value;
    }

private:
    std::string m_place;
};

// Only an absent key is skipped. A key with the value null is present, reaches `apply` and is
// refused there for its type.
template <typename Apply>
void Optional(const json& element, const std::string& key, Apply&& apply)
{
    if (const auto it = element.find(key); it != element.end()) {
        apply(*it);
    }
}

Configuration ReadEntry(const json& element)
{
    // The REST part, with every rule of the REST instance file.
    Configuration c(ara::rest::config::ConfigurationLoader::ReadConfiguration(element));
    // Needs the id, so the REST part has to be read first; its errors come before those of the
    // web-service keys.
    const Entry entry(c.GetId());
    Optional(element, "service_registries", [&](const json& v) {
        for (const auto& item : entry.Texts(v, "service_registries")) {
            // The URI's own exception doesn't say where the text stood, so it is thrown again with
            // the instance and the key in front.
            try {
                c.AddRegistryUri(ara::rest::Uri::Builder(item.get<std::string>(), ara::rest::GetDefaultAllocator()).ToUri());
            } catch (const std::exception& e) {
                entry.Fail("service_registries", std::string("holds an invalid URI: ") + e.what());
            }
        }
    });
    Optional(element, "wexa_versions", [&](const json& v) {
        for (const auto& item : entry.Texts(v, "wexa_versions")) {
            c.AddWexaVersion(item.get<std::string>());
        }
    });
    Optional(element, "cors", [&](const json& v) { c.SetCors(entry.Flag(v, "cors")); });
    Optional(element, "cors_allowed_origins", [&](const json& v) {
        for (const auto& item : entry.Texts(v, "cors_allowed_origins")) {
            c.AddCorsAllowedOrigin(item.get<std::string>());
        }
    });
    Optional(element, "include_timestamp",
             [&](const json& v) { c.SetIncludeTimestamp(entry.Flag(v, "include_timestamp")); });
    Optional(element, "default_sorting_criterion",
             [&](const json& v) { c.SetDefaultSortingCriterion(entry.Text(v, "default_sorting_criterion")); });
    Optional(element, "tls_manifest", [&](const json& v) { c.SetTlsManifest(entry.Text(v, "tls_manifest")); });
    Optional(element, "tls_library", [&](const json& v) { c.SetTlsLibrary(entry.Text(v, "tls_library")); });
    return c;
}

} // namespace instance_file

using instance_file::json;

void ReadInstanceText(const std::string& text, const AddConfiguration& add)
{
    json root;
    try {
        root = json::parse(text);
    } catch (const std::exception& e) {
        throw ara::rest::ConfigurationException(std::string("Configuration file parsing failed, details: ") + e.what());
    }
    if (!root.is_array()) {
        throw ara::rest::ConfigurationException("Configuration file is invalid, root element must be an array");
    }
    if (root.empty()) {
        throw ara::rest::ConfigurationException("Configuration file does not contain any configurations");
    }
    // Each entry is handed over before the next is read: if the third is wrong, the first two have
    // already been added.
    for (const json& element : root) {
        add(instance_file::ReadEntry(element));
    }
}

bool ReadInstanceFile(const std::string& path, const AddConfiguration& add)
{
    if (path.empty()) {
        return false;
    }
    std::error_code error;
    // Asked before opening, because on Linux a directory can be opened as a stream and fails only
    // when read. The error code keeps this call from throwing for a path that doesn't exist.
    if (std::filesystem::is_directory(path, error)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        throw ara::rest::ConfigurationException("Configuration file '" + path + "' could not be read");
    }
    // An empty file gets here too. Its text doesn't parse, so it ends in an exception and not in
    // false.
    ReadInstanceText(text, add);
    return true;
}

} // namespace wexa::config
