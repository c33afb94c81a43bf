/*
 * Checks how a stored attribute value accepts, refuses, appends, extracts and compares data under
 * the attribute definition it is built with. The tests write through setValue or appendArrayValue
 * and read back through getValue, with storedArrayOf unwrapping the shared vector in which arrays
 * are held. Since a refusal shows only as a false return, a log capture created at the start of a
 * test tells which reason was met. The log counts add up over a test, so messages that could be
 * mixed up with earlier ones are counted after the channel has been cleared.
 */
#include "sfw/db/JSONDataCache/DBData/AttributeValue.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintResolution.h"
#include "sfw/db/JSONDataCache/DBData/Element.h"

#include "log_capture_channel.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Poco::Dynamic::Var;
using Wexa::DBData::Attribute;
using Wexa::DBData::AttributeType;
using Wexa::DBData::AttributeValue;
using Wexa::Util::CompareResult;

Attribute::Ptr makeDefinition(const std::string& name, AttributeType type, bool isArray)
{
    return new Attribute(name, type, isArray);
}

// Wraps the elements in the pointer form in which a value stores its arrays. Each element keeps
// its own C++ type, so a mixed array such as {"u1", 5} can be built on purpose.
Var sharedValueArray(const std::vector<Var>& elements)
{
    return AttributeValue::ValueArrayPtr(new AttributeValue::ValueArray(elements));
}

// Gives a reference into the vector the value holds now, not a copy. A later write may put another
// vector in its place, so the tests call this again after each write. The extract throws if the
// value holds anything but an array.
const AttributeValue::ValueArray& storedArrayOf(const AttributeValue& value)
{
    return *value.getValue().extract<AttributeValue::ValueArrayPtr>();
}

TEST(AttributeValue, ConstructionNeedsDefinition)
{
    sfw_util_test::Framework_log_capture log;
    try {
        AttributeValue value(1, Attribute::Ptr(), 2);
        // Reached only when the constructor returns; without it a constructor that no longer
        // throws would go unnoticed.
        ADD_FAILURE() << "built without definition";
    } catch (const Poco::NullPointerException& e) {
        EXPECT_EQ("unset Attribute in AttributeValue", e.message());
    }
    EXPECT_EQ(1u, log.count("Error: AttributeValue needs a Attribute!"));
    const AttributeValue value(7, makeDefinition("n", Wexa::DBData::AttrType_Integer, false), 3);
    // The constructor takes parent, definition and database id in this order. The different
    // numbers 7 and 3 would show a mix-up.
    EXPECT_EQ(7, value.getParent());
    EXPECT_EQ(3, value.getDBID());
    EXPECT_FALSE(value.hasValue());
    // A value converts to the type of its definition.
    Var text("42");
    // Works on the caller's Var in place and needs no stored value: the object is const and still
    // empty here.
    value.convertValue(text);
    EXPECT_TRUE(text.isInteger());
    EXPECT_EQ(42, text.convert<int>());
    // The form that names an element type keeps nothing of it.
    const Attribute withElement("n", Wexa::DBData::Element::Ptr(), Wexa::DBData::AttrType_Integer, false);
    EXPECT_TRUE(withElement == *makeDefinition("n", Wexa::DBData::AttrType_Integer, false));
}

