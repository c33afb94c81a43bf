#pragma once

#include "dem/service_manager/service_manager_types.h"

#include <cstdint>
#include <future>
#include <vector>

namespace oz::dm::dem {

// What the diagnostic communication core asks of the event manager for the
// services 0x14, 0x19 and 0x85. Every asynchronous call refers to its request
// and output objects until the future is ready: a caller that stops waiting
// early must keep them alive (for example by sharing them with the call).
class Diagnostic_request_dcm_dem_interface {
public:
    virtual ~Diagnostic_request_dcm_dem_interface() = default;

    virtual std::future<bool> control_dtc_settings(bool enable) = 0;
    virtual std::future<Dem_report_dtc_return_type> report_number_of_dtc(const Dem_dtc_filter_type& filter,
                                                                         std::uint16_t& count) = 0;
    virtual std::future<Dem_report_dtc_return_type>
    report_dtc_list(const Dem_dtc_filter_type& filter, std::vector<Dem_dtc_and_status_record_type>& records) = 0;
    virtual std::future<Dem_clear_dtc_return_type> clear_dtc(const Dem_dtc_selection_type& selection) = 0;
    virtual std::future<Dem_extended_data_return_type>
    get_extended_data(const Dem_extended_data_request_type& request,
                      std::vector<Dem_extended_data_record_type>& records) = 0;
    virtual std::uint8_t get_dtc_status_availability_mask() = 0;
    virtual std::uint8_t get_dtc_translation_format() = 0;
};

} // namespace oz::dm::dem
