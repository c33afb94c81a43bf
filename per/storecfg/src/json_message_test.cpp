/*
 * Pins the exact text JsonGenerator prints and how JsonParser accepts, refuses, converts and
 * defaults what it reads. It also bounds the heap a parsed message keeps, which is read from the
 * allocator in use; hence the two ways of including its interface. The messages are strings in
 * memory, and captured log records show which refused texts are reported.
 */
#include <cstddef>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own allocator, which replaces malloc; their runtime
// exports it (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/json_generator.h"
#include "configuration_helper/json_parser.h"
#include "nx/testing/log_capture.h"

namespace {

using configuration_helper::ExceptionDataConversionError;
using configuration_helper::JsonGenerator;
using configuration_helper::JsonParser;
using w = configuration_helper::daemon_protocol_definitions::daemon_protocol_enum;
using ara::log::LogLevel;

TEST(JsonGenerator, RequestPrintsCompactly)
{
    const JsonGenerator request(w::command, w::is_read_only);
    const auto text = request.get_json();
    EXPECT_EQ(text, R"({"Command":"IsReadOnly"})");
    EXPECT_EQ(text.size(), 24U);
}

TEST(JsonGenerator, MembersPrintInByteOrderOfNames)
{
    JsonGenerator reply(w::response, w::nok);
    // A literal goes through the `const char*` overload and must print as a string, not as true.
    reply.append_pair(w::data, "PhysicalStorageError");
    reply.append_pair(w::cause, std::string("disk \"full\"\n"));
    EXPECT_EQ(reply.get_json(), R"({"Cause":"disk \"full\"\n","Data":"PhysicalStorageError","Response":"Nok"})");

    // `type` is set first and printed last: the order of the calls leaves no trace in the text.
    // "flash_protection" comes before "flush_limit" because 'a' sorts before 'u'.
    JsonGenerator opening(w::type, w::kvs);
    opening.append_pair(w::app_id, std::string("app"));
    opening.append_pair(w::port_name, std::string("port"));
    opening.append_pair(w::flash_protection, true);
    opening.append_pair(w::cache_enabled, false);
    opening.append_pair(w::flush_limit, 0.5);
    EXPECT_EQ(opening.get_json(),
              R"({"app_id":"app","cache_enabled":false,"flash_protection":true,"flush_limit":0.5,)"
              R"("port_name":"port","type":"kvs"})");
}

TEST(JsonGenerator, NumbersKeepADecimalPoint)
{
    // Whole values keep their ".0", so a reader of the text still sees a floating-point number:
    // 80.0 prints as "80.0", not "80".
    const std::vector<std::pair<double, std::string>> table{
        {0.5, "0.5"}, {1.0, "1.0"}, {0.0, "0.0"}, {80.0, "80.0"}, {0.25, "0.25"}, {-2.5, "-2.5"},
    };
    for (const auto& [value, printed] : table) {
        JsonGenerator message(w::type, w::kvs);
        message.append_pair(w::flush_limit, value);
        EXPECT_EQ(message.get_json(), R"({"flush_limit":)" + printed + R"(,"type":"kvs"})") << value;
    }
}

TEST(JsonGenerator, SecondAppendReplacesTheFirst)
{
    JsonGenerator message(w::command, w::set_value);
    message.append_pair(w::key, std::string("6b31"));
    message.append_pair(w::key, "6b32");
    // A member named by a plain string lands in the same object as those named by words.
    message.append_pair(std::string("Data"), std::string("00"));
    EXPECT_EQ(message.get_json(), R"({"Command":"SetValue","Data":"00","Key":"6b32"})");
}

TEST(JsonGenerator, NonAsciiCopiedInvalidUtf8Refused)
{
    JsonGenerator message(w::response, w::nok);
    message.append_pair(w::cause, std::string("gr\xc3\xbc\xc3\x9f"));
    EXPECT_EQ(message.get_json(), "{\"Cause\":\"gr\xc3\xbc\xc3\x9f\",\"Response\":\"Nok\"}");

    // Appending does not check the text. The bad byte is noticed only when the message is printed,
    // so get_json is the call that throws.
    message.append_pair(w::cause, std::string("bad \xff byte"));
    try {
        static_cast<void>(message.get_json());
        ADD_FAILURE();
    } catch (const nlohmann::json::type_error& error) {
        EXPECT_EQ(error.id, 316);
        EXPECT_NE(std::string(error.what()).find("invalid UTF-8 byte at index"), std::string::npos);
    }
}

