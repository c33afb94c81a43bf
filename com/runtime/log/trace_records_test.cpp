/*
 * Pins down the JSON text of the trace records and the way a Generic_logger emits it. The table
 * tests call render_incident directly and compare bytes, and a separate test covers an id that
 * cannot be written as JSON. The Trace_logging tests send the same kinds of record through
 * log_incident and read back what the log layer received, looked up by context id. They depend on
 * order: the context's level is set with CreateLogger first, then the record is logged, then the
 * capture is read.
 */
#include "oz/com/log/trace_records.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "ara/log/logging.h"
#include "nx/testing/log_capture.h"
#include "oz/com/cpp_binding/logger.h"
#include "oz/com/log/context.h"
#include "oz/com/log/generic_logger.h"

namespace oz::com::log {
namespace {

using nx::com::runtime::Event_state;
using nx::com::runtime::Instance_id;
using nx::com::runtime::Service_id;

// The macros SID and IID below spell out these two ids as JSON, so a change here has to be made
// there too.
const Service_id service_a{"A"};
const Instance_id instance_1{"1"};

// One row of the table. The record types differ, so a row holds a callable that renders its record
// instead of the record itself. The name becomes part of the test's name, where GoogleTest accepts
// only letters, digits and underscores.
struct Record_case {
    const char* name;
    std::function<std::string()> render;
    const char* expected;
};

// GoogleTest finds this overload by argument type and prints the row's name for a parameter
// instead of its raw bytes.
void PrintTo(const Record_case& c, std::ostream* out) { *out << c.name; }

class Trace_record : public ::testing::TestWithParam<Record_case> {};

TEST_P(Trace_record, renders_byte_exact_compact_json)
{
    const auto text = GetParam().render();
    EXPECT_EQ(text, GetParam().expected);
    // And it is a JSON document of its own.
    const auto parsed = nlohmann::json::parse(text);
    // Dumping the parsed document gives the same bytes only if the text had no extra whitespace
    // and its keys were already in sorted order, since nlohmann::json keeps object keys sorted.
    EXPECT_EQ(parsed.dump(), text);
}

// Adjacent string literals are joined, so these slot into the expected texts. SID ends with a
// comma because the instance id follows in each record. IID has none, so the literal after it
// brings its own.
#define SID R"("2_service_id":{"1_id":"Service_id","string":"A"},)"
#define IID R"("3_instance_id":{"1_id":"Instance_id","2_string":"1"})"

INSTANTIATE_TEST_SUITE_P(
    Table, Trace_record,
    ::testing::Values(
        Record_case{"event_subscribe",
                    [] {
                        return record::render_incident(record::Event_subscribe_tx{service_a, instance_1, 3});
                    },
                    R"({"1_incident":{"1_id":"Event_subscribe_tx",)" SID IID R"(,"4_event_id":3}})"},
        Record_case{"event_unsubscribe",
                    [] {
                        // The highest 16-bit value has to appear as an unsigned number; read as a
                        // signed 16-bit value it would be -1.
                        return record::render_incident(record::Event_unsubscribe_tx{service_a, instance_1, 65535});
                    },
                    R"({"1_incident":{"1_id":"Event_unsubscribe_tx",)" SID IID R"(,"4_event_id":65535}})"},
        Record_case{
            "service_state_invalid_type",
            [] {
                // All bits set is the single type value written as a word. The next two rows fix
                // its surroundings: 0 is an ordinary type, and 0xFFFFFFFE, one below, is still
                // written as a number. The type is a quoted string in every case, unlike the event
                // id, which is a bare number.
                return record::render_incident(record::Service_state_changed{service_a, instance_1, 0xFFFFFFFFU});
            },
            R"({"1_incident":{"1_id":"Service_state_changed",)" SID IID R"(,"4_serialization_type":"invalid"}})"},
        Record_case{"service_state_type_zero",
                    [] {
                        return record::render_incident(record::Service_state_changed{service_a, instance_1, 0});
                    },
                    R"({"1_incident":{"1_id":"Service_state_changed",)" SID IID R"(,"4_serialization_type":"0"}})"},
        Record_case{
            "service_state_type_large",
            [] {
                return record::render_incident(record::Service_state_changed{service_a, instance_1, 0xFFFFFFFEU});
            },
            R"({"1_incident":{"1_id":"Service_state_changed",)" SID IID R"(,"4_serialization_type":"4294967294"}})"},
        Record_case{"subscription_state_not_subscribed",
                    [] {
                        return record::render_incident(
                            record::Event_subscription_state_rx{service_a, instance_1, 2, Event_state::not_subscribed});
                    },
                    R"({"1_incident":{"1_id":"Event_subscription_state_rx",)" SID IID
                    R"(,"4_event_id":2,"5_event_state":"not subscribed"}})"},
        Record_case{"subscription_state_subscribed",
                    [] {
                        return record::render_incident(
                            record::Event_subscription_state_rx{service_a, instance_1, 2, Event_state::subscribed});
                    },
                    R"({"1_incident":{"1_id":"Event_subscription_state_rx",)" SID IID
                    R"(,"4_event_id":2,"5_event_state":"subscribed"}})"},
        Record_case{"subscription_state_unknown",
                    [] {
                        // The cast yields a state that is neither of the two above; it has to
                        // render as "unknown" rather than fail.
                        return record::render_incident(
                            record::Event_subscription_state_rx{service_a, instance_1, 2, static_cast<Event_state>(7)});
                    },
                    R"({"1_incident":{"1_id":"Event_subscription_state_rx",)" SID IID
                    R"(,"4_event_id":2,"5_event_state":"unknown"}})"},
        Record_case{"method_call_rx",
                    [] {
                        return record::render_incident(record::Method_call_request_rx{service_a, instance_1, 4, 1234});
                    },
                    R"({"1_incident":{"1_id":"Method_call_request_rx",)" SID IID
                    R"(,"4_method_id":4,"5_method_call_id":1234}})"},
        Record_case{"method_call_err",
                    [] {
                        return record::render_incident(record::Method_call_request_err{service_a, instance_1, 4, 130});
                    },
                    R"({"1_incident":{"1_id":"Method_call_request_err",)" SID IID
                    R"(,"4_method_id":4,"5_error_code":130}})"},
        Record_case{
            "method_call_invalid_id",
            [] {
                return record::render_incident(record::Method_call_request_invalid_id{service_a, instance_1, 9});
            },
            R"({"1_incident":{"1_id":"Method_call_request_invalid_id",)" SID IID R"(,"4_method_id":9}})"},
        Record_case{"utf8_written_as_is",
                    [] {
                        return record::render_incident(record::Event_subscribe_tx{Service_id{"Gr\xc3\xb6\xc3\x9f"
                                                                                             "e"},
                                                                                  Instance_id{"\xe2\x82\xac"}, 0});
                    },
                    "{\"1_incident\":{\"1_id\":\"Event_subscribe_tx\",\"2_service_id\":{\"1_id\":\"Service_id\","
                    "\"string\":\"Gr\xc3\xb6\xc3\x9f"
                    "e\"},\"3_instance_id\":{\"1_id\":\"Instance_id\",\"2_string\":"
                    "\"\xe2\x82\xac\"},\"4_event_id\":0}}"},
        Record_case{
            "escapes_quotes",
            [] {
                // A quote and a backslash inside an id each gain a backslash, and an empty
                // instance id stays as an empty string instead of being dropped.
                return record::render_incident(record::Event_subscribe_tx{Service_id{"a\"b\\c"}, Instance_id{""}, 1});
            },
            R"({"1_incident":{"1_id":"Event_subscribe_tx","2_service_id":{"1_id":"Service_id","string":"a\"b\\c"},)"
            R"("3_instance_id":{"1_id":"Instance_id","2_string":""},"4_event_id":1}})"}),
    [](const ::testing::TestParamInfo<Record_case>& info) { return std::string(info.param.name); });

