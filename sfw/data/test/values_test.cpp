/*
 * Fixes the rules of the scalar property values (boolean, number, UUID, URI) and the words of
 * OperationResult. For the values, each test looks at what a setter accepts, what it stores and
 * how the value compares. Setters report a refusal by returning false and keep the previous value,
 * so many checks read the value again after a series of refused inputs. Constructors and
 * comparisons across types can throw instead.
 */
#include "sfw/data/Data/Base/PropertyValues.h"
#include "sfw/data/Data/OperationResult.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace Wexa::Data::Base;
using Wexa::Data::OperationResult;

TEST(OperationResult, WordsAndSuccess)
{
    struct Case {
        OperationResult::Value value;
        const char* word;
        bool success;
    };
    // NO_UPDATE shares both its word and its success flag with OK, so only the numeric value tells
    // the two apart.
    const Case cases[] = {
        {OperationResult::OK, "ok", true},
        {OperationResult::NO_UPDATE, "ok", true},
        {OperationResult::PROCESSING_ERROR, "processing_error", false},
        {OperationResult::INVALID_OPERATION, "invalid_operation", false},
        {OperationResult::INVALID_VALUE, "invalid_value", false},
        {OperationResult::INVALID_OBJECT, "invalid_object", false},
        {OperationResult::WRONG_PROPERTY_TYPE, "wrong_type", false},
        {OperationResult::UNKNOWN_PROPERTY, "unknown_property", false},
        {OperationResult::UNKNOWN_OBJECT, "unknown_object", false},
        {OperationResult::NOT_FOUND, "not_found", false},
        {OperationResult::DUPLICATE, "duplicate", false},
        {OperationResult::FORBIDDEN, "forbidden", false},
    };
    for (const Case& c : cases) {
        const OperationResult result(c.value, "");
        EXPECT_EQ(result.toString(), c.word) << c.value;
        EXPECT_EQ(result.isSuccess(), c.success) << c.value;
        EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.value));
    }
    // Numbers outside the enumeration get a fixed text. An enumerator added with the value 12
    // would make this expectation fail.
    EXPECT_EQ(OperationResult::valueToString(12), "<invalid result value>");
    EXPECT_EQ(OperationResult::valueToString(-1), "<invalid result value>");

    OperationResult result(OperationResult::INVALID_VALUE, "x");
    // The string conversion yields the message given to the constructor, not the word for the
    // value.
    EXPECT_EQ(std::string(result), "x");
    result.set(OperationResult::OK, "");
    EXPECT_EQ(result.toString(), "ok");
    EXPECT_EQ(result.value(), OperationResult::OK);
}

TEST(PropertyValueBoolean, OnlyTheTwoWordsParse)
{
    PropertyValueBoolean value(true);
    EXPECT_TRUE(value.setValueFromString("false"));
    EXPECT_FALSE(value.getValue());
    // Parsing is exact: no other case, no digits and no trimming of spaces. The value is false at
    // this point, so wrongly accepting "True" or "1" would also show in the check after the loop.
    for (const char* text : {"True", "1", " true", "", "false "}) {
        EXPECT_FALSE(value.setValueFromString(text)) << text;
        EXPECT_FALSE(value.isValidStringValue(text)) << text;
    }
    EXPECT_FALSE(value.getValue());
    EXPECT_TRUE(value.setValueFromString("true"));
    EXPECT_EQ(value.toString(), "true");
    EXPECT_TRUE(value.toJSON(0).type() == typeid(bool));

    const PropertyValueBoolean f(false);
    const PropertyValueBoolean t(true);
    // False orders before true.
    EXPECT_EQ(f.compare(t), -1);
    EXPECT_EQ(t.compare(f), 1);
    EXPECT_EQ(t.compare(PropertyValueBoolean(true)), 0);
}

