/*
 * Pins the edge cases of the string helpers, the text comparison, the option parser and the
 * request method names: empty input, separators at the ends, texts that differ only in length,
 * values outside an enumeration. The tests share no state beyond the conversion map, which is read
 * only, so they can run in any order.
 */
#include "ara/rest/util/string_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "ara/rest/request_method.h"
#include "ara/rest/util/option_parser.h"
#include "ara/rest/util/same_text.h"

namespace ara::rest::util {
namespace {

// Copies into a plain vector, since StringVector has another allocator type and does not compare
// with one.
std::vector<std::string> pieces(const std::string& text, const std::string& separator)
{
    const StringVector exploded = StringUtil::Explode(text, separator);
    return {exploded.begin(), exploded.end()};
}

TEST(Rest_string_util, explode_keeps_empty_pieces)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(pieces("a&b=1&", "&"), (V{"a", "b=1", ""}));
    // An empty text has no pieces, but a lone separator, in the last line, has two empty ones.
    EXPECT_EQ(pieces("", "&"), V{});
    EXPECT_EQ(pieces("a//b", "/"), (V{"a", "", "b"}));
    EXPECT_EQ(pieces("abc", "/"), V{"abc"});
    EXPECT_EQ(pieces("a::b::", "::"), (V{"a", "b", ""}));
    EXPECT_EQ(pieces("&", "&"), (V{"", ""}));
}

TEST(Rest_string_util, implode_trim_compare_ends)
{
    EXPECT_EQ(StringUtil::Implode(std::vector<std::string>{"a", "b", "c"}, "/"), "a/b/c");
    EXPECT_EQ(StringUtil::Implode(std::vector<std::string>{}, "/"), "");
    EXPECT_EQ(StringUtil::Implode(std::vector<std::string>{"one"}, "/"), "one");
    // Nothing but blanks: the right trim already empties it, and the left one meets an empty
    // string.
    std::string blank = " \t\n\r\v ";
    EXPECT_EQ(StringUtil::Trim(blank), "");
    std::string padded = "  a b \t";
    EXPECT_EQ(StringUtil::Trim(padded), "a b");
    std::string left = "  x ";
    EXPECT_EQ(StringUtil::LTrim(left), "x ");
    EXPECT_TRUE(StringUtil::CiCompare("get", "GET"));
    // One is a prefix of the other, so a comparison that stops at the shorter text would pass them
    // as equal.
    EXPECT_FALSE(StringUtil::CiCompare("GET", "GETS"));
    // The suffix is longer than the text, where an unchecked offset would wrap.
    EXPECT_FALSE(StringUtil::EndsWith("a", "ab"));
    EXPECT_TRUE(StringUtil::EndsWith("ab", ""));
    EXPECT_TRUE(StringUtil::EndsWith("ab", "b"));
}

TEST(Rest_string_util, random_strings_are_letters_and_digits)
{
    EXPECT_EQ(StringUtil::RandomString(0), "");
    const std::string text = StringUtil::RandomString(500);
    ASSERT_EQ(text.size(), 500u);
    for (const char c : text) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    }
    // Equal only if 500 draws in a row agree, so a failure means the generator repeats itself.
    EXPECT_NE(text, StringUtil::RandomString(500));
}

// Every length from empty to past two blocks, a differing byte at each
// place (the blocks overlap at the end), and texts that differ in length
// only.
TEST(Rest_string_util, same_text_tells_every_differing_byte)
{
    for (std::size_t n = 0; n <= 20; ++n) {
        const std::string text(n, 'a');
        EXPECT_TRUE(SameText(text, std::string(n, 'a'))) << n;
        // Same bytes and one more: only the length tells them apart.
        EXPECT_FALSE(SameText(text, text + 'a')) << n;
        for (std::size_t at = 0; at < n; ++at) {
            std::string other = text;
            other[at] = 'b';
            EXPECT_FALSE(SameText(text, other)) << n << " at " << at;
        }
    }
    // Views into longer texts read only their own bytes.
    const std::string long_text = "GET /x";
    EXPECT_TRUE(SameText(std::string_view(long_text).substr(0, 3), "GET"));
}

