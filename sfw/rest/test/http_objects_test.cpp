#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/Query/ValueSearch.h"
#include "sfw/rest/Command/QueryFilterJSON.h"
#include "sfw/rest/Command/RequestBase.h"
#include "sfw/rest/Command/HttpResponse.h"
#include "sfw/rest/Http/WexaHttpCacheHandler.h"
#include "sfw/rest/ServiceRegistryConnection.h"

#include "Http/HTTPEncoderDecoder.h"
#include "compressed_text.h"

#include "log_capture_channel.h"
#include "nx/testing/at_once.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace Wexa::Command;
using Poco::Net::HTTPResponse;

// Collects in memory what would go to a client. The send functions that the tests rely on mark it
// as sent, which is how HttpResponse can notice a second send.
class FakeResponse : public Poco::Net::HTTPServerResponse {
public:
    void sendContinue() override {}
    // Hands out the body stream as Poco does after writing the headers. What the caller writes to
    // it lands in body().
    std::ostream& send() override
    {
        ++m_sends;
        m_sent = true;
        return m_body;
    }
    void sendFile(const std::string&, const std::string&) override {}
    // Sets the length as Poco's own sendBuffer() does, so tests can read Content-Length whichever
    // way the body was sent.
    void sendBuffer(const void* buffer, std::size_t length) override
    {
        ++m_sends;
        m_sent = true;
        setContentLength64(static_cast<Poco::Int64>(length));
        m_body.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(length));
    }
    void redirect(const std::string&, HTTPStatus) override {}
    void requireAuthentication(const std::string&) override {}
    bool sent() const override { return m_sent; }

    std::string body() const { return m_body.str(); }
    // Tells a refused second send from a repeated one, which the sent flag alone cannot.
    int sends() const { return m_sends; }

private:
    std::ostringstream m_body;
    bool m_sent = false;
    int m_sends = 0;
};

// A request without a connection. It sets no length or chunking by itself, so a test that wants
// its body read has to declare one of them.
class FakeRequest : public Poco::Net::HTTPServerRequest {
public:
    FakeRequest(const std::string& method, const std::string& target, const std::string& body = "")
        : m_body(body), m_params(new Poco::Net::HTTPServerParams)
    {
        setMethod(method);
        setURI(target);
    }
    // The same stream each time: a body that was read once is used up, so tests make a new request
    // for each reading.
    std::istream& stream() override { return m_body; }
    const Poco::Net::SocketAddress& clientAddress() const override { return m_address; }
    const Poco::Net::SocketAddress& serverAddress() const override { return m_address; }
    const Poco::Net::HTTPServerParams& serverParams() const override { return *m_params; }
    Poco::Net::HTTPServerResponse& response() const override { return m_response; }
    bool secure() const override { return false; }

private:
    std::istringstream m_body;
    Poco::Net::SocketAddress m_address;
    // The params are reference counted and cannot be deleted directly, so the pointer takes over
    // the first reference.
    Poco::AutoPtr<Poco::Net::HTTPServerParams> m_params;
    // Mutable because response() is const in Poco's interface but returns a reference that can be
    // written to.
    mutable FakeResponse m_response;
};

std::string gzipped(const std::string& text)
{
    return sfw_rest_test::compressed(text, Poco::DeflatingStreamBuf::STREAM_GZIP);
}