TEST(PropertyValueNumber, BoundsAreInclusive)
{
    PropertyValueNumberBase<int64_t> value(50, 0, 100, Poco::Nullable<int64_t>());
    EXPECT_TRUE(value.setValue(0));
    EXPECT_TRUE(value.setValue(100));
    EXPECT_FALSE(value.setValue(-1));
    EXPECT_FALSE(value.setValue(101));
    EXPECT_FALSE(value.setValueFromString("101"));
    EXPECT_EQ(value.getValue(), 100);

    // New bounds and resolution apply to later changes only.
    value.setConstraints(200, 300);
    // The held value may therefore lie outside the current bounds: 100 stays although the range is
    // now 200 to 300. Code that reads a value cannot take the bounds for granted.
    EXPECT_EQ(value.getValue(), 100);
    EXPECT_FALSE(value.setValue(199));
    EXPECT_TRUE(value.setValue(300));
    value.setResolution(Poco::Nullable<int64_t>(50));
    EXPECT_EQ(value.getValue(), 300);
    // 224 is 24 above 200, less than half of 50, so it rounds down to 200, which is just inside
    // the lower bound.
    ASSERT_TRUE(value.setValue(224));
    EXPECT_EQ(value.getValue(), 200);
    // Null bounds lift the limits and a null resolution stops the rounding, so -7 is stored
    // unchanged.
    value.setConstraints(Poco::Nullable<int64_t>(), Poco::Nullable<int64_t>());
    value.setResolution(Poco::Nullable<int64_t>());
    EXPECT_TRUE(value.setValue(-7));
    EXPECT_EQ(value.getValue(), -7);
    EXPECT_FALSE(value.isArray());
    EXPECT_FALSE(value.isReference());
}

TEST(PropertyValueNumber, ResolutionRoundsHalfAwayFromZero)
{
    struct Case {
        int64_t resolution;
        int64_t in;
        int64_t stored;
    };
    // The rows fit a threshold of resolution / 2 in integer division. For 3 that is 1, so 4 with
    // its remainder of 1 goes up to 6; for 7 it is 3, so -2 becomes 0 and -3 becomes -7.
    const Case cases[] = {
        {10, 14, 10}, {10, 15, 20}, {10, -14, -10}, {10, -15, -20}, {3, 4, 6},
        {3, 3, 3},    {10, 0, 0},   {10, 20, 20},   {7, -2, 0},     {7, -3, -7},
    };
    for (const Case& c : cases) {
        // The starting 1 equals none of the expected results, so a setter that stored nothing
        // would be noticed.
        PropertyValueNumberBase<int64_t> value(1, Poco::Nullable<int64_t>(), Poco::Nullable<int64_t>(), c.resolution);
        ASSERT_TRUE(value.setValue(c.in)) << c.in;
        EXPECT_EQ(value.getValue(), c.stored) << c.resolution << " " << c.in;
    }
    // Text is stored as parsed, without rounding.
    PropertyValueNumberBase<int64_t> text(0, Poco::Nullable<int64_t>(), Poco::Nullable<int64_t>(), 10);
    EXPECT_TRUE(text.setValueFromString("14"));
    EXPECT_EQ(text.getValue(), 14);
    // The rounded value must lie within the bounds.
    PropertyValueNumberBase<int64_t> bounded(0, Poco::Nullable<int64_t>(), 15, 10);
    // 15 is itself within the bound but rounds to 20, and it is the rounded number that is
    // checked.
    EXPECT_FALSE(bounded.setValue(15));
    EXPECT_EQ(bounded.getValue(), 0);
    // Rounding past the largest number is refused, never wrapped.
    PropertyValueNumberBase<int64_t> edge(0, Poco::Nullable<int64_t>(), Poco::Nullable<int64_t>(), 10);
    // INT64_MAX ends in 7 and would round up beyond the range; INT64_MIN + 1 ends in 7 too and
    // would round down beyond it. INT64_MIN + 9 ends in 9 and goes to the multiple of ten one
    // below, which still fits.
    EXPECT_FALSE(edge.setValue(INT64_MAX));
    EXPECT_FALSE(edge.setValue(INT64_MIN + 1));
    EXPECT_TRUE(edge.setValue(INT64_MIN + 9));
    EXPECT_EQ(edge.getValue(), INT64_MIN + 8);
}

