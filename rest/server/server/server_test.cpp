// The server over loopback: construction faults, start and stop, states,
// the Host check and the banner, a stop from a handler.

#include "ara/rest/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/error_code.h"
#include "ara/rest/exception.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "server/configure_seam.h"
#include "server/test/raw_http.h"
#include "test_rounds.h"

namespace ara::rest {
namespace {

using namespace std::chrono_literals;
using test::get;

config::ConfigurationManagerType<config::Configuration>& store()
{
    return config::ConfigurationManagerType<config::Configuration>::Instance();
}

// An instance on 127.0.0.1 with a port from the dynamic range, `extra`
// members added to the entry.
std::string instance(const std::string& id, const std::string& extra = "", const std::string& host = "127.0.0.1")
{
    return R"([{"id":")" + id + R"(","bindings":[{"host":")" + host +
           R"(","use_dynamic_port":true,"dynamic_port_min":40000,"dynamic_port_max":60000}])" + extra + "}]";
}

std::uint16_t bound_port(const std::string& id)
{
    return store().Get(id).GetBindings().at(0).GetPort();
}

const Server::Handler hello = [](const ServerRequest&, ServerReply& reply) { reply.Send(std::string("hello")); };

class ServerTest : public ::testing::Test {
protected:
    std::string file(const std::string& id, const std::string& extra = "", const std::string& host = "127.0.0.1")
    {
        return m_dir.write(id + ".json", instance(id, extra, host));
    }

    nx::testing::Temp_dir m_dir{"restsrv_"};
};

TEST_F(ServerTest, ConstructionFaults)
{
    try {
        Server server("srv_unknown", hello);
        ADD_FAILURE() << "a server without configuration was made";
    } catch (const ConfigurationException& e) {
        EXPECT_STREQ("Configuration for instance 'srv_unknown' not found", e.what());
    }
    try {
        Server server("srv_empty", m_dir.write("empty.json", R"([{"id":"srv_empty","bindings":[]}])"), hello);
        ADD_FAILURE() << "a server without bindings was made";
    } catch (const ConfigurationException& e) {
        EXPECT_STREQ("Configuration 'srv_empty' has no bindings", e.what());
    }
    EXPECT_THROW(Server("srv_bad", m_dir.write("bad.json", "[{]"), hello), ConfigurationException);
    { const Server loaded("srv_null", file("srv_null"), hello); }
    try {
        Server server("srv_null", file("srv_null"), hello, nullptr);
        ADD_FAILURE() << "a server on a null allocator was made";
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ("Allocator cannot be null", e.what());
    }
    // Found from an earlier load; the missing file leaves error 4.
    Server earlier("srv_null", hello);
    EXPECT_EQ(make_error_code(GenericErrorCode::kConfigurationError), earlier.GetError());
    Server moved(std::move(earlier));
    EXPECT_FALSE(moved.IsStarted());
    EXPECT_THROW(earlier.Start(), LogicException);
    EXPECT_THROW(earlier.IsStarted(), LogicException);
}

// A server made from a Router over a configuration loaded before; a move
// assignment stops the server the target held and takes the other one over.
TEST_F(ServerTest, ARouterServerOnAnEarlierConfigurationAndAMoveAssignment)
{
    Router router;
    router.Emplace(RequestMethod::kGet, Pattern("/r"), [](const ServerRequest&, ServerReply& reply, const Matches&) {
        reply.Send(std::string("routed"));
        return Route::Upshot::Handled;
    });
    { const Server loaded("srv_routed", file("srv_routed"), hello); }
    { const Server loaded("srv_replaced", file("srv_replaced"), hello); }
    Server routed("srv_routed", router, GetDefaultAllocator());
    Server target("srv_replaced", hello);
    routed.Start(StartupPolicy::kDetached);
    target.Start(StartupPolicy::kDetached);
    const std::uint16_t replaced_port = bound_port("srv_replaced");
    EXPECT_EQ(200, get(replaced_port, "/", "127.0.0.1").status());
    target = std::move(routed);
    EXPECT_TRUE(target.IsStarted());
    const auto reply = get(bound_port("srv_routed"), "/r", "127.0.0.1");
    EXPECT_EQ(200, reply.status());
    EXPECT_EQ("routed", reply.body);
    // The replaced server is gone with its listening socket.
    EXPECT_TRUE(nx::testing::eventually([&] {
        try {
            get(replaced_port, "/", "127.0.0.1");
            return false;
        } catch (const std::exception&) {
            return true;
        }
    }));
    target.Stop().get();

    std::ostringstream out;
    out << Server::State::Starting << ',' << Server::State::Running << ',' << Server::State::Stopping << ','
        << Server::State::Stopped << ',' << static_cast<Server::State>(9);
    EXPECT_EQ(out.str(), "Starting,Running,Stopping,Stopped,9");
}

