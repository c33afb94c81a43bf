// Versions from texts (the parse table), printing, the requirement rules,
// and what a re-parse keeps.

#include "wexa/format/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexa_format_version_test {

using wexa::format::Version;

// One row of the parse table: a text and what each getter must answer for it. The printed form is
// GetValue's result and may differ from the text, as "1.2" prints "1.2.0".
struct Parse_case {
    const char* text;
    bool valid;
    unsigned major, minor, patch;
    bool flexible_patch;
    bool flexible_minor_and_patch;
    const char* printed;
};

TEST(FormatVersion, ParsesTheTable)
{
    // In "1.02.3" the minor group takes "0", the optional patch finds no dot before the "2" and
    // the tail swallows the rest, hence 1.0.0. In "01.2.3" the "0" has no dot after it, so the
    // lazy prefix takes it and the major is 1. The line end in "1.2.3\n" is matched by no part of
    // the pattern.
    const Parse_case cases[] = {
        {"1.2.3", true, 1, 2, 3, false, false, "1.2.3"},
        {"1.2", true, 1, 2, 0, false, false, "1.2.0"},
        {"~1.2.3", true, 1, 2, 3, true, false, "~1.2.3"},
        {"^1.2.3", true, 1, 2, 3, false, true, "^1.2.3"},
        {"~1.2", true, 1, 2, 0, false, false, "1.2.0"},
        {"^1.2.0", true, 1, 2, 0, false, true, "^1.2.0"},
        {"V1.2.3-beta", true, 1, 2, 3, false, false, "1.2.3"},
        {"V~1.2.3", true, 1, 2, 3, true, false, "~1.2.3"},
        {"~V1.2.3", true, 1, 2, 3, false, false, "1.2.3"},
        {"01.2.3", true, 1, 2, 3, false, false, "1.2.3"},
        {"1.02.3", true, 1, 0, 0, false, false, "1.0.0"},
        {"1.2.3.4", true, 1, 2, 3, false, false, "1.2.3"},
        {"10.20.30", true, 10, 20, 30, false, false, "10.20.30"},
        {"4294967295.0.1", true, 4294967295U, 0, 1, false, false, "4294967295.0.1"},
        {"12", false, 0, 0, 0, false, false, "0.0.0"},
        {"1..2", false, 0, 0, 0, false, false, "0.0.0"},
        {"", false, 0, 0, 0, false, false, "0.0.0"},
        {"1.2.3\n", false, 0, 0, 0, false, false, "0.0.0"},
        // A number beyond 32 bits is no version, not a cut one.
        {"4294967296.0.1", false, 0, 0, 0, false, false, "0.0.0"},
        {"1.99999999999999999999999.0", false, 0, 0, 0, false, false, "0.0.0"},
    };
    for (const auto& c : cases) {
        // A fresh object for each row, since a re-parse would keep an earlier patch or marker
        // where the text has none.
        const Version version(c.text);
        EXPECT_EQ(version.IsValid(), c.valid) << c.text;
        EXPECT_EQ(version.GetMajor(), c.major) << c.text;
        EXPECT_EQ(version.GetMinor(), c.minor) << c.text;
        EXPECT_EQ(version.GetPatch(), c.patch) << c.text;
        EXPECT_EQ(version.IsFlexiblePatch(), c.flexible_patch) << c.text;
        EXPECT_EQ(version.IsFlexibleMinorAndPatch(), c.flexible_minor_and_patch) << c.text;
        EXPECT_EQ(version.GetValue(), c.printed) << c.text;
    }
    // The longest text is searched to its end; one byte more is not looked at.
    const std::string prefix(Version::kMaxTextLength - 10, 'v');
    // Nine bytes after the prefix, one below the limit; the "-rc" after the number keeps the "~"
    // from counting as a marker.
    EXPECT_EQ(Version(prefix + "~1.2.3-rc").GetValue(), "1.2.3");
    EXPECT_EQ(Version(prefix + "1.2.3" + std::string(5, 'x')).GetValue(), "1.2.3");
    // 5 + 6 bytes on a prefix of the limit less 10 make the limit plus one.
    EXPECT_FALSE(Version(prefix + "1.2.3" + std::string(6, 'x')).IsValid());
}

