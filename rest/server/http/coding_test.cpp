/*
 * Checks the pure helpers behind a reply's coding, media type and entity tag, and the body
 * compression in both directions. The compression tests do not pair Compress with Inflate:
 * zlib_encode feeds Inflate, and zlib's own inflate reads what Compress made, so an error shared
 * by the two functions cannot cancel itself out. Both stream formats run through the same loops,
 * told apart by their window bits alone.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "accept_encoding.h"
#include "etag.h"
#include "media_type.h"
#include "payload_coding.h"
#include "request_body_error.h"

namespace ara::rest::impl {
namespace {

using config::CompressionMode;

// Rows with an unreadable weight or a foreign parameter expect kNone because the item is dropped,
// not taken at full weight. The field text is streamed into each failure to show which row broke.
TEST(AcceptEncoding, chooses_the_coding_the_client_weighs_most_and_never_fails)
{
    const struct {
        const char* field;
        CompressionMode expected;
    } cases[] = {
        {"gzip", CompressionMode::kGzip},
        {"x-gzip", CompressionMode::kGzip},
        {"GZIP", CompressionMode::kGzip},
        {"*", CompressionMode::kGzip},
        {"deflate", CompressionMode::kDeflate},
        {"deflate, gzip", CompressionMode::kGzip},
        {"deflate,gzip;q=0.5", CompressionMode::kDeflate},
        {"gzip;q=0.5, deflate;q=0.9", CompressionMode::kDeflate},
        {"gzip ; q=1.0 , deflate", CompressionMode::kGzip},
        {"identity", CompressionMode::kNone},
        {"br", CompressionMode::kNone},
        {"br, zstd", CompressionMode::kNone},
        {"gzip;q=0", CompressionMode::kNone},
        {"gzip;q=0.000, deflate;q=0", CompressionMode::kNone},
        {"*;q=0, identity", CompressionMode::kNone},
        {"*;q=0.1, gzip;q=0", CompressionMode::kDeflate},
        {"gzip;q=2", CompressionMode::kNone},
        {"gzip;q=abc", CompressionMode::kNone},
        {"gzip;level=9", CompressionMode::kNone},
        {",,, ,", CompressionMode::kNone},
        {"", CompressionMode::kNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseContentCoding(c.field), c.expected) << c.field;
    }
}

TEST(MediaType, drops_parameters_and_case)
{
    EXPECT_EQ(BareMediaType("application/json; charset=utf-8"), "application/json");
    EXPECT_EQ(BareMediaType(" Application/JSON "), "application/json");
    EXPECT_EQ(BareMediaType("text/plain;q=0.5"), "text/plain");
    EXPECT_EQ(BareMediaType(";"), "");
}

TEST(Etag, is_a_quoted_lower_case_hash_that_follows_the_body)
{
    const std::string tag = MakeEtag("hello");
    // Two quotes and at least one digit; the fatal form stops the test before front() and back()
    // could touch an empty string.
    ASSERT_GE(tag.size(), 3u);
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');
    // The search starts behind the opening quote, so the first character that is no hex digit has
    // to be the closing one.
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), tag.size() - 1) << tag;
    EXPECT_EQ(tag, MakeEtag("hello"));
    EXPECT_NE(tag, MakeEtag("hellp"));
    // Caches keep tags over a restart and an upgrade: the text of a hash
    // stays the same, leading zeros left out (odd and even digit counts).
    for (const auto& [body, expected] : std::vector<std::pair<std::string, std::string>>{
             {"hello", "\"26553298fdbe39c8\""},
             {"", "\"553e93901e462a6e\""},
             {"b165", "\"4a5a873a35c1e9\""},
             {"b100", "\"94ac629ba1d51b2\""}}) {
        // "b165" hashes to 14 digits and "b100" to 15, so both the pairwise loop in MakeEtag and
        // its single leading digit are exercised.
        EXPECT_EQ(MakeEtag(body), expected) << body;
    }
    // Every tail length of the hash's 8-byte blocks reaches its own value.
    std::string previous;
    // Lengths 0 to 16 cover each tail of 0 to 7 bytes after no block and after one, then two full
    // blocks. Each tag is compared with that of the length before it; the empty start value equals
    // no tag, since a tag has quotes.
    for (std::string body; body.size() < 17; body.push_back('x')) {
        EXPECT_NE(MakeEtag(body), previous) << body.size();
        previous = MakeEtag(body);
    }
}

// A gzip or zlib stream made by zlib itself, independent of Compress.
std::string zlib_encode(const std::string& text, int window_bits)
{
    // Zeroed fields make zlib use its default allocator.
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound needs the initialised stream, and its size lets a single Z_FINISH call
    // complete.
    std::string out(deflateBound(&stream, text.size()), '\0');
    // next_in may be declared without const; deflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer from the upper bound to the bytes written; total_out is read before
    // deflateEnd releases the stream.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(Inflate, decodes_a_body_that_grows_a_thousandfold_up_to_the_limit_and_not_beyond)
{
    const std::string exact(kMaxRequestBodySize, 'a');
    for (const int bits : {kGzipWindowBits, kDeflateWindowBits}) {
        std::string out;
        EXPECT_EQ(Inflate(zlib_encode(exact, bits), bits, kMaxRequestBodySize, out), InflateResult::kComplete);
        EXPECT_EQ(out, exact);
        const std::string bomb = zlib_encode(std::string(64 * kMaxRequestBodySize, 'a'), bits);
        // Shows that the compressed size gives no hint: under 100000 bytes here expand to 64 times
        // the limit.
        ASSERT_LT(bomb.size(), 100000u);
        // The marker text proves that a refused body leaves the caller's output as it was.
        out = "untouched";
        EXPECT_EQ(Inflate(bomb, bits, kMaxRequestBodySize, out), InflateResult::kTooLarge);
        EXPECT_EQ(out, "untouched");
        // One byte over the limit is refused, while the exact size passed above.
        EXPECT_EQ(Inflate(zlib_encode(exact + "b", bits), bits, kMaxRequestBodySize, out), InflateResult::kTooLarge);
    }
}

TEST(Inflate, refuses_empty_truncated_damaged_and_wrong_format_streams)
{
    const std::string text(5000, 'z');
    const std::string gzip = zlib_encode(text, kGzipWindowBits);
    std::string damaged = gzip;
    // XOR with a nonzero value is certain to change the byte. The cut of 5 bytes in the table
    // falls within gzip's 8-byte trailer, so that row has all its compressed data and lacks only
    // part of the checksum and length.
    damaged[damaged.size() / 2] ^= 0x55;
    const struct {
        std::string input;
        int bits;
    } cases[] = {
        {"", kGzipWindowBits},
        {gzip.substr(0, gzip.size() - 5), kGzipWindowBits},
        {damaged, kGzipWindowBits},
        {gzip, kDeflateWindowBits},
        {"plain text", kDeflateWindowBits},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Inflate(c.input, c.bits, kMaxRequestBodySize, out), InflateResult::kCorrupt) << c.input.size();
    }
}

TEST(Compress, gives_streams_zlib_reads_back_for_small_and_large_bodies)
{
    std::string varied;
    // The product stays below 2^32 for all 300000 steps, so the unsigned arithmetic does not wrap.
    for (unsigned i = 0; i < 300000; ++i) {
        varied.push_back(static_cast<char>((i * 7919) % 251));
    }
    for (const std::string& body : {std::string("x"), std::string(1400, 'q'), varied}) {
        for (const int bits : {kGzipWindowBits, kDeflateWindowBits}) {
            const std::string packed = Compress(body, bits);
            z_stream stream{};
            ASSERT_EQ(inflateInit2(&stream, bits), Z_OK);
            // Sized to the original body, so a stream that decodes to more cannot reach
            // Z_STREAM_END in the one Z_FINISH call below.
            std::string out(body.size(), '\0');
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
            stream.avail_in = static_cast<uInt>(packed.size());
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << body.size() << " " << bits;
            inflateEnd(&stream);
            EXPECT_EQ(out, body);
        }
    }
}

} // namespace
} // namespace ara::rest::impl
