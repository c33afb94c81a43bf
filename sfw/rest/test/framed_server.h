#ifndef SFW_REST_TEST_FRAMED_SERVER_H
#define SFW_REST_TEST_FRAMED_SERVER_H

// A loopback HTTP server on the framework's own server socket and request
// framing, as a service's server runs them, with connection limits of the
// test's choice; and a raw client that sends bytes on a connection after a
// GET was served on it, for the tests of request bodies here and in
// sfw/db.

#include "ClientConnectionManager.h"
#include "Http/RequestFraming.h"
#include "ServerSocket.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

namespace sfw_rest_test {

class FramedServer {
public:
    FramedServer(Poco::Net::HTTPRequestHandlerFactory::Ptr handlers,
                 const Wexa::Net::ClientConnectionManager::ConnectionLimits& limits)
        : m_manager(new Wexa::Net::ClientConnectionManager(limits)), m_socket(m_manager, "127.0.0.1", 0, 64)
    {
        m_manager->notifyServerHasBeenStarted();
        auto* params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(16);
        params->setMaxQueued(64);
        m_server = std::make_unique<Poco::Net::HTTPServer>(new Wexa::Net::FramedRequestHandlerFactory(handlers),
                                                           m_socket, params);
        m_server->start();
    }
    ~FramedServer() { m_server->stopAll(true); }
    FramedServer(const FramedServer&) = delete;
    FramedServer& operator=(const FramedServer&) = delete;

    Poco::UInt16 port() const { return m_socket.address().port(); }

private:
    Wexa::Net::ClientConnectionManager::Ptr m_manager;
    Wexa::Net::ServerSocket m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

// What a server answered to `bytes` sent on a connection of the test's own
// (and then, with `closeSending`, the end of its sending side), read until
// the server closed it; `closed` false when it did not within 30 s. A GET
// of `first` is served on the connection before, so that the bytes reach a
// server thread: the framework's socket reads a connection's first request
// head ahead of it, and drops a connection that ends while it does.
struct RawAnswer {
    std::string text;
    bool closed = false;
    std::chrono::steady_clock::duration took{};
};

inline RawAnswer sendAfterAGet(Poco::UInt16 port, const std::string& first, const std::string& bytes,
                               bool closeSending)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    // Runs out only when the server never ends the request.
    session.setTimeout(Poco::Timespan(30, 0));
    session.setKeepAlive(true);
    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, first, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(get);
    Poco::Net::HTTPResponse answered;
    std::ostringstream ignored;
    ignored << session.receiveResponse(answered).rdbuf();
    Poco::Net::StreamSocket& socket = session.socket();
    RawAnswer answer;
    const auto start = std::chrono::steady_clock::now();
    socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    if (closeSending) {
        socket.shutdownSend();
    }
    char buffer[4096];
    try {
        for (int n = 0; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
            answer.text.append(buffer, static_cast<size_t>(n));
        }
        answer.closed = true;
    } catch (const Poco::Net::ConnectionResetException&) {
        answer.closed = true;
    } catch (const Poco::TimeoutException&) {
    }
    answer.took = std::chrono::steady_clock::now() - start;
    return answer;
}

}  // namespace sfw_rest_test

#endif
