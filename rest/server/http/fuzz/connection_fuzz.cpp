// libFuzzer target: raw bytes from a client into a server connection over
// loopback (a network endpoint, the HTTP server connection and the request
// handler with a handler that decodes and echoes bodies). Whatever arrives,
// the server must end the connection once the client has shut its side,
// within a bound, and what it sent must be a clean sequence of HTTP/1.1
// replies, each of exactly its Content-Length: no reply split, no bytes of
// the request reflected into the stream.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// After a standard header, so that asio sees the library's configuration.
#include <asio/io_service.hpp>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/net/http_parser.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/util/logger.h"
#include "http/network_endpoint.h"
#include "http/request_handler.h"

namespace {

using namespace ara::rest;

void answer(const ServerRequest& request, ServerReply& reply)
{
    if (request.GetHeader().GetMethod() == RequestMethod::kHead) {
        reply.Send(std::string());
        return;
    }
    const std::string& body = request.GetBinary().get();
    if (!body.empty() && body[0] == '{') {
        reply.Send(ogm::Copy(request.GetObject().get(), GetDefaultAllocator()));
        return;
    }
    reply.Send("echo:" + body);
}

struct Server {
    Server() : handler(answer, {})
    {
        util::Logger::OverrideLogLevel(ara::log::LogLevel::kOff);
        config::Configuration configuration("fuzz_connection");
        configuration.SetKeepAlive(true);
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
        handler.Configure(configuration);
        endpoint = std::make_unique<impl::NetworkEndpoint>(io, nullptr, GetDefaultAllocator());
        endpoint->Configure(configuration);
        config::Binding binding("127.0.0.1");
        endpoint->Bind(binding);
        endpoint->Accept([this](impl::HttpServerRequest& request, impl::HttpServerResponse& response) {
            handler.Handle(request, response);
        });
    }
    asio::io_service io;
    impl::RequestHandler handler;
    std::unique_ptr<impl::NetworkEndpoint> endpoint;
};

// True when `bytes` is a whole sequence of replies.
bool clean_replies(const std::string& bytes)
{
    net::HttpResponseReader reader;
    net::ResponseParser parser(reader);
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::uint16_t result = 0;
        while (at < bytes.size() && result == 0) {
            result = parser.Accept(bytes[at++]);
        }
        if (result != 200) {
            return false;
        }
        std::size_t length = 0;
        for (const auto& field : reader.headers) {
            if (field.GetName() == "Content-Length") {
                length = std::stoul(field.GetValue());
            }
        }
        if (bytes.size() - at < length) {
            return false;
        }
        at += length;
        parser.Reset();
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Server server;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.endpoint->GetPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);

    std::string received;
    std::size_t sent = 0;
    bool shut = false;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::abort();  // the server neither answered nor closed
        }
        if (sent < size) {
            const ssize_t n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINPROGRESS && errno != ENOTCONN) {
                sent = size;  // the server closed early; what it said still counts
            }
        } else if (!shut) {
            ::shutdown(client, SHUT_WR);
            shut = true;
        }
        server.io.run_for(std::chrono::milliseconds(2));
        char block[65536];
        for (;;) {
            const ssize_t n = ::recv(client, block, sizeof block, 0);
            if (n > 0) {
                received.append(block, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                ended = shut || n < 0;
            }
            break;
        }
    }
    ::close(client);
    if (!clean_replies(received)) {
        std::abort();
    }
    return 0;
}
