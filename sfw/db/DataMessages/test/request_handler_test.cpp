#include "framed_server.h"
#include "request_server.h"

#include "sfw/db/DataMessages/KRMDataMessage.h"
#include "sfw/db/DataMessages/RequestExchange.h"

#include "sfw/rest/Command/HttpRequest.h"
#include "sfw/rest/Command/HttpResponse.h"

#include "nx/testing/hostile_peer.h"
#include "nx/testing/wait.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/SynchronizedObject.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using sfw_db_request_test::Answer;
using sfw_db_request_test::call;
using sfw_db_request_test::HandlerFactory;
using sfw_db_request_test::LoopbackServer;
using sfw_rest_test::FramedServer;
using sfw_rest_test::RawAnswer;
using sfw_rest_test::sendAfterAGet;
using HTTPStatus = Poco::Net::HTTPResponse::HTTPStatus;

// What the scripted operations answer, and what they saw.
struct Script {
    HTTPStatus status = Poco::Net::HTTPResponse::HTTP_OK;
    std::string json;  // set as the answer's content when not empty
    bool throwAfterFill = false;
    std::atomic<int> calls{0};
    std::string lastOperation;
    std::string lastBody;
    std::thread::id lastThread;

    // A blocking operation waits here until released.
    bool block = false;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool released = false;
    std::atomic<int> blocked{0};
};

class ScriptedHandler : public Wexa::HttpRequestHandlerBase {
public:
    ScriptedHandler(Wexa::Util::MessageSync& sync, Script& script, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds bodyTimeout = defaultBodyTimeout)
        : HttpRequestHandlerBase(sync), m_script(script)
    {
        setRequestTimeout(timeout);
        setBodyTimeout(bodyTimeout);
    }

protected:
    HTTPStatus processGetRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                 const Poco::URI&, const Segments&) override
    {
        return run("GET", request, response);
    }
    HTTPStatus processHeadRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                  const Poco::URI&, const Segments&) override
    {
        return run("HEAD", request, response);
    }
    HTTPStatus processPostRequest(const Wexa::Command::HttpRequest& request, Wexa::Command::HttpResponse& response,
                                  const Poco::URI&, const Segments&) override
    {
        return run("POST", request, response);
    }
    HTTPStatus processDeleteRequest(const Wexa::Command::HttpRequest& request,
                                    Wexa::Command::HttpResponse& response, const Poco::URI&,
                                    const Segments&) override
    {
        return run("DELETE", request, response);
    }

private:
    HTTPStatus run(const std::string& operation, const Wexa::Command::HttpRequest& request,
                   Wexa::Command::HttpResponse& response)
    {
        m_script.lastOperation = operation;
        m_script.lastBody = request.getMessage();
        m_script.lastThread = std::this_thread::get_id();
        // Counted last: a test that has seen the count may read what it saw.
        ++m_script.calls;
        if (m_script.block) {
            ++m_script.blocked;
            std::unique_lock<std::mutex> lock(m_script.gateMutex);
            m_script.gateChanged.wait(lock, [this] { return m_script.released; });
        }
        if (!m_script.json.empty()) {
            Poco::JSON::Parser parser;
            response.setDataFromObject(parser.parse(m_script.json).extract<Poco::JSON::Object::Ptr>());
        }
        if (m_script.throwAfterFill) {
            throw Poco::IllegalStateException("operation failed");
        }
        return m_script.status;
    }

    Script& m_script;
};