TEST(HttpRequest, MethodsAndBodies)
{
    // One request and what should become of it: the type read from the method, how the body
    // reading ended, and the status to answer with.
    struct Case {
        std::string method;
        std::string length;  // "-" for none
        bool chunked;
        std::string body;
        HttpRequest::RequestType type;
        HttpRequest::BodyState state;
        HTTPResponse::HTTPStatus status;
    };
    // The bound is 10 bytes, so the 11-byte bodies are too large, whether a length announces it or
    // only reading the chunked stream shows it. A length of 0 leaves the waiting text unread. POST
    // and PUT need a length or chunking; GET, HEAD and DELETE do not. PATCH is unsupported as a
    // type, yet its body is read, and "get" shows that methods are case-sensitive.
    const Case cases[] = {
        {"GET", "-", false, "", HttpRequest::GET, HttpRequest::BODY_NONE, HTTPResponse::HTTP_OK},
        {"HEAD", "-", false, "", HttpRequest::HEAD, HttpRequest::BODY_NONE, HTTPResponse::HTTP_OK},
        {"POST", "0", false, "ignored", HttpRequest::POST, HttpRequest::BODY_NONE, HTTPResponse::HTTP_OK},
        {"POST", "-", true, "{\"a\":1}", HttpRequest::POST, HttpRequest::BODY_READ, HTTPResponse::HTTP_OK},
        {"POST", "-", false, "x", HttpRequest::POST, HttpRequest::BODY_LENGTH_REQUIRED,
         HTTPResponse::HTTP_LENGTH_REQUIRED},
        {"PUT", "-", false, "x", HttpRequest::PUT, HttpRequest::BODY_LENGTH_REQUIRED,
         HTTPResponse::HTTP_LENGTH_REQUIRED},
        {"DELETE", "-", false, "", HttpRequest::DELETE, HttpRequest::BODY_NONE, HTTPResponse::HTTP_OK},
        {"PATCH", "3", false, "abc", HttpRequest::UNSUPPORTED, HttpRequest::BODY_READ, HTTPResponse::HTTP_OK},
        {"get", "-", false, "", HttpRequest::UNSUPPORTED, HttpRequest::BODY_NONE, HTTPResponse::HTTP_OK},
        {"POST", "11", false, "0123456789a", HttpRequest::POST, HttpRequest::BODY_TOO_LARGE,
         HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE},
        {"POST", "-", true, "0123456789a", HttpRequest::POST, HttpRequest::BODY_TOO_LARGE,
         HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE},
    };
    for (const Case& c : cases) {
        FakeRequest request(c.method, "/svc/res", c.body);
        // Without the header Poco reports a length of -1, which is what the check of
        // getContentLength() expects for "-".
        if (c.length != "-") {
            request.setContentLength64(std::stoll(c.length));
        }
        request.setChunkedTransferEncoding(c.chunked);
        // Reads the body at once, so the length and the chunking must be set by now.
        const HttpRequest rest(request, 10);
        const std::string label = c.method + " " + c.length + " " + c.body;
        EXPECT_EQ(rest.getType(), c.type) << label;
        EXPECT_EQ(rest.getBodyState(), c.state) << label;
        EXPECT_EQ(rest.getBodyStatus(), c.status) << label;
        // Only a body that was read completely counts as a message; a refused one leaves none.
        EXPECT_EQ(rest.hasMessage(), c.state == HttpRequest::BODY_READ) << label;
        EXPECT_EQ(rest.hasContentLength(), c.length != "-") << label;
        EXPECT_EQ(rest.getContentLength(), c.length == "-" ? -1 : std::stoll(c.length)) << label;
        if (c.state == HttpRequest::BODY_READ) {
            EXPECT_EQ(rest.getMessage(), c.body) << label;
        }
    }
}

