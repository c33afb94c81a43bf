#include "../../DataMessages/test/request_server.h"

#include "shop_fixture.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include "log_capture_channel.h"
#include "nx/testing/wait.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace {

using sfw_db_shop_test::OperationResult;
using sfw_db_shop_test::RecordingDataHandler;
using sfw_db_shop_test::ShopDb;
using sfw_db_shop_test::ShopHandler;
using sfw_db_request_test::Answer;
using sfw_db_request_test::call;

class MappingPostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sync.start();
        m_server = std::make_unique<sfw_db_request_test::LoopbackServer>(
            [this] { return new ShopHandler(m_sync, m_cachePtr); });
        port = m_server->port();
        build(port, &handler);
    }
    void TearDown() override
    {
        m_server.reset();
        m_sync.stop();
    }
    void build(Poco::UInt16 servicePort, Wexa::Mapping::IServiceDataHandler* dataHandler)
    {
        m_db = std::make_unique<ShopDb>(servicePort, dataHandler);
        m_cachePtr = m_db->cache.get();
    }

    Poco::JSON::Array::Ptr list(const std::string& target)
    {
        const Answer answer = call(port, "GET", target);
        EXPECT_EQ(200, answer.status) << answer.body;
        Poco::JSON::Parser parser;
        auto object = parser.parse(answer.body).extract<Poco::JSON::Object::Ptr>();
        return object->getArray("data");
    }
    size_t count() { return list("/shop/items")->size(); }
    std::string message(const Answer& answer)
    {
        Poco::JSON::Parser parser;
        return parser.parse(answer.body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("message");
    }
    std::string create(const std::string& title)
    {
        const Answer created = call(port, "POST", "/shop/items", R"({"title":")" + title + R"("})");
        EXPECT_EQ(201, created.status) << created.body;
        const std::string location = created.header("Location");
        return location.substr(location.rfind('/') + 1);
    }

    Wexa::Util::MessageSync m_sync;
    RecordingDataHandler handler;
    std::unique_ptr<ShopDb> m_db;
    Wexa::Mapping::MappingServiceJSONDataCache* m_cachePtr = nullptr;
    std::unique_ptr<sfw_db_request_test::LoopbackServer> m_server;
    Poco::UInt16 port = 0;
};

TEST_F(MappingPostTest, CreationAnswers201WithLocationAfterTheHandlerSawIt)
{
    const Answer created = call(port, "POST", "/shop/items", R"({"title":"first","count":3,"tags":["a","b"]})");
    ASSERT_EQ(201, created.status) << created.body;
    EXPECT_EQ(Wexa::jsonDataOk, created.body);
    EXPECT_EQ(0U, created.header("Location").find("/shop/items/"));
    EXPECT_EQ((std::vector<std::string>{"clearMapperCache", "handleCreatedXObject"}), handler.calls);
    EXPECT_EQ(3U, handler.lastValues);
    const auto items = list("/shop/items");
    ASSERT_EQ(1U, items->size());
    EXPECT_EQ("first", items->getObject(0)->getValue<std::string>("title"));
    EXPECT_EQ(created.header("Location"), items->getObject(0)->getValue<std::string>("uri"));
}

