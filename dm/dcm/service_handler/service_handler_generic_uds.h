#pragma once

// Serves a whole UDS service through an application's GenericUDSService:
// the request passes the acceptance check, then its bytes after the service
// identifier go to the application, whose answer becomes the positive
// response (service identifier + 0x40, then the data) or the negative one.

#include <memory>

#include "dcm/app_interface/app_interfaces.h"
#include "dcm/service_handler/service_handler.h"

namespace oz::dm::dcm::service_handler {

class Service_handler_generic_uds final : public Service_handler<void> {
public:
    Service_handler_generic_uds(std::unique_ptr<acceptance::Acceptance> acceptance,
                                std::unique_ptr<app_interface::Generic_uds_service_interface> interface);

    void execute(conversation::Conversation& conversation) override;
    bool has_sub_function(std::uint8_t sid) override;
    Uds_response_code_type run(conversation::Conversation& conversation) override;
    context::Cancel_future cancel(conversation::Conversation& conversation) override;
    void shutdown() override;

private:
    std::unique_ptr<app_interface::Generic_uds_service_interface> interface;
};

} // namespace oz::dm::dcm::service_handler
