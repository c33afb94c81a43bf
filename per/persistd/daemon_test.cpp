// The persistd program end to end: real processes, real sockets in a temp
// folder, real SQLite files.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ara/per/exceptions.h"
#include "ara/per/key_value_storage.h"
#include "configuration_helper/client_configuration_manager.h"
#include "daemon_process.h"
#include "nx/testing/child_process.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/reach.h"
#include "nx/testing/skip.h"
#include "test_rounds.h"
#include "test_support.h"

namespace persistd_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nx::testing::eventually;

const json ok_reply = {{"Response", "Ok"}};

json opening(const std::string& app, const std::string& port)
{
    return {{"type", "kvs"}, {"app_id", app}, {"port_name", port}};
}

void write_limits(const Daemon_files& files, const std::string& name, const std::string& app, const std::string& port,
                  std::uint64_t soft, std::uint64_t hard)
{
    write_file(
        files.limits + "/" + name,
        json{{"application_id", app}, {"port_name", port}, {"write_limits", {{"soft", soft}, {"hard", hard}}}}.dump());
}

json statistics_of(const Daemon_files& files, const std::string& app, const std::string& port)
{
    const json all = json::parse(read_file(files.stats), nullptr, false);
    for (const auto& element : all) {
        if (element["application_id"] == app && element["port_name"] == port) {
            return element;
        }
    }
    return nullptr;
}

class Daemon_test : public ::testing::Test {
protected:
    void start() { ASSERT_TRUE(daemon.start(PERSISTD_PATH, files)) << read_file(files.log); }
    int stop() { return daemon.stop(SIGTERM); }

