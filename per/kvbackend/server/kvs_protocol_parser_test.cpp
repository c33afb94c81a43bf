// The request server on a real socket pair, against a scripted storage so
// that every storage outcome can be produced on demand.
#include "kvs_backend/kvs_protocol_parser.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/hex_converter.h"
#include "configuration_helper/json_socket.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/server_configuration_manager.h"
#include "configuration_helper/socket.h"
#include "kvs_backend/exceptions.h"
#include "kvs_backend/kvs_backend_repository.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "sqlite_wrapper/exceptions.h"

namespace kvs_backend {
namespace {

using nlohmann::json;

// The failure warning follows the reply, so it may need a moment.
bool eventually_logged(const nx::testing::Log_capture& log, const std::string& text)
{
    return nx::testing::eventually([&] { return log.contains_text(text); }, std::chrono::seconds(10));
}

// In-memory storage whose failures are switched on by the test.
class Scripted_database : public Kvs_database {
public:
    std::map<std::string, std::vector<std::uint8_t>>& values;
    std::function<void()> before_operation = [] {};
    status set_result = status::Success;
    bool refuse_removal = false;
    bool refuse_sync = false;

    explicit Scripted_database(std::map<std::string, std::vector<std::uint8_t>>& v) : values(v) {}

    std::vector<std::string> get_all_keys() override
    {
        before_operation();
        std::vector<std::string> keys;
        for (const auto& [key, value] : values) {
            keys.push_back(key);
        }
        return keys;
    }
    bool has_key(const std::string& key) override
    {
        before_operation();
        return values.count(key) != 0;
    }
    status get_value(const std::string& key, std::vector<std::uint8_t>& value) override
    {
        before_operation();
        const auto found = values.find(key);
        if (found == values.end()) {
            return status::NotFound;
        }
        value = found->second;
        return status::Success;
    }
    status set_value(const std::string& key, const std::vector<std::uint8_t>& value) override
    {
        before_operation();
        if (set_result == status::Success) {
            values[key] = value;
        }
        return set_result;
    }
    status set_values(const std::vector<pair_type>&) override { return status::GeneralError; }
    void remove_key(const std::string& key) override
    {
        before_operation();
        if (refuse_removal) {
            throw ExceptionPhysicalStorageError("Write limit reached in remove key");
        }
        values.erase(key);
    }
    void remove_keys(const std::vector<std::string>&) override {}
    void remove_all_keys() override { values.clear(); }
    void sync_to_storage() override
    {
        before_operation();
        if (refuse_sync) {
            throw ExceptionStorageLocationNotFound("gone");
        }
    }
    bool is_read_only() override { return false; }
    status meta_get_value(const std::string& key, std::string& value) override
    {
        if (meta.count(key) == 0) {
            return status::NotFound;
        }
        value = meta[key];
        return status::Success;
    }
    status meta_set_value(const std::string& key, const std::string& value) override
    {
        meta[key] = value;
        return status::Success;
    }
    std::uint64_t bytes_left() override { return 1000000; }
    std::uint32_t data_size_to_be_written(const std::string&, const std::vector<std::uint8_t>&) override { return 0; }

    std::map<std::string, std::string> meta;
};

class No_accounting : public Accounting {
public:
    std::uint64_t bytes_left() override { return 0; }
    void count_written_bytes(std::uint64_t) override {}
    void count_read_bytes(std::uint64_t) override {}
    void count_set_value() override {}
    bool is_read_only() override { return false; }
};

std::string hex(const std::string& bytes)
{
    return configuration_helper::hex_converter::to_hex_string(bytes.data(), bytes.size());
}

class Parser_test : public ::testing::Test {
protected:
    // The daemon's end of a new socket pair; the test keeps the client's.
    int connect_pair()
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        client = pair[1];
        return pair[0];
    }

    std::unique_ptr<Kvs_protocol_parser> server_on(int daemon_end, bool read_only, Connection_lease lease = {})
    {
        auto socket = std::make_unique<configuration_helper::JsonSocket>(
            std::make_unique<configuration_helper::Socket>(daemon_end));
        auto owned = std::make_unique<Scripted_database>(values);
        database = owned.get();
        std::string path = db_path;
        return std::make_unique<Kvs_protocol_parser>(std::move(socket), std::move(owned), read_only, key, repository,
                                                     path, std::move(lease));
    }

    void start(bool read_only = false)
    {
        repository.start_entry(key, std::make_unique<No_accounting>(), server_on(connect_pair(), read_only));
        EXPECT_EQ(receive(), (json{{"Response", "Ok"}}));
    }

    void TearDown() override
    {
        if (client >= 0) {
            ::close(client);
        }
        repository.clear();
    }

