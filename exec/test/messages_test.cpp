/*
 * Pins the text form of the messages: a decimal id on the first line, then the fields on lines of
 * their own. A table pairs hand-written texts with code that encodes the same values, and one test
 * runs it in both directions. The other tests decode unusual or damaged input and fix what raises
 * an exception, what is read as empty or zero, and what a refused message leaves in its target.
 */
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/exec/exec_error.h"
#include "ara/exec/messages.h"

namespace ara::exec {
namespace {

// One row of the table. encode builds its message from literal values, so it checks the encoder
// alone; an empty reencode means the row is checked in that direction only.
struct Golden_case {
    const char* name;
    std::string text;
    std::function<std::string()> encode;
    // Decodes the golden text and encodes what it read.
    std::function<std::string(const std::string&)> reencode;
};

// A field that deserialize skipped would keep its default value and change the text encoded again,
// so the message types need no comparison operator.
template <typename Message>
std::function<std::string(const std::string&)> through()
{
    return [](const std::string& text) {
        Message message;
        deserialize(text, message);
        return serialize(message);
    };
}

// Field values all differ, so a swapped pair shows in the text.
std::vector<Golden_case> golden_cases()
{
    using P = Function_group_state_transition;
    return {
        {"error", "0\nUnknown Function Group\n",
         [] { return serialize(General_error_response{"Unknown Function Group"}); }, through<General_error_response>()},
        {"get_state", "1000\nMachineState\n", [] { return serialize(Message_get_state_request{"MachineState"}); },
         through<Message_get_state_request>()},
        {"set_state", "1001\nMachineState\nRestart\n",
         [] {
             return serialize(Message_set_state_request{"MachineState", "Restart"});
         },
         through<Message_set_state_request>()},
        {"get_phase", "1002\nFgA\n", [] { return serialize(Message_get_phase_request{"FgA"}); },
         through<Message_get_phase_request>()},
        {"state_response", "1100\nRunning\n", [] { return serialize(Message_get_state_response{"Running"}); },
         through<Message_get_state_response>()},
        {"phase_response", "1102\nOn\n1\n",
         [] {
             return serialize(Message_get_phase_response{"On", P::complete});
         },
         through<Message_get_phase_response>()},
        {"restart", "2000\napp_a\n", [] { return serialize(Message_restart_process_request{"app_a"}); },
         through<Message_restart_process_request>()},
        {"stop", "2001\napp_b\n", [] { return serialize(Message_stop_process_request{"app_b"}); },
         through<Message_stop_process_request>()},
        {"process_state", "3002\napp_c\n3\n-42\n4294967295\n",
         [] {
             // A negative number next to the largest 32-bit unsigned one shows a field that is
             // read with the wrong sign or width.
             return serialize(Message_process_state_notification{"app_c", 3, -42, 4294967295u});
         },
         through<Message_process_state_notification>()},
        {"hello", "4000\napp_d\n", [] { return serialize(Message_application_hello{"app_d"}); },
         through<Message_application_hello>()},
        {"report_state", "4001\n1\n",
         [] { return serialize(Message_application_report_state{ApplicationState::kTerminating}); },
         through<Message_application_report_state>()},
        {"report_exit", "4002\napp e\n7\nout of memory, again\n",
         [] {
             // The blank in this instance id must survive, whereas the id of a hello message ends
             // at its first blank.
             return serialize(Message_application_report_exit{"app e", 7, "out of memory, again"});
         },
         through<Message_application_report_exit>()},
        {"fg_state", "5002\nFgB\nOff\n0\n",
         [] {
             return serialize(Message_function_group_state_notification{"FgB", "Off", P::in_progress});
         },
         through<Message_function_group_state_notification>()},
        {"ack", "100\n", [] { return serialize_only_id(100); }, nullptr},
    };
}

TEST(Exec_messages, golden_texts_both_ways)
{
    for (const auto& c : golden_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encode(), c.text);
        // The ack row holds an empty function, and calling it would throw std::bad_function_call.
        if (c.reencode) {
            EXPECT_EQ(c.reencode(c.text), c.text);
        }
    }
    EXPECT_EQ(serialize(Message_get_state_request{"MachineState"}).size() + 1, 19u);
}

TEST(Exec_messages, peek_message_id)
{
    // A text without a usable id gives 0, which is also the id of the error response. 4294967295
    // is the largest id that fits.
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"", 0},      {"abc\n", 0}, {"  \n 1001\nx\n", 1001}, {"4294967295\n", 4294967295u}, {"4294967296\n", 0},
        {"100", 100},
    };
    for (const auto& [text, id] : cases) {
        EXPECT_EQ(peek_message_id(text), id) << text;
    }
}

