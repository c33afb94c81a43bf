#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oz::dm::dem {

enum class Wrapper_kind : std::uint8_t {
    clear_condition,
    enable_condition,
    operation_cycle,
    indicator,
    diagnostic_event,
    dtc_information,
    diagnostic_event_memory,
    diagnostic_server,
};

// The log lines of one skeleton wrapper. Each service family words its lines
// its own way, which the readers of these logs (and their filters) rely on.
struct Wrapper_log_texts {
    // Empty: the operation logs no such line.
    std::string offer_begin;
    std::string offer_done;
    std::string stop_begin;
    std::string stop_done;
    std::string get_handler_begin;
    std::string get_handler_done;
    std::string set_handler_begin;

    // The error line of `operation`; `what` is null for an exception that
    // carries no text.
    std::string error(std::string_view operation, const char* what) const;

    std::string error_prefix;
    bool with_id = true;
    std::uint32_t id = 0;
    // Operations whose line with a text has no blank before "Caught".
    std::vector<std::string_view> glued;
    // An operation whose line with a text says "Caught a".
    std::string_view article_a;
    // An operation whose line without a text has a blank after "id:".
    std::string_view blank_after_id;
};

Wrapper_log_texts wrapper_log_texts(Wrapper_kind kind, std::uint32_t id);

} // namespace oz::dm::dem
