// The server under load while its tree changes, and the faults it found: a
// request that waited for the tree lock while the application removed its
// element was answered as if the element had no callbacks (403, 500); a
// request that copied the router's routes while an element's were being
// inserted met the element's catch-all first (403); a removed element's
// subscriber heard 500 instead of 410 when an ended child subscription of
// the same Uri was still listed on its websocket.
//
// The soak: wrk (4 threads, 32
// connections) GETs the element list, the service, "/" and single elements,
// python3 clients subscribe and unsubscribe over websockets and fetch and
// delete over HTTP, and an application thread adds, changes and removes
// elements all the while. Every answer is 200, 404 or 409 with a JSON
// body, every websocket message is JSON, nothing waits without a bound, no
// subscription outlives its websocket and the server stops cleanly. A few
// seconds by default, a minute under tools/test-long.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/uri.h"
#include "ara/rest/router.h"
#include "ara/rest/server_reply.h"
#include "ara/rest/server_request.h"
#include "ara/rest/uuid.h"
#include "event/request_simulator.h"
#include "nx/testing/child_process.h"
#include "server/test/http_exchange.h"
#include "nx/testing/skip.h"
#include "notification/notification_controller.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"

#if !defined(NX_WEXA_SOAK_CLIENTS) || !defined(NX_WEXA_SOAK_WRK_SCRIPT) || !defined(NX_WEXA_SOAK_WS_STEPS)
#error "NX_WEXA_SOAK_CLIENTS, NX_WEXA_SOAK_WRK_SCRIPT, NX_WEXA_SOAK_WS_STEPS: the scripts' paths are build settings"
#endif

namespace wexa_soak_test {

using namespace std::chrono_literals;

constexpr int kStableDoors = 30;
constexpr int kSlots = 8;
constexpr const char* kPython = "/usr/bin/python3";

ara::rest::Uri SoakUri(const std::string& text)
{
    return ara::rest::Uri::Builder(text, ara::rest::GetDefaultAllocator()).ToUri();
}

ara::rest::Pointer<ara::rest::ogm::Object> SoakData(long n)
{
    auto* allocator = ara::rest::GetDefaultAllocator();
    auto object = ara::rest::MakePointer<ara::rest::ogm::Object>(allocator);
    object->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(
        allocator, "n", ara::rest::Pointer<ara::rest::ogm::Value>(ara::rest::MakePointer<ara::rest::ogm::Int>(allocator, n))));
    return object;
}

// The status counts, body count and socket errors that soak_wrk.lua prints.
struct WrkResult {
    std::map<int, long> statuses;
    long bad_bodies = -1;
    std::string errors;
};

WrkResult ParseWrk(const std::string& output)
{
    WrkResult result;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "STATUS") {
            int status = 0;
            long n = 0;
            words >> status >> n;
            result.statuses[status] += n;
        } else if (tag == "BODY") {
            words >> result.bad_bodies;
        } else if (tag == "ERRORS") {
            std::getline(words >> std::ws, result.errors);
        }
    }
    return result;
}

