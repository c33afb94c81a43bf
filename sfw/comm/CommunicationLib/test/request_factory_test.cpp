#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include "GenericRequestHandlerFactory.h"
#include "Http/HTTPServerFactory.h"
#include "comm_fixture.h"
#include "test_service.h"

namespace sfw_comm_test {
namespace {

// Answers every upgrade with a marker instead of upgrading.
class MarkerWebsocketHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit MarkerWebsocketHandler(const Poco::SharedPtr<Wexa::Net::WebsocketConnectionManager>&) {}
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
    {
        reply(response, "websocket side");
    }
};

class RequestFactoryTest : public CommTest {
protected:
    RequestFactoryTest()
    {
        Wexa::Net::HTTPServerFactory::Parameter param;
        param.localhostOnly = true;
        factory = std::make_unique<Wexa::Net::HTTPServerFactory>(
            param, new Wexa::Net::GenericRequestHandlerFactory<TestHandler, MarkerWebsocketHandler>);
        EXPECT_TRUE(factory->startup());
        session = std::make_unique<Poco::Net::HTTPClientSession>(
            Poco::Net::SocketAddress("::1", factory->boundPort("::1")));
        session->setKeepAlive(true);
    }

    std::string get(const std::string& uri, const std::vector<std::pair<std::string, std::string>>& headers = {})
    {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, uri, Poco::Net::HTTPMessage::HTTP_1_1);
        for (const auto& header : headers) {
            request.set(header.first, header.second);
        }
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::string body;
        Poco::StreamCopier::copyToString(session->receiveResponse(response), body);
        return body;
    }

    const WeXa_Ifc_ClientData_t answer{InternalClient, 21};
    Host host{&sfwhost_answer_client_data, &answer};
    std::unique_ptr<Wexa::Net::HTTPServerFactory> factory;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
};

TEST_F(RequestFactoryTest, an_upgrade_to_websocket_in_any_case_goes_to_the_websocket_side)
{
    EXPECT_EQ(get("/", {{"Upgrade", "WebSocket"}}), "websocket side");
    EXPECT_EQ(get("/", {{"Upgrade", "websocket"}}), "websocket side");
    EXPECT_EQ(get("/", {{"Upgrade", "h2c"}}), "hello");
    EXPECT_EQ(get("/"), "hello");
}

TEST_F(RequestFactoryTest, the_first_software_id_of_a_connection_stays_and_requests_are_still_served)
{
    EXPECT_EQ(get("/who", {{"X-SWID", "A"}}), "user=21 swid=A");
    EXPECT_EQ(get("/who", {{"X-SWID", "A"}}), "user=21 swid=A");
    EXPECT_EQ(get("/who", {{"X-SWID", "B"}}), "user=21 swid=A");
    EXPECT_EQ(log.count("Debug: Unable to overwrite SWID! Deny update of connection info for "), 1u);
    EXPECT_EQ(log.count("Debug: Failed to update connection info for [::1]:"), 1u);
    EXPECT_EQ(log.count("Info: Received X-SWID header for connection [::1]:"), 3u);
    EXPECT_EQ(host.clientTypeRequests(), 1u);
}

TEST_F(RequestFactoryTest, requests_are_logged_without_their_credentials)
{
    EXPECT_EQ(get("/", {{"Authorization", "Basic c2VjcmV0OnNlY3JldA=="}, {"X-Visible", "shown"}}), "hello");
    EXPECT_EQ(log.count("Info: HTTP Request [::1]:"), 1u);
    EXPECT_EQ(log.count(": GET / HTTP/1.1"), 1u);
    EXPECT_EQ(log.count("Trace: X-Visible: shown"), 1u);
    EXPECT_EQ(log.count("Trace: Authorization: <not logged>"), 1u);
    EXPECT_EQ(log.count("c2VjcmV0"), 0u);
}

TEST_F(RequestFactoryTest, without_a_connection_manager_the_software_id_is_logged_and_the_request_served)
{
    Wexa::Net::ClientConnectionManager::Ptr held = ApplicationServices::getService<Wexa::Net::ClientConnectionManager>();
    ApplicationServices::unregisterService<Wexa::Net::ClientConnectionManager>();
    EXPECT_EQ(get("/", {{"X-SWID", "A"}}), "hello");
    EXPECT_EQ(log.count("Error: Unable to access ClientConnectionManager! Can not update connection infos!"), 1u);
    ApplicationServices::registerService(held);
}

} // namespace
} // namespace sfw_comm_test
