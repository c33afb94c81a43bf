#include "dcm/service_handler/did/did_handler_dataidentifier.h"

#include <mutex>

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dcm::services::did {

namespace {

constexpr Uds_response_code_type general_reject = 0x10;

} // namespace

void Did_handler_dataidentifier::add_did(const Did_config& config)
{
    if (extensions.contains(config.did)) {
        OZ_DM_LOG_INFO("Did_handler::set_config: Did " + std::to_string(config.did) + " is duplicated");
        return;
    }
    if (auto* extension = extension_manager.find_did_extension(config.did); extension != nullptr) {
        extensions.emplace(config.did, Extension_entry{config.service_instance_id, extension});
    }
}

void Did_handler_dataidentifier::init()
{
    for (auto& [did, entry] : extensions) {
        entry.extension->start_find_service(entry.service_instance_id);
    }
}

void Did_handler_dataidentifier::shutdown()
{
    for (auto& [did, entry] : extensions) {
        entry.extension->stop();
    }
}

foundation::extension::Extension_data_identifier* Did_handler_dataidentifier::get_extension(std::uint16_t did) const
{
    const auto entry = extensions.find(did);
    return entry == extensions.end() ? nullptr : entry->second.extension;
}

std::pair<Uds_response_code_type, std::vector<std::uint8_t>> Did_handler_dataidentifier::read(const Did_config& config,
                                                                                              const Meta_info& meta)
{
    OZ_DM_LOG_INFO("Did_handler_dataidentifier::read");
    auto* extension = get_extension(config.did);
    auto* mutex = extension_manager.find_did_mutex(config.did);
    if (extension == nullptr || mutex == nullptr) {
        OZ_DM_LOG_INFO("Did_handler_dataidentifier::read: No extension/mutex available for DID " +
                       std::to_string(config.did));
        return {general_reject, {}};
    }
    std::unique_lock lock(*mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        OZ_DM_LOG_WARN("Did_handler_dataidentifier::read: Extension busy processing another request!");
        return {general_reject, {}};
    }
    std::vector<std::uint8_t> data;
    const Uds_response_code_type code = extension->read(meta, data);
    return {code, std::move(data)};
}

Uds_response_code_type Did_handler_dataidentifier::write(const Did_config& config,
                                                         const std::vector<std::uint8_t>& payload,
                                                         const Meta_info& meta)
{
    OZ_DM_LOG_INFO("Did_handler_dataidentifier::write");
    auto* extension = get_extension(config.did);
    auto* mutex = extension_manager.find_did_mutex(config.did);
    if (extension == nullptr || mutex == nullptr) {
        OZ_DM_LOG_INFO("Did_handler_dataidentifier::write: No extension/mutex available for DID " +
                       std::to_string(config.did));
        return general_reject;
    }
    std::unique_lock lock(*mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        OZ_DM_LOG_WARN("Did_handler_dataidentifier::write: Extension busy processing another request!");
        return general_reject;
    }
    std::vector<std::uint8_t> data(payload.size() > 3 ? payload.begin() + 3 : payload.end(), payload.end());
    return extension->write(meta, data);
}

void Did_handler_dataidentifier::cancel(const Did_config& config, const Meta_info& meta)
{
    OZ_DM_LOG_INFO("Did_handler_dataidentifier::cancel");
    if (auto* extension = get_extension(config.did); extension != nullptr) {
        extension->cancel(meta);
        return;
    }
    OZ_DM_LOG_INFO("Did_handler_dataidentifier::cancel: No extension available for DID " + std::to_string(config.did));
}

} // namespace oz::dm::dcm::services::did
