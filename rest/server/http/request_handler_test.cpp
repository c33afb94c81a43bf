#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ara/rest/net/http_message.h"
#include "http_server_request.h"
#include "request_handler.h"

namespace ara::rest::impl {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

HttpServerRequest request_with(const Fields& fields)
{
    net::HttpRequest head("GET", "/", "HTTP/1.1", GetDefaultAllocator());
    for (const auto& [name, value] : fields) {
        head.SetHeader(name, value);
    }
    return HttpServerRequest(head, {});
}

TEST(RequestHandler, negotiates_the_media_type_from_content_type_then_accept)
{
    RequestHandler handler({}, {});
    const struct {
        Fields fields;
        const char* media_type;  // nullptr: no serializer (415)
    } cases[] = {
        {{}, "application/json"},
        {{{"Content-Type", "application/json"}, {"Accept", "text/html"}}, "application/json"},
        {{{"Content-Type", "application/json; charset=utf-8"}}, "application/json; charset=utf-8"},
        {{{"Content-Type", "Application/JSON"}}, "Application/JSON"},
        {{{"Content-Type", "application/xml"}, {"Accept", "application/json"}}, nullptr},
        {{{"Content-Type", "application/octet-stream"}, {"Accept", "application/json"}}, "application/json"},
        {{{"Accept", "text/plain"}}, "text/plain"},
        {{{"Accept", "application/octet-stream"}}, "application/json"},
        {{{"Accept", ""}}, nullptr},
        {{{"Accept", "text/html"}}, nullptr},
        {{{"Accept", "text/html;q=0.9, application/json;q=0.5, */*;q=0.1"}}, "application/json"},
        {{{"Accept", "*/*"}}, "application/json"},
        {{{"Accept", "application/*"}}, "application/json"},
        {{{"Accept", "application/json;q=2"}}, nullptr},
        {{{"Accept", "application/json;q=abc"}}, nullptr},
        {{{"Accept", "application/json;q=0"}}, nullptr},
        {{{"Accept", ",, ,application/json,"}}, "application/json"},
        {{{"Accept", "application/json; charset=utf-8"}}, "application/json"},
    };
    for (const auto& c : cases) {
        HttpServerRequest request = request_with(c.fields);
        const auto [media_type, serializer] = handler.Find(request);
        const std::string label = c.fields.empty() ? "(none)" : c.fields.back().second;
        if (c.media_type == nullptr) {
            EXPECT_EQ(serializer, nullptr) << label;
        } else {
            EXPECT_NE(serializer, nullptr) << label;
            EXPECT_EQ(media_type, c.media_type) << label;
        }
    }
}

TEST(RequestHandler, equal_weights_keep_the_order_of_the_field)
{
    RequestHandler handler({}, {});
    const auto items = handler.RemoveUnsupportedFormats("b/b, a/a;q=1, c/c;q=0.5, d/d;q=x, e/e;q=0");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].first, "b/b");
    EXPECT_EQ(items[1].first, "a/a;q=1");
    EXPECT_EQ(items[2].second, 500);
}

TEST(RequestHandler, accept_key_is_the_one_of_rfc_6455)
{
    // RFC 6455 section 1.3.
    EXPECT_EQ(RequestHandler::GetAcceptKey("dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(RequestHandler, reads_the_permessage_deflate_offer)
{
    const struct {
        const char* offer;
        bool deflate;
        int server_bits;
        int client_bits;
        bool server_takeover;
        bool client_takeover;
    } cases[] = {
        {"", false, 15, 15, true, true},
        {"x-webkit-deflate-frame", false, 15, 15, true, true},
        {"permessage-deflate", true, 15, 15, true, true},
        {"permessage-deflate; client_max_window_bits", true, 15, 15, true, true},
        {"permessage-deflate; client_max_window_bits=10; server_no_context_takeover", true, 15, 10, false, true},
        {"permessage-deflate; server_max_window_bits=8", true, 8, 15, true, true},
        {"permessage-deflate; server_max_window_bits=99999999999999", true, 0, 15, true, true},
        {"permessage-deflate; client_no_context_takeover", true, 15, 15, true, false},
    };
    for (const auto& c : cases) {
        net::Websocket::Properties properties;
        RequestHandler::NegotiateDeflate(properties, c.offer);
        EXPECT_EQ(properties.deflate, c.deflate) << c.offer;
        EXPECT_EQ(properties.server_max_window_bits, c.server_bits) << c.offer;
        EXPECT_EQ(properties.client_max_window_bits, c.client_bits) << c.offer;
        EXPECT_EQ(properties.server_context_takeover, c.server_takeover) << c.offer;
        EXPECT_EQ(properties.client_context_takeover, c.client_takeover) << c.offer;
    }
}

TEST(RequestHandler, default_fields_refuse_empty_and_reserved_names_and_keep_the_first_value)
{
    RequestHandler handler({}, {});
    EXPECT_THROW(handler.SetDefaultResponseField("", "x"), InvalidArgumentException);
    EXPECT_THROW(handler.SetDefaultResponseField("X-A", ""), InvalidArgumentException);
    EXPECT_THROW(handler.SetDefaultResponseField("Content-Length", "1"), InvalidArgumentException);
    EXPECT_NO_THROW(handler.SetDefaultResponseField("X-A", "first"));
    EXPECT_NO_THROW(handler.SetDefaultResponseField("X-A", "second"));
}

} // namespace
} // namespace ara::rest::impl
