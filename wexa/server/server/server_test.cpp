// wexa::Server on loopback: start, stop and start again with the state
// callback, the 404 envelope of unknown paths, a start that fails on a
// taken port, CORS as configured (never "*" with credentials), the
// configuration file's settings and media types, no file looked for in the
// working directory, the absolute Uri of a TLS binding, and a server
// destroyed on its own executor's worker.

#include "wexa/server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ara/rest/config/configuration.h"
#include "ara/rest/config/configuration_manager.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "server/test/http_exchange.h"
#include "wexa/base_query_handler.h"

namespace {

using wexa::Server;
using wexa::ServerState;
using wexa::test::Http;
using json = nlohmann::json;

ara::rest::config::Configuration RestEntry(const std::string& id)
{
    return ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance().Get(id);
}

// Starts set the process-wide default sorting criterion of the query
// handlers; each test leaves it as it found it.
class KeptSortingCriterion {
public:
    KeptSortingCriterion() : m_value(wexa::BaseQueryHandler::DefaultSortingCriterion()) {}
    ~KeptSortingCriterion() { wexa::BaseQueryHandler::SetDefaultSortingCriterion(m_value); }

private:
    std::string m_value;
};

void StartAndWait(Server& server)
{
    server.Start(false);
    ASSERT_TRUE(nx::testing::eventually([&] { return server.IsRunning(); }));
}

// A listening socket on a free loopback port, for a start that must fail.
class TakenPort {
public:
    TakenPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 1) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("no loopback port to take");
        }
        port = ntohs(address.sin_port);
    }
    ~TakenPort() { Release(); }
    void Release()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    std::uint16_t port = 0;

private:
    int m_fd = -1;
};

class States {
public:
    Server::StateCallback Callback()
    {
        return [this](ServerState state) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(state);
        };
    }
    std::vector<ServerState> Seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ServerState> m_seen;
};

TEST(Server, StartStopAndStartAgainWithTheStateCallback)
{
    const KeptSortingCriterion kept_criterion;
    States states;
    auto server = Server::Make("127.0.0.1", 0);
    EXPECT_EQ(server->GetXObjectType(), wexa::XObjectType::kServer);
    EXPECT_EQ(server->GetUri().ToString(false), "/");
    EXPECT_EQ(server->GetName(), "Server");
    server->SetStateCallback(states.Callback());

    wexa::BaseQueryHandler::SetDefaultSortingCriterion("id");
    StartAndWait(*server);
    EXPECT_EQ(wexa::BaseQueryHandler::DefaultSortingCriterion(), "") << "the server's empty one replaces it";
    EXPECT_TRUE(server->IsRouted());
    const auto port = server->GetPort();
    EXPECT_NE(port, 0) << "the port actually bound";
    EXPECT_EQ(server->GetAbsoluteUri().ToString(false), "http://127.0.0.1:" + std::to_string(port) + "/");
    try {
        server->Start(false);
        FAIL() << "a second Start";
    } catch (const std::domain_error& error) {
        EXPECT_STREQ(error.what(), "Server is already running");
    }

    const auto missing = Http(port, "GET", "/no/such/path");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json(), json({{"status", "error"}, {"message", "Not Found"}, {"code", 404}}));
    EXPECT_EQ(missing.field("Content-Encoding"), "identity");
    server->SetIncludeTimestamp(true);
    const auto stamped = Http(port, "GET", "/no/such/path").json();
    EXPECT_TRUE(stamped.contains("timestamp") && stamped["timestamp"].is_number_integer()) << stamped;

    server->Stop(false);
    EXPECT_FALSE(server->IsRunning());
    EXPECT_FALSE(server->IsRouted());
    EXPECT_EQ(states.Seen(), (std::vector<ServerState>{ServerState::kStarted, ServerState::kStopped}));

    StartAndWait(*server);
    EXPECT_EQ(Http(server->GetPort(), "GET", "/again").status, 404);
    server->Stop(true);
    EXPECT_EQ(states.Seen().size(), 4u);

    // A stopped callback may start the server again.
    server->SetStateCallback([&](ServerState state) {
        if (state == ServerState::kStopped && !server->IsRunning()) {
            server->SetStateCallback(nullptr);
            server->Start(false);
        }
    });
    StartAndWait(*server);
    server->Stop(false);
    EXPECT_TRUE(nx::testing::eventually([&] { return server->IsRunning(); })) << "started again from the callback";
    server->SetStateCallback(nullptr);
    server->Stop(true);

    // The websocket limits a start fills in where the instance has none are
    // that run's (ServerWebsocketLimit holds the runs to them): the instance
    // keeps its own, so a later start or server of it sets them afresh.
    const auto entry = RestEntry(server->GetInstanceKey());
    EXPECT_EQ(entry.GetWebsocketConnectionLimit(), 0u);
    EXPECT_EQ(entry.GetWebsocketConnectionLimitErrorCode(), 0);
    EXPECT_EQ(entry.GetWebsocketConnectionLimitErrorMessage(), "");
}

