#pragma once

// The application services the UDS server calls, as blocking calls that a
// cancel of the running request ends, and whose every outcome is a UDS
// response code: nothing an application or the runtime raises reaches the
// handlers. An unavailable service, an error without a code of its own, a
// cancelled call and an application error carrying the code 0 all answer
// 0x10, so that none of them reads as success.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dcm/service_handler/context.h"
#include "oz/dm/dcm/uds_message.h"
#include "oz/dm/types.h"

namespace oz::dm::dcm::conversation {
class Conversation;
}

namespace oz::dm::dcm::app_interface {

using Bytes = std::vector<std::uint8_t>;
using service_handler::context::Context;

class Discoverable {
public:
    virtual ~Discoverable() = default;
    virtual void start_find_service() = 0;
    virtual void stop_find_service() = 0;
};

class Security_access_interface : public Discoverable {
public:
    // On success the seed is appended to `seed`.
    virtual Uds_response_code_type get_seed(const Bytes& data_record, const Meta_info& meta, Bytes& seed,
                                            const Context& context) = 0;
    virtual Uds_response_code_type compare_key(const Bytes& key, const Meta_info& meta, std::uint8_t& result,
                                               const Context& context) = 0;
    virtual void cancel(const Meta_info& meta) = 0;
};

class Generic_uds_service_interface : public Discoverable {
public:
    virtual std::pair<Uds_response_code_type, Bytes> handle_message(std::uint8_t sid, const Bytes& request_data,
                                                                    const Meta_info& meta, const Context& context) = 0;
    virtual void cancel(const Meta_info& meta) = 0;
};

class Service_validation_interface : public Discoverable {
public:
    virtual Uds_response_code_type validate(conversation::Conversation& conversation, const Context& context) = 0;
    virtual void confirmation(types::ConfirmationStatusType status, conversation::Conversation& conversation) = 0;
};

class Data_element_interface : public Discoverable {
public:
    // 0 with the value, 0x10 on failure, 0xFF when the request was cancelled.
    virtual Uds_response_code_type read(conversation::Conversation& conversation, const Context& context,
                                        std::uint8_t& value) = 0;
    virtual void cancel(conversation::Conversation& conversation) = 0;
};

// The conversation's DiagnosticConversation service towards applications.
class Conversation_interface_handler {
public:
    virtual ~Conversation_interface_handler() = default;
    virtual void offer_service() = 0;
    virtual void stop_offer_service() = 0;
    virtual void update_identifier(const types::DiagnosticConversationIdentifierType& identifier) = 0;
    virtual void update_status(std::uint8_t activity, std::uint8_t session, std::uint8_t security_level) = 0;
    // Runs on a thread of the runtime when an application calls Cancel.
    virtual void set_cancel_handler(std::function<void()> handler) = 0;
};

} // namespace oz::dm::dcm::app_interface
