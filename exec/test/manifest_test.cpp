// The manifests read in process, without a running manager: every named
// failure of the machine manifest and of the application manifests with its
// exact text, and what a good read builds (the time-outs of the mapping
// sets, references that resolve to nothing, empty lists, no manifest).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "application_instance.h"
#include "ara/exec/exec_error.h"
#include "em_logger.h"
#include "function_group.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "state_manager.h"

namespace ara::exec {
namespace {

using ara::log::LogLevel;
using nlohmann::json;

// A machine manifest with every key: MachineState and a second group, the
// machine-wide time-outs, one per-state time-out and one mapping set.
json good_machine()
{
    // The three kinds of time-out carry different numbers (1500/700 machine-wide, 500/600 per
    // state, 100/200 from the mapping set), so a value found on an instance tells which entry it
    // came from.
    return json::parse(R"({"Machine_manifest": {
        "Machine_manifest_id": "machine",
        "Enter_exit_timeout": [{"Enter_timeout_value": 1500, "Exit_timeout_value": 700}],
        "Mode_declaration_group": [
            {"Function_group_name": "MachineState", "Mode_declarations": [{"Mode": "Startup"}, {"Mode": "Running"}]},
            {"Function_group_name": "Other", "Mode_declarations": [{"Mode": "Off"}, {"Mode": "On"}]}],
        "Per_state_timeouts": [
            {"State": {"Mode": "Running"}, "Timeout": {"Enter_timeout_value": 500, "Exit_timeout_value": 600}}],
        "Process_to_machine_mapping_set": [
            {"Process_to_machine_mappings": [
                {"Process_ref": "app", "Process_timeout": {"Enter_timeout_value": 100, "Exit_timeout_value": 200}}]}]
    }})");
}

// `configs` has to be a JSON array. An empty one gives a process with no start-up configuration at
// all, which differs from runs_in({}), one configuration without references.
json process(const std::string& name, const json& configs)
{
    // The JSON library reads a braced list as an object when each of its elements is a pair that
    // begins with a string, so this becomes an object with two keys.
    return {{"Process_name", name}, {"Mode_dependent_startup_configs", configs}};
}

json runs_in(const std::vector<std::pair<std::string, std::string>>& states)
{
    // Made an array before anything is added: with no states the value is then [] and not null.
    json refs = json::array();
    for (const auto& [group, mode] : states) {
        refs.push_back({{"Function_group", group}, {"Mode", mode}});
    }
    // The explicit array() keeps the outer level a list, here of one configuration that holds all
    // the references.
    return json::array({{{"Mode_in_machine_instance_refs", refs}}});
}

json application(const std::vector<json>& processes)
{
    // An empty vector still writes the key, as "Process": [], so application({}) is a valid
    // manifest that declares no process.
    return {{"Application_manifest", {{"Application_manifest_id", "application"}, {"Process", processes}}}};
}

// How a read fails: the manager's configuration error, the JSON library's
// own error, or the standard library's out_of_range of an empty list (its
// text is the library's and not pinned).
enum class Failure { config, json_library, out_of_range };

// Its exact text, the path of the file read written as {file}.
struct Expected_failure {
    // Decides which catch branch of fails_as() may accept the exception.
    Failure kind;
    // Compared in full for the first two kinds; the rows of kind out_of_range leave it empty.
    std::string text;
};

// Fills in the path, which is known only at run time because the directory is a temporary one. The
// first mark is replaced, and a text without a mark comes back as it was.
std::string with_file(std::string text, const std::string& file)
{
    if (const auto at = text.find("{file}"); at != std::string::npos) {
        // 6 is the length of "{file}": with the file /tmp/x.json, "filename={file}" becomes
        // "filename=/tmp/x.json".
        text.replace(at, 6, file);
    }
    return text;
}

// "" when `read` fails as expected; otherwise what it did.
std::string fails_as(const std::function<void()>& read, const Expected_failure& expected, const std::string& file)
{
    // The result is a string rather than a bool so that a caller comparing it with "" gets the
    // actual exception text printed when the check fails.
    const auto text = with_file(expected.text, file);
    try {
        read();
        return "the read succeeded";
    } catch (const Execution_manager_config_error& error) {
        // Both the kind and the text have to match. `text` is a std::string, so == compares
        // characters and not pointers.
        if (expected.kind == Failure::config && error.what() == text) {
            return "";
        }
        return std::string("configuration error: ") + error.what();
    } catch (const json::exception& error) {
        // The library's own out_of_range, as for a missing key, derives from json::exception and
        // not from std::out_of_range. It therefore lands here and counts as json_library, although
        // its text says "out_of_range.403".
        if (expected.kind == Failure::json_library && error.what() == text) {
            return "";
        }
        return std::string("JSON library error: ") + error.what();
    } catch (const std::out_of_range& error) {
        // Reached by the standard library's exception, such as the one at() throws on an empty
        // vector. The kind alone decides.
        return expected.kind == Failure::out_of_range ? "" : std::string("out_of_range: ") + error.what();
    } catch (const std::exception& error) {
        // Has to stay the last branch: the types caught above derive from std::exception too and
        // would otherwise end up here.
        return std::string("other error: ") + error.what();
    }
}

