#include "dcm/service_handler/did/did_manager.h"

#include <string>

#include "oz/dm/foundation/logging.h"
#include "oz/plk/json/checked_get.h"

namespace oz::dm::dcm::services::did {

namespace {
constexpr std::uint16_t active_session_did = 0xF186;
using oz::plk::json::checked_at;
} // namespace

void Did_manager::set_config(const nlohmann::json& dcm)
{
    read_data_identifiers(dcm);
    // Table 1 first wherever it stands: its access rules are the ones
    // requests are checked against, so its "com" must be the one called.
    std::vector<const nlohmann::json*> tables;
    for (const auto& table : dcm.at("service_tables")) {
        const bool first = table.contains("service_table_id") && table.at("service_table_id") == 1;
        tables.insert(first ? tables.begin() : tables.end(), &table);
    }
    for (const nlohmann::json* table : tables) {
        for (const auto& service : table->at("services")) {
            const auto sid = checked_at<std::uint8_t>(service, "service_identifier");
            if ((sid == 0x22 || sid == 0x2E) && service.contains("allowed_dids")) {
                for (const auto& entry : service.at("allowed_dids")) {
                    if (auto config = read_allowed_did(entry)) {
                        allowed_dids[sid].try_emplace(config->did, std::move(*config));
                    }
                }
            } else {
                allowed_dids.try_emplace(sid);
            }
        }
    }
}

void Did_manager::read_data_identifiers(const nlohmann::json& dcm)
{
    if (!dcm.is_object() || !dcm.contains("data_identifier")) {
        return;
    }
    for (const auto& entry : dcm.at("data_identifier")) {
        const auto id = checked_at<std::uint16_t>(entry, "id");
        std::vector<Data_element> elements;
        for (const auto& element : entry.at("data_elements")) {
            elements.push_back({element.at("fixed_size").get<bool>(),
                                checked_at<std::uint16_t>(element, "max_number_of_elements"),
                                checked_at<std::uint8_t>(element, "base_type_size")});
        }
        data_identifiers.try_emplace(id, std::move(elements));
    }
}

std::optional<Did_config> Did_manager::read_allowed_did(const nlohmann::json& entry, bool quiet) const
{
    const auto id = checked_at<std::uint16_t>(entry, "id");
    Did_config config(
        checked_at<Byte_list>(entry, "allowed_sessions"), checked_at<Byte_list>(entry, "allowed_security_levels"), id,
        entry.contains("formula") ? std::optional(checked_at<std::uint32_t>(entry, "formula")) : std::nullopt);
    compute_did_lengths(config);
    if (!entry.contains("com")) {
        if (!quiet) {
            OZ_DM_LOG_ERROR("Invalid configuration, com configuration is mandatory for each did!");
        }
        return std::nullopt;
    }
    const auto& com = entry.at("com");
    const auto interface = com.at("interface").get<std::string>();
    if (interface == "DIAGNOSTIC_IDENTIFIER" || interface == "GENERIC_UDS_SERVICE") {
        config.interface = interface == "DIAGNOSTIC_IDENTIFIER" ? Did_interface_type::diagnostic_identifier
                                                                : Did_interface_type::generic_uds_service;
        config.service_instance_id = com.at("service_instance_id").get<std::string>();
        return config;
    }
    if (interface == "INTERNAL") {
        if (id == active_session_did) {
            return config;
        }
        if (!quiet) {
            OZ_DM_LOG_ERROR("Invalid configuration, provided did:" + std::to_string(id) + " is not internal!");
        }
        return std::nullopt;
    }
    if (!quiet) {
        OZ_DM_LOG_ERROR("Invalid configuration, the following service interface type not supported: " + interface);
    }
    return std::nullopt;
}

void Did_manager::compute_did_lengths(Did_config& config) const
{
    const auto elements = data_identifiers.find(config.did);
    if (elements == data_identifiers.end()) {
        return;
    }
    for (const auto& element : elements->second) {
        if (config.all_fixed_size) {
            config.all_fixed_size = element.fixed_size;
        }
        if (element.base_type_size == 0) {
            continue;
        }
        const std::size_t bytes = element.base_type_size / 8;
        const std::size_t length = std::size_t{element.max_number_of_elements} * bytes;
        if (element.fixed_size) {
            config.fixed_length += length;
        } else {
            config.element_size = bytes;
        }
        config.max_length += length;
    }
}

} // namespace oz::dm::dcm::services::did
