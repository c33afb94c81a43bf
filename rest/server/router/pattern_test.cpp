// Pattern grammar and matching, Match::GetAs, Matches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/router.h"

namespace ara::rest {
namespace {

// Checks pattern grammar, matching, ordering and the capture types, mostly through tables of
// inputs with their expected results. Request text becomes a path through the URI builder, so the
// match cases also cover percent-decoding. Captures are flattened to strings in list order, which
// lets one comparison check their number, text and order together.
Uri::Path path_of(const std::string& text)
{
    return Uri::Builder(text, GetDefaultAllocator()).ToPath();
}

std::vector<std::string> texts(const Matches& matches)
{
    std::vector<std::string> result;
    for (const auto& match : matches) {
        result.push_back(match.Get());
    }
    return result;
}

TEST(PatternTest, GrammarTable)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // The refused cases follow from the split at "/": "/a/" and "//" leave an empty last segment,
    // "/a//b" an empty middle one. In "***" and "**a" the leading "**" is taken off and the rest
    // does not start with "/".
    const Case cases[] = {
        {"/", true},          {"**", true},        {"/a", true},         {"/a/*/b", true},
        {"/a/**", true},      {"/**/x", true},     {"**/x", true},       {"/*", true},
        {"/a-b.c@d:e%f_g+h~i#j=k\\l", true},       {"**/*/**", true},    {"/**", true},
        {"a/b", false},       {"/a/", false},      {"//", false},        {"/a*b", false},
        {"/a b", false},      {"/***", false},     {"***", false},       {"*", false},
        {"/a?b", false},      {"/a//b", false},    {"**a", false},       {"/a/b/", false},
    };
    for (const Case& c : cases) {
        if (c.valid) {
            EXPECT_NO_THROW(Pattern{c.text}) << c.text;
        } else {
            // Caught by hand rather than with EXPECT_THROW, because the message, which ends with
            // the refused text, is compared too.
            try {
                Pattern pattern{c.text};
                ADD_FAILURE() << "accepted " << c.text;
            } catch (const InvalidArgumentException& e) {
                EXPECT_EQ(std::string("Pattern must begin with a greedy wildcard '**' or slash '/': ") + c.text,
                          e.what());
            }
        }
    }
    try {
        Pattern pattern{""};
        ADD_FAILURE() << "accepted the empty pattern";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ("Pattern cannot be empty.", e.what());
    }
}

TEST(PatternTest, MatchTable)
{
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
        std::vector<std::string> captures;
    };
    const Case cases[] = {
        {"/a/*", "/a/b", true, {"b"}},
        {"/a/*", "/a", false, {}},
        {"/a/*", "/a/b/c", false, {}},
        {"/a/**", "/a", true, {}},
        {"/a/**", "/a/b", true, {"b"}},
        {"/a/**", "/a/b/c", true, {"b", "c"}},
        {"/a/**/c", "/a/x/y/c", true, {"x", "y"}},
        {"/a/**/c", "/a", true, {}},
        {"/a/**/c", "/a/x", false, {}},
        {"/a/**/b", "/a", true, {}},
        {"/**/b", "/x/b/y/b", false, {}},
        {"/**/b", "/x/y/b", true, {"x", "y"}},
        {"/", "/", true, {}},
        {"/", "/a", false, {}},
        {"**", "/a/b", true, {"a", "b"}},
        {"**", "/", true, {}},
        {"/A", "/a", false, {}},
        {"/a/b", "/a/b", true, {}},
        {"/a/b", "/a", false, {}},
        {"/a", "/a/b", false, {}},
        {"/a/b", "/a/c", false, {}},
        {"/a/b/c", "/a/b/c", true, {}},
        {"/A", "/%41", true, {}},
        {"/a/b", "/a/b%2F", false, {}},
        {"/a/*/c", "/a/%41/c", true, {"A"}},
        // Decoded separators and NUL never reach a capture.
        {"/a/*", "/a/x%2Fy", false, {}},
        {"/a/**", "/a/x%00y", false, {}},
    };
    for (const Case& c : cases) {
        Matches matches;
        // The list starts with one capture, so each case shows that a match appends to what is
        // there and that a failed one leaves it as it was.
        matches.AddMatch(Match(std::string("before")));
        const bool matched = Pattern(c.pattern).Match(path_of(c.path), matches);
        EXPECT_EQ(c.match, matched) << c.pattern << " " << c.path;
        std::vector<std::string> expected{"before"};
        expected.insert(expected.end(), c.captures.begin(), c.captures.end());
        EXPECT_EQ(expected, texts(matches)) << c.pattern << " " << c.path;
    }
}

TEST(PatternTest, ComparisonIsByteOrder)
{
    EXPECT_TRUE(Pattern("/a/*") < Pattern("/a/b"));
    EXPECT_TRUE(Pattern("**") < Pattern("/"));
    EXPECT_TRUE(Pattern("/a") == Pattern("/a"));
    EXPECT_TRUE(Pattern("/b") > Pattern("/a"));
    EXPECT_TRUE(Pattern("/b") != Pattern("/a"));
}

TEST(MatchTest, GetAsTable)
{
    struct Case {
        const char* text;
        bool default_value;
        bool expected;
    };
    // "yes" and "2" are run with both defaults: a failed read has to return the default, and one
    // case alone could not tell that from a fixed false or true.
    const Case cases[] = {
        {"1", false, true},     {"true", false, true},  {"0", true, false},   {"false", true, false},
        {"", true, true},       {"", false, false},     {"yes", false, false}, {"yes", true, true},
        {"2", false, false},    {"2", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Match(std::string(c.text)).GetAs(c.default_value)) << '"' << c.text << '"';
    }
}

TEST(MatchesTest, AccessAndRangeCheck)
{
    Matches a;
    a.AddMatch(Match(std::string("x")));
    Matches b;
    b.AddMatch(Uri::Path::Segment("y"));
    // The added captures go behind those already held: "y" stays at 0 and "x" lands at 1.
    b.AddMatches(a);
    ASSERT_EQ(2u, b.Count());
    EXPECT_EQ("y", b[0].Get());
    EXPECT_EQ("x", b.Get(1).Get());
    EXPECT_EQ(2, b.Get().size());
    // Two captures make 2 the first index out of range; both ways of access have to throw for it.
    EXPECT_THROW(b[2], std::out_of_range);
    EXPECT_THROW(b.Get(2), std::out_of_range);
    b.Clear();
    EXPECT_EQ(0u, b.Count());
}

} // namespace
} // namespace ara::rest