// Gives each test its own manifest directory, named to the manager through MANIFEST_DIR, with the
// application manifests in its subdirectory state-manager. The variable belongs to the whole
// process, so the fixture puts it back afterwards.
class Manifest_test : public ::testing::Test {
protected:
    Manifest_test()
    {
        // The members `dir` and `log` are already constructed when this body runs, so the
        // directory exists and the capture is in place before the logger is made.
        install_logger(create_logger(6, "EXEC", "EM", "State management daemon"));
        // The value is copied into a string before setenv() below, which may invalidate the
        // pointer that getenv() returned.
        if (const char* value = std::getenv("MANIFEST_DIR")) {
            m_previous = value;
        }
        ::setenv("MANIFEST_DIR", dir.path().c_str(), 1);
        ::mkdir(dir.file("state-manager").c_str(), 0755);
    }
    ~Manifest_test() override
    {
        // A variable that was not set before is removed again, not left behind as an empty one.
        if (m_previous) {
            ::setenv("MANIFEST_DIR", m_previous->c_str(), 1);
        } else {
            ::unsetenv("MANIFEST_DIR");
        }
        // Runs before the members are destroyed, so the logger is taken out while `log` still
        // exists.
        install_logger(nullptr);
    }

    // Gives the path whether or not the file exists; the row with a missing file relies on that.
    std::string machine_file() const { return dir.file("machine-manifest.json"); }
    void write_machine(const json& manifest) { dir.write("machine-manifest.json", manifest.dump()); }
    // Returns the path of the file written.
    std::string write_application(const std::string& name, const json& manifest)
    {
        return dir.write("state-manager/" + name, manifest.dump());
    }

    nx::testing::Temp_dir dir{"exec_manifest_"};
    nx::testing::Log_capture log{nx::testing::Log_capture::Capture_only{}};

private:
    // Empty when the variable was not set, which is distinct from being set to "".
    std::optional<std::string> m_previous;
};