    void send_text(const std::string& text)
    {
        const auto length = static_cast<std::uint32_t>(text.size());
        std::string frame(reinterpret_cast<const char*>(&length), 4);
        frame += text;
        ASSERT_EQ(::send(client, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }

    json receive()
    {
        std::uint32_t length = 0;
        if (::recv(client, &length, 4, MSG_WAITALL) != 4) {
            return nullptr;
        }
        std::string text(length, '\0');
        if (length != 0 && ::recv(client, text.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) {
            return nullptr;
        }
        return json::parse(text);
    }

    json request(const json& message)
    {
        send_text(message.dump());
        return receive();
    }

    nx::testing::Log_capture log;
    std::map<std::string, std::vector<std::uint8_t>> values;
    Scripted_database* database = nullptr;
    Kvs_backend_repository repository;
    Client_key key{"app", "port"};
    std::string db_path = ::testing::TempDir() + "parser_test_db";
    int client = -1;
};

const json ok = {{"Response", "Ok"}};
const json nok = {{"Response", "Nok"}};

TEST_F(Parser_test, AnswersEachCommand)
{
    start();
    EXPECT_EQ(request({{"Command", "IsReadOnly"}}), (json{{"Response", "Ok"}, {"Data", "false"}}));
    EXPECT_EQ(request({{"Command", "SetValue"}, {"Key", hex("a")}, {"Data", "0102"}}), ok);
    EXPECT_EQ(request({{"Command", "SetValue"}, {"Key", hex("b")}, {"Data", ""}}), ok);
    EXPECT_EQ(request({{"Command", "GetValue"}, {"Key", hex("a")}}), (json{{"Response", "Ok"}, {"Data", "0102"}}));
    EXPECT_EQ(request({{"Command", "GetValue"}, {"Key", hex("zz")}}), nok);
    EXPECT_EQ(request({{"Command", "HasKey"}, {"Key", hex("a")}}), (json{{"Response", "Ok"}, {"Data", "Has"}}));
    EXPECT_EQ(request({{"Command", "HasKey"}, {"Key", hex("c")}}), (json{{"Response", "Ok"}, {"Data", "Not has"}}));
    EXPECT_EQ(request({{"Command", "GetAllKeys"}}), (json{{"Response", "Ok"}, {"Data", "a\nb\n"}}));
    EXPECT_EQ(request({{"Command", "RemoveKey"}, {"Key", hex("b")}}), ok);
    EXPECT_EQ(request({{"Command", "GetInitialDataHash"}}), nok);
    EXPECT_EQ(request({{"Command", "SetInitialDataHash"}, {"InitialDataHash", "abc"}}), ok);
    EXPECT_EQ(request({{"Command", "GetInitialDataHash"}}), (json{{"Response", "Ok"}, {"InitialDataHash", "abc"}}));
    EXPECT_EQ(request({{"Command", "SetInitialDataHash"}, {"InitialDataHash", ""}}), nok);
    EXPECT_EQ(request({{"Command", "SyncToLocalStorage"}}), ok);
    EXPECT_EQ(request({{"Command", "RemoveAllKeys"}}), ok);
    EXPECT_EQ(request({{"Command", "GetAllKeys"}}), (json{{"Response", "Ok"}, {"Data", ""}}));
}

TEST_F(Parser_test, InitialValues)
{
    start();
    values["k"] = {1};
    const auto initial = [&](const std::string& method, const std::string& data) {
        return request({{"Command", "SetInitialValue"}, {"Key", hex("k")}, {"Data", data}, {"UpdateMethod", method}});
    };
    EXPECT_EQ(initial("KeepExisting", "02"), ok);
    EXPECT_EQ(values["k"], std::vector<std::uint8_t>{1});
    EXPECT_EQ(initial("Overwrite", "03"), ok);
    EXPECT_EQ(values["k"], std::vector<std::uint8_t>{3});
    EXPECT_EQ(initial("Delete", ""), ok);
    EXPECT_EQ(values.count("k"), 0U);
    EXPECT_EQ(initial("KeepExisting", "04"), ok);
    EXPECT_EQ(values["k"], std::vector<std::uint8_t>{4});
    EXPECT_EQ(initial("", "04"), nok);
    // A key holding a line feed would read back from GetAllKeys as two keys.
    for (const std::string command : {"SetValue", "SetInitialValue"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(request({{"Command", command}, {"Key", hex("x\ny")}, {"Data", "05"}, {"UpdateMethod", "Overwrite"}}),
                  nok);
        EXPECT_TRUE(log.contains_text("Refused to store a key: the key holds a line feed"));
    }
    EXPECT_EQ(request({{"Command", "GetAllKeys"}}), (json{{"Response", "Ok"}, {"Data", "k\n"}}));
    // An unknown method ends the connection without a reply.
    EXPECT_TRUE(initial("Replace", "05").is_null());
}

TEST_F(Parser_test, BadRequestsGetAReplyAndKeepTheConnection)
{
    start();
    send_text("");
    EXPECT_EQ(receive(), nok);
    send_text("{broken");
    EXPECT_EQ(receive(), nok);
    EXPECT_EQ(request({{"Command", "Fly"}}), nok);
    EXPECT_TRUE(log.contains_text("command used in Kvs_protocol_parser::process_message is not supported: 39"));
    EXPECT_EQ(request({{"Command", "HasKey"}, {"Key", "zz"}}), nok);
    EXPECT_TRUE(log.contains_text("Invalid key field:"));
    EXPECT_TRUE(eventually_logged(log, "\"HasKey\" failed"));
    EXPECT_EQ(request({{"Command", "SetValue"}, {"Data", "00"}}), nok);
    EXPECT_EQ(request({{"Command", "IsReadOnly"}}), (json{{"Response", "Ok"}, {"Data", "false"}}));
}

TEST_F(Parser_test, StorageOutcomesBecomeTheirReplies)
{
    start();
    database->set_result = Kvs_database::status::WriteLimitExceeded;
    EXPECT_EQ(request({{"Command", "SetValue"}, {"Key", hex("a")}, {"Data", "01"}}),
              (json{{"Response", "Nok"}, {"Data", "WriteLimitExceeded"}}));
    EXPECT_TRUE(eventually_logged(log, "\"SetValue\" failed"));
    // A general failure is not a write limit.
    database->set_result = Kvs_database::status::GeneralError;
    EXPECT_EQ(request({{"Command", "SetValue"}, {"Key", hex("a")}, {"Data", "01"}}),
              (json{{"Response", "Nok"}, {"Data", "PhysicalStorageError"}}));
    database->refuse_removal = true;
    values["a"] = {1};
    EXPECT_EQ(request({{"Command", "RemoveKey"}, {"Key", hex("a")}}),
              (json{{"Response", "Nok"}, {"Data", "PhysicalStorageError"}}));
    EXPECT_EQ(values.count("a"), 1U);
    database->refuse_sync = true;
    EXPECT_EQ(request({{"Command", "SyncToLocalStorage"}}), (json{{"Response", "Nok"}, {"Data", "FileDoesNotExist"}}));
    // A failed write-out on Disconnect is reported, and the pair is free again.
    EXPECT_EQ(request({{"Command", "Disconnect"}}), nok);
    EXPECT_FALSE(repository.is_active_client(key));
}

TEST_F(Parser_test, ReadOnlyDatabaseRefusesChanges)
{
    start(true);
    EXPECT_EQ(request({{"Command", "IsReadOnly"}}), (json{{"Response", "Ok"}, {"Data", "true"}}));
    EXPECT_EQ(request({{"Command", "SetValue"}, {"Key", hex("a")}, {"Data", "01"}}),
              (json{{"Response", "Nok"}, {"Data", "PhysicalStorageError"}}));
    EXPECT_TRUE(log.contains_text("denying modifying action: database is read only"));
    EXPECT_EQ(request({{"Command", "GetValue"}, {"Key", hex("a")}}), nok);
}

// A lease whose connection's thread, once it has answered a request,
// waits at the test's gate before it goes on.
class Held_after_answer : public Client_lease {
public:
    explicit Held_after_answer(nx::testing::Gate& gate_) : gate(gate_) {}
    bool first_failure(Client_failure) noexcept override { return true; }
    bool serving(bool busy) noexcept override
    {
        if (!busy) {
            gate.pass();
        }
        return true;
    }

private:
    nx::testing::Gate& gate;
};

TEST_F(Parser_test, CorruptFileIsDeletedAndTheConnectionEnds)
{
    {
        std::ofstream(db_path) << "x";
    }
    // Opened when it goes, before the repository is cleared.
    nx::testing::Gate gate;
    const auto lease = std::make_shared<Held_after_answer>(gate);
    repository.start_entry(key, std::make_unique<No_accounting>(), server_on(connect_pair(), false, lease), lease);
    ASSERT_EQ(receive(), ok);
    database->before_operation = [] { throw sqlite_wrapper::ExceptionDatabaseInvalid("11"); };
    const json reply = request({{"Command", "GetValue"}, {"Key", hex("a")}});
    EXPECT_EQ(reply["Response"], "FatalStorageError");
    EXPECT_EQ(reply["Data"], "FatalStorageError");
    const std::string cause = reply["Cause"];
    EXPECT_EQ(cause.substr(cause.size() - std::string("SQLite error code: 11").size()), "SQLite error code: 11");
    EXPECT_FALSE(std::filesystem::exists(db_path));
    // The pair is free once the client is told, also while the connection's
    // thread has not ended yet: the client's next connection, made at once,
    // opens a fresh file.
    ASSERT_TRUE(gate.wait_held());
    EXPECT_FALSE(repository.is_active_client(key));
    gate.open();
    // Nothing more is acknowledged into the deleted file: the daemon ends the
    // connection, so the client reconnects to a fresh database.
    char byte = 0;
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
    EXPECT_TRUE(nx::testing::eventually([&] { return !repository.has_clients_left(); }));
}

// Holds the request servers that pass it inside their database until the
// test opens it.
class Gate {
public:
    void pass()
    {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait_for(lock, nx::testing::default_timeout, [this] { return open; });
    }
    bool wait_inside(int count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, nx::testing::default_timeout, [&] { return inside >= count; });
    }
    void release()
    {
        {
            const std::lock_guard guard(mutex);
            open = true;
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool open = false;
};

// The end of the daemon (clear) or the client's hang-up comes while the
// request server carries a request out in its database: the request is
// carried out once, answered at most once, and the end waits for it; then
// nothing of the connection is left.
TEST_F(Parser_test, AStopOrAHangUpMeetsARequestInFlight)
{
    struct Row {
        const char* name;
        json request;
        bool clear; // else the client hangs up
    };
    const std::vector<Row> rows{
        {"clear meets a SetValue", {{"Command", "SetValue"}, {"Key", hex("a")}, {"Data", "01"}}, true},
        {"clear meets a Disconnect", {{"Command", "Disconnect"}}, true},
        {"the client hangs up during a SetValue", {{"Command", "SetValue"}, {"Key", hex("a")}, {"Data", "01"}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        values.clear();
        start();
        Gate gate;
        // Whatever fails, the request server is let go.
        struct Open {
            Gate& gate;
            ~Open() { gate.release(); }
        } open{gate};
        database->before_operation = [&gate] { gate.pass(); };
        send_text(row.request.dump());
        ASSERT_TRUE(gate.wait_inside(1));
        std::future<void> cleared;
        if (row.clear) {
            cleared = std::async(std::launch::async, [this] { repository.clear(); });
            // The connection was shut down: clear now waits for its end.
            EXPECT_TRUE(nx::testing::eventually([&] {
                char byte = 0;
                return ::recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
            }));
            EXPECT_EQ(cleared.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        } else {
            ::shutdown(client, SHUT_RDWR);
        }
        gate.release();
        if (row.clear) {
            ASSERT_EQ(cleared.wait_for(nx::testing::default_timeout), std::future_status::ready);
        }
        EXPECT_TRUE(nx::testing::eventually([&] { return !repository.has_clients_left(); }));
        if (row.request["Command"] == "SetValue") {
            EXPECT_EQ(values.count("a"), 1U);
        }
        // Answered at most once, and nothing after.
        std::string rest(64, '\0');
        const auto count = ::recv(client, rest.data(), rest.size(), MSG_DONTWAIT);
        EXPECT_LE(count, static_cast<ssize_t>(4 + ok.dump().size()));
        ::close(client);
        client = -1;
    }
}

// Requests of different connections are carried out at the same time, each
// in its own database.
TEST_F(Parser_test, TwoConnectionsAreServedAtOnce)
{
    Gate gate;
    struct Open {
        Gate& gate;
        ~Open() { gate.release(); }
    } open{gate};
    std::map<std::string, std::vector<std::uint8_t>> first_values;
    std::map<std::string, std::vector<std::uint8_t>> second_values;
    std::vector<int> clients;
    for (auto* stored : {&first_values, &second_values}) {
        const int daemon_end = connect_pair();
        clients.push_back(client);
        auto owned = std::make_unique<Scripted_database>(*stored);
        owned->before_operation = [&gate] { gate.pass(); };
        std::string path = db_path;
        const Client_key pair{"app", "port" + std::to_string(clients.size())};
        repository.start_entry(pair, std::make_unique<No_accounting>(),
                               std::make_unique<Kvs_protocol_parser>(
                                   std::make_unique<configuration_helper::JsonSocket>(
                                       std::make_unique<configuration_helper::Socket>(daemon_end)),
                                   std::move(owned), false, pair, repository, path));
        EXPECT_EQ(receive(), ok);
        send_text(json{{"Command", "SetValue"}, {"Key", hex("k")}, {"Data", "02"}}.dump());
    }
    EXPECT_TRUE(gate.wait_inside(2));
    gate.release();
    for (const int each : clients) {
        client = each;
        EXPECT_EQ(receive(), ok);
    }
    EXPECT_EQ(first_values.count("k"), 1U);
    EXPECT_EQ(second_values.count("k"), 1U);
    client = clients.front();
    ::close(clients.back());
}

// A lease that records what its connection tells it and keeps the closer.
class Watching_lease : public Client_lease {
public:
    bool first_failure(Client_failure) noexcept override { return true; }
    bool serving(bool busy) noexcept override
    {
        const std::lock_guard guard(mutex);
        told.push_back(busy);
        return !handed_over;
    }
    // The connection was given to another client.
    std::atomic<bool> handed_over{false};
    // Replies that waited for the client to take them.
    std::atomic<int> replies_waited{0};
    void reply_waits() noexcept override { ++replies_waited; }
    void on_close(std::function<void()> close) override
    {
        const std::lock_guard guard(mutex);
        closer = std::move(close);
    }
    std::vector<bool> serving_told()
    {
        const std::lock_guard guard(mutex);
        return told;
    }
    std::function<void()> closer_given()
    {
        const std::lock_guard guard(mutex);
        return closer;
    }

private:
    std::mutex mutex;
    std::vector<bool> told;
    std::function<void()> closer;
};

// A request is in use from its arrival until its answer; the lease's closer
// ends the connection as a hang-up would, and is harmless once it went.
TEST_F(Parser_test, TheLeaseKnowsARequestInUseAndCanEndTheConnection)
{
    auto lease = std::make_shared<Watching_lease>();
    auto socket = std::make_unique<configuration_helper::JsonSocket>(
        std::make_unique<configuration_helper::Socket>(connect_pair()));
    auto owned = std::make_unique<Scripted_database>(values);
    database = owned.get();
    std::string path = db_path;
    repository.start_entry(key, std::make_unique<No_accounting>(),
                           std::make_unique<Kvs_protocol_parser>(std::move(socket), std::move(owned), false, key,
                                                                 repository, path, lease),
                           lease);
    ASSERT_EQ(receive(), ok);
    const auto closer = lease->closer_given();
    ASSERT_TRUE(closer);
    EXPECT_TRUE(lease->serving_told().empty());

    // Opened when it goes, also when an assertion ends the test early.
    nx::testing::Gate gate;
    database->before_operation = [&gate] { gate.pass(); };
    send_text(json{{"Command", "SetValue"}, {"Key", hex("a")}, {"Data", "01"}}.dump());
    ASSERT_TRUE(gate.wait_held(1));
    EXPECT_EQ(lease->serving_told(), std::vector<bool>{true});
    gate.open();
    EXPECT_EQ(receive(), ok);
    EXPECT_TRUE(nx::testing::eventually([&] { return lease->serving_told() == std::vector<bool>({true, false}); }));

    closer();
    char byte = 0;
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
    EXPECT_TRUE(nx::testing::eventually([&] { return !repository.has_clients_left(); }));
    EXPECT_EQ(values.count("a"), 1U);
    closer();
}

// A request that comes just as its connection is given to another client
// is not carried out: the client sees the connection end, not a change it
// was never told of.
TEST_F(Parser_test, ARequestOfAConnectionHandedOverIsNotCarriedOut)
{
    auto lease = std::make_shared<Watching_lease>();
    auto socket = std::make_unique<configuration_helper::JsonSocket>(
        std::make_unique<configuration_helper::Socket>(connect_pair()));
    std::string path = db_path;
    repository.start_entry(key, std::make_unique<No_accounting>(),
                           std::make_unique<Kvs_protocol_parser>(std::move(socket),
                                                                 std::make_unique<Scripted_database>(values), false,
                                                                 key, repository, path, lease),
                           lease);
    ASSERT_EQ(receive(), ok);
    lease->handed_over = true;
    send_text(json{{"Command", "SetValue"}, {"Key", hex("a")}, {"Data", "01"}}.dump());
    EXPECT_TRUE(receive().is_null());
    EXPECT_TRUE(nx::testing::eventually([&] { return !repository.has_clients_left(); }));
    EXPECT_EQ(values.count("a"), 0U);
}

// A client that leaves its replies unread: the lease is told as soon as a
// reply waits on the client alone (the connection may then be given to
// another client, as between requests); once the reply is past its
// deadline, the connection ends, and that is told in the log. Replies the
// client takes at once are not told.
TEST_F(Parser_test, AClientThatLeavesItsRepliesUnreadLosesTheConnectionAtTheReplysDeadline)
{
    // A reply far larger than the connection holds unread.
    values["big"] = std::vector<std::uint8_t>(1024 * 1024, 0x61);
    values["small"] = {0x62};
    auto socket = std::make_unique<configuration_helper::JsonSocket>(
        std::make_unique<configuration_helper::Socket>(connect_pair()));
    socket->set_send_deadline(std::chrono::milliseconds(20));
    auto owned = std::make_unique<Scripted_database>(values);
    std::string path = db_path;
    auto lease = std::make_shared<Watching_lease>();
    repository.start_entry(
        key, std::make_unique<No_accounting>(),
        std::make_unique<Kvs_protocol_parser>(std::move(socket), std::move(owned), false, key, repository, path, lease),
        lease);
    ASSERT_EQ(receive(), ok);
    EXPECT_EQ(request({{"Command", "GetValue"}, {"Key", hex("small")}}), (json{{"Response", "Ok"}, {"Data", "62"}}));
    EXPECT_EQ(lease->replies_waited, 0);
    send_text(json{{"Command", "GetValue"}, {"Key", hex("big")}}.dump());
    EXPECT_TRUE(nx::testing::eventually([&] { return !repository.has_clients_left(); }));
    EXPECT_EQ(lease->replies_waited, 1);
    EXPECT_TRUE(log.contains_text("the message was not taken in time"));
}

TEST_F(Parser_test, DisconnectFreesThePairAtOnce)
{
    start();
    EXPECT_EQ(request({{"Command", "Disconnect"}}), ok);
    EXPECT_FALSE(repository.is_active_client(key));
    char byte = 0;
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
}

TEST_F(Parser_test, ClearShutsActiveConnectionsDown)
{
    start();
    repository.clear();
    EXPECT_FALSE(repository.has_clients_left());
    EXPECT_TRUE(eventually_logged(log, "Connection closed. Application: "));
}

// Run by the test below in a process of its own (a fork of this threaded
// program may not start threads under ThreadSanitizer). It ends with _exit:
// with no thread allowed, the sanitizers' exit work could not run.
TEST_F(Parser_test, DISABLED_child_whose_serving_thread_cannot_start)
{
    const int daemon_end = connect_pair();
    // No user but root may start a thread past its process limit, so the
    // child gives up root first and then allows itself no more.
    const rlimit none{0, 0};
    if (::geteuid() == 0) {
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
    repository.start_entry(key, std::make_unique<No_accounting>(), server_on(daemon_end, false));
    EXPECT_FALSE(repository.is_active_client(key));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "Cannot create a new thread exception: "));
    const json reply = receive();
    EXPECT_TRUE(reply.is_object()) << reply;
    if (reply.is_object()) {
        EXPECT_EQ(reply["Response"], "Nok");
        EXPECT_EQ(reply["Data"], "CannotCreateNewThread");
        EXPECT_TRUE(reply.contains("Cause") && reply["Cause"].is_string() && !reply["Cause"].get<std::string>().empty())
            << reply;
    }
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
}

// A connection whose serving thread cannot be started is refused with the
// reason, and its pair is free again at once for the client's next try.
TEST_F(Parser_test, AThreadThatCannotStartRefusesTheConnection)
{
    const auto child = nx::testing::start_test_case("Parser_test.DISABLED_child_whose_serving_thread_cannot_start");
    ASSERT_TRUE(child->wait_for_exit());
    EXPECT_TRUE(child->exited_with(0)) << child->output() << child->errors();
}

} // namespace
} // namespace kvs_backend

namespace kvs_backend {
namespace {

class Unlimited_accounting : public No_accounting {
public:
    std::uint64_t bytes_left() override { return std::numeric_limits<std::uint64_t>::max(); }
};

// Connections admitted through create_entry onto real database files.
class Repository_files : public Parser_test {
protected:
    void SetUp() override
    {
        auto& configuration = configuration_helper::ServerConfigurationManager::get_instance();
        configuration.read_only_state = false;
        configuration.secondary_db_read_only = false;
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        Parser_test::TearDown();
        for (const int fd : earlier) {
            ::close(fd);
        }
        std::filesystem::remove_all(folder);
    }

    // A new connection of ("app", port); the test's end becomes `client`.
    json admit(const std::string& port, std::unique_ptr<Accounting> accounting = std::make_unique<Unlimited_accounting>(),
               Connection_lease lease = {})
    {
        if (client >= 0) {
            earlier.push_back(client);
        }
        auto socket = std::make_unique<configuration_helper::JsonSocket>(
            std::make_unique<configuration_helper::Socket>(connect_pair()));
        const json opening = {{"type", "kvs"}, {"app_id", "app"}, {"port_name", port}, {"cache_enabled", false}};
        repository.create_entry(std::move(socket), std::move(accounting), folder,
                                configuration_helper::JsonParser(opening.dump()), json::array(), true, false, false,
                                std::move(lease));
        return receive();
    }

    bool all_ended()
    {
        return nx::testing::eventually([&] { return !repository.has_clients_left(); });
    }

    std::string file_of(const std::string& port) const { return folder + "/app_" + port; }

    std::string folder = ::testing::TempDir() + "repository_files_" + std::to_string(::getpid());
    std::vector<int> earlier;
};

TEST_F(Repository_files, AFileNoConnectionWasAskedToWriteGoesWithItsLastConnection)
{
    struct Case {
        const char* port;
        std::vector<json> requests;
        bool kept;
    };
    const std::vector<Case> cases{
        {"nothing", {}, false},
        {"reads", {{{"Command", "GetAllKeys"}}, {{"Command", "HasKey"}, {"Key", hex("a")}},
                   {{"Command", "RemoveKey"}, {"Key", hex("a")}}, {{"Command", "SyncToLocalStorage"}}}, false},
        {"value", {{{"Command", "SetValue"}, {"Key", hex("a")}, {"Data", "01"}}}, true},
        {"initial", {{{"Command", "SetInitialValue"}, {"Key", hex("a")}, {"Data", "01"}, {"UpdateMethod", "Overwrite"}}},
         true},
        {"digest", {{{"Command", "SetInitialDataHash"}, {"InitialDataHash", "abc"}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        ASSERT_EQ(admit(c.port), ok);
        EXPECT_TRUE(std::filesystem::exists(file_of(c.port)));
        for (const auto& r : c.requests) {
            EXPECT_TRUE(request(r).is_object()) << r;
        }
        // The peer goes without a word: told at debug level only, so that
        // a process whose connections end one after another does not fill
        // the log.
        ::shutdown(client, SHUT_RDWR);
        ASSERT_TRUE(all_ended());
        EXPECT_EQ(std::filesystem::exists(file_of(c.port)), c.kept);
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "Unexpected connection end. Application:app"));
        EXPECT_FALSE(log.contains(ara::log::LogLevel::kError, "Unexpected connection end"));
    }
    // A file that was there before the connection stays, written or not.
    ASSERT_EQ(admit("value"), ok);
    EXPECT_EQ(request({{"Command", "Disconnect"}}), ok);
    ASSERT_TRUE(all_ended());
    EXPECT_TRUE(std::filesystem::exists(file_of("value")));
}

// A lease that tells when it goes.
class Told_lease : public Client_lease {
public:
    explicit Told_lease(std::atomic<bool>& gone_) : gone(gone_) {}
    ~Told_lease() override { gone = true; }
    bool first_failure(Client_failure) noexcept override { return true; }

private:
    std::atomic<bool>& gone;
};

// An accounting object whose destruction, the last step of its
// connection's end but the pair's, waits until the test lets it go.
class Held_accounting : public Unlimited_accounting {
public:
    explicit Held_accounting(std::shared_future<void> go) : go(std::move(go)) {}
    ~Held_accounting() override { go.wait_for(nx::testing::default_timeout); }

private:
    std::shared_future<void> go;
};

// The connection that made a file is still ending while the next one of its
// pair, admitted after its Disconnect, writes into it: whichever of the two
// ends last, the value stays.
TEST_F(Repository_files, TheNextConnectionOfAPairKeepsTheFileItWritesWhileTheFirstEnds)
{
    for (const bool first_ends_first : {true, false}) {
        SCOPED_TRACE(first_ends_first ? "the first ends first" : "the first ends last");
        const std::string port = first_ends_first ? "first" : "last";
        std::promise<void> go;
        // The lease goes last of all that the connection held.
        std::atomic<bool> first_gone{false};
        Connection_lease lease = std::make_shared<Told_lease>(first_gone);
        ASSERT_EQ(admit(port, std::make_unique<Held_accounting>(go.get_future().share()), std::move(lease)), ok);
        EXPECT_EQ(request({{"Command", "Disconnect"}}), ok);
        ASSERT_EQ(admit(port), ok);
        EXPECT_EQ(request({{"Command", "SetValue"}, {"Key", hex("k")}, {"Data", "02"}}), ok);
        if (first_ends_first) {
            go.set_value();
            EXPECT_TRUE(nx::testing::eventually([&] { return first_gone.load(); }));
        }
        EXPECT_EQ(request({{"Command", "Disconnect"}}), ok);
        if (!first_ends_first) {
            go.set_value();
        }
        ASSERT_TRUE(all_ended());
        ASSERT_TRUE(std::filesystem::exists(file_of(port)));
        ASSERT_EQ(admit(port), ok);
        EXPECT_EQ(request({{"Command", "GetValue"}, {"Key", hex("k")}}), (json{{"Response", "Ok"}, {"Data", "02"}}));
        EXPECT_EQ(request({{"Command", "Disconnect"}}), ok);
        ASSERT_TRUE(all_ended());
    }
}

// An accounting object whose first question, asked as its database is
// opened (after the check that the pair is free, before the connection is
// registered), waits at the test's gate.
class Gated_accounting : public Unlimited_accounting {
public:
    explicit Gated_accounting(nx::testing::Gate& gate_) : gate(gate_) {}
    bool is_read_only() override
    {
        if (!asked.exchange(true)) {
            gate.pass();
        }
        return false;
    }

private:
    nx::testing::Gate& gate;
    std::atomic<bool> asked{false};
};

// Two openings of one pair at once: while the first is between its check
// and its registration, the second is refused as in use, as it is once the
// first is registered; the first is admitted.
TEST_F(Repository_files, AnOpeningOfAPairWhileAnotherOneOpensItIsRefusedAsInUse)
{
    const int first_end = connect_pair();
    std::future<void> first;
    nx::testing::Gate gate;
    first = std::async(std::launch::async, [&] {
        const json opening = {{"type", "kvs"}, {"app_id", "app"}, {"port_name", "both"}, {"cache_enabled", false}};
        repository.create_entry(std::make_unique<configuration_helper::JsonSocket>(
                                    std::make_unique<configuration_helper::Socket>(first_end)),
                                std::make_unique<Gated_accounting>(gate), folder,
                                configuration_helper::JsonParser(opening.dump()), json::array(), true, false, false);
    });
    ASSERT_TRUE(gate.wait_held());
    EXPECT_THROW(admit("both"), ExceptionDatabaseAlreadyInUse);
    EXPECT_EQ(receive(), (json{{"Response", "Nok"}, {"Data", "DatabaseAlreadyInUse"}}));
    gate.open();
    EXPECT_NO_THROW(first.get());
    // The first one's client end, kept by `admit` among the earlier ones.
    std::swap(client, earlier.back());
    EXPECT_EQ(receive(), ok);
    EXPECT_EQ(request({{"Command", "Disconnect"}}), ok);
    EXPECT_TRUE(all_ended());
}

// A connection holds the pair while its thread is held inside a request;
// the next opening of the pair comes meanwhile. Once the holder's client
// has hung up, the opening waits for the holder's end and is admitted when
// it comes (the client had been refused for a holder that was gone), at
// most the repository's wait, and no longer once the daemon stops; a
// holder whose client is still there is refused as in use at once.
TEST_F(Repository_files, AnOpeningOfAPairWhoseHolderHungUpWaitsForItsEnd)
{
    struct Row {
        const char* name;
        bool holder_hangs_up;
        // The holder is let go while the opening waits; else it stays held
        // past the wait.
        bool holder_ends;
        bool admitted;
        // The daemon stops while the opening waits (last: for good).
        bool stops = false;
    };
    const std::vector<Row> rows{
        {"the holder hung up and ends", true, true, true},
        {"the holder's client is still there", false, true, false},
        {"the holder hung up but does not end in time", true, false, false},
        {"the daemon stops while it waits", true, false, false, true},
    };
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string port = "held" + std::to_string(round++);
        const Client_key pair{"app", port};
        std::future<json> newcomer;
        // Lets the holder go when it goes, also on a failed assertion.
        nx::testing::Gate gate;
        auto held_database = std::make_unique<Scripted_database>(values);
        held_database->before_operation = [&gate] { gate.pass(); };
        std::string path = file_of(port);
        repository.start_entry(pair, std::make_unique<No_accounting>(),
                               std::make_unique<Kvs_protocol_parser>(
                                   std::make_unique<configuration_helper::JsonSocket>(
                                       std::make_unique<configuration_helper::Socket>(connect_pair())),
                                   std::move(held_database), false, pair, repository, path));
        ASSERT_EQ(receive(), ok);
        const int holder_client = client;
        send_text(json{{"Command", "GetValue"}, {"Key", hex("k")}}.dump());
        ASSERT_TRUE(gate.wait_held());
        if (row.holder_hangs_up) {
            ::close(client);
            client = -1;
        }
        const auto asked = std::chrono::steady_clock::now();
        newcomer = std::async(std::launch::async, [&] { return admit(port); });
        if ((row.holder_ends || row.stops) && row.holder_hangs_up) {
            ASSERT_TRUE(nx::testing::eventually([&] { return repository.openings_awaiting_holders() == 1; }));
            if (row.stops) {
                repository.end_waits();
            } else {
                gate.open();
            }
        }
        if (row.admitted) {
            EXPECT_EQ(newcomer.get(), ok);
        } else {
            EXPECT_THROW(newcomer.get(), ExceptionDatabaseAlreadyInUse);
            EXPECT_EQ(receive(), (json{{"Response", "Nok"}, {"Data", "DatabaseAlreadyInUse"}}));
            // Refused at once, or once the wait is over.
            const auto took = std::chrono::steady_clock::now() - asked;
            if (row.holder_hangs_up && !row.stops) {
                EXPECT_GE(took, Kvs_backend_repository::default_holder_end_wait);
            } else {
                EXPECT_LT(took, Kvs_backend_repository::default_holder_end_wait);
            }
            gate.open();
        }
        EXPECT_EQ(repository.openings_awaiting_holders(), 0U);
        if (!row.holder_hangs_up) {
            ::shutdown(holder_client, SHUT_RDWR);
        }
        ::shutdown(client, SHUT_RDWR);
        ASSERT_TRUE(all_ended());
    }
}

// A refused opening's reply is sent once the attempt holds nothing of the
// pair any more: its client's next opening, made as soon as it reads the
// reply, is admitted. Here the reply waits in the send (the client's queue
// is full) while the next opening comes.
TEST_F(Repository_files, TheNextOpeningAfterARefusalsReplyFindsThePairFree)
{
    const std::string port = "corrupt";
    // SQLite finds no database in it: the opening is refused as a fatal
    // storage error and the file is reset.
    {
        std::ofstream(file_of(port)) << std::string(4096, 'x');
    }
    const int first_end = connect_pair();
    // Closed at the end with the others (`admit` keeps it).
    int first_client = client;
    // The daemon's end fills the client's queue, so that the reply waits.
    ASSERT_EQ(::fcntl(first_end, F_SETFL, ::fcntl(first_end, F_GETFL) | O_NONBLOCK), 0);
    const std::string filler(4096, '\0');
    std::size_t filled = 0;
    while (true) {
        const ssize_t sent = ::send(first_end, filler.data(), filler.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        filled += static_cast<std::size_t>(sent);
    }
    ASSERT_EQ(::fcntl(first_end, F_SETFL, ::fcntl(first_end, F_GETFL) & ~O_NONBLOCK), 0);

    std::atomic<pid_t> first_thread{0};
    std::future<void> first = std::async(std::launch::async, [&] {
        first_thread = static_cast<pid_t>(::gettid());
        const json opening = {{"type", "kvs"}, {"app_id", "app"}, {"port_name", port}, {"cache_enabled", false}};
        repository.create_entry(std::make_unique<configuration_helper::JsonSocket>(
                                    std::make_unique<configuration_helper::Socket>(first_end)),
                                std::make_unique<Unlimited_accounting>(), folder,
                                configuration_helper::JsonParser(opening.dump()), json::array(), true, false, false);
    });
    // Whatever fails, the reply is taken and the first attempt ends.
    struct Drain {
        int client;
        std::size_t bytes;
        std::future<void>& attempt;
        ~Drain()
        {
            std::string rest(bytes + 4096, '\0');
            while (attempt.valid() && attempt.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
                   ::recv(client, rest.data(), rest.size(), MSG_DONTWAIT) != 0) {
                std::this_thread::yield();
            }
        }
    } drain{first_client, filled, first};
    // The file is reset before the reply, which then waits in the send.
    ASSERT_TRUE(nx::testing::eventually([&] {
        return !std::filesystem::exists(file_of(port)) && first_thread != 0 && nx::testing::thread_sleeps(first_thread);
    }));
    EXPECT_EQ(admit(port), ok);

    // The first client reads what came before and then its reply.
    std::string before(filled, '\0');
    ASSERT_EQ(::recv(first_client, before.data(), before.size(), MSG_WAITALL), static_cast<ssize_t>(filled));
    std::swap(client, first_client);
    EXPECT_EQ(receive().value("Data", ""), "FatalStorageError");
    std::swap(client, first_client);
    EXPECT_THROW(first.get(), ExceptionDatabaseInvalid);
    EXPECT_EQ(request({{"Command", "Disconnect"}}), ok);
    EXPECT_TRUE(all_ended());
}

} // namespace
} // namespace kvs_backend
