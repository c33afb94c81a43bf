/*
 * Checks how a Var is converted to the type of an attribute, and how the content check builds on
 * that. The table test runs the single conversions through convertOutcome, which turns a result or
 * an exception into one record that can be compared. The later tests go through convertValue,
 * which picks the conversion by type and lets its exception out, and through
 * checkAttributeValueContent, which answers false instead. A conversion replaces the Var in place;
 * where it fails, the tests expect the value to be as before.
 */
#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintResolution.h"

#include "log_capture_channel.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Poco::Dynamic::Var;
using Wexa::DBData::Attribute;

const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// What a conversion made of a value: its text and type, or the message of
// the exception it threw.
struct ConvertOutcome {
    bool threw = false;
    std::string text;  // the message, or the value as text
    // Stays null when the conversion threw. It points to type information that lives as long as
    // the program, so it remains valid after the converted Var is gone.
    const std::type_info* type = nullptr;
};

// Takes the value as a copy, so a table entry is not changed by the conversion.
ConvertOutcome convertOutcome(const std::function<void(Var&)>& convert, Var value)
{
    ConvertOutcome outcome;
    try {
        convert(value);
        outcome.type = &value.type();
        // An empty Var and one holding a URI cannot be turned into text by convert, which would
        // throw, so both are handled before it.
        outcome.text = value.isEmpty() ? "<empty>" : value.type() == typeid(Poco::URI) ? value.extract<Poco::URI>().toString()
                                                                                        : value.convert<std::string>();
    } catch (const Poco::RuntimeException& e) {
        // Only RuntimeException and the classes derived from it are recorded; an exception of
        // another kind leaves the helper and fails the test.
        outcome.threw = true;
        outcome.text = e.message();
    }
    return outcome;
}

