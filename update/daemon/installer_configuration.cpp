#include "daemon/installer_configuration.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "fs/file.h"

namespace ara::ucm {

namespace {

using nlohmann::json;

std::string read_string(const json& document, const char* key)
{
    return document.at(key).get<std::string>();
}

// An object of strings; null and an empty array count as an empty object.
// Any other kind fails in the library's iterator (its key() is asked of a
// non-object), which is deliberately left untranslated.
std::map<std::string, std::string> read_string_map(const json& document, const char* key)
{
    const json& value = document.at(key);
    std::map<std::string, std::string> result;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string member = it.key();
        result[member] = it.value().get<std::string>();
    }
    return result;
}

// An array of strings; an object gives its member values, a single string
// a list of one, null an empty list.
std::vector<std::string> read_string_list(const json& document, const char* key)
{
    const json& value = document.at(key);
    std::vector<std::string> result;
    if (value.is_string()) {
        result.push_back(value.get<std::string>());
        return result;
    }
    for (const auto& element : value) {
        result.push_back(element.get<std::string>());
    }
    return result;
}

void require_a_and_b(const std::map<std::string, std::string>& pair, const char* message)
{
    if (!pair.contains("a") || !pair.contains("b")) {
        throw std::invalid_argument(message);
    }
}

} // namespace

Installer_configuration::Installer_configuration(const std::string& configuration_file,
                                                 const std::string& public_key_file,
                                                 const std::string& root)
    : root_directory(root), public_key_path(public_key_file)
{
    try {
        read(configuration_file);
    } catch (const json::parse_error& error) {
        throw std::invalid_argument(std::string("Configuration file has JSON format error: ") + error.what());
    } catch (const json::out_of_range& error) {
        throw std::invalid_argument(std::string("Configuration file missing key: ") + error.what());
    } catch (const json::type_error& error) {
        throw std::invalid_argument(std::string("Configuration file has value of wrong type: ") + error.what());
    } catch (const std::invalid_argument&) {
        throw;
    } catch (const json::exception&) {
        throw;
    } catch (const std::runtime_error& error) {
        throw std::invalid_argument(error.what());
    }
    persistent.emplace((fs::Path(root_directory, database_path) / "ucm_data.json").to_string());
}

void Installer_configuration::read(const std::string& configuration_file)
{
    const json document = load_json_file(configuration_file);
    primary_data_symlink = read_string(document, "primary_data_symlink");
    primary_container_symlink = read_string(document, "primary_container_symlink");
    cluster_app_path = read_string_map(document, "cluster_app_path");
    require_a_and_b(cluster_app_path, "Cluster data path configuration is incorrect (\"a\" or \"b\" path missing)");
    container_paths = read_string_map(document, "container_paths");
    require_a_and_b(container_paths, "Container path configuration is incorrect (\"a\" or \"b\" path missing)");
    config_paths = read_string_map(document, "config_paths");
    const auto stages = read_string_map(document, "stage_paths");
    database_path = read_string(document, "database_path");
    sys_block_device_path = read_string(document, "sys_block_device_path");
    partition_image_path = read_string(document, "partition_image_path");
    hv_status_poll_interval_in_millisec = to_u32(document.at("hv_status_poll_interval_in_millisec"));
    hv_status_poll_max_count = to_u32(document.at("hv_status_poll_max_count"));
    consistency_protected_paths = read_string_list(document, "consistency_protected_paths");
    for (const auto& [phase, directory] : stages) {
        stage_paths[phase] = (fs::Path(root_directory, database_path) / directory).to_string();
    }
}

fs::Path Installer_configuration::under_root(const std::string& relative) const
{
    return fs::Path(root_directory, relative);
}

fs::Path Installer_configuration::get_container_base_path() const
{
    return fs::Path(under_root(container_paths.at("a")).get_parent());
}

fs::Path Installer_configuration::get_config_path(const std::string& file_type) const
{
    try {
        return fs::Path(config_paths.at(file_type));
    } catch (const std::out_of_range& error) {
        throw std::invalid_argument(std::string(error.what()) + ": configuration doesn't support file type '" +
                                    file_type + "'");
    }
}

fs::Path Installer_configuration::get_config_file_location(bool mirror, const std::string& file_type) const
{
    return get_data_location(mirror) / get_config_path(file_type);
}

std::vector<std::string> Installer_configuration::get_consistency_protected_paths() const
{
    return consistency_protected_paths;
}

fs::Path Installer_configuration::get_stage_path(const std::string& phase) const
{
    try {
        return fs::Path(stage_paths.at(phase));
    } catch (const std::out_of_range& error) {
        throw std::invalid_argument("Configuration doesn't have a path for the installation phase " + phase + ", " +
                                    error.what());
    }
}

fs::Path Installer_configuration::get_log_path() const
{
    return under_root(database_path) / "logs";
}

fs::Path Installer_configuration::get_partition_image_path() const
{
    return under_root(partition_image_path);
}

fs::Path Installer_configuration::get_sys_block_device_path() const
{
    return under_root(sys_block_device_path);
}

fs::Path Installer_configuration::get_primary_symlink_target(bool data) const
{
    const std::string link = under_root(data ? primary_data_symlink : primary_container_symlink).to_string();
    const fs::File file(link);
    if (!file.exists() || !file.is_symlink()) {
        throw std::runtime_error("Primary path '" + link + "' doesn't exist");
    }
    return fs::Path(file.read_symlink());
}

fs::Path Installer_configuration::location(const std::map<std::string, std::string>& pair, bool data,
                                           bool mirror) const
{
    const fs::Path a = under_root(pair.at("a"));
    const fs::Path b = under_root(pair.at("b"));
    const fs::Path target = get_primary_symlink_target(data);
    if (target == b) {
        return mirror ? a : b;
    }
    if (target == a) {
        return mirror ? b : a;
    }
    throw std::invalid_argument(
        data ? "The primary data path symlink points to a location not listed in the configuration"
             : "The primary container path symlink points to a location not listed in the configuration");
}

std::string Installer_configuration::get_primary_side(bool data) const
{
    fs::Path target;
    try {
        target = get_primary_symlink_target(data);
    } catch (const std::runtime_error&) {
        return {};
    }
    for (const auto& [side, folder] : data ? cluster_app_path : container_paths) {
        if ((side == "a" || side == "b") && under_root(folder) == target) {
            return side;
        }
    }
    return {};
}

fs::Path Installer_configuration::get_data_location(bool mirror) const
{
    return location(cluster_app_path, true, mirror);
}

fs::Path Installer_configuration::get_container_location(bool mirror) const
{
    return location(container_paths, false, mirror);
}

fs::Path Installer_configuration::get_primary_location(bool data) const
{
    return data ? get_data_location(false) : get_container_location(false);
}

fs::Path Installer_configuration::get_mirror_location(bool data) const
{
    return data ? get_data_location(true) : get_container_location(true);
}

} // namespace ara::ucm
