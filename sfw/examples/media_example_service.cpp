// An example service over the typed data model (no deliverable): the media
// service of the data model's tests ("media" with "artists" and "albums")
// with a small catalogue, served on [::1] (port from the first argument,
// 8081 by default). GET and HEAD are answered by the data query (search,
// sort, paging, expansion, field selection); the data is read-only, other
// methods get 405. It serves on the framework's HTTP server, so requests are
// framed strictly and a body left unread ends its connection. Runs until
// SIGINT or SIGTERM.

#include "media_catalogue.h"
#include "query_http_answer.h"

#include "sfw/query/Command/DataQuery.h"
#include "sfw/rest/Command/HttpRequest.h"

#include "Http/HTTPServerFactory.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/NumberParser.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

namespace {

// A read needs no body; a larger one is not read.
constexpr std::streamsize kMaxBodyBytes = 64 * 1024;

void send_plain(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                const std::string& text)
{
    response.setStatusAndReason(status);
    response.setContentType("text/plain; charset=utf-8");
    response.setContentLength(static_cast<std::streamsize>(text.size()));
    response.send() << text;
}

class QueryHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit QueryHandler(const Wexa::Data::Service& service) : m_service(service) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        const std::string& method = request.getMethod();
        const bool head = method == Poco::Net::HTTPRequest::HTTP_HEAD;
        if (!head && method != Poco::Net::HTTPRequest::HTTP_GET) {
            // The body of the refused request stays unread: the connection
            // cannot be used for another request (the server closes it too).
            response.setKeepAlive(false);
            response.set("Allow", "GET, HEAD");
            send_plain(response, Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED, "the media data is read-only\n");
            return;
        }
        try {
            const Wexa::Command::HttpRequest query(request, kMaxBodyBytes);
            if (query.getBodyStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
                // Its body was not read: the request closes the connection.
                send_plain(response, query.getBodyStatus(), "the request body is refused\n");
                return;
            }
            const Wexa::Command::QueryResponse answer = Wexa::Command::DataQuery::apply(m_service, query, {});
            sfw_example::send_query_answer(answer, response, head);
        } catch (const std::exception& e) {
            // The query answers its own faults; this is a fault of the
            // answer's delivery, said once and answered if still possible.
            std::cerr << "media service: request " << request.getURI() << " failed: " << e.what() << std::endl;
            if (!response.sent()) {
                send_plain(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "internal error\n");
            }
        }
    }

private:
    const Wexa::Data::Service& m_service;
};

class QueryFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit QueryFactory(const Wexa::Data::Service& service) : m_service(service) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new QueryHandler(m_service);
    }

private:
    const Wexa::Data::Service& m_service;
};

bool parse_port(const char* text, Poco::UInt16& port)
{
    unsigned value = 0;
    if (!Poco::NumberParser::tryParseUnsigned(text, value) || value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<Poco::UInt16>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Poco::UInt16 port = 8081;
    if (argc > 2) {
        std::cerr << "usage: sfw_media_example [port]\n";
        return 2;
    }
    if (argc > 1 && !parse_port(argv[1], port)) {
        std::cerr << "media service: the port must be a number from 1 to 65535, not '" << argv[1] << "'\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

    std::unique_ptr<sfw_data_fixture::Media> media;
    try {
        media = sfw_example::load_media_catalogue();
    } catch (const std::exception& e) {
        std::cerr << "media service: " << e.what() << "\n";
        return 1;
    }
    // The framework's server: requests are framed strictly (ambiguous
    // lengths are refused and close the connection), a body a handler left
    // unread is never taken for the next request, and connections that send
    // nothing never take its threads. Its socket has no SO_REUSEPORT: a
    // second server on the port fails here.
    Wexa::Net::HTTPServerFactory::Parameter parameter;
    parameter.name = "media";
    parameter.initIpAdapter = "::1";
    parameter.port = port;
    parameter.localhostOnly = true;
    Wexa::Net::HTTPServerFactory server(parameter, new QueryFactory(media->service));
    if (!server.startup()) {
        std::cerr << "media service: cannot listen on [::1]:" << port << ": " << server.lastSocketError() << "\n";
        return 1;
    }
    std::cout << "media service: listening on [::1]:" << port << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    // Every connection thread ends before the data goes.
    server.shutdown();
    std::cout << "media service: stopped" << std::endl;
    return 0;
}
