/*
 * Lets a test send real HTTP requests to its own handlers. The server passes each request through
 * the factory to the test's callable, which supplies the handler, and it listens from construction
 * to destruction. The client connects to the port the server reports, sends one request and copies
 * the reply into a plain value that outlives the session.
 */
#ifndef SFW_DB_TEST_REQUEST_SERVER_H
#define SFW_DB_TEST_REQUEST_SERVER_H

// A loopback HTTP server whose handlers derive from the request handler
// base and serve on one worker queue, and a small client for it.

#include "sfw/db/HttpRequestHandlerBase.h"
#include "sfw/util/Message/MessageSync.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace sfw_db_request_test {

struct Answer {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;

    // The lookup is case-sensitive, so the name must be spelled as the server sent it. A missing
    // header and an empty one both give an empty string.
    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Sends one request on a new connection; headers as (name, value).
inline Answer call(Poco::UInt16 port, const std::string& method, const std::string& target,
                   const std::string& body = "", const std::map<std::string, std::string>& headers = {})
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(60, 0));
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& header : headers) {
        request.set(header.first, header.second);
    }
    // An empty POST still announces a length of 0, and a length set here replaces a Content-Length
    // from the caller's headers.
    if (!body.empty() || method == "POST") {
        request.setContentLength(static_cast<std::streamsize>(body.size()));
    }
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Answer answer;
    answer.status = static_cast<int>(response.getStatus());
    if (method != "HEAD") {  // the length is the one a GET would have had
        std::ostringstream text;
        text << in.rdbuf();
        answer.body = text.str();
    }
    for (const auto& header : response) {
        answer.headers[header.first] = header.second;
    }
    return answer;
}

// The factory builds one handler per request with `make`.
class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit HandlerFactory(std::function<Poco::Net::HTTPRequestHandler*()> make) : m_make(std::move(make)) {}
    // The server deletes the handler after the request, so `make` must return a new heap object
    // each time. Connections run on several threads, so calls to it can overlap.
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return m_make();
    }

private:
    std::function<Poco::Net::HTTPRequestHandler*()> m_make;
};

class LoopbackServer {
public:
    LoopbackServer(std::function<Poco::Net::HTTPRequestHandler*()> make, int threads = 16)
        : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        auto* params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(threads);
        params->setMaxQueued(64);
        m_server = std::make_unique<Poco::Net::HTTPServer>(new HandlerFactory(std::move(make)), m_socket, params);
        m_server->start();
    }
    // Passing true aborts connections still being served instead of letting them finish.
    ~LoopbackServer() { m_server->stopAll(true); }

    // The socket was bound to port 0, so this is the free port the system picked.
    Poco::UInt16 port() const { return m_socket.address().port(); }

private:
    Poco::Net::ServerSocket m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

}  // namespace sfw_db_request_test

#endif