TEST_F(ServerTest, StatesAndMisuse)
{
    Server server("srv_states", file("srv_states"), hello);
    std::mutex lock;
    std::vector<Server::State> states;
    std::vector<std::error_code> errors;
    server.ObserveState([&](Server::State state) {
        std::lock_guard guard(lock);
        states.push_back(state);
    });
    server.ObserveError([&](std::error_code error) { errors.push_back(error); });
    try {
        server.Stop();
        ADD_FAILURE() << "a server that never started was stopped";
    } catch (const LogicException& e) {
        EXPECT_STREQ("Server has not been started.", e.what());
    }
    auto run = server.Start(StartupPolicy::kDetached);
    ASSERT_TRUE(nx::testing::eventually([&] {
        std::lock_guard guard(lock);
        return states.size() >= 2;
    }));
    try {
        server.Start();
        ADD_FAILURE() << "a started server started again";
    } catch (const LogicException& e) {
        EXPECT_STREQ("Server is already started.", e.what());
    }
    EXPECT_EQ(200, get(bound_port("srv_states"), "/", "127.0.0.1").status());
    server.Stop(ShutdownPolicy::kGraceful).get();
    EXPECT_EQ(std::future_status::ready, run.wait_for(10s));
    EXPECT_FALSE(server.IsStarted());
    const std::error_code misuse = make_error_code(GenericErrorCode::kApplicationError);
    EXPECT_EQ((std::vector<std::error_code>{misuse, misuse}), errors);
    EXPECT_EQ(misuse, server.GetError());
    std::lock_guard guard(lock);
    EXPECT_EQ((std::vector<Server::State>{Server::State::Starting, Server::State::Running, Server::State::Stopping,
                                          Server::State::Stopped}),
              states);
}

TEST_F(ServerTest, AttachedStartReturnsAfterTheStopAndRestarts)
{
    Server server("srv_attached", file("srv_attached"), hello);
    for (int round = 0; round < 2; ++round) {
        std::thread stopper([&] {
            ASSERT_TRUE(nx::testing::eventually([&] {
                try {
                    return get(bound_port("srv_attached"), "/", "127.0.0.1").status() == 200;
                } catch (const std::exception&) {
                    return false;
                }
            }));
            server.Stop(ShutdownPolicy::kForced).get();
        });
        auto done = server.Start(StartupPolicy::kAttached);
        EXPECT_EQ(std::future_status::ready, done.wait_for(0s));
        EXPECT_FALSE(server.IsStarted());
        stopper.join();
    }
}

TEST_F(ServerTest, DroppedStartFutureDoesNotBlock)
{
    Server server("srv_dropped", file("srv_dropped"), hello);
    const auto before = std::chrono::steady_clock::now();
    server.Start(StartupPolicy::kDetached);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(200, get(bound_port("srv_dropped"), "/", "127.0.0.1").status());
    // The destructor stops the running server.
}

