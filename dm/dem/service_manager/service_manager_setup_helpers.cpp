#include <utility>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

Dem_dtc_translation_format_type Setup_config::construct_type_of_dtc_supported_config(const nlohmann::json& dem)
{
    static const std::pair<const char*, Dem_dtc_translation_format_type> formats[] = {
        {"ISO15031_6", 0}, {"ISO14229_1", 1}, {"SAEJ1939_73", 2}, {"ISO11992_4", 3}, {"ISO27145_2", 4},
    };
    if (const auto* value = find_section(as_object(dem), "type_of_dtc_supported")) {
        const auto text = value->get<std::string>();
        for (const auto& [name, format] : formats) {
            if (text == name) {
                return format;
            }
        }
    }
    OZ_DM_LOG_ERROR("type_of_dtc_supported is missing");
    return 1;
}

void Setup_config::setup_service_manager(Service_manager& manager, Dem_objects& objects,
                                         Dem_thread_pool_interface& pool0)
{
    OZ_DM_LOG_DEBUG("Setting up service manager...");
    manager.set_dtc_report_properties(&objects.dtc_status_availability_mask, &objects.dtc_translation_format);
    manager.set_thread_pool(&pool0);
    manager.set_memory_managers(&objects.memory_managers);
    auto* server = objects.diagnostic_server.get();
    if (server == nullptr) {
        return;
    }
    manager.control_dtc_status_notifier = [server](types::ControlDtcStatusType status) { server->update(status); };
    server->create_skeleton();
    server->set_dcm_dem_interface(manager);
    server->update(types::ControlDtcStatusType::kDTCSettingOn);
    server->offer_service();
}

} // namespace oz::dm::dem::config
