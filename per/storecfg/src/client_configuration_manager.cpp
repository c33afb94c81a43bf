#include "configuration_helper/client_configuration_manager.h"

#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "ara/log/logger.h"
#include "configuration/file/keys.h"
#include "configuration_file.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/json_get_value_by_key.h"
#include "configuration_helper/logger.h"

namespace configuration_helper {

namespace keys = configuration::file::keys;

namespace {

using Name_path_map = std::map<std::string, std::string>;

// Directories searched for the client configuration, in order of precedence.
const std::vector<std::string>& search_list()
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::vector<std::string>& list = *new const std::vector<std::string>([] {
        std::vector<std::string> found;
        for (const auto& directory : {add_slash(get_configuration_directory()), add_slash(get_executable_directory()),
                                      add_slash(get_working_directory())}) {
            const auto candidate = directory + configuration_filename();
            if (file_exists(candidate)) {
                found.push_back(candidate);
            }
        }
        return found;
    }());
    return list;
}

const std::string& configuration_path()
{
    static const std::string& path = *new const std::string(
        search_list().empty() ? add_slash(get_configuration_directory()) + configuration_filename()
                              : search_list().front());
    return path;
}

// Arrays of objects holding a name member and "path"; entries lacking either
// (or with an empty one) are skipped, a later name replaces an earlier one.
Name_path_map read_name_path_list(const nlohmann::json& list, const std::string& name_member)
{
    Name_path_map result;
    if (!list.is_array()) {
        return result;
    }
    for (const auto& element : list) {
        if (!element.is_object()) {
            // Indexing a non-object raises the JSON library's own type error,
            // which is what a caller of a malformed file gets to see.
            static_cast<void>(element[name_member]);
        }
        const auto name = json_get_value_by_key<std::string>(element, name_member);
        const auto path = json_get_value_by_key<std::string>(element, keys::path_key());
        if (!name.empty() && !path.empty()) {
            result[name] = path;
        }
    }
    return result;
}

bool counts_as_configured(const nlohmann::json& settings)
{
    if (settings.is_null()) {
        return false;
    }
    if (settings.is_object() || settings.is_array()) {
        return !settings.empty();
    }
    return true;
}

PortConfiguration read_port_properties(const nlohmann::json& element)
{
    PortConfiguration port;
    port.name = json_get_value_by_key<std::string>(element, keys::port_name_key());
    if (port.name.empty()) {
        throw std::runtime_error("Port name entry either missing or empty.");
    }

    port.initial_data_path = json_get_value_by_key<std::string>(element, keys::initial_data_key());
    if (!port.initial_data_path.empty() && !is_readable(port.initial_data_path)) {
        get_logger().LogWarn() << "\"initial data \"" << port.initial_data_path << "\" is not readable.";
    }

    port.database_path = json_get_value_by_key<std::string>(element, keys::db_path_key());
    if (!port.database_path.empty() && !is_writable(port.database_path)) {
        get_logger().LogWarn() << "\"db path \"" << port.database_path << "\"  is not writeable.";
    }

    if (element.is_object() && element.contains(keys::flash_protection_key())) {
        port.flash_settings_configured = true;
        port.flash_protected = element.at(keys::flash_protection_key()).get<bool>();
    }

    const auto caching = json_get_value_by_key<nlohmann::json>(element, keys::cache_settings_key());
    if (counts_as_configured(caching)) {
        port.cache_settings_configured = true;
        port.cache_enabled = json_get_value_by_key<bool>(caching, keys::cache_enabled_key());
        if (caching.is_object() && caching.contains(keys::cache_limit_key())) {
            port.cache_flush_limit = caching.at(keys::cache_limit_key()).get<double>();
        }
    }
    return port;
}

Kvs_backend backend_from_text(const std::string& text)
{
    static const std::map<std::string, Kvs_backend>& table = *new const std::map<std::string, Kvs_backend>{
        {"none", Kvs_backend::none},
        {"json", Kvs_backend::json},
        {"sqlite", Kvs_backend::sqlite},
        {"daemon", Kvs_backend::daemon},
    };
    const auto found = table.find(text);
    if (found != table.end()) {
        return found->second;
    }
    return text.empty() ? Kvs_backend::daemon : Kvs_backend::none;
}

std::string missing_keys_text(const std::set<std::string>& missing)
{
    std::string text;
    for (const auto& key : missing) {
        text += key + ",";
    }
    return text;
}

} // namespace

ClientConfigurationManager& ClientConfigurationManager::get_instance()
{
    static ClientConfigurationManager& instance = *new ClientConfigurationManager{configuration_path()};
    return instance;
}