// Every refused creation leaves the list as it was.
TEST_F(MappingPostTest, RefusedCreationsLeaveTheListUnchanged)
{
    create("kept");
    struct Case {
        std::string body;
        OperationResult::Enum handlerAnswer;
        int status;
        std::string message;  // empty: not checked
        bool quiet;           // what the client sent: no line at warning priority or above
    };
    const Case cases[] = {
        {R"({"title":"t"})", OperationResult::ServiceErrorOnUpdate, 400, "", false},
        {R"({"title":"t"})", OperationResult::ErrorOnUpdate, 400, "", false},
        {R"({"title":"t"})", OperationResult::ObjectCreated, 400, "", false},
        {R"({"title":"t"})", OperationResult::ObjectUnchanged, 500, "", false},
        {R"({"count":1})", OperationResult::ObjectUpdated, 400, "POST is invalid (missing attribute)", true},
        {R"({"title":"t","name":"n"})", OperationResult::ObjectUpdated, 403, "POST is not allowed (forbidden attribute)",
         true},
        {R"({"title":"t","id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})", OperationResult::ObjectUpdated, 403, "", true},
        {R"({"title":"t","uri":"/shop/items/x"})", OperationResult::ObjectUpdated, 403, "", true},
        {R"([{"title":"t"}])", OperationResult::ObjectUpdated, 400, "", true},
        {R"({"title":)", OperationResult::ObjectUpdated, 400, "", true},
        {R"({"title":"t","count":"many"})", OperationResult::ObjectUpdated, 400, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        handler.createAnswer = c.handlerAnswer;
        sfw_util_test::Framework_log_capture log;
        const Answer answer = call(port, "POST", "/shop/items", c.body);
        EXPECT_EQ(c.status, answer.status) << answer.body;
        if (!c.message.empty()) {
            EXPECT_EQ(c.message, message(answer));
        }
        if (c.quiet) {
            // The client sends as many as it likes.
            for (const auto& line : log.channel().lines()) {
                EXPECT_GT(line.priority, Poco::Message::PRIO_WARNING) << line.text;
            }
        }
        EXPECT_EQ(1U, count());
    }
}

TEST_F(MappingPostTest, ElementUpdatesAnswerByTheHandlersResult)
{
    const std::string uuid = create("one");
    struct Case {
        OperationResult::Enum answer;
        int status;
    };
    for (const Case& c : {Case{OperationResult::ObjectProcessed, 202}, Case{OperationResult::ObjectUpdated, 200},
                          Case{OperationResult::ServiceErrorOnUpdate, 400}, Case{OperationResult::ErrorOnUpdate, 400}}) {
        SCOPED_TRACE(c.answer);
        handler.updateAnswer = c.answer;
        handler.calls.clear();
        const Answer answer = call(port, "POST", "/shop/items/" + uuid, R"({"count":7})");
        EXPECT_EQ(c.status, answer.status);
        if (c.status < 400) {
            EXPECT_EQ(Wexa::jsonDataOk, answer.body);
        }
        EXPECT_EQ((std::vector<std::string>{"clearMapperCache", "addToMapperCache", "handleUpdateXObject"}),
                  handler.calls);
    }
    EXPECT_EQ(403, call(port, "POST", "/shop/items/6ba7b810-9dad-11d1-80b4-00c04fd430c8", R"({"count":1})").status);
    EXPECT_EQ(412, call(port, "POST", "/shop/items/" + uuid, R"({"count":1})", {{"If-None-Match", "1"}}).status);
    EXPECT_EQ(403, call(port, "POST", "/", "{}").status);
    EXPECT_EQ(403, call(port, "POST", "/shop", "{}").status);
}

// A client never names an object's identity: an element update and a query
// update that carry "id" or "uri" are refused like a creation, nothing is
// handed on, and the object is served as before.
TEST_F(MappingPostTest, IdentityInAnUpdateIsRefusedAndTheObjectStaysServed)
{
    const std::string uuid = create("one");
    const std::string location = "/shop/items/" + uuid;
    handler.calls.clear();
    const std::vector<std::string> bodies{R"({"id":"11111111-2222-4333-8444-555555555555"})", R"({"uri":"nonsense"})",
                                          R"({"count":2,"id":")" + uuid + R"("})"};
    for (const std::string& target : {location, std::string("/shop/items?title=one")}) {
        for (const std::string& body : bodies) {
            SCOPED_TRACE(target + " " + body);
            const Answer answer = call(port, "POST", target, body);
            EXPECT_EQ(403, answer.status) << answer.body;
            EXPECT_EQ("POST is not allowed (forbidden attribute)", message(answer));
        }
    }
    EXPECT_TRUE(handler.calls.empty());
    const Answer element = call(port, "GET", location);
    ASSERT_EQ(200, element.status) << element.body;
    Poco::JSON::Parser parser;
    const auto data = parser.parse(element.body).extract<Poco::JSON::Object::Ptr>()->getObject("data");
    ASSERT_FALSE(data.isNull()) << element.body;
    EXPECT_EQ(uuid, data->getValue<std::string>("id"));
    EXPECT_EQ(location, data->getValue<std::string>("uri"));
    EXPECT_FALSE(data->has("count"));
    EXPECT_EQ(1U, count());
}

