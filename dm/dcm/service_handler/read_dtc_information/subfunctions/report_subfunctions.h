#pragma once

// The three reports of ReadDTCInformation. Each object serves every
// conversation and every sub-function of its class; all request data lives
// in the call (or, once the call was cancelled, on the abandoned shelf).
//
//   Report_number_of_dtc      0x01
//   Report_dtc_list           0x02 0x0A 0x0F 0x13 0x15 0x17
//   Report_dtc_extended_data  0x06 0x10 0x16 0x19

#include <cstdint>
#include <vector>

#include "dcm/service_handler/read_dtc_information/subfunctions/dem_request.h"
#include "dcm/service_handler/read_dtc_information/subfunctions/service_handler_subfunction_if.h"
#include "dem/service_manager/diagnostic_request_dcm_dem_interface.h"

namespace oz::dm::dcm::service_handler::read_dtc_information::subfunctions {

class Report_number_of_dtc final : public interfaces::Service_handler_subfunction_if {
public:
    explicit Report_number_of_dtc(dem::Diagnostic_request_dcm_dem_interface& dem) : dem(dem) {}
    Uds_response_code_type execute(conversation::Conversation& conversation, std::vector<std::uint8_t>& response,
                                   const context::Context& context) override;
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type run(conversation::Conversation& conversation, std::vector<std::uint8_t>& response,
                               const context::Context& context) override;

private:
    dem::Diagnostic_request_dcm_dem_interface& dem;
    Abandoned_requests abandoned;
};

class Report_dtc_list final : public interfaces::Service_handler_subfunction_if {
public:
    explicit Report_dtc_list(dem::Diagnostic_request_dcm_dem_interface& dem) : dem(dem) {}
    Uds_response_code_type execute(conversation::Conversation& conversation, std::vector<std::uint8_t>& response,
                                   const context::Context& context) override;
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type run(conversation::Conversation& conversation, std::vector<std::uint8_t>& response,
                               const context::Context& context) override;

private:
    dem::Diagnostic_request_dcm_dem_interface& dem;
    Abandoned_requests abandoned;
};

class Report_dtc_extended_data final : public interfaces::Service_handler_subfunction_if {
public:
    explicit Report_dtc_extended_data(dem::Diagnostic_request_dcm_dem_interface& dem) : dem(dem) {}
    Uds_response_code_type execute(conversation::Conversation& conversation, std::vector<std::uint8_t>& response,
                                   const context::Context& context) override;
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type run(conversation::Conversation& conversation, std::vector<std::uint8_t>& response,
                               const context::Context& context) override;

private:
    dem::Diagnostic_request_dcm_dem_interface& dem;
    Abandoned_requests abandoned;
};

} // namespace oz::dm::dcm::service_handler::read_dtc_information::subfunctions