#undef SID
#undef IID

// The byte 0xFF cannot occur in UTF-8, so the strict dump throws and render returns the
// exception's text. Only the absence of "1_incident" is checked, since the wording belongs to the
// JSON library.
TEST(Trace_record_failure, invalid_utf8_gives_the_serialiser_message_instead)
{
    const std::string text = record::render_incident(record::Event_subscribe_tx{Service_id{"bad\xff"}, instance_1, 1});
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("1_incident"), std::string::npos) << text;
}

class Trace_logging : public ::testing::Test {
protected:
    // Runs before each test, so that the loggers made there do not come from a factory set
    // earlier.
    void SetUp() override { Generic_logger::Factory::set({}); }

    // A member, so it is constructed before SetUp and gone after the test; each test starts with
    // no records of its own.
    nx::testing::Log_capture capture;
};

TEST_F(Trace_logging, every_written_line_is_json_at_the_record_level)
{
    // The level belongs to the context id, so it is set under the same id that the logger below
    // uses.
    ara::log::CreateLogger("TTRC", "", ara::log::LogLevel::kVerbose);
    Generic_logger logger("TTRC", "");
    logger.log_incident(5, record::Event_subscribe_tx{service_a, instance_1, 3});
    logger.log_incident(2, record::Method_call_request_err{service_a, instance_1, 1, 130});
    logger.log_incident(5, record::Service_state_changed{service_a, instance_1, 0});

    const auto records = capture.records_of("TTRC");
    // Fatal on purpose, as the checks below index into the records. The numeric levels 5 and 2
    // given above must arrive as kDebug and kError.
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].level, ara::log::LogLevel::kDebug);
    EXPECT_EQ(records[1].level, ara::log::LogLevel::kError);
    EXPECT_EQ(records[0].text,
              R"({"1_incident":{"1_id":"Event_subscribe_tx","2_service_id":{"1_id":"Service_id","string":"A"},)"
              R"("3_instance_id":{"1_id":"Instance_id","2_string":"1"},"4_event_id":3}})");
    for (const auto& record : records) {
        const auto parsed = nlohmann::json::parse(record.text);
        ASSERT_TRUE(parsed.is_object());
        ASSERT_EQ(parsed.size(), 1U);
        EXPECT_TRUE(parsed.at("1_incident").at("1_id").is_string());
    }
}

