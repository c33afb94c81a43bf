// The object endpoint over a started server on loopback: its thirteen
// routes, the answers of a plain node to every method, identity and
// specification, single-object queries, updates by POST under the
// PreUpdate callback, the tree lock held per request, handlers that only
// hold their node weakly, and the websocket data event with its hash
// (through the REST server's request simulator, which keeps what a
// subscriber would be sent).

#include "wexa/xobject_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/serialize/serializer.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/server_reply.h"
#include "ara/rest/server_request.h"
#include "event/request_simulator.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "server/test/http_exchange.h"
#include "wexa/base_query_handler.h"
#include "wexa/server.h"

namespace {

using wexa::XObjectEndpoint;
using wexa::test::Http;
using json = nlohmann::json;

// Goes through the same registered JSON serializer that Subscribe uses to turn an object back into
// text.
ara::rest::Pointer<ara::rest::ogm::Object> Graph(const std::string& text)
{
    return ara::rest::serialize::SerializerRegistry::Instance().Get("application/json")->Deserialize(text);
}

ara::rest::Uri UriOf(const std::string& text)
{
    return ara::rest::Uri::Builder(text).ToUri();
}

// A plain node whose GET can be made to throw.
class Thing : public XObjectEndpoint {
public:
    using XObjectEndpoint::XObjectEndpoint;
    // Called on the thread that serves the request, while the handler holds the tree lock. What it
    // throws leaves OnQuery and ends in the catch branches of the route handler, which is how the
    // tests reach them.
    std::function<void()> before_query;

    Outcome OnQuery(const ara::rest::Uri& uri, wexa::ServerReply& reply) override
    {
        if (before_query) {
            before_query();
        }
        return XObjectEndpoint::OnQuery(uri, reply);
    }
};

// Made as a shared pointer because GetRoutes needs shared_from_this. An empty extra_fields gives
// "{}", which leaves the node with its identity alone.
std::shared_ptr<Thing> MakeThing(const std::string& path, const std::string& extra_fields)
{
    auto thing = std::make_shared<Thing>(ara::rest::Uuid::MakeV4(), UriOf(path), "thing");
    thing->Update(*Graph("{" + extra_fields + "}"));
    return thing;
}

// A started server on a dynamic loopback port with one plain node "/thing"
// (color red, size 3) routed below it.
class EndpointOverHttp : public ::testing::Test {
protected:
    // First made, last gone: the REST server's threads log (the "processed"
    // line after each answer) until the stop in TearDown returns.
    nx::testing::Log_capture log;

    // The parent is set before the routes go in, since a handler finds its server through the
    // node's root. Starting the server does not route this node: its list is made and inserted by
    // hand.
    void SetUp() override
    {
        server = wexa::Server::Make("127.0.0.1", 0);
        thing = MakeThing("/thing", R"("color":"red","size":3)");
        thing->SetParent(server);
        server->Start(false);
        // Start(false) is not taken to mean that the server already runs, so the port is read only
        // after this wait; port 0 lets the system pick a free one.
        ASSERT_TRUE(nx::testing::eventually([&] { return server->IsRunning(); }));
        const auto routes = thing->GetRoutes();
        server->GetRouter().InsertRoutes(
            ara::rest::IteratorRange<XObjectEndpoint::RouteList::const_iterator>(routes.cbegin(), routes.cend()));
        port = server->GetPort();
    }
    void TearDown() override
    {
        // The routes are removed while the server and its router still exist, and only then is the
        // server stopped.
        thing->ClearRouting(server->GetRouter());
        server->Stop(true);
        // The start set the query handlers' process-wide default.
        wexa::BaseQueryHandler::SetDefaultSortingCriterion(m_criterion);
    }

    // Reads the port member on each call, so a test that restarts the server only has to refresh
    // that member.
    wexa::test::Exchange Do(const std::string& method, const std::string& target,
                            const wexa::test::Fields& fields = {}, const std::string& body = "")
    {
        return Http(port, method, target, fields, body);
    }

