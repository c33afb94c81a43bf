#pragma once

// The data identifier configuration: the data elements of every DID (from
// which its length limits follow) and, per service (0x22, 0x2E), the DIDs it
// may serve with their access rules and who serves them ("com"). The
// service tables keep the DIDs of their own entries (read_allowed_did); this
// manager merges them per service for the lookups that do not depend on the
// table (interface, instance, lengths). A DID listed by several tables is
// served as table 1 (the one requests are checked against) lists it.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "dcm/service_config.h"

namespace oz::dm::dcm::services::did {

struct Data_element {
    bool fixed_size{};
    std::uint16_t max_number_of_elements{};
    std::uint8_t base_type_size{};
};

class Did_manager {
public:
    void set_config(const nlohmann::json& dcm);
    // One "allowed_dids" entry as a Did_config; none when its "com" is not
    // usable (logged unless `quiet`).
    std::optional<Did_config> read_allowed_did(const nlohmann::json& entry, bool quiet = false) const;

    bool has_did(std::uint8_t sid, std::uint16_t did) const { return allowed_dids.at(sid).contains(did); }
    const Did_config& get_did_config(std::uint8_t sid, std::uint16_t did) const { return allowed_dids.at(sid).at(did); }
    const std::map<std::uint8_t, std::map<std::uint16_t, Did_config>>& get_allowed_dids() const { return allowed_dids; }
    const std::map<std::uint16_t, std::vector<Data_element>>& get_data_identifiers() const { return data_identifiers; }

private:
    void read_data_identifiers(const nlohmann::json& dcm);
    void compute_did_lengths(Did_config& config) const;

    std::map<std::uint16_t, std::vector<Data_element>> data_identifiers;
    std::map<std::uint8_t, std::map<std::uint16_t, Did_config>> allowed_dids;
};

} // namespace oz::dm::dcm::services::did
