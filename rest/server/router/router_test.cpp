// Routes and the Router, driven with real requests and the recording
// response of the request simulator.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/router.h"
#include "event/request_simulator.h"
#include "test_rounds.h"

namespace ara::rest {
namespace {

using Upshot = Route::Upshot;

// What the handlers saw, in order: "<name>:<capture>,<capture>".
struct Journal {
    // Shared by all handlers of one test; they append to it as they run, so its order is the order
    // in which the router asked them.
    std::vector<std::string> calls;

    // The handler keeps `this`, so the Journal has to outlive the routers that hold its handlers;
    // the tests declare it before the router. The name and the upshot are copied into it.
    Route::Handler handler(const std::string& name, Upshot upshot = Upshot::Handled)
    {
        return [this, name, upshot](const ServerRequest&, ServerReply&, const Matches& matches) {
            // A comma follows each capture, the last one too: "files" with the captures b and c
            // gives "files:b,c,", and "ab" without captures gives "ab:".
            std::string call = name + ":";
            for (const auto& match : matches) {
                call += match.Get() + ",";
            }
            calls.push_back(call);
            return upshot;
        };
    }
};

Uri uri_of(const std::string& text)
{
    return Uri::Builder(text, GetDefaultAllocator()).ToUri();
}

// Routes one request; the status the reply was left with.
std::uint16_t route(const Router& router, RequestMethod method, const std::string& target)
{
    impl::HttpServerRequest request(uri_of(target), method);
    event::FakeHttpResponse response(request);
    {
        // Both handles end with this block, before the status is read from the response they
        // worked on.
        const ServerRequest request_handle(request);
        ServerReply reply_handle(response);
        router(request_handle, reply_handle);
    }
    // Journal handlers set no status, so a request that one of them handles reads as 200 here.
    return response.GetStatus();
}

// One router serves all rows of the table. Each row checks which handlers were asked, in what
// order, and the status left behind, so a wrong order fails even where the right handler answers
// in the end.
TEST(RouterTest, RoutingTable)
{
    Journal j;
    Router router;
    // Declines, so that the search goes on and the order shows: GET /a/b asks this route first and
    // "ab" next, while GET /a/c finds no other route and ends at the default handler.
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/a/*"), j.handler("a*", Upshot::Declined)));
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/a/b"), j.handler("ab")));
    // One route for two methods, joined with |. PUT /a/b reaches it without a call to "a*", which
    // takes GET only.
    router.InsertRoute(Route(RequestMethod::kPost | RequestMethod::kPut, Pattern("/a/b"), j.handler("ab-write")));
    // Rejects where "a*" declines. The route "/r/x" below would match GET /r/x as well; that "rx"
    // is missing from the expected calls shows that routing stopped here.
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/r/*"), j.handler("r*", Upshot::Rejected)));
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/r/x"), j.handler("rx")));
    // The websocket route declines, so the request comes round again as GET and "w-get" takes it.
    // The pair on "/v" is the same but for Rejected, and there "v-get" must not be asked.
    router.InsertRoute(Route(RequestMethod::kWebsocket, Pattern("/w"), j.handler("w-ws", Upshot::Declined)));
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/w"), j.handler("w-get")));
    router.InsertRoute(Route(RequestMethod::kWebsocket, Pattern("/v"), j.handler("v-ws", Upshot::Rejected)));
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/v"), j.handler("v-get")));
    // "**" takes any further segments and yields one capture for each: /files/a/../b/c becomes
    // /files/b/c and is journalled as "files:b,c,".
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/files/**"), j.handler("files")));
    // With both a HEAD and a GET route on "/h", a HEAD request must stop at this one; "h-get"
    // would show up in the calls if the request were routed again.
    router.InsertRoute(Route(RequestMethod::kHead, Pattern("/h"), j.handler("h-head")));
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/h"), j.handler("h-get")));
    // Writes to the journal itself and sets 404, which tells a request that fell through from one
    // that a route handled with the untouched 200.
    router.SetDefaultHandler([&](const ServerRequest&, ServerReply& reply) {
        j.calls.push_back("default");
        reply.GetHeader().SetStatus(404);
    });

    struct Case {
        RequestMethod method;
        const char* target;
        std::vector<std::string> calls;
        std::uint16_t status;
    };
    // Percent-encoded dots count as dot segments: /files/a/%2E%2E/%2E%2E/b loses "a" and then
    // "files", which leaves /b, and no route has that. An encoded "/" or NUL in a segment that
    // remains keeps the request from every route, even where a wildcard would match.
    const Case cases[] = {
        // "*" sorts before letters: the wildcard route is asked first.
        {RequestMethod::kGet, "/a/b", {"a*:b,", "ab:"}, 200},
        {RequestMethod::kPut, "/a/b", {"ab-write:"}, 200},
        {RequestMethod::kDelete, "/a/b", {"default"}, 404},
        {RequestMethod::kGet, "/a/c", {"a*:c,", "default"}, 404},
        // Rejected ends routing at once and goes to the default handler.
        {RequestMethod::kGet, "/r/x", {"r*:x,", "default"}, 404},
        // A websocket request nobody takes is routed again as GET ...
        {RequestMethod::kWebsocket, "/w", {"w-ws:", "w-get:"}, 200},
        // ... but not one that a route rejected.
        {RequestMethod::kWebsocket, "/v", {"v-ws:", "default"}, 404},
        // So is a HEAD, unless a HEAD route takes it.
        {RequestMethod::kHead, "/w", {"w-get:"}, 200},
        {RequestMethod::kHead, "/h", {"h-head:"}, 200},
        // Dot segments go before matching; a ".." at the root is dropped.
        {RequestMethod::kGet, "/x/../a/./b", {"a*:b,", "ab:"}, 200},
        {RequestMethod::kGet, "/files/../../etc/passwd", {"default"}, 404},
        {RequestMethod::kGet, "/files/a/%2E%2E/%2E%2E/b", {"default"}, 404},
        {RequestMethod::kGet, "/files/a/../b/c", {"files:b,c,"}, 200},
        {RequestMethod::kGet, "/files/%2Fetc", {"default"}, 404},
        // "/" or NUL in a segment that ".." removed stops no route.
        {RequestMethod::kGet, "/a%2Fz/../a/b", {"a*:b,", "ab:"}, 200},
        {RequestMethod::kGet, "/a/%00", {"default"}, 404},
        {RequestMethod::kWebsocket, "/w%2F", {"default"}, 404},
        {RequestMethod::kGet, "/nothing", {"default"}, 404},
    };
    for (const Case& c : cases) {
        // The handlers of all rows write to the same journal; without this a row would also see
        // the calls of the rows before it.
        j.calls.clear();
        // Routing happens inside this check, so it has to come before the comparison of the calls.
        // The target is printed to tell which row failed.
        EXPECT_EQ(c.status, route(router, c.method, c.target)) << c.target;
        EXPECT_EQ(c.calls, j.calls) << c.target;
    }
}

TEST(RouterTest, HandlerFailuresDeclineAndNoDefaultLeaves200)
{
    Journal j;
    Router router;
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/*"), [](const ServerRequest&, ServerReply&, const Matches&)
                                                                      -> Upshot { throw std::runtime_error("boom"); }));
    // A route may hold no callable at all. GET /a matches this route and the throwing one, so it
    // runs out of routes without an answer.
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/a"), Route::Handler()));
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/b"), j.handler("b")));
    // The throwing and the empty handler count as declined; the next route answers.
    EXPECT_EQ(200, route(router, RequestMethod::kGet, "/b"));
    // Only "b" writes to the journal, and it stands there once: the exception before it neither
    // ended the routing nor made it start over.
    EXPECT_EQ(std::vector<std::string>{"b:"}, j.calls);
    // Nobody answers and there is no default handler: the implicit 200.
    EXPECT_EQ(200, route(router, RequestMethod::kGet, "/a"));
    router.SetDefaultHandler([](const ServerRequest&, ServerReply&) { throw std::runtime_error("default"); });
    // An exception from the default handler must not leave the router's call either. Only that is
    // checked here, not the status.
    EXPECT_NO_THROW(route(router, RequestMethod::kGet, "/a"));
}

TEST(RouterTest, InsertionOrderAndEquality)
{
    Journal j;
    Router router;
    // Kept by name because FindRoute looks it up further down. Routes are equal by method and
    // pattern; the handler plays no part, as the lookups with an empty handler below show.
    const Route get_a(RequestMethod::kGet, Pattern("/a"), j.handler("1"));
    // InsertRoute returns the router, so calls can be chained. The second route equals the first
    // and is skipped without an error, which leaves the count at 1.
    router.InsertRoute(get_a).InsertRoute(Route(RequestMethod::kGet, Pattern("/a"), j.handler("2")));
    EXPECT_EQ(1u, router.RouteCount());
    try {
        // Unlike InsertRoute, Emplace reports a route that is already there by throwing. The line
        // after it is reached only if it did not throw.
        router.Emplace(RequestMethod::kGet, Pattern("/a"), j.handler("3"));
        ADD_FAILURE() << "an existing route was emplaced";
    } catch (const LogicException& e) {
        EXPECT_STREQ("Route already exists", e.what());
    }
    // The same pattern with another method is another route, so this one goes in beside GET /a.
    router.Emplace(RequestMethod::kPost, Pattern("/a"), j.handler("4"));
    router.EmplaceRoute(RequestMethod::kGet, Pattern("/"), j.handler("5"));
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("**"), j.handler("6")));
    // A plain vector of routes goes in in order, a present route skipped.
    const std::vector<Route> more{Route(RequestMethod::kGet, Pattern("/c"), j.handler("7")),
                                  Route(RequestMethod::kGet, Pattern("/a"), j.handler("8"))};
    router.InsertRoutes(IteratorRange<std::vector<Route>::const_iterator>(more.begin(), more.end()));
    // A named pattern, where the calls above pass temporaries: EmplaceRoute has to take both.
    const Pattern named("/b");
    router.EmplaceRoute(RequestMethod::kGet, named, j.handler("9"));
    // The routes are compared as text. "**" comes before "/" because '*' precedes '/' in ASCII,
    // GET comes before POST on "/a", and "/b" comes before "/c" although it was inserted later.
    std::vector<std::string> order;
    for (const Route& r : router.Routes()) {
        std::ostringstream out;
        out << r;
        order.push_back(out.str());
    }
    EXPECT_EQ((std::vector<std::string>{"Route[GET, **]", "Route[GET, /]", "Route[GET, /a]", "Route[POST, /a]",
                                        "Route[GET, /b]", "Route[GET, /c]"}),
              order);
    // The route passed in has no handler and still finds the one with handler "9", so a caller can
    // remove a route without keeping its handler.
    EXPECT_TRUE(router.RemoveRoute(Route(RequestMethod::kGet, Pattern("/b"), {})));
    EXPECT_TRUE(router.RemoveRoute(Route(RequestMethod::kGet, Pattern("/c"), {})));
    EXPECT_TRUE(router.HasRoute(Route(RequestMethod::kPost, Pattern("/a"), {})));
    EXPECT_TRUE(router.RemoveRoute(Route(RequestMethod::kPost, Pattern("/a"), {})));
    // The line above has already removed it: a missing route gives false, not an exception.
    EXPECT_FALSE(router.RemoveRoute(Route(RequestMethod::kPost, Pattern("/a"), {})));
    // The overload that takes a position, fed with what FindRoute returned.
    router.RemoveRoute(router.FindRoute(get_a));
    // The end position names no route, so nothing is removed.
    router.RemoveRoute(std::as_const(router).Routes().end());
    // Of the six routes, /b, /c and POST /a went by value and GET /a by position, which leaves
    // "**" and "/".
    EXPECT_EQ(2u, router.RouteCount());
    router.Clear();
    EXPECT_EQ(0u, router.RouteCount());

    // The list constructor keeps equal routes and sorts.
    const Router listed({Route(RequestMethod::kGet, Pattern("/b"), {}), Route(RequestMethod::kGet, Pattern("/a"), {}),
                         Route(RequestMethod::kGet, Pattern("/a"), {})},
                        GetDefaultAllocator());
    EXPECT_EQ(3u, listed.RouteCount());
    // "/b" was listed first, so "/a" at the front shows the sorting.
    EXPECT_EQ("/a", listed.Routes().begin()->GetPattern().GetText());
    // A null allocator is refused with an exception, not replaced by the default one.
    EXPECT_THROW(Router({Route(RequestMethod::kGet, Pattern("/b"), {})}, nullptr), LogicException);
    try {
        // A route without methods could match no request; the constructor refuses it, so no router
        // ever holds one.
        Route none(RequestMethod::kNone, Pattern("/"), {});
        ADD_FAILURE() << "a route without methods was made";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ("Cannot create route with RequestMethod::None", e.what());
    }
}

// The pattern decides first and the method only between equal patterns: GET /b is greater than
// POST /a although GET sorts before POST.
TEST(RouterTest, RoutesOrderByPatternThenMethodInBothDirections)
{
    const Route get_a(RequestMethod::kGet, Pattern("/a"), {});
    const Route post_a(RequestMethod::kPost, Pattern("/a"), {});
    const Route get_b(RequestMethod::kGet, Pattern("/b"), {});
    EXPECT_TRUE(post_a > get_a);
    EXPECT_FALSE(get_a > post_a);
    EXPECT_TRUE(get_b > post_a);
    // The order is strict: a route is not greater than itself, which sorting relies on.
    EXPECT_FALSE(get_a > get_a);
    EXPECT_TRUE(get_a < post_a && post_a < get_b);
    std::ostringstream out;
    // A pattern prints as the text it was made from, wildcards included.
    out << Pattern("/a/*/**");
    EXPECT_EQ(out.str(), "/a/*/**");
}

TEST(RouterTest, DescendingComparatorTriesLiteralsFirst)
{
    Journal j;
    Router router(
        [](const Route& a, const Route& b) {
            // Routes on the same pattern still need an order. The comparison of patterns below is
            // false both ways for them and would leave GET and POST on one pattern equivalent.
            if (a.GetPattern() == b.GetPattern()) {
                return a.GetRequestMethod() < b.GetRequestMethod();
            }
            return a.GetPattern() > b.GetPattern();
        },
        GetDefaultAllocator());
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/a/*"), j.handler("a*")));
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/a/b"), j.handler("ab")));
    route(router, RequestMethod::kGet, "/a/b");
    // Both routes match, but "ab" is asked first and handles the request, so "a*" is not called.
    // In the default order it would be asked first, as in RoutingTable.
    EXPECT_EQ(std::vector<std::string>{"ab:"}, j.calls);
}

// A handler may insert routes and remove its own while the router is calling it. A router that
// held a lock across the call, or walked the live list, could hang or lose its place here.
TEST(RouterTest, HandlersMayChangeTheRouterWhileRouting)
{
    Router router;
    int calls = 0;
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/add"), [&](const ServerRequest&, ServerReply&, const Matches&) {
        ++calls;
        // Captures by reference, as the outer handler does: `router` and `calls` belong to the
        // test and outlive both handlers, while the outer handler's route is about to go.
        router.InsertRoute(Route(RequestMethod::kGet, Pattern("/added"), [&](const ServerRequest&, ServerReply&, const Matches&) {
            ++calls;
            return Upshot::Handled;
        }));
        router.RemoveRoute(Route(RequestMethod::kGet, Pattern("/add"), {}));
        return Upshot::Handled;
    }));
    route(router, RequestMethod::kGet, "/add");
    route(router, RequestMethod::kGet, "/added");
    // One call from /add and one from /added, which was inserted during the first request.
    EXPECT_EQ(2, calls);
    // "/add" removed itself, so only "/added" is left.
    EXPECT_EQ(1u, router.RouteCount());
}

TEST(RouterTest, EachRequestRoutesTheListItBeganWith)
{
    Journal j;
    Router router;
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/a/*"), [&](const ServerRequest&, ServerReply&, const Matches&) {
        // Written directly, without the colon and capture that Journal::handler adds.
        j.calls.push_back("a*");
        router.RemoveRoute(Route(RequestMethod::kGet, Pattern("/a/b"), {}));
        // Runs with each request; from the second on, an equal route is present and the insertion
        // is skipped.
        router.InsertRoute(Route(RequestMethod::kGet, Pattern("/a/c"), j.handler("ac")));
        // Declining lets the request go on to the routes behind this one, where the change to the
        // list could show.
        return Upshot::Declined;
    }));
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/a/b"), j.handler("ab")));
    // The route removed while this request is routed still takes it; the
    // next request no longer finds it, and finds the one added.
    route(router, RequestMethod::kGet, "/a/b");
    route(router, RequestMethod::kGet, "/a/b");
    route(router, RequestMethod::kGet, "/a/c");
    // The first request gives "a*" and "ab:", the second only "a*" since "/a/b" is gone, and the
    // third "a*" and then "ac:".
    EXPECT_EQ((std::vector<std::string>{"a*", "ab:", "a*", "a*", "ac:"}), j.calls);
    // A route replaced through the mutable range is the one routed.
    *router.Routes().begin() = Route(RequestMethod::kGet, Pattern("/a/*"), j.handler("replaced"));
    route(router, RequestMethod::kGet, "/a/c");
    EXPECT_EQ("replaced:c,", j.calls.back());
}

// One thread routes requests while another adds and removes a route and
// copies the list: each request is answered by a route of the list as it
// was when the request began (the fixed one, or the one coming and going),
// never by a route half made or gone.
TEST(RouterTest, RoutingGoesOnWhileAnotherThreadChangesTheRoutes)
{
    Router router;
    std::atomic<int> fixed{0};
    std::atomic<int> coming{0};
    std::atomic<int> unrouted{0};
    // Counts the requests for /coming/x that began while the changing route was out of the list.
    router.SetDefaultHandler([&](const ServerRequest&, ServerReply&) { ++unrouted; });
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/fixed"), [&](const ServerRequest&, ServerReply&, const Matches&) {
        ++fixed;
        return Upshot::Handled;
    }));
    // The same route object goes in and out in each round, so its handler and counter stay the
    // same.
    const Route changing(RequestMethod::kGet, Pattern("/coming/*"), [&](const ServerRequest&, ServerReply&, const Matches&) {
        ++coming;
        return Upshot::Handled;
    });
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    std::thread changer([&] {
        while (!done.load()) {
            router.InsertRoute(changing);
            // The list holds the fixed route and at most one more. The copy is taken while the
            // other thread routes.
            EXPECT_LE(router.CopyRoutes().size(), 2U);
            router.RemoveRoute(changing);
            // Only this thread changes the list, so after the removal the fixed route must still
            // be there.
            EXPECT_GE(router.RouteCount(), 1U);
            ++changes;
        }
    });
    // Rounds enough, and the routes changed meanwhile often enough.
    const int count = nx::testing::rounds(2000, 20000);
    int routed = 0;
    // Both conditions must be met: on a machine where the changer gets little time, routing goes
    // on beyond `count` until 200 changes have happened alongside it.
    for (; routed < count || changes.load() < 200; ++routed) {
        route(router, RequestMethod::kGet, "/fixed");
        route(router, RequestMethod::kGet, "/coming/x");
    }
    // Set before the join, which would otherwise wait for a loop that never ends.
    done = true;
    changer.join();
    // The fixed route is never removed, so each round must have reached it exactly once.
    EXPECT_EQ(fixed.load(), routed);
    // Each /coming/x went either to the changing route or to the default handler; a lost or doubly
    // answered request would upset the sum.
    EXPECT_EQ(coming.load() + unrouted.load(), routed);
    // The changer ends its rounds with a removal, so after the join only the fixed route remains.
    EXPECT_EQ(router.RouteCount(), 1U);
}

} // namespace
} // namespace ara::rest
