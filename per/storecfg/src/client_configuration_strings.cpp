#include "configuration_helper/client_configuration_manager.h"

namespace configuration_helper {

namespace {

const char* bool_text(bool value) { return value ? "true" : "false"; }

} // namespace

const std::string& configuration_filename()
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::string& name = *new const std::string{"ara_PM.json"};
    return name;
}

const std::string& get_configuration_directory()
{
    static const std::string& directory = *new const std::string{"/etc"};
    return directory;
}

std::string get_json_port_configuration_string(const PortConfiguration& port)
{
    return "name=" + port.name + ", database path=" + port.database_path;
}

std::string get_daemon_port_configuration_string(const PortConfiguration& port)
{
    const std::string flash = port.flash_settings_configured
        ? std::string("true , flash protected=") + bool_text(port.flash_protected)
        : std::string("false");
    const std::string cache_enabled =
        port.cache_enabled ? "true, cache flush limit=" + std::to_string(port.cache_flush_limit) : std::string("false");
    const std::string cache =
        port.cache_settings_configured ? "true, cache enabled=" + cache_enabled : std::string("false");
    return "name=" + port.name + ", initial data path=" + port.initial_data_path +
        ", flash settings configured=" + flash + ", cache settings configured=" + cache;
}

std::string get_port_mappings_string(const std::map<std::string, PortConfiguration>& ports, bool daemon_form,
                                     const std::string& separator)
{
    std::string text = "{";
    for (const auto& [name, port] : ports) {
        text += name + separator +
            (daemon_form ? get_daemon_port_configuration_string(port) : get_json_port_configuration_string(port));
    }
    return text + "}";
}

std::string get_map_as_string(const std::map<std::string, std::string>& map, const std::string& separator)
{
    std::string text = "{";
    for (const auto& [key, value] : map) {
        text += key + separator + value;
    }
    return text + "}";
}

std::string get_file_proxy_mappings_string(const std::map<std::string, std::map<std::string, std::string>>& mappings)
{
    std::string text;
    for (const auto& [storage, files] : mappings) {
        text += storage + get_map_as_string(files, ":");
    }
    return text;
}

} // namespace configuration_helper
