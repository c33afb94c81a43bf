// diagmand's DTC services end to end: a test application reports its
// monitor's results over the communication runtime (a private svcbrokerd),
// an outside tester on python3-scapy reads, controls and clears the DTC over
// DoIP, and the stored DTC survives a restart of diagmand.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diagmand_rig.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nx::testing::Child_process;
using oz::dm::testing::scapy_available;

json dcm_section()
{
    const auto any = json::array();
    json instances = json::array();
    json table = json::array();
    const std::vector<std::pair<int, const char*>> handlers{
        {0x10, "Service_handler_0x10_diagnostic_session_control_internal"},
        {0x3E, "Service_handler_0x3E_tester_present_internal"},
        {0x14, "Service_handler_0x14_clear_diagnostic_information_internal"},
        {0x19, "Service_handler_0x19_read_dtc_information"},
        {0x85, "Service_handler_0x85_control_dtc_setting_internal"},
        {0x27, "Service_handler_0x27_security_access_internal"}};
    for (const auto& [sid, class_name] : handlers) {
        instances.push_back({{"service_identifier", sid}, {"class", class_name}});
        table.push_back({{"service_identifier", sid}, {"allowed_sessions", any}, {"allowed_security_levels", any}});
    }
    return {{"extensions", any},
            {"max_allowed_parallel_protocols", 2},
            {"max_number_of_response_pending", 10},
            {"s3_timeout", 5000},
            {"session_table",
             {{{"session_id", 1}, {"p2", 50}, {"p2_star", 500}, {"p2_adjust", 10}},
              {{"session_id", 3}, {"p2", 50}, {"p2_star", 500}, {"p2_adjust", 10}}}},
            {"security_delay_time_on_boot", 0},
            {"max_number_of_threads", 2},
            {"service_instances", instances},
            {"service_tables", {{{"service_table_id", 1}, {"services", table}}}},
            // The security access attempt counters share the storage with
            // the DEM's records.
            {"security_levels",
             {{{"level", 1},
               {"seed_size", 4},
               {"key_size", 2},
               {"com", {{"service_instance_id", "security_access_1"}}},
               {"num_failed_security_access", 2},
               {"security_delay_time", 30000}}}}};
}

// One event with DTC 0x123456 on an operation cycle that starts by itself
// and that the application ends and starts; record 1 holds the occurrence
// counter and the application's "speed"; two passed cycles age the DTC.
const char* const dem_section = R"({
  "crc_version_number": 1,
  "occurrence_counter_processing": "TEST_FAILED_BIT",
  "dtc_status_availability_mask": 255,
  "memory_entry_storage_trigger": "TEST_FAILED",
  "clear_dtc_limitation": "ALL_SUPPORTED_DTCS",
  "clear_dtc_behavior": "DEM_CLRRESP_NONVOLATILE_FINISH",
  "type_of_dtc_supported": "ISO14229_1",
  "diagnostic_memory_skeleton": [{"id": 1, "port_instance_id": "memory"}],
  "dtc_information_skeleton": [{"id": 1, "port_instance_id": "dtcinfo"}],
  "diagnostic_monitor_proxy": [{"id": 1, "port_instance_id": "monitor1"}],
  "diagnostic_server_skeleton": {"port_instance_id": "server"},
  "diagnostic_operation_cycle_skeleton": [{"id": 1, "port_instance_id": "cycle"}],
  "indicator_skeleton": [{"id": 1, "port_instance_id": "lamp"}],
  "external_data_element_proxy": [{"id": 7, "port_instance_id": "speed", "data_element_interface_type": "UINT16"}],
  "diagnostic_operation_cycle": [{"id": 1, "automatic_end": false, "cycle_autostart": true,
                                  "cycle_status_storage": false, "type": "POWER", "operation_cycle_skeleton_id": 1}],
  "diagnostic_indicator": [{"id": 1, "healing_cycle_counter_threshold": 2, "indicator_skeleton_id": 1}],
  "external_data_element_handler": [{"id": 10, "data_size": 2, "data_element_interface_type": "UINT16",
                                     "external_data_element_proxy_id": 7}],
  "internal_data_element_handler": [{"id": 1, "internal_data_element_type": "OCCURRENCE_COUNTER"}],
  "diagnostic_extended_data_records": [{"id": 1, "record_number": 1, "trigger": "TEST_FAILED", "update": true,
                                        "record_element": [{"internal_data_element_handler_id": 1},
                                                           {"external_data_element_handler_id": 10}]}],
  "diagnostic_trouble_code_props": [{"id": 1, "priority": 1, "extended_data_records": [1], "memory_destination": [1],
                                     "aging": 1}],
  "diagnostic_aging": [{"id": 1, "aging_cycle": 1, "threshold": 2}],
  "diagnostic_nv_ram_block_id": [{"id": 1, "memory_origin": 1, "dtc_information_skeleton_id": 1,
                                  "diagnostic_memory_skeleton_id": 1}],
  "diagnostic_trouble_code_uds": [{"id": 1, "uds_dtc_value": 1193046, "severity": "SEVERITY_CHECK_AT_NEXT_HALT",
                                   "functional_unit": 1, "diagnostic_trouble_code_props_id": 1}],
  "diagnostic_event": [{"id": 1, "diagnostic_operation_cycle_id": 1, "diagnostic_monitor_proxy_id": 1,
                        "diagnostic_trouble_code_uds_id": 1, "event_failure_cycle_counter_threshold": 1,
                        "connected_indicators": [{"id": 1, "behavior": "BLINKING", "healing_cycle": 1,
                                                  "diagnostic_indicator_id": 1}]}]
})";

