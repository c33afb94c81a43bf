#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include "Http/HTTPServerFactory.h"
#include "comm_fixture.h"
#include "nx/testing/at_once.h"
#include "test_rounds.h"
#include "test_service.h"

using Wexa::Net::HTTPServerFactory;

namespace sfw_comm_test {
namespace {

struct Exchange {
    int status = 0;
    std::string reason;
    Poco::Net::NameValueCollection headers;
    std::string body;
};

// A CORS-configurable service of its own per case: the handler uses `cors`.
class CorsService : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit CorsService(const Wexa::Net::CorsRequestHandler& cors) : m_cors(cors) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        struct Handler : Poco::Net::HTTPRequestHandler {
            explicit Handler(const Wexa::Net::CorsRequestHandler& c) : cors(c) {}
            void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
            {
                const bool goOn = cors.handleRequest(request, response);
                if (goOn) {
                    reply(response, "served");
                } else if (request.getMethod() != "OPTIONS" || response.sent()) {
                    return;
                } else {
                    reply(response, "not a preflight here");
                }
            }
            const Wexa::Net::CorsRequestHandler& cors;
        };
        return new Handler(m_cors);
    }

private:
    const Wexa::Net::CorsRequestHandler& m_cors;
};

class CorsTest : public CommTest {
protected:
    Exchange exchange(const std::string& method, const std::vector<std::pair<std::string, std::string>>& headers)
    {
        if (!factory) {
            HTTPServerFactory::Parameter param;
            param.localhostOnly = true;
            factory = std::make_unique<HTTPServerFactory>(param, new CorsService(cors));
            EXPECT_TRUE(factory->startup());
        }
        Poco::Net::HTTPClientSession session(Poco::Net::SocketAddress("::1", factory->boundPort("::1")));
        Poco::Net::HTTPRequest request(method, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        for (const auto& header : headers) {
            request.add(header.first, header.second);
        }
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        Exchange out;
        Poco::StreamCopier::copyToString(session.receiveResponse(response), out.body);
        out.status = response.getStatus();
        out.reason = response.getReason();
        for (const auto& header : response) {
            out.headers.add(header.first, header.second);
        }
        return out;
    }

    Wexa::Net::CorsRequestHandler cors;
    std::unique_ptr<HTTPServerFactory> factory;
};

const std::pair<std::string, std::string> listed{"Origin", "http://listed.example"};
const std::pair<std::string, std::string> wantsGet{"Access-Control-Request-Method", "GET"};

TEST_F(CorsTest, a_default_handler_answers_a_preflight_with_star_and_without_credentials)
{
    const Exchange answer = exchange("OPTIONS", {{"Origin", "http://any.example"}, wantsGet});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers.get("Access-Control-Allow-Origin", "-"), "*");
    EXPECT_EQ(answer.headers.get("Access-Control-Allow-Methods", "-"), "");
    EXPECT_EQ(answer.headers.get("Access-Control-Allow-Credentials", "-"), "false");
    EXPECT_EQ(answer.headers.get("Access-Control-Expose-Headers", "-"), "Location");
    EXPECT_TRUE(answer.body.empty());
}

TEST_F(CorsTest, star_never_goes_with_credentials)
{
    cors.setAllowedCredentials(true);
    const Exchange preflight = exchange("OPTIONS", {{"Origin", "http://any.example"}, wantsGet});
    EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Origin", "-"), "*");
    EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Credentials", "-"), "false");
    const Exchange simple = exchange("GET", {{"Origin", "http://any.example"}});
    EXPECT_EQ(simple.headers.get("Access-Control-Allow-Origin", "-"), "*");
    EXPECT_FALSE(simple.headers.has("Access-Control-Allow-Credentials"));
}

TEST_F(CorsTest, only_a_listed_origin_is_answered)
{
    cors.setAllowedOrigin("http://listed.example");
    cors.addAllowedOrigin("http://second.example");
    cors.setAllowedMethods({"GET", "POST"});
    cors.setAllowedCredentials(true);

    const Exchange preflight = exchange("OPTIONS", {listed, wantsGet});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Origin", "-"), "http://listed.example");
    EXPECT_EQ(preflight.headers.get("Vary", "-"), "Origin");
    EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Methods", "-"), "GET, POST");
    EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Credentials", "-"), "true");

    const Exchange foreign = exchange("OPTIONS", {{"Origin", "http://evil.example"}, wantsGet});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_FALSE(foreign.headers.has("Access-Control-Allow-Origin"));
    EXPECT_FALSE(foreign.headers.has("Access-Control-Allow-Methods"));

    const Exchange simple = exchange("GET", {{"Origin", "http://second.example"}});
    EXPECT_EQ(simple.body, "served");
    EXPECT_EQ(simple.headers.get("Access-Control-Allow-Origin", "-"), "http://second.example");
    EXPECT_EQ(simple.headers.get("Access-Control-Allow-Credentials", "-"), "true");

    const Exchange refused = exchange("GET", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body, "served");
}

