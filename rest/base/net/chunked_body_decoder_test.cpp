/*
 * Checks ChunkedBodyDecoder by sending the same bodies through it in different ways and comparing
 * the output, the end state and the bytes taken. The helpers feed a body whole, byte by byte, in
 * two parts or from a source without a buffer, and each returns a Result. The first test runs the
 * table from cases() through all four, so every way must agree with one expectation. The other
 * tests cover what a table of single bodies cannot: bytes left for the next message, Reset, the
 * size limit and a bad output stream.
 */
#include "ara/rest/net/chunked_body_decoder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace ara::rest::net {
namespace {

// kMore means the decoder reports neither an end nor a failure, so the input stopped inside the
// body.
enum class End { kDone, kFailed, kMore };

// `taken` is compared too, so a decoder that reads past the end of the body or past the failing
// byte is caught even when its output is right.
struct Result {
    std::string data;
    End end;
    std::size_t taken;
    bool operator==(const Result& o) const { return data == o.data && end == o.end && taken == o.taken; }
};

// Lets a failed EXPECT_EQ print the fields in readable form.
std::ostream& operator<<(std::ostream& os, const Result& r)
{
    return os << "{\"" << r.data << "\" " << static_cast<int>(r.end) << " took " << r.taken << "}";
}

End end_of(const ChunkedBodyDecoder& decoder)
{
    return decoder.FinalChunkDecoded() ? End::kDone : decoder.Failed() ? End::kFailed : End::kMore;
}

// The decoder is not reset here: a second call with the same one goes on from the state the first
// left, which the Reset test relies on.
Result whole(ChunkedBodyDecoder& decoder, const std::string& body)
{
    std::istringstream in(body);
    std::ostringstream out;
    const std::size_t taken = decoder.Decode(in, out);
    return {out.str(), end_of(decoder), taken};
}

// One Decode per byte, on a stream that holds that byte only, as the
// connection's input stream does when bytes trickle in.
Result byte_by_byte(ChunkedBodyDecoder& decoder, const std::string& body)
{
    std::ostringstream out;
    std::size_t taken = 0;
    for (char c : body) {
        if (decoder.FinalChunkDecoded() || decoder.Failed()) {
            break;
        }
        // A new stream for each byte, so the end-of-file state of the last one does not block the
        // next.
        std::istringstream in(std::string(1, c));
        taken += decoder.Decode(in, out);
    }
    return {out.str(), end_of(decoder), taken};
}

// Two Decodes, the input split after `split` bytes (as a read that ends
// inside a chunk's data leaves it); the second gets the rest of the first.
Result split_at(ChunkedBodyDecoder& decoder, const std::string& body, std::size_t split)
{
    std::istringstream first(body.substr(0, split));
    std::ostringstream out;
    std::size_t taken = decoder.Decode(first, out);
    if (!decoder.FinalChunkDecoded() && !decoder.Failed()) {
        // A decoder that wants more has drained the first stream, so `taken` equals `split` here
        // and no byte is lost or given twice.
        std::istringstream second(body.substr(taken));
        taken += decoder.Decode(second, out);
    }
    return {out.str(), end_of(decoder), taken};
}

// A source without a get area: it hands out one byte per read and never
// says how many it holds, as a stream straight over a device may.
class Unbuffered : public std::streambuf {
public:
    explicit Unbuffered(std::string bytes) : m_bytes(std::move(bytes)) {}

protected:
    // Hands out the byte without setting up a get area, so in_avail finds nothing and TakeData
    // leaves the data to the byte path.
    int_type underflow() override { return m_at < m_bytes.size() ? traits_type::to_int_type(m_bytes[m_at]) : traits_type::eof(); }
    // Needed because the base version would advance a get pointer that this buffer does not have.
    int_type uflow() override
    {
        const int_type c = underflow();
        if (c != traits_type::eof()) {
            ++m_at;
        }
        return c;
    }

private:
    std::string m_bytes;
    std::size_t m_at = 0;
};

// The string streams of the other helpers have their bytes buffered, so chunk data goes through
// TakeData there. This route is the one that takes it through ParseWaitingForBody.
Result unbuffered(ChunkedBodyDecoder& decoder, const std::string& body)
{
    Unbuffered source(body);
    std::istream in(&source);
    std::ostringstream out;
    const std::size_t taken = decoder.Decode(in, out);
    return {out.str(), end_of(decoder), taken};
}

struct Case {
    const char* name;
    std::string body;
    Result expected;
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Sizes in the bodies are hex: "2000" is 8192, the limit a new decoder starts with, and "10"
// announces 16 bytes, so 9 of them leave the decoder wanting more after 4 + 9 = 13.
std::vector<Case> cases()
{
    const std::string wiki = "4\r\nWiki\r\n0\r\n\r\n";
    const std::string ext2000 = "1;" + repeat('e', 1999) + "\r\nx\r\n0\r\n\r\n";
    const std::string trailer = "1\r\nx\r\n0\r\nA: 1\r\nB: 2\r\n\r\n";
    // The last number of each result counts framing and a failing byte. Two chunks take 9 + 10 + 5
    // = 24; "2001" fails at its fourth digit and takes 4. The trailer limit adds up the lines
    // without their CR and LF: 1000 + 1001 is one over 2000, so the failure comes at the last 't'.
    return {
        {"one chunk", wiki, {"Wiki", End::kDone, wiki.size()}},
        {"two chunks", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", {"Wikipedia", End::kDone, 24}},
        {"size of the maximum", "2000\r\n", {"", End::kMore, 6}},
        {"size over the maximum", "2001\r\n", {"", End::kFailed, 4}},
        {"size 00", "00\r\n\r\n", {"", End::kDone, 6}},
        {"size 000", "000\r\n\r\n", {"", End::kDone, 7}},
        {"zero then a digit is no last chunk", "01\r\nx\r\n0\r\n\r\n", {"x", End::kDone, 12}},
        {"upper and lower case digits",
         "1F\r\n" + repeat('a', 31) + "\r\n1f\r\n" + repeat('b', 31) + "\r\n0\r\n\r\n",
         {repeat('a', 31) + repeat('b', 31), End::kDone, 4 + 31 + 2 + 4 + 31 + 2 + 5}},
        {"extension skipped", "0;name=value\r\n\r\n", {"", End::kDone, 16}},
        {"extension of 2000", ext2000, {"x", End::kDone, ext2000.size()}},
        {"extension of 2001", "1;" + repeat('e', 2001) + "\r\n", {"", End::kFailed, 2 + 2001}},
        {"no size", "\r\n", {"", End::kFailed, 1}},
        {"not a digit", "g\r\n", {"", End::kFailed, 1}},
        {"semicolon before a digit", ";x\r\n", {"", End::kFailed, 1}},
        {"LF without CR after data", "1\r\nx\n0\r\n\r\n", {"x", End::kFailed, 5}},
        {"size line without LF", "1\rx", {"", End::kFailed, 3}},
        {"data longer than announced", "1\r\nxy\r\n", {"x", End::kFailed, 5}},
        {"trailer fields up to the empty line", trailer, {"x", End::kDone, trailer.size()}},
        {"trailer of 2000", "0\r\n" + repeat('t', 1998) + "\r\n\r\n", {"", End::kDone, 3 + 1998 + 4}},
        {"trailer over 2000 in its lines",
         "0\r\n" + repeat('t', 1000) + "\r\n" + repeat('t', 1001) + "\r\n\r\n",
         {"", End::kFailed, 3 + 1000 + 2 + 1001}},
        {"trailer line without LF", "0\r\nA: 1\rX", {"", End::kFailed, 9}},
        {"chunk of the maximum", "2000\r\n" + repeat('m', 8192) + "\r\n0\r\n\r\n",
         {repeat('m', 8192), End::kDone, 6 + 8192 + 7}},
        {"data cut short", "10\r\n" + repeat('c', 9), {repeat('c', 9), End::kMore, 13}},
    };
}

// Each run gets its own decoder, since a finished or failed one would take nothing from the next
// body.
TEST(Rest_chunked_body_decoder, table_fed_whole_byte_by_byte_and_unbuffered)
{
    for (const Case& c : cases()) {
        ChunkedBodyDecoder first;
        EXPECT_EQ(whole(first, c.body), c.expected) << c.name;
        ChunkedBodyDecoder second;
        EXPECT_EQ(byte_by_byte(second, c.body), c.expected) << c.name << " (byte by byte)";
        ChunkedBodyDecoder third;
        EXPECT_EQ(unbuffered(third, c.body), c.expected) << c.name << " (unbuffered)";
        // Every split of the short bodies; a spread of them in the long.
        const std::size_t step = c.body.size() / 512 + 1;
        // The bounds let either part be empty. A body of 14 bytes has step 1 and is split
        // everywhere; the one of 8205 bytes has step 8205 / 512 + 1 = 17.
        for (std::size_t split = 0; split <= c.body.size(); split += step) {
            ChunkedBodyDecoder parted;
            EXPECT_EQ(split_at(parted, c.body, split), c.expected) << c.name << " split after " << split;
        }
    }
}

// The bytes after the body stay in the stream for the head parser: after a
// trailer the next pipelined head starts exactly where Decode stopped.
TEST(Rest_chunked_body_decoder, trailer_then_pipelined_head_stays_unread)
{
    const std::string body = "3\r\nabc\r\n0\r\nExpires: never\r\nX: y\r\n\r\n";
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    std::istringstream in(body + next);
    std::ostringstream out;
    ChunkedBodyDecoder decoder;
    EXPECT_EQ(decoder.Decode(in, out), body.size());
    EXPECT_TRUE(decoder.FinalChunkDecoded());
    EXPECT_EQ(out.str(), "abc");
    // Reads the stream's buffer directly, so no whitespace of the head is skipped.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, next);
}

TEST(Rest_chunked_body_decoder, reset_keeps_the_maximum_and_starts_a_new_body)
{
    ChunkedBodyDecoder decoder;
    decoder.SetMaxChunkSize(4);
    EXPECT_EQ(whole(decoder, "5\r\n"), (Result{"", End::kFailed, 1}));
    // Nothing is taken, not even the valid "1": Decode does not enter its loop in the failed
    // state.
    EXPECT_EQ(whole(decoder, "1\r\n"), (Result{"", End::kFailed, 0})) << "failed until Reset";
    decoder.Reset();
    EXPECT_EQ(whole(decoder, "4\r\nabcd\r\n0\r\n\r\n"), (Result{"abcd", End::kDone, 14}));
    decoder.Reset();
    // The first digit gives 1, within the limit of 4; the second would give 16 and fails, so 2
    // bytes are taken.
    EXPECT_EQ(whole(decoder, "10\r\n"), (Result{"", End::kFailed, 2}));
    // A maximum near the top of the range never lets the size wrap around.
    decoder.Reset();
    decoder.SetMaxChunkSize(~std::size_t{0});
    // With a 64-bit size_t, sixteen F digits give exactly the maximum and pass. One more digit,
    // even a 0, would need a 65th bit and is refused.
    EXPECT_EQ(whole(decoder, "FFFFFFFFFFFFFFFF"), (Result{"", End::kMore, 16}));
    EXPECT_EQ(whole(decoder, "0"), (Result{"", End::kFailed, 1}));
}

// The output is bad before the first byte, so Decode fails at the size digit and does not get as
// far as the data.
TEST(Rest_chunked_body_decoder, failed_output_stream_fails_the_body)
{
    ChunkedBodyDecoder decoder;
    std::istringstream in("4\r\nWiki\r\n0\r\n\r\n");
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    decoder.Decode(in, out);
    EXPECT_TRUE(decoder.Failed());
}

} // namespace
} // namespace ara::rest::net