struct Support_case {
    const char* requirement;
    const char* candidate;
    bool supported;
};

TEST(FormatVersion, RequirementRules)
{
    // The last two rows show what is not looked at: a candidate's marker, and validity, as "abc"
    // compares as 0.0.0.
    const Support_case cases[] = {
        {"~1.2.3", "1.2.3", true},  {"~1.2.3", "1.2.9", true},  {"~1.2.3", "1.2.2", false},
        {"~1.2.3", "1.3.0", false}, {"~1.2.3", "2.2.3", false}, {"^1.2.3", "1.2.3", true},
        {"^1.2.3", "1.2.4", true},  {"^1.2.3", "1.9.0", true},  {"^1.2.3", "1.2.2", false},
        {"^1.2.3", "1.1.9", false}, {"^1.2.3", "2.0.0", false},
        // Without a marker a requirement asks for exactly its version.
        {"1.2.3", "1.2.3", true},   {"1.2.3", "1.2.4", false},  {"1.2.3", "1.3.3", false},
        {"1.2.3", "0.2.3", false},  {"1.2.3", "~1.2.3", true},  {"0.0.0", "abc", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Version(c.requirement).SupportsVersion(c.candidate), c.supported)
            << c.requirement << " of " << c.candidate;
        EXPECT_EQ(Version(c.requirement).SupportsVersion(Version(c.candidate)), c.supported);
    }
    // With both markers set, "~" wins in print, but support is the union of the two rules: 1.2.5
    // passes the "~" test and 1.4.0 falls through to the "^" one.
    Version both(1, 2, 3);
    both.SetFlexiblePatch(true);
    both.SetFlexibleMinorAndPatch(true);
    EXPECT_EQ(both.GetValue(), "~1.2.3");
    EXPECT_TRUE(both.SupportsVersion("1.2.5"));
    EXPECT_TRUE(both.SupportsVersion("1.4.0"));
    EXPECT_FALSE(both.SupportsVersion("2.0.0"));
    EXPECT_FALSE(Version("~1.2.3").SupportsVersion("abc"));
}

TEST(FormatVersion, ReparseKeepsWhatTheTextDoesNotSay)
{
    Version version("~1.2.3");
    // "2.0" has no patch and no marker, so the 3 and the "~" stay from the first text.
    version.SetValue("2.0");
    EXPECT_EQ(version.GetValue(), "~2.0.3");
    EXPECT_TRUE(version.IsFlexiblePatch());
    // A refused text clears only the valid flag.
    version.SetValue("abc");
    EXPECT_FALSE(version.IsValid());
    EXPECT_EQ(version.GetValue(), "~2.0.3");

    // Zero numbers do not tell a refused text from a real 0.0.0; IsValid does.
    EXPECT_TRUE(Version("abc").IsZero());
    EXPECT_FALSE(Version("abc").IsValid());
    EXPECT_TRUE(Version(0, 0, 0).IsZero());
    EXPECT_TRUE(Version(0, 0, 0).IsValid());
}

TEST(FormatVersion, SettersNotifyWithTheBaseText)
{
    Version version("1.2.3");
    std::vector<std::string> seen;
    // Registered after construction, so the list holds only what later calls report.
    version.SetPostValueChangeCallback([&](const std::string& text) { seen.push_back(text); });
    // The callback gets the text the base class kept from construction, "1.2.3", not "2.2.3".
    version.SetMajor(2);
    version.SetValue("7.7.7"); // parsing tells no one
    EXPECT_EQ(seen, std::vector<std::string>{"1.2.3"});
    EXPECT_EQ(version.GetValue(), "7.7.7");
    EXPECT_TRUE(Version("1.0.0") == Version(1, 0, 0));

    // Each part alone; the others stay.
    Version parts(1, 2, 3);
    parts.SetMinor(5);
    EXPECT_EQ(parts.GetValue(), "1.5.3");
    parts.SetPatch(9);
    EXPECT_EQ(parts.GetValue(), "1.5.9");
    EXPECT_EQ(parts.GetMajor(), 1U);
    EXPECT_EQ(parts.GetMinor(), 5U);
    EXPECT_EQ(parts.GetPatch(), 9U);
}

} // namespace wexa_format_version_test
