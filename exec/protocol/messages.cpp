/*
 * Turns message structures into the protocol's text and back. serialize() writes the id on the
 * first line and then one line for each field, in an order that the deserialize() of the same type
 * has to follow. On the way back a Reader walks the text once: the id is checked first and a wrong
 * one throws, then the fields are taken in turn. A missing or unreadable field mostly turns into
 * an empty string or 0 instead of an error, so receivers must expect such values.
 */
#include "ara/exec/messages.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "ara/exec/exec_error.h"

namespace ara::exec {
namespace {

// A fixed ASCII set, so the locale has no say in where a token ends.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Walks a message text the way the receiver reads it: identifier fields and
// numbers as white-space-delimited tokens, free text as whole lines. Once a
// field cannot be read, it and every later field read as empty or 0.
class Reader {
public:
    // Keeps a view, not a copy: the text must outlive the Reader and whatever raw_token()
    // returned.
    explicit Reader(std::string_view text) : m_text(text) {}

    // The id; 0 when the text does not begin with a number that fits 32 bits.
    std::uint32_t id()
    {
        const auto token = next_token();
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        // The whole token has to be used up, so "12x" is no id, and neither is "-1" or 4294967296,
        // one above the 32-bit range. A bad id does not set m_failed; the caller judges the 0.
        if (token.empty() || error != std::errc() || end != token.data() + token.size()) {
            return 0;
        }
        return value;
    }

    // Right after id() this still counts the blank that ended the id, because next_token() stops
    // in front of it.
    std::size_t remaining() const { return m_text.size() - m_pos; }

    std::string token()
    {
        if (m_failed) {
            return {};
        }
        const auto token = next_token();
        if (token.empty()) {
            m_failed = true;
        }
        return std::string(token);
    }

    // Digits of a number field, sign included; nullopt when the field holds
    // no number, which fails the rest of the message.
    template <typename T>
    std::optional<T> number()
    {
        if (m_failed) {
            return std::nullopt;
        }
        const auto token = next_token();
        T value{};
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        // T sets the range: "-1" is read as std::int32_t but fails as std::uint32_t, and "7x"
        // fails for both.
        if (token.empty() || error != std::errc() || end != token.data() + token.size()) {
            m_failed = true;
            return std::nullopt;
        }
        return value;
    }

    // The raw token of the next field, for callers that judge it themselves.
    std::string_view raw_token() { return m_failed ? std::string_view() : next_token(); }

    // Needed between id() and the first line(): id() stops before its line feed, and line() would
    // otherwise return the empty remainder of the id's line.
    void skip_rest_of_line()
    {
        const auto end = m_text.find('\n', m_pos);
        m_pos = end == std::string_view::npos ? m_text.size() : end + 1;
    }