TEST(PropertyValueNumber, TextForms)
{
    PropertyValueNumberBase<int64_t> value;
    // A comma is accepted as a thousands separator on input but is not written back.
    EXPECT_TRUE(value.setValueFromString("1,000"));
    EXPECT_EQ(value.getValue(), 1000);
    EXPECT_EQ(value.toString(), "1000");
    EXPECT_TRUE(value.setValueFromString("-42"));
    EXPECT_EQ(value.toString(), "-42");
    // The long number does not fit into 64 bits, and the last three texts hold no digit at all.
    for (const char* text : {"", "abc", "1.5", "99999999999999999999", "-", "+", ","}) {
        EXPECT_FALSE(value.setValueFromString(text)) << text;
    }
    EXPECT_EQ(value.getValue(), -42);
    EXPECT_TRUE(value.equalsStringValue("-42"));
    EXPECT_FALSE(value.equalsStringValue("-"));

    const Poco::RegularExpression oneThenAnything("1.*");
    EXPECT_TRUE(PropertyValueNumberBase<int64_t>(15, {}, {}, {}).matches(oneThenAnything));
    // The pattern is applied to the number's text and must match from its start; a mere search
    // would find the 15 in 215.
    EXPECT_FALSE(PropertyValueNumberBase<int64_t>(215, {}, {}, {}).matches(oneThenAnything));
}

TEST(PropertyValueUuid, NullRefusedAndRandomDefault)
{
    PropertyValueUuid value;
    EXPECT_EQ(value.getValue().version(), Poco::UUID::UUID_RANDOM);
    // Each default-constructed value draws its own UUID, so two of them are not interchangeable.
    EXPECT_NE(value.getValue(), PropertyValueUuid().getValue());
    const Poco::UUID before = value.getValue();
    EXPECT_FALSE(value.setValue(Poco::UUID::null()));
    // The null UUID is well-formed text, so it is refused for its value and not for its syntax.
    EXPECT_FALSE(value.setValueFromString(Poco::UUID::null().toString()));
    EXPECT_FALSE(value.setValueFromString("not a uuid"));
    EXPECT_EQ(value.getValue(), before);
    EXPECT_TRUE(value.setValueFromString("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    EXPECT_EQ(value.toString(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // A setter returns false for malformed text, but the constructor lets the parser's exception
    // through.
    EXPECT_THROW(PropertyValueUuid("x"), Poco::SyntaxException);
}

TEST(PropertyValueUri, OrderedByPathEqualByAll)
{
    PropertyValueUri value;
    EXPECT_FALSE(value.setValue(Poco::URI()));
    const PropertyValueUri a(std::string("http://a.example/x/y"));
    const PropertyValueUri b(std::string("http://b.example/x/y"));
    // The two differ only in their host. Ordering looks at the path alone, so neither is less and
    // compare gives 0, while equality sees the whole URI. A compare result of 0 therefore does not
    // mean equal, and a set ordered by this operator would keep just one of them.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a > b);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_EQ(a.compare(b), 0);
    EXPECT_EQ(a.getPathSegments(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(a.toString(), "http://a.example/x/y");
}

TEST(PropertyValue, ComparingAcrossTypes)
{
    const PropertyValueBoolean flag(true);
    const PropertyValueNumberBase<int64_t> number(1, {}, {}, {});
    // Calls through the base type compile for any pair of values, so a mismatch can only show at
    // run time.
    const PropertyValueBase& f = flag;
    const PropertyValueBase& n = number;
    try {
        f.compare(n);
        FAIL() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid property value conversion");
    }
    EXPECT_THROW((void)(f < n), std::runtime_error);
    EXPECT_THROW((void)(f > n), std::runtime_error);
    // Across types both operators give false, so != is not the negation of == here, and neither
    // throws as the ordering operators do.
    EXPECT_FALSE(f == n);
    EXPECT_FALSE(f != n);
    // No value type names itself.
    EXPECT_EQ(f.getValueType(), "unspecified type");
    EXPECT_EQ(n.getValueType(), "unspecified type");
}

}  // namespace
