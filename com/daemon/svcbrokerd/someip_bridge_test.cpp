/*
 * Drives the SOME/IP bridge with manifests from files and strings and checks what reaches its
 * error and warning handlers, the access-control table and the log. One fixture creates the bridge
 * directly and collects the messages in vectors; the other goes through the daemon's creation
 * step, where a failure ends in a Terminated exception from the test logger. Both use the daemon's
 * real parts. Most tests that start a bridge run the event loop on their own thread until its stop
 * has completed, while one test uses the real worker thread.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "create_components.h"
#include <asio/io_context.hpp>
#include "oz/com/connector/component.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/net/socket_factory.h"
#include "nx/com/optional.h"
#include "someip_bridge.h"
#include "test_logger.h"
#include "worker.h"
#include "nx/testing/temp_dir.h"

namespace oz::com::svcbrokerd {
namespace {

using oz::com::bridge::someip::Component;
using testing::Terminated;
using testing::Test_logger;

const std::string testdata = SVCBROKERD_MANIFEST_TESTDATA;

// Returns the parsed document instead of its text, so that a test can change fields before it
// dumps the document for the bridge. A file that is missing or is not JSON throws from parse and
// fails the test.
nlohmann::json load(const std::string& name)
{
    std::ifstream file(testdata + "/" + name);
    return nlohmann::json::parse(file);
}

// The daemon's real parts, as its SOME/IP role creates them. Without a
// folder the registry it would use is not there, which starting and stopping
// the bridge on this thread never need; with one, the registry is made in it
// as in the combined role.
void create_parts(Component_repository& repository, const nx::testing::Temp_dir* registry_folder = nullptr)
{
    create_component_io_service(repository);
    create_component_chrono(repository);
    create_component_task_executor(repository);
    create_component_payload_buffer_manager(repository);
    create_component_net(repository);
    create_component_rpc(repository);
    // The registry daemon, when there is one, and the connector below must be given the same path,
    // or the connector would look for a registry nobody made.
    const std::string registry =
        registry_folder ? registry_folder->file("sm") : std::string("/tmp/svcbrokerd_test_no_registry");
    if (registry_folder) {
        create_component_registry_daemon(repository, false, registry, registry_folder->file("gw_"));
    }
    create_component_tls(repository, "", "");
    create_component_connector(repository, false, registry);
}

// Runs the worker's loop on this thread until the stop has completed.
void stop_and_wait(Component& bridge, asio::io_context& io)
{
    // The stop needs handlers that run on this thread, so the future is only polled with a zero
    // wait; blocking on it would keep them from running. The loop gives up after 2000 turns of at
    // most 1 ms each, about two seconds, and the assertion then reports the stop as unfinished.
    auto stopped = bridge.stop();
    for (int turn = 0; turn < 2000 && stopped.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
         ++turn) {
        // An io_context that ran out of work stays stopped, and run_for would then return at once
        // without running later handlers.
        io.restart();
        io.run_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
}

struct Manifest_bridge_fixture : ::testing::Test {
    Manifest_bridge_fixture()
    {
        // The logger goes in before the parts are created, so that they find it in the repository.
        repository.logger = logger;
        create_parts(repository);
    }
    std::unique_ptr<Component> make(std::shared_ptr<oz::com::service::iam::Component> access_control = nullptr)
    {
        // The delay chooser returns the minimum, which takes chance out of the SD timing. Both
        // handlers write to members of the fixture, so the bridge must not outlive it; as a local
        // of the test body it goes first.
        return oz::com::bridge::someip::create_component(
            repository.connector, repository.chrono->get_timer_factory(), repository.net_someip->get_socket_factory(),
            repository.task_executor_asio, logger, std::move(access_control),
            [](std::uint32_t minimum, std::uint32_t) { return minimum; },
            [this](const std::string& text) { errors.push_back(text); },
            [this](const std::string& text) { warnings.push_back(text); });
    }
    void add(Component& bridge, const std::string& text)
    {
        std::istringstream stream(text);
        bridge.add_manifest(stream);
    }

    std::shared_ptr<Test_logger> logger = std::make_shared<Test_logger>(0x32000000);
    Component_repository repository;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

TEST_F(Manifest_bridge_fixture, valid_manifest_starts_and_stops)
{
    auto bridge = make();
    add(*bridge, load("validation_base.json").dump());
    bridge->update({});
    bridge->start();
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(warnings.empty());
    stop_and_wait(*bridge, *repository.io_service);
}

// As in the daemon's combined role: the parts are built and the manifest is
// read and updated on this thread, then the registry and the bridge start
// on the worker; the bridge's stop, queued behind its start while its
// timers and sockets run, is waited for here, then the registry's.
TEST(Bridge_on_the_worker, starts_and_stops_there_while_this_thread_waits_for_the_stop)
{
    nx::testing::Temp_dir dir("svcbrokerd_bridge_");
    Component_repository repository;
    auto logger = std::make_shared<Test_logger>();
    repository.logger = logger;
    create_parts(repository, &dir);
    create_component_bridge_ipc(repository);
    create_component_bridge_someip(repository, {testdata + "/validation_base.json"}, {});

    auto worker = start_worker_thread(repository);
    auto registry = start_registry_daemon(repository);
    auto bridge = start_bridge_someip(repository);
    // Released by hand, in the reverse order of their start, so that the bridge and the registry
    // end while the worker still runs their handlers. It also puts the end of all three before the
    // log is examined.
    bridge.reset();
    registry.reset();
    worker.reset();
    EXPECT_EQ(logger->terminations(), 0);
    const auto lines = logger->lines();
    // The bridge's parts had started: they logged on the worker.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) { return (line.id >> 24) == 0x32; }))
        << ::testing::PrintToString(logger->texts());
}

// Keeps the service tables it is given; allows everything.
class Recording_access_control final : public oz::com::service::iam::Component {
public:
    // Tables are collected, not overwritten, so that a test can also see how often configure was
    // called.
    void configure(oz::com::service::iam::Service_table table) override { tables.push_back(std::move(table)); }
    void check_policy(const oz::com::Identity&, const std::string&, oz::com::service::iam::Operation, std::uint16_t,
                      oz::com::service::iam::Decision_callback callback) override
    {
        // Answers within the call, so no decision is left pending.
        callback(oz::com::service::iam::Policy_decision::allowed);
    }
    std::vector<oz::com::service::iam::Service_table> tables;
};

// Access control learns the SOME/IP ids of every configured service at
// start, by internal id; a service id that is both required and provided
// takes the required instance's ids.
TEST_F(Manifest_bridge_fixture, start_gives_access_control_the_someip_ids_of_each_service)
{
    auto document = load("validation_base.json");
    // Adds a required instance of svc.A whose SOME/IP ids can be recognised in the table. Its
    // method ids 9 and 7 fall while the internal ids rise, so a table sorted by SOME/IP id would
    // not pass for one laid out by internal id.
    document["required_service_instances"].push_back({
        {"internal_service_id", "svc.A"},
        {"internal_instance_id", "2"},
        {"someip_interface_id", 0x2222},
        {"someip_interface_major_version", 1},
        {"tcp_port", 30602},
        {"required_method",
         {{{"internal_id", 0}, {"someip_id", 9}, {"transport_protocol", "tcp"}},
          {{"internal_id", 1}, {"someip_id", 7}, {"transport_protocol", "tcp"}}}},
        {"required_event", {{{"internal_id", 0}, {"someip_id", 0x8005}}}},
        {"required_eventgroup", {{{"handle_id", 0}, {"someip_id", 2}, {"events", {0}}}}},
        {"sd_required_service_timing", nlohmann::json::object()},
    });
    auto access_control = std::make_shared<Recording_access_control>();
    auto bridge = make(access_control);
    add(*bridge, document.dump());
    bridge->update({});
    bridge->start();
    EXPECT_TRUE(errors.empty()) << errors.front();
    // One start configures access control once, with the whole table in a single call.
    ASSERT_EQ(access_control->tables.size(), 1u);
    const auto& table = access_control->tables[0];
    ASSERT_EQ(table.size(), 2u);
    const auto& a = table.at("svc.A");
    // The ids of the required instance stand, because id_map adds required instances first and
    // skips a service id it already has.
    EXPECT_EQ(a.someip_service_id, 0x2222u);
    EXPECT_EQ(a.event_ids, std::vector<std::uint16_t>{0x8005});
    EXPECT_EQ(a.method_ids, (std::vector<std::uint16_t>{9, 7})) << "by internal id";
    const auto& b = table.at("svc.B");
    EXPECT_EQ(b.someip_service_id, 4098u);
    EXPECT_EQ(b.event_ids, std::vector<std::uint16_t>{0x8001});
    EXPECT_EQ(b.method_ids, std::vector<std::uint16_t>{1});
    stop_and_wait(*bridge, *repository.io_service);
}

TEST_F(Manifest_bridge_fixture, stop_without_a_start_completes_at_once)
{
    auto bridge = make();
    // Without a gateway the bridge returns a completed future, so no turn of the event loop is
    // needed.
    EXPECT_EQ(bridge->stop().wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
}

// The loopback sample that tools and people hand to the daemon.
TEST_F(Manifest_bridge_fixture, the_loopback_sample_is_valid_without_warnings)
{
    auto bridge = make();
    std::ifstream file(SVCBROKERD_SAMPLE_MANIFEST);
    // Tells a sample that cannot be opened from one that does not parse.
    ASSERT_TRUE(file.is_open());
    bridge->add_manifest(file);
    bridge->update({});
    bridge->start();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    stop_and_wait(*bridge, *repository.io_service);
}

TEST_F(Manifest_bridge_fixture, start_without_manifest_throws)
{
    auto bridge = make();
    EXPECT_THROW(bridge->start(), nx::com::bad_optional_access);
}

TEST_F(Manifest_bridge_fixture, unreadable_documents_go_to_the_error_handler_and_change_nothing)
{
    // The documents fail at different steps. The first has text after a complete object and fails
    // in the parser; the last two are valid JSON and fail only when they are read as a manifest,
    // one for not being an object and one for a number where an address belongs.
    const std::vector<std::string> broken{
        "{} trailing text",
        "",
        "[1, 2]",
        R"({"sd_multicast_ip_address": 5})",
    };
    auto bridge = make();
    for (const auto& text : broken) {
        add(*bridge, text);
    }
    EXPECT_EQ(errors.size(), broken.size());
    // None of the documents became the held manifest, so start behaves as if nothing had been
    // added.
    EXPECT_THROW(bridge->start(), nx::com::bad_optional_access);

    errors.clear();
    add(*bridge, load("validation_base.json").dump());
    add(*bridge, "not json");
    EXPECT_EQ(errors.size(), 1u);
    bridge->start();
    // Still only the error of the bad document: the manifest read before it was kept and passes
    // validation. The test ends without a stop, so the bridge's destructor drops the gateway.
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(Manifest_bridge_fixture, merge_conflict_goes_to_the_error_handler)
{
    auto other = load("validation_base.json");
    // Only this address differs from the first document, so it alone causes the conflict.
    other["sd_unicast_ip_address"] = "10.0.0.99";
    auto bridge = make();
    add(*bridge, load("validation_base.json").dump());
    add(*bridge, other.dump());
    ASSERT_EQ(errors.size(), 1u);
    bridge->start();
    EXPECT_EQ(errors.size(), 1u); // the first manifest is kept and valid
}

TEST_F(Manifest_bridge_fixture, setting_that_does_not_fit_is_an_error)
{
    // Each value is too large for its field: 300 is above 255, the highest hop limit, 70000 is
    // above 65535, the highest port, and 65536 is just one past the largest 16-bit number.
    const std::vector<Config_setting> settings{
        {"/sd_multicast_hop_limit", "300", true},
        {"/sd_scope_id", "65536", true},
        {"/sd_unicast_port", "70000", true},
        {"/provided_service_instances/*/udp_port", "65536", true},
    };
    for (const auto& setting : settings) {
        SCOPED_TRACE(std::get<0>(setting));
        // Each setting gets an empty error list and a new bridge, so one refused value cannot hide
        // or add to the result of the next.
        errors.clear();
        auto bridge = make();
        add(*bridge, load("validation_base.json").dump());
        bridge->update({setting});
        EXPECT_EQ(errors.size(), 1u);
    }
}

