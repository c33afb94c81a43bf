// A request's body read off a real connection (a Poco server on loopback,
// which sets no receive time-out at all): a body that does not come whole
// by its deadline, or stops short when the peer goes, is reported as such
// and never handed on as the body, also through the request's content coding.

#include "sfw/rest/Command/HttpRequest.h"

#include "Http/HTTPEncoderDecoder.h"

#include <Poco/DeflatingStream.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

namespace {

using Wexa::Command::HttpRequest;

constexpr std::chrono::milliseconds bodyTimeout(500);

// Answers the body's status, and the body itself when it was taken.
class BodyHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        Wexa::Net::HTTPEncoderDecoder codec(request, response);
        const HttpRequest rest(request, codec, HttpRequest::defaultMaxBodyBytes,
                               HttpRequest::Clock::now() + bodyTimeout);
        response.setStatusAndReason(rest.getBodyStatus());
        response.sendBuffer(rest.getMessage().data(), rest.getMessage().size());
    }
};

class BodyHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new BodyHandler;
    }
};

std::string deflated(const std::string& text)
{
    std::ostringstream out;
    Poco::DeflatingOutputStream deflating(out, Poco::DeflatingStreamBuf::STREAM_ZLIB);
    deflating << text;
    deflating.close();
    return out.str();
}

class RequestBody : public ::testing::Test {
protected:
    RequestBody() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        m_server = std::make_unique<Poco::Net::HTTPServer>(new BodyHandlerFactory, m_socket, new Poco::Net::HTTPServerParams);
        m_server->start();
    }
    ~RequestBody() override { m_server->stopAll(true); }

    Poco::Net::ServerSocket m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

TEST_F(RequestBody, ABodyNotInWholeByItsDeadlineIsNeverTheBody)
{
    const std::string text(4000, 'j');
    const std::string coded = deflated(text);
    const std::string half = coded.substr(0, coded.size() / 2);
    struct Case {
        const char* name;
        std::string coding;
        std::size_t length;
        std::string sent;
        bool closeSending;
        std::string status;
        std::string body;
    };
    const Case cases[] = {
        {"stops short and stays silent", "", 10, "01234", false, "HTTP/1.1 408", ""},
        {"deflated, stops short and stays silent", "deflate", coded.size(), half, false, "HTTP/1.1 408", ""},
        {"cut short by the peer", "", 10, "01234", true, "HTTP/1.1 400", ""},
        {"deflated, cut short by the peer", "deflate", coded.size(), half, true, "HTTP/1.1 400", ""},
        {"deflated, whole", "deflate", coded.size(), coded, true, "HTTP/1.1 200", text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Poco::Net::StreamSocket socket(m_socket.address());
        // Runs out only when the server never ends the request.
        socket.setReceiveTimeout(Poco::Timespan(30, 0));
        const std::string bytes = "POST /svc/res HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(c.length) +
                                  "\r\n" + (c.coding.empty() ? "" : "Content-Encoding: " + c.coding + "\r\n") +
                                  "\r\n" + c.sent;
        const auto start = std::chrono::steady_clock::now();
        socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
        if (c.closeSending) {
            socket.shutdownSend();
        }
        std::string answer;
        bool closed = false;
        char buffer[4096];
        try {
            for (int n = 0; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
                answer.append(buffer, static_cast<size_t>(n));
            }
            closed = true;
        } catch (const Poco::Net::ConnectionResetException&) {
            closed = true;
        } catch (const Poco::TimeoutException&) {
        }
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(closed) << answer;
        EXPECT_EQ(0U, answer.find(c.status)) << answer;
        const std::size_t headEnd = answer.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, headEnd) << answer;
        EXPECT_EQ(c.body, answer.substr(headEnd + 4));
        if (c.status == "HTTP/1.1 408") {
            EXPECT_GE(took, bodyTimeout);
        }
        if (c.status != "HTTP/1.1 200") {
            EXPECT_NE(std::string::npos, answer.find("Connection: Close")) << answer;
        }
    }
}

}  // namespace
