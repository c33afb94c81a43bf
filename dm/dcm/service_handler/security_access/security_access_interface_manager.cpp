#include "dcm/service_handler/security_access/security_access_interface_manager.h"

namespace oz::dm::dcm::service_handler {

void Security_access_interface_manager::create_interfaces(const Level_table& levels)
{
    for (const auto& [level, config] : levels) {
        std::shared_ptr<app_interface::Security_access_interface> interface =
            factory->create_security_access_interface(config.service_instance_id);
        interface->start_find_service();
        interfaces.insert_or_assign(level, std::move(interface));
    }
}

void Security_access_interface_manager::stop_interfaces(const Level_table& levels)
{
    for (const auto& [level, config] : levels) {
        if (const auto entry = interfaces.find(level); entry != interfaces.end() && entry->second != nullptr) {
            entry->second->stop_find_service();
        }
    }
}

std::shared_ptr<app_interface::Security_access_interface>
Security_access_interface_manager::get_interface(std::uint8_t level)
{
    const auto entry = interfaces.find(level);
    return entry != interfaces.end() ? entry->second : nullptr;
}

} // namespace oz::dm::dcm::service_handler