// The application's sorting criterion takes effect at the start; the
// registries it hands over before the start are kept sorted, once each.
TEST(Server, ASortingCriterionAndRegistriesSetBeforeTheStart)
{
    const KeptSortingCriterion kept_criterion;
    auto server = Server::Make("127.0.0.1", 0);
    server->SetDefaultSortingCriterion("-name");
    EXPECT_EQ(server->GetDefaultSortingCriterion(), "-name");
    const auto uri = [](const char* text) { return ara::rest::Uri::Builder(text).ToUri(); };
    server->RegisterServices({uri("http://127.0.0.2:9/b/"), uri("http://127.0.0.2:9/a/"), uri("http://127.0.0.2:9/b/")});
    const auto registries = server->GetRegistryURIs();
    ASSERT_EQ(registries.size(), 2u);
    EXPECT_EQ(registries[0].ToString(false), "http://127.0.0.2:9/a/");
    EXPECT_EQ(registries[1].ToString(false), "http://127.0.0.2:9/b/");
    wexa::BaseQueryHandler::SetDefaultSortingCriterion("id");
    StartAndWait(*server);
    EXPECT_EQ(wexa::BaseQueryHandler::DefaultSortingCriterion(), "-name");
    server->Stop(true);
}

TEST(Server, AFailedStartLeavesNothingRoutedAndCanBeRetried)
{
    const KeptSortingCriterion kept_criterion;
    TakenPort taken;
    auto server = Server::Make("127.0.0.1", taken.port);
    EXPECT_ANY_THROW(server->Start(false));
    EXPECT_FALSE(server->IsRouted());
    EXPECT_FALSE(server->IsRunning());
    EXPECT_NO_THROW(server->Stop(false));
    EXPECT_FALSE(server->IsRouted());

    taken.Release();
    StartAndWait(*server);
    EXPECT_EQ(Http(taken.port, "GET", "/x").status, 404);
    server->Stop(true);

    // A second server on the same host and port reuses the binding.
    auto twin = Server::Make("127.0.0.1", taken.port);
    EXPECT_EQ(RestEntry(twin->GetInstanceKey()).GetBindings().size(), 1u);
}

