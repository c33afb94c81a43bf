/*
 * Checks the rules that limit attribute values: bounds and steps for numbers, patterns and
 * enumerations for text, and classes for object references. Constraints are called directly
 * through checkValue or the static checks of Attribute, and also attached to an Attribute and run
 * through checkAttributeValueContent. Numbers are rounded to the step first and compared with the
 * bounds afterwards, and the direct checks write the rounded number back through their reference
 * argument. A direct check may throw on an unusable constraint, where the value check of the
 * attribute returns false and logs.
 */
#include "sfw/db/JSONDataCache/DBData/Attribute.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintEnum.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintFormat.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintOneOf.h"
#include "sfw/db/JSONDataCache/DBData/ConstraintResolution.h"

#include "log_capture_channel.h"

#include "sfw/rest/Command/UrlPath.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Poco::Dynamic::Var;
using Wexa::DBData::Attribute;
using Wexa::DBData::ConstraintResolution;

// An empty bound is skipped, so the default of a fresh object stays in force. The step is set even
// when empty, which means no rounding.
ConstraintResolution makeResolution(Var minimum, Var maximum, Var step)
{
    ConstraintResolution c;
    if (!minimum.isEmpty()) {
        c.setMinimum(minimum);
    }
    if (!maximum.isEmpty()) {
        c.setMaximum(maximum);
    }
    c.setResolution(step);
    return c;
}

TEST(Constraint, IntegerRoundingTable)
{
    const Poco::Int64 top = std::numeric_limits<Poco::Int64>::max();
    const Poco::Int64 bottom = std::numeric_limits<Poco::Int64>::min();
    struct Case {
        Var step;
        Poco::Int64 value;
        Poco::Int64 rounded;
    };
    // Halves go away from zero: with step 10, 15 becomes 20 and -15 becomes -20, while 14 goes
    // back to 10. For an odd step the half is cut to a whole number, so with step 5 a remainder of
    // 2 already goes up and 2 becomes 5. A step that is empty, zero or negative leaves an integer
    // as it is.
    const std::vector<Case> cases = {
        {10, 15, 20}, {10, 14, 10}, {10, -15, -20}, {10, -14, -10}, {3, 1, 3}, {5, 2, 5}, {1, 17, 17},
        {0, 17, 17}, {-4, 17, 17}, {Var(), 17, 17},
        // Rounding up would leave the type: towards zero instead.
        {10, top, top - 7}, {10, bottom, bottom + 8}, {2, bottom, bottom}, {3, top, top - 1},
    };
    for (const Case& c : cases) {
        // The default bounds take every integer.
        const ConstraintResolution constraint = makeResolution(Var(), Var(), c.step);
        // checkValue rounds its argument in place, so it gets a copy of the const table entry.
        Poco::Int64 value = c.value;
        EXPECT_TRUE(constraint.checkValue(value)) << c.value;
        EXPECT_EQ(c.rounded, value) << c.value << " step " << (c.step.isEmpty() ? "none" : c.step.toString());
    }

    struct UnsignedCase {
        Poco::UInt64 step;
        Poco::UInt64 value;
        Poco::UInt64 rounded;
    };
    const Poco::UInt64 utop = std::numeric_limits<Poco::UInt64>::max();
    // The largest UInt64 ends in 5. With step 10 that would round up past the end of the type, so
    // it goes down by 5.
    const std::vector<UnsignedCase> unsignedCases = {{4, 2, 4}, {4, 1, 0}, {1, 9, 9}, {10, utop, utop - 5}};
    for (const UnsignedCase& c : unsignedCases) {
        const ConstraintResolution constraint = makeResolution(Var(), Var(), c.step);
        Poco::UInt64 value = c.value;
        EXPECT_TRUE(constraint.checkValue(value)) << c.value;
        EXPECT_EQ(c.rounded, value) << c.value;
    }
}

