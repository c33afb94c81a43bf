#include "dcm/service_handler/service_handler_factory.h"

#include "dcm/service_handler/clear_diagnostic_information/service_handler_0x14_clear_diagnostic_information_internal.h"
#include "dcm/service_handler/control_dtc_setting/service_handler_0x85_control_dtc_setting_internal.h"
#include "dcm/service_handler/read_dtc_information/service_handler_0x19_read_dtc_information.h"
#include "dcm/service_handler/read_data_by_identifier/service_handler_0x22_read_data_by_identifier_external.h"
#include "dcm/service_handler/routine_control/service_handler_0x31_routine_control_external.h"
#include "dcm/service_handler/security_access/service_handler_0x27_security_access_internal.h"
#include "dcm/service_handler/session_control/service_handler_0x10_diagnostic_session_control_internal.h"
#include "dcm/service_handler/tester_present/service_handler_0x3E_tester_present_internal.h"
#include "dcm/service_handler/write_data_by_identifier/service_handler_0x2E_write_data_by_identifier_external.h"

namespace oz::dm::dcm::service_handler {

namespace {

void log_register(const char* class_name)
{
    OZ_DM_LOG_INFO(std::string("Service_handler_factory: Register ") + class_name);
}

// The DTC services need the event manager; without it they are refused.
bool has_event_manager(const Handler_resources& resources, const char* class_name)
{
    if (resources.dem_interface != nullptr) {
        log_register(class_name);
        return true;
    }
    OZ_DM_LOG_ERROR(std::string("Service_handler_factory: no event manager for ") + class_name);
    return false;
}

} // namespace

// Each built-in handler of a service identifier is one case that builds its
// acceptance and the objects it owns from `resources`.
Handler_ptr create_builtin_handler(std::uint8_t sid, const nlohmann::json& dcm, Handler_resources& resources)
{
    auto acceptance = [&] {
        return resources.app_interface_factory != nullptr
            ? std::make_unique<acceptance::Acceptance>(dcm, sid, *resources.app_interface_factory)
            : std::make_unique<acceptance::Acceptance>(dcm, sid);
    };
    switch (sid) {
    case 0x10:
        log_register("Service_handler_0x10_diagnostic_session_control_internal");
        return std::make_unique<Service_handler_0x10_diagnostic_session_control_internal>(acceptance());
    case 0x14:
        if (!has_event_manager(resources, "Service_handler_0x14_clear_diagnostic_information_internal")) {
            return nullptr;
        }
        return std::make_unique<Service_handler_0x14_clear_diagnostic_information_internal>(
            acceptance(), *resources.dem_interface, resources.support_clear_user_defined_fault_memory);
    case 0x19:
        if (!has_event_manager(resources, "Service_handler_0x19_read_dtc_information")) {
            return nullptr;
        }
        return std::make_unique<read_dtc_information::Service_handler_0x19_read_dtc_information>(
            acceptance(), std::make_unique<read_dtc_information::subfunctions::Read_dtc_information_subfunction_factory>(
                              *resources.dem_interface));
    case 0x22:
        log_register("Service_handler_0x22_read_data_by_identifier_external");
        return std::make_unique<Service_handler_0x22_read_data_by_identifier_external>(acceptance(),
                                                                                       *resources.did_handler);
    case 0x2E:
        log_register("Service_handler_0x2E_write_data_by_identifier_external");
        return std::make_unique<Service_handler_0x2E_write_data_by_identifier_external>(acceptance(),
                                                                                        *resources.did_handler);
    case 0x27: {
        if (resources.persistency == nullptr || resources.security_levels == nullptr) {
            // Without persistency the attempt counters would be forgotten
            // at every restart: better refused than unlimited.
            OZ_DM_LOG_ERROR("Service_handler_factory: no persistency for Service_handler_0x27_security_access_internal");
            return nullptr;
        }
        log_register("Service_handler_0x27_security_access_internal");
        auto checks = acceptance();
        auto attempts = std::make_unique<Security_access_num_of_invalid_attempts>(
            *resources.persistency, resources.security_delay, std::make_unique<Security_access_delay_time_factory>(),
            *resources.security_levels);
        auto interfaces = std::make_unique<Security_access_interface_manager>(*resources.app_interface_factory);
        return std::make_unique<Service_handler_0x27_security_access_internal>(
            std::move(checks), *resources.security_levels, std::move(attempts), std::move(interfaces));
    }
    case 0x31:
        log_register("Service_handler_0x31_routine_control_external");
        return std::make_unique<Service_handler_0x31_routine_control_external>(
            acceptance(), *resources.rids_length_properties, *resources.extension_manager);
    case 0x3E:
        log_register("Service_handler_0x3E_tester_present_internal");
        return std::make_unique<Service_handler_0x3E_tester_present_internal>(acceptance());
    case 0x85: {
        if (!has_event_manager(resources, "Service_handler_0x85_control_dtc_setting_internal")) {
            return nullptr;
        }
        Dtc_setting::Sessions_by_table sessions;
        if (resources.service_tables != nullptr) {
            for (const auto& [id, table] : *resources.service_tables) {
                if (table.has_service(0x85)) {
                    sessions.emplace(id, table.get_service_config(0x85).get_allowed_sessions());
                }
            }
        }
        return std::make_unique<Service_handler_0x85_control_dtc_setting_internal>(
            acceptance(), *resources.dem_interface, std::move(sessions),
            resources.support_control_dtc_setting_option_record);
    }
    default:
        return nullptr;
    }
}

} // namespace oz::dm::dcm::service_handler