TEST_F(Manifest_bridge_fixture, validation_errors_and_warnings_reach_their_handlers)
{
    auto bridge = make();
    add(*bridge, load("minimal_manifest.json").dump());
    bridge->start();
    // The number of errors is left open, but there must be at least one, since that is what keeps
    // start from building the gateway.
    EXPECT_FALSE(errors.empty());
    EXPECT_EQ(warnings.size(), 1u);
    // Nothing was built: stopping has nothing to wait for.
    EXPECT_EQ(bridge->stop().wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
}

// The creation step: files in order, settings once, fatal ends on failure.
struct Create_bridge_fixture : ::testing::Test {
    Create_bridge_fixture()
    {
        repository.logger = logger;
        create_parts(repository);
    }

    std::string write(const std::string& name, const std::string& text)
    {
        const auto path = (directory / name).string();
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before the path is returned.
        std::ofstream(path) << text;
        return path;
    }

    std::shared_ptr<Test_logger> logger = std::make_shared<Test_logger>();
    Component_repository repository;
    // Must stay ahead of directory, which is initialised from its path.
    nx::testing::Temp_dir folder{"svcbrokerd_test_"};
    std::filesystem::path directory{folder.path()};
};

TEST_F(Create_bridge_fixture, reads_every_file_and_applies_the_settings)
{
    auto second = load("validation_base.json");
    // The second document describes another instance of the same service, with its own ids and
    // port, so the two merge without a conflict.
    second["provided_service_instances"][0]["internal_instance_id"] = "2";
    second["provided_service_instances"][0]["someip_instance_id"] = 2;
    second["provided_service_instances"][0]["udp_port"] = 30999;
    const std::vector<std::string> files{write("a.json", load("validation_base.json").dump()),
                                         write("b.json", second.dump())};
    create_component_bridge_someip(repository, files, {{"/sd_unicast_ip_address", "10.0.0.7", true}});
    ASSERT_TRUE(repository.bridge_someip);
    repository.bridge_someip->start();
    EXPECT_EQ(logger->terminations(), 0);
    for (const auto& line : logger->lines()) {
        // Severity 0 is what the fatal lines in the tests below carry, so nothing fatal may have
        // been logged.
        EXPECT_NE(line.severity, 0) << line.text;
    }
    stop_and_wait(*repository.bridge_someip, *repository.io_service);
}

TEST_F(Create_bridge_fixture, missing_file_is_fatal_after_the_files_before_it)
{
    const std::vector<std::string> files{write("a.json", load("validation_base.json").dump()),
                                         (directory / "missing.json").string()};
    EXPECT_THROW(create_component_bridge_someip(repository, files, {}), Terminated);
    // The missing file accounts for the only line, so the valid file before it was read without a
    // message.
    ASSERT_EQ(logger->lines().size(), 1u);
    EXPECT_EQ(logger->lines()[0].text, "opening file: failed (" + files[1] + ")");
    EXPECT_EQ(logger->lines()[0].id, 0x50000005u);
    EXPECT_EQ(logger->lines()[0].severity, 0);
}

TEST_F(Create_bridge_fixture, manifest_error_is_fatal_through_the_handler_logger)
{
    const std::vector<std::string> files{write("bad.json", "{ nope")};
    EXPECT_THROW(create_component_bridge_someip(repository, files, {}), Terminated);
    ASSERT_EQ(logger->lines().size(), 1u);
    // rfind with position 0 tests for a prefix. Only the fixed beginning is compared, as the rest
    // is the parser's own wording.
    EXPECT_EQ(logger->lines()[0].text.rfind("parsing someip manifest: failed (", 0), 0u) << logger->lines()[0].text;
    EXPECT_EQ(logger->lines()[0].id, 0x32200000u);
    EXPECT_EQ(logger->terminations(), 1);
}

TEST_F(Create_bridge_fixture, validation_warning_is_logged_and_start_continues)
{
    auto manifest = load("validation_base.json");
    // All three fields are removed, yet they give a single warning that names them together.
    manifest.erase("generator_version");
    manifest.erase("manifest_version_major");
    manifest.erase("manifest_version_minor");
    create_component_bridge_someip(repository, {write("a.json", manifest.dump())}, {});
    repository.bridge_someip->start();
    const auto lines = logger->lines();
    ASSERT_FALSE(lines.empty());
    // The warning is the first line because validation runs before the transport, SD and gateway
    // are built and can log.
    EXPECT_EQ(lines[0].text,
              "parsing someip manifest  (Manifest shall configure Generator version, Manifest major "
              "version and Manifest minor version)");
    EXPECT_EQ(lines[0].id, 0x32200006u);
    EXPECT_EQ(lines[0].severity, 2);
    EXPECT_EQ(logger->terminations(), 0);
    stop_and_wait(*repository.bridge_someip, *repository.io_service);
}

} // namespace
} // namespace oz::com::svcbrokerd