TEST(Conversion, ConversionsTable)
{
    // Blanks around the number are ignored, but the rest has to be an integer as a whole: "12.9"
    // is refused, not cut to 12. A double is refused by its type, even 5.0, while a boolean counts
    // as 0 or 1.
    const auto toInteger = [](Var& v) { Attribute::convertToInteger(v); };
    // Negative input is refused both as number and as text; it does not wrap around to a large
    // value.
    const auto toUnsigned = [](Var& v) { Attribute::convertToIntegerUnsigned(v); };
    // Text must use a decimal point and no thousands separator. NaN is refused as a double and as
    // text, so a converted number can be ordered.
    const auto toNumber = [](Var& v) { Attribute::convertToNumber(v); };
    // Words are matched without regard to case. A number in text counts as true unless it is zero,
    // so "2" gives true, but a double is refused.
    const auto toBoolean = [](Var& v) { Attribute::convertToBoolean(v); };
    // Numbers and booleans become text, with doubles in a short form: 0.1 stays "0.1" and 1e20
    // becomes "1e+20". A URI is not accepted.
    const auto toText = [](Var& v) { Attribute::convertToString(v); };
    // Takes text, a URI or a JSON object with a "uri" member, and the result is a Poco::URI in
    // each case. The path must name an object after service and resource.
    const auto toRef = [](Var& v) { Attribute::convertToObjectRef(v); };
    // The ending added in the table tells the reason apart. For the integer types "with wrong
    // value" means that the kind of input is not accepted at all, and "failed converting" that the
    // kind is fine but the content is not.
    const std::string intHead = "Attribute::setValue trying to set 64bit integer type ";
    const std::string unsignedHead = "Attribute::setValue trying to set 64bit unsigned integer type ";
    const std::string doubleHead = "Attribute::setValue trying to set double type ";
    const std::string boolFail = "Attribute::setValue trying to set boolean type with wrong value";
    const std::string refHead = "Attribute::setValue trying to set object reference type ";

    Poco::JSON::Object::Ptr withUri = new Poco::JSON::Object;
    withUri->set("uri", "/svc/res/" + kUuid);
    Poco::JSON::Object::Ptr withoutUri = new Poco::JSON::Object;
    withoutUri->set("name", "x");

    struct Case {
        const char* what;
        std::function<void(Var&)> convert;
        Var input;
        bool threw;
        std::string text;
        // A reference, because type_info cannot be copied. Rows that expect an exception carry
        // typeid(void) as a filler that is not compared.
        const std::type_info& type;
    };
    // The limits are tested right at the edge: 9223372036854775808 is one more than the largest
    // Int64 and fails, while 18446744073709551615 is the largest UInt64 and passes.
    const std::vector<Case> cases = {
        {"int: blanks around", toInteger, Var(" 42 "), false, "42", typeid(Poco::Int64)},
        {"int: trailing letters", toInteger, Var(" 42abc"), true, intHead + "failed converting: parsing failed", typeid(void)},
        {"int: letters", toInteger, Var("abc"), true, intHead + "failed converting: parsing failed", typeid(void)},
        {"int: decimal text", toInteger, Var("12.9"), true, intHead + "failed converting: parsing failed", typeid(void)},
        {"int: comma", toInteger, Var("1,5"), true, intHead + "failed converting: parsing failed", typeid(void)},
        {"int: beyond range text", toInteger, Var("9223372036854775808"), true, intHead + "failed converting: parsing failed", typeid(void)},
        {"int: signed text", toInteger, Var("-17"), false, "-17", typeid(Poco::Int64)},
        {"int: double 5.0", toInteger, Var(5.0), true, intHead + "with wrong value", typeid(void)},
        {"int: boolean", toInteger, Var(true), false, "1", typeid(Poco::Int64)},
        {"int: 32-bit", toInteger, Var(Poco::Int32(7)), false, "7", typeid(Poco::Int64)},
        {"int: unsigned beyond range", toInteger, Var(std::numeric_limits<Poco::UInt64>::max()), true, intHead + "failed converting: invalid", typeid(void)},
        {"int: object", toInteger, Var(withUri), true, intHead + "with wrong value", typeid(void)},
        {"unsigned: -1", toUnsigned, Var(Poco::Int64(-1)), true, unsignedHead + "failed converting: invalid", typeid(void)},
        {"unsigned: thousands", toUnsigned, Var("1,000"), true, unsignedHead + "failed converting: parsing failed", typeid(void)},
        {"unsigned: negative text", toUnsigned, Var("-3"), true, unsignedHead + "failed converting: parsing failed", typeid(void)},
        {"unsigned: largest", toUnsigned, Var("18446744073709551615"), false, "18446744073709551615", typeid(Poco::UInt64)},
        {"number: integer", toNumber, Var(3), false, "3", typeid(double)},
        {"number: decimal text", toNumber, Var("1000.5"), false, "1000.5", typeid(double)},
        {"number: thousands", toNumber, Var("1,000.5"), true, doubleHead + "failed converting: parsing failed", typeid(void)},
        {"number: decimal comma", toNumber, Var("1,5"), true, doubleHead + "failed converting: parsing failed", typeid(void)},
        {"number: boolean", toNumber, Var(true), false, "1", typeid(double)},
        {"number: NaN", toNumber, Var(std::nan("")), true, doubleHead + "with wrong value", typeid(void)},
        {"number: NaN text", toNumber, Var("nan"), true, doubleHead + "failed converting: parsing failed", typeid(void)},
        {"number: infinite text", toNumber, Var("inf"), true, doubleHead + "failed converting: parsing failed", typeid(void)},
        {"number: exponent", toNumber, Var("2.5e3"), false, "2500", typeid(double)},
        {"bool: Yes", toBoolean, Var("Yes"), false, "true", typeid(bool)},
        {"bool: OFF", toBoolean, Var("OFF"), false, "false", typeid(bool)},
        {"bool: integer 0", toBoolean, Var(0), false, "false", typeid(bool)},
        {"bool: text 2", toBoolean, Var("2"), false, "true", typeid(bool)},
        {"bool: double", toBoolean, Var(1.0), true, boolFail, typeid(void)},
        {"bool: other word", toBoolean, Var("maybe"), true, boolFail, typeid(void)},
        {"text: true", toText, Var(true), false, "true", typeid(std::string)},
        {"text: 0.1", toText, Var(0.1), false, "0.1", typeid(std::string)},
        {"text: 1e20", toText, Var(1e20), false, "1e+20", typeid(std::string)},
        {"text: signed", toText, Var(Poco::Int64(-5)), false, "-5", typeid(std::string)},
        {"text: unsigned", toText, Var(std::numeric_limits<Poco::UInt64>::max()), false, "18446744073709551615", typeid(std::string)},
        {"text: uri", toText, Var(Poco::URI("/a/b/c")), true, "Attribute::setValue trying to set string type with wrong value", typeid(void)},
        {"ref: text", toRef, Var("/svc/res/" + kUuid), false, "/svc/res/" + kUuid, typeid(Poco::URI)},
        {"ref: uri", toRef, Var(Poco::URI("http://host/svc/res/" + kUuid)), false, "http://host/svc/res/" + kUuid, typeid(Poco::URI)},
        {"ref: json object", toRef, Var(withUri), false, "/svc/res/" + kUuid, typeid(Poco::URI)},
        {"ref: no object part", toRef, Var("/svc/res"), true, refHead + "with invalid value", typeid(void)},
        {"ref: json without uri", toRef, Var(withoutUri), true, refHead + "without 'uri' attribute", typeid(void)},
        {"ref: number", toRef, Var(5), true, refHead + "with unhandled value type", typeid(void)},
        {"ref: unparsable", toRef, Var("/svc/res/%zz"), true, refHead + "with invalid value", typeid(void)},
    };
    for (const Case& c : cases) {
        const ConvertOutcome outcome = convertOutcome(c.convert, c.input);
        EXPECT_EQ(c.threw, outcome.threw) << c.what << ": " << outcome.text;
        EXPECT_EQ(c.text, outcome.text) << c.what;
        // If a row throws unexpectedly, the type is still null. The failure has been reported
        // above, and this test keeps the null from being dereferenced.
        if (!c.threw && outcome.type != nullptr) {
            EXPECT_TRUE(*outcome.type == c.type) << c.what << ": holds " << outcome.type->name();
        }
        // Every conversion leaves an empty value as it is.
        EXPECT_EQ("<empty>", convertOutcome(c.convert, Var()).text) << c.what;
    }
}