TEST_F(ServerTest, HostCheckAndBanner)
{
    // Keep-alive, so that a client's next request comes on the same connection.
    Server server("srv_host", file("srv_host", R"(,"keepalive":true)"), hello);
    std::vector<std::error_code> errors;
    server.ObserveError([&](std::error_code error) { errors.push_back(error); });
    auto run = server.Start();
    const std::uint16_t port = bound_port("srv_host");
    const std::string own = "127.0.0.1:" + std::to_string(port);

    const auto ok = get(port, "/", own);
    EXPECT_EQ(200, ok.status());
    EXPECT_EQ("hello", ok.body);
    EXPECT_EQ(std::string("Veltrano ara::rest/") + NX_PLATFORM_RELEASE, ok.field("Server"));
    EXPECT_EQ(200, get(port, "/", "127.0.0.1").status());

    struct Case {
        std::string host;
        bool with_host;
        std::string target = "/";
    };
    const Case refused[] = {
        {"", false},
        {"127.0.0.1:" + std::to_string(port + 1), true},
        {"localhost:" + std::to_string(port), true},
        {"[::1]:" + std::to_string(port), true},
        {"127.0.0.1/x", true},
        {own, true, "http://127.0.0.1:" + std::to_string(port + 1) + "/"},
    };
    for (const Case& c : refused) {
        // Each after a request that passed on the same connection: a
        // keep-alive client's next head is checked again.
        test::Raw_http client("127.0.0.1", port);
        client.send("GET / HTTP/1.1\r\nHost: " + own + "\r\n\r\n");
        ASSERT_EQ(200, client.read_reply().status()) << c.host;
        client.send("GET " + c.target + " HTTP/1.1\r\n" + (c.with_host ? "Host: " + c.host + "\r\n" : std::string()) +
                    "\r\n");
        const auto reply = client.read_reply();
        EXPECT_EQ(400, reply.status()) << c.host;
        EXPECT_EQ("", reply.body) << c.host;
        EXPECT_NE(std::string::npos, reply.field("Connection").find("lose")) << c.host;
        EXPECT_TRUE(client.closed_by_server()) << c.host;
    }
    EXPECT_EQ(make_error_code(GenericErrorCode::kInvalidArgument), server.GetError());
    server.Stop().get();
}

// An error observer held in its call (here on an application thread) holds
// up neither the run thread, which reports a refused Host meanwhile and
// serves the next client, nor a state observer that asks for the last
// error: what came meanwhile is told by the held call's thread, in order,
// once the observer returns.
TEST_F(ServerTest, AnErrorObserverInItsCallHoldsUpNoServerThreadNorAStateObserver)
{
    // Before the server, whose observers use them until it has gone.
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    std::vector<std::error_code> told;
    std::vector<std::error_code> seen_by_state;
    Server server("srv_held_observer", file("srv_held_observer"), hello);
    server.ObserveError([&](std::error_code error) {
        std::unique_lock guard(lock);
        told.push_back(error);
        if (told.size() == 1) {
            held = true;
            changed.notify_all();
            // Bounded: a server that waits for this call fails the test
            // instead of hanging it.
            changed.wait_for(guard, 20s, [&] { return released; });
        }
    });
    server.ObserveState([&](Server::State) {
        const std::error_code last = server.GetError();
        std::lock_guard guard(lock);
        seen_by_state.push_back(last);
    });
    const std::error_code misuse = make_error_code(GenericErrorCode::kApplicationError);
    std::jthread misuser([&] { EXPECT_THROW(server.Stop(), LogicException); });
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return held; }));
    }
    auto run = server.Start(StartupPolicy::kDetached);
    const std::uint16_t port = bound_port("srv_held_observer");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(400, get(port, "/", "elsewhere").status());
    EXPECT_EQ(200, get(port, "/", "127.0.0.1").status());
    EXPECT_EQ(make_error_code(GenericErrorCode::kInvalidArgument), server.GetError());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(told, std::vector<std::error_code>{misuse});
        EXPECT_EQ(seen_by_state, (std::vector<std::error_code>{misuse, misuse}));
        released = true;
    }
    changed.notify_all();
    misuser.join();
    EXPECT_TRUE(nx::testing::eventually([&] {
        std::lock_guard guard(lock);
        return told.size() == 2;
    }));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(told, (std::vector<std::error_code>{misuse, make_error_code(GenericErrorCode::kInvalidArgument)}));
    }
    server.Stop().get();
}

