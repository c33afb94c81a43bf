/*
 * Runs tables of HTTP request and response heads through the parsers and checks both the answer
 * code and the index of the byte that gave it. The same tables serve byte-wise feeding, two-block
 * feeding at many cut points and, for requests, heads taken in place, so the ways of feeding are
 * held to one set of expectations. Byte-wise parsing is the reference: the block tests first check
 * it against the table, then compare the texts collected in the readers with it. The remaining
 * tests cover what a reader holds after a head, final answers, and Reset between heads.
 */
#include "ara/rest/net/http_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ara::rest::net {
namespace {

// The first non-zero answer and the index of the byte that gave it
// (npos and 0 when every byte answered 0).
struct Outcome {
    std::uint16_t code = 0;
    std::size_t at = std::string::npos;
    bool operator==(const Outcome& o) const { return code == o.code && at == o.at; }
};

// GoogleTest uses this to print an Outcome when a comparison fails; npos is shown as -1 instead of
// a huge number.
std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << "{" << o.code << " at " << (o.at == std::string::npos ? -1 : static_cast<long>(o.at)) << "}";
}

// Stops at the first non-zero answer, so a 200 that comes too early shows up as a wrong index even
// if the code is right.
template <typename Parser>
Outcome feed(Parser& parser, const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint16_t code = parser.Accept(text[i]);
        if (code != 0) {
            return {code, i};
        }
    }
    return {};
}

