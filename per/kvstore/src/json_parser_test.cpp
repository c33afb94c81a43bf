/*
 * Exercises JsonParser with literal JSON texts in both directions: reading, writing and the round
 * trip between them. parse_text and write_text run the parser over string streams, parse_error
 * turns a refused text into its message, and keyed pairs a value with its key, so that a test can
 * chain them. Expected checksums come from zlib through crc32_of, and one fixture is read back by
 * jq, so the writer is not measured against its own reader alone. Writing stores checksums in the
 * values passed in, which is why a value's checksum is fetched after it has been written.
 */
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "ara/per/exceptions.h"
#include "ara/per/kvs_type_impl.h"
#include "json_parser.h"
#include "nx/testing/skip.h"
#include "test_support.h"

namespace ara::per {
namespace {

using Type = KvsType::Type;
using Status = KvsType::Status;
using kvstore_test::Log_capture;
using Level = ara::log::LogLevel;

KvsList parse_text(const std::string& text)
{
    std::istringstream in(text);
    return JsonParser::parseKvsJson(in);
}

// EXPECT_TRUE is used because the ASSERT macros return without a value and so cannot stand in a
// function that returns a string. A failed write is recorded and whatever reached the stream is
// still returned.
std::string write_text(const KvsList& values)
{
    std::ostringstream out;
    EXPECT_TRUE(JsonParser::writeKvsJson(values, out));
    return out.str();
}

// Catches the one exception type the parser promises for unreadable text; another type would
// escape and fail the calling test.
std::string parse_error(const std::string& text)
{
    try {
        (void)parse_text(text);
    } catch (const ExceptionPhysicalStorageError& e) {
        return e.what();
    }
    // A marker that contains none of the causes searched for, so a text that is unexpectedly
    // accepted fails the caller's find() and shows up in its output.
    return "<no error>";
}

// Takes the value by copy and sets the key on the shared copy, because the constructors used here
// take data but no key.
std::shared_ptr<KvsType> keyed(KvsType value, const std::string& key)
{
    auto shared = std::make_shared<KvsType>(value);
    shared->SetKey(key);
    return shared;
}

// Starts from zlib's initial value 0 and covers the whole string, embedded zero bytes included,
// because the length comes from size() and not from a terminator.
std::uint32_t crc32_of(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(JsonFormat, ReadsEveryTypeName)
{
    // One row holds the text of the "value" member, the type and item count expected from it, and
    // a check of the content. An empty check means that type and count are the whole expectation.
    struct Case {
        const char* value;
        Type type;
        std::size_t items;
        std::function<void(KvsType&)> check;
    };
    // Narrow integers wrap or truncate instead of failing: 300 as uint8 gives 300 - 256 = 44, -1
    // as uint32 gives 4294967295, and 2.9 and -2.9 lose their fraction towards zero. For sint32
    // 1e30 no resulting number is fixed. Text that is not hex, such as "xyz", stays readable as a
    // string under the binary type. With two type names in one value the first in byte order wins,
    // so "string" beats "uint8" although it is written second.
    const std::vector<Case> cases{
        {R"({"sint8": -5})", Type::kSInt8, 1, [](KvsType& v) { EXPECT_EQ(v.GetSInt(), -5); }},
        {R"({"sint16": 300})", Type::kSInt16, 1, [](KvsType& v) { EXPECT_EQ(v.GetSInt(), 300); }},
        {R"({"sint32": true})", Type::kSInt32, 1, [](KvsType& v) { EXPECT_EQ(v.GetSInt(), 1); }},
        {R"({"sint64": -9223372036854775808})", Type::kSInt64, 1,
         [](KvsType& v) { EXPECT_EQ(v.GetSInt64(), std::numeric_limits<long>::min()); }},
        {R"({"uint8": 300})", Type::kUInt8, 1, [](KvsType& v) { EXPECT_EQ(v.GetUInt(), 44U); }},
        {R"({"uint16": 7})", Type::kUInt16, 1, [](KvsType& v) { EXPECT_EQ(v.GetUInt(), 7U); }},
        {R"({"uint32": -1})", Type::kUInt32, 1, [](KvsType& v) { EXPECT_EQ(v.GetUInt(), 4294967295U); }},
        {R"({"uint64": 18446744073709551615})", Type::kUInt64, 1,
         [](KvsType& v) { EXPECT_EQ(v.GetUInt64(), std::numeric_limits<unsigned long>::max()); }},
        {R"({"sint32": 2.9})", Type::kSInt32, 1, [](KvsType& v) { EXPECT_EQ(v.GetSInt(), 2); }},
        {R"({"sint32": -2.9})", Type::kSInt32, 1, [](KvsType& v) { EXPECT_EQ(v.GetSInt(), -2); }},
        {R"({"sint32": 1e30})", Type::kSInt32, 1, [](KvsType&) {}},
        // A number beyond the 64-bit range saturates at the range's end.
        {R"({"sint64": 1e19})", Type::kSInt64, 1,
         [](KvsType& v) { EXPECT_EQ(v.GetSInt64(), std::numeric_limits<long>::max()); }},
        {R"({"sint64": -1e19})", Type::kSInt64, 1,
         [](KvsType& v) { EXPECT_EQ(v.GetSInt64(), std::numeric_limits<long>::min()); }},
        {R"({"uint64": 1e19})", Type::kUInt64, 1,
         [](KvsType& v) { EXPECT_EQ(v.GetUInt64(), 10000000000000000000UL); }},
        {R"({"uint64": 1e20})", Type::kUInt64, 1,
         [](KvsType& v) { EXPECT_EQ(v.GetUInt64(), std::numeric_limits<unsigned long>::max()); }},
        {R"({"float": 0.5})", Type::kFloat, 1, [](KvsType& v) { EXPECT_EQ(v.GetFloat(), 0.5F); }},
        {R"({"float": false})", Type::kFloat, 1, [](KvsType& v) { EXPECT_EQ(v.GetFloat(), 0.0F); }},
        {R"({"double": 1.25})", Type::kDouble, 1, [](KvsType& v) { EXPECT_EQ(v.GetDouble(), 1.25); }},
        {R"({"bool": true})", Type::kBool, 1, [](KvsType& v) { EXPECT_TRUE(v.GetBool()); }},
        {R"({"string": "t\u00e4xt"})", Type::kString, 1, [](KvsType& v) { EXPECT_EQ(v.GetString(), "t\xc3\xa4xt"); }},
        {R"({"binary": "0aff"})", Type::kBinary, 1,
         [](KvsType& v) {
             // Two hex digits make one byte, so "0aff" becomes 0x0a and 0xff. The item count of
             // this row is still 1, because a binary value counts as one item whatever its length.
             EXPECT_EQ(v.GetBinaryArray(), (std::vector<std::uint8_t>{0x0a, 0xff}));
         }},
        {R"({"binary": "xyz"})", Type::kBinary, 1, [](KvsType& v) { EXPECT_EQ(v.GetString(), "xyz"); }},
        {R"({"binary[]": ["01", "02"]})", Type::kBinary, 2, [](KvsType&) {}},
        {R"({"binary[]": []})", Type::kBinary, 0, [](KvsType&) {}},
        {R"({"sint8[]": [1, 2, 3]})", Type::kSInt8, 3, [](KvsType& v) { EXPECT_EQ(v.GetSInt(), 1); }},
        {R"({"uint8[]": [5]})", Type::kUInt8, 1, [](KvsType& v) { EXPECT_EQ(v.GetUInt(), 5U); }},
        {R"({"string[]": ["a", "b"]})", Type::kString, 2, [](KvsType&) {}},
        {R"({"float[]": [0.5, 1]})", Type::kFloat, 2, [](KvsType&) {}},
        {R"({"bool[]": []})", Type::kBool, 0, [](KvsType&) {}},
        {R"({"object[]": []})", Type::kObject, 0, [](KvsType&) {}},
        {R"({"object[]": [{"key": "m", "value": {"uint8": 1}}, {"key": "n"}]})", Type::kObject, 1,
         [](KvsType& v) {
             // The getter walks the items with a position kept in the value, so it is reset before
             // the first item is fetched. The second entry, "n", has no value member and was
             // skipped, which is why the row expects one item and not two.
             v.ResetArrayItemGetter();
             EXPECT_EQ(v.GetNextArrayItem().GetKey(), "m");
         }},
        {R"({"uint8": 1, "string": "s"})", Type::kString, 1, [](KvsType& v) { EXPECT_EQ(v.GetString(), "s"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Wraps the row into a complete one-entry document, for instance [{"key": "a", "value":
        // {"uint16": 7}}].
        auto values = parse_text(std::string(R"([{"key": "a", "value": )") + c.value + "}]");
        // Has to be fatal, since front() on an empty list is undefined behaviour.
        ASSERT_EQ(values.size(), 1U);
        KvsType& value = *values.front();
        EXPECT_EQ(value.GetKey(), "a");
        EXPECT_EQ(value.GetType(), c.type);
        EXPECT_EQ(value.GetNumberOfArrayItems(), c.items);
        // Binary and object values read from a file are stored values too.
        EXPECT_EQ(value.GetStatus(), Status::kSuccess);
        c.check(value);
    }
}

TEST(JsonFormat, TopLevelForms)
{
    // A text of length zero is an empty storage, while one of blanks alone is a parse error, as
    // ReadFailures checks.
    EXPECT_TRUE(parse_text("").empty());
    EXPECT_TRUE(parse_text("[]").empty());
    EXPECT_TRUE(parse_text("null").empty());
    // With an object at the top level the member names "z" and "b" only decide the order; the key
    // of a value still comes from the "key" member inside it.
    auto from_object = parse_text(R"({"z": {"key": "first", "value": {"bool": true}},
                                      "b": {"key": "second", "value": {"bool": false}}})");
    ASSERT_EQ(from_object.size(), 2U);
    EXPECT_EQ(from_object.front()->GetKey(), "second"); // member names in byte order
    // The parser keeps both entries of a repeated key in text order, so whoever consumes the list
    // decides which one counts.
    auto duplicates = parse_text(R"([{"key": "k", "value": {"uint8": 1}}, {"key": "k", "value": {"uint8": 2}}])");
    ASSERT_EQ(duplicates.size(), 2U);
    EXPECT_EQ(duplicates.back()->GetUInt(), 2U);
}

TEST(JsonFormat, OptionalMembersAreApplied)
{
    // The checksum is taken over as the text gives it, here 12345, and reading does not replace
    // it. The update method is matched with its capital letter: "Overwrite" is accepted here,
    // while ReadFailures has "overwrite" refused.
    auto values = parse_text(
        R"([{"key": "k", "value": {"uint16": 7}, "checksum": 12345, "version": 3, "update_method": "Overwrite"}])");
    ASSERT_EQ(values.size(), 1U);
    auto& impl = values.front()->impl();
    EXPECT_EQ(impl.GetChecksumImpl(), 12345U);
    EXPECT_EQ(impl.GetVersionImpl(), 3U);
    EXPECT_EQ(impl.GetUpdateMethod(), configuration_helper::daemon_protocol_definitions::UpdateMethod::overwrite);
    // Without an update_method member the value falls back to keep_existing.
    auto defaults = parse_text(R"([{"key": "k", "value": {"uint16": 7}}])");
    EXPECT_EQ(defaults.front()->impl().GetUpdateMethod(),
              configuration_helper::daemon_protocol_definitions::UpdateMethod::keep_existing);
}

TEST(JsonFormat, SkippedEntriesAreLogged)
{
    Log_capture log;
    // Four of the five elements are dropped and the read still succeeds: one without a key, a bare
    // number, one of an unknown type and one whose value object is empty.
    auto values = parse_text(R"([{"value": {"uint8": 1}}, 5, {"key": "u", "value": {"sint128": 1}},
                                 {"key": "e", "value": {}}, {"key": "ok", "value": {"uint8": 1}}])");
    ASSERT_EQ(values.size(), 1U);
    EXPECT_EQ(values.front()->GetKey(), "ok");
    EXPECT_TRUE(
        log.contains(Level::kInfo, "incomplete object in json kvs file. skipping element. missing members: key,"));
    // This is the bare 5, which has neither member, so both names appear in the list.
    EXPECT_TRUE(log.contains(Level::kInfo,
                             "incomplete object in json kvs file. skipping element. missing members: key,value,"));
    EXPECT_TRUE(log.contains(Level::kWarn, "type used in json keyvaluestorage is not supported: sint128"));
}

TEST(JsonFormat, ReadFailures)
{
    // The fixed middle of each message: the source location stands before it and the cause after
    // it.
    const std::string prefix_end = "parseKvsJson() : reading KeyValueStorage failed: ";
    struct Case {
        const char* text;
        const char* cause;
    };
    // Unlike an entry that merely lacks a member, an entry with a member of the wrong JSON type
    // fails the whole read. The integer types differ in strictness: true is refused for sint64,
    // whereas ReadsEveryTypeName has it accepted as 1 for sint32.
    const std::vector<Case> cases{
        {"   ", "[json.exception.parse_error."},
        {"[] x", "[json.exception.parse_error."},
        {"[ // comment\n]", "[json.exception.parse_error."},
        {R"([{"key": 1, "value": {"uint8": 1}}])", "type must be string, but is number"},
        {R"([{"key": "k", "value": 5}])", "cannot use key() for non-object iterators"},
        {R"([{"key": "k", "value": {"uint8": "x"}}])", "type must be number, but is string"},
        {R"([{"key": "k", "value": {"sint64": true}}])", "type must be number, but is boolean"},
        {R"([{"key": "k", "value": {"bool": 1}}])", "type must be boolean, but is number"},
        {R"([{"key": "k", "value": {"string": 1}}])", "type must be string, but is number"},
        {R"([{"key": "k", "value": {"uint8[]": 1}}])", "type must be array, but is number"},
        {R"([{"key": "k", "value": {"object[]": {}}}])", "type must be array, but is object"},
        {R"([{"key": "k", "value": {"uint8": 1}, "update_method": "overwrite"}])",
         "unexpected update method for initial data: overwrite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = parse_error(c.text);
        EXPECT_NE(text.find(prefix_end), std::string::npos) << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << text;
        EXPECT_NE(text.find("json_parser.cpp : "), std::string::npos) << text;
    }
    // The text is valid, so the failure comes from the stream state alone.
    std::istringstream bad("[]");
    bad.setstate(std::ios::failbit);
    try {
        (void)JsonParser::parseKvsJson(bad);
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        const std::string text = e.what();
        // There is no cause to report for a bad stream, so the message ends right after the fixed
        // part. Comparing the tail checks exactly that.
        EXPECT_EQ(text.substr(text.size() - prefix_end.size()), prefix_end);
    }
}

// Object values nest as deep as the value record allows, 100 levels below
// the value, and no deeper: a text nested deeper (damaged, or made by
// anyone else) is refused as unreadable instead of overflowing the reading
// thread's stack, and so is a value nested deeper when it is written,
// which would never read back.
TEST(JsonFormat, ObjectsNestAsDeepAsTheValueRecordAllows)
{
    // Starts from a plain uint8 entry and wraps it once per level, so nested_text(0) has no object
    // at all and nested_text(1) holds one object with the uint8 entry inside.
    const auto nested_text = [](int levels) {
        std::string text = R"({"key": "k", "value": {"uint8": 1}})";
        for (int i = 0; i < levels; ++i) {
            text = R"({"key": "k", "value": {"object[]": [)" + text + "]}}";
        }
        return "[" + text + "]";
    };
    const std::string refused = "an object value nested more than 100 levels deep";
    // Both sides of the limit are checked, 100 accepted and 101 refused, so a bound that is off by
    // one in either direction is noticed.
    ASSERT_EQ(parse_text(nested_text(100)).size(), 1U);
    EXPECT_NE(parse_error(nested_text(101)).find(refused), std::string::npos);
    // Far deeper than any stack holds, built without recursion.
    constexpr int deep = 200000;
    // Appends the openings and then the same number of closings. nested_text would copy the whole
    // text again at each level, which is far too slow for 200000 of them. The result is
    // well-formed JSON with an empty innermost array, so the refusal comes from the depth and not
    // from the syntax.
    std::string deep_text = "[";
    for (int i = 0; i < deep; ++i) {
        deep_text += R"({"key": "k", "value": {"object[]": [)";
    }
    for (int i = 0; i < deep; ++i) {
        deep_text += "]}}";
    }
    deep_text += "]";
    EXPECT_NE(parse_error(deep_text).find(refused), std::string::npos);

    // Written: 100 levels below the value read back, one more is refused.
    const auto nested_value = [](int levels) {
        // Mirrors nested_text with values: the innermost one is an unsigned char, and each pass
        // makes it the single item of a new default-constructed value, which is written as an
        // object.
        auto value = keyed(KvsType(static_cast<unsigned char>(1)), "k");
        for (int i = 0; i < levels; ++i) {
            auto outer = keyed(KvsType(), "k");
            outer->AddArrayItem(*value);
            value = outer;
        }
        return value;
    };
    // Going through both directions shows that writer and reader count levels alike; if the writer
    // allowed more, it would produce files that could not be opened again.
    EXPECT_EQ(parse_text(write_text({nested_value(100)})).size(), 1U);
    std::ostringstream out;
    try {
        JsonParser::writeKvsJson({nested_value(101)}, out);
        ADD_FAILURE() << "a value nested 101 levels deep was written";
    } catch (const ExceptionPhysicalStorageError& error) {
        EXPECT_NE(std::string(error.what()).find(refused), std::string::npos) << error.what();
    }
    // The refusal comes before the first byte is written, so an existing target is not left half
    // overwritten.
    EXPECT_TRUE(out.str().empty());
}

TEST(JsonFormat, WritesPrettyEntriesWithChecksumFirst)
{
    KvsList values{keyed(KvsType(static_cast<unsigned short>(7)), "a")};
    const std::string text = write_text(values);
    // Fetched after write_text, because writing is what computes the checksum and stores it in the
    // value.
    const std::uint32_t checksum = values.front()->impl().GetChecksumImpl();
    EXPECT_EQ(text,
              "[\n    {\n        \"checksum\": " + std::to_string(checksum) +
                  ",\n        \"key\": \"a\",\n        \"value\": {\n            \"uint16\": 7\n        }\n    }\n]");
    // The checksum is zlib's CRC-32 of the 8-byte item, the type and the key.
    std::string fed(8, '\0');
    // The uint16 is fed as an 8-byte little-endian item, so 7 gives 07 followed by seven zero
    // bytes. With type byte 08 and key byte 61 the checksum covers ten bytes.
    fed[0] = 7;
    fed += '\x08';
    fed += 'a';
    EXPECT_EQ(checksum, crc32_of(fed));
    // An empty list is still a valid document, and one that reads back as empty.
    EXPECT_EQ(write_text({}), "[]");
}

TEST(JsonFormat, WriteForms)
{
    // The constructor's value counts as the first item, so one constructed value and two added
    // ones give the three-element array [1, 2, 3].
    auto array = std::make_shared<KvsType>(static_cast<signed char>(1));
    array->AddArrayItem(KvsType(static_cast<signed char>(2)));
    array->AddArrayItem(KvsType(static_cast<signed char>(3)));
    array->SetKey("arr");
    // A default-constructed value is written under "object[]", with or without items. Its items
    // are complete entries with a key of their own, hence the keyed nested value.
    auto object = keyed(KvsType(), "obj");
    auto nested = keyed(KvsType(0.1F), "f");
    object->AddArrayItem(*nested);
    // Passing a length makes "\x0a\xff" a binary value, written as hex, while the text without one
    // becomes a string. The two 64-bit extremes would lose digits if they passed through a double.
    KvsList values{array,
                   object,
                   keyed(KvsType(), "empty"),
                   keyed(KvsType("\x0a\xff", 2UL), "bin"),
                   keyed(KvsType(std::numeric_limits<unsigned long>::max()), "umax"),
                   keyed(KvsType(std::numeric_limits<long>::min()), "smin"),
                   keyed(KvsType("t\xc3\xa4xt"), "utf8")};
    const std::string text = write_text(values);
    const auto document = nlohmann::json::parse(text);
    EXPECT_EQ(document[0]["value"], nlohmann::json::parse(R"({"sint8[]": [1, 2, 3]})"));
    EXPECT_EQ(document[1]["value"]["object[]"][0]["key"], "f");
    // Searched in the raw text because the digits matter: 0.1F is widened to double before it is
    // written, and the longer form restores the same float.
    EXPECT_NE(text.find("\"float\": 0.10000000149011612"), std::string::npos);
    EXPECT_EQ(document[2]["value"], nlohmann::json::parse(R"({"object[]": []})"));
    EXPECT_EQ(document[3]["value"], nlohmann::json::parse(R"({"binary": "0aff"})"));
    EXPECT_NE(text.find("\"uint64\": 18446744073709551615"), std::string::npos);
    EXPECT_NE(text.find("\"sint64\": -9223372036854775808"), std::string::npos);
    EXPECT_NE(text.find("t\xc3\xa4xt"), std::string::npos);

    // Everything written reads back equal, key for key.
    auto back = parse_text(text);
    // Fatal, because the loop below advances a second iterator in step and would run past the end
    // of values if more entries came back.
    ASSERT_EQ(back.size(), values.size());
    auto original = values.begin();
    for (const auto& value : back) {
        SCOPED_TRACE((*original)->GetKey());
        EXPECT_EQ(value->GetKey(), (*original)->GetKey());
        // Objects are left out of the operator== comparison; for them the key and the checksum
        // below are what is compared.
        if (value->GetType() != Type::kObject) {
            EXPECT_TRUE(*value == **original);
        }
        EXPECT_EQ(value->impl().GetChecksumImpl(), (*original)->impl().GetChecksumImpl());
        ++original;
    }
    // A one-element array is written as the element.
    auto one = parse_text(R"([{"key": "k", "value": {"sint8[]": [1]}}])");
    // The count decides the form, so the brackets of the input are not remembered: one item is
    // written as "sint8", and the text differs from the one that was read.
    EXPECT_NE(write_text(one).find("\"sint8\": 1"), std::string::npos);
    // An empty typed array stays one.
    auto empty = parse_text(R"([{"key": "k", "value": {"uint16[]": []}}])");
    // With no items there is no element to write alone, so the brackets stay and the type name
    // survives the round trip.
    EXPECT_NE(write_text(empty).find("\"uint16[]\": []"), std::string::npos);
}

TEST(JsonFormat, WriteFailuresLeaveTheStreamUntouched)
{
    std::ostringstream out;
    // Given an unsupported type by hand and placed after a good value, so that a writer that
    // streamed entry by entry would already have written the first one when it fails.
    auto unsupported = std::make_shared<KvsType>(1);
    unsupported->impl().SetTypeImpl(Type::kNotSupported);
    try {
        JsonParser::writeKvsJson({keyed(KvsType(1), "ok"), unsupported}, out);
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        // rfind with position 0 matches at the start only, so this is a prefix test.
        EXPECT_EQ(std::string(e.what()).rfind("failed to write object to storage: ", 0), 0U) << e.what();
    }
    EXPECT_TRUE(out.str().empty());
    try {
        // Without a length this is a string value, and its bytes go into the JSON text as they
        // are. 0xff cannot begin a UTF-8 character, so serialising fails.
        JsonParser::writeKvsJson({keyed(KvsType("\xff\xfe"), "bad")}, out);
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        EXPECT_NE(std::string(e.what()).find("invalid UTF-8 byte"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(out.str().empty());
    std::ostringstream failed;
    // Even an empty list, which needs just "[]", must report a stream that cannot be written.
    failed.setstate(std::ios::badbit);
    try {
        JsonParser::writeKvsJson({}, failed);
        FAIL();
    } catch (const ExceptionPhysicalStorageError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("writeKvsJson() : writing kvs object to the storage failed: "), std::string::npos);
    }
}

// Checked with independent tools: jq parses the file and reads the fields,
// and the stored checksum is zlib's CRC-32 of the fed bytes.
TEST(JsonFormat, FixtureIsReadableByJqWithZlibChecksums)
{
    // jq is an external program, so the test is skipped where it is not installed.
    if (!kvstore_test::have_tool("jq")) {
        NX_SKIP_MISSING("jq is not installed");
    }
    kvstore_test::Temp_dir dir;
    const std::string path = dir.file("fixture.json");
    KvsList values{keyed(KvsType(true), "a"), keyed(KvsType("hello"), "greeting"), keyed(KvsType(-2L), "n")};
    kvstore_test::write_file(path, write_text(values));
    int status = 0;
    const std::string keys = kvstore_test::run("jq -r '.[].key' " + kvstore_test::shell_quote(path), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(keys, "a\ngreeting\nn\n");
    const std::string checksums = kvstore_test::run("jq -r '.[].checksum' " + kvstore_test::shell_quote(path));
    // The number -2 as a 64-bit little-endian item: fe followed by seven ff bytes.
    std::string n_fed = "\xfe\xff\xff\xff\xff\xff\xff\xff";
    // A bool is fed as a single byte and a string as its characters without a terminator, each
    // followed by the type byte and the key. The "a" is appended separately because a hex escape
    // takes in all hex digits after it, so "\x0da" would be one escape and not 0d followed by a
    // letter.
    EXPECT_EQ(checksums,
              std::to_string(crc32_of(std::string("\x01\x0d", 2) + "a")) + "\n" +
                  std::to_string(crc32_of(std::string("hello") + "\x0b" + "greeting")) + "\n" +
                  std::to_string(crc32_of(n_fed + "\x06" + "n")) + "\n");
    // Index 1 is "greeting", since entries are written in list order.
    EXPECT_EQ(kvstore_test::run("jq -c '.[1].value' " + kvstore_test::shell_quote(path)), "{\"string\":\"hello\"}\n");
}

TEST(JsonFormat, IsEmptyKeepsThePosition)
{
    std::istringstream empty("");
    EXPECT_TRUE(isEmpty(empty));
    std::istringstream text("abc");
    // Moves the position to 1 first. If isEmpty rewound the stream the next character would be
    // 'a', and if it stayed at the end there would be none.
    text.get();
    EXPECT_FALSE(isEmpty(text));
    EXPECT_EQ(text.get(), 'b');
}

} // namespace
} // namespace ara::per
