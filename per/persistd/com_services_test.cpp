// persistd's reporting and statistics services through a running svcbrokerd:
// both daemons are real child processes with their sockets in a temp folder,
// and this process is the consumer.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "com_services.h"
#include "daemon_process.h"
#include "nx/testing/child_process.h"
#include "nx/testing/wait.h"
#include "oz/com/cpp_binding/shared_payload.h"
#include "oz/com/runtime/component_singleton.h"
#include "services.h"
#include "test_support.h"

namespace persistd_test {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Reporting_proxy = nx::persistency::proxy::reportingProxy;
using Statistics_proxy = nx::persistency::proxy::statisticsProxy;

// Only a broken daemon makes a test wait this long.
constexpr auto long_wait = std::chrono::seconds(60);

// svcbrokerd in registry mode, output into a log file.
std::unique_ptr<nx::testing::Child_process> start_broker(const std::string& registry_socket,
                                                         const std::string& gateway_prefix, const std::string& log)
{
    nx::testing::Child_process::Options options;
    options.output_path = log;
    // sd_notify reads NOTIFY_SOCKET; without this the broker could report its state to a service
    // manager that supervises the test run.
    options.unset_environment = {"NOTIFY_SOCKET"};
    return std::make_unique<nx::testing::Child_process>(std::vector<std::string>{SVCBROKERD_PATH, "-d", "-e",
                                                                                 registry_socket, "-g", gateway_prefix,
                                                                                 "--log_mode", "console"},
                                                        std::move(options));
}

// Polls the registry until the instance appears, as an offer may come some time after persistd
// accepts its socket clients. Returns null after long_wait, so callers assert on the pointer
// before using it.
template <typename Proxy>
std::unique_ptr<Proxy> find_proxy(const std::string& instance)
{
    std::vector<typename Proxy::Handle_type> found;
    nx::testing::eventually(
        [&] {
            // Each poll overwrites the list, so after the wait it holds the handles of the last
            // search, and the first of them is used.
            found = Proxy::find_service(instance);
            return !found.empty();
        },
        long_wait);
    return found.empty() ? nullptr : std::make_unique<Proxy>(found.front());
}

// Bounds the wait, so a daemon that never answers fails the test with an exception instead of
// hanging it. The future is used up by get and can be passed in only once.
template <typename T>
T wait_and_get(nx::com::Future<T>& future)
{
    if (future.wait_for(long_wait) != std::future_status::ready) {
        throw std::runtime_error("no answer from persistd");
    }
    return future.get();
}

struct Raw_reply {
    // The default differs from the two codes the tests expect, 0 and 0x80, so a reply that was not
    // filled in matches neither.
    std::uint8_t code = 0xFF;
    Bytes payload;
};

// Method 0 of the service behind `port` with bytes no generated proxy would
// send.
Raw_reply call_raw(oz::com::cpp_binding::proxy::Rport& port, const Bytes& request)
{
    auto buffer = oz::com::cpp_binding::get_shared_payload(0);
    *buffer = request;
    // Shared between this function and the callback: if the wait below times out and throws, a
    // late answer still finds a living promise.
    auto answered = std::make_shared<std::promise<Raw_reply>>();
    auto reply = answered->get_future();
    auto call =
        port.call_method(0,
                         nx::com::runtime::Serialized_payload{nx::com::runtime::serialization_type_default,
                                                              nx::com::runtime::Payload_view(buffer)},
                         [answered](std::uint8_t code, nx::com::runtime::Serialized_payload payload) {
                             // The bytes are copied into a vector of their own, so the reply does
                             // not depend on the middleware's buffer once the callback returns.
                             answered->set_value(Raw_reply{code, Bytes(payload.payload.begin, payload.payload.end)});
                         });
    if (reply.wait_for(long_wait) != std::future_status::ready) {
        throw std::runtime_error("no raw answer from persistd");
    }
    return reply.get();
}

// Builds the request by hand: a four-byte length, the id, then an eight-byte count, both numbers
// with the highest byte first. For "raw" and 7 that is 0 0 0 3, 'r' 'a' 'w', then seven zero bytes
// and 7, 15 bytes in all.
Bytes report_request(const std::string& id, std::uint64_t bytes)
{
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // The cast keeps the low eight bits of the shifted value, so each round emits one byte.
        out.push_back(static_cast<std::uint8_t>(id.size() >> shift));
    }
    out.insert(out.end(), id.begin(), id.end());
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(bytes >> shift));
    }
    return out;
}