// A change of the instance's entry that lands while a server of it is made,
// between its read of the entry and its storing of the bound port there,
// stays: the port goes into the entry as it is then.
TEST_F(ServerTest, AChangeOfTheEntryWhileAServerOfItIsMadeStays)
{
    const std::string path = file("srv_configured");
    nx::testing::Gate read;
    const struct Hooked {
        explicit Hooked(nx::testing::Gate& gate)
        {
            impl::detail::SetConfigureHook([&gate](const std::string& id) {
                if (id == "srv_configured") {
                    gate.pass();
                }
            });
        }
        ~Hooked() { impl::detail::SetConfigureHook({}); }
    } hooked(read);
    std::future<std::unique_ptr<Server>> made =
        std::async(std::launch::async, [&path] { return std::make_unique<Server>("srv_configured", path, hello); });
    const bool held = read.wait_held();
    if (held) {
        EXPECT_NO_THROW({
            config::Configuration changed = store().Get("srv_configured");
            changed.SetCacheSize(4242);
            store().Add(changed);
        });
    }
    read.open();
    const std::unique_ptr<Server> server = made.get();
    ASSERT_TRUE(held);
    const config::Configuration entry = store().Get("srv_configured");
    EXPECT_EQ(entry.GetCacheSize(), 4242u);
    EXPECT_NE(entry.GetBindings().at(0).GetPort(), 0);
}

TEST_F(ServerTest, WildcardBindingAcceptsAnyHostOnItsPort)
{
    Server server("srv_any", file("srv_any", "", "0.0.0.0"), hello);
    auto run = server.Start();
    const std::uint16_t port = bound_port("srv_any");
    EXPECT_EQ(200, get(port, "/", "localhost:" + std::to_string(port)).status());
    EXPECT_EQ(200, get(port, "/", "example.org").status());
    EXPECT_EQ(400, get(port, "/", "localhost:" + std::to_string(port + 1)).status());
    server.Stop().get();
}

