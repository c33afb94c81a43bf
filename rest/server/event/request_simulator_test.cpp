// The request simulator: what a handler sends is kept, nothing is written.

#include "event/request_simulator.h"

#include <gtest/gtest.h>

#include <string>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/router.h"

namespace ara::rest::event {
namespace {

// The single field "v" marks an object, so a test can tell which of several sends was kept.
Pointer<ogm::Object> object_with(long value)
{
    auto object = MakePointer<ogm::Object>(GetDefaultAllocator());
    object->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "v", MakePointer<ogm::Int>(GetDefaultAllocator(), value)));
    return object;
}

// Only for objects made by object_with: the result of Find is dereferenced unchecked and the value
// is cast to ogm::Int without a test of its type.
long value_of(const ogm::Object& object)
{
    return static_cast<const ogm::Int*>(object.Find("v")->get()->GetValue())->GetValue();
}

// Built on first use and shared by the tests. The path has one segment after /sensors, which the
// router test's wildcard picks out as "1".
const Uri& event_uri()
{
    static const Uri uri = Uri::Builder("/sensors/1", GetDefaultAllocator()).ToUri();
    return uri;
}

// Runs each row's handler in a simulator of its own and compares the returned status and all four
// result fields with the row.
TEST(RequestSimulatorTest, ResultsTable)
{
    using Handler = RequestSimulator::Handler;
    // The expected results of one handler. -1 can stand for "no object" because the rows that send
    // one use values from 1 up.
    struct Case {
        const char* name;
        Handler handler;
        std::uint16_t status;
        long object;  // -1: none
        bool array;
        std::string data;
        bool raw;
    };
    const Case cases[] = {
        {"nothing", [](const ServerRequest&, ServerReply&) {}, 200, -1, false, "", false},
        {"two objects",
         [](const ServerRequest&, ServerReply& reply) {
             // Sends of the same kind replace each other, so only the object with 2 is left.
             reply.Send(object_with(1));
             reply.Send(object_with(2));
         },
         200, 2, false, "", false},
        {"by reference, then changed",
         [](const ServerRequest&, ServerReply& reply) {
             // Sending by const reference leaves the handler its object. The kept one must be
             // separate from it: the Clear after the send may not remove the 3.
             auto object = object_with(3);
             reply.Send(static_cast<const ServerReply::ObjectPointer&>(object));
             object->Clear();
         },
         200, 3, false, "", false},
        {"empty by reference after an object",
         [](const ServerRequest&, ServerReply& reply) {
             // An empty pointer counts as a send too: it replaces the object with 4 by none,
             // instead of being ignored.
             reply.Send(object_with(4));
             const ServerReply::ObjectPointer empty;
             reply.Send(empty);
         },
         200, -1, false, "", false},
        {"object, array and text",
         [](const ServerRequest&, ServerReply& reply) {
             // Three kinds of send do not disturb each other: object 5, an empty array and "t" are
             // all there afterwards.
             reply.Send(object_with(5));
             reply.Send(MakePointer<ogm::Array>(GetDefaultAllocator()));
             reply.Send(std::string("t"));
         },
         200, 5, true, "t", false},
        {"404 with a text",
         [](const ServerRequest&, ServerReply& reply) {
             // The status set on the reply's header is what Simulate returns, and the text is kept
             // beside it as for a 200.
             reply.GetHeader().SetStatus(404);
             reply.Send(std::string("missing"));
         },
         404, -1, false, "missing", false},
        {"redirect",
         [](const ServerRequest&, ServerReply& reply) {
             // The redirect shows only in the status 307; no object, array or text comes with it.
             reply.Redirect(Uri::Builder("http://127.0.0.1/x", GetDefaultAllocator()).ToUri());
         },
         307, -1, false, "", false},
        {"raw text twice",
         [](const ServerRequest&, ServerReply& reply) {
             reply.SetRawMessage(true);
             // Both futures must be ready at once, since nothing is written that they could wait
             // for. The second text replaces "a", and the raw flag set before them stays.
             auto first = reply.Send(std::string("a"));
             auto second = reply.Send(std::string("b"));
             EXPECT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(0)));
             EXPECT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(0)));
         },
         200, -1, false, "b", true},
        {"sees WEBSOCKET, no fields, no body",
         [](const ServerRequest& request, ServerReply&) {
             // The request is checked inside the handler, the only place where the test gets to
             // see it.
             EXPECT_EQ(RequestMethod::kWebsocket, request.GetHeader().GetMethod());
             EXPECT_EQ(request.GetHeader().GetFields().begin(), request.GetHeader().GetFields().end());
             EXPECT_EQ("/sensors/1", request.GetHeader().GetUri().ToString(false));
         },
         200, -1, false, "", false},
    };
    for (const Case& c : cases) {
        // The simulator keeps a reference to the handler, which is fine here because the table
        // outlives the loop's body.
        RequestSimulator simulator(c.handler);
        // Left over on purpose: a handler that sends no text must still end with an empty m_data,
        // not with "stale".
        simulator.m_data = "stale";
        EXPECT_EQ(c.status, simulator.Simulate(event_uri())) << c.name;
        if (c.object < 0) {
            EXPECT_FALSE(simulator.m_object) << c.name;
        } else {
            // ASSERT, not EXPECT, as the next line dereferences the pointer.
            ASSERT_TRUE(simulator.m_object) << c.name;
            EXPECT_EQ(c.object, value_of(*simulator.m_object)) << c.name;
        }
        EXPECT_EQ(c.array, static_cast<bool>(simulator.m_array)) << c.name;
        EXPECT_EQ(c.data, simulator.m_data) << c.name;
        EXPECT_EQ(c.raw, simulator.m_raw_message) << c.name;
    }
}

