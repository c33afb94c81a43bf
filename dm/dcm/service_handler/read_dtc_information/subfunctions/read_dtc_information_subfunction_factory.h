#pragma once

// Hands out the report object of a ReadDTCInformation sub-function: one
// object per report class, made on first use and kept. The cache lock only
// guards the first creation racing between conversations.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "dcm/service_handler/read_dtc_information/subfunctions/service_handler_subfunction_if.h"
#include "dem/service_manager/diagnostic_request_dcm_dem_interface.h"

namespace oz::dm::dcm::service_handler {

namespace interfaces {

class Subfunction_handler_factory_if {
public:
    virtual ~Subfunction_handler_factory_if() = default;
    // Null for a sub-function that is not supported.
    virtual Service_handler_subfunction_if* get_subfunction_handler(std::uint8_t sub_function) = 0;
};

} // namespace interfaces

namespace read_dtc_information::subfunctions {

class Read_dtc_information_subfunction_factory final : public interfaces::Subfunction_handler_factory_if {
public:
    explicit Read_dtc_information_subfunction_factory(dem::Diagnostic_request_dcm_dem_interface& dem) : dem(dem) {}
    interfaces::Service_handler_subfunction_if* get_subfunction_handler(std::uint8_t sub_function) override;

private:
    enum class Kind : std::uint8_t { list, extended_data, number };

    dem::Diagnostic_request_dcm_dem_interface& dem;
    std::mutex mutex;
    std::unordered_map<Kind, std::unique_ptr<interfaces::Service_handler_subfunction_if>> cache;
};

} // namespace read_dtc_information::subfunctions

} // namespace oz::dm::dcm::service_handler
