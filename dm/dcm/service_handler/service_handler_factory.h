#pragma once

// Creates the handler of one service identifier with its acceptance checks
// and the objects it owns. What the service manager lends (event manager,
// DID handler, extension manager, tables, persistency) outlives the handler.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dcm/app_interface/app_interface_factory.h"
#include "dcm/service_config.h"
#include "dcm/service_handler/service_handler.h"
#include "dcm/service_handler/service_manager_types.h"

namespace oz::dm::dem {
class Diagnostic_request_dcm_dem_interface;
}
namespace oz::dm::foundation::persistency {
class Persistency_interface;
}
namespace oz::dm::foundation::extension {
class Extension_manager;
}
namespace oz::dm::dcm::services::did {
class Did_handler;
}

namespace oz::dm::dcm::service_handler {

using Handler_ptr = std::unique_ptr<interfaces::Service_handler_if>;

// Everything the service manager lends to the built-in handlers.
struct Handler_resources {
    dem::Diagnostic_request_dcm_dem_interface* dem_interface = nullptr;
    bool support_clear_user_defined_fault_memory = true;
    std::uint8_t support_control_dtc_setting_option_record = 2;
    services::did::Did_handler* did_handler = nullptr;
    std::map<std::uint8_t, services::Security_level_config>* security_levels = nullptr;
    foundation::persistency::Persistency_interface* persistency = nullptr;
    services::Security_delay_config security_delay{};
    app_interface::App_interface_factory* app_interface_factory = nullptr;
    std::map<std::uint16_t, services::Rid_length_properties>* rids_length_properties = nullptr;
    foundation::extension::Extension_manager* extension_manager = nullptr;
    std::map<std::uint8_t, services::Service_table>* service_tables = nullptr;
};

class Service_handler_factory {
public:
    Handler_ptr get_service_not_supported_handler(std::uint8_t sid, const nlohmann::json& dcm);
    Handler_ptr get_generic_uds_service_handler(std::uint8_t sid, const nlohmann::json& dcm,
                                                const std::string& instance_id,
                                                app_interface::App_interface_factory& factory);
    // The built-in handler of `sid` (0x10, 0x14, 0x19, 0x22, 0x27, 0x2E, 0x31,
    // 0x3E, 0x85); the not-supported handler for any other identifier or a
    // built-in one that this build does not contain.
    Handler_ptr get_builtin_handler(std::uint8_t sid, const nlohmann::json& dcm, Handler_resources& resources);
};

// The seam where the built-in handlers are created (handler_registry.cpp):
// null when this build has no handler of its own for `sid`.
Handler_ptr create_builtin_handler(std::uint8_t sid, const nlohmann::json& dcm, Handler_resources& resources);

} // namespace oz::dm::dcm::service_handler
