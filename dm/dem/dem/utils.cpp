#include "dem/dem/utils.h"

#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem {

bool log_setup_status(std::uint16_t count, std::uint16_t total, const std::string& label)
{
    if (count == total) {
        OZ_DM_LOG_INFO("All " + label + " initialized (" + std::to_string(count) + ")");
        return true;
    }
    OZ_DM_LOG_WARN(label + " configured :" + std::to_string(total) + " initialized:" + std::to_string(count));
    return false;
}

namespace config {

const nlohmann::json* find_section(const nlohmann::json& dem, const char* key)
{
    if (!dem.is_object()) {
        return nullptr;
    }
    const auto found = dem.find(key);
    return found == dem.end() ? nullptr : &*found;
}

const nlohmann::json& as_object(const nlohmann::json& entry)
{
    if (!entry.is_object()) {
        throw nlohmann::json::type_error::create(305, std::string("cannot use operator[] with ") + entry.type_name(),
                                                 &entry);
    }
    return entry;
}

} // namespace config
} // namespace oz::dm::dem
