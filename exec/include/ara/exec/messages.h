#pragma once

// The text messages exchanged with the execution manager and their codec.
// A message is the decimal id on its own line followed by one line per
// field; on the stream each message is followed by one NUL (see
// transport.h). Both ends compile this one codec, so they encode, decode
// and fail alike.

#include <cstdint>
#include <string>

namespace ara::exec {

enum class ApplicationState : std::uint8_t {
    kRunning = 0,
    kTerminating = 1,
};

enum class Function_group_state_transition : std::int32_t {
    in_progress = 0,
    complete = 1,
};

namespace message_id {
inline constexpr std::uint32_t general_error = 0;
inline constexpr std::uint32_t acknowledge = 100;
inline constexpr std::uint32_t get_state_request = 1000;
inline constexpr std::uint32_t set_state_request = 1001;
inline constexpr std::uint32_t get_phase_request = 1002;
inline constexpr std::uint32_t get_state_response = 1100;
inline constexpr std::uint32_t get_phase_response = 1102;
inline constexpr std::uint32_t restart_process_request = 2000;
inline constexpr std::uint32_t stop_process_request = 2001;
inline constexpr std::uint32_t reset_platform_request = 2002;
inline constexpr std::uint32_t process_events_all = 3000;
inline constexpr std::uint32_t process_events_cancel = 3001;
inline constexpr std::uint32_t process_state_notification = 3002;
inline constexpr std::uint32_t process_events_one = 3003;
inline constexpr std::uint32_t application_hello = 4000;
inline constexpr std::uint32_t application_report_state = 4001;
inline constexpr std::uint32_t application_report_exit = 4002;
inline constexpr std::uint32_t function_group_events_one = 5000;
inline constexpr std::uint32_t function_group_events_cancel = 5001;
inline constexpr std::uint32_t function_group_state_notification = 5002;
} // namespace message_id

struct General_error_response {
    std::string error_text;
};

struct Message_get_state_request {
    std::string function_group;
};

struct Message_set_state_request {
    std::string function_group;
    std::string state;
};

struct Message_get_phase_request {
    std::string function_group;
};

struct Message_get_state_response {
    std::string state;
};

struct Message_get_phase_response {
    std::string state;
    Function_group_state_transition phase = Function_group_state_transition::in_progress;
};

struct Message_restart_process_request {
    std::string process_id;
};

struct Message_stop_process_request {
    std::string process_id;
};

struct Message_process_state_notification {
    std::string instance_id;
    std::int32_t state = 0;
    std::int32_t pid = 0;
    std::uint32_t warning_bits = 0;
};

struct Message_application_hello {
    std::string instance_id;
};

struct Message_application_report_state {
    ApplicationState state = ApplicationState::kRunning;
};

struct Message_application_report_exit {
    std::string instance_id;
    std::uint32_t status = 0;
    std::string error_message;
};

struct Message_function_group_state_notification {
    std::string function_group;
    std::string state;
    Function_group_state_transition phase = Function_group_state_transition::in_progress;
};

std::string serialize(const General_error_response& message);
std::string serialize(const Message_get_state_request& message);
std::string serialize(const Message_set_state_request& message);
std::string serialize(const Message_get_phase_request& message);
std::string serialize(const Message_get_state_response& message);
std::string serialize(const Message_get_phase_response& message);
std::string serialize(const Message_restart_process_request& message);
std::string serialize(const Message_stop_process_request& message);
std::string serialize(const Message_process_state_notification& message);
std::string serialize(const Message_application_hello& message);
std::string serialize(const Message_application_report_state& message);
std::string serialize(const Message_application_report_exit& message);
std::string serialize(const Message_function_group_state_notification& message);

// Each fills `message` from `text` or throws Execution_manager_internal_error
// (wrong id, empty function group, bad application state); the status of
// 4002 throws std::invalid_argument or std::out_of_range like std::stoul.
// Fields missing at the end, and every field after one that holds no
// number, decode as empty or 0. Nothing is stored when it throws.
void deserialize(const std::string& text, General_error_response& message);
void deserialize(const std::string& text, Message_get_state_request& message);
void deserialize(const std::string& text, Message_set_state_request& message);
void deserialize(const std::string& text, Message_get_phase_request& message);
void deserialize(const std::string& text, Message_get_state_response& message);
void deserialize(const std::string& text, Message_get_phase_response& message);
void deserialize(const std::string& text, Message_restart_process_request& message);
void deserialize(const std::string& text, Message_stop_process_request& message);
void deserialize(const std::string& text, Message_process_state_notification& message);
void deserialize(const std::string& text, Message_application_hello& message);
void deserialize(const std::string& text, Message_application_report_state& message);
void deserialize(const std::string& text, Message_application_report_exit& message);
void deserialize(const std::string& text, Message_function_group_state_notification& message);

// The leading decimal id (leading white space skipped); 0 when the text does
// not begin with a number that fits 32 bits, so such a text reads as an
// error message.
std::uint32_t peek_message_id(const std::string& text);

// The id line alone: the decimal id and a line feed.
std::string serialize_only_id(std::uint32_t id);

} // namespace ara::exec
