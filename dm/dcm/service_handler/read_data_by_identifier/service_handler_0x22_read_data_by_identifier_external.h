#pragma once

// ReadDataByIdentifier: every DID of the request is checked against the
// active session and level (read once per request), read by its provider
// through the shared DID handler, one after another, and answered in one
// response in request order. DIDs the session does not allow are skipped;
// any other refusal ends the request with its code and drops what was read.
// 0xF186 is answered here with the conversation's active session.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dcm/service_handler/did/did_handler.h"
#include "dcm/service_handler/service_handler.h"

namespace oz::dm::dcm::service_handler {

class Service_handler_0x22_read_data_by_identifier_external final
    : public Service_handler<services::did::Did_details> {
public:
    Service_handler_0x22_read_data_by_identifier_external(std::unique_ptr<acceptance::Acceptance> acceptance,
                                                          services::did::Did_handler& did_handler)
        : Service_handler<services::did::Did_details>(std::move(acceptance)), did_handler(did_handler)
    {}

    void execute(conversation::Conversation& conversation) override;
    context::Cancel_future cancel(conversation::Conversation& conversation) override;
    bool has_sub_function(std::uint8_t) override { return false; }
    Uds_response_code_type verify(const Uds_message& request) override;
    Uds_response_code_type run(conversation::Conversation& conversation) override;
    void read_active_diagnostic_session_did(conversation::Conversation& conversation,
                                            std::vector<std::uint8_t>& response);

    static constexpr std::size_t max_response_length = 4096;
    static constexpr std::uint16_t active_diagnostic_session_did = 0xF186;

private:
    services::did::Did_handler& did_handler;
    // Taken from the service table at the first request and kept.
    std::once_flag max_length_once;
    std::uint64_t max_request_length = 0;
};

} // namespace oz::dm::dcm::service_handler
