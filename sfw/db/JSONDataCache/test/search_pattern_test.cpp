#include "sfw/db/JSONDataCache/JSONDataCache.h"

#include "nx/testing/child_process.h"

#include <Poco/JSON/Array.h>
#include <Poco/RegularExpression.h>

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

using Wexa::JSONDataCache::prepareRegEx;

bool searchMatches(const std::string& value, const std::string& text)
{
    const Poco::RegularExpression expression(prepareRegEx(value), 0, true);
    return expression.match(text);
}

// Search values are literal text in which only "%" (also in its encoded
// form "%25", read whole) is a wildcard, and a value has to match the whole
// text.
TEST(DbSearchPatternTest, OnlyPercentIsAWildcard)
{
    struct Row {
        const char* value;
        std::string text;
        bool match;
    };
    const std::vector<Row> rows{
        {"ab%", "abc", true},
        {"ab%", "ab", true},
        {"ab%", "xab", false},
        {"%a%%b", "xaYb", true},
        {"%a%%b", "ab", true},
        {"%a%%b", "ba", false},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abc", "abc\n", false},
        {"a.b", "a.b", true},
        {"a.b", "axb", false},
        {"a*", "aaa", false},
        {"a*", "a*", true},
        {"(", "(", true},
        {"[x]|y", "y", false},
        {"[x]|y", "[x]|y", true},
        {"\\d", "5", false},
        {"\\d", "\\d", true},
        {"$^", "$^", true},
        {"a%b", "a\nb", true},
        {"%", "", false},
        {"%", "anything", true},
        {"caf\xc3\xa9%", "caf\xc3\xa9 au lait", true},
        {"x%y%z", "xyz", true},
        {"x%y%z", "xzy", false},
        {"x%y%z", "xyyzz", true},
        {"ab%25", "abc", true},
        {"a%25b", "a25", false},
        {"a%25b", "axb", true},
        {"a%2", "a%2", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(searchMatches(row.value, row.text), row.match) << row.value << " against " << row.text;
    }
    const std::string nul("a\0b", 3);
    EXPECT_TRUE(searchMatches(nul, nul));
    EXPECT_FALSE(searchMatches(nul, "a"));

    // The wildcard expression finds a whole run of tokens, each "%25" whole;
    // it is made once.
    const Poco::RegularExpression& wildcard = Wexa::JSONDataCache::findWildCard();
    EXPECT_EQ(&wildcard, &Wexa::JSONDataCache::findWildCard());
    Poco::RegularExpression::Match run;
    ASSERT_EQ(wildcard.match("ab%25%%c%2", 0, run), 1);
    EXPECT_EQ(run.offset, 2u);
    EXPECT_EQ(run.length, 5u);
    ASSERT_EQ(wildcard.match("ab%25%%c%2", 7, run), 1);
    EXPECT_EQ(run.offset, 8u);
    EXPECT_EQ(run.length, 1u);
    EXPECT_EQ(wildcard.match("25ab", 0, run), 0);
}

// Wildcards never backtrack into each other: a value with many of them
// against a long text that almost matches ends without hitting the
// expression library's match limit (which would throw).
TEST(DbSearchPatternTest, ManyWildcardsStayLinear)
{
    const std::string text(100000, 'a');
    EXPECT_NO_THROW(EXPECT_FALSE(searchMatches("%a%a%a%a%a%a%a%a%a%a%b", text)));
    EXPECT_NO_THROW(EXPECT_TRUE(searchMatches("%a%a%a%a%a%a%a%a%a%a%", text)));
    EXPECT_NO_THROW(EXPECT_FALSE(searchMatches("a%aa%aaa%b%a", text)));
}

// Random values and texts over an alphabet of wildcards, expression syntax
// and line breaks, judged by python3's own regular expressions built from
// escaped segments: an oracle that shares no code with ours.
TEST(DbSearchPatternTest, RandomValuesAgreeWithPython)
{
    const std::string oracle = R"(
import json, re, sys
for line in sys.stdin:
    value, text = json.loads(line)
    pattern = '.*'.join(re.escape(part) for part in re.split('%25|%', value))
    print(1 if text and re.fullmatch(pattern, text, re.S) else 0)
)";
    std::mt19937 random(75);
    auto draw = [&random](const std::string& alphabet, size_t longest) {
        std::string out(std::uniform_int_distribution<size_t>(0, longest)(random), ' ');
        for (char& c : out) {
            c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> cases;
    std::ostringstream input;
    for (int i = 0; i < 3000; ++i) {
        cases.emplace_back(draw("ab%25.*(\\\n[", 6), draw("ab25.*(\\\n[%", 10));
        Poco::JSON::Array line;
        line.add(cases.back().first);
        line.add(cases.back().second);
        line.stringify(input);
        input << "\n";
    }
    nx::testing::Child_process python({"/usr/bin/python3", "-c", oracle});
    ASSERT_TRUE(python.started());
    ASSERT_TRUE(python.write(input.str()));
    python.close_stdin();
    ASSERT_TRUE(python.wait_for_exit());
    ASSERT_TRUE(python.exited_with(0)) << python.errors();
    std::istringstream answers(python.output());
    std::string answer;
    size_t checked = 0;
    for (const auto& [value, text] : cases) {
        ASSERT_TRUE(std::getline(answers, answer));
        EXPECT_EQ(searchMatches(value, text), answer == "1") << "value " << value << " text " << text;
        ++checked;
    }
    EXPECT_EQ(checked, cases.size());
}

}  // namespace
