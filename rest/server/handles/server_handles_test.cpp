// The request and reply handles and the router's own lists, driven by real
// requests over loopback: a handler takes the body over (ReleaseObject,
// ReleaseBinary) and sees every later access refused; SetRawMessage on an
// HTTP reply refuses and leaves the reply usable; a router made from a
// route list of its own allocator sorts it with its comparator, and
// CopyRoutes hands out a copy of the list in that order on that allocator.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/exception.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/router.h"
#include "ara/rest/server.h"
#include "nx/testing/temp_dir.h"
#include "server/test/raw_http.h"

// Named, not anonymous: the test program is built as one unit.
namespace ara::rest::server_handles_test {

using Upshot = Route::Upshot;

// Counts what it hands out, so a test can tell which allocator a list uses.
class Counting_allocator : public Allocator {
public:
    using Allocator::allocate;
    using Allocator::deallocate;

    void* allocate(std::size_t size, std::size_t alignment) override
    {
        ++m_allocations;
        return NewDeleteAllocator()->allocate(size, alignment);
    }
    void deallocate(void* address, std::size_t size, std::size_t alignment) override
    {
        NewDeleteAllocator()->deallocate(address, size, alignment);
    }
    bool is_equal(const Allocator& other) const override { return &other == this; }
    std::size_t allocations() const { return m_allocations; }

private:
    std::atomic<std::size_t> m_allocations{0};
};

// What one access of the body threw, or "-" when it did not.
std::string refusal(const std::function<void()>& access)
{
    try {
        access();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "-";
}

// The handles take the body over from a handler that holds them as const:
// the release is an operation of the request, not of the handle.
ServerRequest& taken(const ServerRequest& request)
{
    return const_cast<ServerRequest&>(request);
}

// Every access after a release, in the order GetObject, GetBinary,
// ReleaseObject, ReleaseBinary, each "-" or what it threw.
std::string accesses_after(const ServerRequest& request)
{
    return refusal([&] { request.GetObject().get(); }) + "|" + refusal([&] { request.GetBinary().get(); }) + "|" +
           refusal([&] { taken(request).ReleaseObject().get(); }) + "|" +
           refusal([&] { taken(request).ReleaseBinary().get(); });
}

// The names of the routes that ran, from the server's thread.
class Journal {
public:
    void add(const std::string& name)
    {
        std::lock_guard lock(m_lock);
        m_calls.push_back(name);
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(m_lock);
        return std::exchange(m_calls, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

const std::string kRefusedAfterRelease = "Object has already been released|Binary has already been released|"
                                         "Object has already been released|Binary has already been released";

class ServerHandles : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_server && m_server->IsStarted()) {
            m_server->Stop().get();
        }
    }

    // Serves the router on 127.0.0.1 at a port of the dynamic range.
    void serve()
    {
        const Router& router = *m_router;
        const std::string id =
            "restsrv_handles_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        const std::string file = m_dir.write(id + ".json", R"([{"id":")" + id + R"(","bindings":[{"host":"127.0.0.1",)"
                                                               R"("use_dynamic_port":true,"dynamic_port_min":40000,)"
                                                               R"("dynamic_port_max":60000}]}])");
        m_server = std::make_unique<Server>(id, file, router);
        m_server->Start(StartupPolicy::kDetached);
        m_port = config::ConfigurationManagerType<config::Configuration>::Instance().Get(id).GetBindings().at(0).GetPort();
    }

    test::Raw_reply request(const std::string& method, const std::string& target, const std::string& body = "",
                            const std::string& type = "application/json")
    {
        test::Raw_http client("127.0.0.1", m_port);
        client.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                    "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    body);
        return client.read_reply();
    }

    nx::testing::Temp_dir m_dir{"restsrv_handles_"};
    // The server holds the router by reference, the router's list lives on
    // the allocator and its handlers write the journal: all outlive it.
    Counting_allocator m_allocator;
    Journal m_journal;
    std::unique_ptr<Router> m_router = std::make_unique<Router>();
    std::unique_ptr<Server> m_server;
    std::uint16_t m_port = 0;
};

TEST_F(ServerHandles, AReleasedBodyIsTheHandlersAndEveryLaterAccessIsRefused)
{
    Router& router = *m_router;
    router.Emplace(RequestMethod::kPost, Pattern("/binary"), [](const ServerRequest& request, ServerReply& reply,
                                                                const Matches&) {
        const auto body = taken(request).ReleaseBinary().get();
        reply.Send(*body + "|" + accesses_after(request));
        return Upshot::Handled;
    });
    router.Emplace(RequestMethod::kPost, Pattern("/object"), [](const ServerRequest& request, ServerReply& reply,
                                                                const Matches&) {
        const auto object = taken(request).ReleaseObject().get();
        reply.Send(ogm::Get<ogm::String>(*object, "name").GetValue() + "|" + accesses_after(request));
        return Upshot::Handled;
    });
    // Read first, then taken over: the object is the one deserialised.
    router.Emplace(RequestMethod::kPost, Pattern("/read-then-object"), [](const ServerRequest& request,
                                                                          ServerReply& reply, const Matches&) {
        const ogm::Object* read = &request.GetObject().get();
        const auto object = taken(request).ReleaseObject().get();
        reply.Send(std::string(object.get() == read ? "same" : "other") + "|" + accesses_after(request));
        return Upshot::Handled;
    });
    // A release that fails on the body still counts as the release.
    router.Emplace(RequestMethod::kPost, Pattern("/broken"), [](const ServerRequest& request, ServerReply& reply,
                                                                const Matches&) {
        const std::string failed = refusal([&] { taken(request).ReleaseObject().get(); });
        reply.Send(std::string(failed == "-" ? "released" : "failed") + "|" + accesses_after(request));
        return Upshot::Handled;
    });
    serve();

    const struct {
        const char* target;
        std::string body;
        std::string answer;
    } cases[] = {
        {"/binary", R"({"name":"raw"})", R"({"name":"raw"}|)" + kRefusedAfterRelease},
        {"/binary", "", "|" + kRefusedAfterRelease},
        {"/object", R"({"name":"door"})", "door|" + kRefusedAfterRelease},
        {"/read-then-object", R"({"name":"door"})", "same|" + kRefusedAfterRelease},
        {"/broken", "{not json", "failed|" + kRefusedAfterRelease},
        {"/broken", "", "failed|" + kRefusedAfterRelease},
    };
    for (const auto& one : cases) {
        const auto reply = request("POST", one.target, one.body);
        EXPECT_EQ(reply.status(), 200) << one.target << " " << one.body;
        EXPECT_EQ(reply.body, one.answer) << one.target << " " << one.body;
    }
}

TEST_F(ServerHandles, ARawMessageIsNoHttpReplysAndTheReplyStaysUsable)
{
    Router& router = *m_router;
    router.Emplace(RequestMethod::kGet, Pattern("/raw"), [](const ServerRequest&, ServerReply& reply,
                                                            const Matches&) {
        std::string answer;
        for (const bool raw : {true, false}) {
            try {
                reply.SetRawMessage(raw);
                answer += "accepted,";
            } catch (const LogicException& e) {
                answer += std::string(e.what()) + ",";
            }
        }
        reply.GetHeader().SetStatus(202);
        reply.Send(answer);
        return Upshot::Handled;
    });
    serve();
    const auto reply = request("GET", "/raw");
    EXPECT_EQ(reply.status(), 202);
    EXPECT_EQ(reply.body, "not implemented,not implemented,");
}

// The stream operators of both handles write what their texts give: the
// request line and fields as received, the status line of the reply so far.
TEST_F(ServerHandles, TheHandlesWriteTheirTextsToAStream)
{
    Router& router = *m_router;
    router.Emplace(RequestMethod::kGet, Pattern("/text"), [](const ServerRequest& request, ServerReply& reply,
                                                             const Matches&) {
        reply.GetHeader().SetStatus(203);
        std::ostringstream request_out;
        std::ostringstream reply_out;
        request_out << request;
        reply_out << reply;
        const bool same = request_out.str() == request.ToString() && reply_out.str() == reply.ToString();
        reply.Send(std::string(same ? "same|" : "differ|") + request_out.str() + "|" + reply_out.str());
        return Upshot::Handled;
    });
    serve();
    const auto reply = request("GET", "/text");
    EXPECT_EQ(reply.status(), 203);
    EXPECT_EQ(reply.body.rfind("same|GET /text HTTP/1.1\r\n", 0), 0u) << reply.body;
    EXPECT_NE(reply.body.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("|HTTP/1.1 203 Non-Authoritative Information\r\n"), std::string::npos) << reply.body;
}

TEST_F(ServerHandles, ARouterMadeFromARouteListSortsItAndCopiesItOnItsAllocator)
{
    Counting_allocator& allocator = m_allocator;
    const auto handler = [this](const std::string& name, Upshot upshot = Upshot::Handled) {
        return [this, name, upshot](const ServerRequest&, ServerReply& reply, const Matches& matches) {
            m_journal.add(name);
            reply.GetHeader().SetStatus(upshot == Upshot::Handled ? 200 : 500);
            if (upshot == Upshot::Handled) {
                reply.Send(name + (matches.Count() > 0 ? ":" + matches[0].Get() : std::string()));
            }
            return upshot;
        };
    };
    // Literal segments first, as the web-service layer orders its routes.
    const Router::Comparator descending = [](const Route& a, const Route& b) {
        if (a.GetPattern() == b.GetPattern()) {
            return a.GetRequestMethod() < b.GetRequestMethod();
        }
        return a.GetPattern() > b.GetPattern();
    };
    Router::RouteList given{StdAllocator<Route>(&allocator)};
    given.emplace_back(RequestMethod::kGet, Pattern("/a/*"), handler("a*"));
    given.emplace_back(RequestMethod::kPost, Pattern("/a/b"), handler("ab-post"));
    given.emplace_back(RequestMethod::kGet, Pattern("/a/b"), handler("ab", Upshot::Declined));
    given.emplace_back(RequestMethod::kGet, Pattern("/z"), handler("z"));
    const std::size_t before = allocator.allocations();
    m_router = std::make_unique<Router>(descending, std::move(given));
    Router& router = *m_router;
    // Taken over, not copied: the list is sorted where it lies.
    EXPECT_EQ(allocator.allocations(), before);

    const auto texts = [](const Router::RouteList& routes) {
        std::vector<std::string> out;
        for (const Route& route : routes) {
            std::ostringstream text;
            text << route;
            out.push_back(text.str());
        }
        return out;
    };
    const std::vector<std::string> sorted = {"Route[GET, /z]", "Route[GET, /a/b]", "Route[POST, /a/b]",
                                             "Route[GET, /a/*]"};
    Router::RouteList copy = router.CopyRoutes();
    EXPECT_EQ(texts(copy), sorted);
    EXPECT_TRUE(copy.get_allocator() == StdAllocator<Route>(&allocator));
    EXPECT_GT(allocator.allocations(), before);
    // Inserted routes go where the comparator puts them.
    router.InsertRoute(Route(RequestMethod::kGet, Pattern("/m"), handler("m")));
    EXPECT_EQ(texts(router.CopyRoutes()), (std::vector<std::string>{"Route[GET, /z]", "Route[GET, /m]",
                                                                    "Route[GET, /a/b]", "Route[POST, /a/b]",
                                                                    "Route[GET, /a/*]"}));
    // The copy is the caller's: the router's list does not change with it,
    // nor it with the router's.
    EXPECT_EQ(texts(copy), sorted);
    copy.clear();
    EXPECT_EQ(router.RouteCount(), 5u);

    serve();
    const struct {
        const char* method;
        const char* target;
        std::vector<std::string> calls;
        std::string body;
    } cases[] = {
        {"GET", "/a/b", {"ab", "a*"}, "a*:b"},
        {"POST", "/a/b", {"ab-post"}, "ab-post"},
        {"GET", "/a/c", {"a*"}, "a*:c"},
        {"GET", "/m", {"m"}, "m"},
    };
    for (const auto& one : cases) {
        const auto reply = request(one.method, one.target);
        EXPECT_EQ(reply.status(), 200) << one.target;
        EXPECT_EQ(reply.body, one.body) << one.target;
        EXPECT_EQ(m_journal.take(), one.calls) << one.target;
    }
}

} // namespace ara::rest::server_handles_test