TEST(HttpRequest, CodedBodiesTargetsAndJson)
{
    const std::string json = R"({"secret":"token","n":1})";
    FakeRequest coded("POST", "/svc/res", gzipped(json));
    coded.set("Content-Encoding", "gzip");
    // Chunked, because a POST with neither length nor chunking would be refused before any
    // decoding.
    coded.setChunkedTransferEncoding(true);
    Wexa::Net::HTTPEncoderDecoder codec(coded, coded.response());
    const HttpRequest decoded(coded, codec);
    EXPECT_EQ(decoded.getMessage(), json);
    // Asserted, since the next line dereferences the result.
    ASSERT_TRUE(decoded.asJson());
    EXPECT_EQ(decoded.asJson()->getValue<int>("n"), 1);

    // The same request without a codec: the coding header alone changes nothing and the bytes stay
    // compressed.
    FakeRequest raw("POST", "/svc/res", gzipped(json));
    raw.set("Content-Encoding", "gzip");
    raw.setChunkedTransferEncoding(true);
    EXPECT_EQ(HttpRequest(raw).getMessage(), gzipped(json));

    // The 100000 characters compress to far fewer than 1000 bytes, so only the inflated size can
    // go over the bound.
    FakeRequest bomb("POST", "/svc/res", gzipped(std::string(100000, 'a')));
    bomb.set("Content-Encoding", "gzip");
    bomb.setChunkedTransferEncoding(true);
    Wexa::Net::HTTPEncoderDecoder bombCodec(bomb, bomb.response(), 1000);
    EXPECT_EQ(HttpRequest(bomb, bombCodec, 1000).getBodyStatus(), HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE);

    // A body that cannot be decoded is the client's error, 400, and not a matter of size, 413.
    FakeRequest corrupt("POST", "/svc/res", "not gzip at all");
    corrupt.set("Content-Encoding", "gzip");
    corrupt.setChunkedTransferEncoding(true);
    Wexa::Net::HTTPEncoderDecoder corruptCodec(corrupt, corrupt.response());
    EXPECT_EQ(HttpRequest(corrupt, corruptCodec).getBodyStatus(), HTTPResponse::HTTP_BAD_REQUEST);

    // getUrl() returns the target as it was sent, while path and parameters are decoded: %73 is s
    // and %20 a space.
    FakeRequest target("GET", "/svc/re%73?a=x%20y");
    const HttpRequest encoded(target);
    EXPECT_EQ(encoded.getUrl(), "/svc/re%73?a=x%20y");
    EXPECT_EQ(encoded.getUrlPath().getResource(), "res");
    EXPECT_EQ(encoded.getUrlPath().getQueryParameters("a"), std::vector<std::string>{"x y"});
    // An escape that cannot be decoded does not make the constructor throw; it leaves an invalid
    // path for the caller to check.
    FakeRequest bad("GET", "/svc/%zz");
    EXPECT_FALSE(HttpRequest(bad).getUrlPath().isValid());

    // Captured from here on, so that the counts below cover only the requests that follow.
    sfw_util_test::Framework_log_capture log;
    FakeRequest get("GET", "/svc/res");
    // No body is not a parsing failure: the result is null and nothing is logged.
    EXPECT_FALSE(HttpRequest(get).asJson());
    EXPECT_EQ(log.channel().lines().size(), 0u);
    // One text is broken JSON, the other is valid JSON but an array. Both give null, as only an
    // object is accepted.
    for (const std::string body : {"{\"secret\":", "[\"secret\"]"}) {
        FakeRequest notJson("POST", "/svc/res", body);
        notJson.setContentLength64(static_cast<Poco::Int64>(body.size()));
        const HttpRequest rest(notJson);
        EXPECT_FALSE(rest.asJson());
        // Asked twice on purpose: each call parses and logs again, so two bodies give the four
        // lines counted below.
        EXPECT_FALSE(rest.asJson());
    }
    EXPECT_EQ(log.count("Debug: Parsing JSON obj failed: "), 4u);
    // The log says that parsing failed but must not quote the body, which may hold credentials.
    EXPECT_EQ(log.count("secret"), 0u);
}