TEST_F(ServerTest, Ipv6BindingTakesItsBracketedLiteral)
{
    Server server("srv_v6", file("srv_v6", "", "::1"), hello);
    auto run = server.Start();
    const std::uint16_t port = bound_port("srv_v6");
    const auto ask = [port](const std::string& host) {
        test::Raw_http client("::1", port);
        client.send("GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        return client.read_reply().status();
    };
    EXPECT_EQ(200, ask("[::1]:" + std::to_string(port)));
    EXPECT_EQ(200, ask("[::1]"));
    EXPECT_EQ(400, ask("127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(400, ask("localhost:" + std::to_string(port)));
    server.Stop().get();
}

TEST_F(ServerTest, ConfiguredServerHeaderWinsAndFieldsCanBeCleared)
{
    Server server("srv_banner", file("srv_banner", R"(,"default_headers":{"Server":"mine","X-Extra":"1"})"), hello);
    auto run = server.Start();
    const std::uint16_t port = bound_port("srv_banner");
    auto reply = get(port, "/", "127.0.0.1");
    EXPECT_EQ("mine", reply.field("Server"));
    EXPECT_EQ("1", reply.field("X-Extra"));
    server.ClearDefaultResponseFields();
    server.SetDefaultResponseField("X-Later", "2");
    reply = get(port, "/", "127.0.0.1");
    EXPECT_EQ("<absent>", reply.field("Server"));
    EXPECT_EQ("2", reply.field("X-Later"));
    server.Stop().get();
}

TEST_F(ServerTest, StopFromAHandlerCannotBeWaitedForThereButStops)
{
    std::atomic<Server*> self{nullptr};
    std::atomic<bool> refused{false};
    std::atomic<bool> start_refused{false};
    Server server("srv_self", file("srv_self"), [&](const ServerRequest&, ServerReply& reply) {
        auto stopping = self.load()->Stop(ShutdownPolicy::kForced);
        try {
            stopping.get();
        } catch (const LogicException&) {
            refused = true;
        }
        // Nor can a start wait there for that stop.
        try {
            self.load()->Start();
        } catch (const LogicException&) {
            start_refused = true;
        }
        reply.Send(std::string("bye"));
    });
    self = &server;
    auto run = server.Start();
    const auto reply = get(bound_port("srv_self"), "/", "127.0.0.1");
    EXPECT_TRUE(refused.load());
    EXPECT_TRUE(start_refused.load());
    EXPECT_TRUE(nx::testing::eventually([&] { return !server.IsStarted(); }));
    EXPECT_EQ(std::future_status::ready, run.wait_for(10s));
    // The server starts again after that stop.
    auto again = server.Start();
    EXPECT_TRUE(nx::testing::eventually([&] { return server.IsStarted(); }));
    server.Stop().get();
    (void)reply;
}

// A stop that comes at any point of a start, also before the run thread
// reaches the loop, ends the run; requests in flight do not hold it up.
TEST_F(ServerTest, StopsRacingStartsAreNeverLost)
{
    Server server("srv_race", file("srv_race"), hello);
    const std::uint16_t port = bound_port("srv_race");
    const int count = nx::testing::rounds(30, 300);
    for (int round = 0; round < count; ++round) {
        auto run = server.Start(StartupPolicy::kDetached);
        std::thread client;
        if (round % 3 == 1) {
            client = std::thread([port] {
                try {
                    get(port, "/", "127.0.0.1");
                } catch (const std::exception&) {
                    // Refused or cut by the stop: either is fine here.
                }
            });
        }
        if (round % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
        }
        auto stopping = server.Stop(round % 2 == 0 ? ShutdownPolicy::kForced : ShutdownPolicy::kGraceful);
        ASSERT_EQ(std::future_status::ready, stopping.wait_for(30s)) << "round " << round;
        stopping.get();
        ASSERT_EQ(std::future_status::ready, run.wait_for(30s)) << "round " << round;
        EXPECT_FALSE(server.IsStarted());
        if (client.joinable()) {
            client.join();
        }
    }
}

// A start while the stop another call asked for has not yet run: it waits
// for that stop, then runs; the server is never left running the old loop
// while the start waits for it. Asked on the stopping thread right after
// the stop, and on a thread of its own; in a fresh process, so that a
// start that waits forever is stopped with it.
TEST_F(ServerTest, AStartDuringAPendingStopWaitsForItThenRuns)
{
    const std::string path = file("srv_restart");
    const std::string problem = nx::testing::run_in_fresh_process(
        [&]() -> std::string {
            Server server("srv_restart", path, hello);
            const int count = nx::testing::rounds(20, 200);
            for (const bool own_thread : {false, true}) {
                const std::string where = own_thread ? "on its own thread, round " : "right after the stop, round ";
                for (int round = 0; round < count; ++round) {
                    auto run = server.Start(StartupPolicy::kDetached);
                    std::future<void> stopping = server.Stop();
                    std::future<void> again;
                    if (own_thread) {
                        std::thread starter([&] { again = server.Start(StartupPolicy::kDetached); });
                        starter.join();
                    } else {
                        again = server.Start(StartupPolicy::kDetached);
                    }
                    const std::string at = where + std::to_string(round);
                    // The first run's end is joined by the stop before the
                    // start may go on; the stop's own future is made ready
                    // by its task just after, so it is waited for.
                    if (run.wait_for(0s) != std::future_status::ready) {
                        return at + ": started while the first run goes on";
                    }
                    if (stopping.wait_for(30s) != std::future_status::ready) {
                        return at + ": the stop never ended";
                    }
                    stopping.get();
                    if (!server.IsStarted() || get(bound_port("srv_restart"), "/", "127.0.0.1").status() != 200) {
                        return at + ": not serving after the start";
                    }
                    server.Stop().get();
                    if (again.wait_for(30s) != std::future_status::ready) {
                        return at + ": the second run never ended";
                    }
                }
            }
            return {};
        },
        120s);
    EXPECT_EQ(problem, "");
}

// A handler hands its reply to an application thread and waits for it:
// the reply goes out from that thread, to a client that waits for it, and
// to one that has gone meanwhile (the send fails there or reaches nobody),
// and the server answers the next request either way.
TEST_F(ServerTest, AReplySentFromAnApplicationThreadWhileItsClientWaitsOrHasGone)
{
    std::mutex lock;
    std::condition_variable changed;
    // Requests that reached the handler, and those whose reply may go.
    int entered = 0;
    int released = 0;
    std::atomic<int> failed{0};
    Server server("srv_late", file("srv_late"), [&](const ServerRequest&, ServerReply& reply) {
        int mine = 0;
        {
            std::lock_guard guard(lock);
            mine = ++entered;
            changed.notify_all();
        }
        auto sent = std::async(std::launch::async, [&, mine] {
            {
                std::unique_lock guard(lock);
                changed.wait_for(guard, 20s, [&] { return released >= mine; });
            }
            try {
                reply.Send(std::string("late")).get();
            } catch (const std::exception&) {
                ++failed;
            }
        });
        sent.get();
    });
    const auto release = [&](int request) {
        std::unique_lock guard(lock);
        const bool arrived = changed.wait_for(guard, 20s, [&] { return entered >= request; });
        released = request;
        changed.notify_all();
        return arrived;
    };
    auto run = server.Start();
    const std::uint16_t port = bound_port("srv_late");
    {
        test::Raw_http leaving("127.0.0.1", port);
        leaving.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return entered == 1; }));
    }
    // The first client has gone; its reply goes out now, the next client's
    // once it waits for it.
    EXPECT_TRUE(release(1));
    std::thread next([&] { EXPECT_TRUE(release(2)); });
    const auto reply = get(port, "/", "127.0.0.1");
    next.join();
    EXPECT_EQ(reply.status(), 200);
    EXPECT_EQ(reply.body, "late");
    server.Stop().get();
    EXPECT_LE(failed.load(), 1);
}