// Reads are guarded by endpoints; a version the service does not serve is
// 404 with the version body, also for writes, and nothing is written.
TEST_F(MappingPostTest, EndpointAndVersionChecks)
{
    create("abc");
    create("abd");
    create("xab");
    EXPECT_EQ(403, call(port, "GET", "/shop/hidden").status);
    EXPECT_EQ(404, call(port, "GET", "/shop/bare").status);
    EXPECT_EQ(404, call(port, "GET", "/nosuch/items").status);
    EXPECT_EQ(2U, list("/shop/items?title=ab%25")->size());

    const std::string versionBody = R"({"type":"error","code":404,"message":"Requested version not implemented"})";
    // A DELETE meets the version check before any refusal of its path.
    const struct {
        const char* method;
        const char* target;
    } writes[] = {{"GET", "/shop/items"}, {"POST", "/shop/items"}, {"DELETE", "/shop/items"}, {"DELETE", "/shop"}};
    for (const auto& w : writes) {
        const std::string method = w.method;
        SCOPED_TRACE(method + " " + w.target);
        const Answer answer = call(port, method, w.target, method == "POST" ? R"({"title":"v"})" : "",
                                   {{"Accept", "application/vnd.wexa.v2.0.0+json"}});
        EXPECT_EQ(404, answer.status);
        EXPECT_EQ(versionBody, answer.body);
        EXPECT_EQ(0U, answer.header("Content-Type").find("text/plain"));
    }
    EXPECT_EQ(200, call(port, "GET", "/shop/items", "", {{"Accept", "application/vnd.wexa.v1.2.0+json"}}).status);
    EXPECT_EQ(3U, count());
}

// A service's answer lists only the resources whose list a GET may read;
// the others stay in the database.
TEST_F(MappingPostTest, ServiceAnswerListsOnlyReadableResources)
{
    for (const std::string target : {"/shop", "/shop/", "/shop?$limit=1"}) {
        SCOPED_TRACE(target);
        std::vector<std::string> names;
        const Poco::JSON::Array::Ptr listed = list(target);
        for (const auto& entry : *listed) {
            names.push_back(entry.extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("name"));
        }
        EXPECT_EQ(std::vector<std::string>{"items"}, names);
    }
    EXPECT_EQ(403, call(port, "GET", "/shop/hidden").status);
    EXPECT_EQ(3U, m_db->m_services["shop"]->getResources().size());
    EXPECT_EQ(404, call(port, "GET", "/nosuch").status);
    build(static_cast<Poco::UInt16>(port + 1), &handler);
    EXPECT_EQ(404, call(port, "GET", "/shop").status);
}

TEST_F(MappingPostTest, ServiceWithoutOneVersionRefusesNamedVersions)
{
    m_db->m_services["shop"]->setVersions({});
    const Answer answer = call(port, "GET", "/shop/items", "", {{"Accept", "application/vnd.wexa.v1.2.0+json"}});
    EXPECT_EQ(404, answer.status);
    m_db->m_services["shop"]->setVersions({new std::string("1.0.0"), new std::string("1.2.0")});
    EXPECT_EQ(404, call(port, "GET", "/shop/items", "", {{"Accept", "application/vnd.wexa.v1.2.0+json"}}).status);
}

