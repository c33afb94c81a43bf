// A request's body read off a real connection, on the framework's own
// server socket (whose waits for a silent peer, two minutes here, outlast
// every wait of the test): a body that does not come whole by its deadline,
// or stops short when the peer goes, is reported as such and never handed
// on as the body, also through the request's content coding.

#include "sfw/rest/Command/HttpRequest.h"

#include "Http/HTTPEncoderDecoder.h"
#include "compressed_text.h"
#include "framed_server.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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

class RequestBody : public ::testing::Test {
protected:
    static Wexa::Net::ClientConnectionManager::ConnectionLimits patientLimits()
    {
        Wexa::Net::ClientConnectionManager::ConnectionLimits limits;
        limits.headTimeoutMs = 120000;
        limits.idleTimeoutMs = 120000;
        return limits;
    }

    sfw_rest_test::FramedServer m_server{new BodyHandlerFactory, patientLimits()};
};

TEST_F(RequestBody, ABodyNotInWholeByItsDeadlineIsNeverTheBody)
{
    const std::string text(4000, 'j');
    const std::string coded = sfw_rest_test::compressed(text, Poco::DeflatingStreamBuf::STREAM_ZLIB);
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
        const std::string bytes = "POST /svc/res HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(c.length) +
                                  "\r\n" + (c.coding.empty() ? "" : "Content-Encoding: " + c.coding + "\r\n") +
                                  "\r\n" + c.sent;
        const sfw_rest_test::RawAnswer raw =
            sfw_rest_test::sendAfterAGet(m_server.port(), "/svc/res", bytes, c.closeSending);
        const std::string& answer = raw.text;
        ASSERT_TRUE(raw.closed) << answer;
        EXPECT_EQ(0U, answer.find(c.status)) << answer;
        const std::size_t headEnd = answer.find("\r\n\r\n");
        ASSERT_NE(std::string::npos, headEnd) << answer;
        EXPECT_EQ(c.body, answer.substr(headEnd + 4));
        if (c.status == "HTTP/1.1 408") {
            EXPECT_GE(raw.took, bodyTimeout);
        }
        if (c.status != "HTTP/1.1 200") {
            EXPECT_NE(std::string::npos, answer.find("Connection: Close")) << answer;
        }
    }
}

}  // namespace
