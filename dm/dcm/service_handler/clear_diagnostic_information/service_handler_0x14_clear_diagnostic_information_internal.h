#pragma once

// ClearDiagnosticInformation: asks the event manager to clear a DTC group
// of the primary memory, or of a user-defined memory named by the optional
// MemorySelection byte, and maps its answer to a response. One clear at a
// time: a second request waits for the first to be answered.

#include <cstdint>
#include <memory>
#include <mutex>

#include "dcm/service_handler/service_handler.h"
#include "dem/service_manager/diagnostic_request_dcm_dem_interface.h"

namespace oz::dm::dcm::service_handler {

class Service_handler_0x14_clear_diagnostic_information_internal final : public Service_handler<void> {
public:
    Service_handler_0x14_clear_diagnostic_information_internal(std::unique_ptr<acceptance::Acceptance> acceptance,
                                                               dem::Diagnostic_request_dcm_dem_interface& dem,
                                                               bool support_user_defined_memory)
        : Service_handler<void>(std::move(acceptance)), dem(&dem),
          support_user_defined_memory(support_user_defined_memory)
    {}

    void execute(conversation::Conversation& conversation) override;
    bool has_sub_function(std::uint8_t) override { return false; }
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type run(conversation::Conversation& conversation) override;

    static Uds_response_code_type code_of(dem::Dem_clear_dtc_return_type result);

private:
    dem::Diagnostic_request_dcm_dem_interface* dem;
    bool support_user_defined_memory;
    std::mutex clear_mutex;
};

} // namespace oz::dm::dcm::service_handler
