#include "configuration_helper/server_configuration_manager.h"

#include <limits>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "ara/log/logger.h"
#include "configuration/file/keys.h"
#include "configuration_file.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/json_get_value_by_key.h"
#include "configuration_helper/logger.h"
#include "oz/plk/core/overflow_message.h"
#include "oz/plk/json/checked_get.h"

namespace configuration_helper {

namespace keys = configuration::file::keys;

namespace {

constexpr std::uint32_t default_com_socket_polling_timeout = 60;

std::string missing_keys_text(const std::set<std::string>& missing)
{
    std::string text;
    for (const auto& key : missing) {
        text += key + ",";
    }
    return text;
}

// Reads a member that must be present; an absent one is noted in `missing`
// and leaves the target unchanged, a wrong JSON type raises.
template <typename T>
void read_required(const nlohmann::json& object, const std::string& key, T& target, std::set<std::string>& missing)
{
    if (object.is_object() && object.contains(key)) {
        target = oz::plk::json::checked_get<T>(object.at(key), key);
    } else {
        missing.insert(key);
    }
}

} // namespace

ServerConfigurationManager& ServerConfigurationManager::get_instance()
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static ServerConfigurationManager& instance =
        *new ServerConfigurationManager{std::string("/etc/adaptive/ara_PM.json")};
    return instance;
}

ServerConfigurationManager& ServerConfigurationManager::create_instance(const std::string& path)
{
    auto& instance = get_instance();
    ServerConfigurationManager fresh{path};
    instance = std::move(fresh);
    return instance;
}

ServerConfigurationManager& ServerConfigurationManager::create_instance(const nlohmann::json& configuration)
{
    auto& instance = get_instance();
    ServerConfigurationManager fresh{configuration};
    instance = std::move(fresh);
    return instance;
}

ServerConfigurationManager::ServerConfigurationManager(const std::string& path)
{
    const auto configuration = detail::read_configuration_file(path);
    if (!configuration) {
        return;
    }
    *this = ServerConfigurationManager(*configuration);
}

ServerConfigurationManager::ServerConfigurationManager(const nlohmann::json& configuration)
{
    std::set<std::string> missing;

    read_required(configuration, keys::socket_file_key(), socket_path, missing);
    read_required(configuration, keys::com_socket_file_key(), com_socket_name, missing);

    if (configuration.is_object() && configuration.contains(keys::com_socket_polling_timeout_key())) {
        const auto timeout = oz::plk::json::checked_get<std::uint32_t>(
            configuration.at(keys::com_socket_polling_timeout_key()), keys::com_socket_polling_timeout_key());
        if (timeout != 0) {
            com_socket_polling_timeout = timeout;
        }
    }

    read_required(configuration, keys::db_base_key(), database_base_dir, missing);
    read_required(configuration, keys::limits_key(), limits_folder, missing);
    read_required(configuration, keys::flash_protection_key(), flash_protection, missing);
    read_required(configuration, keys::stats_key(), stats_file, missing);
    old_stats_file = stats_file.empty() ? std::string() : stats_file + ".old";
    read_required(configuration, keys::instance_id_key(), instance_id, missing);

    nlohmann::json cache_settings;
    read_required(configuration, keys::cache_settings_key(), cache_settings, missing);

    if (!missing.empty()) {
        throw std::runtime_error("daemon configuration is missing the following configuration setting(s): " +
                                 missing_keys_text(missing));
    }

    std::string cache_size_text;
    read_required(cache_settings, keys::cache_size_key(), cache_size_text, missing);
    read_required(cache_settings, keys::default_cache_usage_key(), default_cache_usage, missing);
    if (!missing.empty()) {
        throw std::runtime_error("daemon configuration cache settings is missing the following setting(s): " +
                                 missing_keys_text(missing));
    }

    secondary_db_dir = json_get_value_by_key<std::string>(configuration, keys::secondary_db_base_key());
    if (!secondary_db_dir.empty()) {
        parse_secondary_db_app_configurations(configuration);
    }

    enable_stats_journaling = json_get_value_by_key<bool>(configuration, keys::enable_stats_journaling_key());
    enable_sqlite_iocap_safe_append =
        json_get_value_by_key<bool>(configuration, keys::enable_database_safe_append_key());
    enable_sqlite_without_rowid = json_get_value_by_key<bool>(configuration, keys::enable_database_without_rowid_key());

    cache_size = get_cache_size_from_string(cache_size_text);

    check_read_and_write_access_for_configuration();
}

std::uint32_t ServerConfigurationManager::get_cache_size_from_string(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    constexpr unsigned long largest = std::numeric_limits<std::uint32_t>::max();
    std::size_t consumed = 0;
    const unsigned long number = std::stoul(text, &consumed, 10);
    if (number > largest) {
        throw std::overflow_error(oz::plk::core::detail::get_overflow_message(number));
    }

    // Units are powers of ten; anything but a single unit letter counts as 1.
    const std::string unit = text.substr(consumed);
    unsigned long factor = 1;
    if (unit == "K" || unit == "k") {
        factor = 1000UL;
    } else if (unit == "M" || unit == "m") {
        factor = 1000000UL;
    } else if (unit == "G" || unit == "g") {
        factor = 1000000000UL;
    }

    // number < 2^32 and factor <= 10^9: the product fits in 64 bits.
    const unsigned long product = number * factor;
    if (product > largest) {
        throw std::overflow_error(oz::plk::core::detail::get_overflow_message(product));
    }
    return static_cast<std::uint32_t>(product);
}

void ServerConfigurationManager::parse_secondary_db_app_configurations(const nlohmann::json& configuration)
{
    if (!configuration.is_object() || !configuration.contains(keys::secondary_app_configurations_key())) {
        return;
    }
    const auto& apps = configuration.at(keys::secondary_app_configurations_key());
    secondary_db_apps_text = "secondary_db_apps =" + apps.dump();
    for (const auto& element : apps) {
        secondary_db_apps.emplace_back(json_get_value_by_key<std::string>(element, keys::application_key()),
                                       json_get_value_by_key<std::string>(element, keys::port_name_key()));
    }
}

void ServerConfigurationManager::check_read_and_write_access_for_configuration()
{
    if (!is_writable(get_containing_directory(socket_path))) {
        get_logger().LogWarn() << "daemon socket path " << socket_path << "is not writeable.";
    }
    if (!is_writable(database_base_dir)) {
        read_only_state = true;
        get_logger().LogWarn() << "database directory " << database_base_dir << " is not writeable.";
    }
    if (!secondary_db_dir.empty() && !is_writable(secondary_db_dir)) {
        secondary_db_read_only = true;
        get_logger().LogWarn() << "secondary database directory " << secondary_db_dir << "is not writeable.";
    }
    if (!is_readable(limits_folder)) {
        get_logger().LogWarn() << "limits folder " << limits_folder << " is not readable.";
    }
}

} // namespace configuration_helper