// /vehicle/doors with 30 doors that stay (their data changes) and eight
// slots of known ids whose elements come and go; the doors may be deleted
// by clients.
class SoakTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nx::testing::Child_process probe({kPython, "-c", "import websockets"});
        if (!probe.wait_for_exit(30s) || !probe.exited_with(0)) {
            NX_SKIP_MISSING("python3 websockets (Debian python3-websockets)") << probe.errors();
        }
        m_server = wexa::Server::Make("127.0.0.1", 0);
        m_server->SetWebsocketConnectionLimit(64);
        {
            // Notifications go out every 5 ms instead of every 200, so
            // changes and subscriptions meet far more often.
            auto& manager = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance();
            auto configuration = manager.Get(m_server->GetInstanceKey());
            configuration.SetEventLoopInterval(5);
            manager.Add(configuration);
        }
        m_service =
            ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(), SoakUri("/vehicle"), "vehicle");
        m_doors = ara::rest::MakeSharedPointer<wexa::ServerResource>(ara::rest::Uuid::MakeV4(),
                                                                     SoakUri("/vehicle/doors"), "doors");
        m_doors->SetPreRemoveCallback([](std::shared_ptr<wexa::BaseXObject>, wexa::ServerReply&) { return true; });
        for (int n = 1; n <= kStableDoors; ++n) {
            m_stable.push_back(AddDoor(ara::rest::Uuid::MakeV4(), n));
        }
        for (int n = 1; n <= kSlots; ++n) {
            char id[40];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
            m_slots.emplace_back(std::string(id));
            m_slot_paths.push_back("/vehicle/doors/" + std::string(id));
        }
        m_service->Add(m_doors);
        m_server->Add(m_service);
        m_server->Start(false);
        ASSERT_TRUE(nx::testing::eventually([&] { return m_server->IsRunning(); }));
    }

    void TearDown() override
    {
        m_stop.store(true);
        if (m_application.joinable()) {
            m_application.join();
        }
        if (m_server && m_server->IsRunning()) {
            m_server->Stop(true);
        }
    }

    std::shared_ptr<wexa::ServerElement> AddDoor(const ara::rest::Uuid& id, long n)
    {
        const std::string text = id.ToString();
        auto door = m_doors->MakeElement(id, SoakUri("/vehicle/doors/" + text), "door-" + text.substr(text.size() - 4));
        door->Update(*SoakData(n));
        door->ResetCallbacks();
        m_doors->Add(door);
        return door;
    }

    // The application: a slot's element is added when absent, else changed
    // or removed; a door's data changes; at its own pace until stopped.
    void RunApplication()
    {
        std::mt19937 random(66);
        long value = 100;
        while (!m_stop.load()) {
            const auto& slot = m_slots[random() % m_slots.size()];
            const auto present = m_doors->FindByUuidRecursive(slot.ToString());
            if (!present) {
                AddDoor(slot, ++value);
            } else if (random() % 3 == 0) {
                m_doors->Remove(slot);
            } else {
                std::dynamic_pointer_cast<wexa::ServerElement>(present)->Update(*SoakData(++value));
            }
            m_stable[random() % m_stable.size()]->Update(*SoakData(++value));
            m_operations.fetch_add(1);
            // Pacing, so that the requests get the tree lock as often as
            // the application does.
            std::this_thread::sleep_for(1ms);
        }
    }

    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths = {"/vehicle/doors", "/vehicle/doors?$limit=5&$sortby=-n", "/vehicle", "/"};
        paths.insert(paths.end(), m_slot_paths.begin(), m_slot_paths.end());
        return paths;
    }

    std::shared_ptr<wexa::Server> m_server;
    std::shared_ptr<wexa::ServerService> m_service;
    std::shared_ptr<wexa::ServerResource> m_doors;
    std::vector<std::shared_ptr<wexa::ServerElement>> m_stable;
    std::vector<ara::rest::Uuid> m_slots;
    std::vector<std::string> m_slot_paths;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_operations{0};
    std::thread m_application;
};