// Covers the two ways Simulate can throw: there is no handler to call, or the handler itself
// throws.
TEST(RequestSimulatorTest, FailuresPassAndLeaveTheResults)
{
    // A named variable, since the simulator refers to the handler and a temporary would be gone
    // before Simulate runs.
    const RequestSimulator::Handler empty;
    RequestSimulator none(empty);
    try {
        none.Simulate(event_uri());
        ADD_FAILURE() << "an empty handler was called";
    } catch (const LogicException& e) {
        EXPECT_STREQ("RequestHandler has not been defined", e.what());
    }
    const RequestSimulator::Handler throwing = [](const ServerRequest&, ServerReply& reply) {
        // This text was sent before the throw, yet it must not show up: results are handed over
        // only after the handler returns, so m_data stays "before".
        reply.Send(std::string("partial"));
        throw std::runtime_error("handler failed");
    };
    RequestSimulator simulator(throwing);
    simulator.m_data = "before";
    EXPECT_THROW(simulator.Simulate(event_uri()), std::runtime_error);
    EXPECT_EQ("before", simulator.m_data);
}

// A router used as the handler answers the simulated WEBSOCKET request from a route registered for
// GET, so an event needs no route of its own.
TEST(RequestSimulatorTest, RouterAnswersFromItsGetRoute)
{
    Router router;
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/sensors/*"),
                             [](const ServerRequest&, ServerReply& reply, const Matches& matches) {
                                 // For /sensors/1 the wildcard's match is "1", which gives "sensor
                                 // 1".
                                 reply.Send(std::string("sensor ") + matches[0].Get());
                                 return Route::Upshot::Handled;
                             }));
    const RequestSimulator::Handler handler = [&](const ServerRequest& request, ServerReply& reply) {
        router(request, reply);
    };
    RequestSimulator simulator(handler);
    EXPECT_EQ(200, simulator.Simulate(event_uri()));
    EXPECT_EQ("sensor 1", simulator.m_data);
}

} // namespace
} // namespace ara::rest::event
