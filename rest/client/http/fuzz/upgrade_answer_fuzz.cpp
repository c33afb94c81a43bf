// libFuzzer target: a server's answer to the websocket opening handshake,
// parsed as a response head and checked by the client websocket. Whatever
// it holds, the check either throws NetworkException 1004 or accepts, and
// it accepts only a 101 with the accept value of the key and window bits
// within 9..15.

#include <cstdint>
#include <cstdlib>
#include <string>

// After a standard header, so that asio sees the library's configuration.
#include <asio/io_context.hpp>

#include "ara/rest/exception.h"
#include "ara/rest/net/http_parser.h"
#include "ara/rest/net/http_reader.h"
#include "ara/rest/util/logger.h"
#include "http/client_websocket.h"

namespace {

using namespace ara::rest;

const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    util::Logger::OverrideLogLevel(ara::log::LogLevel::kOff);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static asio::io_context io;
    static net::ConnectionManager manager(io, nullptr, GetDefaultAllocator());
    net::HttpResponseReader reader(GetDefaultAllocator());
    net::ResponseParser parser(reader);
    std::uint16_t result = 0;
    for (std::size_t i = 0; i < size && result == 0; ++i) {
        result = parser.Accept(static_cast<char>(data[i]));
    }
    if (result != 200 || reader.status.size() != 3) {
        return 0;
    }
    for (char c : reader.status) {
        if (c < '0' || c > '9') {
            return 0;
        }
    }
    net::HttpResponse response(std::move(reader.version), static_cast<std::uint16_t>(std::stoi(reader.status)),
                               std::move(reader.reason), std::move(reader.headers));
    auto websocket = MakeSharedPointer<impl::ClientWebsocket>(
        Uri(), [](const std::string&) {}, [] {}, [](std::error_code) {}, manager);
    try {
        websocket->ThrowIfInvalidResponse(response, kKey);
    } catch (const NetworkException& error) {
        if (error.GetCode() != NetworkErrorCode::kWebsocketConnectionError) {
            std::abort();
        }
        return 0;
    }
    const auto& properties = websocket->GetProperties();
    if (response.GetStatus() != 101 ||
        response.GetHeader("Sec-WebSocket-Accept").GetValue() != impl::ClientWebsocket::MakeWebsocketAcceptValue(kKey) ||
        properties.server_max_window_bits < 9 || properties.server_max_window_bits > 15 ||
        properties.client_max_window_bits < 9 || properties.client_max_window_bits > 15) {
        std::abort();
    }
    return 0;
}