    std::shared_ptr<wexa::Server> server;
    std::shared_ptr<Thing> thing;
    std::uint16_t port = 0;
    // Read when the fixture is constructed, thus before SetUp starts the server and changes the
    // default that TearDown puts back.
    std::string m_criterion = wexa::BaseQueryHandler::DefaultSortingCriterion();
};

// Checks the list by position, since the order of the thirteen routes is fixed by SetupRoutes,
// then the life of the list: empty, routed, doubled, cleared.
TEST(EndpointRoutes, ThirteenPerNodeInOrderAndAppendedAgainUntilCleared)
{
    nx::testing::Log_capture log;
    auto thing = MakeThing("/a/b", "");
    EXPECT_FALSE(thing->IsRouted());
    const auto routes = thing->GetRoutes();
    EXPECT_EQ(log.count_in("WEXA", ara::log::LogLevel::kVerbose, "Routing (thing) to:/a/b"), 1u);
    ASSERT_EQ(routes.size(), XObjectEndpoint::kRoutesPerNode);
    using M = ara::rest::RequestMethod;
    const std::vector<std::pair<M, std::string>> expected = {
        {M::kAny, "/a/b"},        {M::kGet, "/a/b"},       {M::kGet, "/a/b/*"},    {M::kPost, "/a/b"},
        {M::kPost, "/a/b/*"},     {M::kPut, "/a/b"},       {M::kPut, "/a/b/*"},    {M::kDelete, "/a/b"},
        {M::kDelete, "/a/b/*"},   {M::kHead, "/a/b"},      {M::kHead, "/a/b/*"},   {M::kWebsocket, "/a/b"},
        {M::kWebsocket, "/a/b/*"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(routes[i].GetRequestMethod(), expected[i].first) << i;
        EXPECT_EQ(routes[i].GetPattern().GetText(), expected[i].second) << i;
    }
    EXPECT_TRUE(thing->IsRouted());
    // The second call appends 13 more to the node's list, 26 in all, but the router below receives
    // only the first copy.
    EXPECT_EQ(thing->GetRoutes().size(), 2 * XObjectEndpoint::kRoutesPerNode);

    ara::rest::Router router;
    router.InsertRoutes(ara::rest::IteratorRange<XObjectEndpoint::RouteList::const_iterator>(routes.cbegin(),
                                                                                             routes.cend()));
    ASSERT_EQ(router.RouteCount(), XObjectEndpoint::kRoutesPerNode);
    // The node asks for 26 removals from a router that holds 13 routes, so asking for a route that
    // is already gone must do no harm.
    thing->ClearRouting(router);
    EXPECT_EQ(router.RouteCount(), 0u);
    EXPECT_FALSE(thing->IsRouted());

    // A node at a path ending in "/" (the server's "/") takes one segment below.
    auto root = MakeThing("/", "");
    // Index 2 is the GET wildcard, after the catch-all and the GET of the path itself.
    EXPECT_EQ(root->GetRoutes()[2].GetPattern().GetText(), "/*");
    EXPECT_EQ(root->GetXObjectType(), wexa::XObjectType::kObject);
    EXPECT_EQ(root->GetObjectType(), 0);
}

TEST(EndpointRoutes, NoServerNoAnswerAndTheNodeIsNotKeptAlive)
{
    auto thing = MakeThing("/lonely", "");
    const auto routes = thing->GetRoutes();
    // The node is routed at this point, so GetServer gets past its first check and stops at the
    // kind of the root.
    EXPECT_EQ(thing->GetServer(), nullptr) << "its root is no server";
    std::weak_ptr<Thing> watch = thing;
    // The copy in routes still holds thirteen handlers, and the node's own list held as many; a
    // single shared pointer in one of them would keep the node alive.
    thing.reset();
    EXPECT_TRUE(watch.expired()) << "routes hold their node weakly";
}

// The fixture's node has no callbacks and no specification. That is why POST is forbidden here and
// "$spec" is not found, while later tests that set them get a 200 for the same targets.
TEST_F(EndpointOverHttp, AnswersOfAPlainNode)
{
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string message;  // of the error envelope; empty for none
    };
    const std::vector<Case> cases = {
        {"GET", "/thing", 200, ""},
        {"GET", "/thing?color=red", 200, ""},
        {"GET", "/thing?color=blue", 404, "Not Found"},
        {"GET", "/thing/$spec", 404, "Not Found"},
        {"GET", "/thing/other", 404, "Not Found"},
        {"GET", "/nothing/here", 404, "Not Found"},
        {"OPTIONS", "/thing", 501, "Not Implemented"},
        {"TRACE", "/thing", 501, "Not Implemented"},
        {"CONNECT", "/thing", 501, "Not Implemented"},
        {"PATCH", "/thing", 403, "Forbidden"},
        {"PUT", "/thing", 400, "Bad Request"},
        {"DELETE", "/thing", 400, "Bad Request"},
        {"POST", "/thing", 403, "Forbidden"},
    };
    for (const auto& c : cases) {
        // Only POST carries a body. The 403 is therefore given to a well-formed update, and the
        // colour is compared at the end to show that it was not applied.
        const auto answer = Do(c.method, c.target, {{"Content-Type", "application/json"}},
                               c.method == "POST" ? R"({"color":"green"})" : "");
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
        const auto body = answer.json();
        if (c.message.empty()) {
            EXPECT_EQ(body["status"], "ok") << c.target;
        } else if (c.method != "TRACE") {
            // The error envelope is compared as a whole, so an extra or missing key fails too. For
            // TRACE the status alone is checked.
            EXPECT_EQ(body, json({{"status", "error"}, {"message", c.message}, {"code", c.status}}))
                << c.method << " " << c.target << ": " << answer.reply.body;
            EXPECT_EQ(answer.field("Content-Encoding"), "identity");
        }
    }
    EXPECT_EQ(thing->GetStringValue("color"), "red") << "a refused POST changes nothing";
}

TEST_F(EndpointOverHttp, ReadsOfTheObjectIdentityAndSpecification)
{
    const auto get = Do("GET", "/thing");
    ASSERT_EQ(get.status, 200);
    // Compared as a whole object: a field that should not be published would fail the test just
    // like a missing one.
    EXPECT_EQ(get.json()["data"], json({{"name", "thing"},
                                        {"id", thing->GetUuid().ToString()},
                                        {"uri", "/thing"},
                                        {"color", "red"},
                                        {"size", 3}}));
    EXPECT_EQ(get.field("Content-Type"), "application/json");

    // The field list drops the colour but keeps name, id and uri, which are sent although nobody
    // asked for them.
    const auto fields = Do("GET", "/thing?$fields=size");
    EXPECT_EQ(fields.json()["data"],
              json({{"name", "thing"}, {"id", thing->GetUuid().ToString()}, {"uri", "/thing"}, {"size", 3}}));

    // The two spellings take different routes: "/thing/$id" matches the wildcard, "/thing?$id" the
    // path itself. Both have to give the bare id as text, without the envelope.
    for (const std::string target : {"/thing/$id", "/thing?$id"}) {
        const auto id = Do("GET", target);
        EXPECT_EQ(id.status, 200) << target;
        EXPECT_EQ(id.reply.body, thing->GetUuid().ToString()) << target;
        // Searching backwards from position 0 makes this a prefix test, so a charset may follow
        // the type.
        EXPECT_EQ(id.field("Content-Type").rfind("text/plain", 0), 0u) << id.field("Content-Type");
    }

    // Until a specification is set these targets answer 404, as the test of the plain node shows.
    thing->SetSpec(Graph(R"({"kind":"lamp","watts":60})"));
    for (const std::string target : {"/thing/$spec", "/thing?$spec"}) {
        const auto spec = Do("GET", target);
        EXPECT_EQ(spec.status, 200) << target;
        EXPECT_EQ(spec.json(), json({{"kind", "lamp"}, {"watts", 60}})) << "no envelope";
    }

    // HEAD has to report the length of the body that GET would send while sending none. The GET it
    // is compared with came before SetSpec, so a specification must not change the object's size
    // either.
    const auto head = Do("HEAD", "/thing");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.field("Content-Type"), get.field("Content-Type"));
    EXPECT_EQ(head.field("Content-Length"), get.field("Content-Length"));
    EXPECT_TRUE(head.reply.body.empty());
}