TEST_F(MappingPostTest, OtherPortAndMissingHandlerWriteNothing)
{
    build(static_cast<Poco::UInt16>(port + 1), &handler);
    EXPECT_EQ(404, call(port, "POST", "/shop/items", R"({"title":"t"})").status);
    build(port, nullptr);
    EXPECT_EQ(500, call(port, "POST", "/shop/items", R"({"title":"t"})").status);
    EXPECT_EQ(0U, count());
}

// A query update hands every selected object to the handler; a refusal
// gives 400 and the objects handed on get their former values back.
TEST_F(MappingPostTest, QueryUpdatesAndTheirRevert)
{
    create("q1");
    create("q2");
    create("other");
    handler.calls.clear();
    EXPECT_EQ(200, call(port, "POST", "/shop/items?title=q%25", R"({"count":4})").status);
    const std::vector<std::string> twice{"clearMapperCache", "addToMapperCache", "addToMapperCache",
                                         "handleUpdateXObject", "handleUpdateXObject"};
    EXPECT_EQ(twice, handler.calls);

    handler.calls.clear();
    handler.updateAnswer = OperationResult::ErrorOnUpdate;
    EXPECT_EQ(400, call(port, "POST", "/shop/items?title=q%25", R"({"count":5})").status);
    // The first object was refused and the second never handed on: the
    // revert starts afresh and goes to the first object alone.
    ASSERT_LE(5U, handler.calls.size());
    EXPECT_EQ("handleUpdateXObject", handler.calls[3]);
    EXPECT_EQ("clearMapperCache", handler.calls[4]);
    EXPECT_GE(1, std::count(handler.calls.begin() + 4, handler.calls.end(), "handleUpdateXObject"));
    EXPECT_EQ(404, call(port, "POST", "/shop/items?title=none", R"({"title":"x"})").status);
}

// A query update over three objects whose second the handler refuses: the
// first, which the handler had accepted, and the refused one are set back,
// each by an update that carries its own former values; a posted member the
// objects never held is left out of it (a POST refuses null); the third was
// never handed on and is not touched. A field selection in the query only
// shapes what a reader is shown: the former values are the objects' own.
TEST_F(MappingPostTest, ARefusedQueryUpdateSetsBackWhatTheHandlerAccepted)
{
    std::vector<std::string> uuids;
    for (int n = 1; n <= 3; ++n) {
        const Answer created =
            call(port, "POST", "/shop/items", R"({"title":"q)" + std::to_string(n) + R"(","count":)" + std::to_string(n) + "}");
        ASSERT_EQ(201, created.status) << created.body;
        uuids.push_back(created.header("Location").substr(created.header("Location").rfind('/') + 1));
    }
    EXPECT_EQ(200, call(port, "POST", "/shop/items?title=q%25", R"({"count":9})").status);
    ASSERT_EQ(3U, handler.updates.size());
    std::vector<std::string> order;  // the selection's order
    for (const auto& update : handler.updates) {
        order.push_back(update.uuid);
    }
    const auto former = [&](const std::string& uuid) {
        const auto at = std::find(uuids.begin(), uuids.end(), uuid);
        return "{\"count\":" + std::to_string(at - uuids.begin() + 1) + "}";
    };

    const struct {
        std::string target;
        std::string body;
    } cases[] = {
        {"/shop/items?title=q%25", R"({"count":8,"tags":["t"]})"},
        {"/shop/items?title=q%25&$fields=id,title", R"({"count":8})"},
        {"/shop/items?$fields=tags&title=q%25", R"({"count":8,"tags":["t"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.body);
        handler.updates.clear();
        handler.updateAnswers = {OperationResult::ObjectUpdated, OperationResult::ErrorOnUpdate};
        sfw_util_test::Framework_log_capture log;
        EXPECT_EQ(400, call(port, "POST", c.target, c.body).status);
        const std::vector<RecordingDataHandler::Update> expected{
            {order[0], c.body}, {order[1], c.body}, {order[0], former(order[0])}, {order[1], former(order[1])}};
        EXPECT_EQ(expected.size(), handler.updates.size());
        for (size_t i = 0; i < std::min(expected.size(), handler.updates.size()); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected[i].uuid, handler.updates[i].uuid);
            EXPECT_EQ(expected[i].body, handler.updates[i].body);
        }
        EXPECT_EQ(0U, log.count("Failed to apply backup")) << "a revert was refused";
    }
}