TEST(Constraint, BoundsAfterRounding)
{
    sfw_util_test::Framework_log_capture log;
    // With step 4, 9 becomes 8 and is within 0 to 10. 11 would fail even as given, but it is
    // judged as 12, and the log line shows that number.
    const ConstraintResolution constraint = makeResolution(0, 10, 4);
    Poco::Int64 nine = 9;
    EXPECT_TRUE(constraint.checkValue(nine));
    EXPECT_EQ(8, nine);
    Poco::Int64 eleven = 11;
    EXPECT_FALSE(constraint.checkValue(eleven));
    EXPECT_EQ(12, eleven) << "the rounded value is written back even when it fails";
    EXPECT_EQ(1u, log.count("Debug: Value 12 not between 0 and 10."));

    // Bounds of any numeric kind or text compare exactly with the value.
    const ConstraintResolution unsignedWide = makeResolution(Var(-5), Var(std::numeric_limits<Poco::UInt64>::max()), Var());
    Poco::UInt64 big = std::numeric_limits<Poco::UInt64>::max();
    EXPECT_TRUE(unsignedWide.checkValue(big));
    // The bound 2.5 is not cut to an integer: 2 is below it and 3 is above. The text "7" works as
    // a number and refuses 8.
    const ConstraintResolution fractional = makeResolution(Var(2.5), Var("7"), Var());
    Poco::Int64 two = 2;
    Poco::Int64 three = 3;
    Poco::Int64 eight = 8;
    EXPECT_FALSE(fractional.checkValue(two));
    EXPECT_TRUE(fractional.checkValue(three));
    EXPECT_FALSE(fractional.checkValue(eight));
    // A bound is not looked at when it is set; a text that is no number shows up only at the first
    // check.
    const ConstraintResolution textBound = makeResolution(Var("abc"), Var(), Var());
    Poco::Int64 one = 1;
    EXPECT_THROW(textBound.checkValue(one), Poco::SyntaxException);
    // Built by hand because makeResolution skips empty bounds. A minimum set to empty does not
    // mean "no minimum": the check throws.
    ConstraintResolution emptyBound;
    emptyBound.setMinimum(Var());
    EXPECT_THROW(emptyBound.checkValue(one), Poco::InvalidAccessException);
}