TEST(JsonParser, ValidAndInvalidTexts)
{
    nx::testing::Log_capture log;
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> table{
        {R"({"Response":"Ok"})", true},
        {"  {\"Response\":\"Ok\"}  \n", true},
        {"\xEF\xBB\xBF{\"Response\":\"Ok\"}", true}, // byte-order mark skipped
        {"\"just a string\"", true},
        {"", false},
        {"{\"Response\":\"Ok\"} x", false},
        {"{\"Response\":\"Ok\"}{}", false},
        {"{\"Response\":", false},
        {"   ", false},
    };
    for (const auto& entry : table) {
        EXPECT_EQ(JsonParser(entry.text).is_valid(), entry.valid) << entry.text;
    }
    // Every invalid non-empty text is logged once; the empty text never.
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kError, "Invalid JSON string: \"{\"Response\":\"Ok\"} x\"."));
    // Blank text is not empty text, so it is reported. The text is quoted in the log as it came,
    // without escaping.
    EXPECT_TRUE(log.contains_in("PM", LogLevel::kError, "Invalid JSON string: \"   \"."));
    EXPECT_FALSE(log.contains_in("PM", LogLevel::kError, "Invalid JSON string: \"\"."));
}

TEST(JsonParser, GettersAndConversionErrors)
{
    const JsonParser reply(R"({"Response":"Ok","Data":"true","n":null,"i":3,"d":0.5,"b":false})");
    ASSERT_TRUE(reply.is_valid());
    EXPECT_EQ(reply.get_enum(w::response), w::ok);
    EXPECT_EQ(reply.get_string(w::data), "true");
    // The same member can be read as text or as a word; get_enum looks the text up among the
    // protocol's words.
    EXPECT_EQ(reply.get_enum(w::data), w::true_text);
    EXPECT_EQ(reply.get_string(std::string("Response")), "Ok");
    EXPECT_TRUE(reply.has_value(w::data));
    EXPECT_FALSE(reply.has_value(w::cause));
    EXPECT_EQ(reply.get_string(w::cause), "");

    // A JSON null member still counts as present.
    const JsonParser with_null(R"({"Cause":null,"flush_limit":3})");
    EXPECT_TRUE(with_null.has_value(w::cause));
    // An integer in the text is accepted where a double is asked for.
    EXPECT_DOUBLE_EQ(with_null.get_double(w::flush_limit), 3.0);

    try {
        // "true" in quotes is a string: it reads as a word above, but is not converted to a bool.
        // The library's message is passed on unchanged, so these expectations also depend on its
        // wording.
        static_cast<void>(reply.get_bool(w::data));
        ADD_FAILURE();
    } catch (const ExceptionDataConversionError& error) {
        EXPECT_STREQ(error.what(), "[json.exception.type_error.302] type must be boolean, but is string");
    }
    try {
        static_cast<void>(with_null.get_string(w::cause));
        ADD_FAILURE();
    } catch (const ExceptionDataConversionError& error) {
        EXPECT_STREQ(error.what(), "[json.exception.type_error.302] type must be string, but is null");
    }
    try {
        static_cast<void>(reply.get_double(w::response));
        ADD_FAILURE();
    } catch (const ExceptionDataConversionError& error) {
        EXPECT_STREQ(error.what(), "[json.exception.type_error.302] type must be number, but is string");
    }
}

TEST(JsonParser, UnknownOrMissingWordNamesNoWord)
{
    // A missing member, a word in the wrong case, a text that is no word, and a text that does not
    // parse must all give the same answer.
    const std::vector<std::string> texts{R"({"Data":"x"})", R"({"Response":"ok"})", R"({"Response":"Bogus"})", ""};
    for (const auto& text : texts) {
        const JsonParser reply(text);
        const auto word = reply.get_enum(w::response);
        // Pins the number behind the answer as well, not just its name.
        EXPECT_EQ(static_cast<unsigned>(word), 39U) << text;
        EXPECT_NE(word, w::ok);
        EXPECT_NE(word, w::nok);
    }
    EXPECT_EQ(JsonParser(R"({"Response":"FatalStorageError"})").get_enum(w::response), w::fatal_storage_error);
}

// What the parser holds of a message, on the heap while it lives.
std::size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = ::mallinfo2();
    // Large blocks are mapped separately and counted in hblkhd, so uordblks alone would miss them.
    return info.uordblks + info.hblkhd;
#endif
}

