#pragma once

// ReadDTCInformation: the common flow, then the sub-function's report
// object (see subfunctions/) asks the event manager and fills the response.

#include <memory>

#include "dcm/service_handler/read_dtc_information/subfunctions/read_dtc_information_subfunction_factory.h"
#include "dcm/service_handler/service_handler.h"

namespace oz::dm::dcm::service_handler::read_dtc_information {

class Service_handler_0x19_read_dtc_information final : public Service_handler<void> {
public:
    Service_handler_0x19_read_dtc_information(std::unique_ptr<acceptance::Acceptance> acceptance,
                                              std::unique_ptr<interfaces::Subfunction_handler_factory_if> factory)
        : Service_handler<void>(std::move(acceptance)), factory(std::move(factory))
    {}

    void execute(conversation::Conversation& conversation) override;
    void shutdown() override;
    bool has_sub_function(std::uint8_t) override { return true; }
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type run(conversation::Conversation& conversation) override;

private:
    std::unique_ptr<interfaces::Subfunction_handler_factory_if> factory;
};

} // namespace oz::dm::dcm::service_handler::read_dtc_information