json doip_section()
{
    const json on_lo = {{"address", "127.0.0.1"}, {"interface", "lo"}, {"version", "ipv4"}};
    json tcp = on_lo;
    tcp["protocol"] = "tcp";
    json udp = on_lo;
    udp["protocol"] = "udp";
    return {{"network", {tcp, udp}},
            {"tester", {{{"source", 0x0E80}, {"nack_bytes", 0}, {"routing", {{{"target", 0x1001}, {"activation", 0}}}}}}},
            {"EntityId", {0, 1, 2, 3, 4, 5}},
            {"GroupId", {0, 1, 2, 3, 4, 5}},
            {"LogicalAddr", {0x01, 0x10}},
            {"FurtherActionReq", 0}};
}

class Diagmand_dtc_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!scapy_available()) {
            NX_SKIP_MISSING("python3-scapy is not installed");
        }
        host = nx::testing::Net_namespace::create();
        if (!host) {
            NX_SKIP_MISSING("a network namespace of its own");
        }
        broker = std::make_unique<Child_process>(
            std::vector<std::string>{SVCBROKERD_BINARY, "-d", "-e", dir.file("sm"), "-g", dir.file("gw_"),
                                     "--log_mode", "console"},
            options("svcbrokerd.out"));
        ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(dir.file("sm")); }, 10s));
        dir.write("kvs.json", "");
        dir.write("ara_PM.json",
                  json{{"kvsbackend", "json"},
                       {"kvsdbmappings", {{{"shortname", "Key_Value_Port"}, {"path", dir.file("kvs.json")}}}}}
                      .dump());
        write_config(1);
        // Its output is read by the test: no output file.
        application = std::make_unique<Child_process>(
            std::vector<std::string>{DEM_MONITOR_APPLICATION_BINARY, dir.file("sm")}, options(""));
        ASSERT_TRUE(application->wait_for_output("offered", 10s)) << application->errors();
    }

    void TearDown() override
    {
        for (auto* child : {diagmand.get(), uds_application.get(), application.get(), broker.get()}) {
            if (child != nullptr && child->started()) {
                child->kill(SIGTERM);
                child->wait_for_exit();
            }
        }
    }

    void write_config(std::uint32_t crc)
    {
        json dem = json::parse(dem_section);
        dem["crc_version_number"] = crc;
        write_config(dem);
    }
    void write_config(const json& dem, const json& dcm = dcm_section())
    {
        config = dir.write("dm.json", json{{"common", json::object()},
                                           {"dcm", dcm},
                                           {"dem", dem},
                                           {"doip", doip_section()},
                                           {"sw_cluster", {{"addresses", {{"physical", 0x1001}}}}}}
                                          .dump());
    }
    // The storage file of the JSON backend: an array of {"key", "value"}
    // entries, records as {"binary": hex}.
    json storage() const { return json::parse(nx::testing::read_file(dir.file("kvs.json"))); }
    std::set<std::string> stored_keys() const
    {
        std::set<std::string> keys;
        for (const auto& entry : storage()) {
            keys.insert(entry.at("key").get<std::string>());
        }
        return keys;
    }
    std::string stored_value(const std::string& key) const
    {
        for (const auto& entry : storage()) {
            if (entry.at("key") == key) {
                return entry.at("value").value("binary", std::string{});
            }
        }
        return {};
    }
    void replace_stored_value(const std::string& key, const std::string& hex) const
    {
        json entries = storage();
        for (auto& entry : entries) {
            if (entry.at("key") == key) {
                entry["value"]["binary"] = hex;
                entry.erase("checksum");
            }
        }
        dir.write("kvs.json", entries.dump(4));
    }
    static constexpr const char* attempts_key = "dcm_nb_of_invalid_attempts";

    Child_process::Options options(const std::string& output) const
    {
        Child_process::Options result;
        if (!output.empty()) {
            result.output_path = dir.file(output);
        }
        result.unset_environment = {"NOTIFY_SOCKET", "NX_ARACOM_ABSTRACT_UDS"};
        result.add_environment = {"NX_ARASVCBROKERD=" + dir.file("sm")};
        return result;
    }
    std::vector<std::string> in_host(std::vector<std::string> arguments) const
    {
        auto command = host->exec_prefix();
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
    void start_diagmand(const std::string& output)
    {
        diagmand = std::make_unique<Child_process>(
            in_host({"/bin/sh", "-c", "cd '" + dir.path() + "' && exec '" + DIAGMAND_BINARY + "' '" + config + "'"}),
            options(output));
    }
    void stop_diagmand()
    {
        diagmand->kill(SIGTERM);
        ASSERT_TRUE(diagmand->wait_for_exit(30s));
        EXPECT_TRUE(diagmand->exited_with(0)) << nx::testing::read_file(dir.file("diagmand.out"));
    }
    std::unique_ptr<Child_process> tester(const std::string& phase) const
    {
        // The first connection may come before diagmand listens.
        return std::make_unique<Child_process>(
            in_host({"/bin/sh", "-c",
                     "for i in $(seq 50); do /usr/bin/python3 -c 'import socket; "
                     "socket.create_connection((\"127.0.0.1\", 13400), 1).close()' 2>/dev/null && break; "
                     "sleep 0.2; done; exec /usr/bin/python3 '" +
                         std::string(DTC_TESTER_SCRIPT) + "' 127.0.0.1 13400 " + phase}));
    }
    void finished(Child_process& run, const std::string& phase)
    {
        ASSERT_TRUE(run.wait_for_exit(120s)) << phase << run.output();
        EXPECT_TRUE(run.exited_with(0)) << phase << "\n"
                                        << run.output() << run.errors()
                                        << nx::testing::read_file(dir.file("diagmand.out"));
        EXPECT_NE(run.output().find("done"), std::string::npos) << run.output();
        EXPECT_FALSE(diagmand->wait_for_exit(0ms)) << "diagmand ended during " << phase;
    }
    void run_tester(const std::string& phase)
    {
        auto run = tester(phase);
        finished(*run, phase);
    }
    // Sends a command; with an answer, waits until one more line of it came.
    void command(const std::string& line, const std::string& answer = "")
    {
        auto count = [&] {
            const auto output = application->output();
            std::size_t found = 0;
            for (auto at = output.find(answer + "\n"); at != std::string::npos;
                 at = output.find(answer + "\n", at + 1)) {
                ++found;
            }
            return found;
        };
        const auto before = answer.empty() ? 0 : count();
        ASSERT_TRUE(application->write(line + "\n"));
        if (!answer.empty()) {
            ASSERT_TRUE(nx::testing::eventually([&] { return count() > before; }, 10s)) << application->output();
        }
    }

    // The new statuses of the DTC the application was told of, in order,
    // from output position `from` on.
    std::vector<int> dtc_statuses(std::size_t from) const
    {
        std::vector<int> statuses;
        const std::string prefix = "dtc 1193046 ";
        const auto output = application->output();
        for (auto at = output.find(prefix, from); at != std::string::npos; at = output.find(prefix, at + 1)) {
            const auto end = output.find('\n', at);
            if (end == std::string::npos) {
                break;
            }
            std::istringstream fields(output.substr(at + prefix.size(), end - at - prefix.size()));
            int old_status = 0;
            int new_status = 0;
            if (fields >> old_status >> new_status) {
                statuses.push_back(new_status);
            }
        }
        return statuses;
    }
    static constexpr int test_failed = 0x01;
    static constexpr int not_completed_this_cycle = 0x40;

    nx::testing::Temp_dir dir{"diagmand_dtc_"};
    std::optional<nx::testing::Net_namespace> host;
    std::string config;
    std::unique_ptr<Child_process> broker;
    std::unique_ptr<Child_process> application;
    std::unique_ptr<Child_process> uds_application;
    std::unique_ptr<Child_process> diagmand;
};