// An exception of another type than Exception passes through and fails the test, so the template
// argument is part of the check.
template <typename Message, typename Exception = Execution_manager_internal_error>
std::string failure_of(const std::string& text)
{
    Message message;
    try {
        deserialize(text, message);
    } catch (const Exception& e) {
        return e.what();
    }
    return "no failure";
}

TEST(Exec_messages, decoding_failures_name_the_decoder)
{
    EXPECT_EQ(failure_of<Message_get_state_request>("1000\n\n"),
              "deserialize(Message_get_state_request): function_group is empty");
    EXPECT_EQ(failure_of<Message_get_phase_request>("1002\n\n"),
              "deserialize(Message_get_state_request): function_group is empty");
    EXPECT_EQ(failure_of<Message_get_state_response>("1102\nOn\n1\n"),
              "deserialize(Message_get_state_response): invalid message id: 1102");
    EXPECT_EQ(failure_of<Message_stop_process_request>("2000\na\n"),
              "deserialize(Message_restart_process_request): invalid message id: 2000");
    EXPECT_EQ(failure_of<Message_application_report_state>("4001\n2\n"),
              "deserialize(Message_application_report_state): invalid value for enum ApplicationState: 2");
    // The digits fit no integer type, so the error has to quote the field's text and not a
    // converted number.
    EXPECT_EQ(failure_of<Message_application_report_state>("4001\n99999999999999999999999\n"),
              "deserialize(Message_application_report_state): invalid value for enum ApplicationState: "
              "99999999999999999999999");
    // A text without a number peeks as id 0, the error response's own id, so this one is accepted.
    EXPECT_EQ(failure_of<General_error_response>("x\n"), "no failure");
    EXPECT_EQ(failure_of<Message_application_hello>("garbage"),
              "deserialize(Message_application_hello): invalid message id: 0");
    // An empty or oversized status throws the standard library's own exception. The outer
    // parentheses keep the macro from splitting at the template's comma.
    EXPECT_EQ((failure_of<Message_application_report_exit, std::invalid_argument>("4002\na\n\nerr\n")), "stoul");
    EXPECT_EQ((failure_of<Message_application_report_exit, std::out_of_range>("4002\na\n99999999999999999999999\n")),
              "stoul");
}

TEST(Exec_messages, missing_and_malformed_fields_read_as_empty)
{
    // The nines prove that the zeros below were stored by the decoder.
    Message_process_state_notification n{"old", 9, 9, 9};
    // The 7 stands where pid is read, but the unreadable state before it ends the reading of
    // numbers, so pid becomes 0.
    deserialize("3002\napp\nnot-a-number\n7\n", n);
    EXPECT_EQ(n.instance_id, "app");
    EXPECT_EQ(n.state, 0);
    EXPECT_EQ(n.pid, 0); // after a field that holds no number
    EXPECT_EQ(n.warning_bits, 0u);

    Message_set_state_request s{"x", "y"};
    deserialize("1001\nFg\n", s);
    EXPECT_EQ(s.function_group, "Fg");
    EXPECT_EQ(s.state, "");

    Message_application_report_exit e;
    deserialize("4002\napp\n12\n", e);
    EXPECT_EQ(e.status, 12u);
    EXPECT_EQ(e.error_message, "");

    Message_application_report_state r;
    deserialize("4001\n0\n", r);
    EXPECT_EQ(r.state, ApplicationState::kRunning);

    // An identifier field is one token: a blank cuts it.
    Message_application_hello h;
    deserialize("4000\nmy app\n", h);
    EXPECT_EQ(h.instance_id, "my");
}

TEST(Exec_messages, a_failed_decode_stores_nothing)
{
    // The id 1102 is not the expected 1100, and it must be refused before the old state is
    // touched.
    Message_get_state_response r{"kept"};
    EXPECT_THROW(deserialize("1102\nx\n", r), Execution_manager_internal_error);
    EXPECT_EQ(r.state, "kept");
}

} // namespace
} // namespace ara::exec