// The text is a std::string because some cases contain NUL bytes, and the name is printed when a
// check fails.
struct Case {
    const char* name;
    std::string text;
    Outcome expected;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Gives each line its own name, so line lengths vary: "X0: v" with its line end is 7 bytes and
// "X128: v" is 9. Expected offsets therefore use header_lines(n).size() and not a multiple of n.
std::string header_lines(std::size_t n)
{
    std::string lines;
    for (std::size_t i = 0; i < n; ++i) {
        lines += "X" + std::to_string(i) + ": v\r\n";
    }
    return lines;
}

// Expects the answer on the very last byte. The text must not be empty, since size() - 1 would
// wrap around.
Outcome at_end(std::uint16_t code, const std::string& text) { return {code, text.size() - 1}; }

std::vector<Case> request_cases()
{
    using namespace std::string_literals;
    std::vector<Case> cases;
    auto add = [&cases](const char* name, std::string text, Outcome expected) {
        cases.push_back({name, std::move(text), expected});
    };
    // This request line is 17 bytes long, so line.size() + k in the cases below is byte k of the
    // first header line.
    const std::string line = "GET /a HTTP/1.1\r\n";
    add("minimal", line + "Host: x\r\n\r\n", at_end(200, line + "Host: x\r\n\r\n"));
    add("lower-case method", "get /a HTTP/1.1\r\n\r\n", at_end(200, "get /a HTTP/1.1\r\n\r\n"));
    add("method of 128 letters", repeat('M', 128) + " /a HTTP/1.1\r\n\r\n",
        at_end(200, repeat('M', 128) + " /a HTTP/1.1\r\n\r\n"));
    // Indexes count from 0, so 128 is the 129th letter: the refusal comes on the first letter over
    // the limit, without waiting for the space.
    add("method of 129 letters", repeat('M', 129), {400, 128});
    add("digit in method", "G3T /a HTTP/1.1\r\n\r\n", {400, 1});
    add("empty method", " /a HTTP/1.1\r\n\r\n", {400, 0});
    // The second space, at index 4, ends a target that has no characters yet.
    add("two spaces before the target", "GET  /a HTTP/1.1\r\n\r\n", {400, 4});
    const std::string uri2048 = "/" + repeat('u', 2047);
    add("target of 2048", "GET " + uri2048 + " HTTP/1.1\r\n\r\n", at_end(200, "GET " + uri2048 + " HTTP/1.1\r\n\r\n"));
    // The target starts at index 4 and 2048 characters fit, so the 2049th, at 4 + 2048 = 2052,
    // draws the answer. It is 414 here, while a method that is too long gets 400.
    add("target of 2049", "GET " + uri2048 + "u HTTP/1.1\r\n\r\n", {414, 4 + 2048});
    add("control byte in target", "GET /a\tb HTTP/1.1\r\n\r\n", {400, 6});
    add("byte above 127 in target", "GET /a\xC3\xA4 HTTP/1.1\r\n\r\n", {400, 6});
    // The version fills indexes 7 to 14. Index 15 must then be CR, so the extra '0' is refused
    // there.
    add("version of nine characters", "GET /a HTTP/1.10\r\n\r\n", {400, 15});
    add("lower-case version", "GET /a http/1.1\r\n\r\n", {400, 7});
    add("any pair of digits", "GET /a HTTP/9.9\r\n\r\n", at_end(200, "GET /a HTTP/9.9\r\n\r\n"));
    add("letter for the minor digit", "GET /a HTTP/1.x\r\n\r\n", {400, 14});
    add("comma for the dot", "GET /a HTTP/1,1\r\n\r\n", {400, 13});
    // The version is complete but its line end has not come, so no byte gives an answer and the
    // default Outcome is expected.
    add("version at the end of the head", "GET /a HTTP/1.1", {});
    add("request line ending in LF alone", "GET /a HTTP/1.1\n\r\n", {400, 15});
    // The CR at index 15 is accepted; the byte after it is the one refused.
    add("CR without LF", "GET /a HTTP/1.1\rX", {400, 16});
    add("empty header value", line + "X:\r\n\r\n", at_end(200, line + "X:\r\n\r\n"));
    add("value right after the colon", line + "X:a\r\n\r\n", at_end(200, line + "X:a\r\n\r\n"));
    // Only one space after the colon is a separator. The second belongs to the value, as
    // collects_the_texts_of_the_head checks with " lead".
    add("two spaces after the colon", line + "X:  a\r\n\r\n", at_end(200, line + "X:  a\r\n\r\n"));
    add("one space and no value", line + "X: \r\nY: b \r\n\r\n", at_end(200, line + "X: \r\nY: b \r\n\r\n"));
    add("tab after the colon", line + "X:\ta\r\n\r\n", {400, line.size() + 2});
    add("tab in a value", line + "X: a\tb\r\n\r\n", {400, line.size() + 4});
    // The line before is complete at offset 5, so the space at offset 6 is read as the first byte
    // of a new header name and refused.
    add("obsolete line folding", line + "X: a\r\n b\r\n\r\n", {400, line.size() + 6});
    add("folding with a tab", line + "X: a\r\n\tb\r\n\r\n", {400, line.size() + 6});
    add("space before the colon", line + "X : a\r\n\r\n", {400, line.size() + 1});
    add("line starting with a colon", line + ": a\r\n\r\n", {400, line.size()});
    // The parenthesis at offset 1 is refused at once, not when the colon is reached.
    add("delimiter in a name", line + "X(y): a\r\n\r\n", {400, line.size() + 1});
    add("value with bytes above 127", line + "X: \xC3\xA4\xFF\r\n\r\n", at_end(200, line + "X: \xC3\xA4\xFF\r\n\r\n"));
    add("DEL in a value", line + "X: a\x7F\r\n\r\n", {400, line.size() + 4});
    // Past the first eight bytes of a target or a value, and behind bytes
    // that a block-wise search could take for the one it looks for.
    add("DEL past eight bytes of a target", "GET /abcdefghijk\x7Fl HTTP/1.1\r\n\r\n", {400, 16});
    // The s suffix builds a std::string with the full length of the literal. From a plain const
    // char* the text would end at the NUL at index 12, the byte this case is about.
    add("NUL then a one in a target", "GET /abcdefg\0\x01h HTTP/1.1\r\n\r\n"s, {400, 12});
    add("byte above 127 past eight bytes of a target", "GET /abcdefghi\x80 HTTP/1.1\r\n\r\n", {400, 14});
    add("DEL past eight bytes of a value", line + "X: abcdefghij\x7Fk\r\n\r\n", {400, line.size() + 13});
    // "X: " takes offsets 0 to 2 and the nine letters 3 to 11, which puts the NUL at offset 12.
    add("NUL then a one in a value", line + "X: abcdefghi\0\x01\r\n\r\n"s, {400, line.size() + 12});
    add("bytes above 127 past eight bytes of a value", line + "X: abcdefgh\xC3\xA4ij\r\n\r\n",
        at_end(200, line + "X: abcdefgh\xC3\xA4ij\r\n\r\n"));
    add("header line ending in LF alone", line + "X: a\n\r\n", {400, line.size() + 4});
    add("empty line ending in CR X", line + "\rX", {400, line.size() + 1});
    const std::string name4096 = repeat('n', 4096);
    add("name of 4096", line + name4096 + ": v\r\n\r\n", at_end(200, line + name4096 + ": v\r\n\r\n"));
    // The colon is not needed for the refusal: the 4097th name byte, at offset 4096, is already
    // answered with 431.
    add("name of 4097", line + name4096 + "n: v\r\n\r\n", {431, line.size() + 4096});
    const std::string value4096 = repeat('v', 4096);
    add("value of 4096", line + "X: " + value4096 + "\r\n\r\n", at_end(200, line + "X: " + value4096 + "\r\n\r\n"));
    // The 3 stands for "X: ", which comes before the value; neither the name nor the separating
    // space counts toward the 4096.
    add("value of 4097", line + "X: " + value4096 + "v\r\n\r\n", {431, line.size() + 3 + 4096});
    add("128 header lines", line + header_lines(128) + "\r\n", at_end(200, line + header_lines(128) + "\r\n"));
    // The line over the bound is refused at its CR, offset 4 of "Y: v", and not at its first byte.
    add("129 header lines", line + header_lines(128) + "Y: v\r\n\r\n",
        {431, line.size() + header_lines(128).size() + 4});
    return cases;
}

std::vector<Case> response_cases()
{
    std::vector<Case> cases;
    auto add = [&cases](const char* name, std::string text, Outcome expected) {
        cases.push_back({name, std::move(text), expected});
    };
    add("minimal", "HTTP/1.1 200 OK\r\n\r\n", at_end(200, "HTTP/1.1 200 OK\r\n\r\n"));
    add("empty reason", "HTTP/1.1 204 \r\n\r\n", at_end(200, "HTTP/1.1 204 \r\n\r\n"));
    // The version takes indexes 0 to 7, the space 8 and the status 9 to 11. Index 12 must be a
    // space even when no reason follows, so the CR there is refused.
    add("no space after the status", "HTTP/1.1 204\r\n\r\n", {400, 12});
    add("four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", {400, 12});
    add("two-digit status", "HTTP/1.1 20 OK\r\n\r\n", {400, 11});
    add("letter in status", "HTTP/1.1 2x0 OK\r\n\r\n", {400, 10});
    add("two spaces after the version", "HTTP/1.1  200 OK\r\n\r\n", {400, 9});
    // A tab is accepted in a reason, whereas the request table has it refused in a header value.
    add("reason with a tab and bytes above 127", "HTTP/1.1 200 O\tK \xC3\xA4\r\n\r\n",
        at_end(200, "HTTP/1.1 200 O\tK \xC3\xA4\r\n\r\n"));
    add("reason of 1024", "HTTP/1.1 200 " + repeat('r', 1024) + "\r\n\r\n",
        at_end(200, "HTTP/1.1 200 " + repeat('r', 1024) + "\r\n\r\n"));
    // The reason starts at index 13, so its 1025th character sits at 13 + 1024. The answer is 400,
    // unlike the 431 for header texts that are too long.
    add("reason of 1025", "HTTP/1.1 200 " + repeat('r', 1025) + "\r\n\r\n", {400, 13 + 1024});
    add("control byte in reason", "HTTP/1.1 200 O\x01K\r\n\r\n", {400, 14});
    add("lower-case version", "http/1.1 200 OK\r\n\r\n", {400, 0});
    add("headers", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n", at_end(200, "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n"));
    add("129 header lines", "HTTP/1.1 200 OK\r\n" + header_lines(129) + "\r\n",
        {431, 17 + header_lines(128).size() + 7});
    return cases;
}

// Each case on a fresh parser, and again on one parser reused with Reset
// after the case before (a refused head must not leak into the next).
TEST(Rest_request_parser, table_on_fresh_and_reset_parsers)
{
    // The reader is declared before the parser that fills it, so it is destroyed after it.
    HttpRequestReader reused_reader;
    RequestParser reused(reused_reader);
    for (const Case& c : request_cases()) {
        HttpRequestReader reader;
        RequestParser parser(reader);
        EXPECT_EQ(feed(parser, c.text), c.expected) << c.name;
        // Also runs before the first case, so Reset must be harmless on a parser that has not seen
        // a byte.
        reused.Reset();
        EXPECT_EQ(feed(reused, c.text), c.expected) << c.name << " (after Reset)";
    }
}

TEST(Rest_response_parser, table_on_fresh_and_reset_parsers)
{
    HttpResponseReader reused_reader;
    ResponseParser reused(reused_reader);
    for (const Case& c : response_cases()) {
        HttpResponseReader reader;
        ResponseParser parser(reader);
        EXPECT_EQ(feed(parser, c.text), c.expected) << c.name;
        reused.Reset();
        EXPECT_EQ(feed(reused, c.text), c.expected) << c.name << " (after Reset)";
    }
}

TEST(Rest_request_parser, collects_the_texts_of_the_head)
{
    HttpRequestReader reader;
    RequestParser parser(reader);
    const std::string head =
        "POST /items?x=1 HTTP/1.0\r\nHost: h:80\r\nX-Empty:\r\nX-Two:  lead\r\nhost: again\r\n\r\n";
    ASSERT_EQ(feed(parser, head), at_end(200, head));
    EXPECT_EQ(reader.method, "POST");
    EXPECT_EQ(reader.uri, "/items?x=1");
    EXPECT_EQ(reader.version, "HTTP/1.0");
    ASSERT_EQ(reader.headers.size(), 4u);
    // Fields keep their order and their spelling: "Host" and "host" stay two entries and are not
    // merged. An empty value is kept as a field too.
    const std::pair<std::string, std::string> expected[] = {
        {"Host", "h:80"}, {"X-Empty", ""}, {"X-Two", " lead"}, {"host", "again"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reader.headers[i].GetName(), expected[i].first);
        EXPECT_EQ(reader.headers[i].GetValue(), expected[i].second);
    }
    // The two strings in which a field is gathered must be empty once the head is complete;
    // anything left would show up in the collected texts.
    EXPECT_TRUE(reader.headerName.empty());
    EXPECT_TRUE(reader.headerValue.empty());
    parser.Reset();
    // Reset on the parser also empties the reader, so an owner has to use or copy the texts before
    // calling it.
    EXPECT_TRUE(reader.method.empty() && reader.uri.empty() && reader.version.empty() && reader.headers.empty());
}

TEST(Rest_response_parser, collects_status_and_reason)
{
    HttpResponseReader reader;
    ResponseParser parser(reader);
    const std::string head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(feed(parser, head), at_end(200, head));
    EXPECT_EQ(reader.version, "HTTP/1.1");
    EXPECT_EQ(reader.status, "404");
    // The space inside the reason is part of the text, and only the line end finishes it.
    EXPECT_EQ(reader.reason, "Not Found");
    ASSERT_EQ(reader.headers.size(), 1u);
    EXPECT_EQ(reader.headers[0].GetName(), "Content-Length");
    parser.Reset();
    EXPECT_TRUE(reader.status.empty() && reader.reason.empty() && reader.headers.empty());
}

// A refusal is final: an owner that keeps feeding never sees the rest of a
// refused head turn into 200, and after a complete head every byte is 400.
TEST(Rest_request_parser, refusal_and_completion_are_final_until_reset)
{
    HttpRequestReader reader;
    RequestParser parser(reader);
    const std::string refused = "GET  /a HTTP/1.1\r\n\r\n";
    std::vector<std::uint16_t> codes;
    for (char c : refused) {
        codes.push_back(parser.Accept(c));
    }
    // The second space at index 4 is the first refusal. The text has 20 bytes, so 16 answers of
    // 400 must follow from there.
    EXPECT_EQ(std::vector<std::uint16_t>(codes.begin() + 4, codes.end()),
              std::vector<std::uint16_t>(codes.size() - 4, 400));
    parser.Reset();
    const std::string uri = "GET /" + repeat('u', 2048) + " HTTP/1.1\r\n\r\n";
    for (char c : uri) {
        // Each answer overwrites the last element, which ends up holding the answer to the final
        // LF. It must still be the 414 given much earlier, not a general 400.
        codes.back() = parser.Accept(c);
    }
    EXPECT_EQ(codes.back(), 414);
    parser.Reset();
    const std::string good = "GET /a HTTP/1.1\r\n\r\n";
    EXPECT_EQ(feed(parser, good), at_end(200, good));
    EXPECT_EQ(parser.Accept('G'), 400);
    EXPECT_EQ(parser.Accept('\n'), 400);
}

// The block form: the head cut into two blocks at every point (or, for long
// heads, at the ends and around the answering byte) answers and collects as
// the same bytes one at a time.
template <typename Parser>
Outcome feed_blocks(Parser& parser, const std::string& text, std::size_t split)
{
    std::size_t from = 0;
    // A split of 0 or of text.size() makes one of the two blocks empty, which tests an empty block
    // before or after the text.
    for (const std::size_t to : {split, text.size()}) {
        std::size_t used = 0;
        const std::uint16_t code = parser.Accept(text.data() + from, to - from, used);
        if (code != 0) {
            // used counts the answering byte as well. With a split at 5 and the answer on byte 7,
            // from is 5 and used is 3, giving 5 + 3 - 1 = 7.
            return {code, from + used - 1};
        }
        // An answer of 0 means the block was taken completely; otherwise the owner would lose
        // bytes by moving on to the next block.
        EXPECT_EQ(used, to - from);
        from = to;
    }
    return {};
}

// Adds the field still being gathered, so heads that were refused or cut off inside a header line
// are compared down to their partial texts.
std::string collected_headers(const HttpReader& reader)
{
    std::string text;
    for (const HttpHeader& h : reader.headers) {
        text += h.GetName() + ":" + h.GetValue() + "|";
    }
    return text + reader.headerName + "|" + reader.headerValue;
}

std::string collected(const HttpRequestReader& reader)
{
    return reader.method + "|" + reader.uri + "|" + reader.version + "|" + collected_headers(reader);
}

std::string collected(const HttpResponseReader& reader)
{
    return reader.version + "|" + reader.status + "|" + reader.reason + "|" + collected_headers(reader);
}

// Returns void because ASSERT_EQ leaves the function with a plain return when it fails.
template <typename Parser, typename Reader>
void expect_blocks_answer_as_bytes_do(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        Reader byte_reader;
        Parser by_byte(byte_reader);
        ASSERT_EQ(feed(by_byte, c.text), c.expected) << c.name;
        std::vector<std::size_t> splits;
        if (c.text.size() <= 300) {
            // Includes both ends: a text of 19 bytes is tried with 20 splits. The cost grows with
            // the square of the length, hence the bound of 300.
            for (std::size_t s = 0; s <= c.text.size(); ++s) {
                splits.push_back(s);
            }
        } else {
            splits = {0, 1, c.text.size() / 2, c.text.size() - 1, c.text.size()};
            if (c.expected.at != std::string::npos) {
                // One split makes the answering byte the first of the second block, the other
                // makes it the last of the first block. For an answer on the final byte these
                // repeat splits already in the list, which does no harm.
                splits.insert(splits.end(), {c.expected.at, c.expected.at + 1});
            }
        }
        Reader reader;
        Parser parser(reader);
        for (const std::size_t split : splits) {
            // The parser is shared by all splits of a case, so without Reset the final answer of
            // one split would meet the next.
            parser.Reset();
            EXPECT_EQ(feed_blocks(parser, c.text, split), c.expected) << c.name << " split at " << split;
            EXPECT_EQ(collected(reader), collected(byte_reader)) << c.name << " split at " << split;
        }
    }
}

TEST(Rest_request_parser, blocks_answer_as_bytes_do)
{
    expect_blocks_answer_as_bytes_do<RequestParser, HttpRequestReader>(request_cases());
}

// What a reader holds, read through the accessors that see either way of
// taking a head.
std::string collected_either_way(const HttpRequestReader& reader)
{
    // The accessors are needed since a head taken in place leaves the strings method, uri and
    // headers empty, while a byte-wise head fills them.
    std::string text = std::string(reader.Method()) + "|" + std::string(reader.Target()) + "|" +
                       std::string(reader.Version()) + "|";
    reader.ForEachField([&text](std::string_view name, std::string_view value) {
        text += std::string(name) + ":" + std::string(value) + "|";
    });
    return text + reader.headerName + "|" + reader.headerValue;
}

// A parser that takes whole heads in place answers every head and every
// split as the bytes one at a time do, and its reader holds the same texts;
// heads cut by the split are taken as before. The views are into the block.
TEST(Rest_request_parser, heads_taken_in_place_answer_as_bytes_do)
{
    std::size_t in_place = 0;
    for (const Case& c : request_cases()) {
        HttpRequestReader byte_reader;
        RequestParser by_byte(byte_reader);
        ASSERT_EQ(feed(by_byte, c.text), c.expected) << c.name;
        HttpRequestReader reader;
        RequestParser parser(reader);
        // Set once before the loop, as Reset leaves this setting alone.
        parser.TakeInPlace(true);
        // The splits at 0 and at the end hand over the text in one block, where a whole head can
        // be taken in place. The middle split cuts the text and so leads to the copying path.
        for (const std::size_t split : {std::size_t{0}, c.text.size() / 2, c.text.size()}) {
            parser.Reset();
            EXPECT_EQ(feed_blocks(parser, c.text, split), c.expected) << c.name << " split at " << split;
            EXPECT_EQ(collected_either_way(reader), collected_either_way(byte_reader))
                << c.name << " split at " << split;
            if (reader.viewed) {
                ++in_place;
                // The two pointer checks show that the target lies inside the text that was fed
                // and is not a copy; the text must therefore live as long as the views are read.
                EXPECT_GE(reader.Target().data(), c.text.data()) << c.name;
                EXPECT_LE(reader.Target().data() + reader.Target().size(), c.text.data() + c.text.size()) << c.name;
                EXPECT_TRUE(reader.method.empty() && reader.uri.empty() && reader.headers.empty()) << c.name;
            }
        }
    }
    // Whole heads in one block were taken in place, not left to the bytes.
    EXPECT_GT(in_place, 10u);
}

TEST(Rest_response_parser, blocks_answer_as_bytes_do)
{
    expect_blocks_answer_as_bytes_do<ResponseParser, HttpResponseReader>(response_cases());
}

// After a final answer a block takes one byte and answers as that byte would;
// an empty block takes nothing.
TEST(Rest_request_parser, blocks_after_a_final_answer)
{
    HttpRequestReader reader;
    RequestParser parser(reader);
    const std::string good = "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
    std::size_t used = 0;
    ASSERT_EQ(parser.Accept(good.data(), good.size(), used), 200);
    // Each of the two heads is 19 of the 38 bytes. The first block call must stop at its own
    // head's end and leave the second untouched.
    EXPECT_EQ(used, good.size() / 2);
    // used is read for the pointer and the size before the call starts, so passing it as the
    // output as well is fine.
    EXPECT_EQ(parser.Accept(good.data() + used, good.size() - used, used), 400);
    EXPECT_EQ(used, 1u);
    // Even with a final answer pending, no byte means no answer, so the result is 0 and not 400.
    EXPECT_EQ(parser.Accept(good.data(), 0, used), 0);
    EXPECT_EQ(used, 0u);
    parser.Reset();
    ASSERT_EQ(parser.Accept(good.data() + good.size() / 2, good.size() / 2, used), 200);
    EXPECT_EQ(reader.uri, "/b");
}

// Two pipelined heads: the owner resets after the first 200 and the second
// head parses from its first byte.
TEST(Rest_request_parser, pipelined_heads_after_reset)
{
    HttpRequestReader reader;
    RequestParser parser(reader);
    const std::string first = "GET /1 HTTP/1.1\r\nA: 1\r\n\r\n";
    const std::string second = "DELETE /2 HTTP/1.1\r\nB: 2\r\n\r\n";
    const std::string stream = first + second;
    std::vector<std::string> targets;
    for (char c : stream) {
        const std::uint16_t code = parser.Accept(c);
        ASSERT_TRUE(code == 0 || code == 200) << code;
        if (code == 200) {
            // The texts are read before Reset, which empties the reader.
            targets.push_back(reader.method + " " + reader.uri + " " + reader.headers.at(0).GetName());
            parser.Reset();
        }
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"GET /1 A", "DELETE /2 B"}));
}

} // namespace
} // namespace ara::rest::net
