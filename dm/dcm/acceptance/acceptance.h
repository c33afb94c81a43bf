#pragma once

// The acceptance machinery of one handler (one service identifier): its
// formulas over application data and its application validations, and the
// fixed order in which a request is checked against the current service
// table. Every result is a response code: 0 accepted, else the first code
// that applies.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "dcm/acceptance/condition_checks.h"
#include "dcm/acceptance/service_validation.h"
#include "dcm/app_interface/app_interface_factory.h"
#include "dcm/service_config.h"

namespace oz::dm::dcm::acceptance {

class Acceptance {
public:
    // Reads the "dcm" section for `sid`; configuration errors leave as
    // exceptions. Without factories it builds the real application ones.
    Acceptance(const nlohmann::json& dcm, std::uint8_t sid);
    Acceptance(const nlohmann::json& dcm, std::uint8_t sid,
               std::unique_ptr<app_interface::App_interface_factory> condition_factory,
               std::unique_ptr<app_interface::App_interface_factory> validation_factory);
    // Both kinds of application interface from `factory` (the DCM's), which
    // outlives this acceptance.
    Acceptance(const nlohmann::json& dcm, std::uint8_t sid, app_interface::App_interface_factory& factory);
    virtual ~Acceptance();

    void set_config(const nlohmann::json& dcm, std::uint8_t sid);
    virtual void shutdown();
    // 0x10 for an unknown formula id.
    virtual Uds_response_code_type check_formula(std::uint32_t id, conversation::Conversation& conversation,
                                                 const app_interface::Context& context);
    virtual Uds_response_code_type validate_manufacturer(conversation::Conversation& conversation,
                                                         const app_interface::Context& context);
    virtual Uds_response_code_type validate_supplier(conversation::Conversation& conversation,
                                                     const app_interface::Context& context);
    virtual Uds_response_code_type validate_sub_service(conversation::Conversation& conversation,
                                                        const app_interface::Context& context);
    virtual void wait_for_confirmation(conversation::Conversation& conversation, const app_interface::Context& context,
                                       Uds_response_code_type nrc, bool suppressed);
    void set_confirmation_result(const std::string& conversation_name, bool transmitted);
    // At the end of every request: validations whose request ended without
    // a response of the handler (a cancel) are confirmed as cancelled.
    void confirm_unanswered(conversation::Conversation& conversation);

private:
    std::unique_ptr<app_interface::App_interface_factory> condition_factory;
    std::unique_ptr<app_interface::App_interface_factory> validation_factory;
    Condition_checks condition_checks;
    Service_validation service_validation;
};

class Service_access_check {
public:
    explicit Service_access_check(Acceptance& acceptance) : acceptance(&acceptance) {}
    void set_service_table(const services::Service_table* table) { service_table.store(table); }
    // Manufacturer validation, service (0x11, 0x7F, 0x33, formula),
    // supplier validation, then for a service with sub-functions the length
    // (0x13), the sub-function (0x12, 0x7E, 0x33, formula) and the
    // sub-service validation: the first non-zero code wins.
    Uds_response_code_type check(conversation::Conversation& conversation, const app_interface::Context& context);
    Uds_response_code_type check_service(std::uint8_t sid, std::uint8_t session, std::uint8_t level,
                                         conversation::Conversation& conversation,
                                         const app_interface::Context& context);
    Uds_response_code_type check_sub_function(std::uint8_t sid, std::uint8_t sub_function, std::uint8_t session,
                                              std::uint8_t level, conversation::Conversation& conversation,
                                              const app_interface::Context& context);

private:
    std::atomic<const services::Service_table*> service_table{nullptr};
    Acceptance* acceptance;
};

} // namespace oz::dm::dcm::acceptance