TEST(Server, CorsAsConfiguredAndNeverAnyOriginWithCredentials)
{
    const KeptSortingCriterion kept_criterion;
    auto server = Server::Make("127.0.0.1", 0);
    const wexa::test::Fields origin = {{"Origin", "https://app.example"}};
    const auto run = [&] {
        StartAndWait(*server);
        const auto answer = Http(server->GetPort(), "GET", "/x", origin);
        const auto other = Http(server->GetPort(), "GET", "/x", {{"Origin", "https://evil.example"}});
        server->Stop(true);
        return std::make_pair(answer, other);
    };

    auto [off, off_other] = run();
    EXPECT_FALSE(off.has("Access-Control-Allow-Origin")) << "off unless configured";

    server->SetAllowCrossOriginResourceSharing(true);
    auto [any, any_other] = run();
    EXPECT_EQ(any.field("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(any.field("Access-Control-Expose-Headers"), "location");
    EXPECT_FALSE(any.has("Access-Control-Allow-Credentials"));

    server->SetCorsAllowedOrigins({"https://app.example"});
    auto [listed, unlisted] = run();
    EXPECT_EQ(listed.field("Access-Control-Allow-Origin"), "https://app.example");
    EXPECT_EQ(listed.field("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(listed.field("Access-Control-Expose-Headers"), "location");
    EXPECT_EQ(listed.field("Vary"), "Origin");
    EXPECT_FALSE(unlisted.has("Access-Control-Allow-Origin"));
    EXPECT_FALSE(unlisted.has("Access-Control-Allow-Credentials"));
}

std::string Entry(const std::string& id, const std::string& binding, const std::string& extra)
{
    return R"({"id":")" + id + R"(","bindings":[)" + binding + "]" + extra + "}";
}

constexpr const char* kDynamicBinding =
    R"({"host":"127.0.0.1","use_dynamic_port":true,"dynamic_port_min":40000,"dynamic_port_max":60000})";

TEST(Server, SettingsAndMediaTypesFromTheConfigurationFile)
{
    const KeptSortingCriterion kept_criterion;
    nx::testing::Temp_dir dir("wexasrv_");
    const auto file = dir.write(
        "server.json", "[" +
                           Entry("wexa-file-a", kDynamicBinding,
                                 R"(,"cors":true,"include_timestamp":true,"wexa_versions":["1","2"],)"
                                 R"("property_filters_enabled":false,"default_sorting_criterion":"name")") +
                           "," +
                           Entry("wexa-file-tls",
                                 R"({"host":"::1","port":8443,"crypto_policy":"mandatory"})", "") +
                           "," +
                           Entry("wexa-file-origins", kDynamicBinding,
                                 R"(,"cors":true,"cors_allowed_origins":["https://app.example"])") +
                           "]");
    auto server = Server::Make("wexa-file-a", file);
    EXPECT_TRUE(server->IsAllowCrossOriginResourceSharing());
    EXPECT_TRUE(server->IsIncludeTimestamp());
    EXPECT_FALSE(server->IsPropertyFiltersEnabled());
    EXPECT_EQ(server->GetDefaultSortingCriterion(), "name");
    StartAndWait(*server);
    EXPECT_EQ(wexa::BaseQueryHandler::DefaultSortingCriterion(), "name");
    EXPECT_EQ(wexa::BaseQueryHandler(server->GetUri()).GetDefaultSortingCriterion(), "name");
    const auto port = server->GetPort();
    for (const std::string version : {"1", "2"}) {
        const auto answer =
            Http(port, "GET", "/x", {{"Accept", "application/vnd.wexa.v" + version + "+json"}});
        EXPECT_EQ(answer.status, 404) << version;
        EXPECT_EQ(answer.json()["message"], "Not Found") << version;
        EXPECT_TRUE(answer.json().contains("timestamp"));
        EXPECT_EQ(answer.field("Access-Control-Allow-Origin"), "*");
    }
    EXPECT_NE(Http(port, "GET", "/x", {{"Accept", "application/vnd.wexa.v3+json"}}).status, 404)
        << "an unconfigured version is no JSON type";
    server->Stop(true);

    // A TLS binding's absolute Uri says so.
    auto tls = Server::Make("wexa-file-tls", file);
    EXPECT_EQ(tls->GetAbsoluteUri().ToString(false), "https://[::1]:8443/");
    EXPECT_FALSE(tls->IsAllowCrossOriginResourceSharing()) << "no \"cors\" key: off";

    auto origins = Server::Make("wexa-file-origins", file);
    EXPECT_EQ(origins->GetCorsAllowedOrigins(), (Server::Origins{"https://app.example"}));
    StartAndWait(*origins);
    const auto listed = Http(origins->GetPort(), "GET", "/x", {{"Origin", "https://app.example"}});
    origins->Stop(true);
    EXPECT_EQ(listed.field("Access-Control-Allow-Origin"), "https://app.example");
    EXPECT_EQ(listed.field("Access-Control-Allow-Credentials"), "true");

    EXPECT_THROW(Server::Make("wexa-file-unknown", dir.file("missing.json")), std::exception);
}

// Writes `content` into the FIFO at `path` once a reader has opened it,
// waiting for one within the default bound.
bool Feed(const std::string& path, const std::string& content)
{
    int fd = -1;
    if (!nx::testing::eventually([&] { return (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; })) {
        return false;
    }
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    return written;
}

TEST(Server, ASecondStartWhileOneIsUnderWayIsRefused)
{
    const KeptSortingCriterion kept_criterion;
    // The configuration file is a FIFO, so a start (whose REST server reads
    // the file again) stays under way until the test feeds it.
    nx::testing::Temp_dir dir("wexasrv_");
    const std::string fifo = dir.file("instance.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string content = "[" + Entry("wexa-fifo", kDynamicBinding, "") + "]";
    std::thread construction_feed([&] { EXPECT_TRUE(Feed(fifo, content)); });
    auto server = Server::Make("wexa-fifo", fifo);
    construction_feed.join();

    std::atomic<int> refused{0};
    std::string message;
    const auto start = [&] {
        try {
            server->Start(false);
        } catch (const std::domain_error& error) {
            message = error.what();
            ++refused;
        }
    };
    std::thread first(start);
    std::thread second(start);
    const bool one_refused = nx::testing::eventually([&] { return refused.load() == 1; });
    EXPECT_TRUE(Feed(fifo, content));
    first.join();
    second.join();
    ASSERT_TRUE(one_refused);
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(message, "Server is already starting");
    EXPECT_TRUE(nx::testing::eventually([&] { return server->IsRunning(); }));
    EXPECT_EQ(Http(server->GetPort(), "GET", "/x").status, 404);
    server->Stop(true);
}

// A Stop on another thread while a Start is under way, held reading the
// configuration file (a FIFO): the first Start, or a Start again after a
// run whose REST server the Stop finds already stopped; detached or
// attached (the Start then serves until stopped). The Stop waits for the
// Start and ends the run it makes rather than wait for that run for ever:
// Start and Stop both return, the server is left stopped and the state
// callback hears of the stop. A first Start that fails (its port is taken)
// leaves the Stop nothing to end and nothing to report.
TEST(Server, AStopWhileAStartIsUnderWayEndsTheRunItMakes)
{
    using namespace std::chrono_literals;
    const KeptSortingCriterion kept_criterion;
    const struct Row {
        const char* name;
        bool again;
        bool attached;
        bool fails;
    } rows[] = {
        {"first start, detached", false, false, false},
        {"first start, attached", false, true, false},
        {"start again, detached", true, false, false},
        {"start again, attached", true, true, false},
        {"first start fails", false, false, true},
    };
    int instance = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        nx::testing::Log_capture log;
        nx::testing::Temp_dir dir("wexasrv_");
        const std::string fifo = dir.file("instance.fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        TakenPort taken;
        const std::string binding = row.fails ? R"({"host":"127.0.0.1","port":)" + std::to_string(taken.port) + "}"
                                              : std::string(kDynamicBinding);
        const std::string content = "[" + Entry("wexa-fifo-stop-" + std::to_string(++instance), binding, "") + "]";
        std::thread construction_feed([&] { EXPECT_TRUE(Feed(fifo, content)); });
        auto server = Server::Make("wexa-fifo-stop-" + std::to_string(instance), fifo);
        construction_feed.join();
        States states;
        server->SetStateCallback(states.Callback());
        if (row.again) {
            std::thread first_feed([&] { EXPECT_TRUE(Feed(fifo, content)); });
            StartAndWait(*server);
            first_feed.join();
            server->Stop(true);
        }

        std::atomic<bool> start_failed{false};
        auto start = std::async(std::launch::async, [&] {
            try {
                server->Start(row.attached);
            } catch (const std::exception&) {
                start_failed = true;
            }
        });
        // The Start holds the FIFO open for reading: a writer kept open on
        // it makes the read wait for the content.
        int writer = -1;
        ASSERT_TRUE(
            nx::testing::eventually([&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
        auto stop = std::async(std::launch::async, [&] { server->Stop(true); });
        const bool waiting = nx::testing::eventually(
            [&] { return log.contains(ara::log::LogLevel::kDebug, "Server::Stop waits for the start under way"); });
        EXPECT_EQ(::write(writer, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(writer);
        const bool stop_returned = stop.wait_for(30s) == std::future_status::ready;
        if (!stop_returned) {
            // Ends the run the stranded Stop waits for, so that nothing is left.
            server->Stop(true);
        }
        ASSERT_TRUE(waiting);
        ASSERT_TRUE(stop_returned) << "the Stop waited for a run that nobody had asked to stop";
        EXPECT_NO_THROW(stop.get());
        ASSERT_EQ(start.wait_for(30s), std::future_status::ready);
        start.get();
        EXPECT_EQ(start_failed.load(), row.fails);
        EXPECT_FALSE(server->IsRunning());
        EXPECT_FALSE(server->IsRouted());
        const auto seen = states.Seen();
        if (row.fails) {
            EXPECT_TRUE(seen.empty()) << "a stop was reported for a run that never was";
        } else {
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen.back(), ServerState::kStopped);
        }
    }
}

TEST(Server, NoConfigurationFileIsReadFromTheWorkingDirectory)
{
    const KeptSortingCriterion kept_criterion;
    nx::testing::Temp_dir dir("wexasrv_");
    const std::string id = "127.0.0.1:0";
    dir.write(Server::kDefaultConfigurationFile,
              "[" + Entry(id, kDynamicBinding, R"(,"default_headers":{"X-From-File":"yes"})") + "]");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto server = Server::Make("127.0.0.1", 0);
    StartAndWait(*server);
    const auto answer = Http(server->GetPort(), "GET", "/x");
    server->Stop(true);
    std::filesystem::current_path(previous);
    EXPECT_EQ(answer.status, 404);
    EXPECT_FALSE(answer.has("X-From-File"));
}

TEST(Server, ReleasedForTheLastTimeInsideItsOwnRequest)
{
    const KeptSortingCriterion kept_criterion;
    std::atomic<bool> stopped{false};
    auto server = Server::Make("127.0.0.1", 0);
    auto thing = std::make_shared<wexa::XObjectEndpoint>(ara::rest::Uuid::MakeV4(),
                                                         ara::rest::Uri::Builder("/thing").ToUri(), "thing");
    thing->SetParent(server);
    server->SetStateCallback([&](ServerState state) {
        if (state == ServerState::kStopped) {
            stopped = true;
        }
    });
    StartAndWait(*server);
    const auto routes = thing->GetRoutes();
    server->GetRouter().InsertRoutes(
        ara::rest::IteratorRange<wexa::XObjectEndpoint::RouteList::const_iterator>(routes.cbegin(), routes.cend()));
    const auto port = server->GetPort();
    std::shared_ptr<Server> last = std::move(server);
    thing->SetPreGetCallback([&](std::shared_ptr<wexa::BaseXObject>, wexa::ServerReply&) {
        last.reset();  // the request's own hold is now the only one
        return true;
    });
    Http(port, "GET", "/thing");
    EXPECT_TRUE(nx::testing::eventually([&] { return stopped.load(); }));
}

TEST(Server, DestroyedOnItsExecutorsWorker)
{
    const KeptSortingCriterion kept_criterion;
    std::atomic<bool> stopped{false};
    auto server = Server::Make("127.0.0.1", 0);
    server->SetStateCallback([&](ServerState state) {
        if (state == ServerState::kStopped) {
            stopped = true;
        }
    });
    StartAndWait(*server);
    auto& executor = server->GetExecutor();
    std::shared_ptr<Server> last = std::move(server);
    executor.Schedule([held = std::move(last)]() mutable { held.reset(); }, std::chrono::microseconds(0));
    EXPECT_TRUE(nx::testing::eventually([&] { return stopped.load(); }));
}

} // namespace
