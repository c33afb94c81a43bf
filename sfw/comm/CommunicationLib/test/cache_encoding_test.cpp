/*
 * Tests entity tags, conditional requests and the gzip and deflate codings, first by calling the
 * handlers directly and then through a running server. Independent programs give the reference
 * results where possible: python's zlib computes the tag, curl acts as the client and gzip checks
 * the compressed answer. Cases whose program is not there are skipped. The direct tests build
 * requests with requestWith and compressed bodies with compressed; the service tests share a
 * fixture that starts a server on loopback and keeps its base URL.
 */
#include <sstream>

#include <gtest/gtest.h>

#include <Poco/DeflatingStream.h>
#include <Poco/InflatingStream.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include "Http/HTTPCacheHandler.h"
#include "Http/HTTPEncoderDecoder.h"
#include "Http/HTTPServerFactory.h"
#include "comm_fixture.h"
#include "curl.h"
#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "test_service.h"

using Wexa::Net::HTTPCacheHandler;
using Wexa::Net::HTTPEncoderDecoder;

namespace sfw_comm_test {
namespace {

// zlib.adler32 of the bytes, computed by /usr/bin/python3; nullopt without python.
std::optional<std::string> pythonAdler32(const std::string& bytes)
{
    // The script prints without a newline, so its output can be compared directly with
    // std::to_string of the tag.
    nx::testing::Child_process python(
        {"/usr/bin/python3", "-c", "import sys, zlib; print(zlib.adler32(sys.stdin.buffer.read()), end='')"});
    if (!python.started()) {
        return std::nullopt;
    }
    python.write(bytes);
    // The script reads to the end of its input; without this close it would not finish and the
    // wait below would be in vain.
    python.close_stdin();
    if (!python.wait_for_exit() || !python.exited_with(0)) {
        return std::nullopt;
    }
    return python.output();
}

// An empty header name gives a request without the extra header, as the cases without a condition
// or coding need.
Poco::Net::HTTPRequest requestWith(const std::string& method, const std::string& header, const std::string& value)
{
    Poco::Net::HTTPRequest request(method, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    if (!header.empty()) {
        request.set(header, value);
    }
    return request;
}

std::string compressed(const std::string& text, Poco::DeflatingStreamBuf::StreamType type)
{
    std::ostringstream out;
    Poco::DeflatingOutputStream deflater(out, type);
    deflater << text;
    // Closing writes the last compressed data and the trailer, so it has to come before the string
    // is taken; otherwise the result would be a truncated stream.
    deflater.close();
    return out.str();
}

using CacheTest = CommTest;

TEST_F(CacheTest, the_etag_is_the_adler32_that_zlib_computes)
{
    // The long body has 70004 bytes, enough for the sums of Adler-32 to pass its modulus 65521
    // many times. The binary one starts with a zero byte, so its length of 10 is given explicitly;
    // without it the string would be empty.
    const std::vector<std::string> bodies = {"abc", fixedBody, std::string(70000, 'x') + "tail",
                                             std::string("\0\xff\x80 binary", 10)};
    for (const std::string& body : bodies) {
        const auto expected = pythonAdler32(body);
        if (!expected) {
            NX_SKIP_MISSING("/usr/bin/python3 is not usable");
        }
        EXPECT_EQ(std::to_string(HTTPCacheHandler::calculateETag(body)), *expected) << body.size();
        // The pointer and length form must agree with the string form, also for the body with a
        // zero byte in it.
        EXPECT_EQ(std::to_string(HTTPCacheHandler::calculateETag(body.data(), static_cast<unsigned>(body.size()))),
                  *expected);
    }
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
    object->set("a", 1);
    // An object is tagged by its compact JSON text, so it must match the tag of that same text
    // given as a string.
    EXPECT_EQ(HTTPCacheHandler::calculateETag(object), HTTPCacheHandler::calculateETag(std::string("{\"a\":1}")));
    // Nothing to tag gives 0, whereas Adler-32 of no bytes would be 1. The empty string has a
    // warning of its own; the null pointer and the null object share the other, which is why that
    // one is counted twice.
    EXPECT_EQ(HTTPCacheHandler::calculateETag(std::string()), 0u);
    EXPECT_EQ(HTTPCacheHandler::calculateETag(nullptr, 3), 0u);
    EXPECT_EQ(HTTPCacheHandler::calculateETag(Poco::JSON::Object::Ptr()), 0u);
    EXPECT_EQ(log.count("Warning: Empty string used for ETag calculation, ignore..."), 1u);
    EXPECT_EQ(log.count("Warning: Nullpointer used for ETag calculation, ignore..."), 2u);
}

TEST_F(CacheTest, if_none_match_forms)
{
    const Poco::UInt32 tag = 1234567;
    struct Case {
        std::string value;
        HTTPCacheHandler::CacheRequestResult result;
    };
    // The field is compared as a number: leading blanks and grouping commas still match, while a
    // quoted tag, a sign or a second entry does not. 99999999999 does not fit into 32 bits (at
    // most 4294967295) and counts as changed, so the full answer is sent.
    const std::vector<Case> cases = {
        {"1234567", HTTPCacheHandler::CONTENT_UNCHANGED},   {"1,234,567", HTTPCacheHandler::CONTENT_UNCHANGED},
        {"  1234567", HTTPCacheHandler::CONTENT_UNCHANGED}, {"\"1234567\"", HTTPCacheHandler::CONTENT_CHANGED},
        {"1234567, 7", HTTPCacheHandler::CONTENT_CHANGED},  {"1234568", HTTPCacheHandler::CONTENT_CHANGED},
        {"99999999999", HTTPCacheHandler::CONTENT_CHANGED}, {"", HTTPCacheHandler::CONTENT_CHANGED},
        {"+1234567", HTTPCacheHandler::CONTENT_CHANGED},    {"-1234567", HTTPCacheHandler::CONTENT_CHANGED},
    };
    for (const Case& c : cases) {
        Poco::Net::HTTPResponse response;
        const auto result = HTTPCacheHandler::handleRequest(requestWith("GET", "If-None-Match", c.value), response, tag);
        EXPECT_EQ(result, c.result) << c.value;
        // The tag is set on the response in both outcomes, so a client with an old copy learns the
        // new one. The status moves to 304 on a match and otherwise stays at the 200 of a fresh
        // response.
        EXPECT_EQ(response.get("ETag"), "1234567") << c.value;
        EXPECT_EQ(response.getStatus(), c.result == HTTPCacheHandler::CONTENT_UNCHANGED ? 304 : 200) << c.value;
    }
    EXPECT_EQ(log.count("Debug: Parsing of HTTP header field \"If-None-Match\" failed. Content: \"1234567\""), 1u);

    Poco::Net::HTTPResponse empty;
    // An empty body has the tag 0, so a client that sends "0" matches it; the handler answers but
    // warns about such a tag.
    EXPECT_EQ(HTTPCacheHandler::handleRequest(requestWith("GET", "If-None-Match", "0"), empty, std::string()),
              HTTPCacheHandler::CONTENT_UNCHANGED);
    EXPECT_EQ(log.count("Warning: ETag with value 0 added to HTTP header!"), 1u);

    // The body forms compute the same tag as the number form.
    const std::string body = "{\"a\":1}";
    const std::string bodyTag = std::to_string(HTTPCacheHandler::calculateETag(body));
    Poco::Net::HTTPResponse bytes;
    EXPECT_EQ(HTTPCacheHandler::handleRequest(requestWith("GET", "If-None-Match", bodyTag), bytes, body.data(),
                                              static_cast<unsigned>(body.size())),
              HTTPCacheHandler::CONTENT_UNCHANGED);
    EXPECT_EQ(bytes.get("ETag"), bodyTag);
    Poco::Net::HTTPResponse other;
    // This body has the same 7 bytes of length and differs in one digit, which is enough for
    // another tag.
    EXPECT_EQ(HTTPCacheHandler::handleRequest(requestWith("GET", "If-None-Match", bodyTag), other, "{\"a\":2}", 7u),
              HTTPCacheHandler::CONTENT_CHANGED);
    EXPECT_EQ(other.getStatus(), 200);
}

TEST_F(CacheTest, the_precondition_fails_only_for_other_methods_with_if_none_match)
{
    EXPECT_EQ(HTTPCacheHandler::checkRequestHeader(requestWith("GET", "If-None-Match", "1")),
              HTTPCacheHandler::PRECONDITION_VALID);
    EXPECT_EQ(HTTPCacheHandler::checkRequestHeader(requestWith("HEAD", "If-None-Match", "1")),
              HTTPCacheHandler::PRECONDITION_VALID);
    EXPECT_EQ(HTTPCacheHandler::checkRequestHeader(requestWith("POST", "If-None-Match", "1")),
              HTTPCacheHandler::PRECONDITION_FAILED);
    // Without the header a POST passes, so it is the pairing of method and header that fails, not
    // the method.
    EXPECT_EQ(HTTPCacheHandler::checkRequestHeader(requestWith("POST", "", "")), HTTPCacheHandler::PRECONDITION_VALID);
}

TEST_F(CacheTest, the_response_coding_follows_accept_encoding_with_its_qualities)
{
    struct Case {
        std::string accept;
        std::string coding; // empty: none
    };
    // The higher quality wins, and deflate wins a tie: q=0.5 for both gives deflate, but gzip at 1
    // beats deflate at 0.5. A quality of 0 rules a coding out, and an unreadable one does the
    // same. Names match whole and in any letter case, so "x-deflate-like" selects nothing. The
    // wildcard counts for deflate.
    const std::vector<Case> cases = {
        {"gzip, deflate", "deflate"},
        {"gzip", "gzip"},
        {"GZIP", "gzip"},
        {"deflate;q=0, gzip", "gzip"},
        {"deflate;q=0", ""},
        {"gzip;q=0", ""},
        {"gzip;q=0.000, identity", ""},
        {"gzip;q=1, deflate;q=0.5", "gzip"},
        {"deflate;q=0.5, gzip;q=0.5", "deflate"},
        {"*;q=0.3", "deflate"},
        {"*;q=0", ""},
        {"x-deflate-like", ""},
        {"gzip;q=bogus", ""},
        {"br", ""},
    };
    for (const Case& c : cases) {
        Poco::Net::HTTPResponse response;
        HTTPEncoderDecoder coder(requestWith("GET", "Accept-Encoding", c.accept), response);
        // The header is there as soon as the coder is constructed, before any output stream is
        // asked for.
        EXPECT_EQ(response.get("Content-Encoding", ""), c.coding) << c.accept;
        EXPECT_EQ(coder.encodesGzip(), c.coding == "gzip") << c.accept;
        EXPECT_EQ(coder.encodesDeflate(), c.coding == "deflate") << c.accept;
    }
}

TEST_F(CacheTest, request_bodies_are_inflated_within_the_bound)
{
    const std::string text = "the request body, compressed";
    // The HTTP coding named deflate is the zlib format, hence STREAM_ZLIB for it.
    for (const auto& [coding, type] : {std::pair{"gzip", Poco::DeflatingStreamBuf::STREAM_GZIP},
                                       std::pair{"deflate", Poco::DeflatingStreamBuf::STREAM_ZLIB}}) {
        Poco::Net::HTTPResponse response;
        HTTPEncoderDecoder coder(requestWith("POST", "Content-Encoding", coding), response);
        std::istringstream body(compressed(text, type));
        std::string read;
        Poco::StreamCopier::copyToString(coder.getInputStream(body), read);
        EXPECT_EQ(read, text) << coding;
    }
    Poco::Net::HTTPResponse response;
    HTTPEncoderDecoder plain(requestWith("POST", "", ""), response);
    std::istringstream body(text);
    // Without a coding the caller's own stream comes back, so the addresses are compared and not
    // the contents.
    EXPECT_EQ(&plain.getInputStream(body), &body);

    // The bound of 1000 applies to the inflated bytes. The 100000 zero bytes compress to well
    // under 1000, so a check of the received size would let them through.
    HTTPEncoderDecoder bounded(requestWith("POST", "Content-Encoding", "gzip"), response, 1000);
    std::istringstream bomb(compressed(std::string(100000, '\0'), Poco::DeflatingStreamBuf::STREAM_GZIP));
    std::string read;
    EXPECT_THROW(Poco::StreamCopier::copyToString(bounded.getInputStream(bomb), read),
                 Wexa::Net::InflatedBodyTooLargeException);

    HTTPEncoderDecoder corrupt(requestWith("POST", "Content-Encoding", "gzip"), response);
    std::istringstream garbage("this is not gzip at all");
    // Input that is not gzip must end in an exception; an empty or partial body would look like a
    // valid one to the reader.
    EXPECT_THROW(Poco::StreamCopier::copyToString(corrupt.getInputStream(garbage), read), Poco::Exception);

    HTTPEncoderDecoder unknown(requestWith("POST", "Content-Encoding", "br"), response);
    // An unknown coding is reported by this query; the service test below expects 415 for it.
    EXPECT_FALSE(unknown.isRequestEncodingSupported());
}

TEST_F(CacheTest, a_destroyed_encoder_leaves_a_complete_gzip_member)
{
    std::ostringstream out;
    {
        // The inner scope ends the coder before the output is read: its destructor has to finish
        // the gzip stream, since nothing here closes it. The string stream is declared outside
        // because it must outlive the coder.
        Poco::Net::HTTPResponse response;
        HTTPEncoderDecoder coder(requestWith("GET", "Accept-Encoding", "gzip"), response);
        coder.getOutputStream(out) << fixedBody;
    }
    std::istringstream in(out.str());
    Poco::InflatingInputStream inflater(in, Poco::InflatingStreamBuf::STREAM_GZIP);
    std::string read;
    Poco::StreamCopier::copyToString(inflater, read);
    EXPECT_EQ(read, fixedBody);
}

// Runs a real server on loopback for each test. The URL can be built only after startup, when the
// bound port is known, and an IPv6 address in a URL needs its brackets.
class CacheServiceTest : public CommTest {
protected:
    CacheServiceTest()
    {
        Wexa::Net::HTTPServerFactory::Parameter param;
        param.localhostOnly = true;
        factory = std::make_unique<Wexa::Net::HTTPServerFactory>(param, new TestHandlerFactory);
        EXPECT_TRUE(factory->startup());
        base = "http://[::1]:" + std::to_string(factory->boundPort("::1"));
    }
    std::unique_ptr<Wexa::Net::HTTPServerFactory> factory;
    std::string base;
};

TEST_F(CacheServiceTest, curl_sees_the_etag_and_gets_304_without_body)
{
    const auto expected = pythonAdler32(fixedBody);
    if (!expected) {
        NX_SKIP_MISSING("/usr/bin/python3 is not usable");
    }
    // With -g curl takes the brackets of the address literally instead of as a pattern, and -D -
    // writes the headers to standard output, where the test looks for the tag.
    const CurlResult first = runCurl({"-g", "-D", "-", base + "/body"});
    if (!first.ran) {
        NX_SKIP_MISSING("curl is not installed");
    }
    EXPECT_NE(first.output.find("ETag: " + *expected + "\r\n"), std::string::npos) << first.output;
    // The -w text follows whatever body was received, so the exact output "304 0" also shows that
    // no body came.
    const CurlResult again =
        runCurl({"-g", "-H", "If-None-Match: " + *expected, "-w", "%{http_code} %{size_download}", base + "/body"});
    EXPECT_EQ(again.output, "304 0");
}

TEST_F(CacheServiceTest, a_compressed_answer_passes_gzip_t)
{
    nx::testing::Temp_dir folder;
    const std::string path = folder.path() + "/body.gz";
    // Without --compressed curl stores the body as it was sent, so the file holds the gzip bytes
    // themselves.
    const CurlResult raw = runCurl({"-g", "-H", "Accept-Encoding: gzip", "-o", path, base + "/body"});
    if (!raw.ran) {
        NX_SKIP_MISSING("curl is not installed");
    }
    const std::string gzip = nx::testing::find_program("gzip");
    if (gzip.empty()) {
        NX_SKIP_MISSING("gzip is not installed");
    }
    nx::testing::Child_process test({gzip, "-t", path});
    ASSERT_TRUE(test.wait_for_exit());
    EXPECT_TRUE(test.exited_with(0)) << test.errors();
    // Here curl asks for a coding and undoes it, so the text must be the original again.
    const CurlResult decoded = runCurl({"-g", "--compressed", base + "/body"});
    EXPECT_EQ(decoded.output, fixedBody);
}

TEST_F(CacheServiceTest, a_gzip_bomb_gets_413_and_a_small_body_is_read)
{
    Poco::Net::HTTPClientSession session(Poco::Net::SocketAddress("::1", factory->boundPort("::1")));
    // Sends over the shared session and reads the whole answer, which has to happen before the
    // same connection can carry another request. The content length is that of the compressed
    // bytes.
    const auto post = [&](const std::string& body, const std::string& coding, std::string& answer) {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/upload", Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Content-Encoding", coding);
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        answer.clear();
        Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
        return response.getStatus();
    };
    std::string answer;
    EXPECT_EQ(post(compressed("small", Poco::DeflatingStreamBuf::STREAM_GZIP), "gzip", answer), 200);
    // The upload handler answers with the inflated length: "small" has 5 bytes.
    EXPECT_EQ(answer, "5");
    const std::string bomb = compressed(std::string(64 * 1024 * 1024, '\0'), Poco::DeflatingStreamBuf::STREAM_GZIP);
    // Makes sure that 64 MiB of zero bytes travel as less than 100 KiB, so the 413 below is about
    // the inflated size and not about what was sent.
    ASSERT_LT(bomb.size(), 100u * 1024);
    EXPECT_EQ(post(bomb, "gzip", answer), 413);
    // Drops the connection of the refused upload, so the next request starts on a new one and
    // meets nothing left over from it.
    session.reset();
    EXPECT_EQ(post("plain", "br", answer), 415);
}

} // namespace
} // namespace sfw_comm_test