TEST(HttpResponse, SendVariants)
{
    // A request and a response that outlive a single send, so a test can send twice on one
    // response. The answer goes to the separate response member, not to the request's own.
    struct Sent {
        FakeRequest request{"GET", "/"};
        FakeResponse response;
        void send(const HttpResponse& answer, bool skip = false)
        {
            Wexa::Net::HTTPEncoderDecoder codec(request, response);
            answer.send(response, codec, skip);
        }
    };
    {
        Sent s;
        s.send(HttpResponse());
        EXPECT_EQ(s.response.getStatus(), HTTPResponse::HTTP_OK);
        // An empty answer declares a length of 0 and no content type.
        EXPECT_FALSE(s.response.has("Content-Type"));
        EXPECT_EQ(s.response.getContentLength64(), 0);
    }
    // The location is set for both statuses but sent only with 201.
    for (const auto status : {HTTPResponse::HTTP_CREATED, HTTPResponse::HTTP_OK}) {
        Sent s;
        HttpResponse answer(status);
        answer.setLocation("/svc/res/x");
        s.send(answer);
        EXPECT_EQ(s.response.has("Location"), status == HTTPResponse::HTTP_CREATED);
    }
    {
        Sent s;
        const HttpResponse error = HttpResponse::createError(HTTPResponse::HTTP_NOT_FOUND, "");
        // Skipping the body, as for HEAD, still declares the length it would have had.
        s.send(error, true);
        const std::string body = R"({"code":404,"message":"element not found","status":"error"})";
        EXPECT_EQ(s.response.getContentLength64(), static_cast<Poco::Int64>(body.size()));
        EXPECT_EQ(s.response.body(), "");
        EXPECT_EQ(s.response.getContentType(), "application/json; charset=utf-8");
        sfw_util_test::Framework_log_capture log;
        // The response was already sent, so this call must only log a warning: the count stays at
        // 1.
        s.send(error);
        EXPECT_EQ(s.response.sends(), 1);
        EXPECT_EQ(log.count("Warning: HTTP response was already send!"), 1u);
    }
    {
        Sent s;
        sfw_util_test::Framework_log_capture log;
        // The overload with a separate code: 418 goes on the status line and 7 into the body.
        s.send(HttpResponse::createError(static_cast<HTTPResponse::HTTPStatus>(418), 7, "x"));
        EXPECT_EQ(s.response.body(), R"({"code":7,"message":"x","status":"error"})");
        EXPECT_EQ(s.response.getStatus(), 418);
        // The body is exactly 41 characters long. The log gets this size and not the text, as the
        // next line checks.
        EXPECT_EQ(log.count("Trace: HTTP Response-Body:\t41 bytes"), 1u);
        EXPECT_EQ(log.count("\"code\""), 0u);
    }
    EXPECT_EQ(Wexa::getDefaultMessage(HTTPResponse::HTTP_UNAUTHORIZED), "unauthorized");
    // With an empty message both the text and the code in the body follow from the status.
    const HttpResponse unauthorized = HttpResponse::createError(HTTPResponse::HTTP_UNAUTHORIZED, "");
    EXPECT_EQ(unauthorized.getStatus(), HTTPResponse::HTTP_UNAUTHORIZED);
    EXPECT_EQ(unauthorized.getJson()->getValue<std::string>("message"), "unauthorized");
    EXPECT_EQ(unauthorized.getJson()->getValue<int>("code"), 401);
    EXPECT_EQ(Wexa::getDefaultMessage(HTTPResponse::HTTP_SERVICE_UNAVAILABLE), "service unavailable");
    EXPECT_EQ(Wexa::getDefaultMessage(HTTPResponse::HTTP_GONE), "element has gone");
    // A 204 does not count as a success here, so code that asks isSuccess() treats it unlike 200
    // to 202.
    EXPECT_FALSE(HttpResponse::isSuccess(HTTPResponse::HTTP_NO_CONTENT));
    EXPECT_TRUE(HttpResponse::isSuccess(HTTPResponse::HTTP_ACCEPTED));
}

TEST(HttpResponse, DefaultMessagesByStatus)
{
    // Two statuses may share a text: 409 and 410 both say that the element has gone, and 200 to
    // 202 all say ok.
    const std::pair<int, std::string> cases[] = {
        {200, "ok"}, {201, "ok"}, {202, "ok"},
        {400, "invalid request"}, {403, "access forbidden"}, {404, "element not found"},
        {409, "element has gone"}, {410, "element has gone"},
        {500, "internal processing error"}, {501, "operation not available"},
        {401, "unauthorized"}, {503, "service unavailable"}, {204, "no content"},
    };
    for (const auto& [status, message] : cases) {
        const auto code = static_cast<HTTPResponse::HTTPStatus>(status);
        EXPECT_EQ(Wexa::getDefaultMessage(code), message) << status;
        // createError() does not check that the status is an error; it also takes 200 and puts
        // that code and the default text into the body.
        const HttpResponse error = HttpResponse::createError(code, "");
        EXPECT_EQ(error.getJson()->getValue<std::string>("message"), message) << status;
        EXPECT_EQ(error.getJson()->getValue<int>("code"), status) << status;
    }
}