TEST(Rest_option_parser, reads_keys_values_and_tokens)
{
    // "-v" gets no value because a dash follows it, "--name" takes x, "--" names nothing and
    // leaves y a mere token, and "-5" is an option with key 5.
    const char* argv[] = {"prog", "-v", "--level=3", "--name", "x", "--", "y", "-5"};
    const OptionParser parser(8, argv);
    EXPECT_EQ(parser.GetTokens().size(), 8u);
    const auto options = parser.GetOptions();
    ASSERT_EQ(options.size(), 4u);
    const std::pair<const char*, const char*> expected[] = {{"v", ""}, {"level", "3"}, {"name", "x"}, {"5", ""}};
    for (std::size_t i = 0; i < options.size(); ++i) {
        EXPECT_EQ(options[i].GetKey(), expected[i].first);
        EXPECT_EQ(options[i].GetValue(), expected[i].second);
    }
    EXPECT_TRUE(parser.HasOptionWithValue("name"));
    EXPECT_FALSE(parser.HasOptionWithValue("v"));
    // x was taken as the value of name, which does not make it a key.
    EXPECT_FALSE(parser.HasOption("x"));
    EXPECT_EQ(parser.GetOption("missing"), nullptr);

    const char* twice[] = {"prog", "--k=1", "--k=2"};
    EXPECT_EQ(OptionParser(3, twice).GetOption("k")->GetValue(), "1");

    // A lone "-" is no option, and is no value either; "=" splits at its first.
    const char* odd[] = {"prog", "-", "--a", "-", "--b=x=y", "-c="};
    const OptionParser parsed(6, odd);
    EXPECT_EQ(parsed.GetTokens().size(), 6u);
    const auto found = parsed.GetOptions();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].GetKey(), "a");
    // The token behind "--a" starts with a dash, so it is not taken as a value.
    EXPECT_FALSE(found[0].HasValue());
    EXPECT_EQ(found[1].GetKey(), "b");
    EXPECT_EQ(found[1].GetValue(), "x=y");
    EXPECT_EQ(found[2].GetKey(), "c");
    // An "=" with nothing behind it counts as no value.
    EXPECT_FALSE(found[2].HasValue());
}

TEST(Rest_request_method, writes_and_reads_names)
{
    const auto written = [](RequestMethod method) {
        std::ostringstream out;
        out << method;
        return out.str();
    };
    EXPECT_EQ(written(RequestMethod::kGet), "GET");
    EXPECT_EQ(written(RequestMethod::kAny), "ANY");
    EXPECT_EQ(written(RequestMethod::kNone), "NONE");
    // Two methods joined have no entry in the map, so the number is written.
    EXPECT_EQ(written(RequestMethod::kGet | RequestMethod::kPost), "3");
    EXPECT_EQ(written(static_cast<RequestMethod>(0x100)), "256");

    const std::pair<const char*, RequestMethod> read[] = {
        {"get", RequestMethod::kGet},          {"Get", RequestMethod::kGet},  {"GET", RequestMethod::kGet},
        {"websocket", RequestMethod::kWebsocket}, {"any", RequestMethod::kAny}, {"FOO", RequestMethod::kNone},
        {"none", RequestMethod::kNone},        {"trace", RequestMethod::kTrace},
    };
    for (const auto& [word, method] : read) {
        std::istringstream in(word);
        // Starts at a method that no row expects, so a read that left it untouched would fail, FOO
        // included.
        RequestMethod parsed = RequestMethod::kPut;
        in >> parsed;
        EXPECT_EQ(parsed, method) << word;
    }
    const RequestMethodMap& map = GetConversionMap();
    // One entry for each name; a method added to the map changes this count.
    ASSERT_EQ(map.size(), 12u);
    EXPECT_EQ(map.begin()->second, "NONE");
    EXPECT_EQ(map.rbegin()->second, "ANY");
}

TEST(Rest_request_method, small_enumerations_write_their_names)
{
    const auto written = [](auto value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    EXPECT_EQ(written(EventPolicy::kTriggered), "Triggered");
    // Not kTriggered, so the fallback name is written; the casts below do the same for the other
    // types.
    EXPECT_EQ(written(static_cast<EventPolicy>(0)), "Periodic");
    EXPECT_EQ(written(SubscriptionState::kResubscribed), "Resubscribed");
    EXPECT_EQ(written(static_cast<SubscriptionState>(7)), "Invalid");
    EXPECT_EQ(written(StartupPolicy::kAttached), "Attached");
    EXPECT_EQ(written(static_cast<StartupPolicy>(5)), "Detached");
    EXPECT_EQ(written(ShutdownPolicy::kForced), "Forced");
    EXPECT_EQ(written(static_cast<ShutdownPolicy>(5)), "Graceful");
}

} // namespace
} // namespace ara::rest::util
