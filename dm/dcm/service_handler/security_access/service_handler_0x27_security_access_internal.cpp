#include "dcm/service_handler/security_access/service_handler_0x27_security_access_internal.h"

#include <string>

#include "dcm/access_permission/access_permission.h"
#include "dcm/access_permission/security_access_control_data.h"
#include <vector>

namespace oz::dm::dcm::service_handler {

namespace {

std::string decimal(unsigned value) { return std::to_string(value); }

} // namespace

Service_handler_0x27_security_access_internal::Service_handler_0x27_security_access_internal(
    std::unique_ptr<acceptance::Acceptance> acceptance, const Level_table& levels,
    std::unique_ptr<Security_access_num_of_invalid_attempts> attempts,
    std::unique_ptr<Security_access_interface_manager> interfaces)
    : Service_handler<Security_details>(std::move(acceptance)), levels(levels), interfaces(std::move(interfaces)),
      attempts(std::move(attempts))
{
    this->attempts->init();
    this->attempts->set_boot_delay_time();
    this->interfaces->create_interfaces(levels);
}

// The counters go first, then the application interfaces, then the base.
Service_handler_0x27_security_access_internal::~Service_handler_0x27_security_access_internal()
{
    attempts.reset();
    interfaces.reset();
}

void Service_handler_0x27_security_access_internal::execute(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Execute Service: Service_handler_0x27_security_access_internal");
    auto& context = get_service_context(conversation);
    if (const auto code = access_check.check(conversation, context); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal: Validation failed with NRC " + decimal(code));
        send_negative_response(conversation, code);
        return;
    }
    verify(*conversation.get_request());
    if (const auto code = run(conversation); code != 0) {
        OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal: Run failed with NRC " + decimal(code));
        send_negative_response(conversation, code);
    }
}

Uds_response_code_type Service_handler_0x27_security_access_internal::verify(const Uds_message&)
{
    OZ_DM_LOG_INFO("Verify Service: Service_handler_0x27_security_access_internal");
    return 0;
}

Uds_response_code_type Service_handler_0x27_security_access_internal::run(conversation::Conversation& conversation)
{
    OZ_DM_LOG_INFO("Run Service: Service_handler_0x27_security_access_internal");
    if (conversation.get_request()->get_subfunction() % 2 == 1) {
        OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal: RequestSeed received");
        return handle_request_seed(conversation);
    }
    OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal: SendKey received");
    return handle_send_key(conversation);
}

const services::Security_level_config*
Service_handler_0x27_security_access_internal::check_security_level(std::uint8_t level) const
{
    const auto entry = levels.find(level);
    return entry != levels.end() ? &entry->second : nullptr;
}

void Service_handler_0x27_security_access_internal::send_positive(conversation::Conversation& conversation,
                                                                   const std::vector<std::uint8_t>& response)
{
    const bool suppressed = conversation.send_positive_response(response);
    acceptance->wait_for_confirmation(conversation, get_service_context(conversation), 0, suppressed);
}

bool Service_handler_0x27_security_access_internal::is_delay_running(std::uint8_t level, bool log_none)
{
    std::lock_guard lock(attempts_mutex);
    switch (attempts->get_delay_state(level)) {
    case Delay_state::running:
        OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::handle_request_seed: for level " +
                       decimal(level) + " required delay time not expired.");
        return true;
    case Delay_state::elapsed:
        OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::handle_request_seed: for level " +
                       decimal(level) + " required delay time expired.");
        attempts->reset_counter(level);
        return false;
    case Delay_state::none:
        if (log_none) {
            OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::handle_request_seed: no delay.");
        }
        return false;
    }
    return false;
}

Uds_response_code_type Service_handler_0x27_security_access_internal::handle_request_seed(
    conversation::Conversation& conversation)
{
    const Uds_message& request = *conversation.get_request();
    const std::uint8_t sub_function = request.get_subfunction();
    const auto response_sid = static_cast<std::uint8_t>(request.get_sid() + 0x40);
    const auto level = static_cast<std::uint8_t>((sub_function + 1) / 2);
    auto& seed_state = conversation.get_security_access_control_data();

    if (level == conversation.get_access_permission().get_security_level()) {
        // Already unlocked: a seed of zeros tells the tester so.
        const auto* config = check_security_level(level);
        std::vector<std::uint8_t> response{response_sid, sub_function};
        response.resize(2 + (config != nullptr ? config->seed_size : 0), 0);
        send_positive(conversation, response);
        seed_state.reset();
        return 0;
    }
    if (is_delay_running(level, true)) {
        return 0x37;
    }
    const auto* config = check_security_level(level);
    if (config == nullptr) {
        return 0x12;
    }
    if (request.get_payload().size() != 2 + std::size_t{config->access_data_record_size}) {
        return 0x13;
    }
    const auto interface = interfaces->get_interface(level);
    if (interface == nullptr) {
        OZ_DM_LOG_WARN("Service_handler_0x27_security_access_internal::handle_request_seed: Service not available");
        return 0x10;
    }
    auto& context = get_service_context(conversation);
    context.set_details({level, true});
    const auto& payload = request.get_payload();
    const std::vector<std::uint8_t> record(payload.begin() + 2, payload.end());
    OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::handle_request_seed: GetSeed");
    std::vector<std::uint8_t> seed;
    if (const auto code = interface->get_seed(record, conversation.get_request_meta_info(), seed, context);
        code != 0) {
        return code;
    }
    if (context.is_cancel_requested()) {
        return 0;
    }
    // The application answered after the delay was looked at: another
    // tester's invalid key may have locked the level meanwhile, and a seed
    // handed out now could still be answered during the lockout.
    if (is_delay_running(level, false)) {
        return 0x37;
    }
    seed_state.set_seed_sub_function(sub_function);
    seed_state.set_seed_level(level);
    std::vector<std::uint8_t> response{response_sid, sub_function};
    response.insert(response.end(), seed.begin(), seed.end());
    send_positive(conversation, response);
    OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::handle_request_seed::FINISHED\n");
    return 0;
}

