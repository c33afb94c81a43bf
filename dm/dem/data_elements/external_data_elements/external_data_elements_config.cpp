#include <optional>
#include <stdexcept>
#include <string>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

namespace {

std::optional<Data_element_kind> kind_of(const nlohmann::json& entry)
{
    static const std::pair<const char*, Data_element_kind> kinds[] = {
        {"UINT8", Data_element_kind::uint8},
        {"UINT16", Data_element_kind::uint16},
        {"UINT32", Data_element_kind::uint32},
        {"VECTOR_OF_UINT8", Data_element_kind::vector_uint8},
    };
    const auto text = required<std::string>(entry, "data_element_interface_type");
    for (const auto& [name, kind] : kinds) {
        if (text == name) {
            return kind;
        }
    }
    OZ_DM_LOG_ERROR("data_element_interface_type missing");
    return std::nullopt;
}

// Creates the handler of `kind` under `id` unless there is one, and binds it
// to the proxy, on whose kind its reads depend.
template <typename T>
void add_handler(std::unordered_map<std::uint32_t, External_data_element_data_type_handler<T>>& handlers,
                 const External_data_element_handler_config& config, std::uint32_t proxy_id, Data_element_proxy& proxy,
                 Dem_thread_pool_interface& pool2)
{
    auto& handler = handlers.try_emplace(config.id, config, proxy_id).first->second;
    if (!proxy.bind(handler, pool2)) {
        throw std::invalid_argument("external data element handler " + std::to_string(config.id) +
                                    " cannot read through proxy " + std::to_string(proxy_id) +
                                    " of another data_element_interface_type");
    }
}

} // namespace

void Setup_config::setup_data_element_proxies(const nlohmann::json& dem, Dem_objects& objects)
{
    OZ_DM_LOG_DEBUG("external_data_elements_config::setup_data_element_proxies ");
    const auto* section = find_section(dem, "external_data_element_proxy");
    if (section == nullptr) {
        return;
    }
    std::uint16_t count = 0;
    const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
        const auto id = required<std::uint32_t>(entry, "id");
        const auto port_instance_id = required<std::string>(entry, "port_instance_id");
        const auto kind = kind_of(entry);
        if (!kind) {
            // No service interface to look for: handlers naming it fail to link.
            return;
        }
        if (objects.data_element_proxies.by_id.contains(id)) {
            OZ_DM_LOG_ERROR("Error - tried to insert data_element_proxy with the same id");
        } else {
            ++count;
        }
        objects.data_element_proxies.add(id, factory.create_data_element_proxy(id, port_instance_id, *kind));
    });
    log_setup_status(count, total, "external_data_element_proxies");
}

void Setup_config::setup_external_data_element_handlers(const nlohmann::json& dem, Dem_objects& objects,
                                                        Dem_thread_pool_interface& pool2)
{
    const auto* section = find_section(dem, "external_data_element_handler");
    if (section == nullptr) {
        return;
    }
    for_each_entry(*section, [&](const nlohmann::json& entry) {
        External_data_element_handler_config config;
        config.id = required<std::uint32_t>(entry, "id");
        config.data_size = required<std::uint16_t>(entry, "data_size");
        const auto proxy_id = required<std::uint32_t>(entry, "external_data_element_proxy_id");
        const auto kind = kind_of(entry);
        if (!kind) {
            // Records naming the handler fail to link.
            return;
        }
        config.interface_type = static_cast<std::uint8_t>(*kind);
        auto& proxy = *objects.data_element_proxies.by_id.at(proxy_id);
        if (proxy.kind() != *kind) {
            // Its values would be read as another type than records expect.
            throw std::invalid_argument("external data element handler " + std::to_string(config.id) +
                                        " names a data_element_interface_type other than its proxy " +
                                        std::to_string(proxy_id));
        }
        if (!objects.external_data_element_kinds.try_emplace(config.id, *kind).second) {
            // The first entry of an id stays in force.
            return;
        }
        switch (*kind) {
        case Data_element_kind::uint8:
            add_handler(objects.uint8_handlers, config, proxy_id, proxy, pool2);
            break;
        case Data_element_kind::uint16:
            add_handler(objects.uint16_handlers, config, proxy_id, proxy, pool2);
            break;
        case Data_element_kind::uint32:
            add_handler(objects.uint32_handlers, config, proxy_id, proxy, pool2);
            break;
        case Data_element_kind::vector_uint8:
            add_handler(objects.vector_uint8_handlers, config, proxy_id, proxy, pool2);
            break;
        }
        proxy.start_discovery();
    });
}

} // namespace oz::dm::dem::config
