#pragma once

// ControlDTCSetting: 0x01 switches DTC setting on, 0x02 off, always for all
// DTCs (the only option record accepted is FF FF FF). After 0x02 the
// conversation's access changes are watched (see Dtc_setting).

#include <cstdint>
#include <memory>

#include "dcm/service_handler/control_dtc_setting/dtc_setting.h"
#include "dcm/service_handler/service_handler.h"

namespace oz::dm::dcm::service_handler {

class Service_handler_0x85_control_dtc_setting_internal final : public Service_handler<void> {
public:
    // `option_record_mode`: 0 the option record is required, 1 refused, 2
    // optional.
    Service_handler_0x85_control_dtc_setting_internal(std::unique_ptr<acceptance::Acceptance> acceptance,
                                                      dem::Diagnostic_request_dcm_dem_interface& dem,
                                                      Dtc_setting::Sessions_by_table allowed_sessions_by_table,
                                                      std::uint8_t option_record_mode)
        : Service_handler<void>(std::move(acceptance)), dtc_setting(dem, std::move(allowed_sessions_by_table)),
          option_record_mode(option_record_mode)
    {}

    void execute(conversation::Conversation& conversation) override;
    context::Cancel_future cancel(conversation::Conversation& conversation) override;
    bool has_sub_function(std::uint8_t) override { return true; }
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type run(conversation::Conversation& conversation) override;

private:
    Dtc_setting dtc_setting;
    std::uint8_t option_record_mode;
};

} // namespace oz::dm::dcm::service_handler
