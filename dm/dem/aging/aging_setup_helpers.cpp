#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

void Setup_config::setup_aging_config(const nlohmann::json& dem, std::unordered_map<std::uint32_t, Aging_config>& aging)
{
    OZ_DM_LOG_DEBUG("Aging_setup_helpers::setup_aging_config");
    const auto* section = find_section(dem, "diagnostic_aging");
    if (section == nullptr) {
        return;
    }
    std::uint16_t count = 0;
    const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
        const Aging_config read{
            .id = required<std::uint32_t>(entry, "id"),
            .aging_cycle = optional_or<std::int32_t>(entry, "aging_cycle", 0),
            .threshold = optional_or<std::uint8_t>(entry, "threshold", 0),
        };
        // Plain data: a later entry of the same id replaces the earlier one.
        aging.insert_or_assign(read.id, read);
        ++count;
    });
    log_setup_status(count, total, "aging component");
}

} // namespace oz::dm::dem::config