TEST_F(MappingPostTest, DeleteByIdListNeverHidesAFailure)
{
    const std::string missing = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    struct Case {
        std::vector<int> pick;  // created objects named in ?id=, -1: the missing UUID, -2: the first upper case
        OperationResult::Enum answer;
        int status;
        size_t left;  // objects after the request, of three
        std::string message;
    };
    const Case cases[] = {
        {{0, 1, 2}, OperationResult::ObjectUpdated, 200, 0, ""},
        {{0, -1, 2}, OperationResult::ObjectUpdated, 404, 1, "not deleted: " + missing},
        {{0, 1}, OperationResult::ObjectProcessed, 202, 3, ""},
        {{0, 1}, OperationResult::ErrorOnUpdate, 400, 3, ""},
        // An id named twice (in either case) is deleted once, and that is success.
        {{0, 0, 1, -2}, OperationResult::ObjectUpdated, 200, 1, ""},
        {{0, -1, 0}, OperationResult::ObjectUpdated, 404, 2, "not deleted: " + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        build(port, &handler);
        const std::vector<std::string> uuids{create("u1"), create("u2"), create("u3")};
        handler.deleteAnswer = c.answer;
        std::string ids;
        for (int i : c.pick) {
            const std::string id = i == -1 ? missing : i == -2 ? Poco::toUpper(uuids[0]) : uuids[static_cast<size_t>(i)];
            ids += (ids.empty() ? "" : ",") + id;
        }
        const Answer answer = call(port, "DELETE", "/shop/items?id=" + ids);
        EXPECT_EQ(c.status, answer.status) << answer.body;
        if (c.status < 300) {
            EXPECT_EQ(Wexa::jsonDataOk, answer.body);
        } else if (!c.message.empty()) {
            EXPECT_EQ(c.message, message(answer));
        }
        EXPECT_EQ(c.left, count());
    }
    EXPECT_EQ(400, call(port, "DELETE", "/shop/items").status);
    EXPECT_EQ(400, call(port, "DELETE", "/shop/items?title=u1").status);
}

TEST_F(MappingPostTest, DeleteOfAnElementOrOfItsAttributes)
{
    const Answer created = call(port, "POST", "/shop/items", R"({"title":"t","count":3})");
    const std::string uuid = created.header("Location").substr(created.header("Location").rfind('/') + 1);
    handler.deleteAnswer = OperationResult::ObjectUpdated;
    EXPECT_EQ(400, call(port, "DELETE", "/shop/items/" + uuid + "?$fields=name").status);
    EXPECT_EQ(200, call(port, "DELETE", "/shop/items/" + uuid + "?$fields=count").status);
    const auto items = list("/shop/items");
    ASSERT_EQ(1U, items->size());
    EXPECT_FALSE(items->getObject(0)->has("count"));
    EXPECT_EQ(200, call(port, "DELETE", "/shop/items/" + uuid).status);
    EXPECT_EQ(404, call(port, "DELETE", "/shop/items/" + uuid).status);
    EXPECT_EQ(0U, count());
}

// Refusals of DELETE before anything is removed: which status, which error
// body where one is written, and the object still served afterwards.
TEST_F(MappingPostTest, DeleteRefusalsRemoveNothing)
{
    const std::string uuid = create("kept");
    handler.deleteAnswer = OperationResult::ObjectUpdated;
    const struct {
        const char* target;
        const char* body;
        int status;
        const char* message;  // of the error body; empty: not looked at
        const char* log;      // one line that must appear; empty: none looked for
    } cases[] = {
        {"/", "", 403, "", "Debug: DELETE on / denied"},
        {"/shop", "", 403, "", "Debug: DELETE on /shop denied"},
        {"/shop/items", "", 400, "no element id specified", ""},
        {"/shop/items?$q=kept", "", 400, "invalid query parameter", ""},
        {"/shop/items?$fields=count", "", 400, "", ""},
        {"/shop/items?id=@&title=kept", "", 400, "invalid query parameter", ""},
        {"/shop/items/@", R"({"title":"x"})", 400, "", "Debug: DELETE contains message body."},
        {"/shop/items/@?$fields=id", "", 400, "", "Debug: Can not delete default attribute id."},
        {"/shop/items/@?$fields=tags", "", 403, "", ""},
        {"/shop/bare/@", "", 404, "", ""},
    };
    for (const auto& c : cases) {
        std::string target = c.target;
        if (const auto at = target.find('@'); at != std::string::npos) {
            target.replace(at, 1, uuid);
        }
        SCOPED_TRACE(target);
        sfw_util_test::Framework_log_capture log;
        const Answer answer = call(port, "DELETE", target, c.body);
        EXPECT_EQ(c.status, answer.status) << answer.body;
        if (*c.message != '\0') {
            EXPECT_EQ(c.message, message(answer));
        }
        if (*c.log != '\0') {
            EXPECT_EQ(1U, log.count(c.log));
        }
        // Answered to the client, which sends as many as it likes: no line
        // at warning priority or above.
        for (const auto& line : log.channel().lines()) {
            EXPECT_GT(line.priority, Poco::Message::PRIO_WARNING) << line.text;
        }
        EXPECT_EQ(1U, count());
    }
}

// Deleting an attribute that holds no value is still a success the data
// handler hears of.
TEST_F(MappingPostTest, DeleteOfAnEmptyAttributeIsReported)
{
    const std::string uuid = create("no count");
    handler.deleteAnswer = OperationResult::ObjectUpdated;
    handler.calls.clear();
    EXPECT_EQ(200, call(port, "DELETE", "/shop/items/" + uuid + "?$fields=count").status);
    EXPECT_EQ(1, std::count(handler.calls.begin(), handler.calls.end(), "handleDeleteAttributesSuccessful"));
    EXPECT_EQ(1U, count());
}

// Inserts one object on the worker, as a feeder of vehicle data would.
class FeedMessage : public Wexa::Util::DataMessageBase {
public:
    FeedMessage(Wexa::Mapping::MappingServiceJSONDataCache& cache, std::atomic<int>& fed) : m_cache(cache), m_fed(fed) {}
    void processData() override
    {
        std::string uuid;
        if (m_cache.Wexa::JSONDataCache::JSONDataCache::insertXObject("shop", "items", uuid)) {
            ++m_fed;
        }
    }

private:
    Wexa::Mapping::MappingServiceJSONDataCache& m_cache;
    std::atomic<int>& m_fed;
};

// Requests from many connections while another thread feeds the database
// through the worker: every request is answered and sees a whole list.
TEST_F(MappingPostTest, RequestsAndFeedShareTheWorker)
{
    std::atomic<int> fed{0};
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            auto* message = new FeedMessage(*m_cachePtr, fed);
            if (!m_sync.enqueueDataMessage(message, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
                message->release();
            }
        }
    });
    std::vector<std::future<int>> readers;
    for (int r = 0; r < 4; ++r) {
        readers.push_back(std::async(std::launch::async, [this] {
            int ok = 0;
            for (int i = 0; i < 10; ++i) {
                ok += call(port, "GET", "/shop/items").status == 200 ? 1 : 0;
                ok += call(port, "POST", "/shop/items", R"({"title":"r"})").status == 201 ? 1 : 0;
            }
            return ok;
        }));
    }
    for (auto& reader : readers) {
        EXPECT_EQ(20, reader.get());
    }
    stop = true;
    feeder.join();
    EXPECT_TRUE(nx::testing::eventually([&] { return fed.load() == 200; }));
}