TEST(AttributeValue, ValidatingSet)
{
    sfw_util_test::Framework_log_capture log;
    Poco::SharedPtr<Wexa::DBData::ConstraintResolution> bounds = new Wexa::DBData::ConstraintResolution;
    bounds->setMinimum(0);
    bounds->setMaximum(100);
    Attribute::Ptr scalar = makeDefinition("level", Wexa::DBData::AttrType_Integer, false);
    scalar->setConstraints({bounds});
    AttributeValue level(1, scalar, 1);

    // Conversion comes before the bounds check, and the converted Int64 is stored, not the text
    // passed in.
    EXPECT_TRUE(level.setValue(Var("42")));
    EXPECT_TRUE(level.getValue().type() == typeid(Poco::Int64));
    EXPECT_FALSE(level.setValue(Var(200)));
    EXPECT_EQ(42, level.getValue().extract<Poco::Int64>()) << "a refused value leaves the stored one";
    // The number in parentheses is the parent: the list further down has database id 2 and is
    // still logged with 1.
    EXPECT_EQ(1u, log.count("Debug: Failed to set invalid value for attribute level (1)"));
    // With true as second argument a text that is no integer throws; with false the value is
    // stored as given, without conversion or bounds.
    EXPECT_THROW(level.setValue(Var("x"), true), Poco::RuntimeException);
    level.setValue(Var("x"), false);
    EXPECT_EQ("x", level.getValue().extract<std::string>()) << "the plain set takes anything";
    // An empty Var passes the validation and clears the value.
    EXPECT_TRUE(level.setValue(Var()));
    EXPECT_FALSE(level.hasValue());

    Attribute::Ptr list = makeDefinition("list", Wexa::DBData::AttrType_Integer, true);
    list->setConstraints({bounds});
    AttributeValue numbers(1, list, 2);
    Poco::JSON::Array::Ptr json = new Poco::JSON::Array;
    json->add(1);
    json->add(Var());
    json->add("2");
    log.channel().clear();
    // Elements are converted one by one. The null is dropped with a log line and does not refuse
    // the array, so 1, null, "2" is stored as 1, 2 and the former third element is now at index 1.
    EXPECT_TRUE(numbers.setValue(Var(json)));
    ASSERT_EQ(2u, storedArrayOf(numbers).size());
    EXPECT_EQ(2, storedArrayOf(numbers)[1].extract<Poco::Int64>());
    EXPECT_EQ(1u, log.count("Debug: Array must not contain null values!"));
    AttributeValue::printLogWarn("cache says so");
    EXPECT_EQ(1u, log.count("Warning: cache says so"));

    // A single value, or an element out of bounds: nothing changes.
    log.channel().clear();
    EXPECT_FALSE(numbers.setValue(Var(5)));
    EXPECT_EQ(1u, log.count("Debug: Trying to set value with invalid type for array attribute"));
    EXPECT_EQ(1u, log.count("Debug: Failed to set invalid value for attribute list (1)"));
    // 3 is within the bounds, 300 is not. One bad element refuses the whole array, so the two
    // elements from before remain.
    EXPECT_FALSE(numbers.setValue(sharedValueArray({3, 300})));
    EXPECT_EQ(2u, storedArrayOf(numbers).size());
    // A plain vector is taken as well and ends up in the same pointer form.
    EXPECT_TRUE(numbers.setValue(AttributeValue::ValueArray{Var(4)}));
    EXPECT_EQ(1u, storedArrayOf(numbers).size());
    // An empty array is a value of its own, unlike an empty Var, which clears the attribute.
    EXPECT_TRUE(numbers.setValue(Var(Poco::JSON::Array())));
    EXPECT_TRUE(numbers.hasValue());
    EXPECT_TRUE(storedArrayOf(numbers).empty());
    // A null array pointer is neither an empty array nor a refusal: it throws.
    EXPECT_THROW(numbers.setValue(Var(Poco::JSON::Array::Ptr())), Poco::NullPointerException);
}

// Copies of a stored Var share its vector through the pointer. A write must therefore bring in a
// new vector, or a copy held elsewhere would change along with it.
TEST(AttributeValue, ArraysAreNeverChangedInPlace)
{
    AttributeValue tags(1, makeDefinition("tags", Wexa::DBData::AttrType_String, true), 1);
    ASSERT_TRUE(tags.setValue(sharedValueArray({"a", "b"})));
    const Var earlier = tags.getValue();  // as an object copy or an index key holds it

    ASSERT_TRUE(tags.setValue(sharedValueArray({"c"})));
    const auto& before = *earlier.extract<AttributeValue::ValueArrayPtr>();
    ASSERT_EQ(2u, before.size());
    EXPECT_EQ("a", before[0].extract<std::string>());

    const Var second = tags.getValue();
    // At this point second and tags point to the same vector; an append in place would make second
    // grow to two elements too.
    ASSERT_TRUE(tags.appendArrayValue(Var("d"), true));
    EXPECT_EQ(1u, second.extract<AttributeValue::ValueArrayPtr>()->size()) << "a shared vector is copied before an append";
    EXPECT_EQ(2u, storedArrayOf(tags).size());
    // The lengths are now 1 and 2, and arrays of different length have no order.
    EXPECT_EQ(Wexa::Util::UNKNOWN, AttributeValue::compareValues(Wexa::DBData::AttrType_String, second, tags.getValue()));

    // The result owns a separate vector with the same elements: the pointers differ, the
    // comparison says equal.
    const Var copy = AttributeValue::unshared(tags.getValue());
    EXPECT_NE(copy.extract<AttributeValue::ValueArrayPtr>().get(), tags.getValue().extract<AttributeValue::ValueArrayPtr>().get());
    EXPECT_EQ(Wexa::Util::EQUAL, tags.compareValue(copy));
}