// A request handed straight to processRequestSync, as the worker sees one.
class LocalRequest : public Poco::Net::HTTPServerRequest {
public:
    LocalRequest(const std::string& method, const std::string& target, const std::string& body)
        : m_body(body), m_params(new Poco::Net::HTTPServerParams)
    {
        setMethod(method);
        setURI(target);
        if (!body.empty()) {
            setContentLength(static_cast<std::streamsize>(body.size()));
        }
    }
    std::istream& stream() override { return m_body; }
    const Poco::Net::SocketAddress& clientAddress() const override { return m_address; }
    const Poco::Net::SocketAddress& serverAddress() const override { return m_address; }
    const Poco::Net::HTTPServerParams& serverParams() const override { return *m_params; }
    Poco::Net::HTTPServerResponse& response() const override { return m_response; }
    bool secure() const override { return false; }

private:
    std::istringstream m_body;
    Poco::Net::SocketAddress m_address;
    Poco::AutoPtr<Poco::Net::HTTPServerParams> m_params;
    mutable Wexa::BufferedServerResponse m_response;
};

class RequestHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { m_sync.start(); }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_script.gateMutex);
            m_script.released = true;
        }
        m_script.gateChanged.notify_all();
        m_server.reset();
        m_framed.reset();
        m_sync.stop();
    }

    Poco::UInt16 serve(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        m_server = std::make_unique<LoopbackServer>(
            [this, timeout] { return new ScriptedHandler(m_sync, m_script, timeout); });
        return m_server->port();
    }

    // On the framework's socket, whose waits for a silent peer (two minutes
    // here) outlast every wait of the test: only the body's own deadline
    // can end a request in time.
    Poco::UInt16 serveFramed(std::chrono::milliseconds bodyTimeout)
    {
        Wexa::Net::ClientConnectionManager::ConnectionLimits limits;
        limits.headTimeoutMs = 120000;
        limits.idleTimeoutMs = 120000;
        const auto make = [this, bodyTimeout] {
            return new ScriptedHandler(m_sync, m_script, std::chrono::seconds(30), bodyTimeout);
        };
        m_framed.reset();
        m_framed = std::make_unique<FramedServer>(new HandlerFactory(make), limits);
        return m_framed->port();
    }

    std::string field(const Answer& answer, const std::string& name)
    {
        Poco::JSON::Parser parser;
        auto object = parser.parse(answer.body).extract<Poco::JSON::Object::Ptr>();
        return object->has(name) ? object->get(name).toString() : "<absent>";
    }

    Wexa::Util::MessageSync m_sync;
    Script m_script;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<FramedServer> m_framed;
};