TEST(HttpResponse, BodyKinds)
{
    HttpResponse answer;
    EXPECT_FALSE(answer.hasContent());
    // An answer has one kind of body at a time. Setting text drops the JSON and setting JSON drops
    // the text, and the content type changes with it.
    answer.setDataFromObject(ResponseObject().getObject());
    answer.setDataFromText("t", "text/plain");
    EXPECT_FALSE(answer.hasJsonContent());
    EXPECT_EQ(answer.getMimetype(), "text/plain");
    EXPECT_EQ(answer.getText(), "t");
    answer.setDataFromObject(ResponseObject().getObject());
    EXPECT_FALSE(answer.hasTextContent());
    EXPECT_EQ(answer.getMimetype(), "application/json; charset=utf-8");
    // Written out instead of using EXPECT_THROW because the message is checked too; FAIL() is
    // reached only when nothing was thrown.
    try {
        answer.getText();
        FAIL();
    } catch (const Poco::InvalidAccessException& e) {
        EXPECT_EQ(e.message(), "Text content is not available");
    }
    answer.clearData();
    // After clearData() there is no JSON either, and asking for it throws instead of returning
    // null.
    EXPECT_THROW(answer.getJson(), Poco::InvalidAccessException);
    // The cast selects the overload that takes a pointer; a bare nullptr would not say which type
    // is meant.
    EXPECT_THROW(answer.setDataFromObject(static_cast<const ResponseObject*>(nullptr)), Poco::NullPointerException);
    const ResponseObject envelope(404, "gone");
    answer.setDataFromObject(&envelope);
    EXPECT_EQ(answer.getJson()->getValue<std::string>("message"), "gone");
    // This compares pointers, not contents: both answers hold the same envelope object, so
    // changing it through one would change the other.
    EXPECT_EQ(HttpResponse::createStatusOk(HTTPResponse::HTTP_CREATED).getJson(),
              HttpResponse::createStatusOk(HTTPResponse::HTTP_OK).getJson());
}

TEST(WexaHttpCacheHandler, TagsLeaveOutTheTime)
{
    Poco::JSON::Array::Ptr data = new Poco::JSON::Array;
    data->add(1);
    // Both envelopes hold the same data and differ only in their times, 10 and 20, so equal tags
    // mean that the time was left out.
    ResponseObject first(data);
    ResponseObject second(data);
    first.getObject()->set("timestamp", 10);
    second.getObject()->set("timestamp", 20);
    FakeRequest request("GET", "/");
    FakeResponse a;
    FakeResponse b;
    Wexa::Net::WexaHttpCacheHandler::handleRequest(request, a, first.getObject());
    Wexa::Net::WexaHttpCacheHandler::handleRequest(request, b, second.getObject());
    EXPECT_EQ(a.get("ETag"), b.get("ETag"));
    const std::string before = R"({"data":[1],"status":"ok","timestamp":10})";
    FakeResponse plain;
    // The base handler tags the text as it is. Equal tags show that the envelope is tagged as its
    // compact text without the timestamp member.
    Wexa::Net::HTTPCacheHandler::handleRequest(request, plain, std::string(R"({"data":[1],"status":"ok"})"));
    EXPECT_EQ(a.get("ETag"), plain.get("ETag"));
    // Raw bytes are tagged by the base as they stand: the same bytes, the same tag.
    const std::string compact = R"({"data":[1],"status":"ok"})";
    FakeResponse raw;
    EXPECT_EQ(Wexa::Net::WexaHttpCacheHandler::handleRequest(request, raw, compact.data(),
                                                             static_cast<Poco::UInt32>(compact.size())),
              Wexa::Net::HTTPCacheHandler::CONTENT_CHANGED);
    EXPECT_EQ(raw.get("ETag"), plain.get("ETag"));
    // A text body, given alone or in a REST response, is tagged as the base tags it.
    FakeResponse text;
    EXPECT_EQ(Wexa::Net::WexaHttpCacheHandler::handleRequest(request, text, compact),
              Wexa::Net::HTTPCacheHandler::CONTENT_CHANGED);
    EXPECT_EQ(text.get("ETag"), plain.get("ETag"));
    HttpResponse textResponse(HTTPResponse::HTTP_OK);
    textResponse.setDataFromText(compact, "text/plain");
    FakeResponse fromRest;
    Wexa::Net::WexaHttpCacheHandler::handleRequest(request, fromRest, textResponse);
    EXPECT_EQ(fromRest.get("ETag"), plain.get("ETag"));

    FakeRequest conditional("GET", "/");
    // Uses the tag of the first answer as a client would on its next request.
    conditional.set("If-None-Match", a.get("ETag"));
    FakeResponse notModified;
    EXPECT_EQ(Wexa::Net::WexaHttpCacheHandler::handleRequest(conditional, notModified, first.getObject()),
              Wexa::Net::HTTPCacheHandler::CONTENT_UNCHANGED);
    EXPECT_EQ(notModified.getStatus(), HTTPResponse::HTTP_NOT_MODIFIED);
    std::ostringstream after;
    first.getObject()->stringify(after, 0, -1);
    // The timestamp must still be in the object after tagging, since the same object is sent
    // afterwards.
    EXPECT_EQ(after.str(), before);

    // A null time does not stop the tag, and stays in the body.
    first.getObject()->set("timestamp", Poco::Dynamic::Var());
    FakeResponse nullTime;
    Wexa::Net::WexaHttpCacheHandler::handleRequest(request, nullTime, first.getObject());
    EXPECT_EQ(nullTime.get("ETag"), a.get("ETag"));
    EXPECT_TRUE(first.getObject()->has("timestamp"));

    sfw_util_test::Framework_log_capture log;
    FakeResponse empty;
    // An answer without a body has nothing to tag. It counts as changed, so the caller goes on and
    // sends it, without an ETag and with one warning in the log.
    EXPECT_EQ(Wexa::Net::WexaHttpCacheHandler::handleRequest(request, empty, HttpResponse()),
              Wexa::Net::HTTPCacheHandler::CONTENT_CHANGED);
    EXPECT_FALSE(empty.has("ETag"));
    EXPECT_EQ(log.count("Warning: Missing data for ETag creation."), 1u);
}