TEST_F(SoakTest, ListUnderLoadWhileTheTreeChanges)
{
    if (nx::testing::find_program("wrk").empty()) {
        NX_SKIP_MISSING("wrk (Debian wrk)");
    }
    const int seconds = nx::testing::rounds(3, 60);
    const std::string base = "http://127.0.0.1:" + std::to_string(m_server->GetPort());
    m_application = std::thread([this] { RunApplication(); });

    std::vector<std::string> wrk_command = {nx::testing::find_program("wrk"), "-t4", "-c32",
                                            "-d" + std::to_string(seconds) + "s", "--timeout", "10s",
                                            "-s", NX_WEXA_SOAK_WRK_SCRIPT, base + "/", "--"};
    const auto paths = Paths();
    wrk_command.insert(wrk_command.end(), paths.begin(), paths.end());
    nx::testing::Child_process wrk(wrk_command);
    std::vector<std::string> clients_command = {kPython, NX_WEXA_SOAK_CLIENTS, std::to_string(m_server->GetPort()),
                                                std::to_string(seconds), "/vehicle/doors"};
    clients_command.insert(clients_command.end(), m_slot_paths.begin(), m_slot_paths.end());
    for (int n = 0; n < 4; ++n) {
        clients_command.push_back("/vehicle/doors/" + m_stable[static_cast<std::size_t>(n)]->GetUuid().ToString());
    }
    nx::testing::Child_process clients(clients_command);
    ASSERT_TRUE(wrk.started());
    ASSERT_TRUE(clients.started());

    // Both end on their own after `seconds`; each of their requests is
    // bounded, so a server that stops answering fails them, not this wait.
    const auto bound = std::chrono::seconds(seconds) + 60s;
    ASSERT_TRUE(wrk.wait_for_exit(bound)) << "wrk still runs\n" << wrk.output() << wrk.errors();
    ASSERT_TRUE(clients.wait_for_exit(bound)) << "the clients still run\n" << clients.output() << clients.errors();
    m_stop.store(true);
    m_application.join();

    EXPECT_TRUE(wrk.exited_with(0)) << wrk.output() << wrk.errors();
    auto result = ParseWrk(wrk.output());
    long answers = 0;
    for (const auto& [status, n] : result.statuses) {
        EXPECT_TRUE(status == 200 || status == 404 || status == 409) << status << " x" << n << "\n" << wrk.output();
        answers += n;
    }
    EXPECT_GT(result.statuses[200], 0) << wrk.output();
    EXPECT_EQ(result.bad_bodies, 0) << wrk.output();
    EXPECT_EQ(result.errors, "connect=0 read=0 write=0 timeout=0") << wrk.output();

    EXPECT_TRUE(clients.exited_with(0)) << clients.output() << clients.errors();
    EXPECT_NE(clients.output().find("ALL PASSED"), std::string::npos) << clients.output() << clients.errors();
    EXPECT_GT(m_operations.load(), 0);
    std::printf("soak: %d s, %ld wrk answers, %ld application changes\n%s%s", seconds, answers, m_operations.load(),
                wrk.output().c_str(), clients.output().c_str());

    // The websockets are closed: no subscription of theirs is left.
    EXPECT_TRUE(nx::testing::eventually([&] {
        std::vector<std::shared_ptr<wexa::BaseXObject>> objects = {m_server, m_service, m_doors};
        objects.insert(objects.end(), m_stable.begin(), m_stable.end());
        for (const auto& slot : m_slots) {
            if (auto element = m_doors->FindByUuidRecursive(slot.ToString())) {
                objects.push_back(element);
            }
        }
        for (const auto& object : objects) {
            if (m_server->GetSubscriptionStatus(*object) != wexa::SubscriptionStatus::kNone) {
                return false;
            }
        }
        return true;
    }));

    // The stop ends within a bound (a hang fails here; the case's time-out
    // then ends the program).
    auto stopped = std::async(std::launch::async, [this] { m_server->Stop(false); });
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "the server's stop hangs";
    stopped.get();
    EXPECT_FALSE(m_server->IsRunning());
}