TEST_F(Trace_logging, disabled_level_writes_nothing)
{
    ara::log::CreateLogger("TOFF", "", ara::log::LogLevel::kInfo);
    Generic_logger logger("TOFF", "");
    // Levels 5 and 6 are both more detailed than kInfo, so neither record may reach the log layer.
    logger.log_incident(5, record::Event_subscribe_tx{service_a, instance_1, 3});
    logger.log_incident(6, record::Method_call_request_rx{service_a, instance_1, 1, 1});
    EXPECT_TRUE(capture.records_of("TOFF").empty());
}

TEST_F(Trace_logging, binding_logger_with_debug_disabled_writes_no_subscribe_record)
{
    ara::log::CreateLogger(Context::cpp(), "", ara::log::LogLevel::kInfo);
    cpp_binding::logger().log_incident(5, record::Event_subscribe_tx{service_a, instance_1, 3});
    EXPECT_TRUE(capture.records_of("CMCP").empty());

    // The binding logger is a single process-wide object that already exists by now. Setting the
    // context's level again must therefore take effect on a logger in use, not just on one made
    // later.
    ara::log::CreateLogger(Context::cpp(), "", ara::log::LogLevel::kDebug);
    cpp_binding::logger().log_incident(5, record::Event_subscribe_tx{service_a, instance_1, 3});
    const auto records = capture.records_of("CMCP");
    // The capture still covers the whole test, so exactly one record also confirms that the first
    // call left nothing behind.
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(nlohmann::json::parse(records[0].text).at("1_incident").at("4_event_id"), 3);
}

TEST_F(Trace_logging, unrenderable_record_is_logged_as_the_failure_text_without_throwing)
{
    ara::log::CreateLogger("TBAD", "", ara::log::LogLevel::kVerbose);
    Generic_logger logger("TBAD", "");
    // The byte 0xC3 opens a two-byte UTF-8 sequence whose second byte is absent. Rendering is
    // noexcept and yields the failure text, which is then logged like any other line.
    EXPECT_NO_THROW(logger.log_incident(5, record::Event_subscribe_tx{Service_id{"\xc3"}, instance_1, 1}));
    const auto records = capture.records_of("TBAD");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_FALSE(records[0].text.empty());
    EXPECT_EQ(records[0].text.find("1_incident"), std::string::npos);
}

} // namespace
} // namespace oz::com::log
