// Any received text either decodes or fails with the codec's own
// exceptions. What decodes encodes to a text that settles after a few
// rounds of decoding and encoding (an empty identifier field cannot travel,
// so the fields after it shift once per round until none is empty).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ara/exec/exec_error.h"
#include "ara/exec/messages.h"

namespace {

template <typename Message>
void check(const std::string& text)
{
    Message message;
    try {
        ara::exec::deserialize(text, message);
    } catch (const ara::exec::Execution_manager_internal_error&) {
        return;
    } catch (const std::invalid_argument&) {
        return;
    } catch (const std::out_of_range&) {
        return;
    }
    auto encoded = ara::exec::serialize(message);
    for (int round = 0; round < 8; ++round) {
        Message again;
        try {
            ara::exec::deserialize(encoded, again);
        } catch (const ara::exec::Execution_manager_internal_error&) {
            return; // an empty function group
        } catch (const std::invalid_argument&) {
            return; // an empty status line
        }
        auto next = ara::exec::serialize(again);
        if (next == encoded) {
            return;
        }
        encoded = std::move(next);
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)ara::exec::peek_message_id(text);
    using namespace ara::exec;
    check<General_error_response>(text);
    check<Message_get_state_request>(text);
    check<Message_set_state_request>(text);
    check<Message_get_phase_request>(text);
    check<Message_get_state_response>(text);
    check<Message_get_phase_response>(text);
    check<Message_restart_process_request>(text);
    check<Message_stop_process_request>(text);
    check<Message_process_state_notification>(text);
    check<Message_application_hello>(text);
    check<Message_application_report_state>(text);
    check<Message_application_report_exit>(text);
    check<Message_function_group_state_notification>(text);
    return 0;
}
