#include "dcm/service_handler/service_manager.h"

#include <algorithm>
#include <thread>

#include "oz/dm/foundation/logging.h"
#include "oz/plk/json/checked_get.h"

namespace oz::dm::dcm::service_handler {

namespace {

// Every integer of the configuration: a number its field cannot hold
// refuses the configuration, named.
using oz::plk::json::checked_at;

template <typename T>
T value_or_default(const nlohmann::json& value, const char* key, T fallback)
{
    return value.is_object() && value.contains(key) ? checked_at<T>(value, key) : fallback;
}

std::vector<std::uint8_t> byte_list(const nlohmann::json& entry, const char* key)
{
    return checked_at<std::vector<std::uint8_t>>(entry, key);
}

std::optional<std::uint32_t> optional_formula(const nlohmann::json& entry)
{
    return entry.contains("formula") ? std::optional<std::uint32_t>(checked_at<std::uint32_t>(entry, "formula"))
                                     : std::nullopt;
}

const nlohmann::json& list_of(const nlohmann::json& section, const char* key)
{
    static const nlohmann::json none;
    return section.contains(key) ? section.at(key) : none;
}

services::Service_table read_service_table(const nlohmann::json& table, const services::did::Did_manager& dids_of)
{
    std::map<std::uint8_t, services::Service_config> services;
    for (const auto& entry : table.at("services")) {
        const auto sid = checked_at<std::uint8_t>(entry, "service_identifier");
        std::map<std::uint8_t, services::Subservice_config> sub_services;
        for (const auto& sub : list_of(entry, "sub_services")) {
            sub_services.try_emplace(checked_at<std::uint8_t>(sub, "sub_service_identifier"),
                                     byte_list(sub, "allowed_sessions"), byte_list(sub, "allowed_security_levels"),
                                     optional_formula(sub));
        }
        std::map<std::uint16_t, services::Rid_config> rids;
        for (const auto& rid : list_of(entry, "routine_identifier")) {
            const bool has_info = rid.contains("routine_info");
            rids.try_emplace(checked_at<std::uint16_t>(rid, "rid_identifier"), byte_list(rid, "allowed_sessions"),
                             byte_list(rid, "allowed_security_levels"), optional_formula(rid),
                             rid.at("stop").get<bool>(), rid.at("request_result").get<bool>(), has_info,
                             has_info ? checked_at<std::uint8_t>(rid, "routine_info") : std::uint8_t{0});
        }
        // The DIDs of a service are those of its own table's entry, not the
        // union over all tables: their access rules differ per table.
        std::map<std::uint16_t, services::did::Did_config> dids;
        if (sid == 0x22 || sid == 0x2E) {
            for (const auto& did : list_of(entry, "allowed_dids")) {
                if (auto config = dids_of.read_allowed_did(did, true)) {
                    dids.try_emplace(config->did, std::move(*config));
                }
            }
        }
        services.try_emplace(sid, byte_list(entry, "allowed_sessions"), byte_list(entry, "allowed_security_levels"),
                             optional_formula(entry), std::move(sub_services), std::move(dids),
                             value_or_default<std::uint16_t>(entry, "allowed_max_dids", 0xFFFF), std::move(rids));
    }
    return services::Service_table(std::move(services));
}

} // namespace

Service_manager::Service_manager(app_interface::App_interface_factory& factory)
    : app_interface_factory(factory), did_handler(factory, extension_manager)
{
    resources.did_handler = &did_handler;
    resources.security_levels = &security_levels;
    resources.app_interface_factory = &app_interface_factory;
    resources.rids_length_properties = &rids_length_properties;
    resources.extension_manager = &extension_manager;
    resources.service_tables = &service_tables;
}

Service_manager::~Service_manager() = default;

void Service_manager::set_config(nlohmann::json& dcm)
{
    extension_manager.set_config(dcm);
    did_handler.set_config(dcm);
    resources.security_delay.security_delay_time_on_boot = checked_at<std::uint32_t>(dcm, "security_delay_time_on_boot");
    resources.security_delay.security_shared_timer = value_or_default(dcm, "security_shared_timer", false);
    for (const auto& entry : list_of(dcm, "security_levels")) {
        services::Security_level_config level;
        level.level = checked_at<std::uint8_t>(entry, "level");
        level.seed_size = checked_at<std::uint32_t>(entry, "seed_size");
        level.key_size = checked_at<std::uint32_t>(entry, "key_size");
        level.service_instance_id = entry.at("com").at("service_instance_id").get<std::string>();
        level.num_failed_security_access = checked_at<std::uint8_t>(entry, "num_failed_security_access");
        level.security_delay_time = checked_at<std::uint32_t>(entry, "security_delay_time");
        level.failed_security_access_persistent_storage =
            value_or_default(entry, "failed_security_access_persistent_storage", true);
        level.access_data_record_size = value_or_default<std::uint32_t>(entry, "access_data_record_size", 0);
        security_levels.try_emplace(level.level, level);
    }
    resources.support_clear_user_defined_fault_memory =
        value_or_default(dcm, "support_clear_user_defined_fault_memory", true);
    resources.support_control_dtc_setting_option_record = dcm.contains("support_control_dtc_setting_option_record")
        ? (dcm.at("support_control_dtc_setting_option_record").get<bool>() ? 0 : 1)
        : 2;

    std::map<std::uint8_t, std::string> instances;
    for (const auto& entry : list_of(dcm, "service_instances")) {
        const auto sid = checked_at<std::uint8_t>(entry, "service_identifier");
        const auto class_name = entry.at("class").get<std::string>();
        instances[sid] = class_name;
        if (class_name == "Service_handler_generic_uds") {
            generic_service_instances[sid] = entry.at("com").at("service_instance_id").get<std::string>();
        }
    }
    std::map<std::uint16_t, std::string> rids;
    std::map<std::uint16_t, services::Rid_length_properties> lengths;
    for (const auto& entry : list_of(dcm, "rids_length_properties")) {
        services::Rid_length_properties p;
        p.rid = checked_at<std::uint16_t>(entry, "rid_identifier");
        rids.try_emplace(p.rid, entry.at("com").at("service_instance_id").get<std::string>());
        p.rid_min_length_start = checked_at<std::uint64_t>(entry, "rid_min_length_start");
        p.rid_max_length_start = checked_at<std::uint64_t>(entry, "rid_max_length_start");
        p.var_type_size_start =
            static_cast<std::uint8_t>(value_or_default<std::uint64_t>(entry, "var_type_size_start", 8));
        p.rid_min_length_stop = value_or_default<std::uint64_t>(entry, "rid_min_length_stop", 0);
        p.rid_max_length_stop = value_or_default<std::uint64_t>(entry, "rid_max_length_stop", 0);
        p.var_type_size_stop =
            static_cast<std::uint8_t>(value_or_default<std::uint64_t>(entry, "var_type_size_stop", 8));
        p.rid_min_length_request_results = value_or_default<std::uint64_t>(entry, "rid_min_length_request_results", 0);
        p.rid_max_length_request_results = value_or_default<std::uint64_t>(entry, "rid_max_length_request_results", 0);
        p.var_type_size_request_results =
            static_cast<std::uint8_t>(value_or_default<std::uint64_t>(entry, "var_type_size_request_results", 8));
        lengths[p.rid] = p;
    }
    std::map<std::uint8_t, services::Service_table> tables;
    for (const auto& table : list_of(dcm, "service_tables")) {
        tables.try_emplace(checked_at<std::uint8_t>(table, "service_table_id"),
                           read_service_table(table, did_handler.get_did_manager()));
    }
    service_instances = std::move(instances);
    service_tables = std::move(tables);
    rid_instances = std::move(rids);
    rids_length_properties = std::move(lengths);
    did_handler.set_service_table(service_tables.at(1));
    did_handler.init();
    for (const auto& [rid, instance] : rid_instances) {
        if (auto* extension = extension_manager.find_extension(rid); extension != nullptr) {
            extension->start_find_service(instance);
        }
    }

    register_service_handlers(dcm);
    // Without a worker every request would wait for ever.
    const auto threads =
        std::max(1U, value_or_default(dcm, "max_number_of_threads", std::thread::hardware_concurrency()));
    thread_pool.start(threads);
}

void Service_manager::register_service_handlers(const nlohmann::json& dcm)
{
    register_service_handler(255, "no_handler", dcm);
    for (const auto& [sid, class_name] : service_instances) {
        register_service_handler(sid, class_name, dcm);
    }
}

void Service_manager::register_service_handler(std::uint8_t sid, const std::string& class_name,
                                               const nlohmann::json& dcm)
{
    if (handlers.contains(sid)) {
        OZ_DM_LOG_ERROR("Service_manager::register_service_handler: Service already registered SID " +
                        std::to_string(sid));
        return;
    }
    if (class_name == "Service_handler_generic_uds") {
        handlers.emplace(sid,
                         handler_factory.get_generic_uds_service_handler(sid, dcm, generic_service_instances[sid],
                                                                         app_interface_factory));
        return;
    }
    if (sid == 255) {
        handlers.emplace(sid, handler_factory.get_service_not_supported_handler(sid, dcm));
        return;
    }
    handlers.emplace(sid, handler_factory.get_builtin_handler(sid, dcm, resources));
}

interfaces::Service_handler_if* Service_manager::find_service_handler(std::uint8_t sid, std::uint8_t table_id)
{
    const services::Service_table& table = service_tables.at(table_id);
    const auto entry = handlers.find(sid);
    auto* handler = entry != handlers.end() ? entry->second.get() : handlers.at(255).get();
    handler->set_service_table(&table);
    return handler;
}

void Service_manager::schedule_service(conversation::Conversation& conversation)
{
    const Uds_message* request = conversation.get_request();
    const std::uint8_t sid = request != nullptr ? request->get_sid() : 0;
    const std::uint64_t generation = conversation.get_request_generation();
    auto* handler = find_service_handler(sid, 1);
    thread_pool.post_task(
        [this, handler, &conversation, sid, generation] { run_request(handler, conversation, sid, generation); });
}

void Service_manager::run_request(interfaces::Service_handler_if* handler, conversation::Conversation& conversation,
                                  std::uint8_t sid, std::uint64_t generation)
{
    if (!conversation.begin_service(handler, generation)) {
        return;
    }
    bool prepared = false;
    // Once the context is there, the refusal goes through the handler, so
    // that the applications which validated the request hear how it went.
    const auto general_reject = [&] {
        try {
            if (prepared) {
                handler->send_negative_response(conversation, 0x10);
                return;
            }
        } catch (...) {
            OZ_DM_LOG_ERROR("Service_manager: refusing the request of SID " + std::to_string(sid) + " failed");
        }
        conversation.send_negative_response(0x10);
    };
    try {
        conversation.set_has_sub_function(handler->has_sub_function(sid));
        handler->prepare_context(conversation);
        prepared = true;
        handler->execute(conversation);
    } catch (const std::exception& e) {
        OZ_DM_LOG_ERROR(std::string("Service_manager: request of SID ") + std::to_string(sid) + " failed: " + e.what());
        general_reject();
    } catch (...) {
        OZ_DM_LOG_ERROR("Service_manager: request of SID " + std::to_string(sid) + " failed");
        general_reject();
    }
    try {
        if (prepared) {
            handler->finish_request(conversation);
            return;
        }
    } catch (...) {
        OZ_DM_LOG_ERROR("Service_manager: finishing the request of SID " + std::to_string(sid) + " failed");
    }
    conversation.stop_request();
}

void Service_manager::retention()
{
    OZ_DM_LOG_INFO("Service_manager::retention");
    if (!handlers.empty() && service_tables.contains(1)) {
        find_service_handler(0x27, 1)->retention();
    }
}

void Service_manager::shutdown()
{
    OZ_DM_LOG_INFO("Service_manager::shutdown");
    for (auto& [sid, handler] : handlers) {
        OZ_DM_LOG_INFO("Service_manager::shutdown service " + std::to_string(sid));
        handler->shutdown();
    }
    did_handler.shutdown();
    OZ_DM_LOG_INFO("Service_manager::shutdown_extensions");
    extension_manager.stop_rid_extensions();
    thread_pool.stop();
}

} // namespace oz::dm::dcm::service_handler
