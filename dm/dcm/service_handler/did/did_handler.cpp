#include "dcm/service_handler/did/did_handler.h"

#include <string>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::services::did {

namespace {

constexpr Uds_response_code_type general_reject = 0x10;

std::string decimal(std::uint16_t did) { return std::to_string(did); }

} // namespace

void Did_handler_generic::add_did(const Did_config& config)
{
    if (interfaces.contains(config.service_instance_id)) {
        OZ_DM_LOG_INFO("Did_handler::set_config: Instance id " + config.service_instance_id + " is duplicated");
        return;
    }
    interfaces.emplace(config.service_instance_id,
                       factory.create_generic_uds_service_interface(config.service_instance_id));
}

void Did_handler_generic::init()
{
    for (auto& [id, interface] : interfaces) {
        interface->start_find_service();
    }
}

void Did_handler_generic::shutdown()
{
    for (auto& [id, interface] : interfaces) {
        interface->stop_find_service();
    }
}

app_interface::Generic_uds_service_interface* Did_handler_generic::get_interface(const Did_config& config)
{
    const auto entry = interfaces.find(config.service_instance_id);
    return entry == interfaces.end() ? nullptr : entry->second.get();
}

Did_data Did_handler_generic::read(const Did_config& config, const Meta_info& meta, const Did_context& context)
{
    OZ_DM_LOG_INFO("Did_handler_generic::read");
    const std::vector<std::uint8_t> request{static_cast<std::uint8_t>(config.did >> 8),
                                            static_cast<std::uint8_t>(config.did & 0xFF)};
    auto* interface = get_interface(config);
    if (interface == nullptr) {
        OZ_DM_LOG_INFO("Did_handler_generic::read: No generic uds available for DID " + decimal(config.did));
        return {general_reject, {}};
    }
    auto [code, response] = interface->handle_message(0x22, request, meta, context);
    if (code != 0) {
        return {code, std::move(response)};
    }
    // An answer for another DID (or none) would put a foreign record behind
    // the requested DID in the positive response.
    if (response.size() < 2 || response[0] != request[0] || response[1] != request[1]) {
        OZ_DM_LOG_WARN("Did_handler_generic::read: Incorrect did data payload received from application!");
        return {general_reject, {}};
    }
    response.erase(response.begin(), response.begin() + 2);
    return {0, std::move(response)};
}

Uds_response_code_type Did_handler_generic::write(const Did_config& config, const std::vector<std::uint8_t>& request,
                                                  const Meta_info& meta, const Did_context& context)
{
    OZ_DM_LOG_INFO("Did_handler_generic::write");
    const std::vector<std::uint8_t> data(request.size() > 1 ? request.begin() + 1 : request.end(), request.end());
    auto* interface = get_interface(config);
    if (interface == nullptr) {
        OZ_DM_LOG_INFO("Did_handler_generic::write: No extension available for DID " + decimal(config.did));
        return general_reject;
    }
    return interface->handle_message(0x2E, data, meta, context).first;
}

void Did_handler_generic::cancel(const Did_config& config, const Meta_info& meta)
{
    OZ_DM_LOG_INFO("Did_handler_generic::cancel");
    if (auto* interface = get_interface(config)) {
        interface->cancel(meta);
        return;
    }
    OZ_DM_LOG_INFO("Did_handler_generic::cancel: No extension available for DID " + decimal(config.did));
}

void Did_handler::set_config(const nlohmann::json& dcm)
{
    did_manager.set_config(dcm);
    for (const auto& [sid, dids] : did_manager.get_allowed_dids()) {
        for (const auto& [did, config] : dids) {
            switch (config.interface) {
            case Did_interface_type::generic_uds_service:
                generic_handler.add_did(config);
                break;
            case Did_interface_type::diagnostic_identifier:
                if (extension_manager.find_did_extension(did) == nullptr) {
                    OZ_DM_LOG_INFO("Did_handler::set_config: No extension for DID " + decimal(did));
                }
                extension_handler.add_did(config);
                break;
            default:
                OZ_DM_LOG_INFO("Did_handler::set_config: No interface");
                break;
            }
        }
    }
}

Uds_response_code_type Did_handler::check_did_access(std::uint8_t sid, std::uint16_t did, std::uint8_t session,
                                                     std::uint8_t level, conversation::Conversation& conversation,
                                                     const app_interface::Context& context,
                                                     acceptance::Acceptance& acceptance)
{
    // A service that the table does not list serves no DID at all.
    if (service_table == nullptr || !service_table->has_service(sid)) {
        return 0x31;
    }
    const Service_config& service = service_table->get_service_config(sid);
    if (!service.has_did(did) || !service.is_did_session_allowed(did, session)) {
        return 0x31;
    }
    if (!service.is_did_security_level_allowed(did, level)) {
        return 0x33;
    }
    std::uint32_t formula = 0;
    return service.get_did_config(did).get_formula(formula) ? acceptance.check_formula(formula, conversation, context)
                                                            : 0;
}

Did_data Did_handler::read(std::uint16_t did, const Meta_info& meta, Did_context& context)
{
    const Did_config& config = did_manager.get_did_config(0x22, did);
    context.set_details({0x22, did});
    switch (config.interface) {
    case Did_interface_type::generic_uds_service:
        return generic_handler.read(config, meta, context);
    case Did_interface_type::diagnostic_identifier:
        return extension_handler.read(config, meta);
    default:
        OZ_DM_LOG_INFO("Did_handler::read: No interface");
        return {general_reject, {}};
    }
}

Uds_response_code_type Did_handler::write(std::uint16_t did, const std::vector<std::uint8_t>& request,
                                          const Meta_info& meta, Did_context& context)
{
    const Did_config& config = did_manager.get_did_config(0x2E, did);
    context.set_details({0x2E, did});
    switch (config.interface) {
    case Did_interface_type::generic_uds_service:
        return generic_handler.write(config, request, meta, context);
    case Did_interface_type::diagnostic_identifier:
        return extension_handler.write(config, request, meta);
    default:
        OZ_DM_LOG_INFO("Did_handler::write: No interface");
        return general_reject;
    }
}

void Did_handler::cancel(const Meta_info& meta, Did_context& context)
{
    OZ_DM_LOG_INFO("Did_handler::cancel");
    const auto [set, details] = context.get_details();
    if (!set) {
        OZ_DM_LOG_WARN("Did_handler::cancel: no context details set");
        return;
    }
    // The details come from a request that may have named a DID of no
    // service: there is then no provider to cancel.
    const auto& allowed = did_manager.get_allowed_dids();
    const auto service = allowed.find(details.sid);
    const auto found = service == allowed.end() ? nullptr : [&]() -> const Did_config* {
        const auto entry = service->second.find(details.did);
        return entry == service->second.end() ? nullptr : &entry->second;
    }();
    if (found == nullptr) {
        OZ_DM_LOG_WARN("Did_handler::cancel: no configuration for DID " + decimal(details.did));
        return;
    }
    if (found->interface == Did_interface_type::generic_uds_service) {
        generic_handler.cancel(*found, meta);
    } else if (found->interface == Did_interface_type::diagnostic_identifier) {
        extension_handler.cancel(*found, meta);
    } else {
        OZ_DM_LOG_INFO("Did_handler::cancel: No interface");
    }
}

} // namespace oz::dm::dcm::services::did
