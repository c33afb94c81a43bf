// libFuzzer target over content negotiation. The input is three lines: a
// Content-Type, an Accept and an Accept-Encoding value. Negotiation never
// throws, a serializer found comes with a media type, and the chosen coding
// is one the server has.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ara/rest/net/http_message.h"
#include "ara/rest/util/logger.h"
#include "http/accept_encoding.h"
#include "http/http_server_request.h"
#include "http/media_type.h"
#include "http/request_handler.h"

using namespace ara::rest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = (util::Logger::OverrideLogLevel(ara::log::LogLevel::kOff), true);
    (void)quiet;
    static impl::RequestHandler handler({}, {});
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    std::size_t at = 0;
    for (std::string& part : parts) {
        const std::size_t end = input.find('\n', at);
        part = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? input.size() : end + 1;
    }
    net::HttpRequest head("GET", "/", "HTTP/1.1", GetDefaultAllocator());
    if (!parts[0].empty()) {
        head.SetHeader("Content-Type", parts[0]);
    }
    head.SetHeader("Accept", parts[1]);
    head.SetHeader("Accept-Encoding", parts[2]);
    std::unique_ptr<impl::HttpServerRequest> request;
    try {
        request = std::make_unique<impl::HttpServerRequest>(head, std::weak_ptr<net::Connection>());
    } catch (const InvalidArgumentException&) {
        return 0;  // CR, LF or NUL in a value: refused before negotiation
    }
    const auto [media_type, serializer] = handler.Find(*request);
    if (serializer != nullptr && media_type.empty()) {
        std::abort();
    }
    const auto coding = impl::ChooseContentCoding(parts[2]);
    if (coding != config::CompressionMode::kNone && coding != config::CompressionMode::kGzip &&
        coding != config::CompressionMode::kDeflate) {
        std::abort();
    }
    const std::string bare = impl::BareMediaType(parts[1]);
    if (bare.find(';') != std::string::npos) {
        std::abort();
    }
    return 0;
}