TEST_F(EndpointOverHttp, PostGetRunsOnlyForAnAnsweredRead)
{
    // Atomic because the callback counts on a server thread while the test thread reads.
    std::atomic<int> post_gets{0};
    thing->SetPostGetCallback([&](std::shared_ptr<wexa::BaseXObject>) { ++post_gets; });
    EXPECT_EQ(Do("GET", "/thing?color=blue").status, 404);
    EXPECT_EQ(Do("GET", "/thing").status, 200);
    // PostGet runs after the answer is sent, so the client may see it first.
    EXPECT_TRUE(nx::testing::eventually([&] { return post_gets.load() >= 1; }));
    // Waiting for at least one and then asking for exactly one tells a late callback from an extra
    // one: the filtered read before it must have added nothing.
    EXPECT_EQ(post_gets.load(), 1) << "none for the filtered read";

    // A PreGet callback that returns false refuses the read with 403, and a refused read must not
    // reach PostGet.
    thing->SetPreGetCallback([](std::shared_ptr<wexa::BaseXObject>, wexa::ServerReply&) { return false; });
    EXPECT_EQ(Do("GET", "/thing").status, 403);
    EXPECT_EQ(post_gets.load(), 1);
}

TEST_F(EndpointOverHttp, UpdateByPostUnderThePreUpdateCallback)
{
    std::string seen;
    // Returning true lets the update through. The callback records what it was given, so the test
    // can tell the body as received from the fields that were applied.
    thing->SetPreUpdateCallback([&](std::shared_ptr<wexa::BaseXObject> object, const ara::rest::ogm::Object& body,
                                    wexa::ServerReply&) {
        seen = object->GetName() + " " + std::to_string(body.GetSize());
        return true;
    });
    const auto id = thing->GetUuid().ToString();
    const auto post = Do("POST", "/thing", {{"Content-Type", "application/json"}},
                         R"({"color":"green","id":"forged","uri":"/elsewhere","added":true})");
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.json(), json({{"status", "ok"}}));
    // Four fields, so the callback sees the forged id and uri too; they are skipped later, when
    // Update applies the body.
    EXPECT_EQ(seen, "thing 4");
    EXPECT_EQ(thing->GetStringValue("color"), "green");
    EXPECT_EQ(thing->GetUuid().ToString(), id) << "identity never changes through a body";
    EXPECT_EQ(thing->GetUri().ToString(false), "/thing");
    // Update returns false here because the colour is already green, yet the request still
    // succeeds: the status tells that the body was accepted, not that something changed.
    EXPECT_EQ(Do("POST", "/thing", {}, R"({"color":"green"})").status, 200) << "also when nothing changed";

    // Form bodies never reach the callback (the transport refuses them
    // first, else the node does), also one segment below.
    for (const std::string target : {"/thing", "/thing/x"}) {
        for (const std::string type : {"multipart/form-data", "application/x-www-form-urlencoded"}) {
            const auto status = Do("POST", target, {{"Content-Type", type}}, R"({"size":5})").status;
            EXPECT_TRUE(status == 400 || status == 415) << target << " " << type << ": " << status;
        }
    }
    // The form bodies carried size 5, so the old value shows that none of the four requests was
    // applied.
    EXPECT_EQ(thing->GetIntValue("size"), 3);

    struct Throw {
        std::function<void()> raise;
        int status;
    };
    // These statuses come from the node's own handling of the callback. Had the exceptions reached
    // the route handler, it would have answered 400 to all three.
    const std::vector<Throw> throws = {
        {[] { throw std::runtime_error("boom"); }, 500},
        {[] { throw ara::rest::DataModelException("bad model"); }, 400},
        {[] { throw 7; }, 500},
    };
    // Emptied so that each text below can be expected exactly once.
    log.clear();
    for (const auto& t : throws) {
        thing->SetPreUpdateCallback([&](std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Object&,
                                        wexa::ServerReply&) -> bool {
            t.raise();
            return true;
        });
        EXPECT_EQ(Do("POST", "/thing", {}, R"({"size":9})").status, t.status);
    }
    for (const std::string text : {"PreUpdateCallback throws:boom", "PreUpdateCallback throws:bad model",
                                   "PreUpdateCallback throws: unknown exception"}) {
        EXPECT_EQ(log.count_in("WEXA", ara::log::LogLevel::kError, text), 1u) << text;
    }
    EXPECT_EQ(thing->GetIntValue("size"), 3);
    // The last callback set above still throws, which would give 500. The 400 shows that a body
    // that cannot be parsed is refused before the callback is asked.
    EXPECT_EQ(Do("POST", "/thing", {{"Content-Type", "application/json"}}, "not json").status, 400);
}