// Writes title "v<n>" and count n of one object on the worker in one
// message, as the accessor does with a vehicle value.
class UpdateMessage : public Wexa::Util::DataMessageBase {
public:
    UpdateMessage(Wexa::Mapping::MappingServiceJSONDataCache& cache, std::string uuid, int n, std::atomic<int>& done)
        : m_cache(cache), m_uuid(std::move(uuid)), m_n(n), m_done(done)
    {
    }
    void processData() override
    {
        Poco::JSON::Object values;
        values.set("title", "v" + std::to_string(m_n));
        values.set("count", m_n);
        Wexa::DBData::XObject object(m_cache.selectElement("shop", "items"));
        if (m_cache.selectXObjectByUUID("shop", "items", m_uuid, object, 0, false) &&
            m_cache.processJSONValues(Wexa::DataLayer::JSONProcessingContext::InputContext_IPC, "shop", "items", object,
                                      &values) == OperationResult::ObjectUpdated) {
            m_done = m_n;
        }
    }

private:
    Wexa::Mapping::MappingServiceJSONDataCache& m_cache;
    std::string m_uuid;
    int m_n;
    std::atomic<int>& m_done;
};

// Clients on kept-alive connections read an object and its list while a
// thread feeds updates of it through the worker: every answer is whole (the
// title and count of one update) and no client sees an older update after
// a newer one.
TEST_F(MappingPostTest, KeptAliveReadsSeeWholeUpdatesWhileTheWorkerIsFed)
{
    const std::string uuid = create("v0");
    constexpr int kUpdates = 300;
    std::atomic<int> done{0};
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int n = 1; n <= kUpdates; ++n) {
            auto* message = new UpdateMessage(*m_cachePtr, uuid, n, done);
            if (!m_sync.enqueueDataMessage(message, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
                message->release();
                break;
            }
            // A few updates in flight, never a queue the handler would
            // refuse requests for.
            nx::testing::eventually([&] { return done.load() >= n - 4; });
        }
        feeding = false;
    });
    const auto reader = [&](const std::string& target) {
        Poco::Net::HTTPClientSession session("127.0.0.1", port);
        session.setKeepAlive(true);
        session.setTimeout(Poco::Timespan(60, 0));
        int answers = 0;
        int last = 0;
        do {
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
            session.sendRequest(request);
            Poco::Net::HTTPResponse response;
            std::string body;
            Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
            if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
                ADD_FAILURE() << target << " answered " << response.getStatus() << ": " << body;
                return answers;
            }
            const auto answer = Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>();
            const Poco::JSON::Object::Ptr item = answer->isArray("data") ? answer->getArray("data")->getObject(0)
                                                                         : answer->getObject("data");
            const int count = item->has("count") ? item->getValue<int>("count") : 0;
            EXPECT_EQ("v" + std::to_string(count), item->getValue<std::string>("title")) << body;
            EXPECT_LE(last, count) << target;
            last = count;
            ++answers;
        } while (feeding);
        return answers;
    };
    std::vector<std::future<int>> readers;
    for (int r = 0; r < 4; ++r) {
        readers.push_back(std::async(std::launch::async, reader, r % 2 == 0 ? "/shop/items/" + uuid : "/shop/items"));
    }
    feeder.join();
    for (auto& r : readers) {
        EXPECT_LT(0, r.get());
    }
    // The feeder keeps only a few in flight; the last of them may still be
    // on the worker when it ends.
    EXPECT_TRUE(nx::testing::eventually([&] { return done.load() == kUpdates; })) << done.load();
    EXPECT_EQ(kUpdates, list("/shop/items")->getObject(0)->getValue<int>("count"));
}

}  // namespace