TEST_F(Manifest_test, EachFaultOfTheMachineManifestFailsTheReadWithItsText)
{
    struct Row {
        const char* what;
        // The manifest's text, from the good one; none: no file.
        std::function<std::optional<std::string>()> text;
        Expected_failure failure;
    };
    // Makes a row's text from a fresh good manifest with one change, so the change is the single
    // fault in it. `edit` is captured by copy because the returned function outlives the temporary
    // that the parameter refers to.
    const auto edited = [](const std::function<void(json&)>& edit) {
        return [edit]() -> std::optional<std::string> {
            json manifest = good_machine();
            // The edit gets the inner object, so the rows name its keys directly.
            edit(manifest["Machine_manifest"]);
            return manifest.dump();
        };
    };
    // The invalid text is 22 characters long, so its end is reported at column 23. In the edited
    // rows index 0 of the groups is MachineState and index 1 is Other.
    const std::vector<Row> rows = {
        {"a missing file", [] { return std::nullopt; },
         {Failure::config, "State_manager::read_machine_manifest(): Failed to open file. filename={file}"}},
        {"invalid JSON", [] { return std::string(R"({"Machine_manifest": {)"); },
         {Failure::json_library, "[json.exception.parse_error.101] parse error at line 1, column 23: syntax error "
                                 "while parsing object key - unexpected end of input; expected string literal"}},
        {"a missing key", edited([](json& m) { m.erase("Per_state_timeouts"); }),
         {Failure::json_library, "[json.exception.out_of_range.403] key 'Per_state_timeouts' not found"}},
        {"a value of the wrong type", edited([](json& m) { m["Mode_declaration_group"][1]["Function_group_name"] = 7; }),
         {Failure::json_library, "[json.exception.type_error.302] type must be string, but is number"}},
        {"an empty Enter_exit_timeout", edited([](json& m) { m["Enter_exit_timeout"] = json::array(); }),
         {Failure::out_of_range, ""}},
        {"a second group without \"Off\"",
         edited([](json& m) { m["Mode_declaration_group"][1]["Mode_declarations"] = json::parse(R"([{"Mode": "On"}])"); }),
         {Failure::config, "Function_group::set_current_state() failed, fg=Other, requested state \"Off\" not found"}},
        {"\"MachineState\" without \"Startup\"",
         edited([](json& m) {
             // The group itself stays and still has a state; what is missing is the one it has to
             // begin in, "Startup" for MachineState and "Off" for the other group.
             m["Mode_declaration_group"][0]["Mode_declarations"] = json::parse(R"([{"Mode": "Running"}])");
         }),
         {Failure::config,
          "Function_group::set_current_state() failed, fg=MachineState, requested state \"Startup\" not found"}},
        {"no group \"MachineState\"", edited([](json& m) { m["Mode_declaration_group"].erase(0); }),
         {Failure::config, "State_manager::read_machine_manifest(): Function Group entry 'MachineState' not found. "
                           "filename={file}"}},
        {"an empty mapping list",
         edited([](json& m) { m["Process_to_machine_mapping_set"][0]["Process_to_machine_mappings"] = json::array(); }),
         {Failure::out_of_range, ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(machine_file().c_str());
        // The file of the row before is already removed, so a row without text really meets a
        // missing file.
        if (const auto text = row.text()) {
            dir.write("machine-manifest.json", *text);
        }
        // A new manager for each row, so that the groups counted below can come from this read
        // alone.
        State_manager manager;
        EXPECT_EQ(fails_as([&] { manager.read_machine_manifest(machine_file()); }, row.failure, machine_file()), "");
        // Holds for faults inside the group list as well: a group that was parsed before the fault
        // was met must not remain.
        EXPECT_TRUE(manager.get_function_groups().empty()) << "a failed read left function groups";
    }
}

// The machine manifest is read before any process exists; each process then
// takes the time-outs of the sets whose first mapping names it, a later set
// over an earlier one, and the machine-wide ones when none does.
TEST_F(Manifest_test, MappingSetsGiveTimeoutsByTheirFirstMappingAndTheLaterSetWins)
{
    json manifest = good_machine();
    // Replaces the good manifest's single set by three. "app" comes first in two of them, "second"
    // stands behind it in the middle one, and "ghost" names a process that no application manifest
    // declares.
    manifest["Machine_manifest"]["Process_to_machine_mapping_set"] = json::parse(R"([
        {"Process_to_machine_mappings": [
            {"Process_ref": "app", "Process_timeout": {"Enter_timeout_value": 100, "Exit_timeout_value": 200}}]},
        {"Process_to_machine_mappings": [
            {"Process_ref": "app", "Process_timeout": {"Enter_timeout_value": 300, "Exit_timeout_value": 400}},
            {"Process_ref": "second", "Process_timeout": {"Enter_timeout_value": 50, "Exit_timeout_value": 60}}]},
        {"Process_to_machine_mappings": [
            {"Process_ref": "ghost", "Process_timeout": {"Enter_timeout_value": 1, "Exit_timeout_value": 1}}]}])");
    write_machine(manifest);
    write_application("apps.json",
                      application({process("app", runs_in({{"MachineState", "Running"}})),
                                   process("second", runs_in({{"Other", "On"}})), process("plain", runs_in({}))}));
    State_manager manager;
    // The groups must exist before the applications are read, because each process's references
    // are looked up among them.
    manager.read_machine_manifest(machine_file());
    manager.read_applications();

    // "app" runs in Running, whose per-state time-out is 500/600, yet the instance's own fields
    // hold the mapping set's 300/400.
    const std::map<std::string, std::pair<std::int32_t, std::int32_t>> expected = {
        {"app", {300, 400}},     // the later set
        {"second", {1500, 700}}, // named only by a set's second mapping
        {"plain", {1500, 700}},
    };
    ASSERT_EQ(manager.get_application_instances().size(), expected.size());
    for (const auto& [name, timeouts] : expected) {
        const auto* instance = manager.find_application_instance(name);
        ASSERT_NE(instance, nullptr) << name;
        EXPECT_EQ(std::make_pair(instance->enter_timeout_ms, instance->exit_timeout_ms), timeouts) << name;
    }
    // A mapping for an undeclared process creates no instance and does not fail the read.
    EXPECT_EQ(manager.find_application_instance("ghost"), nullptr);

    auto* machine = manager.find_function_group("MachineState");
    auto* other = manager.find_function_group("Other");
    ASSERT_NE(machine, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(machine->get_current_state()->name, "Startup");
    EXPECT_TRUE(machine->changed) << "MachineState's first state is to be notified";
    EXPECT_EQ(other->get_current_state()->name, "Off");
    EXPECT_FALSE(other->changed);
    // Compares pointers in the whole list: the state refers to the manager's own instance, once,
    // and to no other.
    EXPECT_EQ(manager.find_function_group_state("Other", "On")->application_instances,
              std::vector<Application_instance*>{manager.find_application_instance("second")});
}

TEST_F(Manifest_test, ProcessesThatRunNowhereAreCreatedAndNoManifestIsNoFault)
{
    write_machine(good_machine());
    {
        SCOPED_TRACE("no application manifest");
        // The subdirectory state-manager exists but is still empty at this point.
        State_manager manager;
        manager.read_machine_manifest(machine_file());
        ASSERT_NO_THROW(manager.read_applications());
        EXPECT_TRUE(manager.get_application_instances().empty());
        const auto lines = log.containing("application manifest");
        // An ASSERT, since the two lines are indexed next; their order, warning before count, is
        // pinned too.
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_NE(lines[0].text.find("Warning: no application manifests found."), std::string::npos);
        EXPECT_NE(lines[1].text.find("Found 0 application manifest files."), std::string::npos);
    }
    SCOPED_TRACE("references that resolve to nothing, an empty configuration list");
    // "lost" names an unknown mode of a known group and then an unknown group, "idle" has no
    // configuration, and "runs" names one state twice.
    write_application("apps.json",
                      application({process("lost", runs_in({{"Other", "Missing"}, {"Nowhere", "On"}})),
                                   process("idle", json::array()),
                                   process("runs", runs_in({{"MachineState", "Startup"}, {"MachineState", "Startup"}}))}));
    // Adds no process, so the count below stays at the three from apps.json.
    write_application("empty.json", application({}));
    // Drops the lines of the first manager, so that the counts below cover this read alone.
    log.clear();
    State_manager manager;
    manager.read_machine_manifest(machine_file());
    manager.read_applications();
    ASSERT_EQ(manager.get_application_instances().size(), 3U);
    for (const char* name : {"lost", "idle"}) {
        const auto* instance = manager.find_application_instance(name);
        ASSERT_NE(instance, nullptr) << name;
        EXPECT_TRUE(instance->function_group_states.empty()) << name;
    }
    // One line for each bad reference: the first failure does not end the look-up of the second.
    for (const char* reference : {"Other/Missing.", "Nowhere/On."}) {
        EXPECT_EQ(log.count(std::string("Error: application instance 'lost refers to unknown Function Group State ") +
                            reference),
                  1U);
    }
    // A reference given twice binds twice; the state is the one current
    // right after start-up.
    auto* runs = manager.find_application_instance("runs");
    auto* startup = manager.find_function_group_state("MachineState", "Startup");
    EXPECT_EQ(runs->function_group_states, (std::vector<Function_group_state*>{startup, startup}));
    EXPECT_EQ(manager.find_function_group("MachineState")->get_current_state(), startup);
}

TEST_F(Manifest_test, EachFaultOfTheApplicationManifestsFailsTheReadWithItsText)
{
    struct Row {
        // Shown by SCOPED_TRACE to tell which row failed.
        const char* what;
        // File name and text, read in this (sorted) order.
        std::vector<std::pair<std::string, std::string>> files;
        Expected_failure failure;
    };
    const std::string good = application({process("app", runs_in({{"MachineState", "Running"}}))}).dump();
    json without_process = application({});
    // Removes the key itself; application({}) alone would leave an empty list, which is no fault.
    without_process["Application_manifest"].erase("Process");
    // "[1, 2" is 5 characters long, so its end is reported at column 6. Where two files are given,
    // a.json is good and the fault shows at b.json.
    const std::vector<Row> rows = {
        {"invalid JSON",
         {{"a.json", good}, {"b.json", "[1, 2"}},
         {Failure::json_library, "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while "
                                 "parsing array - unexpected end of input; expected ']'"}},
        {"a missing key",
         {{"a.json", without_process.dump()}},
         {Failure::json_library, "[json.exception.out_of_range.403] key 'Process' not found"}},
        {"a process declared in two files",
         {{"a.json", good}, {"b.json", good}},
         {Failure::config, "State_manager::read_applications(): Duplicate process ID: app"}},
        {"a process name that is no unit name",
         {{"a.json", application({process("-x", json::array())}).dump()}},
         {Failure::config, "State_manager::read_applications(): invalid process name: '-x'. filename={file}"}},
    };
    // Written once for all rows: it stays valid, so a failure can come from the application
    // manifests alone.
    write_machine(good_machine());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Both names are removed because a row may write just a.json; the b.json of the row before
        // would otherwise be read with it.
        for (const char* name : {"a.json", "b.json"}) {
            ::unlink(dir.file(std::string("state-manager/") + name).c_str());
        }
        std::string last;
        for (const auto& [name, text] : row.files) {
            // Ends up as the path of the last file written, which {file} stands for. The row that
            // uses the mark has a single file.
            last = dir.write("state-manager/" + name, text);
        }
        State_manager manager;
        manager.read_machine_manifest(machine_file());
        EXPECT_EQ(fails_as([&] { manager.read_applications(); }, row.failure, last), "");
        // Reading is all or nothing: "app" from a good a.json must not remain when b.json fails.
        EXPECT_TRUE(manager.get_application_instances().empty()) << "a failed read left instances";
    }
}

} // namespace
} // namespace ara::exec
