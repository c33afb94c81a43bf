/*
 * Checks how a Uri is read from text, changed, compared, resolved and written back. Most tests
 * send a text through the Builder into a Uri and then look at its single parts and at its two
 * written forms: ToString(true) with percent-encoding and ToString(false) as plain text.
 * Delimiters are found before escapes are decoded, so an encoded delimiter stays data, and many
 * tests parse the written form again to prove that nothing shifted. Later tests cover references
 * resolved against a base, Path and Query on their own, the Builder steps, allocators and reading
 * from several threads.
 */
#include "ara/rest/uri.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ara/rest/exception.h"
#include "nx/testing/fresh_process.h"
#include "test/started_together.h"
#include "uri_plain_path.h"

namespace ara::rest {
namespace {

// The Builder constructor does the parsing, so a refused text throws InvalidArgumentException from
// here before any Uri exists.
Uri parse(const std::string& text)
{
    return Uri::Builder(text).ToUri();
}

// Only InvalidArgumentException is turned into text; another exception type escapes and fails the
// calling test. An accepted text yields "no exception", so a missing refusal shows up as a plain
// string mismatch.
std::string message_of(const std::string& text)
{
    try {
        parse(text);
    } catch (const InvalidArgumentException& e) {
        return e.what();
    }
    return "no exception";
}

TEST(Rest_uri, parses_every_part_and_renders_both_forms)
{
    // The host is given as "H" and must come back in lower case, while the raw space in the path
    // is accepted and becomes %20 only in the encoded form.
    const Uri uri = parse("http://u@H:8080/a b?x=1#frag");
    EXPECT_EQ(uri.GetScheme(), "http");
    EXPECT_EQ(uri.GetUserinfo(), "u");
    EXPECT_EQ(uri.GetHost(), "h");
    EXPECT_EQ(uri.GetPort(), 8080);
    EXPECT_EQ(uri.GetFragment(), "frag");
    EXPECT_EQ(uri.ToString(true), "http://u@h:8080/a%20b?x=1#frag");
    EXPECT_EQ(uri.ToString(false), "http://u@h:8080/a b?x=1#frag");
    EXPECT_EQ(uri.GetQuery().GetValue("x"), "1");
}

TEST(Rest_uri, ports_hosts_and_schemes)
{
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
        const char* encoded;
    };
    const Case cases[] = {
        {"https://h", "h", 443, "https://h"},
        {"HTTP://h/", "h", 80, "http://h/"},
        {"http://h:/", "h", 80, "http://h/"},
        {"http://[::1]:9000/x", "::1", 9000, "http://[::1]:9000/x"},
        {"ws://h:80/", "h", 80, "ws://h/"},
        {"foo://h:0/", "h", 0, "foo://h/"},
        {"ssh://h:65535", "h", 65535, "ssh://h:65535"},
        {"file:/etc/x", "", 0, "file:///etc/x"},
        {"mailto:u@h", "", 0, "mailto:u@h"},
        {"http://", "", 80, "http://"},
    };
    for (const Case& c : cases) {
        const Uri uri = parse(c.text);
        EXPECT_EQ(uri.GetHost(), c.host) << c.text;
        EXPECT_EQ(uri.GetPort(), c.port) << c.text;
        EXPECT_EQ(uri.ToString(true), c.encoded) << c.text;
    }
    // GetHost gives the IPv6 address without brackets; the authority puts them back, as the colons
    // of the address could otherwise not be told from the one before the port.
    EXPECT_EQ(parse("http://[::1]:9000/x").GetAuthority(), "[::1]:9000");
    EXPECT_EQ(parse("//h/p").GetHost(), "h");
    // The host is read from a text without a scheme, but the written form then leaves the
    // authority out and only the path remains.
    EXPECT_EQ(parse("//h/p").ToString(true), "/p");
}

TEST(Rest_uri, refuses_bad_authorities_with_the_first_text_named)
{
    // An unclosed bracket is reported as a port error. The message ends in a space, with no port
    // text after it.
    EXPECT_EQ(message_of("http://[::1/x"), "Invalid uri http://[::1/x: Invalid port number ");
    EXPECT_EQ(message_of("http:"), "Invalid uri http:: Invalid Uri, missing authority or path after scheme");
    EXPECT_EQ(message_of("http://h:x"), "Invalid uri http://h:x: Invalid port number ");
    // A port is 16 bits: larger numbers are refused, never cut down.
    EXPECT_EQ(message_of("http://h:65536/"), "Invalid uri http://h:65536/: Invalid port number ");
    EXPECT_EQ(message_of("http://h:70000/"), "Invalid uri http://h:70000/: Invalid port number ");
    // Twenty digits do not fit in 64 bits either, so this covers overflow while the number is
    // being read, beyond the plain range check of the cases above.
    EXPECT_EQ(message_of("http://h:99999999999999999999/"),
              "Invalid uri http://h:99999999999999999999/: Invalid port number ");
    const std::string long_text = "http://h/" + std::string(2040, 'a');
    EXPECT_EQ(message_of(long_text), "Invalid uri " + long_text + ": Invalid Uri length");
    EXPECT_NO_THROW(parse("http://h/" + std::string(2039, 'a')));
}

TEST(Rest_uri, a_scheme_stands_only_before_the_first_slash_query_or_fragment)
{
    // The colon in "12:00" comes after the "?", so it belongs to the query value and "items?t=12"
    // must not be taken for a scheme. In "g:h" below, nothing stands before the colon but the
    // scheme itself.
    const Uri items = parse("items?t=12:00");
    EXPECT_FALSE(items.HasScheme());
    EXPECT_EQ(items.GetPath().ToString(false), "items");
    EXPECT_EQ(items.GetQuery().GetValue("t"), "12:00");
    EXPECT_FALSE(parse("a/b:c").HasScheme());
    EXPECT_FALSE(parse("x#y:z").HasScheme());
    EXPECT_EQ(parse("g:h").GetScheme(), "g");
}

TEST(Rest_uri, set_uri_replaces_every_part)
{
    // The new text has no path, query or fragment, so whatever is still there afterwards could
    // only be left over from the first one.
    Uri::Builder builder("http://h/old/path?q=1#frag");
    builder.SetUri("http://other");
    const Uri uri = builder.ToUri();
    EXPECT_EQ(uri.ToString(true), "http://other");
    EXPECT_FALSE(uri.HasPath());
    EXPECT_FALSE(uri.HasQuery());
    EXPECT_FALSE(uri.HasFragment());
}

TEST(Rest_uri, encoded_delimiters_stay_data_in_path_and_query)
{
    // "a%2Fb/c" is split at the real slash first and decoded afterwards, which gives the two
    // segments "a/b" and "c"; decoding first would give three. Parameters work the same way, and
    // "e=x=y" is split at its first "=" only.
    const Uri uri = parse("http://h/a%2Fb/c?q=a%26b&k%3Dx=v%3Dw&e=x=y");
    ASSERT_EQ(uri.GetPath().NumSegments(), 2u);
    EXPECT_EQ(uri.GetPath().GetSegment(0).Get(), "a/b");
    EXPECT_EQ(uri.GetPath().GetSegment(1).Get(), "c");
    const Uri::Query& query = uri.GetQuery();
    ASSERT_EQ(query.NumParameters(), 3u);
    EXPECT_EQ(query.GetValue("q"), "a&b");
    EXPECT_EQ(query.GetValue("k=x"), "v=w");
    EXPECT_EQ(query.GetValue("e"), "x=y");
    // Rendered and parsed again, the same segments and parameters come back.
    const Uri again = parse(uri.ToString(true));
    EXPECT_EQ(again, uri);
    EXPECT_EQ(again.GetPath().GetSegment(0).Get(), "a/b");
    EXPECT_EQ(again.GetQuery().GetValue("q"), "a&b");
    // The plain form of both paths is "/a/b", so equality has to look deeper than the plain text:
    // one segment "a/b" is not the two segments "a" and "b".
    EXPECT_NE(parse("http://h/a%2Fb"), parse("http://h/a/b"));
}

TEST(Rest_uri, undecodable_parts_are_kept_as_written)
{
    // "%zz" is no valid escape, so the whole fragment stays undecoded. Its percent sign is written
    // as %25, and reading that again gives "a%zz" once more.
    const Uri fragment = parse("http://h/a%20b#a%zz");
    EXPECT_EQ(fragment.GetFragment(), "a%zz");
    EXPECT_EQ(fragment.ToString(true), "http://h/a%20b#a%25zz");
    const Uri path = parse("http://h/100%/x");
    EXPECT_EQ(path.GetPath().GetSegment(0).Get(), "100%");
    EXPECT_EQ(path.GetPath().ToString(true), "/100%25/x");
}

TEST(Rest_uri, written_texts_parse_back_to_the_same_parts)
{
    // "H%41" decodes to "HA" and ends as "ha": lower case has to reach letters that come out of an
    // escape, too.
    const Uri authority = parse("http://a%20b@H%41:81/");
    EXPECT_EQ(authority.GetUserinfo(), "a b");
    EXPECT_EQ(authority.GetHost(), "ha");
    EXPECT_EQ(authority.ToString(true), "http://a%20b@ha:81/");
    EXPECT_EQ(parse("http://h%zz/").ToString(true), "http://h%25zz/");
    // A first segment holding ":" is written behind "./" so it stays a path.
    const Uri colon = parse("a%3Ab/c");
    EXPECT_FALSE(colon.HasScheme());
    // Written without the prefix, "a:b/c" would be read with the scheme "a". The "." counts as a
    // segment when the text is parsed again, so "a:b" is then found at index 1.
    EXPECT_EQ(colon.ToString(true), "./a:b/c");
    EXPECT_FALSE(parse(colon.ToString(true)).HasScheme());
    EXPECT_EQ(parse(colon.ToString(true)).GetPath().GetSegment(1).Get(), "a:b");
}

TEST(Rest_uri, texts_with_malformed_escapes_render_to_themselves)
{
    // Each parses back to the same Uri from what it renders.
    for (const std::string& text : {std::string("file:tp%2\xb6xb&k=x?q<ab&:1"), std::string("a%2?b=%4#%"),
                                   std::string("s:%zz/%?%=%2"), std::string("//u%@h/%2x?k%=v%")}) {
        Uri uri;
        uri.SetUri(text);
        Uri again;
        again.SetUri(uri.ToString(true));
        // The comparison is between two Uri values, not with the input text, because a stray
        // percent sign is written as %25 and the text may therefore change.
        EXPECT_TRUE(again == uri) << text << " renders " << uri.ToString(true) << ", which renders "
                                  << again.ToString(true);
    }
}

TEST(Rest_uri, encode_and_decode)
{
    // By default "/" and "?" pass unchanged. The third argument of the call below names characters
    // to encode as well, which turns "?" into %3F while "/" still passes.
    EXPECT_EQ(Uri::Encode("a b/c?d"), "a%20b/c?d");
    std::string out;
    Uri::Encode("a b/c?d", out, "?#");
    EXPECT_EQ(out, "a%20b/c%3Fd");
    // A percent sign is encoded even where it starts a valid escape, so encoding a text twice
    // changes it twice. The byte 0xC3 is encoded on its own, without regard to UTF-8 sequences.
    EXPECT_EQ(Uri::Encode("%41\n\xC3!"), "%2541%0A%C3%21");
    // Decoding is a single pass: "%2541" gives "%41" and is not decoded on to "A".
    EXPECT_EQ(Uri::Decode("%41%2541"), "A%41");
    EXPECT_EQ(Uri::HexToString("41"), "A");
    // Digits that are not hexadecimal give one NUL byte here and no exception, unlike Decode.
    EXPECT_EQ(Uri::HexToString("zz"), std::string(1, '\0'));
    struct Bad {
        const char* text;
        const char* message;
    };
    // The message quotes the text from the bad percent sign on, so an escape cut off at the end of
    // the input shows only what is there: "%" for "100%" and "%4" for "x%4".
    const Bad bad[] = {
        {"%G1", "Decoding Error : %G1 is not a valid encoded character"},
        {"100%", "Decoding Error : % is not a valid encoded character"},
        {"x%4", "Decoding Error : %4 is not a valid encoded character"},
    };
    for (const Bad& b : bad) {
        try {
            Uri::Decode(b.text);
            // ADD_FAILURE records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << b.text;
        } catch (const InvalidArgumentException& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
}

TEST(Rest_uri, opaque_hierarchical_relative_and_empty)
{
    EXPECT_TRUE(parse("foo:bar").IsOpaque());
    EXPECT_TRUE(parse("http://h/p").IsHierarchical());
    EXPECT_FALSE(parse("http://h/p").IsOpaque());
    EXPECT_TRUE(parse("a/b").IsRelative());
    EXPECT_TRUE(parse("a/b").IsHierarchical());
    // With a fragment the same Uri is neither opaque nor hierarchical, so the two answers are not
    // opposites and one cannot be derived from the other.
    EXPECT_FALSE(parse("http://h/p#f").IsOpaque());
    EXPECT_FALSE(parse("http://h/p#f").IsHierarchical());
    // A port alone does not count as content: IsEmpty still answers true.
    Uri port_only;
    port_only.SetPort(8080);
    EXPECT_TRUE(port_only.IsEmpty());
}

TEST(Rest_uri, setters_keep_a_too_long_value_and_report_it)
{
    Uri uri = parse("http://h/");
    const std::string host(2100, 'h');
    try {
        uri.SetHost(host);
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Invalid Uri length");
    }
    // The value is stored before the length check throws, so after the exception the Uri holds the
    // long host. A caller that catches it must not expect the old host back.
    EXPECT_EQ(uri.GetHost(), host);
    Uri other = parse("http://h/");
    try {
        other.SetFragment(std::string(2100, 'f'));
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Invalid fragment given: Invalid Uri length");
    }
    EXPECT_EQ(other.GetFragment().size(), 2100u);
    try {
        // Parsing keeps an undecodable fragment as written, but the setter refuses it. The message
        // shows the escape in upper case.
        other.SetFragment("a%zz");
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Invalid fragment given: Decoding Error : %ZZ is not a valid encoded character");
    }
    // Decoding fails before anything is stored, so the 2100 characters from the previous call are
    // still there.
    EXPECT_EQ(other.GetFragment().size(), 2100u);
    EXPECT_THROW(other.SetUserinfo("%"), InvalidArgumentException);
}

TEST(Rest_uri, parts_of_a_uri)
{
    const Uri uri = parse("http://u@h:8080/a?x=1#f");
    using P = Uri::Part;
    // A single part comes without its delimiters: "http" without "://" and "x=1" without "?".
    // Combined parts get the delimiters that join them.
    EXPECT_EQ(uri.GetPart(P::kScheme, true), "http");
    // A port that was not asked for is dropped, even though 8080 is not the default for http.
    EXPECT_EQ(uri.GetPart(P::kScheme | P::kHost, true), "http://h");
    EXPECT_EQ(uri.GetPart(P::kScheme | P::kHost | P::kPort, true), "http://h:8080");
    EXPECT_EQ(uri.GetPart(P::kPort, true), "8080");
    EXPECT_EQ(uri.GetPart(P::kUserInfo, true), "u");
    EXPECT_EQ(uri.GetPart(P::kUserInfo | P::kHost, true), "u@h");
    EXPECT_EQ(uri.GetPart(P::kQuery, true), "x=1");
    EXPECT_EQ(uri.GetPart(P::kFragment, true), "f");
    EXPECT_EQ(uri.GetPart(P::kUri, false), uri.ToString(false));
    const Uri spaced = parse("http://h/a%20b?x=1");
    EXPECT_EQ(ToString(spaced, P::kPath | P::kQuery, true), "/a%20b?x=1");
    EXPECT_EQ(ToString(spaced, P::kPath | P::kQuery, false), "/a b?x=1");
    EXPECT_EQ(ToString(spaced), "http://h/a b?x=1");
    const Uri etc = parse("http://h/a%20b?q=x%26y#f g");
    EXPECT_EQ(etc.GetPart(P::kPath | P::kQuery | P::kFragment, true), "/a%20b?q=x%26y#f%20g");
    EXPECT_EQ(etc.GetPathAndQuery(), "/a%20b?q=x%26y");
    // A plain query text that cannot be decoded once more gives no text.
    const Uri odd = parse("http://h/?v=%25zz");
    // The parameter value is read as "%zz", and its plain text has no valid escape left. The
    // result is an empty string, not an exception.
    EXPECT_EQ(odd.GetPart(P::kQuery, true), "");
}

// RFC 3986 section 5.4: base "http://a/b/c/d;p?q".
TEST(Rest_uri, resolves_the_reference_examples_of_rfc_3986)
{
    // Dot segments are resolved against "/b/c/" once "d;p" is dropped, so in "../../../g" two
    // steps reach the root and the third has no effect. "g;x=1/../y" loses the whole segment
    // "g;x=1", as ";" and "=" have no meaning in a path. "http:g" stays as it is: a reference with
    // its own scheme is not merged, even if the scheme equals that of the base.
    const std::pair<const char*, const char*> cases[] = {
        // 5.4.1 normal examples
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // 5.4.2 abnormal examples
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    const Uri base = parse("http://a/b/c/d;p?q");
    for (const auto& [reference, expected] : cases) {
        // The reference is filled by SetUri on a Uri made with an explicit allocator, so this way
        // of building one is exercised beside the Builder used by parse.
        Uri ref(GetDefaultAllocator());
        ref.SetUri(reference);
        EXPECT_EQ(Resolve(base, ref).ToString(true), expected) << reference;
    }
}

TEST(Rest_uri, resolves_against_other_bases)
{
    const Uri base = parse("http://h/a/b/c");
    // The last segment "c" of the base gives way to a relative path but stays for "?q" and "#f",
    // which bring no path of their own.
    const std::pair<const char*, const char*> cases[] = {
        {"d", "http://h/a/b/d"},         {"../d", "http://h/a/d"}, {"../../../../d", "http://h/d"},
        {"/x/./y/../z", "http://h/x/z"}, {"?q", "http://h/a/b/c?q"}, {"#f", "http://h/a/b/c#f"},
        {"//o/p", "http://o/p"},
    };
    for (const auto& [reference, expected] : cases) {
        EXPECT_EQ(Resolve(base, parse(reference)).ToString(true), expected) << reference;
    }
    // A base path ending in a slash has no last segment to drop, so "c/" is added behind "b".
    const Uri slash = parse("http://h/a/b/");
    EXPECT_EQ(Resolve(slash, parse("c/")).ToString(true), "http://h/a/b/c/");
    EXPECT_EQ(Resolve(slash, parse(".")).ToString(true), "http://h/a/b/");
    EXPECT_EQ(Resolve(parse("http://h"), parse("g")).ToString(true), "http://h/g");
}

// RFC 3986 section 6.2.2: case, percent-encoding and dot-segment
// normalisation make equivalent URIs equal.
TEST(Rest_uri, normalises_the_equivalence_examples_of_rfc_3986)
{
    // Escapes of unreserved characters are decoded (%7E to "~", %63 to "c"); others stay encoded
    // with upper-case digits (%7b to %7B). Leading ".." segments of a relative path stay, since
    // there is nothing before them to remove. In "./a/../c:d" the "./" has to remain, or "c" would
    // become a scheme.
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP://www.Example.com/", "http://www.example.com/"},
        {"http://example.com/%7Efoo", "http://example.com/~foo"},
        {"http://example.com/%7efoo", "http://example.com/~foo"},
        {"eXAMPLE://a/./b/../b/%63/%7bfoo%7d", "example://a/b/c/%7Bfoo%7D"},
        {"example://a/b/c/%7Bfoo%7D", "example://a/b/c/%7Bfoo%7D"},
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/a/..", "http://h"},
        {"../a/./b", "../a/b"},
        {"../../a", "../../a"},
        {"./a/../c:d", "./c:d"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Normalize(parse(text)).ToString(true), expected) << text;
    }
    EXPECT_EQ(Normalize(parse("eXAMPLE://a/./b/../b/%63/%7bfoo%7d")), Normalize(parse("example://a/b/c/%7Bfoo%7D")));
}

TEST(Rest_uri, relativize_leaves_out_equal_segments)
{
    // Segments of "/a/b/c" are compared by position with the other path, and those that differ are
    // kept. Against "/x/b/y/z", "a" and "c" differ and "b" is equal, which gives "/a/c"; the extra
    // "z" adds nothing. Against the shorter "/a/b", "c" has no counterpart and is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/x/c", "/b"},
        {"/a/b", "/c"},
        {"/x/b/y/z", "/a/c"},
    };
    for (const auto& [other, expected] : cases) {
        const Uri result = Relativize(parse("/a/b/c"), parse(other));
        EXPECT_EQ(result.GetPath().ToString(false), expected) << other;
    }
    // The fragment comes from the second argument and is decoded only once: "x%25y" gives "x%y".
    const Uri with_fragment = Relativize(parse("/a"), parse("/b#x%25y"));
    EXPECT_EQ(with_fragment.GetFragment(), "x%y");
}

TEST(Rest_uri, path_from_text)
{
    struct Case {
        const char* text;
        std::size_t segments;
        const char* plain;
        const char* encoded;
    };
    // Empty segments are dropped, and the outer slashes are remembered apart from the segments, so
    // "/" has no segments and still differs from "". SetPath takes the whole text as a path: "#"
    // does not end it and is written as %23.
    const Case cases[] = {
        {"/a//b/", 2, "/a/b/", "/a/b/"},
        {"/", 0, "/", "/"},
        {"", 0, "", ""},
        {"a%20b/c", 2, "a b/c", "a%20b/c"},
        {"100%/x", 2, "100%/x", "100%25/x"},
        {"/a%3Fb#", 1, "/a?b#", "/a%3Fb%23"},
    };
    for (const Case& c : cases) {
        Uri::Path path;
        path.SetPath(c.text);
        EXPECT_EQ(path.NumSegments(), c.segments) << c.text;
        EXPECT_EQ(path.ToString(false), c.plain) << c.text;
        EXPECT_EQ(path.ToString(true), c.encoded) << c.text;
    }
}

// Every part of a URI, as text, to compare two of them in full.
std::string parts_of(const Uri& uri)
{
    std::string text = uri.ToString(true) + "|" + uri.ToString(false) + "|" + uri.GetScheme() + "|" +
        uri.GetUserinfo() + "|" + uri.GetHost() + "|" + std::to_string(uri.GetPort()) + "|" + uri.GetFragment() + "|" +
        uri.GetQuery().ToString(true) + "|" + std::to_string(uri.GetQuery().NumParameters()) + "|";
    const Uri::Path& path = uri.GetPath();
    text += path.ToString(true) + "|" + path.ToString(false) + "|" + (path.HasLeadingSlash() ? "L" : "-") +
        (path.HasTrailingSlash() ? "T" : "-");
    // Segments are added one by one because a slash inside a segment looks the same as a separator
    // in the plain path.
    for (const auto& segment : path.GetSegments()) {
        text += "|" + segment.Text();
    }
    return text;
}

// A target that is a plain path is read apart from the general parse; an
// empty query after it sends the same text through the general parse, and
// both must give the same URI, refusals included.
TEST(Rest_uri, a_plain_path_reads_as_the_general_parse_does)
{
    // The list mixes paths that are plain with others that hold escapes, empty segments or an
    // authority. The last three test the length limit: 2049 characters, exactly 2048, and 701 that
    // would grow to 2101 with every "^" percent-encoded.
    const std::string texts[] = {
        "/json",
        "/a/b/",
        "/a:b/c@d",
        "/x;y=1&z+w",
        "/~u/-._",
        "/a/../b/./c",
        "/A1/Z9/",
        "/a//b",
        "/a%20b",
        "/100%",
        "/a b",
        "/a\xC3\xA4",
        "/a!b",
        "/a'b",
        "/a*b",
        "/a$b",
        "/",
        "//host/a",
        "/" + std::string(2048, 'a'),
        "/" + std::string(2047, 'a'),
        "/" + std::string(700, '^'),
    };
    for (const std::string& text : texts) {
        Uri direct;
        Uri general;
        std::string direct_refusal;
        std::string general_refusal;
        try {
            direct.SetUri(text);
        } catch (const InvalidArgumentException& e) {
            direct_refusal = e.what();
        }
        try {
            general.SetUri(text + "?");
        } catch (const InvalidArgumentException& e) {
            general_refusal = e.what();
        }
        // Only whether each side refuses is compared, not the wording of the messages.
        EXPECT_EQ(direct_refusal.empty(), general_refusal.empty()) << text;
        if (direct_refusal.empty() && general_refusal.empty()) {
            EXPECT_EQ(parts_of(direct), parts_of(general)) << text;
        }
        // Over a URI that had every part, nothing of the old one is left.
        Uri reused = parse("http://u@h:81/old/path?k=v#f");
        try {
            reused.SetUri(text);
            EXPECT_EQ(parts_of(reused), parts_of(direct)) << text;
        } catch (const InvalidArgumentException&) {
            // A refusal is right here only if a fresh Uri refused the same text.
            EXPECT_FALSE(direct_refusal.empty()) << text;
        }
    }
}

TEST(Rest_uri, a_path_byte_is_plain_exactly_when_encoding_keeps_it)
{
    for (int c = 0; c < 256; ++c) {
        // The string is built with an explicit length, so the zero byte is tested as one character
        // and not as an empty string.
        const std::string byte(1, static_cast<char>(c));
        std::string encoded;
        Uri::Encode(byte, encoded, "/?#");
        // Bytes above 0x7E must not count as plain, whatever Encode does with them. The slash is
        // in the set to encode, so it is not "kept" either.
        const bool kept = c <= 0x7E && encoded == byte;
        EXPECT_EQ(IsPlainPath("/" + byte), kept) << c;
        // Between "a" and "b" a slash merely separates two segments and is fine. In the other two
        // positions it would form "//", which starts an authority or leaves an empty segment, so
        // the general parse has to handle it.
        EXPECT_EQ(IsPlainPath("/a" + byte + "b"), kept || c == '/') << c;
        EXPECT_EQ(IsPlainPath("/a/" + byte), kept) << c;
    }
}

TEST(Rest_uri, path_segment_operations)
{
    Uri::Path fresh;
    // Appending to an empty path sets a trailing slash but no leading one.
    fresh.AppendSegment("a");
    EXPECT_EQ(fresh.ToString(false), "a/");

    Uri::Path path;
    path.SetPath("/a/b/c");
    EXPECT_EQ(path.GetSegment(path.GetSegments().begin() + 1).Get(), "b");
    // The end iterator is checked and throws, just as an index equal to the number of segments
    // does.
    EXPECT_THROW(path.GetSegment(path.GetSegments().end()), std::out_of_range);
    EXPECT_THROW(path.GetSegment(3), std::out_of_range);
    // Position 3 is the end of a path with three segments, so the new ones are appended. The empty
    // string is skipped, which leaves five segments in all.
    path.SetSegmentsFrom(3, std::vector<std::string>{"d", "", "e"});
    EXPECT_EQ(path.ToString(false), "/a/b/c/d/e");
    try {
        path.SetSegmentsFrom(6, std::vector<std::string>{"x"});
        FAIL() << "no exception";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Out of range: path segment position '6' must be < 5");
    }
    path.ReplaceSegment("b", "B");
    // The spelled-out types choose between erasing by text and erasing by index. Index 9 is past
    // the end and is ignored; index 0 then removes "a", which leaves "B", "c" and "e".
    path.EraseSegment(std::string("d"));
    path.EraseSegment(std::size_t{9});
    path.EraseSegment(std::size_t{0});
    EXPECT_EQ(path.ToString(false), "/B/c/e");
    const auto strings = path.GetStringSegments();
    EXPECT_EQ(util::StringUtil::Implode(strings, ","), "B,c,e");
}

TEST(Rest_uri, query_from_text)
{
    struct Case {
        const char* text;
        const char* plain;
        std::size_t parameters;
    };
    // A repeated key keeps its first place and takes the last value, so "b=2&a=1&b=3" gives
    // "b=3&a=1". A parameter with an empty key is dropped, and "flag" is written without "=".
    const Case cases[] = {
        {"b=2&a=1&b=3", "b=3&a=1", 2},
        {"a=1&", "a=1", 1},
        {"=x&flag", "flag", 1},
        {"a=b=c", "a=b=c", 1},
        {"&&", "", 0},
    };
    for (const Case& c : cases) {
        Uri::Query query;
        query.SetQuery(c.text);
        EXPECT_EQ(query.ToString(false), c.plain) << c.text;
        EXPECT_EQ(query.NumParameters(), c.parameters) << c.text;
    }
    Uri::Query query;
    query.SetQuery("b=2&a=1&b=3");
    EXPECT_EQ(query.GetParameter(0).GetKey(), "b");
    EXPECT_EQ(query.GetParameter(0).GetValue(), "3");
    EXPECT_THROW(query.GetParameter(2), std::out_of_range);
    EXPECT_FALSE(query.HasKey("B"));
    // A missing key gives an empty value and no exception, so HasKey is needed to tell it from a
    // key whose value is empty.
    EXPECT_EQ(query.GetValue("missing"), "");
}

TEST(Rest_uri, query_parameter_operations)
{
    Uri::Query query;
    query.SetParameter("k", "x#y");
    EXPECT_EQ(query.ToString(false), "k=x#y");
    EXPECT_EQ(query.ToString(true), "k=x%23y");
    // An empty key is ignored. Setting "k" again replaces its value in place and adds no second
    // parameter.
    query.SetParameter("", "ignored");
    query.SetParameter("k", "z");
    query.SetParameter("amp", "a&b");
    // The "&" inside the value must be encoded here. The plain form below reads "key=v&amp=a&b",
    // which would be parsed as three parameters.
    EXPECT_EQ(query.ToString(true), "k=z&amp=a%26b");
    query.ReplaceParameter("k", "key", "v");
    // Replacing an unknown key adds nothing, and removing index 5 further down is likewise without
    // effect.
    query.ReplaceParameter("none", "x");
    EXPECT_EQ(query.ToString(false), "key=v&amp=a&b");
    query.RemoveParameter(std::string("amp"));
    query.RemoveParameter(std::size_t{5});
    EXPECT_EQ(query.ToString(false), "key=v");
    // An empty value that was given explicitly keeps its "=", unlike a bare "flag" in a parsed
    // text.
    EXPECT_EQ(Uri::Query::Parameter("e", "").ToString(), "e=");
    EXPECT_TRUE(query.Find("key") != query.GetParameters().end());
}

TEST(Rest_uri, builder_steps)
{
    EXPECT_EQ(Uri::Builder("http://h/a").Path("b/c").ToUri().ToString(true), "http://h/b/c");
    EXPECT_EQ(Uri::Builder("http://h/").Query("x=1&y").ToUri().ToString(true), "http://h/?x=1&y");
    // Called without an argument, Fragment removes the fragment; the call operator below clears
    // the whole Uri.
    EXPECT_EQ(Uri::Builder("http://h/#top").Fragment().ToUri().ToString(true), "http://h/");
    Uri::Builder cleared("http://h/p?q");
    cleared();
    EXPECT_TRUE(cleared.ToUri().IsEmpty());

    Uri::Builder builder("http://h/a");
    // The Builder is itself a Uri, so a change made through the base class must show up in ToUri.
    static_cast<Uri&>(builder).SetHost("o");
    EXPECT_EQ(builder.ToUri().ToString(true), "http://o/a");
    // ToUri hands out a copy: changing it leaves the Builder as it was.
    Uri copy = builder.ToUri();
    copy.SetHost("x");
    EXPECT_EQ(builder.ToUri().GetHost(), "o");

    // Each step takes only the part it is named for: the scheme from the first Uri, the host from
    // the second, the port from the third. The path "/a" stays.
    builder.Scheme(parse("https://z")).Host(parse("//y")).Port(parse("http://q:81"));
    EXPECT_EQ(builder.ToUri().ToString(true), "https://y:81/a");
    EXPECT_EQ(builder.ToPath().ToString(false), "/a");
    EXPECT_EQ(Uri::Builder("").ToUri().ToString(true), "");

    // SetUri(Uri) takes a copy; UserInfo decodes the source's user information once more.
    Uri source = parse("http://u@h/s");
    builder.SetUri(source);
    source.SetHost("other");
    EXPECT_EQ(builder.ToUri().ToString(true), "http://u@h/s");
    builder.UserInfo(parse("//a%2541@x"));
    EXPECT_EQ(builder.ToUri().GetUserinfo(), "aA");
    // A single path part is its plain text even in the encoded form.
    EXPECT_EQ(ToString(parse("http://h/a%20b?x=1"), Uri::Part::kPath, GetDefaultAllocator()), "/a b");
    EXPECT_EQ(ToString(parse("http://h/a%20b?x=1"), Uri::Part::kPath | Uri::Part::kQuery, GetDefaultAllocator()),
              "/a%20b?x=1");
}

TEST(Rest_uri, query_setters_on_the_uri_and_stream_output)
{
    Uri uri = parse("http://h/p%20q?old=1#f");
    // The setter replaces the whole query, so "old" is gone, while path and fragment stay
    // untouched.
    uri.SetQuery("b=2&a=1&b=3");
    EXPECT_EQ(uri.ToString(false), "http://h/p q?b=3&a=1#f");
    uri.ClearQuery();
    EXPECT_EQ(uri.ToString(true), "http://h/p%20q#f");
    EXPECT_TRUE(uri.GetQuery().GetParameters().empty());

    std::ostringstream out;
    const Uri shown = parse("http://h/a%20b/c?k=v&e=");
    // Streaming writes the plain form, so "%20" appears as a space.
    out << shown.GetPath() << '|' << *shown.GetPath().GetSegments().begin() << '|' << shown.GetQuery() << '|'
        << *shown.GetQuery().GetParameters().begin() << '|' << shown.GetQuery().GetParameters().back();
    EXPECT_EQ(out.str(), "/a b/c|a b|k=v&e|k=v|e=");
}

TEST(Rest_uri, moves_between_unequal_allocators_keep_every_element)
{
    Uri::Query source(NewDeleteAllocator());
    source.SetQuery("a=1&b=2");
    // A second allocator object with its own identity. It is declared before target and path, so
    // it is destroyed after them and can still take back their memory.
    class Other : public NewDeleteAllocator {
    } other;
    Uri::Query target(&other);
    target = std::move(source);
    EXPECT_EQ(target.ToString(false), "a=1&b=2");
    // The target keeps the allocator it was made with. Storage cannot simply be handed over
    // between unequal allocators, so the elements themselves have to be moved across.
    EXPECT_EQ(target.GetParameters().get_allocator().GetAllocator(), &other);
    Uri::Path path(&other);
    Uri::Path moved_from(NewDeleteAllocator());
    moved_from.SetPath("/x/y");
    path = std::move(moved_from);
    EXPECT_EQ(path.ToString(false), "/x/y");
}

TEST(Rest_uri, copies_draw_on_their_own_allocator)
{
    const Uri uri = parse("http://h/a/b?x=1");
    // The copy takes its allocator from the argument, and its path segments must use it as well.
    // Equality looks at the parts and not at the allocator.
    Uri copy(uri, NewDeleteAllocator());
    EXPECT_EQ(copy, uri);
    EXPECT_EQ(copy.GetPath().GetSegments().get_allocator().GetAllocator(), NewDeleteAllocator());
    Uri moved(std::move(copy));
    EXPECT_EQ(moved, uri);
    Uri assigned;
    assigned = uri;
    EXPECT_EQ(assigned.ToString(false), "http://h/a/b?x=1");
    EXPECT_TRUE(assigned == std::string("http://h/a/b?x=1"));
    EXPECT_TRUE(parse("http://a") < parse("http://b"));
}

// One Uri read by several threads at once, and the text helpers, whose
// tables are made on first use, first used by all of them together (in a
// fresh process): every thread reads the same parts and texts.
TEST(Rest_uri, one_uri_is_read_by_several_threads_at_once)
{
    const std::string problem = nx::testing::run_in_fresh_process([] {
        const Uri uri = Uri::Builder("http://user@host.example:8080/a/b%20c/?k=v&x=y%26z#frag", GetDefaultAllocator()).ToUri();
        // The thread number is unused because all four threads do the same work; any difference
        // between their texts then points to shared state that was disturbed.
        return test::differing(test::started_together(4, [&](int) {
            std::string text;
            // The text is built anew in each round and the last one is returned. Repeating the
            // work gives the threads time to overlap.
            for (int n = 0; n < 200; ++n) {
                text = Uri::Encode("a b/c") + Uri::Decode("%41%20") + uri.ToString(true) + uri.ToString(false) +
                       uri.GetHost() + std::to_string(uri.GetPort()) + uri.GetPath().ToString(false) +
                       std::to_string(uri.GetPath().NumSegments()) + uri.GetQuery().GetValue("x") +
                       uri.GetFragment() + Uri(uri).ToString(true);
            }
            return text;
        }));
    });
    EXPECT_EQ(problem, "");
}

} // namespace
} // namespace ara::rest