// Dispatch is by exact method: the four operations run on the worker, every
// other token (PATCH, PUT, lower case) is 405 with an error body and runs
// nothing; OPTIONS is the CORS handler's and never reaches an operation.
TEST_F(RequestHandlerTest, MethodsDispatchOrAnswer405)
{
    m_script.json = R"({"answer":1})";
    const Poco::UInt16 port = serve();
    struct Case {
        std::string method;
        int status;
        std::string operation;  // empty: none runs
    };
    const Case cases[] = {
        {"GET", 200, "GET"},   {"HEAD", 200, "HEAD"}, {"POST", 200, "POST"}, {"DELETE", 200, "DELETE"},
        {"PATCH", 405, ""},    {"PUT", 405, ""},      {"get", 405, ""},      {"post", 405, ""},
        {"BREW", 405, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const int before = m_script.calls;
        m_script.lastOperation.clear();
        const Answer answer = call(port, c.method, "/svc/res");
        EXPECT_EQ(c.status, answer.status);
        EXPECT_EQ(c.operation.empty() ? before : before + 1, m_script.calls.load());
        EXPECT_EQ(c.operation, m_script.lastOperation);
        if (c.status == 405) {
            EXPECT_EQ("error", field(answer, "status"));
            EXPECT_EQ("405", field(answer, "code"));
        } else if (c.method == "HEAD") {
            EXPECT_TRUE(answer.body.empty());
            EXPECT_FALSE(answer.header("ETag").empty());
        } else {
            EXPECT_EQ("1", field(answer, "answer"));
        }
    }
    EXPECT_NE(std::this_thread::get_id(), m_script.lastThread);

    const int before = m_script.calls;
    const Answer preflight = call(port, "OPTIONS", "/no/such/path",
                                  "", {{"Origin", "http://peer.example"}, {"Access-Control-Request-Method", "PATCH"}});
    EXPECT_EQ(before, m_script.calls.load());
    EXPECT_NE(std::string::npos, preflight.header("Access-Control-Allow-Methods").find("PATCH"));
    EXPECT_EQ("*", preflight.header("Access-Control-Allow-Origin"));
}

// A failing HEAD is answered like a failing GET, but its error body never
// reaches the wire: the next answer on the connection starts right after
// the HEAD's header.
TEST_F(RequestHandlerTest, AFailingHeadSendsNoBodyOnTheConnection)
{
    m_script.status = Poco::Net::HTTPResponse::HTTP_NOT_FOUND;
    const Poco::UInt16 port = serve();
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    socket.setReceiveTimeout(Poco::Timespan(60, 0));
    const std::string requests = "HEAD /svc/res HTTP/1.1\r\nHost: t\r\n\r\n"
                                 "GET /svc/res HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    socket.sendBytes(requests.data(), static_cast<int>(requests.size()));
    std::string received;
    char buffer[4096];
    for (int n = 0; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_EQ(0U, received.find("HTTP/1.1 404")) << received;
    const size_t headEnd = received.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, headEnd) << received;
    EXPECT_EQ(headEnd + 4, received.find("HTTP/1.1 404", 1)) << received;
    EXPECT_EQ(2, m_script.calls.load());
}

// Only 200, 201 and 202 are success: other statuses are errors with the
// operation's content when it has some, else an error body with the status.
TEST_F(RequestHandlerTest, StatusesOutsideSuccessAreErrors)
{
    const Poco::UInt16 port = serve();
    struct Case {
        std::string method;
        HTTPStatus status;
        std::string json;
        bool throws;
        int expected;
        std::string bodyField;  // field and value expected in the body
        std::string bodyValue;
    };
    const Case cases[] = {
        {"POST", Poco::Net::HTTPResponse::HTTP_NO_CONTENT, "", false, 204, "", ""},
        {"DELETE", Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED, "", false, 304, "", ""},
        {"POST", Poco::Net::HTTPResponse::HTTP_CREATED, "", false, 201, "status", "ok"},
        {"DELETE", Poco::Net::HTTPResponse::HTTP_ACCEPTED, "", false, 202, "status", "ok"},
        {"POST", Poco::Net::HTTPResponse::HTTP_NOT_FOUND, R"({"own":"body"})", false, 404, "own", "body"},
        {"GET", Poco::Net::HTTPResponse::HTTP_OK, R"({"filled":true})", true, 500, "filled", "true"},
        {"POST", Poco::Net::HTTPResponse::HTTP_OK, "", true, 500, "code", "500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status));
        m_script.status = c.status;
        m_script.json = c.json;
        m_script.throwAfterFill = c.throws;
        const Answer answer = call(port, c.method, "/svc/res/x");
        EXPECT_EQ(c.expected, answer.status);
        if (!c.bodyField.empty()) {
            EXPECT_EQ(c.bodyValue, field(answer, c.bodyField));
        }
    }
}

// A conditional write is refused before any operation runs; a GET whose
// tag matches gets 304 without a body, a stale tag the full answer.
TEST_F(RequestHandlerTest, ConditionalRequests)
{
    m_script.json = R"({"v":1})";
    const Poco::UInt16 port = serve();
    for (const std::string method : {"POST", "DELETE"}) {
        const Answer refused = call(port, method, "/svc/res", method == "POST" ? "{}" : "", {{"If-None-Match", "1"}});
        EXPECT_EQ(412, refused.status);
        EXPECT_TRUE(refused.body.empty());
    }
    EXPECT_EQ(0, m_script.calls.load());

    const Answer first = call(port, "GET", "/svc/res");
    ASSERT_EQ(200, first.status);
    const std::string tag = first.header("ETag");
    ASSERT_FALSE(tag.empty());
    const Answer same = call(port, "GET", "/svc/res", "", {{"If-None-Match", tag}});
    EXPECT_EQ(304, same.status);
    EXPECT_TRUE(same.body.empty());
    m_script.json = R"({"v":2})";
    const Answer changed = call(port, "GET", "/svc/res", "", {{"If-None-Match", tag}});
    EXPECT_EQ(200, changed.status);
    EXPECT_NE(tag, changed.header("ETag"));
}

TEST_F(RequestHandlerTest, MalformedUriAndBodyReachNoOperation)
{
    const Poco::UInt16 port = serve();
    const Answer bad = call(port, "GET", "/svc/%zz/res");
    EXPECT_EQ(400, bad.status);
    EXPECT_EQ("wrong URI syntax", field(bad, "message"));

    const Answer posted = call(port, "POST", "/svc/res", R"({"name":"n"})");
    EXPECT_EQ(200, posted.status);
    EXPECT_EQ(R"({"name":"n"})", m_script.lastBody);
    EXPECT_EQ(1, m_script.calls.load());
}

// With the queue's thresholds at 2 and 1 and an operation that never
// returns, ten parallel requests are all answered 503: those behind the
// full queue at once, the blocked and the queued ones after the time-out.
// Released, the worker skips the abandoned requests and serves again.
TEST_F(RequestHandlerTest, BlockedWorkerAnswers503AndRecovers)
{
    m_sync.setUpperQueueSizeThreshold(2);
    m_sync.setLowerQueueSizeThreshold(1);
    m_script.block = true;
    const Poco::UInt16 port = serve(std::chrono::milliseconds(1500));

    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 10; ++i) {
        answers.push_back(std::async(std::launch::async, [port] { return call(port, "GET", "/svc/res"); }));
    }
    for (auto& answer : answers) {
        const Answer a = answer.get();
        EXPECT_EQ(503, a.status);
        EXPECT_EQ("error", field(a, "status"));
    }
    EXPECT_EQ(1, m_script.blocked.load());

    // Still critical: a preflight too is refused, before the CORS handler.
    ASSERT_TRUE(m_sync.isCriticalQueueSizeReached());
    const Answer preflight = call(port, "OPTIONS", "/svc/res", "",
                                  {{"Origin", "http://example"}, {"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(503, preflight.status);
    EXPECT_EQ("message data queue overflow", field(preflight, "message"));
    EXPECT_EQ("", preflight.header("Access-Control-Allow-Methods"));

    {
        std::lock_guard<std::mutex> lock(m_script.gateMutex);
        m_script.released = true;
        m_script.block = false;
    }
    m_script.gateChanged.notify_all();
    ASSERT_TRUE(nx::testing::eventually([this] { return !m_sync.isCriticalQueueSizeReached(); }));
    m_script.json = R"({"back":true})";
    Answer again;
    ASSERT_TRUE(nx::testing::eventually([&] {
        again = call(port, "GET", "/svc/res");
        return again.status == 200;
    }));
    EXPECT_EQ("true", field(again, "back"));
    EXPECT_EQ(2, m_script.calls.load());
}

// A worker held up while as many messages as the handler allows wait: a
// request is answered at once instead of joining them (and being left there
// when its wait ends).
TEST_F(RequestHandlerTest, AQueueHoldingItsBoundAnswers503AtOnce)
{
    struct Filler : Wexa::Util::DataMessageBase {
        void processData() override {}
    };
    m_script.block = true;
    const Poco::UInt16 port = serve(std::chrono::seconds(60));
    auto running = std::async(std::launch::async, [port] { return call(port, "GET", "/svc/res"); });
    ASSERT_TRUE(nx::testing::eventually([this] { return m_script.blocked.load() == 1; }));
    for (std::size_t i = 0; i < Wexa::HttpRequestHandlerBase::maxQueuedMessages; ++i) {
        ASSERT_TRUE(m_sync.enqueueDataMessage(new Filler, Wexa::Util::MESSAGE_PRIO_NORMAL));
    }
    const Answer refused = call(port, "GET", "/svc/res");
    EXPECT_EQ(503, refused.status);
    EXPECT_EQ("message data queue overflow", field(refused, "message"));
    {
        std::lock_guard<std::mutex> lock(m_script.gateMutex);
        m_script.released = true;
    }
    m_script.gateChanged.notify_all();
    EXPECT_EQ(200, running.get().status);
    EXPECT_EQ(1, m_script.calls.load());
}

// A worker held up: requests with 4 MiB bodies whose callers give up while
// they are queued let their bodies go as the callers go (counted by the
// exchanges' own tally), where before each kept its copy until the worker
// came; and bodies still awaited are bounded in bytes: with four of the
// largest queued, a fifth body of one byte is answered 503 at once. All
// are served once the worker is free, and nothing stays counted.
TEST_F(RequestHandlerTest, QueuedBodiesAreBoundedInBytesAndAnAbandonedOneIsLetGo)
{
    using Wexa::RequestExchange;
    m_script.block = true;
    const Poco::UInt16 shortWait = serve(std::chrono::milliseconds(300));
    auto running = std::async(std::launch::async, [shortWait] { return call(shortWait, "GET", "/svc/res"); });
    ASSERT_TRUE(nx::testing::eventually([this] { return m_script.blocked.load() == 1; }));
    const std::string fourMiB(4 * 1024 * 1024, 'b');
    for (int i = 0; i < 6; ++i) {
        const Answer abandoned = call(shortWait, "POST", "/svc/res", fourMiB);
        EXPECT_EQ(503, abandoned.status);
        EXPECT_EQ("request timed out", field(abandoned, "message"));
        EXPECT_EQ(0u, RequestExchange::queuedBodyBytes()) << "after " << i + 1 << " abandoned";
    }

    const Poco::UInt16 longWait = serve(std::chrono::seconds(60));
    const std::string largest(static_cast<std::size_t>(Wexa::Command::HttpRequest::defaultMaxBodyBytes), 'l');
    const std::size_t fits = Wexa::HttpRequestHandlerBase::maxQueuedBodyBytes / largest.size();
    std::vector<std::future<Answer>> waiting;
    for (std::size_t i = 0; i < fits; ++i) {
        waiting.push_back(std::async(std::launch::async, [&] { return call(longWait, "POST", "/svc/res", largest); }));
    }
    EXPECT_TRUE(nx::testing::eventually(
        [] { return RequestExchange::queuedBodyBytes() == Wexa::HttpRequestHandlerBase::maxQueuedBodyBytes; }));
    const Answer refused = call(longWait, "POST", "/svc/res", "x");
    EXPECT_EQ(503, refused.status);
    EXPECT_EQ("request bodies queued over their bound", field(refused, "message"));
    {
        std::lock_guard<std::mutex> lock(m_script.gateMutex);
        m_script.released = true;
    }
    m_script.gateChanged.notify_all();
    EXPECT_EQ(503, running.get().status);  // its caller had given up long before
    for (auto& answer : waiting) {
        EXPECT_EQ(200, answer.get().status);
    }
    EXPECT_TRUE(nx::testing::eventually([] { return RequestExchange::queuedBodyBytes() == 0; }));
}

// On the wire a 204 or 304 carries no body; what the handler makes of them
// shows on the worker's own answer: an error body with that code, never the
// status-only success body.
TEST_F(RequestHandlerTest, NoContentAndNotModifiedFromAnOperationAreErrors)
{
    for (const HTTPStatus status : {Poco::Net::HTTPResponse::HTTP_NO_CONTENT, Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED}) {
        for (const std::string method : {"POST", "DELETE"}) {
            SCOPED_TRACE(method + " " + std::to_string(status));
            m_script.status = status;
            ScriptedHandler handler(m_sync, m_script, std::chrono::seconds(30));
            LocalRequest request(method, "/svc/res/x", method == "POST" ? "{}" : "");
            Wexa::BufferedServerResponse response;
            handler.processRequestSync(request, response);
            EXPECT_EQ(status, response.getStatus());
            Answer answer;
            answer.body = response.body();
            EXPECT_EQ("error", field(answer, "status"));
            EXPECT_EQ(std::to_string(status), field(answer, "code"));
        }
    }
}

// A request queued with its own message is served on the worker; one with an
// event signals it when done, one without signals nobody.
TEST_F(RequestHandlerTest, QueuedRequestMessagesAreServedOnTheWorker)
{
    m_script.json = R"({"served":true})";
    ScriptedHandler handler(m_sync, m_script, std::chrono::seconds(30));
    LocalRequest quiet("GET", "/svc/res", "");
    Wexa::BufferedServerResponse quietResponse;
    ASSERT_TRUE(m_sync.enqueueDataMessage(new Wexa::KRMDataMessage(&handler, quiet, quietResponse),
                                          Wexa::Util::MESSAGE_PRIO_NORMAL));
    LocalRequest waited("GET", "/svc/res/x", "");
    Wexa::BufferedServerResponse waitedResponse;
    Poco::SharedPtr<Poco::SynchronizedObject> done = new Poco::SynchronizedObject;
    ASSERT_TRUE(m_sync.enqueueDataMessage(new Wexa::KRMDataMessage(&handler, waited, waitedResponse, done),
                                          Wexa::Util::MESSAGE_PRIO_NORMAL));
    // In queue order: once the second is done, so is the first.
    ASSERT_TRUE(done->tryWait(30000));
    EXPECT_EQ(2, m_script.calls.load());
    EXPECT_NE(std::this_thread::get_id(), m_script.lastThread);
    for (Wexa::BufferedServerResponse* response : {&quietResponse, &waitedResponse}) {
        EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_OK, response->getStatus());
        Answer answer;
        answer.body = response->body();
        EXPECT_EQ("true", field(answer, "served")) << answer.body;
    }
}

TEST_F(RequestHandlerTest, StoppedQueueIsAnswered503)
{
    const Poco::UInt16 port = serve();
    m_sync.stop();
    const Answer answer = call(port, "GET", "/svc/res");
    EXPECT_EQ(503, answer.status);
    EXPECT_EQ(0, m_script.calls.load());
}

// The queue closes while one request runs on the worker and two wait in the
// queue: the running one is answered by its operation, the queued ones are
// refused as soon as the worker reaches them (long before their time-out),
// and so is a request that comes after the close.
TEST_F(RequestHandlerTest, CallersWaitingWhenTheQueueClosesAreAnswered)
{
    m_sync.setUpperQueueSizeThreshold(2);
    m_sync.setLowerQueueSizeThreshold(1);
    m_script.json = R"({"served":true})";
    m_script.block = true;
    const Poco::UInt16 port = serve(std::chrono::seconds(60));
    auto running = std::async(std::launch::async, [port] { return call(port, "GET", "/svc/res"); });
    ASSERT_TRUE(nx::testing::eventually([this] { return m_script.blocked.load() == 1; }));
    std::vector<std::future<Answer>> queued;
    for (int i = 0; i < 2; ++i) {
        queued.push_back(std::async(std::launch::async, [port] { return call(port, "GET", "/svc/res"); }));
    }
    ASSERT_TRUE(nx::testing::eventually([this] { return m_sync.isCriticalQueueSizeReached(); }));
    m_sync.stop();
    EXPECT_EQ(503, call(port, "GET", "/svc/res").status);
    {
        std::lock_guard<std::mutex> lock(m_script.gateMutex);
        m_script.released = true;
    }
    m_script.gateChanged.notify_all();
    const Answer served = running.get();
    EXPECT_EQ(200, served.status);
    EXPECT_EQ("true", field(served, "served"));
    for (auto& answer : queued) {
        ASSERT_EQ(std::future_status::ready, answer.wait_for(std::chrono::seconds(20)));
        const Answer a = answer.get();
        EXPECT_EQ(503, a.status);
        EXPECT_EQ("service not running", field(a, "message"));
    }
    EXPECT_EQ(1, m_script.calls.load());
}

// A body has a deadline of its own, from the end of its head: one that
// stops short and stays silent is answered 408 once the deadline has passed
// (not before), and the connection ends then; one the peer cuts off by
// closing is answered 400 at once. The part that came is no body: neither
// reaches an operation. A whole one is served.
TEST_F(RequestHandlerTest, ABodyNotInWholeByItsDeadlineReachesNoOperation)
{
    m_script.json = R"({"served":true})";
    const std::chrono::milliseconds bodyTimeout(500);
    const Poco::UInt16 port = serveFramed(bodyTimeout);
    const std::string head = "POST /svc/res HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n";
    struct Case {
        const char* name;
        std::string body;
        bool closeSending;
        std::string status;
    };
    const Case cases[] = {
        {"stops short and stays silent", "01234", false, "HTTP/1.1 408"},
        {"cut short by the peer", "01234", true, "HTTP/1.1 400"},
        {"whole", "0123456789", true, "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = m_script.calls;
        const RawAnswer answer = sendAfterAGet(port, "/svc/res", head + c.body, c.closeSending);
        ASSERT_TRUE(answer.closed) << answer.text;
        EXPECT_EQ(0U, answer.text.find(c.status)) << answer.text;
        if (c.status == "HTTP/1.1 408") {
            EXPECT_GE(answer.took, bodyTimeout);
        }
        if (c.status == "HTTP/1.1 200") {
            ASSERT_EQ(before + 2, m_script.calls.load());
            EXPECT_EQ(c.body, m_script.lastBody);
        } else {
            EXPECT_EQ(before + 1, m_script.calls.load()) << "the GET alone";
            EXPECT_NE(std::string::npos, answer.text.find("Connection: Close")) << answer.text;
        }
    }
}

// A body trickled a byte every 20 ms, each byte well inside the socket's
// wait for a silent peer, by a peer of its own: past its deadline the
// request is answered and the connection ends without an operation; within
// it, the body is served whole.
TEST_F(RequestHandlerTest, ATrickledBodyEndsAtItsDeadline)
{
    m_script.json = R"({"served":true})";
    struct Case {
        const char* name;
        std::string body;
        int length;
        std::chrono::milliseconds bodyTimeout;
        bool served;
    };
    const Case cases[] = {
        {"past its deadline", std::string(5000, 'x'), 100000, std::chrono::seconds(1), false},
        {"within its deadline", "0123456789", 10, std::chrono::seconds(30), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = m_script.calls;
        nx::testing::Hostile_attack attack;
        attack.target = "tcp:127.0.0.1:" + std::to_string(serveFramed(c.bodyTimeout));
        attack.send = "POST /svc/res HTTP/1.1\\r\\nHost: t\\r\\nContent-Length: " + std::to_string(c.length) +
                      "\\r\\n\\r\\n" + c.body;
        attack.trickle_seconds = 0.02;
        nx::testing::Hostile_peer peer(attack);
        ASSERT_EQ("", peer.wait_ready());
        if (c.served) {
            ASSERT_TRUE(peer.wait_for([](const nx::testing::Hostile_figures& f) { return f.received > 0; }));
            ASSERT_TRUE(nx::testing::eventually([&] { return m_script.calls.load() == before + 1; }));
            EXPECT_EQ(c.body, m_script.lastBody);
        } else {
            ASSERT_TRUE(peer.wait_for([](const nx::testing::Hostile_figures& f) { return f.closed == 1; }));
            EXPECT_GT(peer.figures()->received, 0);
            EXPECT_EQ(before, m_script.calls.load());
        }
    }
}

}  // namespace
