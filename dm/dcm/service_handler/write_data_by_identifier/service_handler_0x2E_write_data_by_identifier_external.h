#pragma once

// WriteDataByIdentifier: one DID and its record. The DID's access rights and
// the record's length (its configured data elements: a fixed part and whole
// items of a variable part) are checked before the provider is asked.

#include <cstdint>
#include <memory>

#include "dcm/service_handler/did/did_handler.h"
#include "dcm/service_handler/service_handler.h"

namespace oz::dm::dcm::service_handler {

class Service_handler_0x2E_write_data_by_identifier_external final
    : public Service_handler<services::did::Did_details> {
public:
    Service_handler_0x2E_write_data_by_identifier_external(std::unique_ptr<acceptance::Acceptance> acceptance,
                                                           services::did::Did_handler& did_handler)
        : Service_handler<services::did::Did_details>(std::move(acceptance)), did_handler(did_handler)
    {}

    void execute(conversation::Conversation& conversation) override;
    context::Cancel_future cancel(conversation::Conversation& conversation) override;
    bool has_sub_function(std::uint8_t) override { return false; }
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type verify_dids(conversation::Conversation& conversation);
    Uds_response_code_type run(conversation::Conversation& conversation) override;

private:
    services::did::Did_handler& did_handler;
};

} // namespace oz::dm::dcm::service_handler