TEST_F(EndpointOverHttp, FailuresOfAnOperationAre400AndTheTreeLockIsHeldPerRequest)
{
    std::atomic<bool> lock_free_meanwhile{true};
    thing->before_query = [&] {
        // Another thread cannot take the server's tree lock while a request runs.
        auto mutex = server->GetMutex();
        // The attempt needs a thread of its own, because the one running this hook already owns
        // the lock. It must be try_lock: the handler waits in join, so a blocking lock would leave
        // both threads waiting for each other.
        std::thread other([&] {
            if (mutex->try_lock()) {
                mutex->unlock();
            } else {
                lock_free_meanwhile = false;
            }
        });
        other.join();
    };
    EXPECT_EQ(Do("GET", "/thing").status, 200);
    EXPECT_FALSE(lock_free_meanwhile.load());

    log.clear();
    // The three throws below take the three answering branches of the route handler in turn: a
    // standard exception, a serialization failure and a thrown integer.
    thing->before_query = [] { throw std::runtime_error("broken read"); };
    const auto failed = Do("GET", "/thing");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.json()["message"], "Bad Request");
    // "/thing" is the node's own path, so its route is encoding-aware and the client gets the
    // special text.
    thing->before_query = [] { throw ara::rest::SerializationException("cannot encode"); };
    const auto encoding = Do("GET", "/thing");
    EXPECT_EQ(encoding.status, 400);
    EXPECT_EQ(encoding.json()["message"], "Invalid Accept-Encoding set by Client");
    thing->before_query = [] { throw 3; };
    EXPECT_EQ(Do("GET", "/thing").status, 400);
    // The exception's text follows "Details:" without a space; only the branch for unknown
    // exceptions adds one.
    for (const std::string text : {"Failed to handle get request, sending bad request. Details:broken read",
                                   "Failed to handle get request, sending bad request. Details:cannot encode",
                                   "Failed to handle get request, sending bad request. Details: unknown"}) {
        EXPECT_TRUE(nx::testing::eventually(
            [&] { return log.count_in("WEXA", ara::log::LogLevel::kError, text) == 1; }))
            << text;
    }
}

