#include "dcm/service_handler/service_handler_factory.h"

#include "dcm/service_handler/service_handler_generic_uds.h"
#include "dcm/service_handler/service_handler_service_not_supported.h"

namespace oz::dm::dcm::service_handler {

Handler_ptr Service_handler_factory::get_service_not_supported_handler(std::uint8_t sid, const nlohmann::json& dcm)
{
    OZ_DM_LOG_INFO("Service_handler_factory: Register Service_handler_service_not_supported");
    return std::make_unique<Service_handler_service_not_supported>(std::make_unique<acceptance::Acceptance>(dcm, sid));
}

Handler_ptr Service_handler_factory::get_generic_uds_service_handler(std::uint8_t sid, const nlohmann::json& dcm,
                                                                     const std::string& instance_id,
                                                                     app_interface::App_interface_factory& factory)
{
    OZ_DM_LOG_INFO("Service_handler_factory: Register Service_handler_generic_uds for SID " + std::to_string(sid) +
                   " ID: " + instance_id);
    auto acceptance = std::make_unique<acceptance::Acceptance>(dcm, sid, factory);
    auto interface = factory.create_generic_uds_service_interface(instance_id);
    interface->start_find_service();
    return std::make_unique<Service_handler_generic_uds>(std::move(acceptance), std::move(interface));
}

Handler_ptr Service_handler_factory::get_builtin_handler(std::uint8_t sid, const nlohmann::json& dcm,
                                                         Handler_resources& resources)
{
    if (auto handler = create_builtin_handler(sid, dcm, resources)) {
        return handler;
    }
    return get_service_not_supported_handler(sid, dcm);
}

} // namespace oz::dm::dcm::service_handler