ClientConfigurationManager& ClientConfigurationManager::create_instance(const std::string& path)
{
    auto& instance = get_instance();
    ClientConfigurationManager fresh{path};
    instance = std::move(fresh);
    return instance;
}

ClientConfigurationManager& ClientConfigurationManager::create_instance(const nlohmann::json& configuration)
{
    auto& instance = get_instance();
    ClientConfigurationManager fresh{configuration};
    instance = std::move(fresh);
    return instance;
}

ClientConfigurationManager::ClientConfigurationManager(const std::string& path)
{
    const auto configuration = detail::read_configuration_file(path);
    if (!configuration) {
        return;
    }
    *this = ClientConfigurationManager(*configuration);
}

ClientConfigurationManager::ClientConfigurationManager(const nlohmann::json& configuration)
{
    std::set<std::string> missing;

    const auto file_storages = json_get_value_by_key<nlohmann::json>(configuration, keys::fileproxymappings_key());
    if (file_storages.is_array()) {
        for (const auto& storage : file_storages) {
            const auto name = json_get_value_by_key<std::string>(storage, keys::shortname_key());
            const auto files = json_get_value_by_key<nlohmann::json>(storage, keys::files_key());
            fileproxy_mappings[name] = read_name_path_list(files, keys::shortname_key());
        }
    } else if (counts_as_configured(file_storages)) {
        get_logger().LogWarn() << "configuration: fileproxy is not an array";
    }

    const auto database_paths = read_name_path_list(
        json_get_value_by_key<nlohmann::json>(configuration, keys::kvsdbmappings_key()), keys::shortname_key());
    const auto initial_data_paths = read_name_path_list(
        json_get_value_by_key<nlohmann::json>(configuration, keys::initialdatamappings_key()), keys::port_name_key());

    for (const auto& [port, path] : initial_data_paths) {
        PortConfiguration entry;
        entry.name = port;
        entry.initial_data_path = path;
        port_mappings[port] = entry;
    }
    for (const auto& [port, path] : database_paths) {
        auto& entry = port_mappings[port];
        // An entry first named here still needs its name.
        if (entry.name.empty()) {
            entry.name = port;
        }
        entry.database_path = path;
    }

    if (configuration.is_object() && configuration.contains(keys::port_properties_key())) {
        for (const auto& element : configuration.at(keys::port_properties_key())) {
            try {
                auto port = read_port_properties(element);
                const auto existing = port_mappings.find(port.name);
                if (existing != port_mappings.end()) {
                    if (port.database_path.empty()) {
                        port.database_path = existing->second.database_path;
                    }
                    if (port.initial_data_path.empty()) {
                        port.initial_data_path = existing->second.initial_data_path;
                    }
                }
                port_mappings[port.name] = port;
            } catch (const std::exception& error) {
                get_logger().LogError() << "Bad port entry: " << error.what();
            }
        }
    }

    const auto backend_text = json_get_value_by_key<std::string>(configuration, keys::kvsbackend_key());
    backend = backend_from_text(backend_text);

    if (configuration.is_object() && configuration.contains(keys::application_key())) {
        application_id = configuration.at(keys::application_key()).get<std::string>();
    } else {
        missing.insert(keys::application_key());
    }

    if (backend == Kvs_backend::daemon) {
        if (configuration.is_object() && configuration.contains(keys::socket_file_key())) {
            socket_path = configuration.at(keys::socket_file_key()).get<std::string>();
        } else {
            missing.insert(keys::socket_file_key());
        }
        get_logger().LogInfo() << "starting client with configuration:"
                               << " application id=" << application_id << ", socket path =" << socket_path
                               << ", backend=" << backend_text
                               << ", port mappings=" << get_port_mappings_string(port_mappings, true, ":")
                               << ", file proxy mappings=" << get_file_proxy_mappings_string(fileproxy_mappings);
        if (!missing.empty()) {
            throw std::runtime_error("client configuration for backend daemon is missing required settings: " +
                                     missing_keys_text(missing));
        }
        if (!file_exists(socket_path)) {
            get_logger().LogWarn() << "\"client socket path " << socket_path << "\" does not exist.";
        }
    } else {
        get_logger().LogInfo() << "starting client with configuration:"
                               << " application id=" << application_id << ", backend=" << backend_text
                               << ", port mappings=" << get_port_mappings_string(port_mappings, false, ":")
                               << ", file proxy mappings=" << get_file_proxy_mappings_string(fileproxy_mappings);
    }
}

std::map<std::string, std::string> ClientConfigurationManager::get_fileproxy_mapping(const std::string& storage) const
{
    const auto found = fileproxy_mappings.find(storage);
    if (found == fileproxy_mappings.end()) {
        return {};
    }
    return found->second;
}

} // namespace configuration_helper