TEST_F(Diagmand_dtc_test, the_fault_life_cycle_as_an_outside_tester_sees_it)
{
    start_diagmand("diagmand.out");
    run_tester("--new");

    command("failed");
    run_tester("--failed");
    // The notifiers told the application: DTCStatusChanged from "not tested",
    // one stored entry, the lamp blinking.
    for (const char* line : {"dtc 1193046 80 ", "entries 1\n", "indicator 2\n"}) {
        EXPECT_TRUE(application->wait_for_output(line, 10s)) << line << "\n" << application->output();
    }

    // The stored DTC and its record survive a restart.
    command("quiet");
    stop_diagmand();
    start_diagmand("diagmand_restarted.out");
    run_tester("--restarted");

    // Results are not taken while DTC setting is off; switching it on asks
    // the monitor to report afresh (InitMonitor "re-enabled").
    // ControlDTCStatus follows: 1 off, then 0 on again.
    auto control = tester("--control");
    ASSERT_TRUE(control->wait_for_output("off\n", 60s)) << control->output() << control->errors();
    EXPECT_TRUE(application->wait_for_output("control 1\n", 10s)) << application->output();
    command("passed");
    ASSERT_TRUE(control->write("\n"));
    finished(*control, "--control");
    EXPECT_TRUE(application->wait_for_output("init 2", 10s)) << application->output();
    const auto output = application->output();
    EXPECT_NE(output.find("control 0\n", output.find("control 1\n")), std::string::npos) << output;

    // Switched off in the default session, DTC setting stays off after the
    // end of its request, until the tester switches it on.
    const auto found = [&](const std::string& text, std::size_t from) {
        return application->output().find(text, from);
    };
    const auto before_default = application->output().size();
    auto control_default = tester("--control-default");
    ASSERT_TRUE(control_default->wait_for_output("off\n", 60s))
        << control_default->output() << control_default->errors();
    ASSERT_TRUE(nx::testing::eventually([&] { return found("control 1\n", before_default) != std::string::npos; }, 10s))
        << application->output();
    const auto switched_off = found("control 1\n", before_default);
    EXPECT_FALSE(nx::testing::eventually([&] { return found("control 0\n", switched_off) != std::string::npos; }, 1s))
        << "the end of the request switched DTC setting on";
    ASSERT_TRUE(control_default->write("\n"));
    finished(*control_default, "--control-default");
    EXPECT_TRUE(nx::testing::eventually([&] { return found("control 0\n", switched_off) != std::string::npos; }, 10s))
        << application->output();

    // Operation cycles without failure heal the lamp (two) and then age the
    // DTC (two more).
    for (int cycle = 0; cycle < 4; ++cycle) {
        const auto from = application->output().size();
        command("end", "cycle 1");
        command("start", "cycle 0");
        // Passed results of the new cycle reach the event before it ends:
        // the start marks the DTC not completed this cycle, a passed result
        // clears the mark again.
        ASSERT_TRUE(nx::testing::eventually(
            [&] {
                const auto statuses = dtc_statuses(from);
                const auto started = std::find_if(statuses.begin(), statuses.end(),
                                                  [](int status) { return (status & not_completed_this_cycle) != 0; });
                return started != statuses.end() && std::any_of(started, statuses.end(), [](int status) {
                           return (status & not_completed_this_cycle) == 0;
                       });
            },
            10s))
            << cycle << "\n"
            << application->output();
    }
    run_tester("--aged");
    const auto healed = application->output();
    EXPECT_GT(healed.rfind("indicator 0\n"), healed.rfind("indicator 2\n")) << healed;

    // A clear forgets the DTC and its counters: a new failure starts afresh.
    command("quiet");
    run_tester("--clear");
    command("failed");
    run_tester("--failed");
    EXPECT_TRUE(application->wait_for_output("entries 0\n", 10s)) << application->output();

    // A provider that never answers: the capture gives up after its time-out
    // and diagmand still stops promptly.
    command("silent");
    const auto passing_from = application->output().size();
    command("passed");
    // The failure that follows must be a new one: a passed result first.
    ASSERT_TRUE(nx::testing::eventually(
        [&] {
            const auto statuses = dtc_statuses(passing_from);
            return std::any_of(statuses.begin(), statuses.end(), [](int status) { return (status & test_failed) == 0; });
        },
        10s))
        << application->output();
    command("failed");
    run_tester("--silent");
    const auto stopping = std::chrono::steady_clock::now();
    stop_diagmand();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 20s);
}

