/*
 * Drives a real Runtime with three recording components and checks in which order it starts,
 * retains, resumes and stops them. The fixture writes the configuration and storage files, make()
 * hands fresh doubles to a Runtime, and each double reports its calls to the one Recorder the
 * fixture owns. Tests compare that journal with the expected line lists, and read the captured log
 * for what the journal cannot show. A hook in the Recorder runs inside a component call, so a test
 * can send a signal, hold a thread or look at a socket at an exact step. Environment variables and
 * configuration must be in place before init().
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/client_configuration_manager.h"
#include "nx/testing/gate.h"
#include "nx/testing/journal.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "oz/dm/foundation/runtime/runtime.h"

namespace oz::dm::foundation::runtime {
namespace {

using Level = ara::log::LogLevel;
using shutdown::Shutdown_component;
using shutdown::Shutdown_return_type;
using shutdown::Shutdown_type;
using Lines = std::vector<std::string>;

// Test doubles of the three components: each call becomes a journal line;
// a hook lets a test act in the middle of a start-up step.
struct Recorder {
    // Holds the lines in call order; tests clear it after init() when only later calls matter.
    nx::testing::Journal journal;
    // Starts as a do-nothing function because add() calls it unconditionally, and an empty
    // std::function would throw std::bad_function_call.
    std::function<void(const std::string&)> hook = [](const std::string&) {};
    // Not owned. Null until init() reaches dem.set_persistency, and to be used only while the
    // Runtime of the test is alive.
    persistency::Persistency_interface* persistency = nullptr;
    // Runs on whichever thread calls the component, so a hook that blocks holds up that Runtime
    // step.
    void add(const std::string& line)
    {
        // The line goes in before the hook runs: a test can then wait for the line while the hook
        // still holds the call.
        journal.add(line);
        hook(line);
    }
};

// Keeps only a reference to the Recorder, which must outlive it. That holds because each Runtime
// is local to a test body and goes before the fixture's members.
class Dcm_double : public Dcm_component_if {
public:
    explicit Dcm_double(Recorder& recorder) : recorder(recorder) {}
    void set_persistency(persistency::Persistency_interface&) override { recorder.add("dcm.set_persistency"); }
    void set_config(const configuration::Configuration& configuration) override
    {
        // The result is dropped; the section is merely fetched, and before the line is added, so
        // an exception here would leave no dcm.set_config in the journal.
        configuration.get_dcm();
        recorder.add("dcm.set_config");
    }
    void shutdown() override { recorder.add("dcm.shutdown"); }
    void retention() override { recorder.add("dcm.retention"); }
    void resume() override { recorder.add("dcm.resume"); }
    Recorder& recorder;
};

class Dem_double : public Dem_component_if {
public:
    explicit Dem_double(Recorder& recorder) : recorder(recorder) {}
    void set_persistency(persistency::Persistency_interface& service) override
    {
        // Stored before the line is added, so a hook acting on dem.set_persistency already finds
        // the pointer set.
        recorder.persistency = &service;
        recorder.add("dem.set_persistency");
    }
    void set_config(const nlohmann::json&) override { recorder.add("dem.set_config"); }
    void shutdown() override { recorder.add("dem.shutdown"); }
    void retention() override { recorder.add("dem.retention"); }
    void resume() override { recorder.add("dem.resume"); }
    Recorder& recorder;
};

class Doip_double : public Component_if {
public:
    explicit Doip_double(Recorder& recorder) : recorder(recorder) {}
    void set_config(const configuration::Configuration& configuration) override
    {
        configuration.get_doip();
        recorder.add("doip.set_config");
    }
    // start(), stop() and reset() leave no line, so the expected lists say nothing about them.
    void start() override {}
    void shutdown() override { recorder.add("doip.shutdown"); }
    void stop() override {}
    void reset() override {}
    Recorder& recorder;
};

class Runtime_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A value inherited from the environment of the test run would send the ready message to a
        // foreign socket.
        unsetenv("NOTIFY_SOCKET");
        storage_path = dir.write("kvs.json", "");
        // Maps the port to the file just written. This has to precede init(), which opens the
        // storage; one test below calls it again with no mapping to make that step fail.
        configuration_helper::ClientConfigurationManager::create_instance(nlohmann::json{
            {"kvsbackend", "json"}, {"kvsdbmappings", {{{"shortname", "Key_Value_Port"}, {"path", storage_path}}}}});
        config_path = dir.write("dm.json", R"({"dcm": {}, "dem": {}, "doip": {}, "sw_cluster": {}})");
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so a value left here would reach the next
        // test.
        unsetenv("NOTIFY_SOCKET");
        unsetenv("NX_SHUTDOWN_REQUESTS");
        unsetenv("NX_SHUTDOWN_INLINE");
    }

    // Gives the Runtime its own set of doubles, all writing to the same Recorder. A test that
    // makes two runtimes therefore has to clear the journal in between.
    std::unique_ptr<Runtime> make()
    {
        return std::make_unique<Runtime>(Components{std::make_unique<Dcm_double>(recorder),
                                                    std::make_unique<Dem_double>(recorder),
                                                    std::make_unique<Doip_double>(recorder)});
    }

    Lines lines() const { return recorder.journal.lines(); }

    // A configuration that names the test shutdown library.
    void write_library_config()
    {
        // Overwrites the plain dm.json of SetUp() under the same name, so it takes effect only
        // when called before init().
        config_path = dir.write("dm.json",
                                nlohmann::json{{"common", {{"shutdown", {{"extension", TEST_SHUTDOWN_LIBRARY}}}}},
                                               {"dcm", {}},
                                               {"dem", {}},
                                               {"doip", {}},
                                               {"sw_cluster", {}}}
                                    .dump());
    }

    nx::testing::Log_capture log;
    nx::testing::Temp_dir dir{"dm_runtime_"};
    Recorder recorder;
    std::string storage_path;
    std::string config_path;
};

// The complete journal of an undisturbed start: each of dem and dcm gets its persistency before
// its configuration, and doip comes between the two.
const Lines started{"dem.set_persistency", "dem.set_config", "doip.set_config", "dcm.set_persistency",
                    "dcm.set_config"};
// Stop order, which is not the reverse of the start: dcm was started last and stops first, but dem
// stops before doip.
const Lines stopped{"dcm.shutdown", "dem.shutdown", "doip.shutdown"};

// The first list is taken by value, so appending to it leaves constants such as started unchanged.
Lines concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Runtime_test, starts_in_order_and_reports_ready_after_the_dem_before_doip)
{
    // A datagram socket in the place of the service manager's.
    const std::string socket_path = dir.file("notify");
    // Non-blocking, so that a look at the socket before anything was sent fails at once instead of
    // hanging init().
    const int receiver = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // std::string::copy adds no terminator; the zeroed address and the one byte held back keep the
    // path terminated.
    socket_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    setenv("NOTIFY_SOCKET", socket_path.c_str(), 1);
    const auto ready_sent = [&] {
        char buffer[64] = {};
        // MSG_PEEK leaves the datagram queued, so a message found at one step would still be seen
        // at a later one. The zeroed buffer with one spare byte makes the comparison with a C
        // string valid.
        return ::recv(receiver, buffer, sizeof(buffer) - 1, MSG_PEEK) > 0 && std::string(buffer) == "READY=1";
    };
    // Both flags start at the opposite of what is expected, so a hook that never ran fails the
    // test too.
    bool ready_at_dem = true;
    bool ready_at_doip = false;
    recorder.hook = [&](const std::string& line) {
        if (line == "dem.set_config") {
            ready_at_dem = ready_sent();
        }
        if (line == "doip.set_config") {
            ready_at_doip = ready_sent();
        }
    };

    auto runtime = make();
    runtime->init(config_path);
    EXPECT_EQ(lines(), started);
    EXPECT_FALSE(ready_at_dem);
    EXPECT_TRUE(ready_at_doip);
    EXPECT_TRUE(log.contains_prefix(Level::kInfo, "DM init init runtime.cpp "));
    ::close(receiver);

    // Names dcm alone, yet the journal must show all three components stopped.
    EXPECT_EQ(runtime->shutdown(Shutdown_type::terminate, Shutdown_component::dcm), Shutdown_return_type::ok);
    runtime->run(); // returns at once after the termination
    EXPECT_EQ(lines(), concat(started, stopped));
    EXPECT_TRUE(log.contains(Level::kInfo, "Persistency::shutdown persistency successfully shut down"));
}

TEST_F(Runtime_test, requests_by_type_and_component)
{
    auto runtime = make();
    runtime->init(config_path);
    recorder.journal.clear();
    // The rows share one runtime and depend on their order. Everything after the first terminate
    // row answers already_terminating, even type 3, which gave unknown_reason before it. A
    // component value of 3 is answered with ok but reaches no component. Retention goes dcm then
    // dem, resume the other way round.
    const struct {
        Shutdown_type type;
        Shutdown_component component;
        Shutdown_return_type result;
        Lines calls;
    } cases[] = {
        {Shutdown_type::retention,
         Shutdown_component::both,
         Shutdown_return_type::ok,
         {"dcm.retention", "dem.retention"}},
        {Shutdown_type::retention, Shutdown_component::dem, Shutdown_return_type::ok, {"dem.retention"}},
        {Shutdown_type::resume, Shutdown_component::both, Shutdown_return_type::ok, {"dem.resume", "dcm.resume"}},
        {Shutdown_type::resume, Shutdown_component::dcm, Shutdown_return_type::ok, {"dcm.resume"}},
        {Shutdown_type::retention, Shutdown_component{3}, Shutdown_return_type::ok, {}},
        {Shutdown_type::resume, Shutdown_component{3}, Shutdown_return_type::ok, {}},
        {Shutdown_type{3}, Shutdown_component::both, Shutdown_return_type::unknown_reason, {}},
        {Shutdown_type::terminate, Shutdown_component::both, Shutdown_return_type::ok, stopped},
        {Shutdown_type::terminate, Shutdown_component::both, Shutdown_return_type::already_terminating, {}},
        {Shutdown_type::retention, Shutdown_component::both, Shutdown_return_type::already_terminating, {}},
        {Shutdown_type{3}, Shutdown_component::both, Shutdown_return_type::already_terminating, {}},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Each row is compared with its own calls only, so an empty list means that the request
        // touched no component.
        recorder.journal.clear();
        EXPECT_EQ(runtime->shutdown(c.type, c.component), c.result) << "case " << index;
        EXPECT_EQ(lines(), c.calls) << "case " << index;
        ++index;
    }
    EXPECT_TRUE(log.contains_prefix(Level::kError, "Runtime::shutdown: Unknown shutdown reason shutdown runtime.cpp "));
    EXPECT_TRUE(log.contains_prefix(Level::kError, "Runtime::shutdown: Termination already requested shutdown "));
    // The retention rows had to write their data without an error; the failing write has its own
    // test below.
    EXPECT_FALSE(log.contains(Level::kError, "Runtime::shutdown: Error occurred while writing persistent data"));
}

// A termination always stops every component, whichever one it names.
TEST_F(Runtime_test, a_termination_naming_one_component_stops_them_all)
{
    for (const auto component : {Shutdown_component::dcm, Shutdown_component::dem}) {
        // A new runtime for each pass, since a terminated one only answers already_terminating.
        auto runtime = make();
        runtime->init(config_path);
        recorder.journal.clear();
        EXPECT_EQ(runtime->shutdown(Shutdown_type::terminate, component), Shutdown_return_type::ok);
        EXPECT_EQ(lines(), stopped) << static_cast<int>(component);
        runtime->run();
    }
}

TEST_F(Runtime_test, a_retention_whose_data_cannot_be_written_is_not_reported_as_done)
{
    auto runtime = make();
    runtime->init(config_path);
    serialize::Serialized_data record;
    record.data = {1};
    // Gives the later retention something to write. get() waits for the result, so the record is
    // stored before the directory goes.
    ASSERT_TRUE(recorder.persistency->set_data("event_admin_data", record).get());
    // Takes the storage file's directory away, so the flush of the retention has nowhere to write.
    std::filesystem::remove_all(dir.path());
    EXPECT_EQ(runtime->shutdown(Shutdown_type::retention, Shutdown_component::both), Shutdown_return_type::failed);
    EXPECT_TRUE(log.contains_prefix(Level::kError,
                                    "Runtime::shutdown: Error occurred while writing persistent data shutdown "));
    runtime->shutdown(Shutdown_type::terminate, Shutdown_component::both);
}

TEST_F(Runtime_test, a_missing_configuration_stops_every_component_and_rethrows)
{
    auto runtime = make();
    EXPECT_THROW(runtime->init(dir.file("absent.json")), std::invalid_argument);
    // No component had been started, yet all three are shut down before the exception leaves
    // init().
    EXPECT_EQ(lines(), stopped);
    EXPECT_TRUE(
        log.contains(Level::kFatal, "Runtime shutdown triggered due to thrown exception during initialization!"));
    // Must return at once, because the failed init() already counts as the termination; the next
    // call confirms it.
    runtime->run();
    EXPECT_EQ(runtime->shutdown(Shutdown_type::terminate, Shutdown_component::both),
              Shutdown_return_type::already_terminating);
}

TEST_F(Runtime_test, a_storage_that_cannot_open_fails_the_start)
{
    // No storage port for the diagnostic data.
    configuration_helper::ClientConfigurationManager::create_instance(
        nlohmann::json{{"kvsbackend", "json"}, {"kvsdbmappings", nlohmann::json::array()}});
    auto runtime = make();
    EXPECT_THROW(runtime->init(config_path), std::runtime_error);
    EXPECT_EQ(lines(), stopped) << "no component started";
    runtime->run();
}

TEST_F(Runtime_test, a_termination_signal_during_start_up_stops_the_components_after_they_started)
{
    // Runs on the thread inside init(), with the start half done. By this step the runtime must
    // already handle SIGTERM, whose default action would end the test process.
    recorder.hook = [this](const std::string& line) {
        if (line == "dem.set_config") {
            ::kill(::getpid(), SIGTERM);
            // Start-up goes on only once the signal thread's request has
            // arrived: it must wait for the rest of the start.
            ASSERT_TRUE(log.wait_for("DM shutdown ..."));
        }
    };
    auto runtime = make();
    runtime->init(config_path);
    // Returns after the termination is complete, so the journal can be compared without a race.
    runtime->run();
    EXPECT_EQ(lines(), concat(started, stopped));
}

// A termination from another thread meets a retention under way (its
// component call held): it waits until the retention, flush included, has
// answered, and then stops every component; neither request is lost.
TEST_F(Runtime_test, a_termination_from_another_thread_waits_for_the_retention_under_way)
{
    auto runtime = make();
    runtime->init(config_path);
    recorder.journal.clear();
    // Declared after the runtime and before the gate. The destructor of a std::async future waits
    // for its task, so the gate has to go first, and the runtime must still exist while the tasks
    // finish.
    std::future<Shutdown_return_type> retention;
    std::future<Shutdown_return_type> termination;
    // Let go before the futures wait, also when an assertion ends the case.
    nx::testing::Gate gate;
    recorder.hook = [&](const std::string& line) {
        if (line == "dem.retention") {
            gate.pass();
            // Added to the journal directly, because recorder.add() would call this hook again.
            recorder.journal.add("dem.retention returns");
        }
    };
    retention = std::async(std::launch::async, [&] {
        return runtime->shutdown(Shutdown_type::retention, Shutdown_component::dem);
    });
    // Proves that the retention is inside the component before the termination starts; otherwise
    // either request could come first.
    ASSERT_TRUE(recorder.journal.wait_for("dem.retention"));
    termination = std::async(std::launch::async, [&] {
        return runtime->shutdown(Shutdown_type::terminate, Shutdown_component::both);
    });
    // Both requests are in: the second waits for the first's lock.
    ASSERT_TRUE(log.wait_for("DM shutdown ...", 2));
    gate.open();
    EXPECT_EQ(retention.get(), Shutdown_return_type::ok);
    EXPECT_EQ(termination.get(), Shutdown_return_type::ok);
    runtime->run();
    // Had the termination not waited, dcm.shutdown could stand before the line that marks the
    // return of the retention.
    EXPECT_EQ(lines(), concat({"dem.retention", "dem.retention returns"}, stopped));
}

TEST_F(Runtime_test, the_shutdown_library_retains_from_its_own_thread)
{
    setenv("NX_SHUTDOWN_REQUESTS", "1/1", 1);
    write_library_config();
    auto runtime = make();
    runtime->init(config_path);
    // The request comes from another thread, so the test has to wait for its line before
    // terminating, or the termination could overtake it.
    ASSERT_TRUE(recorder.journal.wait_for("dem.retention"));
    EXPECT_EQ(runtime->shutdown(Shutdown_type::terminate, Shutdown_component::both), Shutdown_return_type::ok);
    EXPECT_EQ(lines(), concat(concat(started, {"dem.retention"}), stopped));
}

TEST_F(Runtime_test, a_library_that_asks_from_within_its_registration_does_not_block_start_up)
{
    setenv("NX_SHUTDOWN_REQUESTS", "2/0", 1);
    setenv("NX_SHUTDOWN_INLINE", "1", 1);
    write_library_config();
    auto runtime = make();
    runtime->init(config_path);
    // The resume stands before the first start line: the library is registered before any
    // component is configured, and its request is served during the registration. That init()
    // returns at all is part of the check.
    EXPECT_EQ(lines(), concat({"dcm.resume"}, started));
    runtime->shutdown(Shutdown_type::terminate, Shutdown_component::both);
}

TEST_F(Runtime_test, a_termination_from_within_the_registration_starts_no_component_after_it)
{
    setenv("NX_SHUTDOWN_REQUESTS", "0/2", 1);
    setenv("NX_SHUTDOWN_INLINE", "1", 1);
    write_library_config();
    auto runtime = make();
    // Returns normally, without an exception, although the termination left nothing to start.
    runtime->init(config_path);
    runtime->run(); // returns at once: terminated
    EXPECT_EQ(lines(), stopped);
}

} // namespace
} // namespace oz::dm::foundation::runtime