// Once configured, one handler answers on the worker threads of the server
// at once: every answer is the one its own request asks for.
TEST_F(CorsTest, a_configured_handler_answers_requests_on_several_threads_at_once)
{
    cors.setAllowedOrigin("http://listed.example");
    cors.setAllowedMethods({"GET", "POST"});
    ASSERT_EQ(exchange("OPTIONS", {listed, wantsGet}).status, 200);
    const int rounds = nx::testing::rounds(10, 200);
    const std::string problem = nx::testing::at_once(4, [&](int t, std::string& why) {
        for (int i = 0; i < rounds && why.empty(); ++i) {
            const bool own = (i + t) % 2 == 0;
            const Exchange answer = exchange(
                "OPTIONS", {{"Origin", own ? "http://listed.example" : "http://other.example"}, wantsGet});
            const std::string origin = answer.headers.get("Access-Control-Allow-Origin", "-");
            if (answer.status != (own ? 200 : 403) || origin != (own ? "http://listed.example" : "-")) {
                why = "status " + std::to_string(answer.status) + " with origin " + origin;
            }
        }
        return 1;
    });
    EXPECT_EQ(problem, "");
}

TEST_F(CorsTest, requested_headers_are_answered_only_with_configured_ones)
{
    const Exchange unconfigured =
        exchange("OPTIONS", {listed, wantsGet, {"Access-Control-Request-Headers", "X-A, X-Evil"}});
    EXPECT_EQ(unconfigured.status, 200);
    EXPECT_FALSE(unconfigured.headers.has("Access-Control-Allow-Headers"));

    cors.addAllowedHeader("X-B");
    cors.addAllowedHeader("X-C");
    const Exchange configured = exchange("OPTIONS", {listed, wantsGet, {"Access-Control-Request-Headers", "X-A"}});
    EXPECT_EQ(configured.headers.get("Access-Control-Allow-Headers", "-"), "X-B, X-C");
}

TEST_F(CorsTest, added_methods_and_exposed_headers_come_after_the_configured_ones)
{
    cors.setAllowedMethods({"GET"});
    cors.addAllowedMethod("PUT");
    cors.addExposedHeader("ETag");
    const Exchange preflight = exchange("OPTIONS", {listed, wantsGet});
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Methods", "-"), "GET, PUT");
    EXPECT_EQ(preflight.headers.get("Access-Control-Expose-Headers", "-"), "Location, ETag");
}

TEST_F(CorsTest, malformed_requests)
{
    struct Case {
        const char* name;
        std::string method;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
        std::string reason;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"no request method", "OPTIONS", {listed}, 400, "Bad Request", "Debug: No valid OPTION request to handle"},
        {"empty origin", "OPTIONS", {{"Origin", ""}, wantsGet}, 400, "HTTP header field Origin is empty", ""},
        {"empty request method", "OPTIONS", {listed, {"Access-Control-Request-Method", ""}}, 400,
         "HTTP header field Access-Control-Request-Method is empty", ""},
        {"empty request headers", "OPTIONS", {listed, wantsGet, {"Access-Control-Request-Headers", ""}}, 400,
         "HTTP header field Access-Control-Request-Headers is empty", ""},
        {"empty origin on a GET", "GET", {{"Origin", ""}}, 400, "HTTP header field Origin is empty", ""},
    };
    for (const Case& c : cases) {
        const Exchange answer = exchange(c.method, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.reason, c.reason) << c.name;
        if (!c.logged.empty()) {
            EXPECT_GE(log.count(c.logged), 1u) << c.name;
        }
    }
}

TEST_F(CorsTest, same_origin_requests_and_lower_case_options_are_left_alone)
{
    const Exchange plain = exchange("GET", {});
    EXPECT_EQ(plain.body, "served");
    EXPECT_FALSE(plain.headers.has("Access-Control-Allow-Origin"));
    const Exchange lower = exchange("options", {listed, wantsGet});
    EXPECT_EQ(lower.body, "served");
    EXPECT_EQ(lower.headers.get("Access-Control-Allow-Origin", "-"), "*");
}

TEST_F(CorsTest, without_any_allowed_origin_a_cross_origin_request_gets_500)
{
    cors.setAllowedOrigin("");
    const Exchange simple = exchange("GET", {listed});
    EXPECT_EQ(simple.status, 500);
    EXPECT_EQ(simple.reason, "Allowed Origin is not given for this service");
    const Exchange preflight = exchange("OPTIONS", {listed, wantsGet});
    EXPECT_EQ(preflight.status, 400);
    EXPECT_GE(log.count("Debug: No origin is set - request is NOT handled like a CORS request"), 2u);
}

} // namespace
} // namespace sfw_comm_test