// Three events with DTCs 0x123456 and 0x223344 (record 1, as above) and
// 0x323232 (record 2: the occurrence counter only), each on a monitor of its
// own; only the first has a warning indicator.
TEST_F(Diagmand_dtc_test, extended_data_of_several_dtcs_stands_each_under_its_own_dtc)
{
    json dem = json::parse(dem_section);
    dem["diagnostic_monitor_proxy"] = {{{"id", 1}, {"port_instance_id", "monitor1"}},
                                       {{"id", 2}, {"port_instance_id", "monitor2"}},
                                       {{"id", 3}, {"port_instance_id", "monitor3"}}};
    dem["diagnostic_extended_data_records"].push_back(
        {{"id", 2},
         {"record_number", 2},
         {"trigger", "TEST_FAILED"},
         {"update", true},
         {"record_element", {{{"internal_data_element_handler_id", 1}}}}});
    auto props = dem["diagnostic_trouble_code_props"][0];
    props["id"] = 2;
    props["extended_data_records"] = {2};
    dem["diagnostic_trouble_code_props"].push_back(props);
    auto& dtcs = dem["diagnostic_trouble_code_uds"];
    for (const auto& [id, number, props_id] : {std::tuple{2, 0x223344, 1}, std::tuple{3, 0x323232, 2}}) {
        auto dtc = dtcs[0];
        dtc["id"] = id;
        dtc["uds_dtc_value"] = number;
        dtc["diagnostic_trouble_code_props_id"] = props_id;
        dtcs.push_back(dtc);
    }
    auto& events = dem["diagnostic_event"];
    for (const int id : {2, 3}) {
        auto event = events[0];
        event["id"] = id;
        event["diagnostic_monitor_proxy_id"] = id;
        event["diagnostic_trouble_code_uds_id"] = id;
        event.erase("connected_indicators");
        events.push_back(event);
    }
    write_config(dem);
    start_diagmand("diagmand.out");
    command("failed");
    run_tester("--three");
}