// A message of the largest sizes, wide or deep, is held within about its
// text's size: only members named by words are kept, a member's object or
// array without what it holds, and a message deeper than the protocol's
// needs is refused. Before, each value parsed cost several times its text:
// a request of 64 MiB made the daemon hold gigabytes.
TEST(JsonParser, WhatAMessageHoldsStaysWithinItsText)
{
    constexpr std::size_t size = 2U * 1024U * 1024U;
    // Repeats whole pieces until at least `bytes` are reached, so the text may run over by part of
    // a piece: "{}," repeated for 2097152 bytes gives 2097153. The reserve covers that excess.
    const auto repeated = [](const std::string& piece, std::size_t bytes) {
        std::string text;
        text.reserve(bytes + piece.size());
        while (text.size() < bytes) {
            text += piece;
        }
        return text;
    };
    std::string unknown_members = "{";
    for (std::size_t i = 0; unknown_members.size() < size; ++i) {
        unknown_members += "\"m" + std::to_string(i) + "\":0,";
    }
    // The one member that counts comes last, after all the others have been passed over. It also
    // follows the last comma, which keeps the text valid.
    unknown_members += R"("Command":"HasKey"})";
    struct Row {
        const char* name;
        std::string text;
        bool valid;
    };
    // The rows are well-formed JSON throughout; the last is refused for its depth alone, with
    // 1048576 brackets opened inside the object.
    const std::vector<Row> rows{
        {"a member holding millions of numbers", R"({"Command":"HasKey","Data":[)" + repeated("0,", size) + "0]}",
         true},
        {"millions of members under other names", unknown_members, true},
        {"a member holding millions of empty objects",
         R"({"Command":"HasKey","Key":[)" + repeated("{},", size) + "{}]}", true},
        {"a top-level array of millions of arrays", "[" + repeated("[],", size) + "[]]", true},
        {"nested deeper than any message",
         R"({"Command":"HasKey","Data":)" + std::string(size / 2, '[') + std::string(size / 2, ']') + "}", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's text exists already, so the difference shows what the parser itself keeps.
        const std::size_t before = heap_in_use();
        // Quiet, so that refusing the deep row does not write its 2 MiB of text to the log.
        const JsonParser parser(row.text, JsonParser::Invalid_text::quiet);
        // Taken while the parser is alive. The subtraction is unsigned: had the heap shrunk
        // meanwhile, the result would wrap to a huge number and fail the bound.
        const std::size_t held = heap_in_use() - before;
        EXPECT_EQ(parser.is_valid(), row.valid);
        // 64 KiB is a thirty-second of the 2 MiB text, so keeping even a small share of the
        // elements would show.
        EXPECT_LT(held, 64U * 1024U);
        // The top-level array is valid but has no members, so there is no command to read from it.
        if (parser.is_valid() && row.text.front() == '{') {
            EXPECT_EQ(parser.get_enum(w::command), w::has_key);
        }
    }
    // A member that holds an array still reads as one of the wrong type.
    const JsonParser array_data(R"({"Data":[1,2,3]})");
    // The array's contents are dropped but its type is kept; otherwise the member would look
    // absent and get_string would return "" instead of throwing.
    EXPECT_TRUE(array_data.has_value(w::data));
    EXPECT_THROW(static_cast<void>(array_data.get_string(w::data)), ExceptionDataConversionError);
    // Nested as deep as the bound allows, a message is read.
    const JsonParser deep_enough("{\"Data\":" + std::string(31, '[') + std::string(31, ']') + "}");
    // The object and 31 arrays make 32 levels, exactly the parser's bound; one more array would be
    // refused.
    EXPECT_TRUE(deep_enough.is_valid());
    EXPECT_TRUE(deep_enough.has_value(w::data));
}

TEST(JsonParser, InvalidOrNonObjectGivesDefaults)
{
    // "" and "{" do not parse; the array and the lone string do, but have no members. The getters
    // treat both kinds alike and return defaults without throwing, even for the string "Ok", which
    // is itself a word.
    for (const std::string text : {"", "[1,2]", "\"Ok\"", "{"}) {
        const JsonParser parser(text);
        EXPECT_FALSE(parser.has_value(w::response)) << text;
        EXPECT_EQ(parser.get_string(w::response), "");
        EXPECT_FALSE(parser.get_bool(w::flash_protection));
        EXPECT_EQ(parser.get_double(w::flush_limit), 0.0);
        EXPECT_EQ(parser.get_enum(w::response), w::unknown);
    }
}

TEST(JsonParser, RoundTripOfGeneratedMessage)
{
    JsonGenerator opening(w::type, w::kvs);
    opening.append_pair(w::app_id, std::string("diag"));
    opening.append_pair(w::flush_limit, 0.8);
    opening.append_pair(w::cache_enabled, true);
    const JsonParser parsed(opening.get_json());
    EXPECT_EQ(parsed.get_enum(w::type), w::kvs);
    EXPECT_EQ(parsed.get_string(w::app_id), "diag");
    // The printed digits must be enough to read the same double back.
    EXPECT_DOUBLE_EQ(parsed.get_double(w::flush_limit), 0.8);
    EXPECT_TRUE(parsed.get_bool(w::cache_enabled));

    // Copies and moves keep the content.
    JsonParser copy = parsed;
    // `copy` is not read after this; the content now belongs to `moved`.
    JsonParser moved = std::move(copy);
    EXPECT_EQ(moved.get_string(w::app_id), "diag");
    // The copy has a tree of its own with the same members, so both print the same text.
    JsonGenerator generator_copy = opening;
    EXPECT_EQ(generator_copy.get_json(), opening.get_json());
}

} // namespace