    void TearDown() override
    {
        daemon.kill_now();
        // Sanitizer reports of the daemon land in its log.
        const std::string log = read_file(files.log);
        EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
        EXPECT_EQ(log.find("ThreadSanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    }

    // Root may write anything, so a daemon whose permissions are tested runs
    // as nobody: `prefix` becomes the command before the program (nothing
    // when the test is not root). Says what is missing when it cannot.
    std::string prefix_as_nobody(std::vector<std::string>& prefix)
    {
        if (::geteuid() != 0) {
            return {};
        }
        const std::string setpriv = nx::testing::find_program("setpriv");
        if (setpriv.empty()) {
            return "setpriv, to run the daemon as another user than root";
        }
        // The build may lie where that user cannot go (a checkout in
        // root's home): the daemon's run opens the way to it.
        prefix = nx::testing::reachable_by_every_user({PERSISTD_BUILD_DIR});
        prefix.insert(prefix.end(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
        ::chmod(dir.path().c_str(), 0755);
        // The log library waits for a while for a pipe folder it cannot make.
        ::chmod(files.log_daemon_folder.c_str(), 0777);
        // The socket in a folder the daemon may write.
        const std::string run = dir.file("run");
        std::filesystem::create_directories(run);
        ::chmod(run.c_str(), 0777);
        files.socket = run + "/persistd.sock";
        files.settings["unix_domain_socket_path"] = files.socket;
        files.write_configuration();
        return {};
    }

    Temp_dir dir;
    Daemon_files files{dir};
    Daemon_process daemon;
};

TEST_F(Daemon_test, ServesOneClientAndWritesStatistics)
{
    start();
    {
        Client client;
        ASSERT_TRUE(client.connect(files.socket));
        EXPECT_EQ(client.open(opening("app", "port")), ok_reply);
        EXPECT_EQ(client.set_value("k", "value"), ok_reply);
        EXPECT_EQ(client.get_value("k"), (json{{"Response", "Ok"}, {"Data", hex("value")}}));
        EXPECT_EQ(client.get_value("missing"), (json{{"Response", "Nok"}}));
        EXPECT_EQ(client.request({{"Command", "GetAllKeys"}}), (json{{"Response", "Ok"}, {"Data", "k\n"}}));
        EXPECT_EQ(client.sync(), ok_reply);
        EXPECT_EQ(client.request({{"Command", "Disconnect"}}), ok_reply);
    }
    {
        // Reopened at once: the first connection is already released.
        Client again;
        ASSERT_TRUE(again.connect(files.socket));
        EXPECT_EQ(again.open(opening("app", "port")), ok_reply);
        EXPECT_EQ(again.get_value("k"), (json{{"Response", "Ok"}, {"Data", hex("value")}}));
    }
    EXPECT_EQ(stop(), 0);
    EXPECT_TRUE(exists(files.databases + "/app_port"));
    EXPECT_FALSE(exists(files.socket));
    const json own = statistics_of(files, "persistd", "io_stats");
    ASSERT_FALSE(own.is_null()) << read_file(files.stats);
    EXPECT_EQ(own["written_bytes"].get<std::size_t>(), read_file(files.stats).size());
    const json port = statistics_of(files, "app", "port");
    ASSERT_FALSE(port.is_null());
    EXPECT_EQ(port["set_value_count"], 1);
    EXPECT_GT(port["written_bytes"].get<std::uint64_t>(), 0U);

    // A second run adds to the first.
    start();
    {
        Client client;
        ASSERT_TRUE(client.connect(files.socket));
        EXPECT_EQ(client.open(opening("app", "port")), ok_reply);
        EXPECT_EQ(client.set_value("k", "other"), ok_reply);
    }
    EXPECT_EQ(stop(), 0);
    const json second = statistics_of(files, "app", "port");
    EXPECT_EQ(second["set_value_count"], 2);
    EXPECT_GT(second["written_bytes"].get<std::uint64_t>(), port["written_bytes"].get<std::uint64_t>());
    EXPECT_TRUE(exists(files.stats + ".old"));
}

TEST_F(Daemon_test, SecondConnectionOfAPairIsRefused)
{
    start();
    Client first;
    ASSERT_TRUE(first.connect(files.socket));
    ASSERT_EQ(first.open(opening("app", "port")), ok_reply);
    Client second;
    ASSERT_TRUE(second.connect(files.socket));
    EXPECT_EQ(second.open(opening("app", "port")), (json{{"Response", "Nok"}, {"Data", "DatabaseAlreadyInUse"}}));
    EXPECT_EQ(first.set_value("k", "v"), ok_reply);
    // SIGINT ends the daemon as orderly as SIGTERM.
    EXPECT_EQ(daemon.stop(SIGINT), 0);
    EXPECT_NE(read_file(files.log).find("normal termination"), std::string::npos);
}

TEST_F(Daemon_test, BadInputLeavesTheOthersServed)
{
    start();
    Client bystander;
    ASSERT_TRUE(bystander.connect(files.socket));
    ASSERT_EQ(bystander.open(opening("app", "bystander")), ok_reply);

    const auto frame = [](const std::string& text) {
        const auto length = static_cast<std::uint32_t>(text.size());
        return std::string(reinterpret_cast<const char*>(&length), 4) + text;
    };
    const std::string huge = "\xff\xff\xff\xff";
    // Frames sent instead of an opening message: every one is dropped.
    for (const std::string& bad : {frame(""), huge, frame("{\"type\":\"kvs\"").substr(0, 9), frame("[1,2]"),
                                   frame("not json"), frame(R"({"type":"kvs","app_id":"..","port_name":"p"})"),
                                   frame(R"({"type":"kvs","app_id":"../x","port_name":"p"})"),
                                   frame(R"({"type":"kvs","app_id":"app","port_name":"../../etc"})"),
                                   frame(R"({"type":"kvs","app_id":"app","port_name":""})"),
                                   frame(R"({"type":7,"app_id":"app","port_name":"x"})"),
                                   frame(R"({"type":"kvs","app_id":"app","port_name":"x","cache_enabled":true,
                                             "flush_limit":1e308})")}) {
        Client client;
        ASSERT_TRUE(client.connect(files.socket));
        client.send_raw(bad);
        if (bad.size() == 9) {
            // Truncated: the sender gives up half way.
            continue;
        }
        const json reply = client.receive();
        EXPECT_NE(reply.value("Response", ""), "Ok") << bad.substr(4);
    }
    EXPECT_FALSE(exists(dir.file("etc")));
    EXPECT_EQ(count_entries(files.databases), 1); // the bystander

    // Bad requests on an admitted connection get a reply and keep it open.
    Client client;
    ASSERT_TRUE(client.connect(files.socket));
    ASSERT_EQ(client.open(opening("app", "requests")), ok_reply);
    const json nok = {{"Response", "Nok"}};
    client.send_raw(frame(""));
    EXPECT_EQ(client.receive(), nok);
    client.send_raw(frame("[1]"));
    EXPECT_EQ(client.receive(), nok);
    EXPECT_EQ(client.request({{"Command", "Explode"}}), nok);
    EXPECT_EQ(client.request({{"Command", "HasKey"}, {"Key", "zz"}}), nok);
    EXPECT_EQ(client.request({{"Command", "SetValue"}, {"Key", ""}, {"Data", "00"}}), nok);
    EXPECT_EQ(client.set_value("k", "v"), ok_reply);
    // A frame longer than the daemon accepts ends only that connection.
    client.send_raw(huge);
    EXPECT_TRUE(client.receive().empty());

    EXPECT_EQ(bystander.set_value("k", "v"), ok_reply);
    EXPECT_EQ(bystander.get_value("k"), (json{{"Response", "Ok"}, {"Data", hex("v")}}));
    EXPECT_EQ(stop(), 0);
}

// A connection waits up to 5 s for its opening message, so clients that
// connect and send nothing must cost no other user's client that time. A
// process and a user read at most 8 openings at once and all at most 32:
// with all of them held by the silent connections of four other users, the
// one waiting longest of a user reading the most is given up for the client.
TEST_F(Daemon_test, SilentConnectionsOfOtherUsersDelayNoOpening)
{
    NX_SKIP_IF_MISSING(nx::testing::cannot_run_as_other_users());
    const auto users = nx::testing::free_user_ids(5);
    ASSERT_EQ(users.size(), 5U);
    // Well below the daemon's wait for an opening message, less the time
    // the silent connections took to be made.
    constexpr auto prompt = 2s;
    const auto open_promptly = [&](const std::string& port) {
        const auto begin = std::chrono::steady_clock::now();
        Client client;
        EXPECT_TRUE(client.connect(files.socket));
        EXPECT_EQ(client.open(opening("app", port)), ok_reply) << port;
        EXPECT_EQ(client.set_value("k", "v"), ok_reply) << port;
        EXPECT_LT(std::chrono::steady_clock::now() - begin, prompt) << port;
    };
    std::vector<std::unique_ptr<nx::testing::Hostile_peer>> silent;
    const auto connect_silent = [&](std::size_t first, std::size_t count) {
        for (std::size_t i = first; i < first + count; ++i) {
            silent.push_back(std::make_unique<nx::testing::Hostile_peer>(nx::testing::Hostile_attack{
                .target = "unix:" + files.socket, .connections = 8, .users = {users[i]}}));
            ASSERT_EQ(silent.back()->wait_ready(), "");
            // Each of its connections waits to be read.
            ASSERT_TRUE(silent.back()->wait_for([](const auto& now) { return now.open == 8; }));
        }
    };
    ::chmod(dir.path().c_str(), 0755);
    start();
    ASSERT_EQ(::chmod(files.socket.c_str(), 0777), 0);
    ASSERT_NO_FATAL_FAILURE(connect_silent(0, 1));
    open_promptly("behind-eight");

    // All 32 held by four users: the client's opening is read at once.
    ASSERT_NO_FATAL_FAILURE(connect_silent(1, 3));
    open_promptly("past-all-of-them");
    ASSERT_NO_FATAL_FAILURE(connect_silent(4, 1));
    open_promptly("past-five-users");

    // Held ones do not delay the end either.
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 4s);
}

// One application opens many storages at once, each on a connection of its
// own (the benchmark opens 64 from one process): all of its share are
// served, and one more is refused with the reason while the others go on.
TEST_F(Daemon_test, AProcessOpensItsWholeShareOfStoragesAtOnce)
{
    constexpr int share = 64;
    configuration_helper::ClientConfigurationManager::create_instance(json{{"kvsbackend", "daemon"},
                                                                           {"application_id", "burst"},
                                                                           {"unix_domain_socket_path", files.socket},
                                                                           {"kvs_properties", json::array()}});
    start();
    std::barrier all_at_once(share);
    std::barrier all_open(share + 1);
    std::barrier checked(share + 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < share; ++t) {
        threads.emplace_back([&, t] {
            std::optional<ara::per::KeyValueStorage> storage;
            all_at_once.arrive_and_wait();
            try {
                storage.emplace("s" + std::to_string(t));
            } catch (const std::exception& error) {
                ++failures;
                ADD_FAILURE() << t << ": " << error.what();
            }
            all_open.arrive_and_wait();
            checked.arrive_and_wait();
            try {
                if (storage) {
                    storage->SetValue("k", ara::per::KvsType(t));
                    storage->SyncToStorage();
                }
            } catch (const std::exception& error) {
                ++failures;
                ADD_FAILURE() << t << ": " << error.what();
            }
        });
    }
    all_open.arrive_and_wait();
    try {
        ara::per::KeyValueStorage one_more("one-more");
        ADD_FAILURE() << "a storage past the process's share was opened";
    } catch (const ara::per::ExceptionPhysicalStorageError& error) {
        EXPECT_NE(std::string(error.what()).find("too many connections: at most 64 of one process"),
                  std::string::npos)
            << error.what();
    }
    checked.arrive_and_wait();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(stop(), 0);
}

// A process holding its whole share closes a storage and opens the next at
// once, again and again, with a goodbye or by hanging up: the place of the
// one it closed comes back as that connection's thread runs out, and the
// opening waits for it rather than be refused.
TEST_F(Daemon_test, AProcessAtItsShareClosesAStorageAndOpensTheNextAtOnce)
{
    constexpr int share = 64;
    start();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < share; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->connect(files.socket));
        ASSERT_EQ(clients.back()->open(opening("app", "s" + std::to_string(i))), ok_reply) << i;
    }
    const int rounds = nx::testing::rounds(40, 400);
    for (int round = 0; round < rounds; ++round) {
        auto& slot = clients[static_cast<std::size_t>(round % share)];
        if (round % 2 == 0) {
            ASSERT_EQ(slot->request({{"Command", "Disconnect"}}), ok_reply) << round;
        }
        slot = std::make_unique<Client>();
        ASSERT_TRUE(slot->connect(files.socket));
        ASSERT_EQ(slot->open(opening("app", "next" + std::to_string(round))), ok_reply) << round;
    }
    clients.clear();
    EXPECT_EQ(stop(), 0);
}

TEST_F(Daemon_test, PairsJoinedAlikeKeepSeparateDatabases)
{
    const std::vector<std::pair<std::string, std::string>> pairs = {{"a_b", "c"}, {"a", "b_c"}};
    start();
    for (const auto& [app, port] : pairs) {
        Client client;
        ASSERT_TRUE(client.connect(files.socket));
        ASSERT_EQ(client.open(opening(app, port)), ok_reply) << app << " / " << port;
        EXPECT_EQ(client.get_value("k"), (json{{"Response", "Nok"}})) << app << " / " << port;
        EXPECT_EQ(client.set_value("k", app + "/" + port), ok_reply);
        EXPECT_EQ(client.request({{"Command", "Disconnect"}}), ok_reply);
    }
    EXPECT_EQ(stop(), 0);
    // A pair without '_' in its application id keeps the file name it always had.
    EXPECT_TRUE(exists(files.databases + "/a_b_c"));
    EXPECT_EQ(count_entries(files.databases), 2);

    start();
    for (const auto& [app, port] : pairs) {
        Client client;
        ASSERT_TRUE(client.connect(files.socket));
        ASSERT_EQ(client.open(opening(app, port)), ok_reply);
        EXPECT_EQ(client.get_value("k"), (json{{"Response", "Ok"}, {"Data", hex(app + "/" + port)}}));
    }
    EXPECT_EQ(stop(), 0);
}

// Effective protection shows as read-only: a limits file with a soft limit
// of 0 makes a protected port read-only at once, and a protected port
// without limits has nothing to write. The databases exist beforehand, as
// a read-only open does not create one.
TEST_F(Daemon_test, FlashProtectionOfClientDaemonAndPort)
{
    struct Case {
        const char* port;
        json client; // null: the opening message has no "flash_protection"
        bool port_limits;
        bool protected_with_daemon_off;
        bool protected_with_daemon_on;
    };
    const std::vector<Case> cases = {
        {"asks", true, false, true, true},
        {"declines", false, false, false, false},
        {"silent", nullptr, false, false, true},
        {"asks-limited", true, true, true, true},
        {"declines-limited", false, true, true, true},
        {"silent-limited", nullptr, true, true, true},
    };
    // Each store holds a value, so that its database outlives the connection.
    start();
    for (const auto& c : cases) {
        Client client;
        ASSERT_TRUE(client.connect(files.socket));
        ASSERT_EQ(client.open(opening("app", c.port)), ok_reply);
        ASSERT_EQ(client.set_value("k", "v"), ok_reply);
    }
    EXPECT_EQ(stop(), 0);

    for (const bool daemon_on : {false, true}) {
        files.settings["flash_protection"] = daemon_on;
        files.write_configuration();
        std::filesystem::remove_all(files.limits);
        std::filesystem::create_directories(files.limits);
        for (const auto& c : cases) {
            if (c.port_limits) {
                write_limits(files, std::string(c.port) + ".json", "app", c.port, 0, 1000000000);
            }
        }
        start();
        for (const auto& c : cases) {
            json open = opening("app", c.port);
            if (!c.client.is_null()) {
                open["flash_protection"] = c.client;
            }
            Client client;
            ASSERT_TRUE(client.connect(files.socket));
            ASSERT_EQ(client.open(open), ok_reply) << c.port;
            const bool expected = daemon_on ? c.protected_with_daemon_on : c.protected_with_daemon_off;
            EXPECT_EQ(client.request({{"Command", "IsReadOnly"}}),
                      (json{{"Response", "Ok"}, {"Data", expected ? "true" : "false"}}))
                << c.port << (daemon_on ? " with" : " without") << " daemon protection";
        }
        EXPECT_EQ(stop(), 0);
    }
}

TEST_F(Daemon_test, CorruptDatabaseIsResetAndReported)
{
    std::filesystem::create_directories(files.databases);
    write_file(files.databases + "/app_port", std::string(4096, 'x'));
    start();
    {
        Client client;
        ASSERT_TRUE(client.connect(files.socket));
        const json reply = client.open(opening("app", "port"));
        EXPECT_EQ(reply.value("Data", ""), "FatalStorageError");
    }
    EXPECT_TRUE(eventually(
        [&] {
            return !exists(files.databases + "/app_port") ||
                read_file(files.databases + "/app_port").substr(0, 6) == "SQLite";
        },
        10s));
    Client client;
    ASSERT_TRUE(client.connect(files.socket));
    EXPECT_EQ(client.open(opening("app", "port")), ok_reply);
    EXPECT_EQ(client.set_value("k", "v"), ok_reply);
    EXPECT_EQ(stop(), 0);
}

TEST_F(Daemon_test, HardLimitRefusesWithWriteLimitExceeded)
{
    write_limits(files, "app.json", "app", "port", 1000000000, 40000);
    start();
    Client client;
    ASSERT_TRUE(client.connect(files.socket));
    ASSERT_EQ(client.open({{"type", "kvs"}, {"app_id", "app"}, {"port_name", "port"}, {"flash_protection", true}}),
              ok_reply);
    json refused;
    int accepted = 0;
    for (int i = 0; i < 200 && refused.is_null(); ++i) {
        const json reply = client.set_value("k" + std::to_string(i), std::string(100, 'a'));
        if (reply == ok_reply) {
            ++accepted;
        } else {
            refused = reply;
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(refused, (json{{"Response", "Nok"}, {"Data", "WriteLimitExceeded"}}));
    EXPECT_EQ(stop(), 0);
}

// A client idle between requests keeps its connection, but one that
// announces a request and holds its text back, or leaves its replies
// unread, has it ended once the text's or the reply's deadline has passed
// (before, either waited for ever, holding its place and its share of the
// request budget).
TEST_F(Daemon_test, AHeldBackRequestOrRepliesLeftUnreadEndTheConnectionAtTheirDeadline)
{
    start();
    struct Row {
        const char* name;
        const char* port;
        // Sent once the storage is open.
        std::function<void(Client&)> send;
        // What the daemon tells when it ends the connection.
        const char* told;
    };
    const std::vector<Row> rows{
        {"a length and one byte of its text", "held",
         [](Client& client) {
             const std::uint32_t length = 100;
             client.send_raw(std::string(reinterpret_cast<const char*>(&length), sizeof length) + "{");
         },
         "Unexpected connection end"},
        {"replies left unread", "unread",
         [](Client& client) {
             ASSERT_EQ(client.set_value("k", std::string(32 * 1024, 'v')), ok_reply);
             for (int i = 0; i < 8; ++i) {
                 client.send({{"Command", "GetValue"}, {"Key", hex("k")}});
             }
         },
         "the message was not taken in time"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Client idle;
        ASSERT_TRUE(idle.connect(files.socket));
        ASSERT_EQ(idle.open(json{{"type", "kvs"}, {"app_id", "idle"}, {"port_name", row.port}}), ok_reply);
        Client client;
        ASSERT_TRUE(client.connect(files.socket));
        ASSERT_EQ(
            client.open(json{{"type", "kvs"}, {"app_id", "app"}, {"port_name", row.port}, {"flash_protection", false}}),
            ok_reply);
        const std::size_t log_start = read_file(files.log).size();
        row.send(client);
        EXPECT_TRUE(eventually([&] { return read_file(files.log).find(row.told, log_start) != std::string::npos; }));
        // The idle one, opened first, is still served.
        EXPECT_EQ(idle.set_value("k", "v"), ok_reply);
    }
    EXPECT_EQ(stop(), 0);
}

TEST_F(Daemon_test, RefusedRemovalIsReportedWithAndWithoutCache)
{
    write_limits(files, "plain.json", "app", "plain", 1000000000, 40000);
    write_limits(files, "cached.json", "app", "cached", 1000000000, 40000);
    start();
    for (const bool cached : {false, true}) {
        json open = opening("app", cached ? "cached" : "plain");
        open["flash_protection"] = true;
        if (cached) {
            open["cache_enabled"] = true;
            open["flush_limit"] = 0.5;
        }
        Client client;
        ASSERT_TRUE(client.connect(files.socket));
        ASSERT_EQ(client.open(open), ok_reply);
        // Stored in the file, so that its removal costs budget.
        ASSERT_EQ(client.set_value("k0", std::string(100, 'a')), ok_reply);
        ASSERT_EQ(client.sync(), ok_reply);
        bool refused = false;
        for (int i = 1; i < 200 && !refused; ++i) {
            refused = client.set_value("k" + std::to_string(i), std::string(100, 'a')) != ok_reply;
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(client.request({{"Command", "RemoveKey"}, {"Key", hex("k0")}}),
                  (json{{"Response", "Nok"}, {"Data", "PhysicalStorageError"}}))
            << (cached ? "with" : "without") << " cache";
        EXPECT_EQ(client.request({{"Command", "HasKey"}, {"Key", hex("k0")}}),
                  (json{{"Response", "Ok"}, {"Data", "Has"}}));
    }
    EXPECT_EQ(stop(), 0);
}

TEST_F(Daemon_test, SoftLimitMakesThePortReadOnlyAndClientsCannotOptOut)
{
    write_limits(files, "app.json", "app", "port", 1, 1000000000);
    start();
    {
        Client client;
        ASSERT_TRUE(client.connect(files.socket));
        ASSERT_EQ(client.open(opening("app", "port")), ok_reply);
        EXPECT_EQ(client.set_value("k", "v"), ok_reply);
        EXPECT_EQ(client.request({{"Command", "Disconnect"}}), ok_reply);
    }
    Client client;
    ASSERT_TRUE(client.connect(files.socket));
    // Asking for no protection does not lift limits the daemon configures.
    ASSERT_EQ(client.open({{"type", "kvs"}, {"app_id", "app"}, {"port_name", "port"}, {"flash_protection", false}}),
              ok_reply);
    EXPECT_EQ(client.request({{"Command", "IsReadOnly"}}), (json{{"Response", "Ok"}, {"Data", "true"}}));
    EXPECT_EQ(client.set_value("k", "w"), (json{{"Response", "Nok"}, {"Data", "PhysicalStorageError"}}));
    EXPECT_EQ(client.get_value("k"), (json{{"Response", "Ok"}, {"Data", hex("v")}}));
    EXPECT_EQ(stop(), 0);
    EXPECT_NE(read_file(files.log).find("reached soft limit"), std::string::npos);
}

TEST_F(Daemon_test, PeerMustBeTheConfiguredUser)
{
    files.settings["client_uids"] = {{"owned", ::getuid() + 1}, {"mine", ::getuid()}};
    files.write_configuration();
    start();
    Client stranger;
    ASSERT_TRUE(stranger.connect(files.socket));
    EXPECT_TRUE(stranger.open(opening("owned", "port")).empty());
    Client owner;
    ASSERT_TRUE(owner.connect(files.socket));
    EXPECT_EQ(owner.open(opening("mine", "port")), ok_reply);
    EXPECT_EQ(stop(), 0);
    EXPECT_FALSE(exists(files.databases + "/owned_port"));
}

TEST_F(Daemon_test, MissingSettingsExitWith78)
{
    files.settings["database_base_dir"] = "";
    files.settings["unix_domain_socket_path"] = "";
    files.write_configuration();
    daemon.start(PERSISTD_PATH, files);
    EXPECT_EQ(stop(), 78);
    const std::string log = read_file(files.log);
    const auto database = log.find("no database directory given in configuration");
    ASSERT_NE(database, std::string::npos) << log;
    EXPECT_LT(database, log.find("no unix domain socket given in configuration"));
}

// The database folder of the pair: its file is in exactly one of the two.
TEST_F(Daemon_test, ListedPairsGetTheSecondaryDatabaseWhileOneIsConfigured)
{
    struct Case {
        const char* app;
        const char* port;
        bool secondary_configured;
        bool in_secondary;
    };
    const std::vector<Case> cases = {
        {"app", "second", true, true},
        {"app", "first", true, false},   // the application matches, the port not
        {"other", "second", true, false}, // the port matches, the application not
        {"app", "listed", false, false},  // listed, but no secondary folder
    };
    const std::string secondary = dir.file("secondary");
    std::filesystem::create_directories(secondary);
    for (const bool configured : {true, false}) {
        files.settings["secondary_db_dir"] = configured ? secondary : "";
        files.settings["secondary_db_apps"] = {{{"application_id", "app"}, {"port_name", "second"}},
                                               {{"application_id", "app"}, {"port_name", "listed"}}};
        files.write_configuration();
        start();
        for (const auto& c : cases) {
            if (c.secondary_configured != configured) {
                continue;
            }
            Client client;
            ASSERT_TRUE(client.connect(files.socket));
            ASSERT_EQ(client.open(opening(c.app, c.port)), ok_reply) << c.app << " / " << c.port;
            EXPECT_EQ(client.set_value("k", "v"), ok_reply);
            EXPECT_EQ(client.sync(), ok_reply);
        }
        EXPECT_EQ(stop(), 0);
    }
    for (const auto& c : cases) {
        const std::string name = std::string(c.app) + "_" + c.port;
        EXPECT_EQ(exists(secondary + "/" + name), c.in_secondary) << name;
        EXPECT_EQ(exists(files.databases + "/" + name), !c.in_secondary) << name;
    }
}

// The statistics folder is not writable for the daemon (nor is the
// database folder, which makes the daemon read-only): it refuses to start
// with 77 unless it runs read-only, where it serves and ends with 0.
TEST_F(Daemon_test, UnwritableStatisticsExit77UnlessReadOnly)
{
    std::vector<std::string> prefix;
    NX_SKIP_IF_MISSING(prefix_as_nobody(prefix));
    const std::string statistics = dir.file("stats");
    std::filesystem::create_directories(statistics);
    ::chmod(statistics.c_str(), 0555);
    const std::string refusal = "file system is not read only but no permissions to write/update statistics at";

    // Writable databases: not read-only, so the statistics must be writable.
    const std::string writable = dir.file("writable_db");
    std::filesystem::create_directories(writable);
    ::chmod(writable.c_str(), 0777);
    files.settings["database_base_dir"] = writable;
    files.write_configuration();
    daemon.start(PERSISTD_PATH, files, prefix);
    EXPECT_EQ(stop(), 77);
    EXPECT_NE(read_file(files.log).find(refusal), std::string::npos) << read_file(files.log);

    // Databases not writable: read-only, and no check of the statistics.
    ::chmod(files.databases.c_str(), 0555);
    files.settings["database_base_dir"] = files.databases;
    files.write_configuration();
    std::filesystem::remove(files.log);
    ASSERT_TRUE(daemon.start(PERSISTD_PATH, files, prefix)) << read_file(files.log);
    EXPECT_EQ(stop(), 0);
    const std::string log = read_file(files.log);
    EXPECT_EQ(log.find(refusal), std::string::npos) << log;
    EXPECT_NE(log.find("Statistics not updated in read-only file system mode."), std::string::npos) << log;
}

// The statistics are written at the stop through "<stats>~": the present
// file renamed to "<stats>.old", the new one renamed in. Where that write
// could not replace a name (its folder takes no new file; in a sticky folder
// as /tmp, a file, temporary or previous version of another user than the
// daemon's and the folder's) the daemon refuses to start with 77 and the
// reason, instead of serving a whole run and losing its statistics at the
// stop. Where it can (the folder's owner's file, its own), it serves and
// writes them.
TEST_F(Daemon_test, StatisticsTheStopCouldNotReplaceExit77AtStart)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root, to make files of another user than the daemon's");
    }
    std::vector<std::string> prefix;
    NX_SKIP_IF_MISSING(prefix_as_nobody(prefix));
    constexpr uid_t nobody = 65534;
    ::chmod(files.databases.c_str(), 0777);
    const auto folder = [&](const std::string& name, uid_t owner, mode_t mode) {
        const std::string path = dir.file(name);
        std::filesystem::create_directories(path);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const auto place = [](const std::string& path, uid_t owner) {
        write_file(path, "[]");
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
    };
    const std::string roots = folder("roots", 0, 01777);
    const std::string nobodys = folder("nobodys", nobody, 01777);
    const std::string closed = folder("closed", 0, 0755);
    struct Case {
        std::string stats;
        std::vector<std::pair<std::string, uid_t>> present;
        std::string reason; // empty: served and written
    };
    const std::vector<Case> cases = {
        {roots + "/theirs.json",
         {{roots + "/theirs.json", 0}},
         "its folder " + roots + " is sticky and the file belongs to user 0"},
        {roots + "/temporary.json",
         {{roots + "/temporary.json", nobody}, {roots + "/temporary.json~", 0}},
         "its folder " + roots + " is sticky and the temporary file " + roots + "/temporary.json~, left there, " +
             "belongs to user 0"},
        {roots + "/kept.json",
         {{roots + "/kept.json", nobody}, {roots + "/kept.json.old", 0}},
         "its folder " + roots + " is sticky and its previous version " + roots + "/kept.json.old belongs to user 0"},
        {closed + "/stats.json", {{closed + "/stats.json", 0}}, "its folder " + closed + " takes no new file"},
        {nobodys + "/roots.json", {{nobodys + "/roots.json", 0}}, ""},
        {roots + "/own.json", {{roots + "/own.json", nobody}}, ""},
    };
    const std::string refusal = "file system is not read only but no permissions to write/update statistics at ";
    for (const auto& c : cases) {
        for (const auto& [path, owner] : c.present) {
            place(path, owner);
        }
        files.stats = c.stats;
        files.settings["stats"] = c.stats;
        files.write_configuration();
        std::filesystem::remove(files.log);
        if (!c.reason.empty()) {
            daemon.start(PERSISTD_PATH, files, prefix);
            EXPECT_EQ(stop(), 77) << c.stats;
            const std::string log = read_file(files.log);
            EXPECT_NE(log.find(refusal + c.stats + ": " + c.reason), std::string::npos) << log;
            for (const auto& [path, owner] : c.present) {
                EXPECT_EQ(read_file(path), "[]") << path;
            }
            continue;
        }
        ASSERT_TRUE(daemon.start(PERSISTD_PATH, files, prefix)) << read_file(files.log);
        EXPECT_EQ(stop(), 0) << read_file(files.log);
        EXPECT_FALSE(statistics_of(files, "persistd", "io_stats").is_null()) << c.stats;
        EXPECT_EQ(read_file(c.stats + ".old"), "[]") << c.stats;
    }
}

int count_tasks(pid_t pid) { return count_entries("/proc/" + std::to_string(pid) + "/task"); }

int count_descriptors(pid_t pid) { return count_entries("/proc/" + std::to_string(pid) + "/fd"); }

// One process's storages, each on a thread of its own and each with its own
// connection, are served at the same time: every reply belongs to its own
// request, and a second storage of a name in use is refused.
TEST_F(Daemon_test, StoragesOfAProcessOnSeveralThreadsAreServedInParallel)
{
    configuration_helper::ClientConfigurationManager::create_instance(json{{"kvsbackend", "daemon"},
                                                                           {"application_id", "threads"},
                                                                           {"unix_domain_socket_path", files.socket},
                                                                           {"kvs_properties", json::array()}});
    start();
    const int rounds = nx::testing::rounds(100, 2000);
    std::atomic<int> crossed{0};
    std::atomic<int> failures{0};
    std::atomic<bool> first_open{false};
    std::atomic<bool> checked{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            try {
                ara::per::KeyValueStorage storage("s" + std::to_string(t));
                first_open = first_open || t == 0;
                for (int i = 0; i < rounds; ++i) {
                    const int value = t * 1000000 + i;
                    storage.SetValue("k", ara::per::KvsType(value));
                    const auto read = storage.GetValue("k");
                    crossed += read.GetStatus() != ara::per::KvsType::Status::kSuccess || read.GetSInt() != value;
                }
                storage.SyncToStorage();
                // Held until the refusal of a second one has been seen.
                EXPECT_TRUE(t != 0 || eventually([&] { return checked.load(); }));
            } catch (const std::exception& error) {
                ++failures;
                ADD_FAILURE() << error.what();
            }
        });
    }
    // Meanwhile a second storage of a name a thread holds is refused.
    EXPECT_TRUE(eventually([&] { return first_open.load(); }));
    try {
        ara::per::KeyValueStorage again("s0");
        ADD_FAILURE() << "a second storage s0 was opened";
    } catch (const ara::per::ExceptionPhysicalStorageError& error) {
        EXPECT_NE(std::string(error.what()).find("Requested database is already in use: s0"), std::string::npos)
            << error.what();
    }
    checked = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(crossed.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(stop(), 0);
}

TEST_F(Daemon_test, HundredsOfClientsAndResourcesReturnToBaseline)
{
    files.settings["caching_settings"] = {{"cache_size", "1M"}, {"default_cache_usage", false}};
    write_file(files.limits + "/many.json",
               json{{"application_id", "many"},
                    {"ports", json::array({{{"port_name", "any"}, {"write_limits", {{"soft", 1}, {"hard", 1}}}}})}}
                   .dump());
    files.write_configuration();
    start();
    const pid_t pid = daemon.pid();
    ASSERT_TRUE(eventually([&] { return count_tasks(pid) > 0; }, 5s));
    const int tasks = count_tasks(pid);
    const int descriptors = count_descriptors(pid);

    constexpr int workers = 16;
    constexpr int rounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int r = 0; r < rounds; ++r) {
                Client client;
                if (!client.connect(files.socket)) {
                    ++failures;
                    continue;
                }
                const std::string port = "p" + std::to_string(w) + "-" + std::to_string(r % 5);
                json open = opening("many", port);
                if (r % 3 == 0) {
                    open["cache_enabled"] = true;
                    open["flush_limit"] = 0.5;
                }
                if (client.open(open) != ok_reply) {
                    ++failures;
                    continue;
                }
                const std::string value = "v" + std::to_string(r);
                if (client.set_value("k", value) != ok_reply || client.sync() != ok_reply ||
                    client.get_value("k") != json{{"Response", "Ok"}, {"Data", hex(value)}}) {
                    ++failures;
                }
                client.request({{"Command", "RemoveKey"}, {"Key", hex("absent")}});
                if (r % 2 == 0) {
                    client.request({{"Command", "Disconnect"}});
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(eventually([&] { return count_tasks(pid) <= tasks; }))
        << count_tasks(pid) << " threads, baseline " << tasks;
    EXPECT_TRUE(eventually([&] { return count_descriptors(pid) <= descriptors; }))
        << count_descriptors(pid) << " descriptors, baseline " << descriptors;
    EXPECT_EQ(stop(), 0);
}

} // namespace
} // namespace persistd_test