// What one websocket sees of an element it holds two subscriptions to, its
// own and the child subscription of its list's "autosubscribe": each step a
// line for ws_steps.py with the answer it must get ("{X}" the element's
// path, "{L}" the list's), or done here: "remove" removes the element,
// "status" compares its subscription status.
TEST_F(SoakTest, AnElementSubscribedOnItsOwnAndThroughItsList)
{
    const struct Step {
        const char* line;
        const char* answer;
    } own_first_then_removed[] = {
        {"sub {X}", R"({"event": "{X}", "status": "ok", "type": "subscribe"})"},
        {"sub {L} auto", R"({"event": "{L}", "status": "ok", "type": "subscribe"})"},
        {"remove", ""},
        {"error {X}", R"({"code": 410, "data": "Element gone", "event": "{X}", "type": "error"})"},
    }, child_ended_then_own_unsubscribed[] = {
        {"sub {L} auto", R"({"event": "{L}", "status": "ok", "type": "subscribe"})"},
        {"sub {X}", R"({"event": "{X}", "status": "ok", "type": "subscribe"})"},
        {"unsub {L} auto", R"({"event": "{L}", "status": "ok", "type": "unsubscribe"})"},
        {"unsub {X}", R"({"event": "{X}", "status": "ok", "type": "unsubscribe"})"},
        {"status", "None"},
    };
    const Step child_ended_then_removed[] = {
        {"sub {L} auto", R"({"event": "{L}", "status": "ok", "type": "subscribe"})"},
        {"sub {X}", R"({"event": "{X}", "status": "ok", "type": "subscribe"})"},
        {"unsub {L} auto", R"({"event": "{L}", "status": "ok", "type": "unsubscribe"})"},
        {"remove", ""},
        {"error {X}", R"({"code": 410, "data": "Element gone", "event": "{X}", "type": "error"})"},
    };
    const struct {
        const char* name;
        const Step* begin;
        const Step* end;
    } cases[] = {
        {"own first, then removed", std::begin(own_first_then_removed), std::end(own_first_then_removed)},
        {"child ended, then own unsubscribed", std::begin(child_ended_then_own_unsubscribed),
         std::end(child_ended_then_own_unsubscribed)},
        {"child ended, then removed", std::begin(child_ended_then_removed), std::end(child_ended_then_removed)},
    };
    for (const auto& c : cases) {
        const auto door = AddDoor(ara::rest::Uuid::MakeV4(), 1);
        const std::string element = "/vehicle/doors/" + door->GetUuid().ToString();
        const auto fill = [&](std::string text) {
            for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{X}", element}, {"{L}", "/vehicle/doors"}}) {
                for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
                    text.replace(at, mark.size(), value);
                }
            }
            return text;
        };
        nx::testing::Child_process client({kPython, NX_WEXA_SOAK_WS_STEPS, std::to_string(m_server->GetPort())});
        std::size_t read = 0;
        for (auto step = c.begin; step != c.end; ++step) {
            if (std::string(step->line) == "remove") {
                m_doors->Remove(door->GetUuid());
                continue;
            }
            if (std::string(step->line) == "status") {
                std::ostringstream status;
                status << m_server->GetSubscriptionStatus(*door);
                EXPECT_EQ(status.str(), step->answer) << c.name;
                continue;
            }
            ASSERT_TRUE(client.write(fill(step->line) + "\n")) << c.name;
            ASSERT_TRUE(nx::testing::eventually(
                [&] { return client.output().find('\n', read) != std::string::npos || client.wait_for_exit(0ms); },
                60s))
                << c.name << ": " << step->line;
            const std::string output = client.output();
            const auto end = output.find('\n', read);
            ASSERT_NE(end, std::string::npos) << c.name << ": " << step->line << "\n" << output << client.errors();
            EXPECT_EQ(output.substr(read, end - read), "ANSWER " + fill(step->answer)) << c.name << ": " << step->line;
            read = end + 1;
        }
        client.close_stdin();
        EXPECT_TRUE(client.wait_for_exit(30s)) << c.name;
        EXPECT_TRUE(client.exited_with(0)) << c.name << "\n" << client.output() << client.errors();
    }
}

// An element that tells when a thread other than the test's asks its kind,
// which the route handler does (finding its server) right before it takes
// the tree lock.
class ArrivalElement : public wexa::ServerElement {
public:
    using wexa::ServerElement::ServerElement;

    wexa::XObjectType GetXObjectType() const override
    {
        if (armed.load() && std::this_thread::get_id() != test_thread) {
            arrived.store(true);
        }
        return wexa::ServerElement::GetXObjectType();
    }

    const std::thread::id test_thread = std::this_thread::get_id();
    mutable std::atomic<bool> armed{false};
    mutable std::atomic<bool> arrived{false};
};

// A started server with /vehicle/doors, whose elements clients may delete
// and update.
struct DoorsServer {
    DoorsServer()
    {
        doors->SetPreRemoveCallback([](std::shared_ptr<wexa::BaseXObject>, wexa::ServerReply&) { return true; });
        doors->SetPreUpdateCallback(
            [](std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Object&, wexa::ServerReply&) { return true; });
        service->Add(doors);
        server->Add(service);
        server->Start(false);
    }
    ~DoorsServer() { server->Stop(true); }

    const std::shared_ptr<wexa::Server> server = wexa::Server::Make("127.0.0.1", 0);
    const std::shared_ptr<wexa::ServerService> service =
        ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(), SoakUri("/vehicle"), "vehicle");
    const std::shared_ptr<wexa::ServerResource> doors =
        ara::rest::MakeSharedPointer<wexa::ServerResource>(ara::rest::Uuid::MakeV4(), SoakUri("/vehicle/doors"), "doors");
};

