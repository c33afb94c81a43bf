/*
 * Checks JSONSerializer through its public calls: the text it writes, the graph it reads, what it
 * refuses, the nesting limit in both directions and the use of streams. Most tests build a small
 * graph with field() or read one from text, then compare the written text exactly. Refusals are
 * compared by a part of their message, through refusal().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"

namespace ara::rest::serialize {
namespace {

using namespace ara::rest::ogm;

Allocator* heap() { return GetDefaultAllocator(); }

// Makes a named field holding a new T; without further arguments T is default-constructed, so
// field<Array>("empty") holds an empty array.
template <typename T, typename... Args>
Pointer<Field> field(const std::string& name, Args&&... args)
{
    return MakePointer<Field>(heap(), name, MakePointer<T>(heap(), std::forward<Args>(args)...));
}

const JSONSerializer json;

// The result equals the input only for compact text with sorted, unrepeated names.
std::string round_trip(const std::string& text)
{
    return json.Serialize(json.Deserialize(text));
}

// Gives the message of the refusal. The word for a text that was read contains none of the reasons
// the tests look for, so a text accepted by mistake fails the search.
std::string refusal(const std::string& text)
{
    try {
        json.Deserialize(text);
    } catch (const SerializationException& e) {
        return e.what();
    }
    return "accepted";
}

TEST(JsonWrite, CompactWithSortedMembers)
{
    Object object(field<Int>("b", 1), field<String>("a", "x"));
    EXPECT_EQ(json.Serialize(object), R"({"a":"x","b":1})");
    EXPECT_EQ(json.Serialize(Object()), "{}");
    EXPECT_EQ(json.Serialize(Pointer<Object>()), "null");

    Pointer<Object> shapes = MakePointer<Object>(heap());
    shapes->Append(field<Array>("empty"));
    // A field with a name and no value is written as null.
    shapes->Append(MakePointer<Field>(heap(), "none"));
    Pointer<Array> gaps = MakePointer<Array>(heap());
    gaps->Append(MakePointer<Int>(heap(), 1));
    gaps->Append(Pointer<Value>());
    gaps->Append(MakePointer<Int>(heap(), 2));
    shapes->Append(MakePointer<Field>(heap(), "gaps", std::move(gaps)));
    // An empty field pointer is left out altogether: five appends give four members.
    shapes->Append(Pointer<Field>());
    shapes->Append(field<Object>("inner"));
    EXPECT_EQ(json.Serialize(shapes), R"({"empty":[],"gaps":[1,null,2],"inner":{},"none":null})");
}

TEST(JsonWrite, RepeatedNameWritesTheFirstField)
{
    Object object(field<String>("type", "data"), field<Int>("x", 1), field<String>("type", "other"));
    EXPECT_EQ(json.Serialize(object), R"({"type":"data","x":1})");
}

// Past the size that sorts on the stack, fields still come sorted and a
// repeated name still writes its first field.
TEST(JsonWrite, ManyFieldsAreSortedAndTheFirstOfANameIsWritten)
{
    Object object;
    std::string expected = "{";
    // Added in descending order, so the writer has to reverse them. The zero in f07 makes byte
    // order agree with the order of the numbers; f10 would otherwise sort before f2.
    for (int n = 39; n >= 0; --n) {
        const std::string name = (n < 10 ? "f0" : "f") + std::to_string(n);
        object.Append(field<Int>(name, n));
    }
    // The 41st field repeats a name with another value; 700 must not appear in the text.
    object.Append(field<Int>("f07", 700));
    for (int n = 0; n < 40; ++n) {
        expected += (n == 0 ? "" : ",") + std::string("\"") + (n < 10 ? "f0" : "f") + std::to_string(n) +
                    "\":" + std::to_string(n);
    }
    EXPECT_EQ(json.Serialize(object), expected + "}");
}

// Plain text runs and the characters that need escapes, in every order,
// as a value and as a name (first in its object and after another).
TEST(JsonWrite, TextBetweenEscapes)
{
    // One literal is split after \x01 because a hex escape takes all hex digits that follow it, so
    // \x01end would be read as \x01e and nd.
    const struct {
        std::string text;
        const char* written;
    } cases[] = {
        {"plain text", R"("plain text")"},
        {"\"quoted\" and \\", R"("\"quoted\" and \\")"},
        {"line\nnext\ttab\x01" "end", R"("line\nnext\ttab\u0001end")"},
        {"caf\xc3\xa9 \x7f", "\"caf\xc3\xa9 \x7f\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json.Serialize(Object(field<String>("t", c.text))), std::string(R"({"t":)") + c.written + "}")
            << c.text;
        EXPECT_EQ(json.Serialize(Object(field<Int>(c.text, 1))), std::string("{") + c.written + ":1}") << c.text;
        // An empty text would give both fields the same name, and the second would be dropped.
        if (!c.text.empty()) {
            // The empty name sorts before the others, which puts the tested name behind a comma
            // instead of the opening brace.
            EXPECT_EQ(json.Serialize(Object(field<Int>(c.text, 1), field<Int>("", 0))),
                      std::string(R"({"":0,)") + c.written + ":1}")
                << c.text;
        }
    }
}

TEST(JsonWrite, SelectedFields)
{
    Object object(field<Int>("a", 1), field<Object>("b"), field<Int>("c", 3));
    // The selection only picks fields; its order does not matter, as the result is sorted by name.
    EXPECT_EQ(json.SerializeJsonFields(object, {"c", "a"}), R"({"a":1,"c":3})");
    // An empty selection means all fields, not none.
    EXPECT_EQ(json.SerializeJsonFields(object, {}), R"({"a":1,"b":{},"c":3})");
    // An object, not null: field-list events carry it as their data.
    EXPECT_EQ(json.SerializeJsonFields(object, {"zz"}), "{}");
}

// A field that cannot be written fails the whole call: nothing is left out
// silently.
TEST(JsonWrite, AFieldThatCannotBeWrittenFailsTheCall)
{
    // In turn: a byte that never occurs in UTF-8, an overlong form, a surrogate, a value above
    // U+10FFFF, and a three-byte sequence cut after its second byte.
    const std::string not_utf8[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ab\xe2\x82"};
    for (const std::string& text : not_utf8) {
        Object object(field<Int>("ok", 1), field<String>("s", text));
        EXPECT_THROW(json.Serialize(object), SerializationException) << text.size();
    }
    // The largest long double is finite, but where that type is wider than double it becomes
    // infinite when narrowed, and the writer tests the narrowed value.
    for (long double bad : {std::numeric_limits<long double>::quiet_NaN(), std::numeric_limits<long double>::infinity(),
                            std::numeric_limits<long double>::max()}) {
        Object object(field<Real>("r", bad));
        EXPECT_THROW(json.Serialize(object), SerializationException);
    }
    Object object(field<String>("s", "\xf0\x9f\x98\x80 \xc3\xa9\x01\x7f"));
    EXPECT_EQ(json.Serialize(object), "{\"s\":\"\xf0\x9f\x98\x80 \xc3\xa9\\u0001\x7f\"}");
}

TEST(JsonRead, ValuesAndTheirKinds)
{
    Pointer<Object> object = json.Deserialize(R"( {"z":[1,null,2],"n":null,"r":1.5,"i":-7,"b":true,"s":"\u00e9"} )");
    ASSERT_TRUE(object);
    std::vector<std::string> names;
    for (const auto& f : *object) {
        names.push_back(f->GetName());
    }
    // The names are sorted in the graph itself, not just in written text.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "i", "n", "r", "s", "z"}));
    // Index 2 is n because of that sorting, after b and i. A null member is kept as a field
    // without a value.
    EXPECT_EQ(object->GetField(2).GetValue(), nullptr);
    EXPECT_EQ(Get<Real>(*object, "r").GetValue(), 1.5L);
    EXPECT_EQ(Get<Int>(*object, "i").GetValue(), -7);
    EXPECT_EQ(Get<String>(*object, "s").GetValue(), "\xc3\xa9");
    const Array& z = Get<Array>(*object, "z");
    ASSERT_EQ(z.GetSize(), 3U);
    // The null element keeps its place as an empty slot, so the 2 stays at index 2.
    EXPECT_FALSE(*(z.begin() + 1));
    EXPECT_EQ(round_trip(R"({"z":[1,null,2],"n":null})"), R"({"n":null,"z":[1,null,2]})");
}

TEST(JsonRead, NullIsAnEmptyResultAndAnEmptyArrayAnEmptyObject)
{
    // A top-level null is no error: the result is an empty pointer, unlike the object without
    // fields that [] gives.
    EXPECT_FALSE(json.Deserialize("null"));
    EXPECT_FALSE(json.Deserialize(" null "));
    Pointer<Object> empty = json.Deserialize("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->IsEmpty());
}

TEST(JsonRead, DuplicateMemberKeepsTheFirst)
{
    // The nested object drops its own repeat, whatever the kinds of the two values: x keeps [1],
    // not 2.
    EXPECT_EQ(round_trip(R"({"a":1,"b":{"x":[1],"x":2},"a":2})"), R"({"a":1,"b":{"x":[1]}})");
}

TEST(JsonRead, Refusals)
{
    struct Case {
        std::string text;
        std::string reason;  // a part of the message
    };
    // The integers reach different checks. 9223372036854775808 still fits an unsigned 64-bit
    // number and is refused as one; -9223372036854775809 and 100000000000000000000 fit neither
    // type and come to the builder as floats.
    const Case cases[] = {
        {"", "parse_error"},
        {"{} x", "parse_error"},
        {"{\"a\":1", "parse_error"},
        {"1", "is a number, not an object"},
        {"\"s\"", "is a string, not an object"},
        {"true", "is a boolean, not an object"},
        {"[1]", "is an array, not an object"},
        {"[{}]", "is an array, not an object"},
        {R"({"n":18446744073709551615})", "18446744073709551615 is outside the signed 64-bit range"},
        {R"({"n":9223372036854775808})", "9223372036854775808 is outside"},
        {R"({"n":-9223372036854775809})", "-9223372036854775809 is outside"},
        {R"({"n":100000000000000000000})", "100000000000000000000 is outside"},
        {R"({"n":1e400})", "1e400"},
        {"{\"s\":\"\xff\"}", "parse_error"},
        {R"({"s":"\ud800"})", "parse_error"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(refusal(c.text).find(c.reason), std::string::npos) << c.text << ": " << refusal(c.text);
    }
    // Both ends of the signed 64-bit range are still accepted and written back digit for digit.
    EXPECT_EQ(round_trip(R"({"max":9223372036854775807,"min":-9223372036854775808})"),
              R"({"max":9223372036854775807,"min":-9223372036854775808})");
}

// The bound holds both ways, and a text of nothing but '[' ends at the
// bound instead of on the stack.
TEST(JsonDepth, BoundedReadingAndWriting)
{
    const std::size_t limit = JSONSerializer::kMaxDepth;
    // The object is the first level, so depth - 1 arrays follow: nested(3) is {"a":[[]]}. A depth
    // of 0 would wrap around.
    auto nested = [](std::size_t depth) {
        return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_EQ(round_trip(nested(limit)), nested(limit));
    // The message spells the limit out, so changing kMaxDepth means changing this text too.
    EXPECT_NE(refusal(nested(limit + 1)).find("nesting deeper than 512 levels"), std::string::npos);

    const auto start = std::chrono::steady_clock::now();
    // Two million open brackets; the refusal has to come at the 513th.
    EXPECT_NE(refusal(std::string(2 << 20, '[')).find("nesting deeper"), std::string::npos);
    std::string members;
    // The same with objects, each one opened as the value of the member before it and none closed.
    while (members.size() < (2U << 20)) {
        members += "{\"a\":";
    }
    EXPECT_NE(refusal(members).find("nesting deeper"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    Pointer<Object> deep = json.Deserialize(nested(limit));
    Array* innermost = &Get<Array>(*deep, "a");
    // Each array on the way holds just the next one, so the cast holds, and the walk ends at the
    // empty innermost array.
    while (innermost->GetSize() != 0) {
        innermost = static_cast<Array*>(&innermost->GetValue(0));
    }
    // One level more than the reader would accept, added by hand, so that the writer's own limit
    // is what refuses it.
    innermost->Append(MakePointer<Array>(heap()));
    EXPECT_THROW(json.Serialize(deep), SerializationException);
}

TEST(JsonStream, ReadsOneValueAndIndentsByTheFieldWidth)
{
    // The two values touch, so the second call succeeds only if the first one stops right behind
    // its closing brace.
    std::istringstream in(R"({"a":{"b":[1,2]}}{"next":1})");
    Pointer<Object> first = json.Deserialize(in);
    ASSERT_TRUE(first);
    EXPECT_EQ(json.Serialize(first), R"({"a":{"b":[1,2]}})");
    Pointer<Object> second = json.Deserialize(in);
    ASSERT_TRUE(second);
    EXPECT_EQ(json.Serialize(second), R"({"next":1})");

    const std::string text = R"({"a":{"b":[1,2.5,"x",{},[]],"c":null},"d":true})";
    std::ostringstream out;
    out << std::setw(3);
    json.Serialize(out, json.Deserialize(text));
    // The library's own indented output is the reference, including {} and [], which stay on one
    // line when empty.
    EXPECT_EQ(out.str(), nlohmann::json::parse(text).dump(3));
    // The width is used up by the call, so later output to the stream is not padded.
    EXPECT_EQ(out.width(), 0);
    std::ostringstream tabs;
    // The fill character becomes the indent character: width 1 with a tab gives one tab per level.
    tabs << std::setfill('\t') << std::setw(1);
    json.Serialize(tabs, json.Deserialize(text));
    EXPECT_EQ(tabs.str(), nlohmann::json::parse(text).dump(1, '\t'));
}

} // namespace
} // namespace ara::rest::serialize