TEST_F(EndpointOverHttp, StoppedFromItsOwnHandlerWithoutWaitingForItself)
{
    // Stop is called from within the request it has to end, with the tree lock held by the same
    // handler. Waiting for running requests here would mean waiting for itself.
    thing->before_query = [&] { server->Stop(false); };
    Do("GET", "/thing");  // answered or cut off, but never left hanging
    // The server may finish stopping after the request is over, so the state is polled instead of
    // read once.
    EXPECT_TRUE(nx::testing::eventually([&] { return !server->IsRunning(); }));
    EXPECT_FALSE(server->IsRouted());
    thing->before_query = nullptr;
}

TEST_F(EndpointOverHttp, ConcurrentReadsWhileTheApplicationChangesTheNode)
{
    std::atomic<bool> done{false};
    // Sizes run from 0 to 999 and start over, so a reader may see any of them, but what it sees
    // has to be an integer in a whole object.
    std::thread writer([&] {
        for (long n = 0; !done.load(); ++n) {
            thing->Update(*Graph(R"({"size":)" + std::to_string(n % 1000) + "}"));
        }
    });
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    // Six threads with 40 reads each make 240 requests, alternating between the field list and the
    // full object so that both ways of reading meet the writer.
    for (int r = 0; r < 6; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                const auto answer = Do("GET", i % 2 ? "/thing" : "/thing?$fields=size");
                const auto body = answer.json();
                if (answer.status != 200 || !body.is_object() || !body["data"]["size"].is_number_integer()) {
                    ++bad;
                }
            }
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    // Set only after all readers are joined, so the writer keeps changing the node until the last
    // read is answered.
    done = true;
    writer.join();
    EXPECT_EQ(bad.load(), 0) << "every answer a whole object";
}