TEST_F(ServerTest, ImplicitRepliesAndAThrowingHandler)
{
    Router router;
    router.Emplace(RequestMethod::kGet, Pattern("/nothing"), [](const ServerRequest&, ServerReply&, const Matches&) {
        return Route::Upshot::Handled;
    });
    router.Emplace(RequestMethod::kGet, Pattern("/missing"), [](const ServerRequest&, ServerReply& reply, const Matches&) {
        reply.GetHeader().SetStatus(404);
        return Route::Upshot::Handled;
    });
    router.Emplace(RequestMethod::kGet, Pattern("/twice"), [](const ServerRequest&, ServerReply& reply, const Matches&) {
        reply.Send(std::string("first"));
        auto second = reply.Send(std::string("second"));
        EXPECT_EQ(std::future_status::ready, second.wait_for(0s));
        return Route::Upshot::Handled;
    });
    const Server::Handler throwing = [&](const ServerRequest& request, ServerReply& reply) {
        if (request.GetHeader().GetUri().ToString(false) == "/throw") {
            reply.GetHeader().SetStatus(201);
            throw std::runtime_error("handler failed");
        }
        router(request, reply);
    };
    Server server("srv_implicit", file("srv_implicit"), throwing);
    auto run = server.Start();
    const std::uint16_t port = bound_port("srv_implicit");
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"/nothing", 200, ""},
        {"/missing", 404, ""},
        {"/twice", 200, "first"},
        // Not the 201 the handler left, nor an implicit empty reply: the
        // server answers the failure.
        {"/throw", 500, nullptr},
    };
    for (const Case& c : cases) {
        const auto reply = get(port, c.target, "127.0.0.1");
        EXPECT_EQ(c.status, reply.status()) << c.target;
        if (c.body != nullptr) {
            EXPECT_EQ(c.body, reply.body) << c.target;
        }
    }
    server.Stop().get();
}

} // namespace
} // namespace ara::rest
