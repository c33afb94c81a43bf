/*
 * Pins down which texts the string and enum values accept, and how arrays of such values sort,
 * replace and compare their content. Most tests drive one object through a series of calls, so
 * later expectations rest on the state that earlier calls left, and reordering lines can change
 * what is tested. A common thread is that a refused change returns false and leaves the old
 * content in place. The array tests read the content back through the json helper, which shows
 * order and duplicates as well as the elements.
 */
#include "sfw/data/Data/Base/PropertyValueArray.h"
#include "sfw/data/Data/Base/PropertyValueString.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

namespace {

using namespace Wexa::Data::Base;
using S = PropertyValueString;

TEST(PropertyValueString, FormatTable)
{
    struct Case {
        S::FormatType format;
        const char* text;
        bool valid;
    };
    // The patterns check the shape of a text more than its meaning: 2024-02-30 passes because the
    // day is not held against the month, and 25:99:99-02:00 passes as a time, while month 13
    // fails. A fraction of a second needs three digits, so .123 passes and .12 does not. The whole
    // text must match, which is why "mapping" fails although it begins with the category "map".
    const Case cases[] = {
        {S::STRING_FORMAT_DATE, "2024-02-30", true},
        {S::STRING_FORMAT_DATE, "2024-13-01", false},
        {S::STRING_FORMAT_DATE, "24-01-01", false},
        {S::STRING_FORMAT_TIME, "12:00:00Z", true},
        {S::STRING_FORMAT_TIME, "12:00:00.123+01:00", true},
        {S::STRING_FORMAT_TIME, "25:99:99-02:00", true},
        {S::STRING_FORMAT_TIME, "12:00:00", false},
        {S::STRING_FORMAT_TIME, "12:00:00.12Z", false},
        {S::STRING_FORMAT_DATETIME, "2024-01-31T12:00:00Z", true},
        {S::STRING_FORMAT_DATETIME, "2024-01-31 12:00:00Z", false},
        {S::STRING_FORMAT_LANGUAGE, "de", true},
        {S::STRING_FORMAT_LANGUAGE, "de-de", true},
        {S::STRING_FORMAT_LANGUAGE, "de-DE", false},
        {S::STRING_FORMAT_LANGUAGE, "deu", false},
        {S::STRING_FORMAT_LANGUAGE, "D", false},
        {S::STRING_FORMAT_SERVICECATEGORY, "charging", true},
        {S::STRING_FORMAT_SERVICECATEGORY, "map", true},
        {S::STRING_FORMAT_SERVICECATEGORY, "maprendering", true},
        {S::STRING_FORMAT_SERVICECATEGORY, "media", true},
        {S::STRING_FORMAT_SERVICECATEGORY, "medialibrary", true},
        {S::STRING_FORMAT_SERVICECATEGORY, "swdl", true},
        {S::STRING_FORMAT_SERVICECATEGORY, "carx", false},
        {S::STRING_FORMAT_SERVICECATEGORY, "Charging", false},
        {S::STRING_FORMAT_SERVICECATEGORY, "mapping", false},
        {S::STRING_FORMAT_VERSION, "1", true},
        {S::STRING_FORMAT_VERSION, "v1.2", true},
        {S::STRING_FORMAT_VERSION, "1.2.3", true},
        {S::STRING_FORMAT_VERSION, "1.2.3.4", false},
        {S::STRING_FORMAT_VERSION, "V1", false},
        {S::STRING_FORMAT_VERSION, "1.2.3-beta", false},
        {S::STRING_POINT_2D, "123456;654321", true},
        {S::STRING_POINT_2D, "12345;654321", false},
        {S::STRING_RECTANGLE_2D, "123456;654321;000000;999999", true},
        {S::STRING_RECTANGLE_2D, "123456;654321;000000", false},
        {S::STRING_FORMAT_CUSTOM, "anything", true},
        {S::STRING_FORMAT_TEXT, "", true},
    };
    for (const Case& c : cases) {
        const S value(c.format);
        // Both entry points must agree: for a plain string the typed value and its text form are
        // the same thing.
        EXPECT_EQ(value.isValidValue(c.text), c.valid) << c.format << " '" << c.text << "'";
        EXPECT_EQ(value.isValidStringValue(c.text), c.valid) << c.format << " '" << c.text << "'";
    }
    // The empty text fails every format with a pattern.
    for (int f = S::STRING_FORMAT_DATE; f <= S::STRING_RECTANGLE_2D; ++f) {
        // The loop counts through the enumerators as integers, so it needs the formats with a
        // pattern to sit next to each other between these two. STRING_FORMAT_TEXT must stay
        // outside that range, since the table expects it to accept the empty text.
        EXPECT_FALSE(S(static_cast<S::FormatType>(f)).isValidValue("")) << f;
    }
}

TEST(PropertyValueString, RefusedTextKeepsTheValue)
{
    S date(S::STRING_FORMAT_DATE);
    // The constructor that takes only a format does not check its placeholder, so a value can hold
    // a text that its own format would refuse until the first successful set.
    EXPECT_EQ(date.getValue(), "<undefined>");
    EXPECT_TRUE(date.setValueFromString("2024-01-31"));
    EXPECT_FALSE(date.setValue("2024-13-01"));
    EXPECT_EQ(date.getValue(), "2024-01-31");
    EXPECT_EQ(date.toString(), "2024-01-31");
}

TEST(PropertyValueString, CustomFormat)
{
    S date(S::STRING_FORMAT_DATE);
    // A value with one of the fixed formats refuses a custom pattern, even one that is well
    // formed.
    EXPECT_FALSE(date.setCustomFormat("[0-9]+"));

    PropertyValueCustomString custom("abc");
    // A new pattern is refused when the current value does not match it. "abc" has no digits, so
    // the old pattern stays in force.
    EXPECT_FALSE(custom.setCustomFormat("[0-9]+"));
    EXPECT_TRUE(custom.isValidValue("x"));  // still ".*"
    EXPECT_FALSE(custom.isValidValue(""));
    // The empty pattern switches the check off, so even the empty text, refused two lines above,
    // becomes valid.
    EXPECT_TRUE(custom.setCustomFormat(""));
    EXPECT_TRUE(custom.isValidValue(""));
    // The value has to become "12" first, otherwise the digit pattern would be refused again as it
    // was for "abc".
    EXPECT_TRUE(custom.setValue("12"));
    EXPECT_TRUE(custom.setCustomFormat("[0-9]+"));
    EXPECT_FALSE(custom.setValue("ab"));
    // A pattern that does not compile throws instead of returning false. The digit pattern
    // survives the exception, which the refusal of "ab" on the next line shows.
    EXPECT_THROW(custom.setCustomFormat("("), Poco::RegularExpressionException);
    EXPECT_FALSE(custom.setValue("ab"));

    // Copies share the pattern; a new pattern on one leaves the other alone.
    PropertyValueCustomString copy(custom);
    EXPECT_TRUE(copy.setCustomFormat(""));
    EXPECT_TRUE(copy.setValue("ab"));
    EXPECT_FALSE(custom.setValue("ab"));
}

TEST(PropertyValueEnum, AllowedValues)
{
    PropertyValueEnum value(PropertyValueEnum::EnumValues{"off", "on"});
    // Without an explicit value, the first entry of the list becomes the value.
    EXPECT_EQ(value.getValue(), "off");
    EXPECT_FALSE(value.setValue("auto"));
    EXPECT_TRUE(value.setValue("on"));
    // The held "on" is not in the new list, so the value moves to its first entry. That is first
    // as listed, not in sorted order, which would give "auto".
    value.setEnumValues({"standby", "auto"});
    EXPECT_EQ(value.getValue(), "standby");
    // Adding an entry widens the choice but leaves the current value alone.
    value.addEnumValue("x");
    EXPECT_EQ(value.getValue(), "standby");
    EXPECT_TRUE(value.setValue("x"));
    // An empty list means no restriction, not that every text is refused.
    EXPECT_TRUE(PropertyValueEnum(PropertyValueEnum::EnumValues{}).setValue("free"));
    try {
        // Setters return false for a value outside the list, but the constructor throws, as it has
        // no earlier value to keep.
        PropertyValueEnum bad("x", {"a"});
        FAIL() << "no throw";
    } catch (const Poco::AssertionViolationException& e) {
        EXPECT_EQ(e.message(), "Initialising Enum property with invalid value!");
    }
}

using Categories = PropertyValueArray<PropertyValueFormatedString<S::STRING_FORMAT_SERVICECATEGORY>>;
using Texts = PropertyValueArray<PropertyValueString>;

// Renders without indentation, so expectations fit on one line, whereas toString of an array
// spreads over several lines with two spaces of indent.
std::string json(const PropertyValueBase& value)
{
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(value.toJSON(0), out);
    return out.str();
}

TEST(PropertyValueArray, SortedMultiset)
{
    Texts array;
    EXPECT_TRUE(array.setValueFromString(R"(["b","a","b"])"));
    EXPECT_EQ(json(array), R"(["a","b","b"])");
    // One call removes a single occurrence: of the two "b" elements one stays.
    EXPECT_TRUE(array.removeElement(PropertyValueString("b")));
    EXPECT_EQ(json(array), R"(["a","b"])");
    EXPECT_FALSE(array.removeElement(PropertyValueString("z")));
    EXPECT_TRUE(array.hasElement(PropertyValueString("a")));
    EXPECT_EQ(array.toString(), "[\n  \"a\",\n  \"b\"\n]");
    // Numbers and booleans become their JSON text, objects their JSON.
    EXPECT_TRUE(array.setValueFromString(R"([1,true,{"k":1}])"));
    // The order is that of the resulting texts by character code: "1" before "true" before the
    // opening brace. The object is rendered with indentation, so its line breaks are part of the
    // element.
    EXPECT_EQ(array.toStringVector(), (std::vector<std::string>{"1", "true", "{\n  \"k\": 1\n}"}));
}

TEST(PropertyValueArray, SettingReplacesTheContent)
{
    Texts array;
    ASSERT_TRUE(array.addElement(std::string("a")));
    EXPECT_TRUE(array.setValueFromString(R"(["c"])"));
    EXPECT_EQ(json(array), R"(["c"])");

    Texts same;
    ASSERT_TRUE(same.setValueFromString(R"(["x","y"])"));
    const Texts before(same);
    EXPECT_TRUE(same.setValueFromString(R"(["y","x"])"));
    EXPECT_TRUE(same == before);  // a reordered list is the same value
    // Had the second text been added to the first, the size would be 4.
    EXPECT_EQ(same.size(), 2u);

    Texts other;
    ASSERT_TRUE(other.setValueFromString(R"(["q"])"));
    EXPECT_TRUE(same.setValue(other.getValue()));
    EXPECT_EQ(json(same), R"(["q"])");
}

TEST(PropertyValueArray, ElementsKeepThePrototypesFormat)
{
    Categories array;
    // One bad element refuses the whole list: "car" alone would be valid, but nothing of it is
    // stored.
    EXPECT_FALSE(array.setValueFromString(R"(["car","x"])"));
    EXPECT_EQ(array.size(), 0u);
    EXPECT_TRUE(array.setValueFromString(R"(["car","ev"])"));
    EXPECT_EQ(json(array), R"(["car","ev"])");
    EXPECT_FALSE(array.addElement(std::string("mapping")));
    EXPECT_TRUE(array.addElement(std::string("map")));
    EXPECT_EQ(array.size(), 3u);
    // In turn: an object, a bare string, no JSON at all, a null element and a cut-off list. Each
    // must give false from all three calls, and none may throw.
    for (const char* text : {R"({"a":1})", R"("car")", "not json", R"(["car",null])", "["}) {
        EXPECT_FALSE(array.isValidStringValue(text)) << text;
        EXPECT_FALSE(array.setValueFromString(text)) << text;
        EXPECT_FALSE(array.equalsStringValue(text)) << text;
    }
    EXPECT_EQ(array.size(), 3u);
    // Elements given as values pass the same check: "<undefined>" is no category.
    using Category = PropertyValueFormatedString<S::STRING_FORMAT_SERVICECATEGORY>;
    EXPECT_FALSE(array.addElement(Category()));
    // The typed setter is all or nothing as well; the valid "car" beside the undefined element is
    // not taken over.
    EXPECT_FALSE(array.setValue(Categories::set_type{Category(), Category("car")}));
    EXPECT_EQ(array.size(), 3u);
    EXPECT_TRUE(array.setValue(Categories::set_type{Category("car")}));
    EXPECT_EQ(json(array), R"(["car"])");
}

TEST(PropertyValueArray, MatchesAndOrder)
{
    Texts empty;
    // An array matches when at least one element does, so an empty one matches nothing, not even a
    // pattern that accepts any text.
    EXPECT_FALSE(empty.matches(Poco::RegularExpression(".*")));
    Texts ab;
    ASSERT_TRUE(ab.setValueFromString(R"(["abc","xyz"])"));
    EXPECT_TRUE(ab.matches(Poco::RegularExpression("x.z")));
    // The pattern has to cover a whole element; "xy" is only the start of "xyz".
    EXPECT_FALSE(ab.matches(Poco::RegularExpression("xy")));
    Texts abd;
    ASSERT_TRUE(abd.setValueFromString(R"(["abc"])"));
    EXPECT_TRUE(abd < ab);  // a proper prefix is less
    EXPECT_TRUE(ab > abd);
    EXPECT_EQ(abd.compare(ab), -1);
    EXPECT_FALSE(ab == abd);
    // Through the typed value interface: the same elements, whatever the order they came in.
    Texts ba;
    ASSERT_TRUE(ba.setValueFromString(R"(["xyz","abc"])"));
    // The base references change the static type of the right operand, so the operators are also
    // exercised for a value known only by its typed interface.
    const PropertyValue<Texts::set_type>& typedAbd = abd;
    const PropertyValue<Texts::set_type>& typedBa = ba;
    EXPECT_TRUE(ab != typedAbd);
    EXPECT_FALSE(ab != typedBa);
    EXPECT_TRUE(ab == typedBa);
    EXPECT_TRUE(ab.equalsStringValue(R"(["xyz","abc"])"));
    EXPECT_FALSE(ab.equalsStringValue(R"(["abc"])"));
    // Duplicates count: the second "abc" makes three elements against two.
    EXPECT_FALSE(ab.equalsStringValue(R"(["abc","xyz","abc"])"));
    // Arrays and texts are different types.
    const PropertyValueBase& text = PropertyValueString("abc");
    // The reference extends the life of the temporary to the end of the test, so it is still valid
    // here.
    EXPECT_THROW(abd.compare(text), std::runtime_error);
}

}  // namespace
