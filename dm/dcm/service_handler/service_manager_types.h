#pragma once

// Configuration records of the service manager that handlers borrow.

#include <cstdint>
#include <map>
#include <string>

namespace oz::dm::dcm::services {

struct Security_level_config {
    std::uint8_t level{};
    std::uint32_t seed_size{};
    std::uint32_t key_size{};
    std::string service_instance_id;
    std::uint8_t num_failed_security_access{};
    std::uint32_t security_delay_time{};
    bool failed_security_access_persistent_storage = true;
    std::uint32_t access_data_record_size = 0;
};

struct Security_delay_config {
    std::uint32_t security_delay_time_on_boot{};
    bool security_shared_timer = false;
};

struct Rid_length_properties {
    std::uint16_t rid{};
    std::uint64_t rid_min_length_start{};
    std::uint64_t rid_max_length_start{};
    std::uint8_t var_type_size_start = 8;
    std::uint64_t rid_min_length_stop{};
    std::uint64_t rid_max_length_stop{};
    std::uint8_t var_type_size_stop = 8;
    std::uint64_t rid_min_length_request_results{};
    std::uint64_t rid_max_length_request_results{};
    std::uint8_t var_type_size_request_results = 8;
};

} // namespace oz::dm::dcm::services
