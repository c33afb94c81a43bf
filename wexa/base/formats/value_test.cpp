// The value base: whole-text matching with ECMAScript patterns, the refusal
// message, what a refused text leaves behind, the observer, comparisons,
// ogm conversion, and the length limit that keeps the matcher's recursion
// bounded for every format's pattern.

#include "wexa/format/value.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ara/rest/ogm/scalars.h"
#include "wexa/format/date_format.h"
#include "wexa/format/date_time.h"
#include "wexa/format/duration.h"
#include "wexa/format/geoposition.h"
#include "wexa/format/language.h"
#include "wexa/format/point2d.h"
#include "wexa/format/rgba.h"
#include "wexa/format/units.h"
#include "wexa/format/uri.h"
#include "wexa/format/uuid.h"
#include "wexa/format/version.h"

namespace wexa_format_value_test {

using wexa::format::Value;

// A format with a pattern of the test's choosing.
class Probe : public Value {
public:
    explicit Probe(std::string regex) : Value(std::move(regex)) {}
    Probe(const std::string& text, std::string regex) : Value(text, std::move(regex)) {}
};

struct Match_case {
    const char* pattern;
    const char* text;
    bool accepted;
};

TEST(FormatValue, MatchesTheWholeTextWithEcmaScriptPriorities)
{
    const Match_case cases[] = {
        {"^bar|psi|kPa$", "bar", true},
        {"^bar|psi|kPa$", "psi", true},
        {"^bar|psi|kPa$", "kPa", true},
        {"^bar|psi|kPa$", "kpa", false},
        {"^bar|psi|kPa$", "barx", false},
        {"^bar|psi|kPa$", "bar|psi", false},
        {"ab", "xaby", false},
        {"a+", "aaa", true},
        {"a+", "", true},   // the empty text is never tested
        {"", "anything at all", true},
        {R"(\d{2})", "123", false},
    };
    for (const auto& c : cases) {
        Probe value(c.pattern);
        if (c.accepted) {
            EXPECT_NO_THROW(value.SetValue(c.text)) << c.pattern << " " << c.text;
            EXPECT_EQ(value.GetValue(), c.text);
        } else {
            EXPECT_THROW(value.SetValue(c.text), std::invalid_argument) << c.pattern << " " << c.text;
        }
    }
}

TEST(FormatValue, RefusalNamesTextAndPatternAndChangesNothing)
{
    Probe value("ok", "^o.$");
    std::vector<std::string> seen;
    value.SetPostValueChangeCallback([&](const std::string& text) { seen.push_back(text); });
    try {
        value.SetValue("nope");
        FAIL() << "a text outside the pattern was stored";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Value nope does not match with allowed regex ^o.$", e.what());
    }
    EXPECT_EQ(value.GetValue(), "ok");
    EXPECT_TRUE(seen.empty());

    value.SetValue("on");
    value.SetValue("");
    EXPECT_EQ(seen, (std::vector<std::string>{"on", ""}));
    value.SetPostValueChangeCallback({});
    value.SetValue("of");
    EXPECT_EQ(seen.size(), 2U);
    EXPECT_EQ(value.GetValue(), "of");

    EXPECT_THROW(Probe("bad", "^o.$"), std::invalid_argument);
}

TEST(FormatValue, ComparesByTextAcrossFormats)
{
    Probe a("10", "");
    Probe b("9", R"(\d+)");
    wexa::format::Language language("en");
    Probe en("en", "");
    EXPECT_TRUE(a < b); // byte-wise, not numeric
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(language == en);
    EXPECT_TRUE(en == std::string("en"));
    EXPECT_TRUE(en < std::string("fr"));
    EXPECT_FALSE(en != std::string("en"));
    std::ostringstream out;
    out << language;
    EXPECT_EQ(out.str(), "en");
}

TEST(FormatValue, TravelsAsOgmString)
{
    wexa::format::Rgba colour("rgba(1, 2, 3, 0.5)");
    auto text = colour.ToOGM();
    EXPECT_EQ(text->GetValue(), "rgba(1,2,3,0.500000)");
    // Update goes through the format's own SetValue.
    colour.Update(ara::rest::ogm::String("rgba(4,5,6)"));
    EXPECT_EQ(colour.GetValue(), "rgba(4,5,6,1.000000)");
    wexa::format::Version version("V~1.2.3");
    EXPECT_EQ(version.ToOGM()->GetValue(), "~1.2.3");
}

// Every pattern, given the longest text allowed that goes as deep into it as
// the pattern lets, is matched without exhausting the stack; one byte more is
// refused before matching, with its length rather than its text.
TEST(FormatValue, LongestTextsAreMatchedAndLongerOnesRefusedUnread)
{
    const std::size_t limit = Value::kMaxTextLength;
    struct Deep {
        std::string pattern;
        std::string text;
    };
    const std::vector<Deep> deep = {
        {wexa::format::Uri::re, "/" + std::string(limit - 1, 'a')},
        {wexa::format::Uri::re, "/?" + std::string(limit - 2, 'q')},
        {wexa::format::Uri::re, std::string(limit / 2, '/') + std::string(limit / 2, 'b')},
        {wexa::format::Uri::re, "http://" + std::string(limit - 7, 'h')},
        {wexa::format::Geoposition::re, std::string(limit / 2 - 1, '1') + ";" + std::string(limit / 2 - 1, '2') + ";"},
        {wexa::format::Language::re, "en-" + std::string(limit - 3, 'x')},
        {wexa::format::Rgba::re, "rgba(1," + std::string(limit - 11, ' ') + "2,3)"},
        {wexa::format::Uuid::re, std::string(limit, 'a')},
        {wexa::format::Time::re, std::string(limit, '1')},
        {wexa::format::ConsumptionUnit::re, std::string(limit, 'k')},
    };
    for (const auto& d : deep) {
        ASSERT_EQ(d.text.size(), limit) << d.pattern;
        Probe value(d.pattern);
        try {
            value.Validate(d.text);
        } catch (const std::invalid_argument&) {
            // A refusal is as good as a match: what counts is that it returns.
        }
        try {
            value.Validate(d.text + "a");
            ADD_FAILURE() << "an over-long text was matched";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Value of " + std::to_string(limit + 1) +
                                                 " bytes exceeds the limit of 4096 bytes of allowed regex " + d.pattern);
        }
    }
    Probe any("");
    EXPECT_NO_THROW(any.SetValue(std::string(3 * limit, 'z'))); // no pattern, nothing to run
}

} // namespace wexa_format_value_test