// Two application threads stop the server while a request is held in its
// handler: both Stops return once the handler ends, the request is answered
// (in full when the stop is graceful), the server is left stopped and
// unrouted, and a later Start serves again.
class EndpointStopOverHttp : public EndpointOverHttp, public ::testing::WithParamInterface<bool> {};

TEST_P(EndpointStopOverHttp, StopsOnTwoThreadsMeetARequestInFlight)
{
    using namespace std::chrono_literals;
    const bool forced = GetParam();
    std::atomic<int> stopped_reports{0};
    server->SetStateCallback([&](wexa::ServerState state) {
        if (state == wexa::ServerState::kStopped) {
            ++stopped_reports;
        }
    });
    // Holds the request inside its handler, and with it the tree lock, until the test opens the
    // gate.
    nx::testing::Gate held;
    thing->before_query = [&] { held.pass(); };
    auto request = std::async(std::launch::async, [&] { return Do("GET", "/thing"); });
    // Without this wait a Stop could come before the request has reached its handler, and nothing
    // would be in flight.
    ASSERT_TRUE(held.wait_held());
    auto first = std::async(std::launch::async, [&] { server->Stop(forced); });
    auto second = std::async(std::launch::async, [&] { server->Stop(forced); });
    // Opened without waiting for the two Stops to have begun, so either may also arrive while the
    // handler is already finishing; the result has to be the same.
    held.open();
    // The time limit turns a hang into a readable failure. It does not end the hang: the future of
    // std::async waits for its task when it is destroyed.
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready) << "a Stop was left waiting";
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready) << "a Stop was left waiting";
    // Taking the result rethrows what Stop threw on its own thread, which would otherwise go
    // unnoticed.
    EXPECT_NO_THROW(first.get());
    EXPECT_NO_THROW(second.get());
    ASSERT_EQ(request.wait_for(30s), std::future_status::ready) << "the request in flight was never answered";
    const auto answer = request.get();
    // A forced stop may cut the answer off, so only the graceful case promises a status.
    if (!forced) {
        EXPECT_EQ(answer.status, 200);
    }
    EXPECT_FALSE(server->IsRunning());
    EXPECT_FALSE(server->IsRouted());
    // At least one, since two threads stop the server and the number of reports is left open.
    EXPECT_GE(stopped_reports.load(), 1);
    thing->before_query = nullptr;

    server->Start(false);
    ASSERT_TRUE(nx::testing::eventually([&] { return server->IsRunning(); }));
    // The server was made with port 0, so the port can differ after a restart and has to be read
    // again before the next request.
    port = server->GetPort();
    const auto routes = thing->GetRoutes();
    server->GetRouter().InsertRoutes(
        ara::rest::IteratorRange<XObjectEndpoint::RouteList::const_iterator>(routes.cbegin(), routes.cend()));
    EXPECT_EQ(Do("GET", "/thing").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Policies, EndpointStopOverHttp, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Forced" : "Graceful"; });

TEST_F(EndpointOverHttp, GoneOrUnroutedNodesDecline)
{
    // A second node, so that the one the fixture clears in TearDown stays usable.
    auto other = MakeThing("/other", "");
    other->SetParent(server);
    const auto routes = other->GetRoutes();
    server->GetRouter().InsertRoutes(
        ara::rest::IteratorRange<XObjectEndpoint::RouteList::const_iterator>(routes.cbegin(), routes.cend()));
    EXPECT_EQ(Do("GET", "/other").status, 200);
    // This was the last shared pointer, so the node is gone although it has a parent. The
    // handler's weak pointer no longer locks, and the handler declines.
    other.reset();  // the router still holds its routes
    const auto gone = Do("GET", "/other");
    EXPECT_EQ(gone.status, 404) << "declined, so the default answer";
    EXPECT_EQ(gone.json()["message"], "Not Found");

    // The same 404 reached another way: the node is alive, but its routes are out of the router,
    // so no handler of it is asked.
    thing->ClearRouting(server->GetRouter());
    EXPECT_EQ(Do("GET", "/thing").status, 404);
}

// What the REST server would send a subscriber of `uri` of the server's tree.
struct Event {
    // Filled from the simulator after one simulated request. The object stays a JSON null unless
    // the reply carried an object instead of text.
    std::uint16_t status;
    std::string text;
    bool raw;
    json object;
};

// Hands the request straight to the server's router, so routes, handlers and tree lock take part
// as usual, but no connection is opened.
Event Subscribe(wexa::Server& server, const std::string& uri)
{
    const ara::rest::event::RequestSimulator::Handler handler = [&](const ara::rest::ServerRequest& request,
                                                                    ara::rest::ServerReply& reply) {
        server.GetRouter()(request, reply);
    };
    ara::rest::event::RequestSimulator simulator(handler);
    const auto status = simulator.Simulate(UriOf(uri));
    json object;
    // Serialized and parsed again so that tests can compare it with JSON literals.
    if (simulator.m_object) {
        object = json::parse(ara::rest::serialize::SerializerRegistry::Instance()
                                 .Get("application/json")
                                 ->Serialize(*simulator.m_object));
    }
    return {status, simulator.m_data, simulator.m_raw_message, object};
}

TEST_F(EndpointOverHttp, WebsocketDataEventsAndTheirHash)
{
    const auto id = thing->GetUuid().ToString();
    const json all = {{"name", "thing"}, {"id", id}, {"uri", "/thing"}, {"color", "red"}, {"size", 3}};

    // Plain: every field, as one raw event text whose hash the REST server
    // compares.
    const auto plain = Subscribe(*server, "/thing");
    EXPECT_TRUE(plain.raw);
    // Parsed before comparing, so the order of the keys does not matter here; the hash in the next
    // check covers the exact text, where it does.
    EXPECT_EQ(json::parse(plain.text), json({{"data", all}, {"event", "/thing"}, {"type", "data"}}));
    EXPECT_EQ(thing->GetQueryHash(UriOf("/thing")), std::hash<std::string>{}(plain.text));
    // Asked twice because the hash must be stable for an unchanged node: a value that varied would
    // look like a change to whoever compares it.
    EXPECT_EQ(thing->GetQueryHash(UriOf("/thing")), thing->GetQueryHash(UriOf("/thing")));

    // Field list: the named fields and the identity, whatever else is asked.
    const std::string odd = "/thing?$fields=size&x%22y=1";
    const auto listed = Subscribe(*server, odd);
    ASSERT_TRUE(listed.raw);
    const auto event = json::parse(listed.text);  // a quote in the Uri is escaped
    EXPECT_EQ(event["data"], json({{"name", "thing"}, {"id", id}, {"uri", "/thing"}, {"size", 3}}));
    EXPECT_EQ(event["event"], UriOf(odd).ToString(false));
    EXPECT_EQ(thing->GetQueryHash(UriOf(odd)), std::hash<std::string>{}(listed.text));

    // A filter the object fails, in the full query.
    const auto filtered = Subscribe(*server, "/thing?color=blue");
    EXPECT_EQ(filtered.status, 404);
    EXPECT_EQ(filtered.text, "Not Found");

    // A nested object always takes the full query: the object itself.
    thing->Update(*Graph(R"({"where":{"room":"hall"}})"));
    // One nested object is enough to change how the whole node is sent: the reply now carries the
    // object itself, and the hash is that of its graph instead of a text's.
    EXPECT_TRUE(thing->HasReferenceProperties());
    const auto nested = Subscribe(*server, "/thing");
    EXPECT_FALSE(nested.raw);
    EXPECT_EQ(nested.object["where"], json({{"room", "hall"}}));
    EXPECT_EQ(thing->GetQueryHash(UriOf("/thing")), thing->ToOGM()->GetHash());

    // The callback that refuses a GET refuses a subscriber as well, with the same status.
    thing->SetPreGetCallback([](std::shared_ptr<wexa::BaseXObject>, wexa::ServerReply&) { return false; });
    const auto refused = Subscribe(*server, "/thing");
    EXPECT_EQ(refused.status, 403);
}

} // namespace