TEST(Constraint, DoubleRoundingTable)
{
    struct Case {
        Var step;
        double value;
        double rounded;
    };
    // The value is divided by the step, rounded with halves away from zero, and multiplied back:
    // 2.345678 with step 0.01 is 234.5678 steps, so 235 steps or 2.35. At 1e300 neighbouring
    // doubles lie much further apart than 0.5, and 1.0 divided by 1e-320 exceeds the range of a
    // double, so both values stay.
    const std::vector<Case> cases = {
        {0.5, 1.3, 1.5}, {0.5, 1.25, 1.5}, {0.5, -1.25, -1.5}, {Var(), 1.234, 1.234}, {0.01, 2.345678, 2.35},
        // No step fits any more: the value stays.
        {0.5, 1e300, 1e300}, {1e-320, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        const ConstraintResolution constraint = makeResolution(Var(), Var(), c.step);
        double value = c.value;
        EXPECT_TRUE(constraint.checkValue(value)) << c.value;
        EXPECT_DOUBLE_EQ(c.rounded, value) << c.value;
    }
    double value = 1.0;
    // For doubles a step of zero or below is an error, while the integer checks take it as no
    // rounding.
    for (const Var& bad : {Var(0), Var(-0.5)}) {
        try {
            makeResolution(Var(), Var(), bad).checkValue(value);
            ADD_FAILURE() << "step " << bad.toString() << " accepted";
        } catch (const Poco::BugcheckException& e) {
            EXPECT_NE(std::string::npos, e.message().find("invalid resolution")) << e.message();
        }
    }
    double nan = std::nan("");
    // NaN fails each ordered comparison, so even the default bounds do not let it through.
    EXPECT_FALSE(makeResolution(Var(), Var(), Var()).checkValue(nan)) << "NaN is no number";
}

TEST(Constraint, NumericAttributeWithDefaultBounds)
{
    Poco::SharedPtr<ConstraintResolution> step = new ConstraintResolution;
    // Only the step is set, so the default bounds have to suit signed, unsigned and floating-point
    // values alike.
    step->setResolution(5);
    for (auto type : {Wexa::DBData::AttrType_Integer, Wexa::DBData::AttrType_IntegerUnsigned, Wexa::DBData::AttrType_Number}) {
        Attribute attribute("level", type, false);
        attribute.setConstraints({step});
        Var value("11");
        EXPECT_TRUE(attribute.checkAttributeValueContent(value, false)) << type;
        // The text "11" is converted, rounded to the nearest multiple of 5 and written back. A
        // double of 10 reads "10" as text too, so one expectation serves all three types.
        EXPECT_EQ("10", value.convert<std::string>()) << type;
    }
}

TEST(Constraint, StringConstraintsTable)
{
    sfw_util_test::Framework_log_capture log;
    struct Case {
        std::string format;  // empty: the enumeration "on", "off"
        std::string text;
        bool passes;
    };
    // A pattern has to match the whole text. For a|ab the first alternative takes just the "a" of
    // "ab", which leaves a letter over, so the text is refused although the second alternative
    // would fit. Enumeration values are compared with case.
    const std::vector<Case> cases = {
        {"^[a-z]+$", "abc", true}, {"^[a-z]+$", "abc1", false}, {"a|ab", "ab", false}, {"a|ab", "a", true},
        {"[0-9]*", "", true}, {"[0-9]*", "12x", false}, {"", "on", true}, {"", "On", false}, {"", "off", true},
    };
    Wexa::DBData::ConstraintEnum enumeration;
    enumeration.setEnumValues({"on", "off"});
    for (const Case& c : cases) {
        Wexa::DBData::ConstraintFormat format;
        format.setFormat(c.format);
        // The two classes share only their base, so one branch is cast to it to give the
        // conditional a common type. The reference then binds to the object itself, without a
        // copy.
        const Wexa::DBData::aConstraint& constraint =
            c.format.empty() ? static_cast<const Wexa::DBData::aConstraint&>(enumeration) : format;
        EXPECT_EQ(c.passes, Attribute::checkAttributeStringValue(c.text, constraint)) << c.format << " / " << c.text;
    }
    EXPECT_EQ(1u, log.count("Debug: checkAttributeStringValue: unknown enum value 'On'"));
    EXPECT_EQ(1u, log.count("Debug: checkAttributeStringValue: 'ab' doesn't match format a|ab"));

    // A constraint of a kind that does not apply to the value refuses it with an error line and
    // does not throw.
    EXPECT_FALSE(Attribute::checkAttributeStringValue("x", ConstraintResolution()));
    EXPECT_EQ(1u, log.count("Error: Unsupported constraint type 3 for string attribute"));
    Poco::Int64 number = 1;
    EXPECT_FALSE(Attribute::checkAttributeIntegerValue(number, enumeration));
    EXPECT_EQ(1u, log.count("Error: Unsupported constraint type 1 for numeric attribute type"));

    // A constraint object whose class does not match its type.
    struct Impostor : Wexa::DBData::aConstraint {
        Impostor() : aConstraint(Wexa::DBData::ConstraintType_Enum) {}
    };
    // The object claims to be an enumeration but is no ConstraintEnum. The check notices the
    // mismatch and throws.
    EXPECT_THROW(Attribute::checkAttributeStringValue("x", Impostor()), Poco::BugcheckException);
    Wexa::DBData::ConstraintFormat broken;
    // The pattern is accepted here as plain text; the unclosed bracket is found only when a check
    // compiles it.
    broken.setFormat("(");
    EXPECT_THROW(Attribute::checkAttributeStringValue("x", broken), Poco::RegularExpressionException);
    // Through the value check both become a refusal.
    Attribute title("title", Wexa::DBData::AttrType_String, false);
    title.setConstraints({new Wexa::DBData::ConstraintFormat(broken)});
    Var text("x");
    EXPECT_FALSE(title.checkAttributeValueContent(text, false));
    EXPECT_EQ(1u, log.count("Debug: Attribute check has failed: "));
}

TEST(Constraint, OneOfClasses)
{
    sfw_util_test::Framework_log_capture log;
    Wexa::DBData::ConstraintOneOf oneOf;
    // The name is split at its two dots into service, resource and element, each turned to lower
    // case.
    oneOf.setClasses({"Svc.Res.Elem"});
    const auto allowed = oneOf.getAllowedReferences();
    ASSERT_EQ(1u, allowed.size());
    EXPECT_EQ("svc", allowed[0].service);
    EXPECT_EQ("res", allowed[0].resource);
    EXPECT_EQ("elem", allowed[0].element);

    const std::string uuid = "/0f8fad5b-d9cb-469f-a165-70867728950e";
    // The case of the path does not matter, and the element of the class is not required to appear
    // in it.
    EXPECT_TRUE(Attribute::checkAttributeObjectRefValue(Poco::URI("/SVC/res" + uuid), oneOf));
    EXPECT_FALSE(Attribute::checkAttributeObjectRefValue(Poco::URI("/svc/other" + uuid), oneOf));
    EXPECT_EQ(1u, log.count("Debug: Object reference '/svc/other" + uuid + "' is not allowed"));
    EXPECT_FALSE(Attribute::checkAttributeObjectRefValue(Poco::URI("/svc/res" + uuid), Wexa::DBData::ConstraintEnum()));
    EXPECT_EQ(1u, log.count("Error: Unhandled constraint type for object references 1"));

    // Through the value check: the value stays as given.
    Attribute ref("ref", Wexa::DBData::AttrType_Object, false);
    ref.setConstraints({new Wexa::DBData::ConstraintOneOf(oneOf)});
    Var given("/svc/res" + uuid);
    // The text is read as a reference for the check only; the Var still holds a string afterwards.
    EXPECT_TRUE(ref.checkAttributeValueContent(given, false));
    EXPECT_TRUE(given.type() == typeid(std::string));
    // Service and resource match the class, but the path names no object, so the reference is
    // refused.
    Var outside("/svc/res");
    EXPECT_FALSE(ref.checkAttributeValueContent(outside, false));

    struct Case {
        std::string text;
        bool valid;
    };
    // A class needs exactly two dots. Its parts may be empty, so "a..c" is taken while "a.b" and
    // "a.b.c.d" are not.
    for (const Case& c : std::vector<Case>{{"a.b", false}, {"a.b.c.d", false}, {"a..c", true}, {"a.b.", true}, {"", false}}) {
        Wexa::DBData::ConstraintOneOf classes;
        if (c.valid) {
            EXPECT_NO_THROW(classes.setClasses({c.text})) << c.text;
        } else {
            // Classes are added in order until one fails. "x.y.z" is in place when the exception
            // leaves, so a failed call can still change the object.
            EXPECT_THROW(classes.setClasses({"x.y.z", c.text}), Poco::BugcheckException) << c.text;
            EXPECT_EQ(1u, classes.getAllowedReferences().size()) << "the classes before stay";
        }
    }
    // The copying form leaves the caller's list as it was and replaces the
    // classes held before.
    const std::vector<std::string> list{"One.Two.Three", "x.y.z"};
    Wexa::DBData::ConstraintOneOf copied;
    // If the next call added to the list, three references would be counted below, not two.
    copied.setClasses({"old.old.old"});
    copied.setClasses(list);
    // getClasses gives the names in their original case, while the references made from them are
    // in lower case.
    EXPECT_EQ(list, copied.getClasses());
    ASSERT_EQ(2u, copied.getAllowedReferences().size());
    EXPECT_EQ("one", copied.getAllowedReferences()[0].service);
    EXPECT_EQ("y", copied.getAllowedReferences()[1].resource);
    EXPECT_EQ(2u, list.size());
    Wexa::DBData::ConstraintOneOf emptyMiddle;
    emptyMiddle.setClasses({"a..c"});
    EXPECT_EQ("", emptyMiddle.getAllowedReferences()[0].resource);
    // Without classes no path is allowed; an empty list does not mean "anything goes".
    EXPECT_FALSE(Wexa::DBData::ConstraintOneOf().checkUrlPath(Wexa::Command::UrlPath(std::string("/a/b" + uuid))));
}

}  // namespace
