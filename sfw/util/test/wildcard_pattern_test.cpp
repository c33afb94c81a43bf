#include "sfw/util/WildcardPattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Wexa::Util::WildcardPattern;

// The reference: the textbook table over (pattern token, text position),
// with the tokens read the same way ("%25" whole, runs as one).
bool modelMatch(const std::string& value, const std::string& text)
{
    std::vector<int> tokens;  // -1: wildcard, else the character
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%') {
            i += value.compare(i, 3, "%25") == 0 ? 2 : 0;
            tokens.push_back(-1);
        } else {
            tokens.push_back(static_cast<unsigned char>(value[i]));
        }
    }
    std::vector<std::vector<bool>> can(tokens.size() + 1, std::vector<bool>(text.size() + 1, false));
    can[tokens.size()][text.size()] = true;
    for (size_t p = tokens.size(); p-- > 0;) {
        for (size_t t = text.size() + 1; t-- > 0;) {
            if (tokens[p] == -1) {
                can[p][t] = can[p + 1][t] || (t < text.size() && can[p][t + 1]);
            } else {
                can[p][t] = t < text.size() && static_cast<unsigned char>(text[t]) == tokens[p] && can[p + 1][t + 1];
            }
        }
    }
    return can[0][0];
}

TEST(WildcardPattern, TokensAndWholeTextMatches)
{
    struct Case {
        const char* value;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"Ra%", "Ramones", true},     {"Ra%", "Ra%", true},          {"Ra%", "xRa", false},
        {"%25x", "abcx", true},       {"%x", "x", true},             {"abc%25", "abc", true},
        {"abc%25", "abc25", true},    {"a%25b", "a25", false},       {"a%%25%b", "ab", true},
        {"a.c%", "abc", false},       {"a.c%", "a.cd", true},        {"(%)", "(x)", true},
        {"a%b%c", "a\nb\nc", true},   {"a%a", "a", false},           {"%ab%ab", "abab", true},
        {"%", "", true},              {"", "", true},                {"x", "X", false},
        {"%b%c%", "aXbYcZ", true},    {"%c%b%", "abc", false},       {"%2", "x%2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " ~ " + c.text);
        EXPECT_EQ(c.match, WildcardPattern(c.value).matches(c.text));
        EXPECT_EQ(c.match, modelMatch(c.value, c.text));
    }
    EXPECT_TRUE(WildcardPattern::isWildcardSearch("a%25"));
    EXPECT_FALSE(WildcardPattern::isWildcardSearch("a25"));
    EXPECT_FALSE(WildcardPattern("abc").hasWildcard());
    EXPECT_TRUE(WildcardPattern("%25").hasWildcard());
}

TEST(WildcardPattern, AgreesWithTheModelOnRandomValues)
{
    std::mt19937 random(7);
    const std::string alphabet = "ab%25";
    const auto draw = [&](size_t length) {
        std::string out;
        for (size_t i = 0; i < length; ++i) {
            out += alphabet[random() % alphabet.size()];
        }
        return out;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string value = draw(random() % 8);
        const std::string text = draw(random() % 10);
        ASSERT_EQ(modelMatch(value, text), WildcardPattern(value).matches(text)) << value << " ~ " << text;
    }
}

// Many wildcards against a long text that nearly matches: the walk takes
// each part once, where a backtracking matcher would try every split.
TEST(WildcardPattern, ManyWildcardsOnALongTextEndWithTheAnswer)
{
    std::string value;
    for (int i = 0; i < 64; ++i) {
        value += "%25a";
    }
    value += "%b";
    const std::string text(200000, 'a');
    EXPECT_FALSE(WildcardPattern(value).matches(text));
    EXPECT_TRUE(WildcardPattern(value).matches(text + "b"));
}

}  // namespace