// Sixteen events with DTCs of their own share the application's three
// monitors, which stop answering InitMonitor before a clear of all DTCs: the
// clear asks them sixteen times (an application takes at most ten calls at
// once per monitor, the rest would be refused at once). The DCM sends one
// response pending only (P2* is 5 s), so a clear that waited for the
// monitors' replies would end in 7F 14 10; its answer, given after the
// flush, is what the storage holds by then.
TEST_F(Diagmand_dtc_test, a_clear_while_the_monitors_answer_no_init_monitor_is_answered_in_time_after_its_flush)
{
    constexpr int events = 16;
    json dem = json::parse(dem_section);
    dem["diagnostic_monitor_proxy"] = {{{"id", 1}, {"port_instance_id", "monitor1"}},
                                       {{"id", 2}, {"port_instance_id", "monitor2"}},
                                       {{"id", 3}, {"port_instance_id", "monitor3"}}};
    auto& dtcs = dem["diagnostic_trouble_code_uds"];
    auto& all_events = dem["diagnostic_event"];
    std::vector<std::string> dtc_keys{"dtc1193046"};
    for (int id = 2; id <= events; ++id) {
        const int number = 0x100000 + id;
        auto dtc = dtcs[0];
        dtc["id"] = id;
        dtc["uds_dtc_value"] = number;
        dtcs.push_back(dtc);
        auto event = all_events[0];
        event["id"] = id;
        event["diagnostic_trouble_code_uds_id"] = id;
        event["diagnostic_monitor_proxy_id"] = 1 + (id - 1) % 3;
        event.erase("connected_indicators");
        all_events.push_back(event);
        dtc_keys.push_back("dtc" + std::to_string(number));
    }
    auto dcm = dcm_section();
    dcm["max_number_of_response_pending"] = 1;
    write_config(dem, dcm);
    start_diagmand("diagmand.out");
    command("failed");
    run_tester("--many-failed");
    command("quiet");
    stop_diagmand();
    auto keys = stored_keys();
    for (const auto& key : dtc_keys) {
        ASSERT_TRUE(keys.contains(key)) << key;
    }

    start_diagmand("diagmand_hung.out");
    command("hang", "hung");
    const auto hung_from = application->output().find("hung\n");
    run_tester("--clear-hung");
    keys = stored_keys();
    for (const auto& key : dtc_keys) {
        EXPECT_FALSE(keys.contains(key)) << key << " still stored after the clear was answered";
    }
    // The clear did ask the hung monitors, once for each event.
    const auto clear_calls = [&] {
        const auto output = application->output();
        int found = 0;
        for (auto at = output.find("init 0\n", hung_from); at != std::string::npos;
             at = output.find("init 0\n", at + 1)) {
            ++found;
        }
        return found;
    };
    EXPECT_TRUE(nx::testing::eventually([&] { return clear_calls() == events; }, 10s))
        << application->output() << nx::testing::read_file(dir.file("diagmand_hung.out"));
    const auto stopping = std::chrono::steady_clock::now();
    stop_diagmand();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 20s);
}

