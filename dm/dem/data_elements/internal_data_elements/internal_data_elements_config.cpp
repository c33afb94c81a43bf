#include <stdexcept>
#include <string>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::dem::config {

void Setup_config::setup_internal_data_element_handlers(const nlohmann::json& dem, Dem_objects& objects)
{
    static const char* const kinds[] = {"AGING_COUNTER_DOWNCOUNT", "AGING_COUNTER_UPCOUNT",
                                        "AGING_COUNTER_UPCOUNT_FIRST_ACTIVE", "OCCURRENCE_COUNTER", "PRIORITY"};
    const auto* section = find_section(dem, "internal_data_element_handler");
    if (section == nullptr) {
        return;
    }
    std::uint16_t count = 0;
    const auto total = for_each_entry(*section, [&](const nlohmann::json& entry) {
        const auto id = required<std::uint32_t>(entry, "id");
        const auto text = required<std::string>(entry, "internal_data_element_type");
        std::uint8_t kind = 0;
        while (kind < std::size(kinds) && text != kinds[kind]) {
            ++kind;
        }
        if (kind == std::size(kinds)) {
            // Taken for some other kind, a record would capture the wrong
            // value and nobody would notice.
            throw std::invalid_argument("internal_data_element_type has invalid value \"" + text +
                                        "\" (internal data element handler " + std::to_string(id) + ")");
        }
        objects.internal_data_element_kinds.try_emplace(id, kind);
        objects.internal_data_elements.try_emplace(id, kind);
        ++count;
    });
    log_setup_status(count, total, "internal data element handlers");
}

} // namespace oz::dm::dem::config
