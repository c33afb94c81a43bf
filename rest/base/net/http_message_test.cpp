/*
 * Checks header lookup, replacement, removal and order, the exception for a missing header, and
 * the character classes. The lookup test starts from a request with two headers whose names differ
 * only in case, and compares all headers as one string so that order and duplicates count.
 */
#include "ara/rest/net/http_message.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ara/rest/exception.h"
#include "ara/rest/net/http_encoding.h"

namespace ara::rest::net {
namespace {

HttpRequest two_content_types()
{
    HttpRequest request("GET", "/a", "HTTP/1.1", GetDefaultAllocator());
    request.SetHeader("Content-Type", "a");
    request.SetHeader("X-Other", "o");
    // Appended although it matches the first ignoring case: the message
    // keeps what was received, in order.
    HttpHeaders headers{StdAllocator<HttpHeader>(GetDefaultAllocator())};
    for (const HttpHeader& h : request) {
        headers.push_back(h);
    }
    // SetHeader would find Content-Type here and replace a with b, leaving no duplicate to test.
    headers.emplace_back("content-type", "b");
    // The temporaries and the moved list select the constructor that takes over ready headers.
    return HttpRequest(std::string("GET"), std::string("/a"), std::string("HTTP/1.1"), std::move(headers));
}

std::string names_and_values(const HttpMessage& message)
{
    std::string text;
    for (const HttpHeader& h : message) {
        text += h.GetName() + "=" + h.GetValue() + ";";
    }
    return text;
}

TEST(Rest_http_message, lookups_ignore_case_and_take_the_first_match)
{
    HttpRequest request = two_content_types();
    EXPECT_EQ(request.Find("CONTENT-TYPE")->GetValue(), "a");
    EXPECT_TRUE(request.HasHeader("x-other"));
    EXPECT_FALSE(request.HasHeader("X-Othe"));
    // Changes the first match only: a becomes c under the old spelling, and b stays.
    request.SetHeader("CONTENT-TYPE", "c");
    EXPECT_EQ(names_and_values(request), "Content-Type=c;X-Other=o;content-type=b;");
    request.RemoveHeader("content-TYPE");
    EXPECT_EQ(names_and_values(request), "X-Other=o;content-type=b;");
    // Removing a missing name must change nothing, which the next comparison shows along with Host
    // appended at the end.
    request.RemoveHeader("X-Missing");
    request.SetHeader("Host", "h:1");
    EXPECT_EQ(names_and_values(request), "X-Other=o;content-type=b;Host=h:1;");
    request.ClearHeaders();
    EXPECT_EQ(request.begin(), request.end());
}

TEST(Rest_http_message, missing_header_throws_with_its_name)
{
    const HttpResponse response("HTTP/1.1", 204, "No Content", GetDefaultAllocator());
    try {
        response.GetHeader("X-Missing");
        // Reached only if GetHeader returns, since a throw leaves the try block before it.
        FAIL() << "no exception";
    } catch (const SerializationException& e) {
        EXPECT_STREQ(e.what(), "Header 'X-Missing'doesn't exist");
    }
    EXPECT_EQ(response.GetStatus(), 204);
    EXPECT_EQ(response.GetReason(), "No Content");
    EXPECT_EQ(response.GetVersion(), "HTTP/1.1");
}

TEST(Rest_http_encoding, token_characters_and_delimiters)
{
    for (char c : {'!', '#', '\'', '~', 'a', 'Z', '0', '-', '.', '^', '_', '`', '|'}) {
        EXPECT_TRUE(HttpEncoding::IsTChar(c)) << c;
    }
    // IsDelimiter is false for space, tab and 127 and throws for 255, so IsTChar cannot rest on it
    // alone. Codes above 127 are given as short because char may be signed.
    for (short c : {short{':'}, short{'('}, short{'"'}, short{' '}, short{'\t'}, short{127}, short{128}, short{200},
                    short{255}, short{0}}) {
        EXPECT_FALSE(HttpEncoding::IsTChar(c)) << c;
    }
    int delimiters = 0;
    // Stops at 254, the last code in the table, because 255 throws as checked below.
    for (short c = 0; c < 255; ++c) {
        delimiters += HttpEncoding::IsDelimiter(c) ? 1 : 0;
    }
    EXPECT_EQ(delimiters, 17);
    EXPECT_THROW(HttpEncoding::IsDelimiter(255), std::out_of_range);
    try {
        HttpEncoding::IsDelimiter(-1);
        FAIL() << "no exception";
    } catch (const std::overflow_error& e) {
        EXPECT_STREQ(e.what(), "Casting value '-1' would overflow");
    }
    EXPECT_TRUE(HttpEncoding::IsCtl(127) && HttpEncoding::IsCtl(0) && !HttpEncoding::IsCtl(32));
    EXPECT_TRUE(HttpEncoding::IsSpace(' ') && !HttpEncoding::IsSpace('\t'));
    EXPECT_TRUE(HttpEncoding::IsObsText(128) && HttpEncoding::IsObsText(255) && !HttpEncoding::IsObsText(127));
}

} // namespace
} // namespace ara::rest::net