TEST(SoakFault, ARouteHandlerThatWaitedWhileItsElementWasRemovedDeclines)
{
    // The element's route handlers are called here directly, as a router
    // of the application's own would call them (the server's own takes the
    // tree lock before it routes): each waits for the tree lock that the
    // application holds while it removes the element, and must then
    // decline instead of answering for a node out of the tree (403 for
    // reads, 500 for a DELETE).
    DoorsServer tree;
    ASSERT_TRUE(nx::testing::eventually([&] { return tree.server->IsRunning(); }));
    for (const auto method : {ara::rest::RequestMethod::kGet, ara::rest::RequestMethod::kDelete,
                              ara::rest::RequestMethod::kWebsocket}) {
        const auto id = ara::rest::Uuid::MakeV4();
        const std::string path = "/vehicle/doors/" + id.ToString();
        const auto door = ara::rest::MakeSharedPointer<ArrivalElement>(id, SoakUri(path), "door");
        door->Update(*SoakData(1));
        door->ResetCallbacks();
        ASSERT_TRUE(tree.doors->Add(door));
        // A second set of the element's routes, outside the server's router.
        const auto routes = door->GetRoutes();
        const auto route = std::find_if(routes.begin(), routes.end(), [&](const ara::rest::Route& candidate) {
            return candidate.GetRequestMethod() == method && candidate.GetPattern() == ara::rest::Pattern(path);
        });
        ASSERT_NE(route, routes.end());

        std::future<ara::rest::Route::Upshot> upshot;
        {
            const auto tree_lock = tree.server->LockChildren();
            door->armed.store(true);
            upshot = std::async(std::launch::async, [&] {
                auto result = ara::rest::Route::Upshot::Handled;
                const ara::rest::event::RequestSimulator::Handler handler =
                    [&](const ara::rest::ServerRequest& request, ara::rest::ServerReply& reply) {
                        result = (*route)(request, reply);
                    };
                ara::rest::event::RequestSimulator simulator(handler);
                const auto status = simulator.Simulate(SoakUri(path));
                EXPECT_TRUE(result == ara::rest::Route::Upshot::Declined) << status << " " << simulator.m_data;
                return result;
            });
            ASSERT_TRUE(nx::testing::eventually([&] { return door->arrived.load(); }));
            tree.doors->Remove(id);
        }
        ASSERT_EQ(upshot.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(upshot.get() == ara::rest::Route::Upshot::Declined) << static_cast<int>(method);
    }
}

TEST(SoakFault, AnElementAddedAndRemovedWhileRequestedIsThereOrNot)
{
    // The application adds and removes one element again and again while a
    // client reads it: every answer is the element (200) or none (404),
    // never the refusal of a node whose routes were half in the router.
    DoorsServer tree;
    ASSERT_TRUE(nx::testing::eventually([&] { return tree.server->IsRunning(); }));
    const auto id = ara::rest::Uuid::MakeV4();
    const std::string path = "/vehicle/doors/" + id.ToString();
    std::atomic<bool> stop{false};
    std::thread application([&] {
        while (!stop.load()) {
            const auto door = tree.doors->MakeElement(id, SoakUri(path), "door");
            door->ResetCallbacks();
            tree.doors->Add(door);
            std::this_thread::yield();
            tree.doors->Remove(id);
            std::this_thread::yield();
        }
    });
    std::map<int, int> statuses;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(nx::testing::rounds(2, 20));
    while (std::chrono::steady_clock::now() < until) {
        ++statuses[wexa::test::Http(tree.server->GetPort(), "GET", path).status];
    }
    stop.store(true);
    application.join();
    std::ostringstream seen;
    for (const auto& [status, n] : statuses) {
        seen << " " << status << " x" << n;
    }
    for (const auto& [status, n] : statuses) {
        EXPECT_TRUE(status == 200 || status == 404) << seen.str();
    }
    EXPECT_GT(statuses[404], 0) << seen.str();
}

} // namespace wexa_soak_test
