/*
 * Stands in for a tester's conversation by recording what a handler answers and letting requests
 * through without any scheduling or transport. A handler reads the request and the access
 * permission from it and sends its answers back, which land in the positive and negative vectors.
 * Nothing here is locked, so a test reads these vectors after the handler's thread has finished.
 */
#pragma once

// The least conversation a handler or an acceptance check can run against:
// a request, an access permission and the answers it was given.

#include <functional>
#include <vector>

#include "dcm/access_permission/access_permission.h"
#include "dcm/access_permission/security_access_control_data.h"
#include "dcm/conversation/conversation.h"

namespace oz::dm::dcm::testing {

class Fake_conversation final : public conversation::Conversation {
public:
    // The permission knows the sessions 1 and 3, the two that the tests switch between. A second
    // conversation in the same test should get its own name, as the default is the same for all.
    explicit Fake_conversation(std::vector<std::uint8_t> payload, std::string name = "conversation_0")
        : request(std::make_shared<Uds_message>(0x0E80, 0x1001, Target_address_type::physical, std::move(payload),
                                                Global_channel_id{0, 1})),
          name(std::move(name)), permission({{1, 50, 5000, 10}, {3, 50, 5000, 10}})
    {}

    bool is_active() const override { return true; }
    std::uint8_t get_priority() const override { return 0; }
    conversation::Tester_address get_tester() override { return {}; }
    bool request_indication(const conversation::Tester_address&, std::uint8_t) override { return true; }
    conversation::Schedule start_request(const std::shared_ptr<Uds_message>&) override
    {
        return conversation::Schedule::immediately;
    }
    void transmit_confirmation(const Uds_message&, bool) override {}
    void response_pending_failed(const Uds_message&) override {}
    // Only counted; the request and its answers stay as they are.
    void stop_request() override { ++stopped; }
    void cancel() override {}
    void shutdown() override {}
    // Records the bare response code, without the 0x7F and service id of the message on the wire.
    bool send_negative_response(Uds_response_code_type code) override
    {
        if (on_answer) {
            on_answer();
        }
        negative.push_back(code);
        return false;
    }
    bool send_positive_response(const std::vector<std::uint8_t>& response) override
    {
        if (on_answer) {
            on_answer();
        }
        positive.push_back(response);
        return false;
    }
    // The pointer stays valid only as long as the request member keeps this message; a test that
    // replaces the message invalidates it.
    Uds_message* get_request() override { return request.get(); }
    Meta_info& get_request_meta_info() override { return request->meta_info; }
    const std::string& get_name() const override { return name; }
    access_permission::Security_access_control_data& get_security_access_control_data() override { return data; }
    access_permission::Access_permission& get_access_permission() override { return permission; }
    void set_has_sub_function(bool) override {}
    void set_service_handler(service_handler::interfaces::Service_handler_if*) override {}
    std::uint64_t get_request_generation() override { return 0; }
    // Accepts whatever generation it is given, so a handler is never turned away as late for its
    // request.
    bool begin_service(service_handler::interfaces::Service_handler_if*, std::uint64_t) override { return true; }

    std::shared_ptr<Uds_message> request;
    std::string name;
    // Public so that a test can change the session or security level directly and trigger the
    // observers registered with it.
    access_permission::Access_permission permission;
    access_permission::Security_access_control_data data;
    std::vector<Uds_response_code_type> negative;
    std::vector<std::vector<std::uint8_t>> positive;
    int stopped = 0;
    // Runs on the handler's thread as it answers, before the answer is
    // recorded: a test holds the request there.
    std::function<void()> on_answer;
};

} // namespace oz::dm::dcm::testing