TEST(Conversion, FailureLogsAndKeepsValue)
{
    sfw_util_test::Framework_log_capture log;
    Var value("abc");
    EXPECT_THROW(Attribute::convertValue(Wexa::DBData::AttrType_Integer, value), Poco::RuntimeException);
    // extract does not convert, so this would throw if the failed conversion had left another type
    // behind.
    EXPECT_EQ("abc", value.extract<std::string>());
    // The same message is logged and thrown, so a caller that catches the exception need not log
    // it again.
    EXPECT_EQ(1u, log.count("Debug: Attribute::setValue trying to set 64bit integer type failed converting: parsing failed"));

    Var other(1);
    try {
        // The number 9 belongs to no attribute type. The exception gives only a general text; the
        // number itself is found in the log, which uses the level Error here and Debug for a bad
        // value.
        Attribute::convertValue(static_cast<Wexa::DBData::AttributeType>(9), other);
        ADD_FAILURE() << "unknown type converted";
    } catch (const Poco::RuntimeException& e) {
        EXPECT_EQ("unknown attribute type", e.message());
    }
    EXPECT_EQ(1u, log.count("Error: unknown attribute type 9"));
}

TEST(Conversion, ValueContentCheck)
{
    using Wexa::DBData::AttrType_Integer;
    using Wexa::DBData::AttrType_Object;
    sfw_util_test::Framework_log_capture log;

    Var empty;
    // The last argument says whether an empty value is allowed, and the null pointer before it
    // stands for "no constraint". An empty value is decided by that flag alone, without a
    // conversion.
    EXPECT_TRUE(Attribute::checkAttributeValueContent(AttrType_Integer, empty, nullptr, true));
    EXPECT_FALSE(Attribute::checkAttributeValueContent(AttrType_Integer, empty, nullptr, false));
    EXPECT_EQ(1u, log.count("Debug: Null value is not allowed."));

    // A reference without constraint is neither converted nor checked.
    Var number(5);
    EXPECT_TRUE(Attribute::checkAttributeValueContent(AttrType_Object, number, nullptr, false));
    EXPECT_TRUE(number.type() == typeid(int));

    Var text("7");
    // Other than a reference, an integer is converted even without constraint, and the caller's
    // Var holds the Int64 afterwards.
    EXPECT_TRUE(Attribute::checkAttributeValueContent(AttrType_Integer, text, nullptr, false));
    EXPECT_TRUE(text.type() == typeid(Poco::Int64));

    Var bad("7x");
    // The exception of the conversion is caught inside and becomes a false return with a log line;
    // the text stays as it was.
    EXPECT_FALSE(Attribute::checkAttributeValueContent(AttrType_Integer, bad, nullptr, false));
    EXPECT_EQ("7x", bad.extract<std::string>());
    EXPECT_EQ(1u, log.count("Debug: Attribute::checkAttributeValueContent: Failed to convert value - "));

    // The member form checks the first constraint only.
    Poco::SharedPtr<Wexa::DBData::ConstraintResolution> wide = new Wexa::DBData::ConstraintResolution;
    wide->setMinimum(0);
    wide->setMaximum(10);
    Poco::SharedPtr<Wexa::DBData::ConstraintResolution> narrow = new Wexa::DBData::ConstraintResolution;
    narrow->setMinimum(0);
    narrow->setMaximum(5);
    Attribute count("count", AttrType_Integer, false);
    // The order matters: 7 fits the first constraint, 0 to 10, but not the second, 0 to 5, and
    // still passes. With the two swapped it would be refused.
    count.setConstraints({wide, narrow});
    Var seven(7);
    EXPECT_TRUE(count.checkAttributeValueContent(seven, false));
    Var eleven(11);
    // 11 can be converted but exceeds the maximum of 10. The Var still holds a plain int, so the
    // converted number reaches the caller only after the constraint has passed.
    EXPECT_FALSE(count.checkAttributeValueContent(eleven, false));
    EXPECT_TRUE(eleven.type() == typeid(int)) << "a refused value stays as given";
}

TEST(Conversion, DefaultAttributesAndEquality)
{
    const std::vector<std::pair<std::string, bool>> names = {
        {"name", true}, {"id", true}, {"uri", true}, {"Uri", false}, {"uuid", false}, {"", false}};
    for (const auto& n : names) {
        // The whole name is compared with case, so "Uri" is not a default attribute although "uri"
        // is.
        EXPECT_EQ(n.second, Attribute::isDefaultAttribute(n.first)) << n.first;
    }
    Attribute a("title", Wexa::DBData::AttrType_String, false);
    Attribute b("title", Wexa::DBData::AttrType_String, false);
    // Only b gets a constraint, and the two still compare equal: constraints are not part of the
    // identity of a definition.
    b.setConstraints({new Wexa::DBData::ConstraintResolution});
    EXPECT_TRUE(a == b);
    // This and the next two lines each change one property, the array flag, the type and the case
    // of the name, and each alone makes the definitions differ.
    EXPECT_FALSE(a == Attribute("title", Wexa::DBData::AttrType_String, true));
    EXPECT_FALSE(a == Attribute("title", Wexa::DBData::AttrType_Integer, false));
    EXPECT_FALSE(a == Attribute("Title", Wexa::DBData::AttrType_String, false));
}

}  // namespace