TEST(AttributeValue, Append)
{
    sfw_util_test::Framework_log_capture log;
    Poco::SharedPtr<Wexa::DBData::ConstraintResolution> bounds = new Wexa::DBData::ConstraintResolution;
    bounds->setMaximum(10);
    Attribute::Ptr list = makeDefinition("list", Wexa::DBData::AttrType_Integer, true);
    list->setConstraints({bounds});
    AttributeValue numbers(1, list, 1);

    // The flag true converts and checks the new element; 50 is above the maximum of 10 and is left
    // out.
    EXPECT_FALSE(numbers.appendArrayValue(Var(50), true));
    EXPECT_TRUE(numbers.hasValue()) << "the first append leaves an array, possibly empty";
    EXPECT_TRUE(storedArrayOf(numbers).empty());
    EXPECT_TRUE(numbers.appendArrayValue(Var("3"), true));
    // Without the check even an empty element is appended, while the validating set of a whole
    // array drops it.
    EXPECT_TRUE(numbers.appendArrayValue(Var(), false));
    ASSERT_EQ(2u, storedArrayOf(numbers).size());
    EXPECT_TRUE(storedArrayOf(numbers)[0].type() == typeid(Poco::Int64));
    EXPECT_TRUE(storedArrayOf(numbers)[1].isEmpty());

    AttributeValue single(1, makeDefinition("one", Wexa::DBData::AttrType_Integer, false), 2);
    EXPECT_FALSE(single.appendArrayValue(Var(1), true));
    EXPECT_EQ(1u, log.count("Error: Trying to append value to non-array value 1."));
    // The plain set puts a single 3 into an array attribute. The append then finds no vector to
    // extend and throws, whereas a non-array definition only gives false and a log line.
    numbers.setValue(Var(3), false);
    EXPECT_THROW(numbers.appendArrayValue(Var(1), true), Poco::BadCastException);
}

TEST(AttributeValue, ExtractArray)
{
    sfw_util_test::Framework_log_capture log;
    AttributeValue refs(1, makeDefinition("refs", Wexa::DBData::AttrType_Object, true), 1);
    std::vector<std::string> texts = {"stale"};
    // An attribute without value counts as an empty list: the call succeeds and clears what the
    // target held before.
    EXPECT_TRUE(refs.extractArray(texts));
    EXPECT_TRUE(texts.empty());
    refs.setValue(sharedValueArray({"u1", "u2"}), false);
    EXPECT_TRUE(refs.extractArray(texts));
    EXPECT_EQ((std::vector<std::string>{"u1", "u2"}), texts);
    // Elements are extracted strictly, without conversion, so the integer 5 fails. The target ends
    // up empty, not with the "u1" that came before it.
    refs.setValue(sharedValueArray({"u1", 5}), false);
    EXPECT_FALSE(refs.extractArray(texts));
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(1u, log.count("Warning: Bad cast on array extraction: "));
    // An empty element fails in another way than one of the wrong type and has its own message.
    refs.setValue(sharedValueArray({Var()}), false);
    EXPECT_FALSE(refs.extractArray(texts));
    EXPECT_EQ(1u, log.count("Warning: Invalid access on array extraction: "));

    AttributeValue scalar(1, makeDefinition("one", Wexa::DBData::AttrType_String, false), 2);
    scalar.setValue(Var("x"), false);
    EXPECT_FALSE(scalar.extractArray(texts));
    EXPECT_EQ(1u, log.count("Warning: Failed to extract std::vector from non-array attribute value"));
}