    std::string line()
    {
        // An empty line is a valid empty value; only the end of the text counts as a missing
        // field.
        if (m_failed || m_pos >= m_text.size()) {
            m_failed = true;
            return {};
        }
        const auto end = m_text.find('\n', m_pos);
        const auto stop = end == std::string_view::npos ? m_text.size() : end;
        std::string result(m_text.substr(m_pos, stop - m_pos));
        m_pos = end == std::string_view::npos ? m_text.size() : end + 1;
        return result;
    }

private:
    std::string_view next_token()
    {
        while (m_pos < m_text.size() && is_blank(m_text[m_pos])) {
            ++m_pos;
        }
        const auto start = m_pos;
        while (m_pos < m_text.size() && !is_blank(m_text[m_pos])) {
            ++m_pos;
        }
        return m_text.substr(start, m_pos - start);
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    // Not cleared once set: fields have no names, only positions, so nothing after an unreadable
    // one is taken as a value.
    bool m_failed = false;
};

// A text without a readable id arrives here as 0 and is reported with that number.
void expect_id(Reader& reader, std::uint32_t expected, const char* what)
{
    const auto id = reader.id();
    if (id != expected) {
        throw Execution_manager_internal_error(std::string("deserialize(") + what +
                                               "): invalid message id: " + std::to_string(id));
    }
}

// For the text "5\n\n", an empty name, id() leaves 2 characters and the check throws; "5\nA\n"
// leaves 3 and passes. It must run directly after the id is read, before a token moves the
// position.
void expect_function_group(const Reader& reader)
{
    // The line feed after the id, one character of the name and its line feed.
    if (reader.remaining() < 3) {
        throw Execution_manager_internal_error("deserialize(Message_get_state_request): function_group is empty");
    }
}

// An unreadable phase becomes the value numbered 0; other numbers are taken over as they are.
Function_group_state_transition phase_of(const std::optional<std::int32_t>& value)
{
    return static_cast<Function_group_state_transition>(value.value_or(0));
}

// lines(5, "a", "b") gives "5\na\nb\n". Pass numbers as decimal text: adding an integer to a
// std::string appends the one character with that code.
template <typename... Fields>
std::string lines(std::uint32_t id, const Fields&... fields)
{
    std::string text = serialize_only_id(id);
    ((text += fields, text += '\n'), ...);
    return text;
}

std::string decimal(Function_group_state_transition phase) { return std::to_string(static_cast<std::int32_t>(phase)); }

} // namespace

// The line feed closes the id line, so for a message without fields this is already the whole
// text.
std::string serialize_only_id(std::uint32_t id) { return std::to_string(id) + '\n'; }

// Only looks: the temporary Reader is dropped, and a later deserialize() begins again at the first
// character.
std::uint32_t peek_message_id(const std::string& text) { return Reader(text).id(); }

std::string serialize(const General_error_response& m) { return lines(message_id::general_error, m.error_text); }
std::string serialize(const Message_get_state_request& m)
{
    return lines(message_id::get_state_request, m.function_group);
}
// Both fields are read back as tokens, so neither may be empty or contain white space: with an
// empty group and the state On, the reader would take On for the group and find no state.
std::string serialize(const Message_set_state_request& m)
{
    return lines(message_id::set_state_request, m.function_group, m.state);
}
std::string serialize(const Message_get_phase_request& m)
{
    return lines(message_id::get_phase_request, m.function_group);
}
std::string serialize(const Message_get_state_response& m) { return lines(message_id::get_state_response, m.state); }
std::string serialize(const Message_get_phase_response& m)
{
    return lines(message_id::get_phase_response, m.state, decimal(m.phase));
}
std::string serialize(const Message_restart_process_request& m)
{
    return lines(message_id::restart_process_request, m.process_id);
}
std::string serialize(const Message_stop_process_request& m)
{
    return lines(message_id::stop_process_request, m.process_id);
}
std::string serialize(const Message_process_state_notification& m)
{
    return lines(message_id::process_state_notification, m.instance_id, std::to_string(m.state), std::to_string(m.pid),
                 std::to_string(m.warning_bits));
}
std::string serialize(const Message_application_hello& m)
{
    return lines(message_id::application_hello, m.instance_id);
}
std::string serialize(const Message_application_report_state& m)
{
    return lines(message_id::application_report_state, std::to_string(static_cast<unsigned>(m.state)));
}
// Read back by whole lines, so instance_id and error_message may hold spaces. A line feed in
// instance_id would shift the status, and one in error_message would end the text there.
std::string serialize(const Message_application_report_exit& m)
{
    return lines(message_id::application_report_exit, m.instance_id, std::to_string(m.status), m.error_message);
}
std::string serialize(const Message_function_group_state_notification& m)
{
    return lines(message_id::function_group_state_notification, m.function_group, m.state, decimal(m.phase));
}

void deserialize(const std::string& text, General_error_response& m)
{
    Reader reader(text);
    expect_id(reader, message_id::general_error, "General_error_response");
    reader.skip_rest_of_line();
    // Takes the text up to the next line feed, spaces included, or up to the end if there is none.
    // With nothing after the id the result is empty.
    m.error_text = reader.line();
}

void deserialize(const std::string& text, Message_get_state_request& m)
{
    Reader reader(text);
    expect_id(reader, message_id::get_state_request, "Message_get_state_request");
    expect_function_group(reader);
    m.function_group = reader.token();
}

void deserialize(const std::string& text, Message_set_state_request& m)
{
    Reader reader(text);
    expect_id(reader, message_id::set_state_request, "Message_set_state_request");
    // A text with a single field gives that field as the group and an empty state, without an
    // error.
    auto group = reader.token();
    auto state = reader.token();
    m.function_group = std::move(group);
    m.state = std::move(state);
}

void deserialize(const std::string& text, Message_get_phase_request& m)
{
    Reader reader(text);
    expect_id(reader, message_id::get_phase_request, "Message_get_state_request");
    expect_function_group(reader);
    m.function_group = reader.token();
}

void deserialize(const std::string& text, Message_get_state_response& m)
{
    Reader reader(text);
    expect_id(reader, message_id::get_state_response, "Message_get_state_response");
    m.state = reader.token();
}

void deserialize(const std::string& text, Message_get_phase_response& m)
{
    Reader reader(text);
    expect_id(reader, message_id::get_phase_response, "Message_get_state_response");
    auto state = reader.token();
    const auto phase = reader.number<std::int32_t>();
    m.state = std::move(state);
    m.phase = phase_of(phase);
}

void deserialize(const std::string& text, Message_restart_process_request& m)
{
    Reader reader(text);
    expect_id(reader, message_id::restart_process_request, "Message_restart_process_request");
    m.process_id = reader.token();
}

void deserialize(const std::string& text, Message_stop_process_request& m)
{
    Reader reader(text);
    expect_id(reader, message_id::stop_process_request, "Message_restart_process_request");
    m.process_id = reader.token();
}

void deserialize(const std::string& text, Message_process_state_notification& m)
{
    Reader reader(text);
    expect_id(reader, message_id::process_state_notification, "Message_process_state_notification");
    auto instance = reader.token();
    // A bad number also blanks the ones after it: with the fields app, 3, x, 5 the result is state
    // 3, pid 0 and warning_bits 0, although the 5 could be read.
    const auto state = reader.number<std::int32_t>();
    const auto pid = reader.number<std::int32_t>();
    const auto bits = reader.number<std::uint32_t>();
    m.instance_id = std::move(instance);
    m.state = state.value_or(0);
    m.pid = pid.value_or(0);
    m.warning_bits = bits.value_or(0);
}

void deserialize(const std::string& text, Message_application_hello& m)
{
    Reader reader(text);
    expect_id(reader, message_id::application_hello, "Message_application_hello");
    m.instance_id = reader.token();
}

void deserialize(const std::string& text, Message_application_report_state& m)
{
    Reader reader(text);
    expect_id(reader, message_id::application_report_state, "Message_application_report_state");
    const auto token = reader.raw_token();
    // A number too large for any state is as invalid as 2, not a missing field.
    const bool all_digits = !token.empty() && token.find_first_not_of("0123456789") == std::string_view::npos;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // On overflow from_chars leaves value at 0, so the error has to be tested as well, and the
    // message then quotes the token instead of the value.
    if (all_digits && (error != std::errc() || value > 1)) {
        throw Execution_manager_internal_error(
            "deserialize(Message_application_report_state): invalid value for enum ApplicationState: " +
            (error == std::errc() ? std::to_string(value) : std::string(token)));
    }
    // "1" gives kTerminating and "0" gives kRunning. A missing token, or one with other characters
    // such as "-1" or "abc", does not throw and counts as kRunning.
    m.state = all_digits && value == 1 ? ApplicationState::kTerminating : ApplicationState::kRunning;
}

void deserialize(const std::string& text, Message_application_report_exit& m)
{
    Reader reader(text);
    expect_id(reader, message_id::application_report_exit, "Message_application_report_exit");
    reader.skip_rest_of_line();
    auto instance = reader.line();
    const auto status_line = reader.line();
    auto error_message = reader.line();
    // std::stoul throws std::invalid_argument for a status line that is missing or has no number,
    // and std::out_of_range for one too large, so callers must be ready for these types too. The
    // conversion stands before the assignments, so m is unchanged when it throws.
    const auto status = static_cast<std::uint32_t>(std::stoul(status_line, nullptr, 10));
    m.instance_id = std::move(instance);
    m.status = status;
    m.error_message = std::move(error_message);
}

void deserialize(const std::string& text, Message_function_group_state_notification& m)
{
    Reader reader(text);
    expect_id(reader, message_id::function_group_state_notification, "Message_function_group_state_notification");
    auto group = reader.token();
    auto state = reader.token();
    // The phase is the last field, so an unreadable one costs neither the group nor the state.
    const auto phase = reader.number<std::int32_t>();
    m.function_group = std::move(group);
    m.state = std::move(state);
    m.phase = phase_of(phase);
}

} // namespace ara::exec
