#pragma once

// What every part of the UDS server sees of a tester's conversation: the
// transport side binds testers and hands over requests and confirmations,
// the service manager prepares a request for its handler, and the handlers
// read the request and answer it. The conversation outlives every request.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "oz/dm/dcm/uds_message.h"

namespace oz::dm::dcm::access_permission {
class Access_permission;
class Security_access_control_data;
} // namespace oz::dm::dcm::access_permission

namespace oz::dm::dcm::service_handler::interfaces {
class Service_handler_if;
}

namespace oz::dm::dcm::conversation {

struct Tester_address {
    std::uint16_t source_address{};
    Global_channel_id channel{};
    friend bool operator==(const Tester_address&, const Tester_address&) = default;
};

// What start_request decided for a complete request.
enum class Schedule : std::uint8_t { refused = 0, later = 1, immediately = 2, already_processed = 3 };

class Conversation {
public:
    virtual ~Conversation() = default;

    virtual bool is_active() const = 0;
    virtual std::uint8_t get_priority() const = 0;
    // A copy: another tester may bind the conversation meanwhile.
    virtual Tester_address get_tester() = 0;
    virtual bool request_indication(const Tester_address& tester, std::uint8_t priority) = 0;
    virtual Schedule start_request(const std::shared_ptr<Uds_message>& request) = 0;
    // The transport's confirmation of `response`, the message it was given.
    // Only the response the conversation waits for counts: a confirmation of
    // one it gave up (past P2*, its request ended) changes nothing.
    virtual void transmit_confirmation(const Uds_message& response, bool success) = 0;
    virtual void response_pending_failed(const Uds_message& response) = 0;
    // Called once per request by the handler that ran it; waits (bounded)
    // for the confirmation of the response handed to the transport.
    virtual void stop_request() = 0;
    virtual void cancel() = 0;
    virtual void shutdown() = 0;
    // Both return true when the answer was suppressed; false also when it
    // was refused (a second answer, or one after the request ended).
    virtual bool send_negative_response(Uds_response_code_type code) = 0;
    virtual bool send_positive_response(const std::vector<std::uint8_t>& response) = 0;
    virtual Uds_message* get_request() = 0;
    virtual Meta_info& get_request_meta_info() = 0;
    virtual const std::string& get_name() const = 0;
    virtual access_permission::Security_access_control_data& get_security_access_control_data() = 0;
    virtual access_permission::Access_permission& get_access_permission() = 0;
    virtual void set_has_sub_function(bool has_sub_function) = 0;
    virtual void set_service_handler(service_handler::interfaces::Service_handler_if* handler) = 0;

    // Every request the conversation starts gets a new generation. The
    // service manager notes it when it queues the request and hands the
    // handler over with it: a request that was cancelled or replaced
    // meanwhile is not run, and its late stop_request cannot end a newer
    // request.
    virtual std::uint64_t get_request_generation() = 0;
    virtual bool begin_service(service_handler::interfaces::Service_handler_if* handler, std::uint64_t generation) = 0;
};

} // namespace oz::dm::dcm::conversation