TEST(AttributeValue, CompareTable)
{
    using Wexa::DBData::AttrType_Boolean;
    using Wexa::DBData::AttrType_Integer;
    using Wexa::DBData::AttrType_IntegerUnsigned;
    using Wexa::DBData::AttrType_Number;
    using Wexa::DBData::AttrType_Object;
    using Wexa::DBData::AttrType_String;
    const CompareResult LESS = Wexa::Util::LESS;
    const CompareResult EQUAL = Wexa::Util::EQUAL;
    const CompareResult GREATER = Wexa::Util::GREATER;
    const CompareResult UNKNOWN = Wexa::Util::UNKNOWN;
    const double nan = std::nan("");
    const std::string uuid = "/0f8fad5b-d9cb-469f-a165-70867728950e";
    struct Case {
        const char* what;
        AttributeType type;
        Var left;
        Var right;
        CompareResult expected;
    };
    // Both sides are converted to the given type first. Arrays go element by element, so {1, 2}
    // against {1, 3} is decided by 2 < 3, but a different length gives UNKNOWN even if one array
    // begins with the other. "B" comes before "a" because its byte is smaller. References ignore
    // host, port and query. Empty values sort last. NaN is neither less nor greater than a number
    // and so comes out as EQUAL.
    const std::vector<Case> cases = {
        {"text against integer", AttrType_Integer, Var("5"), Var(5), EQUAL},
        {"integers", AttrType_Integer, Var(4), Var(5), LESS},
        {"strings bytewise", AttrType_String, Var("B"), Var("a"), LESS},
        {"int arrays", AttrType_Integer, sharedValueArray({1, 2}), sharedValueArray({1, 3}), LESS},
        {"arrays of other length", AttrType_Integer, sharedValueArray({1, 2}), sharedValueArray({1, 2, 0}), UNKNOWN},
        {"empty arrays", AttrType_Integer, sharedValueArray({}), sharedValueArray({}), EQUAL},
        {"array against single", AttrType_Integer, sharedValueArray({1}), Var(1), UNKNOWN},
        {"references by path", AttrType_Object, Var(Poco::URI("http://a/s/r" + uuid + "?x=1")), Var("http://b:81/s/r" + uuid), EQUAL},
        {"references differ", AttrType_Object, Var("/s/a" + uuid), Var("/s/b" + uuid), LESS},
        {"empty after a value", AttrType_String, Var(), Var("x"), GREATER},
        {"value before empty", AttrType_String, Var("x"), Var(), LESS},
        {"both empty", AttrType_Number, Var(), Var(), EQUAL},
        {"two NaN", AttrType_Number, Var(nan), Var(nan), EQUAL},
        {"NaN and a number", AttrType_Number, Var(nan), Var(1.0), EQUAL},
        {"booleans", AttrType_Boolean, Var(false), Var("yes"), LESS},
        {"unsigned", AttrType_IntegerUnsigned, Var(Poco::UInt64(9)), Var(3), GREATER},
        {"unknown type", static_cast<AttributeType>(6), Var(1), Var(2), UNKNOWN},
    };
    sfw_util_test::Framework_log_capture log;
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, AttributeValue::compareValues(c.type, c.left, c.right)) << c.what;
    }
    // Only the array against a single value writes this line; arrays of different length give
    // UNKNOWN without it.
    EXPECT_EQ(1u, log.count("Debug: DBData::AttributeValue: Can not compare single value with array of values"));
    // A text that cannot be converted throws and is not reported as UNKNOWN.
    EXPECT_THROW(AttributeValue::compareValues(AttrType_Integer, Var("abc"), Var(5)), Poco::RuntimeException);
}

TEST(AttributeValue, EqualityByDefinitionAndValue)
{
    const Attribute::Ptr count = makeDefinition("count", Wexa::DBData::AttrType_Integer, false);
    AttributeValue a(1, count, 1);
    AttributeValue b(2, makeDefinition("count", Wexa::DBData::AttrType_Integer, false), 1);
    // Stored as text, since the plain set does not convert; the comparison does. The parents 1 and
    // 2 play no part in equality.
    a.setValue(Var("1"), false);
    b.setValue(Var(1), false);
    EXPECT_TRUE(a == b) << "equal definitions, values equal after conversion";
    AttributeValue other(1, makeDefinition("total", Wexa::DBData::AttrType_Integer, false), 1);
    other.setValue(Var(1), false);
    EXPECT_FALSE(a == other);
}

}  // namespace