Uds_response_code_type Service_handler_0x27_security_access_internal::handle_send_key(
    conversation::Conversation& conversation)
{
    const Uds_message& request = *conversation.get_request();
    const std::uint8_t sub_function = request.get_subfunction();
    auto& seed_state = conversation.get_security_access_control_data();
    const std::uint8_t level = seed_state.get_seed_level();

    const auto* config = check_security_level(level);
    if (config == nullptr) {
        return 0x12;
    }
    if (sub_function - 1 != seed_state.get_seed_sub_function()) {
        OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::handle_send_key: wrong sequence of send key");
        std::lock_guard lock(attempts_mutex);
        attempts->increment(level);
        return 0x24;
    }
    if (request.get_payload().size() != 2 + std::size_t{config->key_size}) {
        OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::handle_send_key: wrong key length");
        std::lock_guard lock(attempts_mutex);
        attempts->increment(level);
        return 0x13;
    }
    const auto& payload = request.get_payload();
    const std::vector<std::uint8_t> key(payload.begin() + 2, payload.end());
    const auto interface = interfaces->get_interface(level);
    if (interface == nullptr) {
        OZ_DM_LOG_WARN("Service_handler_0x27_security_access_internal::handle_send_key: Service not available");
        return 0x10;
    }
    auto& context = get_service_context(conversation);
    context.set_details({level, true});
    OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::handle_send_key: call interface->CompareKey");
    std::uint8_t result = 0;
    const auto compare_code = interface->compare_key(key, conversation.get_request_meta_info(), result, context);
    // A cancelled call judged nothing (or its judgement is no longer
    // awaited): it is not counted, but it spends the seed, so that cancels
    // cannot buy guesses at one seed either.
    if (context.is_cancel_requested()) {
        seed_state.reset();
        return compare_code;
    }
    if (compare_code != 0 || result != 0) {
        // Any outcome but "valid" is an invalid key: it counts, and the seed
        // it answered is spent. An application that reports a wrong key as
        // an error gets its own code back, but must not buy the tester
        // unlimited guesses at one seed.
        OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::handle_send_key::key invalid");
        Uds_response_code_type code = compare_code != 0 ? compare_code : Uds_response_code_type{0x35};
        {
            std::lock_guard lock(attempts_mutex);
            attempts->increment(level);
            if (attempts->is_attempt_limit_reached(level)) {
                OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::handle_send_key: counter reached "
                               "maximum number of invalid attempts for level " +
                               decimal(level));
                attempts->set_delay_time(config->security_delay_time, level);
                code = 0x36;
            }
        }
        seed_state.reset();
        return code;
    }
    conversation.get_access_permission().set_security_level(level);
    seed_state.reset();
    send_positive(conversation, {static_cast<std::uint8_t>(request.get_sid() + 0x40), sub_function});
    OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::handle_send_key: success");
    std::lock_guard lock(attempts_mutex);
    attempts->reset_counter(level);
    return 0;
}

context::Cancel_future Service_handler_0x27_security_access_internal::cancel(conversation::Conversation& conversation)
{
    auto future = Service_handler<Security_details>::cancel(conversation);
    std::pair<bool, Security_details> details{false, {}};
    if (has_service_context(conversation)) {
        details = get_service_context(conversation).get_details();
    }
    if (details.first && details.second.valid) {
        if (const auto interface = interfaces->get_interface(details.second.level); interface != nullptr) {
            interface->cancel(conversation.get_request_meta_info());
        }
        OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::cancel: done");
    } else {
        OZ_DM_LOG_WARN("Service_handler_0x27_security_access_internal::cancel: no context details set");
    }
    return future;
}

void Service_handler_0x27_security_access_internal::retention()
{
    OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::retention");
    std::lock_guard lock(attempts_mutex);
    attempts->reset_all_elapsed_delay_timers();
}

void Service_handler_0x27_security_access_internal::shutdown()
{
    OZ_DM_LOG_INFO("Service_handler_0x27_security_access_internal::shutdown");
    acceptance->shutdown();
    {
        std::lock_guard lock(attempts_mutex);
        attempts->reset_all_elapsed_delay_timers();
    }
    interfaces->stop_interfaces(levels);
}

} // namespace oz::dm::dcm::service_handler