// Makes connectTo() callable from the tests, so they can use an address of their own instead of
// the fixed one.
class RegistryProbe : public Wexa::ServiceRegistryConnection {
public:
    using ServiceRegistryConnection::connectTo;
};

TEST(ServiceRegistryConnection, AddressAndRefusal)
{
    EXPECT_EQ(Wexa::ServiceRegistryConnection::ADDRESS, "::1");
    EXPECT_EQ(Wexa::ServiceRegistryConnection::PORT, 80);
    Poco::UInt16 port = 0;
    {
        // Binds to a free port and closes it again at the end of the block, which gives a port
        // number that nobody listens on.
        Poco::Net::ServerSocket closed(Poco::Net::SocketAddress("[::1]:0"));
        port = closed.address().port();
    }
    sfw_util_test::Framework_log_capture log;
    // A refused connection is reported as null and a warning, not as an exception.
    EXPECT_FALSE(RegistryProbe::connectTo(Poco::Net::SocketAddress("::1", port)));
    EXPECT_EQ(log.count("Warning: caught exception in connect: "), 1u);
    EXPECT_EQ(log.count("Debug: Connecting to ServiceRegistry: [::1]:" + std::to_string(port)), 1u);

    Poco::Net::ServerSocket listening(Poco::Net::SocketAddress("[::1]:0"));
    // Nobody calls accept(): the system completes the connection into the listening socket's
    // queue, which is enough for connect to succeed.
    const auto socket = RegistryProbe::connectTo(listening.address());
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->peerAddress().port(), listening.address().port());
}

// The standard endpoint, [::1]:80, in a network namespace of the test's own
// so that the machine's port 80 plays no part: refused, then reached.
TEST(ServiceRegistryConnection, TheStandardEndpointRefusedThenReached)
{
    // Null when the namespace cannot be made, for example without the needed rights; the test is
    // then skipped.
    auto space = nx::testing::Net_namespace::create();
    if (!space) {
        NX_SKIP_MISSING("a network namespace (CAP_NET_ADMIN and the ip tool)");
    }
    // Sockets live in the namespace of the thread that opens them.
    std::thread inside([&] {
        // Has to come before any socket is opened in this thread, or that socket would belong to
        // the machine's own network.
        space->enter_this_thread();
        sfw_util_test::Framework_log_capture log;
        const Wexa::ServiceRegistryConnection connection;
        // Nothing listens in the new namespace yet, so port 80 refuses whatever runs on the
        // machine.
        EXPECT_FALSE(connection.connect());
        EXPECT_EQ(log.count("Warning: caught exception in connect: "), 1u);
        EXPECT_EQ(log.count("Debug: Connecting to ServiceRegistry: [::1]:80"), 1u);

        Poco::Net::ServerSocket registry(Poco::Net::SocketAddress("[::1]:80"));
        const auto socket = connection.connect();
        // Inside the lambda a failed assertion leaves only the lambda; the join below still
        // happens.
        ASSERT_TRUE(socket);
        EXPECT_EQ(socket->peerAddress().toString(), "[::1]:80");
    });
    // The thread uses the namespace object by reference, so it must end before that object goes
    // out of scope.
    inside.join();
}