// Searches the statistics file for one pair and returns null when it is not listed. Indexing that
// null result gives null again, so a comparison with a number fails as an ordinary expectation.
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

// Keeps both daemons' files in one temp folder and runs the pieces in order. Tests that need the
// broker call start_all; the others start only persistd.
class Com_services_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Daemon_files has already written a configuration with an empty socket name, so the file
        // must be written again before the daemon starts.
        files.settings["com_socket_name"] = registry_socket;
        files.settings["com_socket_polling_timeout"] = 60;
        files.write_configuration();
    }

    void TearDown() override
    {
        // The daemon has to be gone before its log is read, or a late sanitizer report could be
        // missed. After a test that stopped it, this sends no signal.
        daemon.kill_now();
        const std::string log = read_file(files.log);
        EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
        EXPECT_EQ(log.find("ThreadSanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    }

    // svcbrokerd, then persistd, then this process joins the registry.
    void start_all()
    {
        // An ASSERT in here leaves only this function, so tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        broker = start_broker(registry_socket, dir.file("gw_"), dir.file("svcbrokerd.log"));
        ASSERT_TRUE(broker->started());
        // The socket file is there from its bind on; a client is taken once
        // the daemon listens, and a runtime whose connect is refused ends.
        ASSERT_TRUE(nx::testing::eventually(
            [&] {
                return read_file(dir.file("svcbrokerd.log")).find("daemon listening: success") != std::string::npos;
            },
            long_wait))
            << read_file(dir.file("svcbrokerd.log"));
        ASSERT_TRUE(daemon.start(PERSISTD_PATH, files)) << read_file(files.log);
        runtime = std::make_unique<oz::com::runtime::Component_singleton>(registry_socket, false);
    }

    // Members are destroyed in reverse order: the runtime leaves the registry while the broker
    // object still exists, and the folder goes last. The initialisers below use dir, so it must
    // stay first.
    Temp_dir dir;
    std::string registry_socket = dir.file("sm");
    Daemon_files files{dir};
    std::unique_ptr<nx::testing::Child_process> broker;
    Daemon_process daemon;
    std::unique_ptr<oz::com::runtime::Component_singleton> runtime;
};

// Two reports for one id add up, 100 + 50 = 150, while the report with an empty id is refused and
// must leave no entry.
TEST_F(Com_services_test, ReportedBytesAreBookedAndShowInStatistics)
{
    ASSERT_NO_FATAL_FAILURE(start_all());
    auto reporting = find_proxy<Reporting_proxy>("per_test");
    ASSERT_TRUE(reporting) << read_file(files.log);

    auto first = reporting->report_bytes_written("ucm", 100);
    EXPECT_TRUE(wait_and_get(first).result);
    auto second = reporting->report_bytes_written("ucm", 50);
    EXPECT_TRUE(wait_and_get(second).result);
    auto nameless = reporting->report_bytes_written("", 70);
    EXPECT_FALSE(wait_and_get(nameless).result);

    // A socket client of the same daemon shows up beside the reports.
    Client client;
    ASSERT_TRUE(client.connect(files.socket));
    ASSERT_EQ(client.open({{"type", "kvs"}, {"app_id", "app"}, {"port_name", "port"}})["Response"], "Ok");
    ASSERT_EQ(client.set_value("key", "value")["Response"], "Ok");
    ASSERT_EQ(client.sync()["Response"], "Ok");

    auto statistics = find_proxy<Statistics_proxy>("per_test");
    ASSERT_TRUE(statistics);
    auto answer = statistics->get_KVS_statistics();
    const auto map = wait_and_get(answer).kvs_statistics;
    ASSERT_EQ(map.count("ucm"), 1U);
    const auto& ucm = map.at("ucm");
    EXPECT_EQ(ucm.application_id, "ucm");
    EXPECT_EQ(ucm.written_bytes, 150U);
    EXPECT_EQ(ucm.total_written_bytes, 150U);
    EXPECT_EQ(ucm.read_bytes, 0U);
    EXPECT_EQ(ucm.set_value_count, 0U);
    // The refused 70 bytes must not show up under the empty id either.
    EXPECT_EQ(map.count(""), 0U);
    ASSERT_EQ(map.count("app"), 1U);
    EXPECT_EQ(map.at("app").set_value_count, 1U);

    // stop waits for the exit, so the statistics file read next is no longer being written.
    EXPECT_EQ(daemon.stop(SIGTERM), 0) << read_file(files.log);
    // In the file, reported bytes stand under the port name "WriteStats", with the reporter's id
    // as the application.
    EXPECT_EQ(statistics_of(files, "ucm", "WriteStats")["written_bytes"], 150) << read_file(files.stats);
    const std::string log = read_file(files.log);
    EXPECT_NE(log.find("ready to serve clients"), std::string::npos) << log;
}

TEST_F(Com_services_test, RawPayloadsFollowTheWireLayout)
{
    ASSERT_NO_FATAL_FAILURE(start_all());
    auto reporting = find_proxy<Reporting_proxy>("per_test");
    ASSERT_TRUE(reporting) << read_file(files.log);

    // A well-formed request by hand, answered with the single byte true.
    const Raw_reply booked = call_raw(reporting->port(), report_request("raw", 7));
    EXPECT_EQ(booked.code, 0);
    EXPECT_EQ(booked.payload, Bytes{1});

    // `what` is printed when a row fails, as the raw bytes alone would say little.
    struct Malformed {
        const char* what;
        Bytes request;
    };
    Bytes cut_count = report_request("raw", 7);
    // Leaves 14 of the 15 bytes: the id is complete, but the count has only seven of its eight
    // bytes.
    cut_count.pop_back();
    const std::vector<Malformed> malformed = {
        {"empty", {}},
        {"length field cut short", {0, 0, 0}},
        {"id longer than the payload", {0, 0, 0, 9, 'r', 'a', 'w'}},
        {"byte count cut short", cut_count},
    };
    for (const auto& c : malformed) {
        // All rows go through the same port, so each one also shows that the refusal before it
        // left the service answering.
        const Raw_reply refused = call_raw(reporting->port(), c.request);
        EXPECT_EQ(refused.code, 0x80) << c.what;
        EXPECT_TRUE(refused.payload.empty()) << c.what;
    }

    // The statistics reply is exactly the layout the daemon's own encoder
    // writes for the same map.
    auto statistics = find_proxy<Statistics_proxy>("per_test");
    ASSERT_TRUE(statistics);
    // The method takes no arguments, so an empty request is well formed here, unlike for the
    // reporting service.
    const Raw_reply raw = call_raw(statistics->port(), {});
    ASSERT_EQ(raw.code, 0);
    auto typed = statistics->get_KVS_statistics();
    const auto map = wait_and_get(typed).kvs_statistics;
    ASSERT_EQ(map.count("raw"), 1U);
    // Still 7 after the malformed requests: the one cut short carried the same id and count and
    // would have made it 14.
    EXPECT_EQ(map.at("raw").written_bytes, 7U);
    // The raw and the typed reply come from two separate calls. They can be compared because
    // nothing is reported or stored between them.
    EXPECT_EQ(raw.payload, persistency::encode_KVS_statistics(map));
}

// The middleware's socket is configured, but nothing listens there: clients
// are served all the same and the services are simply not offered.
TEST_F(Com_services_test, ServesSocketClientsWithoutTheCommunicationDaemon)
{
    // Replaces the 60 from SetUp, so that persistd gives up on the missing broker early in the
    // test.
    files.settings["com_socket_polling_timeout"] = 1;
    files.write_configuration();
    ASSERT_TRUE(daemon.start(PERSISTD_PATH, files)) << read_file(files.log);

    Client client;
    ASSERT_TRUE(client.connect(files.socket));
    ASSERT_EQ(client.open({{"type", "kvs"}, {"app_id", "app"}, {"port_name", "port"}})["Response"], "Ok");
    ASSERT_EQ(client.set_value("key", "value")["Response"], "Ok");
    // The client was served before this message; the read after it shows that giving up on the
    // middleware does not disturb an open connection.
    EXPECT_TRUE(nx::testing::eventually(
        [&] { return read_file(files.log).find("COM initialization failed: timeout reached") != std::string::npos; },
        long_wait))
        << read_file(files.log);
    ASSERT_EQ(client.get_value("key")["Response"], "Ok");

    EXPECT_EQ(daemon.stop(SIGTERM), 0) << read_file(files.log);
    const std::string log = read_file(files.log);
    EXPECT_EQ(log.find("ready to serve clients"), std::string::npos) << log;
    EXPECT_NE(log.find("normal termination"), std::string::npos) << log;
}

} // namespace
} // namespace persistd_test
