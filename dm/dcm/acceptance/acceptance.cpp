#include "dcm/acceptance/acceptance.h"

#include "dcm/access_permission/access_permission.h"
#include "dcm/conversation/conversation.h"

namespace oz::dm::dcm::acceptance {

namespace {

// Lends a factory that someone else owns. The checks create only
// validation and data-element interfaces, so only those are lent.
class Borrowed_factory final : public app_interface::App_interface_factory {
public:
    explicit Borrowed_factory(app_interface::App_interface_factory& factory) : factory(factory) {}
    std::unique_ptr<app_interface::Service_validation_interface>
    create_service_validation_interface(const std::string& id) override
    {
        return factory.create_service_validation_interface(id);
    }
    std::unique_ptr<app_interface::Data_element_interface> create_data_element_interface(const std::string& id) override
    {
        return factory.create_data_element_interface(id);
    }

private:
    app_interface::App_interface_factory& factory;
};

} // namespace

Acceptance::Acceptance(const nlohmann::json& dcm, std::uint8_t sid)
    : Acceptance(dcm, sid, std::make_unique<app_interface::App_interface_factory>(),
                 std::make_unique<app_interface::App_interface_factory>())
{}

Acceptance::Acceptance(const nlohmann::json& dcm, std::uint8_t sid,
                       std::unique_ptr<app_interface::App_interface_factory> conditions,
                       std::unique_ptr<app_interface::App_interface_factory> validations)
    : condition_factory(std::move(conditions)), validation_factory(std::move(validations)),
      condition_checks(*condition_factory), service_validation(*validation_factory)
{
    set_config(dcm, sid);
}

Acceptance::Acceptance(const nlohmann::json& dcm, std::uint8_t sid, app_interface::App_interface_factory& factory)
    : Acceptance(dcm, sid, std::make_unique<Borrowed_factory>(factory), std::make_unique<Borrowed_factory>(factory))
{}

Acceptance::~Acceptance() = default;

void Acceptance::set_config(const nlohmann::json& dcm, std::uint8_t sid)
{
    condition_checks.set_config(dcm);
    service_validation.set_config(dcm, sid);
    condition_checks.start_interfaces();
    service_validation.start_interfaces();
}

void Acceptance::shutdown()
{
    condition_checks.shutdown();
    service_validation.shutdown();
}

Uds_response_code_type Acceptance::check_formula(std::uint32_t id, conversation::Conversation& conversation,
                                                 const app_interface::Context& context)
{
    return condition_checks.evaluate_formula(id, conversation, context);
}

Uds_response_code_type Acceptance::validate_manufacturer(conversation::Conversation& conversation,
                                                         const app_interface::Context& context)
{
    return service_validation.validate_manufacturer(conversation, context);
}

Uds_response_code_type Acceptance::validate_supplier(conversation::Conversation& conversation,
                                                     const app_interface::Context& context)
{
    return service_validation.validate_supplier(conversation, context);
}

Uds_response_code_type Acceptance::validate_sub_service(conversation::Conversation& conversation,
                                                        const app_interface::Context& context)
{
    return service_validation.validate_sub_service(conversation, context);
}

void Acceptance::wait_for_confirmation(conversation::Conversation& conversation, const app_interface::Context& context,
                                       Uds_response_code_type nrc, bool suppressed)
{
    service_validation.wait_for_confirmation(conversation, context, nrc, suppressed);
}

void Acceptance::confirm_unanswered(conversation::Conversation& conversation)
{
    service_validation.confirm_unanswered(conversation);
}

void Acceptance::set_confirmation_result(const std::string& conversation_name, bool transmitted)
{
    service_validation.set_confirmation_result(conversation_name, transmitted);
}

Uds_response_code_type Service_access_check::check(conversation::Conversation& conversation,
                                                   const app_interface::Context& context)
{
    const auto& permission = conversation.get_access_permission();
    const std::uint8_t session = permission.get_session_id();
    const std::uint8_t level = permission.get_security_level();
    const Uds_message* request = conversation.get_request();
    const std::uint8_t sid = request != nullptr ? request->get_sid() : 0;

    if (auto code = acceptance->validate_manufacturer(conversation, context); code != 0) {
        return code;
    }
    if (auto code = check_service(sid, session, level, conversation, context); code != 0) {
        return code;
    }
    if (auto code = acceptance->validate_supplier(conversation, context); code != 0) {
        return code;
    }
    const services::Service_table* table = service_table.load();
    if (table == nullptr || !table->has_sub_services(sid)) {
        return 0;
    }
    if (request->get_payload().size() < 2) {
        return 0x13;
    }
    if (auto code = check_sub_function(sid, request->get_subfunction(), session, level, conversation, context);
        code != 0) {
        return code;
    }
    return acceptance->validate_sub_service(conversation, context);
}

Uds_response_code_type Service_access_check::check_service(std::uint8_t sid, std::uint8_t session, std::uint8_t level,
                                                           conversation::Conversation& conversation,
                                                           const app_interface::Context& context)
{
    const services::Service_table* table = service_table.load();
    if (table == nullptr || !table->has_service(sid)) {
        return 0x11;
    }
    const services::Service_config& service = table->get_service_config(sid);
    if (!service.is_session_allowed(session)) {
        return 0x7F;
    }
    if (!service.is_security_level_allowed(level)) {
        return 0x33;
    }
    std::uint32_t formula = 0;
    return service.get_formula(formula) ? acceptance->check_formula(formula, conversation, context) : 0;
}

Uds_response_code_type Service_access_check::check_sub_function(std::uint8_t sid, std::uint8_t sub_function,
                                                                std::uint8_t session, std::uint8_t level,
                                                                conversation::Conversation& conversation,
                                                                const app_interface::Context& context)
{
    const services::Service_table* table = service_table.load();
    if (table == nullptr || !table->has_service(sid)) {
        return 0;
    }
    const services::Service_config& service = table->get_service_config(sid);
    if (!service.has_sub_service(sub_function)) {
        return 0x12;
    }
    const services::Subservice_config& sub = service.get_sub_service(sub_function);
    if (!sub.is_session_allowed(session)) {
        return 0x7E;
    }
    if (!sub.is_security_level_allowed(level)) {
        return 0x33;
    }
    std::uint32_t formula = 0;
    return sub.get_formula(formula) ? acceptance->check_formula(formula, conversation, context) : 0;
}

} // namespace oz::dm::dcm::acceptance