// Threads that serve at the same moment, in a fresh process so that the
// shared OK envelope and the path and criterion patterns are made by their
// first uses: each reads a request of its own and a copy of a shared one
// (whose criteria the copies share), filters one shared input with it,
// tags and sends the OK answer, matches texts with one shared criterion and
// reaches the registry, and all get the same results.
TEST(SharedUse, ThreadsServeAtTheSameMoment)
{
    const std::string problem = nx::testing::run_in_fresh_process([] {
        // A list of two patterns: ab% matches texts that start with ab, and x matches only x
        // itself.
        const AttributeValueSearch shared("name", "ab%,x");
        // The encoded re% selects the red items, which are the even ones. Sorted by falling n they
        // are 8, 6, 4, 2, 0, and the limit keeps the first three.
        const RequestBase sharedRequest(Poco::URI("/svc/res?$sortby=-n&$limit=3&colour=re%25"));
        Poco::JSON::Array input;
        for (int i = 0; i < 10; ++i) {
            Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
            item->set("id", "id" + std::to_string(i));
            item->set("n", i);
            item->set("colour", i % 2 == 0 ? "red" : "blue");
            input.add(item);
        }
        // Never accepts. The eight connections wait in its queue, which by Poco's default has room
        // for 64.
        Poco::Net::ServerSocket registry(Poco::Net::SocketAddress("[::1]:0"));
        return nx::testing::at_once(8, [&](int, std::string& trouble) {
            const RequestBase own(Poco::URI("/svc/res/6f1c2d3e-0000-4000-8000-000000000001?$fields=id"));
            // Each thread makes its own copy while the others copy the same original, so the
            // sharing of criteria is exercised at the same moment.
            const RequestBase copy(sharedRequest);
            Poco::JSON::Array filtered;
            QueryFilterJSON().filterJSONArrayByQuery(input, copy, filtered);
            std::string page;
            for (unsigned i = 0; i < filtered.size(); ++i) {
                page += filtered.getObject(i)->getValue<std::string>("id") + ",";
            }
            if (page != "id8,id6,id4,") {
                trouble = "filtered to " + page;
            }
            if (own.getUrlPath().getCharacteristic() != UrlPath::SERVICE_RESOURCE_ELEMENT) {
                trouble = "the own request's path was not read";
            }
            const HttpResponse ok = HttpResponse::createStatusOk(HTTPResponse::HTTP_OK);
            FakeRequest request("GET", "/");
            FakeResponse response;
            // The request carries no If-None-Match, so any other result means that state leaked in
            // from another thread.
            if (Wexa::Net::WexaHttpCacheHandler::handleRequest(request, response, ok) !=
                Wexa::Net::HTTPCacheHandler::CONTENT_CHANGED) {
                trouble = "the first answer was taken for a cached one";
            }
            Wexa::Net::HTTPEncoderDecoder codec(request, response);
            ok.send(response, codec, false);
            std::string matched;
            // One digit for each text, in this order, so a thread that matched differently returns
            // a different string.
            for (const char* text : {"ab", "abc", "x", "xa", "b", ""}) {
                matched += shared.match(std::string(text)) ? '1' : '0';
            }
            const auto socket = RegistryProbe::connectTo(registry.address());
            if (!socket || socket->peerAddress().port() != registry.address().port()) {
                trouble = "the registry was not reached";
            }
            // Puts the tag, the body sent, the matches and the page into one string, so that a
            // difference in any of them shows when the threads' results are compared.
            return response.get("ETag") + " " + response.body() + " " + matched + " " + page;
        });
    });
    EXPECT_EQ(problem, "");
}

}  // namespace