// The storage is shared with the DCM: a changed configuration (another
// CRC) and a record that cannot be decoded remove the DEM's own records
// only; the security access attempt counters live on.
TEST_F(Diagmand_dtc_test, a_changed_configuration_or_an_undecodable_record_removes_only_the_event_manager_records)
{
    // SecurityAccess "security_access_1" for the attempt counters.
    uds_application = std::make_unique<Child_process>(
        std::vector<std::string>{UDS_APPLICATION_BINARY, dir.file("sm")}, options("uds_application.out"));
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return nx::testing::read_file(dir.file("uds_application.out")).find("offered") != std::string::npos; },
        10s));
    start_diagmand("diagmand.out");
    command("failed");
    run_tester("--failed");
    run_tester("--attempt");
    command("quiet");
    stop_diagmand();
    const std::vector<std::string> dem_keys{"event_uds_status", "event_admin_data1", "dtc1193046",
                                            "occurence_order1"};
    auto keys = stored_keys();
    for (const auto& key : dem_keys) {
        EXPECT_TRUE(keys.contains(key)) << key;
    }
    ASSERT_TRUE(keys.contains(attempts_key));
    const auto attempts = stored_value(attempts_key);

    // Another configuration: the DTC is forgotten, the attempt counter not.
    write_config(2);
    start_diagmand("diagmand_changed.out");
    run_tester("--new");
    run_tester("--limit");
    stop_diagmand();
    EXPECT_EQ(stored_value("dem_config_crc_value"), "00000002");
    EXPECT_NE(stored_value(attempts_key), attempts);

    // A stored DTC again, and then a record that cannot be decoded: its
    // count names two events where it holds one.
    start_diagmand("diagmand_stored.out");
    command("failed");
    run_tester("--failed");
    command("quiet");
    stop_diagmand();
    ASSERT_EQ(stored_value("event_uds_status"), "0000000100000001af");
    const auto attempts_at_limit = stored_value(attempts_key);
    replace_stored_value("event_uds_status", "0000000200000001af");
    start_diagmand("diagmand_undecodable.out");
    run_tester("--no-dem");
    run_tester("--locked");
    stop_diagmand();
    keys = stored_keys();
    EXPECT_TRUE(keys.contains("initialization_error"));
    EXPECT_EQ(stored_value("dem_config_crc_value"), "00000002");
    EXPECT_EQ(stored_value(attempts_key), attempts_at_limit);
    for (const auto& key : dem_keys) {
        EXPECT_FALSE(keys.contains(key)) << key;
    }

    // The next start finds a clean event memory.
    start_diagmand("diagmand_clean.out");
    run_tester("--new");
}

} // namespace
